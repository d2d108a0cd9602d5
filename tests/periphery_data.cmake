# Splines for generated code and synthetic noisy data.

kirvo_add_unit_test(test_spline
  SOURCES test_spline.cpp)

kirvo_add_unit_test(test_edata_synthetic
  SOURCES test_edata_synthetic.cpp)

if(TARGET kirvo_model_Quorvan)
  kirvo_add_unit_test(test_edata_synthetic_run
    SOURCES test_edata_synthetic_run.cpp
    LIBS kirvo_model_Quorvan)
endif()
