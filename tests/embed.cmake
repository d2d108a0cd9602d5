# The core used from another CMake project: tests/embed/ adds this source tree with
# add_subdirectory, builds a program that links kirvo::core and the base model, and runs it.
# Label "embed": it compiles the core once more, without the sanitizers.
add_test(NAME embed_core_from_outside_project
  COMMAND ${CMAKE_COMMAND}
          -DKIRVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DEMBED_BINARY_DIR=${CMAKE_CURRENT_BINARY_DIR}/embed
          -DEMBED_BUILD_TYPE=${CMAKE_BUILD_TYPE}
          -DEMBED_C_COMPILER=${CMAKE_C_COMPILER}
          -DEMBED_CXX_COMPILER=${CMAKE_CXX_COMPILER}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed/run.cmake)
set_tests_properties(embed_core_from_outside_project PROPERTIES LABELS embed TIMEOUT 900)
