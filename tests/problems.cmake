# Forward and backward problems, on small models with closed-form solutions.
kirvo_add_unit_test(test_problems
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_forward_problem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_backward_problem.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fixtures/problem_models.cpp)
target_link_libraries(test_problems PRIVATE kirvo_test_dae_model
                                            kirvo_test_linear_dae_model)
