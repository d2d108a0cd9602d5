// Backward (adjoint) problem: minus the transposed Jacobian in its forms,
// the adjoint right-hand side and the quadrature of the parameter
// derivatives. Shared with the variants, which compile this file under
// their own names.

#include "Quorvan_equations.h"

#include <sunmatrix/sunmatrix_sparse.h>

#include <cmath>

// Writes just the 18 entries that can be nonzero, so the caller has to pass a cleared array.
// Neither xB nor h is read: the adjoint equation is linear in xB, and the switched input does not
// enter the derivatives.
void QUORVAN_EQ(JB)(realtype *JB, const realtype /*t*/, const realtype *x,
                    const realtype *p, const realtype *k,
                    const realtype * /*h*/, const realtype * /*xB*/,
                    const realtype *w, const realtype *dwdx) {
    // p[0] and x[7] have to be positive, as pow with this fractional exponent returns NaN for a
    // negative ratio.
    const double P = std::pow(p[0] / x[7], 0.144543);
    // Multiplying by x7/p0 lowers the exponent by one and saves a second pow call. For p0 = 2 and
    // x7 = 1, P is about 1.105 and invQ about 0.553.
    const double invQ = P * x[7] / p[0]; // (p0/x7)^-0.855457
    const double E = p[2] * x[0] * w[3] - 1;
    // column-major: entry (r, c) at r + 8*c
    JB[0 + 8 * 0] = k[2] * w[3] + 2.35;
    // 1.07 and 1.28 add up to the 2.35 on the diagonal: what states 1 and 2 gain from state 0 is
    // what state 0 loses to them.
    JB[0 + 8 * 1] = -1.07;
    JB[0 + 8 * 2] = -1.28;
    JB[0 + 8 * 3] = P * (p[2] * w[2] * w[3] * x[3]) * 4;
    JB[1 + 8 * 0] = -dwdx[0];
    JB[1 + 8 * 1] = dwdx[0];
    JB[2 + 8 * 0] = -dwdx[1];
    JB[2 + 8 * 2] = dwdx[1];
    JB[3 + 8 * 3] = P * (E * w[2]) * 4 + w[2] * 4;
    // 0.578172 is 4 * 0.144543, the chain's factor times the exponent. The minus sign comes from
    // x7 standing in the denominator of the ratio.
    JB[7 + 8 * 3] = E * (w[2] * p[0] * x[3] / (x[7] * x[7])) * invQ * (-0.578172);
    // Each chain state feeds the next, and the transpose moves that gain above the diagonal: the
    // flow from state 3 to state 4 lands in row 3, column 4, at index 35.
    JB[3 + 8 * 4] = -4 * w[2];
    JB[4 + 8 * 5] = -4 * w[2];
    JB[5 + 8 * 6] = -4 * w[2];
    JB[6 + 8 * 7] = -4 * w[2];
    JB[4 + 8 * 4] = 4 * w[2];
    JB[5 + 8 * 5] = 4 * w[2];
    JB[6 + 8 * 6] = 4 * w[2];
    JB[7 + 8 * 7] = 4 * w[2];
}

// The matrix has to be stored by columns, with room for 18 values and 9 column pointers.
void QUORVAN_EQ(JSparseB)(SUNMatrix JB, const realtype /*t*/,
                          const realtype *x, const realtype *p,
                          const realtype *k, const realtype * /*h*/,
                          const realtype * /*xB*/, const realtype *w,
                          const realtype *dwdx) {
    // Column c occupies positions colptrs[c] to colptrs[c + 1] - 1. Column 3 runs from 7 to 9,
    // which rowvals maps to rows 0, 3 and 7.
    static constexpr sunindextype colptrs[9] = {0, 3, 5, 7, 10, 12, 14, 16, 18};
    static constexpr sunindextype rowvals[18] = {0, 1, 2, 0, 1, 0, 2, 0, 3,
                                                 7, 3, 4, 4, 5, 5, 6, 6, 7};
    sunindextype *indexptrs = SUNSparseMatrix_IndexPointers(JB);
    sunindextype *indexvals = SUNSparseMatrix_IndexValues(JB);
    realtype *data = SUNSparseMatrix_Data(JB);
    // The pattern is written on each call because SUNMatZero clears the index arrays of a sparse
    // matrix together with its values.
    for (int i = 0; i < 9; ++i)
        indexptrs[i] = colptrs[i];
    for (int i = 0; i < 18; ++i)
        indexvals[i] = rowvals[i];

    const double P = std::pow(p[0] / x[7], 0.144543);
    const double invQ = P * x[7] / p[0]; // (p0/x7)^-0.855457
    const double E = p[2] * x[0] * w[3] - 1;
    // The values follow the order of rowvals, so reordering either list alone would move them to
    // wrong rows.
    data[0] = k[2] * w[3] + 2.35;
    data[1] = -dwdx[0];
    data[2] = -dwdx[1];
    data[3] = -1.07;
    data[4] = dwdx[0];
    data[5] = -1.28;
    data[6] = dwdx[1];
    data[7] = P * (p[2] * w[2] * w[3] * x[3]) * 4;
    data[8] = P * (E * w[2]) * 4 + w[2] * 4;
    data[9] = E * (w[2] * p[0] * x[3] / (x[7] * x[7])) * invQ * (-0.578172);
    data[10] = -4 * w[2];
    data[11] = 4 * w[2];
    data[12] = -4 * w[2];
    data[13] = 4 * w[2];
    data[14] = -4 * w[2];
    data[15] = 4 * w[2];
    data[16] = -4 * w[2];
    data[17] = 4 * w[2];
}

