// Repeated expressions and the forward Jacobian forms of the second-order
// model. Shared with the variant logp_o2, which compiles this file under its
// own names.

#include "Quorvan_o2_equations.h"
#include "Quorvan_o2_terms.h"

#include <sunmatrix/sunmatrix_sparse.h>

#include <cmath>

using namespace quorvan_o2_detail;

// Fills w[0] to w[26] from the top down, because later entries read earlier ones: w[17] needs
// w[2], w[7] and w[10]. The derivative functions and the right-hand side address these entries by
// index, so renumbering one means changing all of them together. p[1], k[3] and x[7] are divisors
// and must not be 0.
void QUORVAN_O2_EQ(w)(realtype *w, const realtype /*t*/, const realtype *x,
                      const realtype *p, const realtype *k,
                      const realtype * /*h*/) {
    w[0] = 1.74 * x[1];
    w[1] = 0.0787 * x[2];
    w[2] = 1 / p[1];
    w[3] = 1 / k[3];
    w[4] = 1.74 * x[9];
    w[5] = 0.0787 * x[10];
    w[6] = p[2] * x[0] * w[3];
    w[7] = w[6] - 1;
    w[8] = 1 / x[7];
    w[9] = w[8] * p[0];
    // w[9] has to be positive: a negative base with this exponent gives NaN, and 0 leaves 0 / 0 in
    // w[11].
    w[10] = std::pow(w[9], 0.144543);
    // w9^0.855457 = w9 / w10: one power per evaluation
    w[11] = w[10] / w[9];
    w[12] = w[3] * k[2];
    // 2.35 is the sum of the rates 1.07 and 1.28 at which state 0 feeds states 1 and 2, so w[13]
    // is the whole loss rate of state 0.
    w[13] = w[12] + 2.35;
    w[14] = 1.74 * x[17];
    w[15] = 0.0787 * x[18];
    w[16] = 4 * w[2];
    w[17] = 4 * w[7] * w[2] * w[10];
    // Loss rate of state 3, 4 / p[1] * (1 + w[7] * w[10]). With p[1] = 2, x[0] = 0 and w[10] = 1
    // it is -2 + 2 = 0, and state 3 stands still.
    w[18] = w[17] + w[16];
    w[19] = 1 / (p[1] * p[1]);
    w[20] = 1 / (x[7] * x[7]);
    w[21] = 4 * x[3] * w[19];
    w[22] = 4 * x[4] * w[19];
    w[23] = 4 * x[5] * w[19];
    w[24] = 4 * x[6] * w[19];
    w[25] = 1.74 * x[25];
    w[26] = 0.0787 * x[26];
}

// Each value is a full derivative by one state, taken through the chain of w entries. The values
// run by ascending state, then by w index: dwdx[10] to dwdx[16] are w[8], w[9], w[10], w[11],
// w[17], w[18] and w[20] by x[7].
void QUORVAN_O2_EQ(dwdx)(realtype *dwdx, const realtype /*t*/,
                         const realtype *x, const realtype *p,
                         const realtype * /*k*/, const realtype * /*h*/,
                         const realtype *w) {
    dwdx[0] = p[2] * w[3];
    dwdx[1] = p[2] * w[3];
    dwdx[2] = 4 * w[2] * w[10] * p[2] * w[3];
    dwdx[3] = 4 * w[2] * w[10] * p[2] * w[3];
    dwdx[4] = 1.74;
    dwdx[5] = 0.0787;
    dwdx[6] = 4 * w[19];
    dwdx[7] = 4 * w[19];
    dwdx[8] = 4 * w[19];
    dwdx[9] = 4 * w[19];
    dwdx[10] = -1 / (x[7] * x[7]);
    dwdx[11] = dwdx[10] * p[0];
    // powers of w9 by way of w11 = w9^-0.855457
    dwdx[12] = 0.144543 * dwdx[11] * w[11];
    // Dividing w[11] by w[9] lowers the exponent to -1.855457 without another std::pow.
    dwdx[13] = -0.855457 * dwdx[11] * w[11] / w[9];
    dwdx[14] = 4 * w[2] * w[7] * dwdx[12];
    dwdx[15] = 4 * w[2] * w[7] * dwdx[12];
    dwdx[16] = -2 / (x[7] * x[7] * x[7]);
    dwdx[17] = 1.74;
    dwdx[18] = 0.0787;
    dwdx[19] = 1.74;
    dwdx[20] = 0.0787;
    dwdx[21] = 1.74;
    dwdx[22] = 0.0787;
}

