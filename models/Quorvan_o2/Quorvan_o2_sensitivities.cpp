// Parameter derivatives, forward sensitivity equations and initial values
// of the second-order model. Shared with the variant logp_o2, which compiles
// this file under its own names.

#include "Quorvan_o2_equations.h"
#include "Quorvan_o2_terms.h"

using namespace quorvan_o2_detail;

void QUORVAN_O2_EQ(dxdotdp)(realtype *dxdotdp, const realtype /*t*/,
                            const realtype *x, const realtype *p,
                            const realtype * /*k*/, const realtype * /*h*/,
                            const int ip, const realtype *w,
                            const realtype *dwdp) {
    dxdotdpColumn(dxdotdp, x, p, ip, w, dwdp);
}

void QUORVAN_O2_EQ(sxdot)(realtype *sxdot, const realtype /*t*/,
                          const realtype * /*x*/, const realtype * /*p*/,
                          const realtype * /*k*/, const realtype * /*h*/,
                          const int /*ip*/, const realtype *sx,
                          const realtype * /*w*/, const realtype * /*dwdx*/,
                          const realtype *J, const realtype *dxdotdp) {
    // J holds the compressed-column values in the order of JSparse; each
    // row starts from dxdotdp and adds its products by ascending column
    for (int r = 0; r < kNx; ++r)
        sxdot[r] = dxdotdp[r];
    addProductCSC(sxdot, kJColptrs, kJRowvals, J, sx);
}

void QUORVAN_O2_EQ(x0)(realtype *x0, const realtype /*t*/, const realtype *p,
                       const realtype * /*k*/) {
    for (int i = 3; i < 8; ++i) {
        x0[i] = p[0];
        x0[8 + i] = 1.0; // d x0_i / d p0
    }
}

void QUORVAN_O2_EQ(sx0)(realtype *sx0, const realtype /*t*/,
                        const realtype * /*x0*/, const realtype * /*p*/,
                        const realtype * /*k*/, const int ip) {
    if (ip != 0)
        return;
    for (int i = 3; i < 8; ++i)
        sx0[i] = 1.0;
}
