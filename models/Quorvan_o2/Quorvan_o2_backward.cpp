// Backward (adjoint) problem of the second-order model: the base adjoint
// with its parameter derivatives. Each 8 x 8 block of J is negated and
// transposed in place (the coupling blocks stay in block column 0), so block
// 0 of xB never sees blocks 1..3. Shared with the variant logp_o2, which
// compiles this file under its own names.

#include "Quorvan_o2_equations.h"
#include "Quorvan_o2_terms.h"

#include <sunmatrix/sunmatrix_sparse.h>

using namespace quorvan_o2_detail;

namespace {

/** the 89 values of JB in its compressed-column order */
void backwardValues(realtype *JB, const realtype *x, const realtype *p,
                    const realtype *k, const realtype *w,
                    const realtype *dwdx) {
    realtype J[kNnz];
    jacobianValues(J, x, p, k, w, dwdx);
    for (int q = 0; q < kNnz; ++q)
        JB[q] = -J[kJBSource[q]];
}

/**
 * out = JB v, every row written. On the adjoint's every right-hand side:
 * straight from the J values, in JB's compressed-column order as a product
 * with JB itself would sum.
 */
void backwardTimes(realtype *out, const realtype *x, const realtype *p,
                   const realtype *k, const realtype *v, const realtype *w,
                   const realtype *dwdx) {
    realtype J[kNnz];
    jacobianValues(J, x, p, k, w, dwdx);
    for (int r = 0; r < kNx; ++r)
        out[r] = 0.0;
    for (int q = 0; q < kNnz; ++q)
        out[kJBRowvals[q]] += -J[kJBSource[q]] * v[kJBColumn[q]];
}

} // namespace

void QUORVAN_O2_EQ(JB)(realtype *JB, const realtype /*t*/, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype * /*h*/, const realtype * /*xB*/,
                       const realtype *w, const realtype *dwdx) {
    realtype values[kNnz];
    backwardValues(values, x, p, k, w, dwdx);
    // column-major: entry (r, c) at r + 32*c
    for (int c = 0; c < kNx; ++c)
        for (sunindextype q = kJBColptrs[c]; q < kJBColptrs[c + 1]; ++q)
            JB[kJBRowvals[q] + kNx * c] = values[q];
}

void QUORVAN_O2_EQ(JSparseB)(SUNMatrix JB, const realtype /*t*/,
                             const realtype *x, const realtype *p,
                             const realtype *k, const realtype * /*h*/,
                             const realtype * /*xB*/, const realtype *w,
                             const realtype *dwdx) {
    sunindextype *indexptrs = SUNSparseMatrix_IndexPointers(JB);
    sunindextype *indexvals = SUNSparseMatrix_IndexValues(JB);
    for (int i = 0; i <= kNx; ++i)
        indexptrs[i] = kJBColptrs[i];
    for (int i = 0; i < kNnz; ++i)
        indexvals[i] = kJBRowvals[i];
    backwardValues(SUNSparseMatrix_Data(JB), x, p, k, w, dwdx);
}

void QUORVAN_O2_EQ(JvB)(realtype *JvB, const realtype /*t*/, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype * /*h*/, const realtype * /*xB*/,
                        const realtype *vB, const realtype *w,
                        const realtype *dwdx) {
    backwardTimes(JvB, x, p, k, vB, w, dwdx);
}

void QUORVAN_O2_EQ(xBdot)(realtype *xBdot, const realtype /*t*/,
                          const realtype *x, const realtype *p,
                          const realtype *k, const realtype * /*h*/,
                          const realtype *xB, const realtype *w,
                          const realtype *dwdx) {
    backwardTimes(xBdot, x, p, k, xB, w, dwdx);
}

void QUORVAN_O2_EQ(qBdot)(realtype *qBdot, const int ip, const realtype /*t*/,
                          const realtype *x, const realtype *p,
                          const realtype * /*k*/, const realtype * /*h*/,
                          const realtype *xB, const realtype *w,
                          const realtype *dwdp) {
    if (ip < 0 || ip > 2)
        return;
    realtype D[kNx] = {};
    dxdotdpColumn(D, x, p, ip, w, dwdp);
    // component 0: the base gradient term; component j: its derivative by
    // p(j-1), through the derivative blocks of xB and of D
    realtype sum = 0.0;
    for (int r = 0; r < 8; ++r)
        sum += xB[r] * D[r];
    qBdot[0] = -sum;
    for (int j = 1; j < 4; ++j) {
        realtype s = 0.0;
        for (int r = 0; r < 8; ++r)
            s += xB[r] * D[8 * j + r] + xB[8 * j + r] * D[r];
        qBdot[j] = -s;
    }
}
