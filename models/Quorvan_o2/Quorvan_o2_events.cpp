// Events of the second-order model: the input switches off at t = 1.

#include "Quorvan_o2_equations.h"

void root_Quorvan_o2(realtype *root, const realtype t, const realtype * /*x*/,
                     const realtype * /*p*/, const realtype * /*k*/,
                     const realtype * /*h*/) {
    root[0] = 1 - t;
    root[1] = t + (-1);
}
