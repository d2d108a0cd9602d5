# Whole runs of the plug-ins' models through the driver, without a host.
# One executable per model: the two model libraries define the same factory.
kirvo_add_unit_test(test_run_quorvan
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_run_quorvan.cpp
  LIBS kirvo_model_Quorvan)
kirvo_add_unit_test(test_run_logp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_run_logp.cpp
  LIBS kirvo_model_Quorvan_logp)
