# Benchmarks of whole runs of the base model (built, not run by the test command).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_quorvan ${CMAKE_CURRENT_LIST_DIR}/bench_quorvan.cpp)
  target_link_libraries(bench_quorvan PRIVATE kirvo_model_Quorvan benchmark::benchmark)
endif()
