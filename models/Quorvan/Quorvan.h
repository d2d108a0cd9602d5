#ifndef KIRVO_MODELS_QUORVAN_H
#define KIRVO_MODELS_QUORVAN_H

// Equations of the base model: eight states (an input block 0..2 and a
// transit chain 3..7 with power-law feedback), three parameters, four
// constants, one observable log(x7) and two time events at t = 1.
// The shared equations are declared in Quorvan_equations.h; the three below
// are the ones a variant replaces.

#include "Quorvan_equations.h"

/** right-hand side; the input into state 0 is on while h[0] is 1 */
void xdot_Quorvan(realtype *xdot, const realtype t, const realtype *x,
                  const realtype *p, const realtype *k, const realtype *h,
                  const realtype *w);
/** roots 1 - t and t - 1 */
void root_Quorvan(realtype *root, const realtype t, const realtype *x,
                  const realtype *p, const realtype *k, const realtype *h);
/**
 * jump of the sensitivity of state 0 at event ie (0 or 1) for parameter ip
 * (0..2); nothing is written for other indices
 */
void deltasx_Quorvan(realtype *deltasx, const realtype t, const realtype *x,
                     const realtype *p, const realtype *k, const realtype *h,
                     const realtype *w, const int ip, const int ie,
                     const realtype *xdot, const realtype *xdot_old,
                     const realtype *sx, const realtype *stau);

#endif // KIRVO_MODELS_QUORVAN_H
