// Events of the variant logp: the input switches on at t = 1e-9 and off at
// t = 1; events 2 and 3 mirror 0 and 1 and enter no equation.

#include "Quorvan_logp.h"

void root_Quorvan_logp(realtype *root, const realtype t,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/) {
    root[0] = 1 - t;
    root[1] = 1e-9 - t;
    root[2] = t - 1;
    root[3] = t - 1e-9;
}

void deltasx_Quorvan_logp(realtype *deltasx, const realtype /*t*/,
                          const realtype * /*x*/, const realtype * /*p*/,
                          const realtype * /*k*/, const realtype * /*h*/,
                          const realtype * /*w*/, const int ip, const int ie,
                          const realtype *xdot, const realtype *xdot_old,
                          const realtype * /*sx*/, const realtype *stau) {
    // unsigned comparison: a negative index writes nothing
    if (static_cast<unsigned>(ip) > 2u || static_cast<unsigned>(ie) > 3u)
        return;
    deltasx[0] = -((xdot[0] - xdot_old[0]) * stau[0]);
}