namespace {

// -(J transposed) * v; JvB and xBdot are the same expressions applied to
// different vectors.
void minusJTransposedTimes(realtype *out, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *v, const realtype *w,
                           const realtype *dwdx) {
    const double P = std::pow(p[0] / x[7], 0.144543);
    const double invQ = P * x[7] / p[0]; // (p0/x7)^-0.855457
    const double E = p[2] * x[0] * w[3] - 1;
    out[0] = P * (p[2] * w[2] * w[3] * x[3] * v[3]) * 4 +
             ((k[2] * w[3] + 2.35) * v[0] + (v[2] * (-1.28) + v[1] * (-1.07)));
    // out must not overlap v: out[0] is already written, and v[0] is still needed here.
    out[1] = dwdx[0] * v[1] - v[0] * dwdx[0];
    out[2] = dwdx[1] * v[2] - v[0] * dwdx[1];
    out[3] = (P * (E * w[2]) * 4 + w[2] * 4) * v[3] - v[4] * w[2] * 4;
    // Rows 4 to 6 share the form 4 * w2 * (v[i] - v[i + 1]). Row 7 stands apart because it has no
    // successor and carries the feedback term.
    for (int i = 4; i < 7; ++i)
        out[i] = v[i] * w[2] * 4 - w[2] * v[i + 1] * 4;
    out[7] = E * (w[2] * p[0] * x[3] / (x[7] * x[7]) * v[3]) * invQ *
                 (-0.578172) +
             v[7] * w[2] * 4;
}

} // namespace

void QUORVAN_EQ(JvB)(realtype *JvB, const realtype /*t*/, const realtype *x,
                     const realtype *p, const realtype *k,
                     const realtype * /*h*/, const realtype * /*xB*/,
                     const realtype *vB, const realtype *w,
                     const realtype *dwdx) {
    minusJTransposedTimes(JvB, x, p, k, vB, w, dwdx);
}

void QUORVAN_EQ(xBdot)(realtype *xBdot, const realtype /*t*/,
                       const realtype *x, const realtype *p,
                       const realtype *k, const realtype * /*h*/,
                       const realtype *xB, const realtype *w,
                       const realtype *dwdx) {
    minusJTransposedTimes(xBdot, x, p, k, xB, w, dwdx);
}

// Returns minus xB times the derivative of the right-hand side by parameter ip. For an ip outside
// 0..2 the output keeps its previous value.
void QUORVAN_EQ(qBdot)(realtype *qBdot, const int ip, const realtype /*t*/,
                       const realtype *x, const realtype *p,
                       const realtype * /*k*/, const realtype * /*h*/,
                       const realtype *xB, const realtype *w,
                       const realtype *dwdp) {
    const double P = std::pow(p[0] / x[7], 0.144543);
    const double invQ = P * x[7] / p[0]; // (p0/x7)^-0.855457
    const double E = p[2] * x[0] * w[3] - 1;
    switch (ip) {
    case 0:
        // The derivative of P by p0 is 0.144543 * invQ / x7; the factor 4 is already folded into
        // 0.578172.
        qBdot[0] = E * (w[2] * x[3] * xB[3]) * invQ * 0.578172 / x[7];
        break;
    case 1:
        // Parameter 1 acts through w[2] alone, so each chain state 3 to 7 adds its flow balance,
        // without w[2], times dwdp[0].
        qBdot[0] = (P * (E * x[3]) * 4 + x[3] * 4) * (xB[3] * dwdp[0]) -
                   (x[3] * 4 - x[4] * 4) * (xB[4] * dwdp[0]) -
                   (x[4] * 4 - x[5] * 4) * (xB[5] * dwdp[0]) -
                   (x[5] * 4 - 4 * x[6]) * (xB[6] * dwdp[0]) -
                   (4 * x[6] - x[7] * 4) * (dwdp[0] * xB[7]);
        break;
    case 2:
        // p2 appears just in E, whose derivative by p2 is x0 * w3, so the -1 drops out.
        qBdot[0] = P * (x[0] * w[2] * w[3] * x[3] * xB[3]) * 4;
        break;
    default:
        break;
    }
}
