// Right-hand side of the variant logp in second-order form.

#define QUORVAN_O2_SUFFIX Quorvan_logp_o2
#include "Quorvan_o2_equations.h"
#include "Quorvan_o2_terms.h"

void xdot_Quorvan_logp_o2(realtype *xdot, const realtype /*t*/,
                          const realtype *x, const realtype *p,
                          const realtype *k, const realtype *h,
                          const realtype *w) {
    // the input into state 0 is on while h[0] - h[1] is 1
    xdot[0] = (h[0] - h[1]) * (k[0] * k[1]) * 1.237809127356943 +
              ((-2.35 * x[0] + (w[0] + w[1])) - x[0] * k[2] * w[3]);
    quorvan_o2_detail::xdotRows1To31(xdot, x, p, w);
}
