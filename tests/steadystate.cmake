# Newton linear solvers and the steady-state search.
add_library(kirvo_test_steadystate_models STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fixtures/steadystate_models.cpp)
target_include_directories(kirvo_test_steadystate_models PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kirvo_test_steadystate_models PUBLIC kirvo_core)

kirvo_add_unit_test(test_newton_solver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_newton_solver.cpp
  LIBS kirvo_test_steadystate_models)
kirvo_add_unit_test(test_steadystate
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_steadystate.cpp
  LIBS kirvo_test_steadystate_models kirvo_test_linear_dae_model
       kirvo_blas_int64)
kirvo_add_unit_test(test_steadystate_run
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_steadystate_run.cpp
  LIBS kirvo_test_steadystate_models)

# The steady states of the second-order model, whose augmented states the
# search must leave alone.
if(TARGET kirvo_model_Quorvan_o2 AND TARGET kirvo_blas_int64)
  kirvo_add_unit_test(test_steadystate_o2
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_steadystate_o2.cpp
    LIBS kirvo_model_Quorvan_o2 kirvo_test_steadystate_models)
endif()
