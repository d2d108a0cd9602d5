// Observables, their standard deviation and the objective components of the
// second-order model: the Gaussian term of y0 and its derivatives by
// p0..p2, formed through y1..y3. Shared with the variant logp_o2, which
// compiles this file under its own names.

#include "Quorvan_o2_equations.h"

#include "kirvo/symbolic_functions.h"

void QUORVAN_O2_EQ(y)(realtype *y, const realtype /*t*/, const realtype *x,
                      const realtype * /*p*/, const realtype * /*k*/,
                      const realtype * /*h*/) {
    y[0] = kirvo::log(x[7]);
    y[1] = x[15] / x[7];
    y[2] = x[23] / x[7];
    y[3] = x[31] / x[7];
}

void QUORVAN_O2_EQ(dydx)(realtype *dydx, const realtype /*t*/,
                         const realtype *x, const realtype * /*p*/,
                         const realtype * /*k*/, const realtype * /*h*/) {
    // 4 x 32 column-major: (iy, ix) at iy + 4*ix
    dydx[28] = 1 / x[7];
    dydx[29] = (-1 / (x[7] * x[7])) * x[15];
    dydx[30] = (-1 / (x[7] * x[7])) * x[23];
    dydx[31] = (-1 / (x[7] * x[7])) * x[31];
    dydx[61] = 1 / x[7];
    dydx[94] = 1 / x[7];
    dydx[127] = 1 / x[7];
}

void QUORVAN_O2_EQ(sigmay)(realtype *sigmay, const realtype /*t*/,
                           const realtype * /*p*/, const realtype * /*k*/) {
    sigmay[0] = 1.0;
}

void QUORVAN_O2_EQ(Jy)(realtype *nllh, const int iy, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype *y,
                       const realtype *sigmay, const realtype *my) {
    if (iy != 0)
        return;
    const realtype s = sigmay[0];
    const realtype m = my[0];
    nllh[0] = 0.5 * kirvo::log(s * s * 3.141592653589793 +
                               s * s * 3.141592653589793) +
              (m - y[0]) * (m - y[0]) * (1 / (s * s)) * 0.5;
    for (int j = 1; j < 4; ++j)
        nllh[j] = -0.5 * ((m + m) - (y[0] + y[0])) * (y[j] / (s * s));
}

void QUORVAN_O2_EQ(dJydy)(realtype *dJydy, const int iy, const realtype * /*p*/,
                          const realtype * /*k*/, const realtype *y,
                          const realtype *sigmay, const realtype *my) {
    if (iy != 0)
        return;
    const realtype s = sigmay[0];
    const realtype m = my[0];
    // (iJ, j) at iJ + 4*j
    dJydy[0] = -0.5 * ((m + m) - (y[0] + y[0])) * (1 / (s * s));
    for (int j = 1; j < 4; ++j) {
        dJydy[j] = y[j] / (s * s);
        dJydy[j + 4 * j] = dJydy[0];
    }
}

void QUORVAN_O2_EQ(dJydsigma)(realtype *dJydsigma, const int iy,
                              const realtype * /*p*/, const realtype * /*k*/,
                              const realtype *y, const realtype *sigmay,
                              const realtype *my) {
    if (iy != 0)
        return;
    const realtype s = sigmay[0];
    const realtype m = my[0];
    dJydsigma[0] = 1 / s - (m - y[0]) * (m - y[0]) * (1 / (s * s * s));
    for (int j = 1; j < 4; ++j)
        dJydsigma[j] = ((m + m) - (y[0] + y[0])) * (y[j] / (s * s * s));
}
