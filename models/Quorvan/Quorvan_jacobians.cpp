// Repeated expressions and the forward Jacobian forms. Shared with the
// variants, which compile this file under their own names.

#include "Quorvan_equations.h"

#include <sunmatrix/sunmatrix_sparse.h>

#include <cmath>

// J, JSparse, JDiag and Jv take w[2] and w[3] from here, so this has to run first; p1 and k3 must
// be nonzero.
void QUORVAN_EQ(w)(realtype *w, const realtype /*t*/, const realtype *x,
                   const realtype *p, const realtype *k,
                   const realtype * /*h*/) {
    w[0] = x[1] * 1.74;
    w[1] = x[2] * 0.0787;
    w[2] = 1 / p[1];
    w[3] = 1 / k[3];
}

// Both derivatives are constants because w0 and w1 are linear in x1 and x2; the factors must match
// those in w.
void QUORVAN_EQ(dwdx)(realtype *dwdx, const realtype /*t*/,
                      const realtype * /*x*/, const realtype * /*p*/,
                      const realtype * /*k*/, const realtype * /*h*/,
                      const realtype * /*w*/) {
    dwdx[0] = 1.74;
    dwdx[1] = 0.0787;
}

// Derivative of 1/p1: p1 = 2 gives w2 = 0.5 and an entry of -0.25.
void QUORVAN_EQ(dwdp)(realtype *dwdp, const realtype /*t*/,
                      const realtype * /*x*/, const realtype *p,
                      const realtype * /*k*/, const realtype * /*h*/,
                      const realtype * /*w*/) {
    dwdp[0] = -1 / (p[1] * p[1]);
}

// Sets 18 of the 64 entries, so the caller has to zero the matrix beforehand. p0/x7 must be
// positive: a negative base with this fractional exponent gives NaN.
void QUORVAN_EQ(J)(realtype *J, const realtype /*t*/, const realtype *x,
                   const realtype *p, const realtype *k,
                   const realtype * /*h*/, const realtype *w,
                   const realtype *dwdx) {
    const double P = std::pow(p[0] / x[7], 0.144543);
    const double invQ = P * x[7] / p[0]; // (p0/x7)^-0.855457
    const double E = p[2] * x[0] * w[3] - 1;
    // column-major: entry (r, c) at r + 8*c
    J[0 + 8 * 0] = -2.35 - k[2] * w[3];
    J[1 + 8 * 0] = 1.07;
    J[2 + 8 * 0] = 1.28;
    J[3 + 8 * 0] = P * (p[2] * w[2] * w[3] * x[3]) * (-4);
    J[0 + 8 * 1] = dwdx[0];
    J[1 + 8 * 1] = -dwdx[0];
    J[0 + 8 * 2] = dwdx[1];
    J[2 + 8 * 2] = -dwdx[1];
    // With x0 = 0 and x7 = p0, E is -1 and P is 1, so the two terms cancel and the entry is 0.
    J[3 + 8 * 3] = w[2] * (-4) - P * (E * w[2]) * 4;
    J[4 + 8 * 3] = w[2] * 4;
    J[4 + 8 * 4] = -4 * w[2];
    J[5 + 8 * 4] = 4 * w[2];
    J[5 + 8 * 5] = -4 * w[2];
    J[6 + 8 * 5] = 4 * w[2];
    J[6 + 8 * 6] = -4 * w[2];
    J[7 + 8 * 6] = 4 * w[2];
    // x7 enters row 3 only through P. 0.578172 is 4 times 0.144543, and the sign is plus because P
    // falls as x7 grows and its term is subtracted.
    J[3 + 8 * 7] = E * (w[2] * p[0] * x[3] / (x[7] * x[7])) * invQ * 0.578172;
    J[7 + 8 * 7] = -4 * w[2];
}

