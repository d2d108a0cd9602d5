# Gateway tests: C++ unit tests against the substitute host (label "unit"), and host tests that
# run tests/host/*.m in octave-cli against the built plug-ins (label "host").

set(KIRVO_GATEWAY_DIR ${PROJECT_SOURCE_DIR}/matlab)

# The gateway sources compiled against the substitute host instead of the real one.
add_library(kirvo_gateway_substitute STATIC
  ${KIRVO_GATEWAY_DIR}/substitute/substitute_host.cpp
  ${KIRVO_GATEWAY_DIR}/host_services.cpp
  ${KIRVO_GATEWAY_DIR}/interface_matlab.cpp
  ${KIRVO_GATEWAY_DIR}/edata_matlab.cpp
  ${KIRVO_GATEWAY_DIR}/returndata_matlab.cpp)
target_include_directories(kirvo_gateway_substitute BEFORE PUBLIC
  ${KIRVO_GATEWAY_DIR}/substitute ${KIRVO_GATEWAY_DIR})
target_link_libraries(kirvo_gateway_substitute PUBLIC kirvo_core)

kirvo_add_unit_test(test_gateway_writer
  SOURCES test_gateway_writer.cpp LIBS kirvo_gateway_substitute)
kirvo_add_unit_test(test_gateway_readers
  SOURCES test_gateway_readers.cpp LIBS kirvo_gateway_substitute)

# The entry point needs a model factory: the base model's.
if(TARGET kirvo_model_Quorvan)
  kirvo_add_unit_test(test_gateway_entry
    SOURCES test_gateway_entry.cpp ${KIRVO_GATEWAY_DIR}/mexfunction.cpp
    LIBS kirvo_gateway_substitute kirvo_model_Quorvan)
endif()

if(KIRVO_BUILD_MEX AND TARGET kirvo_gateway)
  # Test plug-ins without a model.
  add_library(kirvo_sundials_probe MODULE ${CMAKE_CURRENT_SOURCE_DIR}/host/sundials_probe.cpp)
  kirvo_link_plugin(kirvo_sundials_probe)
  if(TARGET kirvo_blas_int32)
    add_library(kirvo_blas_probe MODULE ${CMAKE_CURRENT_SOURCE_DIR}/host/blas_probe.cpp)
    kirvo_link_plugin(kirvo_blas_probe ARCHIVES kirvo_blas_int32)
  endif()

  find_program(KIRVO_OCTAVE_CLI NAMES octave-cli REQUIRED)
  file(GLOB KIRVO_HOST_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/test_*.m)
  foreach(script IN LISTS KIRVO_HOST_TESTS)
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME host_${name}
      COMMAND ${KIRVO_OCTAVE_CLI} --no-gui --norc --no-history --quiet --eval
        "addpath('${KIRVO_PLUGIN_DIR}'); addpath('${CMAKE_CURRENT_SOURCE_DIR}/host'); kirvo_run_host_test('${name}');")
    set_tests_properties(host_${name} PROPERTIES LABELS host TIMEOUT 900)
  endforeach()

  # Shape of every plug-in: exported and undefined symbols, libraries it needs.
  get_property(_plugins GLOBAL PROPERTY KIRVO_PLUGINS)
  list(APPEND _plugins kirvo_sundials_probe)
  if(TARGET kirvo_blas_probe)
    list(APPEND _plugins kirvo_blas_probe)
  endif()
  foreach(plugin IN LISTS _plugins)
    add_test(NAME host_symbols_${plugin}
      COMMAND ${CMAKE_COMMAND} -DPLUGIN=$<TARGET_FILE:${plugin}>
              -P ${CMAKE_CURRENT_SOURCE_DIR}/host/check_plugin_symbols.cmake)
    set_tests_properties(host_symbols_${plugin} PROPERTIES LABELS host)
  endforeach()
endif()
