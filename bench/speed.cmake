# Whole runs against a plain CVODES program of the same model, and adjoint against forward runs
# (build/bench/bench_speed, build/bench/bench_speed_o2; see the README).
add_executable(bench_speed ${CMAKE_CURRENT_LIST_DIR}/bench_speed.cpp
               ${CMAKE_CURRENT_LIST_DIR}/bare_quorvan.cpp)
target_compile_definitions(bench_speed PRIVATE BENCH_MODEL_HEADER="Model_Quorvan.h"
                           BENCH_MODEL_CLASS=Model_Quorvan)
target_link_libraries(bench_speed PRIVATE kirvo_model_Quorvan kirvo_sundials)

add_executable(bench_speed_o2 ${CMAKE_CURRENT_LIST_DIR}/bench_speed.cpp
               ${CMAKE_CURRENT_LIST_DIR}/bare_quorvan.cpp)
target_compile_definitions(bench_speed_o2 PRIVATE BENCH_MODEL_HEADER="Model_Quorvan_o2.h"
                           BENCH_MODEL_CLASS=Model_Quorvan_o2 BENCH_SECOND_ORDER)
target_link_libraries(bench_speed_o2 PRIVATE kirvo_model_Quorvan_o2 kirvo_sundials)

# The same plain program as a host function for bench/bench_plugin.m (build/bench/bare_quorvan.mex).
if(COMMAND kirvo_link_plugin)
  add_library(bare_quorvan MODULE ${CMAKE_CURRENT_LIST_DIR}/bare_quorvan_mex.cpp
              ${CMAKE_CURRENT_LIST_DIR}/bare_quorvan.cpp)
  target_include_directories(bare_quorvan PRIVATE $<TARGET_PROPERTY:kirvo_core,INTERFACE_INCLUDE_DIRECTORIES>)
  kirvo_link_plugin(bare_quorvan)
  set_target_properties(bare_quorvan PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
