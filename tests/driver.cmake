# The simulation driver and the scale conversion.
kirvo_add_unit_test(test_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_driver.cpp
  LIBS kirvo_test_analytic_model)
