// Parameter derivatives, forward sensitivity equations and initial values.
// Shared with the variants, which compile this file under their own names.

#include "Quorvan_equations.h"

#include <cmath>

void QUORVAN_EQ(dxdotdp)(realtype *dxdotdp, const realtype /*t*/,
                         const realtype *x, const realtype *p,
                         const realtype * /*k*/, const realtype * /*h*/,
                         const int ip, const realtype *w,
                         const realtype *dwdp) {
    const double P = std::pow(p[0] / x[7], 0.144543);
    const double invQ = P * x[7] / p[0]; // (p0/x7)^-0.855457
    const double E = p[2] * x[0] * w[3] - 1;
    switch (ip) {
    case 0:
        dxdotdp[3] = E * (w[2] * x[3]) * invQ * (-0.578172) / x[7];
        break;
    case 1:
        dxdotdp[3] = -((P * (E * x[3]) * 4 + x[3] * 4) * dwdp[0]);
        for (int i = 4; i < 8; ++i)
            dxdotdp[i] = (x[i - 1] * 4 - x[i] * 4) * dwdp[0];
        break;
    case 2:
        dxdotdp[3] = P * (x[0] * w[2] * w[3] * x[3]) * (-4);
        break;
    default:
        break;
    }
}

void QUORVAN_EQ(sxdot)(realtype *sxdot, const realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       const int /*ip*/, const realtype *sx,
                       const realtype * /*w*/, const realtype * /*dwdx*/,
                       const realtype *J, const realtype *dxdotdp) {
    // J holds the compressed-column values in the order of JSparse
    sxdot[0] = J[6] * sx[2] + (J[4] * sx[1] + (J[0] * sx[0] + dxdotdp[0]));
    sxdot[1] = J[5] * sx[1] + (J[1] * sx[0] + dxdotdp[1]);
    sxdot[2] = J[7] * sx[2] + (J[2] * sx[0] + dxdotdp[2]);
    sxdot[3] = J[16] * sx[7] + (J[8] * sx[3] + (J[3] * sx[0] + dxdotdp[3]));
    sxdot[4] = J[10] * sx[4] + (J[9] * sx[3] + dxdotdp[4]);
    sxdot[5] = J[12] * sx[5] + (J[11] * sx[4] + dxdotdp[5]);
    sxdot[6] = J[14] * sx[6] + (J[13] * sx[5] + dxdotdp[6]);
    sxdot[7] = J[17] * sx[7] + (J[15] * sx[6] + dxdotdp[7]);
}

void QUORVAN_EQ(x0)(realtype *x0, const realtype /*t*/, const realtype *p,
                    const realtype * /*k*/) {
    for (int i = 3; i < 8; ++i)
        x0[i] = p[0];
}

void QUORVAN_EQ(sx0)(realtype *sx0, const realtype /*t*/,
                     const realtype * /*x0*/, const realtype * /*p*/,
                     const realtype * /*k*/, const int ip) {
    if (ip != 0)
        return;
    for (int i = 3; i < 8; ++i)
        sx0[i] = 1.0;
}
