// Events of the variant logp in second-order form: the input switches on at
// t = 1e-9 and off at t = 1; events 2 and 3 mirror 0 and 1 and enter no
// equation.

#define QUORVAN_O2_SUFFIX Quorvan_logp_o2
#include "Quorvan_o2_equations.h"

void root_Quorvan_logp_o2(realtype *root, const realtype t,
                          const realtype * /*x*/, const realtype * /*p*/,
                          const realtype * /*k*/, const realtype * /*h*/) {
    root[0] = 1 - t;
    root[1] = 1e-9 - t;
    root[2] = t + (-1);
    root[3] = t + (-1e-9);
}
