# Symbolic helpers, messages and exceptions, state vectors, and the model
# record with its settings, lookups and default operations.
kirvo_add_unit_test(test_exception SOURCES test_exception.cpp)
kirvo_add_unit_test(test_symbolic SOURCES test_symbolic.cpp)
kirvo_add_unit_test(test_vector SOURCES test_vector.cpp)
kirvo_add_unit_test(test_model
  SOURCES test_model_record.cpp test_model_settings.cpp test_model_lookup.cpp
          test_model_interface.cpp)
# The raise points must keep their exported names in optimised builds: no split into local
# ".cold" parts that dladdr cannot name.
set_source_files_properties(test_exception.cpp PROPERTIES COMPILE_OPTIONS -fno-reorder-blocks-and-partition)
