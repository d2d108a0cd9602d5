# DAE model adapter and the IDAS wrapper.
add_library(kirvo_test_dae_model STATIC ${CMAKE_CURRENT_LIST_DIR}/fixtures/dae_model.cpp)
target_include_directories(kirvo_test_dae_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kirvo_test_dae_model PUBLIC kirvo_core)

# linear DAE with a steady state and a time event, all in closed form
add_library(kirvo_test_linear_dae_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fixtures/linear_dae_model.cpp)
target_include_directories(kirvo_test_linear_dae_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kirvo_test_linear_dae_model PUBLIC kirvo_core)

kirvo_add_unit_test(test_model_dae
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_model_dae.cpp
  LIBS kirvo_test_dae_model)
kirvo_add_unit_test(test_solver_idas
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_solver_idas.cpp
  LIBS kirvo_test_dae_model)

# whole runs of the linear fixture through the driver
kirvo_add_unit_test(test_dae_runs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dae_runs.cpp
  LIBS kirvo_test_linear_dae_model)

# a model with a solver of the other kind
kirvo_add_unit_test(test_solver_kind
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_solver_kind.cpp
  LIBS kirvo_test_linear_dae_model kirvo_test_analytic_model)
