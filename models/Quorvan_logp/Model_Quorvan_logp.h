#ifndef KIRVO_MODELS_MODEL_QUORVAN_LOGP_H
#define KIRVO_MODELS_MODEL_QUORVAN_LOGP_H

// The variant logp: the base model's class (Model_Quorvan.h) under this
// variant's name, with four events, bound to the variant's equations
// (Quorvan_logp.h) by the class source its target compiles.

#define QUORVAN_MODEL Model_Quorvan_logp
#define QUORVAN_NE 4
#include "Model_Quorvan.h"

#endif // KIRVO_MODELS_MODEL_QUORVAN_LOGP_H
