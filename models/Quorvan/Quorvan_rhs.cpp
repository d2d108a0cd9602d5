// Right-hand side of the base model.

#include "Quorvan.h"

void xdot_Quorvan(realtype *xdot, const realtype /*t*/, const realtype *x,
                  const realtype *p, const realtype *k, const realtype *h,
                  const realtype *w) {
    // With h[0] = 0 the k0 k1 input drops out and row 0 is linear in the states.
    xdot[0] = h[0] * k[0] * k[1] * 1.237809127356943 +
              (-2.35 * x[0] + (w[0] + w[1])) - x[0] * k[2] * w[3];
    quorvan_detail::xdotRows1To7(xdot, x, p, w);
}
