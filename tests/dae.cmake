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
# after kirvo_core on the link line: whole runs call the BLAS wrappers
target_link_libraries(test_solver_idas PRIVATE kirvo_blas_int64)
