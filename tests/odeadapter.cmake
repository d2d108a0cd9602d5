# ODE model adapter, event quantities of the model, result record.
kirvo_add_unit_test(test_model_ode
  SOURCES test_model_ode.cpp fixtures/odeadapter_model.cpp)
kirvo_add_unit_test(test_model_events
  SOURCES test_model_events.cpp fixtures/odeadapter_model.cpp)
kirvo_add_unit_test(test_rdata
  SOURCES test_rdata.cpp fixtures/odeadapter_model.cpp)
