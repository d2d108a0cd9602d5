# Experimental data record, BLAS wrappers, observables and objective terms.

kirvo_add_unit_test(test_edata
  SOURCES test_edata.cpp fixtures/data_gauss_model.cpp)

kirvo_add_unit_test(test_objective
  SOURCES test_objective.cpp fixtures/data_gauss_model.cpp)

kirvo_add_unit_test(test_blas
  SOURCES test_blas.cpp test_blas_width.cpp
  LIBS kirvo_core kirvo_blas_int64)
target_compile_definitions(test_blas PRIVATE KIRVO_EXPECT_BLAS_BITS=64 KIRVO_EXPECT_WIDTH_MATCH=1)

# The integer-width probe must tell a wrong binding from a right one, so it is
# also run against deliberately mismatched BLAS libraries. A 32-bit-integer
# BLAS (Debian's libblas.so.3) stands in for the one a host process supplies.
find_library(KIRVO_TEST_BLAS32 NAMES libblas.so.3 blas)
if(KIRVO_TEST_BLAS32)
  # the 32-bit wrappers inside a host whose BLAS takes 32-bit integers
  kirvo_add_unit_test(test_blas_width_int32_host
    SOURCES test_blas_width.cpp
    LIBS kirvo_blas_int32 ${KIRVO_TEST_BLAS32})
  target_compile_definitions(test_blas_width_int32_host PRIVATE
    KIRVO_EXPECT_BLAS_BITS=32 KIRVO_EXPECT_WIDTH_MATCH=1)

  # 32-bit wrappers bound to a 64-bit BLAS: must be reported
  kirvo_add_unit_test(test_blas_width_int32_on_blas64
    SOURCES test_blas_width.cpp
    LIBS kirvo_blas_int32 kirvo_blas64)
  target_compile_definitions(test_blas_width_int32_on_blas64 PRIVATE
    KIRVO_EXPECT_BLAS_BITS=32 KIRVO_EXPECT_WIDTH_MATCH=0)

  # 64-bit wrappers bound to a 32-bit BLAS (what a host's global BLAS does to
  # a plug-in built for 64 bits): must be reported
  kirvo_add_unit_test(test_blas_width_int64_on_blas32
    SOURCES test_blas_width.cpp ${PROJECT_SOURCE_DIR}/src/blas/kirvo_blas.cpp
    LIBS ${KIRVO_TEST_BLAS32} ${CMAKE_DL_LIBS})
  target_compile_definitions(test_blas_width_int64_on_blas32 PRIVATE
    KIRVO_BLAS_INT64 KIRVO_EXPECT_BLAS_BITS=64 KIRVO_EXPECT_WIDTH_MATCH=0)
endif()
