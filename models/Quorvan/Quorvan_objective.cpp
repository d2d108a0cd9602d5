// Observable, its standard deviation and the Gaussian objective term.
// Shared with the variants, which compile this file under their own names.

#include "Quorvan_equations.h"

#include "kirvo/symbolic_functions.h"

void QUORVAN_EQ(y)(realtype *y, const realtype /*t*/, const realtype *x,
                   const realtype * /*p*/, const realtype * /*k*/,
                   const realtype * /*h*/) {
    y[0] = kirvo::log(x[7]);
}

// With one observable the column-major index is 0 + 1 * 7; y0 contains no other state, so the
// remaining entries are not touched.
void QUORVAN_EQ(dydx)(realtype *dydx, const realtype /*t*/,
                      const realtype *x, const realtype * /*p*/,
                      const realtype * /*k*/, const realtype * /*h*/) {
    dydx[7] = 1 / x[7];
}

// A constant, so the objective has no parameter dependence through sigma.
void QUORVAN_EQ(sigmay)(realtype *sigmay, const realtype /*t*/,
                        const realtype * /*p*/, const realtype * /*k*/) {
    sigmay[0] = 1.0;
}

void QUORVAN_EQ(Jy)(realtype *nllh, const int iy, const realtype * /*p*/,
                    const realtype * /*k*/, const realtype *y,
                    const realtype *sigmay, const realtype *my) {
    if (iy != 0)
        return;
    // The sum inside the logarithm is 2 pi sigma^2. For my = 2, y = 1.5 and sigma = 1 the result
    // is 0.125 + 0.918939 = 1.043939.
    nllh[0] = (my[0] - y[0]) * (my[0] - y[0]) *
                  (1 / (sigmay[0] * sigmay[0])) * 0.5 +
              kirvo::log(sigmay[0] * sigmay[0] * 3.141592653589793 +
                         sigmay[0] * sigmay[0] * 3.141592653589793) *
                  0.5;
}

void QUORVAN_EQ(dJydy)(realtype *dJydy, const int iy, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype *y,
                       const realtype *sigmay, const realtype *my) {
    if (iy != 0)
        return;
    // Equals -(my - y) / sigma^2; the numbers used in Jy give (4 - 3) * (-0.5) = -0.5.
    dJydy[0] = (my[0] + my[0] - (y[0] + y[0])) *
               (1 / (sigmay[0] * sigmay[0])) * (-0.5);
}

void QUORVAN_EQ(dJydsigma)(realtype *dJydsigma, const int iy,
                           const realtype * /*p*/, const realtype * /*k*/,
                           const realtype *y, const realtype *sigmay,
                           const realtype *my) {
    if (iy != 0)
        return;
    // 1/sigma comes from the logarithm and the cubed sigma from the quadratic term; the numbers
    // used in Jy give 1 - 0.25 = 0.75.
    dJydsigma[0] = 1 / sigmay[0] - (my[0] - y[0]) * (my[0] - y[0]) *
                                       (1 / (sigmay[0] * sigmay[0] *
                                             sigmay[0]));
}
