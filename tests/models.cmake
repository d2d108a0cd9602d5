# Model equations, classes and whole runs: one executable per model library
# (each library defines getModel). The shared test sources are compiled
# under each model's names.
if(TARGET kirvo_model_Quorvan)
  kirvo_add_unit_test(test_model_quorvan
    SOURCES test_model_quorvan_equations.cpp test_model_quorvan_run.cpp
            test_model_quorvan_base.cpp
    LIBS kirvo_model_Quorvan)
  target_compile_definitions(test_model_quorvan PRIVATE
    QUORVAN_TEST_EQUATIONS="Quorvan.h" QUORVAN_TEST_CLASS="Model_Quorvan.h")
endif()
if(TARGET kirvo_model_Quorvan_logp)
  kirvo_add_unit_test(test_model_quorvan_logp
    SOURCES test_model_quorvan_equations.cpp test_model_quorvan_run.cpp
            test_model_quorvan_logp.cpp
    LIBS kirvo_model_Quorvan_logp)
  target_compile_definitions(test_model_quorvan_logp PRIVATE
    QUORVAN_EQ_SUFFIX=Quorvan_logp
    QUORVAN_TEST_EQUATIONS="Quorvan_logp.h" QUORVAN_TEST_CLASS="Model_Quorvan_logp.h")
endif()