// The three parameters lie one after the other, at 0 to 4, 5 to 13 and 14 to 17, and dxdotdpColumn
// reads the range of its ip.
void QUORVAN_O2_EQ(dwdp)(realtype *dwdp, const realtype /*t*/,
                         const realtype *x, const realtype *p,
                         const realtype * /*k*/, const realtype * /*h*/,
                         const realtype *w) {
    // by p0
    dwdp[0] = w[8];
    dwdp[1] = 0.144543 * w[8] * w[11];
    dwdp[2] = -0.855457 * w[8] * w[11] / w[9];
    dwdp[3] = 4 * w[2] * w[7] * dwdp[1];
    dwdp[4] = 4 * w[2] * w[7] * dwdp[1];
    // by p1
    dwdp[5] = -1 / (p[1] * p[1]);
    dwdp[6] = 4 * dwdp[5];
    dwdp[7] = 4 * w[7] * w[10] * dwdp[5];
    // w[16] also contains w[2], so by p1 the derivative of w[18] has a second part; by p0 and p2
    // it equals that of w[17].
    dwdp[8] = dwdp[7] + dwdp[6];
    dwdp[9] = -2 / (p[1] * p[1] * p[1]);
    dwdp[10] = 4 * x[3] * dwdp[9];
    dwdp[11] = 4 * x[4] * dwdp[9];
    dwdp[12] = 4 * x[5] * dwdp[9];
    dwdp[13] = 4 * x[6] * dwdp[9];
    // by p2
    dwdp[14] = x[0] * w[3];
    dwdp[15] = x[0] * w[3];
    dwdp[16] = 4 * w[2] * w[10] * x[0] * w[3];
    dwdp[17] = 4 * w[2] * w[10] * x[0] * w[3];
}

// Writes 89 of the 1024 entries and leaves the others as the caller set them. For example
// values[7] is row 0 of column 1 and lands in J[32].
void QUORVAN_O2_EQ(J)(realtype *J, const realtype /*t*/, const realtype *x,
                      const realtype *p, const realtype *k,
                      const realtype * /*h*/, const realtype *w,
                      const realtype *dwdx) {
    realtype values[kNnz];
    jacobianValues(values, x, p, k, w, dwdx);
    // column-major: entry (r, c) at r + 32*c
    for (int c = 0; c < kNx; ++c)
        for (sunindextype q = kJColptrs[c]; q < kJColptrs[c + 1]; ++q)
            J[kJRowvals[q] + kNx * c] = values[q];
}

// J needs room for 33 column pointers and 89 indices and values; nothing is allocated here.
void QUORVAN_O2_EQ(JSparse)(SUNMatrix J, const realtype /*t*/,
                            const realtype *x, const realtype *p,
                            const realtype *k, const realtype * /*h*/,
                            const realtype *w, const realtype *dwdx) {
    // the caller may have cleared the structure too: write all of it
    sunindextype *indexptrs = SUNSparseMatrix_IndexPointers(J);
    sunindextype *indexvals = SUNSparseMatrix_IndexValues(J);
    for (int i = 0; i <= kNx; ++i)
        indexptrs[i] = kJColptrs[i];
    for (int i = 0; i < kNnz; ++i)
        indexvals[i] = kJRowvals[i];
    jacobianValues(SUNSparseMatrix_Data(J), x, p, k, w, dwdx);
}

// Forms the diagonal directly instead of picking it from jacobianValues, so a changed diagonal
// term has to be changed in both places.
void QUORVAN_O2_EQ(JDiag)(realtype *JDiag, const realtype /*t*/,
                          const realtype * /*x*/, const realtype * /*p*/,
                          const realtype *k, const realtype * /*h*/,
                          const realtype *w, const realtype *dwdx) {
    JDiag[0] = -2.35 - k[2] * w[3];
    JDiag[1] = -dwdx[4];
    JDiag[2] = -dwdx[5];
    JDiag[3] = -4 * w[2] * w[7] * w[10] - 4 * w[2];
    for (int i = 4; i < 8; ++i)
        JDiag[i] = -4 * w[2];
    for (int b = 1; b < 4; ++b) {
        realtype *D = JDiag + 8 * b;
        D[0] = -w[13];
        // b = 1, 2, 3 selects dwdx[17], dwdx[19] and dwdx[21], the derivatives of w[4], w[14] and
        // w[25].
        D[1] = -dwdx[15 + 2 * b];
        D[2] = -dwdx[16 + 2 * b];
        D[3] = -w[18];
        for (int i = 4; i < 8; ++i)
            D[i] = -4 * w[2];
    }
}

// Jv is cleared before v is read, so the two must be different arrays.
void QUORVAN_O2_EQ(Jv)(realtype *Jv, const realtype /*t*/, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype * /*h*/, const realtype *v,
                       const realtype *w, const realtype *dwdx) {
    realtype values[kNnz];
    jacobianValues(values, x, p, k, w, dwdx);
    for (int r = 0; r < kNx; ++r)
        Jv[r] = 0.0;
    addProductCSC(Jv, kJColptrs, kJRowvals, values, v);
}