void QUORVAN_EQ(JSparse)(SUNMatrix J, const realtype /*t*/,
                         const realtype *x, const realtype *p,
                         const realtype *k, const realtype * /*h*/,
                         const realtype *w, const realtype *dwdx) {
    // Column c owns slots colptrs[c] to colptrs[c + 1] - 1: column 7 has slots 16 and 17, which
    // rowvals places in rows 3 and 7.
    static constexpr sunindextype colptrs[9] = {0, 4, 6, 8, 10, 12, 14, 16, 18};
    static constexpr sunindextype rowvals[18] = {0, 1, 2, 3, 0, 1, 0, 2, 3,
                                                 4, 4, 5, 5, 6, 6, 7, 3, 7};
    sunindextype *indexptrs = SUNSparseMatrix_IndexPointers(J);
    sunindextype *indexvals = SUNSparseMatrix_IndexValues(J);
    realtype *data = SUNSparseMatrix_Data(J);
    // The structure is written on each call, so the matrix needs room for 9 pointers and 18
    // entries but no pattern set beforehand.
    for (int i = 0; i < 9; ++i)
        indexptrs[i] = colptrs[i];
    for (int i = 0; i < 18; ++i)
        indexvals[i] = rowvals[i];

    const double P = std::pow(p[0] / x[7], 0.144543);
    const double invQ = P * x[7] / p[0]; // (p0/x7)^-0.855457
    const double E = p[2] * x[0] * w[3] - 1;
    // sxdot reads these values by slot number, so a new order here has to be repeated there.
    data[0] = -2.35 - k[2] * w[3];
    data[1] = 1.07;
    data[2] = 1.28;
    data[3] = P * (p[2] * w[2] * w[3] * x[3]) * (-4);
    data[4] = dwdx[0];
    data[5] = -dwdx[0];
    data[6] = dwdx[1];
    data[7] = -dwdx[1];
    data[8] = w[2] * (-4) - P * (E * w[2]) * 4;
    data[9] = w[2] * 4;
    data[10] = -4 * w[2];
    data[11] = 4 * w[2];
    data[12] = -4 * w[2];
    data[13] = 4 * w[2];
    data[14] = -4 * w[2];
    data[15] = 4 * w[2];
    data[16] = E * (w[2] * p[0] * x[3] / (x[7] * x[7])) * invQ * 0.578172;
    data[17] = -4 * w[2];
}

// Has to change together with the diagonal entries of J and JSparse.
void QUORVAN_EQ(JDiag)(realtype *JDiag, const realtype /*t*/,
                       const realtype *x, const realtype *p,
                       const realtype *k, const realtype * /*h*/,
                       const realtype *w, const realtype *dwdx) {
    const double P = std::pow(p[0] / x[7], 0.144543);
    const double E = p[2] * x[0] * w[3] - 1;
    JDiag[0] = -2.35 - k[2] * w[3];
    JDiag[1] = -dwdx[0];
    JDiag[2] = -dwdx[1];
    JDiag[3] = P * (E * w[2]) * (-4) + w[2] * (-4);
    JDiag[4] = -4 * w[2];
    JDiag[5] = -4 * w[2];
    JDiag[6] = -4 * w[2];
    JDiag[7] = -4 * w[2];
}

// Multiplies row by row without forming J. Jv and v must be separate arrays, since Jv[0] is stored
// before rows 1 to 3 read v[0].
void QUORVAN_EQ(Jv)(realtype *Jv, const realtype /*t*/, const realtype *x,
                    const realtype *p, const realtype *k,
                    const realtype * /*h*/, const realtype *v,
                    const realtype *w, const realtype *dwdx) {
    const double P = std::pow(p[0] / x[7], 0.144543);
    const double invQ = P * x[7] / p[0]; // (p0/x7)^-0.855457
    const double E = p[2] * x[0] * w[3] - 1;
    Jv[0] = v[2] * dwdx[1] + v[1] * dwdx[0] - (k[2] * w[3] + 2.35) * v[0];
    Jv[1] = v[0] * 1.07 - v[1] * dwdx[0];
    Jv[2] = v[0] * 1.28 - v[2] * dwdx[1];
    // Row 3 collects columns 7, 3 and 0, in that order.
    Jv[3] = w[2] * p[0] * x[3] * v[7] / (x[7] * x[7]) * E * invQ * 0.578172 +
            (-((w[2] * E * P * 4 + w[2] * 4) * v[3]) -
             p[2] * v[0] * w[2] * w[3] * x[3] * P * 4);
    for (int i = 4; i < 8; ++i)
        Jv[i] = v[i - 1] * w[2] * 4 - w[2] * v[i] * 4;
}
