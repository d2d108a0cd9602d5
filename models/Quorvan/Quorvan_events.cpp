// Events of the base model: the input switches off at t = 1.

#include "Quorvan.h"

void root_Quorvan(realtype *root, const realtype t, const realtype * /*x*/,
                  const realtype * /*p*/, const realtype * /*k*/,
                  const realtype * /*h*/) {
    root[0] = 1 - t;
    root[1] = t - 1;
}

void deltasx_Quorvan(realtype *deltasx, const realtype /*t*/,
                     const realtype * /*x*/, const realtype * /*p*/,
                     const realtype * /*k*/, const realtype * /*h*/,
                     const realtype * /*w*/, const int ip, const int ie,
                     const realtype *xdot, const realtype *xdot_old,
                     const realtype * /*sx*/, const realtype *stau) {
    // unsigned comparison: a negative index writes nothing
    if (static_cast<unsigned>(ip) > 2u || static_cast<unsigned>(ie) > 1u)
        return;
    deltasx[0] = -((xdot[0] - xdot_old[0]) * stau[0]);
}
