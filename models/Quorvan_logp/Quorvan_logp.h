#ifndef KIRVO_MODELS_QUORVAN_LOGP_H
#define KIRVO_MODELS_QUORVAN_LOGP_H

// Equations of the variant logp: the base model with the input into state 0
// on only between t = 1e-9 and t = 1 (four time events). Every other
// equation is the base model's, compiled under this variant's names.

#define QUORVAN_EQ_SUFFIX Quorvan_logp
#include "Quorvan_equations.h"

/** right-hand side; the input into state 0 is on while h[0] - h[1] is 1 */
void xdot_Quorvan_logp(realtype *xdot, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *w);
/** roots 1 - t, 1e-9 - t, t - 1, t - 1e-9 */
void root_Quorvan_logp(realtype *root, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h);
/**
 * jump of the sensitivity of state 0 at event ie (0..3) for parameter ip
 * (0..2); nothing is written for other indices
 */
void deltasx_Quorvan_logp(realtype *deltasx, const realtype t,
                          const realtype *x, const realtype *p,
                          const realtype *k, const realtype *h,
                          const realtype *w, const int ip, const int ie,
                          const realtype *xdot, const realtype *xdot_old,
                          const realtype *sx, const realtype *stau);

#endif // KIRVO_MODELS_QUORVAN_LOGP_H
