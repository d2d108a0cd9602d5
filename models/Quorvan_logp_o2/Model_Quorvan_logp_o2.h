#ifndef KIRVO_MODELS_MODEL_QUORVAN_LOGP_O2_H
#define KIRVO_MODELS_MODEL_QUORVAN_LOGP_O2_H

// The variant logp in second-order form: the second-order model's class
// (Model_Quorvan_o2.h) under this variant's name, with four events, bound to
// the equations compiled under this variant's names.

#define QUORVAN_O2_SUFFIX Quorvan_logp_o2
#define QUORVAN_O2_NE 4
#include "Model_Quorvan_o2.h"

#endif // KIRVO_MODELS_MODEL_QUORVAN_LOGP_O2_H
