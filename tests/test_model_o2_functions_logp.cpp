// The free functions of Quorvan_logp_o2: the input is on while h[0] - h[1]
// is 1.

namespace {
double inputFactor(const double *h) { return h[0] - h[1]; }
} // namespace

#define QUORVAN_O2_SUFFIX Quorvan_logp_o2
#define O2TEST_NE 4
#define O2TEST_INPUT_FACTOR inputFactor
#include "test_model_o2_functions.inc"
