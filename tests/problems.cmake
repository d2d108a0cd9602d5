# Forward and backward problems, on small models with closed-form solutions.
kirvo_add_unit_test(test_problems
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_forward_problem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_backward_problem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/problem_models.cpp)
# after kirvo_core on the link line: the core calls the BLAS wrappers
target_link_libraries(test_problems PRIVATE kirvo_blas_int64 kirvo_test_dae_model)
