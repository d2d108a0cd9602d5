# cmake -DPLUGIN=<file.mex> -P check_plugin_symbols.cmake
# A plug-in exports only its two entry points, leaves no SUNDIALS or SuiteSparse symbol for the
# host to bind, and needs no shared SUNDIALS or SuiteSparse library.

find_program(NM nm REQUIRED)
find_program(READELF readelf REQUIRED)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${PLUGIN}
                OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${defined}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+ [A-Za-z]" entry "${line}")
  string(REGEX REPLACE " .*$" "" symbol "${line}")
  string(REGEX REPLACE "@.*$" "" symbol "${symbol}")
  # the version node itself is listed as an absolute symbol
  if(NOT line MATCHES " A ")
    list(APPEND exported ${symbol})
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "mexFunction;mexfilerequiredapiversion")
  message(FATAL_ERROR "${PLUGIN} exports: ${exported}")
endif()

execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${PLUGIN}
                OUTPUT_VARIABLE undefined)
string(REGEX MATCHALL "[^\n]+" lines "${undefined}")
# Left for the loader: the host's array and MEX interface, its BLAS, and versioned symbols of
# the C and C++ runtime. Anything else would make the plug-in fail to load.
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*$" "" symbol "${line}")
  if(line MATCHES "^[^ ]+ w")
    continue()
  endif()
  if(symbol MATCHES "^(CVode|CV[A-Z]|IDA|N_V|SUN|klu_|amd_|colamd|btf_|SuiteSparse)")
    message(FATAL_ERROR "${PLUGIN} leaves ${symbol} to the host")
  endif()
  if(NOT symbol MATCHES "@" AND NOT symbol MATCHES "^(mx|mex)[A-Z]" AND
     NOT symbol MATCHES "^d(gemm|gemv|axpy)_$")
    message(FATAL_ERROR "${PLUGIN} has the unresolved symbol ${symbol}")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${PLUGIN} OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "NEEDED[^\n]*(sundials|klu|amd|colamd|btf|suitesparse)")
  message(FATAL_ERROR "${PLUGIN} needs a shared SUNDIALS or SuiteSparse library:\n${dynamic}")
endif()
message(STATUS "${PLUGIN}: exports ${exported}; SUNDIALS and SuiteSparse private")
