# Splines for generated code and synthetic noisy data.

kirvo_add_unit_test(test_spline
  SOURCES test_spline.cpp)

# The core comes before the BLAS wrappers on the link line: it calls them.
kirvo_add_unit_test(test_edata_synthetic
  SOURCES test_edata_synthetic.cpp
  LIBS kirvo_core kirvo_blas_int64)

if(TARGET kirvo_model_Quorvan)
  kirvo_add_unit_test(test_edata_synthetic_run
    SOURCES test_edata_synthetic_run.cpp
    LIBS kirvo_model_Quorvan kirvo_blas_int64)
endif()
