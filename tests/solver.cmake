# Solver options, set-up, and the CVODES and IDAS wrappers: one suite for both, and the cases of
# the CVODES wrapper alone (the IDAS wrapper's are with the DAE tests).
add_library(kirvo_test_analytic_model STATIC ${CMAKE_CURRENT_LIST_DIR}/fixtures/analytic_model.cpp)
target_include_directories(kirvo_test_analytic_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kirvo_test_analytic_model PUBLIC kirvo_core)

kirvo_add_unit_test(test_solver
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_solver_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_solver_setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_solver_cvodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_solver_wrappers.cpp
  LIBS kirvo_test_analytic_model kirvo_test_dae_model)
# after kirvo_core on the link line: whole runs call the BLAS wrappers
target_link_libraries(test_solver PRIVATE kirvo_blas_int64)
