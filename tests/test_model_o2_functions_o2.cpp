// The free functions of Quorvan_o2: the input is on while h[0] is 1.

namespace {
double inputFactor(const double *h) { return h[0]; }
} // namespace

#define O2TEST_NE 2
#define O2TEST_INPUT_FACTOR inputFactor
#include "test_model_o2_functions.inc"
