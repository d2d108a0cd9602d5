// Right-hand side of the second-order model.

#include "Quorvan_o2_equations.h"
#include "Quorvan_o2_terms.h"

void xdot_Quorvan_o2(realtype *xdot, const realtype /*t*/, const realtype *x,
                     const realtype *p, const realtype *k, const realtype *h,
                     const realtype *w) {
    // the input into state 0 is on while h[0] is 1
    xdot[0] = 1.237809127356943 * h[0] * k[0] * k[1] - 2.35 * x[0] + w[0] +
              w[1] - x[0] * k[2] * w[3];
    quorvan_o2_detail::xdotRows1To31(xdot, x, p, w);
}
