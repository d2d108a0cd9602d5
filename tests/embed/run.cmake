# cmake -DKIRVO_SOURCE_DIR=... -DEMBED_BINARY_DIR=... -DEMBED_BUILD_TYPE=...
#       -DEMBED_C_COMPILER=... -DEMBED_CXX_COMPILER=... -P run.cmake
# Configures the outside project in this folder, builds only its program (and with it the
# core and the base model), and runs it. The outside project must get the libraries alone:
# no tests, plug-ins or benchmarks, and no static libraries looked for.

cmake_policy(VERSION 3.18)
set(source_dir ${CMAKE_CURRENT_LIST_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${source_dir} -B ${EMBED_BINARY_DIR}
          -DKIRVO_SOURCE_DIR=${KIRVO_SOURCE_DIR}
          -DCMAKE_BUILD_TYPE=${EMBED_BUILD_TYPE}
          -DCMAKE_C_COMPILER=${EMBED_C_COMPILER}
          -DCMAKE_CXX_COMPILER=${EMBED_CXX_COMPILER}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the outside project failed")
endif()

file(STRINGS ${EMBED_BINARY_DIR}/CMakeCache.txt cache)
foreach(option IN ITEMS KIRVO_BUILD_TESTS KIRVO_BUILD_MEX KIRVO_BUILD_BENCH)
  if(NOT "${option}:BOOL=OFF" IN_LIST cache)
    message(FATAL_ERROR "${option} is not off by default in an outside project")
  endif()
endforeach()
list(FILTER cache INCLUDE REGEX "_STATIC:")
if(cache)
  message(FATAL_ERROR "static libraries looked for without plug-ins: ${cache}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${EMBED_BINARY_DIR} --target embed_quorvan --parallel 2
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the outside project failed")
endif()

execute_process(COMMAND ${EMBED_BINARY_DIR}/embed_quorvan RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the outside project's program failed (exit status ${rc})")
endif()
