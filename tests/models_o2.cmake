# The second-order plug-ins' equations, classes and whole runs.

# The free functions of both plug-ins (and of the base model, which they
# augment) in one executable: they differ by name only. No class is linked,
# so the factories do not meet.
if(TARGET kirvo_model_Quorvan_o2 AND TARGET kirvo_model_Quorvan_logp_o2
   AND TARGET kirvo_model_Quorvan)
  kirvo_add_unit_test(test_model_o2_equations
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model_o2_equations.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_model_o2_functions_o2.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_model_o2_functions_logp.cpp
    LIBS kirvo_model_Quorvan_o2 kirvo_model_Quorvan_logp_o2 kirvo_model_Quorvan)
endif()

# One executable per class: each library defines getModel.
if(TARGET kirvo_model_Quorvan_o2)
  kirvo_add_unit_test(test_model_o2_class
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model_o2_class.cpp
    LIBS kirvo_model_Quorvan_o2)
  target_compile_definitions(test_model_o2_class PRIVATE
    O2TEST_CLASS_HEADER="Model_Quorvan_o2.h" O2TEST_NE=2 "O2TEST_START_FLAGS={1, 0}")
endif()
if(TARGET kirvo_model_Quorvan_logp_o2)
  kirvo_add_unit_test(test_model_o2_logp_class
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model_o2_class.cpp
    LIBS kirvo_model_Quorvan_logp_o2)
  target_compile_definitions(test_model_o2_logp_class PRIVATE
    O2TEST_CLASS_HEADER="Model_Quorvan_logp_o2.h" O2TEST_NE=4
    "O2TEST_START_FLAGS={1, 1, 0, 0}")
endif()

# Whole runs through the driver, one executable per plug-in.
if(TARGET kirvo_model_Quorvan_o2 AND TARGET kirvo_blas_int64)
  kirvo_add_unit_test(test_run_o2
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_run_o2.cpp
    LIBS kirvo_model_Quorvan_o2)
  target_compile_definitions(test_run_o2 PRIVATE
    O2TEST_CLASS_HEADER="Model_Quorvan_o2.h" O2TEST_LOGP=0)
endif()
if(TARGET kirvo_model_Quorvan_logp_o2 AND TARGET kirvo_blas_int64)
  kirvo_add_unit_test(test_run_o2_logp
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_run_o2.cpp
    LIBS kirvo_model_Quorvan_logp_o2)
  target_compile_definitions(test_run_o2_logp PRIVATE
    O2TEST_CLASS_HEADER="Model_Quorvan_logp_o2.h" O2TEST_LOGP=1)
endif()
