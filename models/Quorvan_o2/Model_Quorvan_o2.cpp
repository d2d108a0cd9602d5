// The second-order model's class and factory. Shared with the variant
// logp_o2: its target builds this file with QUORVAN_O2_MODEL_HEADER naming
// its own class header.

#ifndef QUORVAN_O2_MODEL_HEADER
#define QUORVAN_O2_MODEL_HEADER "Model_Quorvan_o2.h"
#endif
#include QUORVAN_O2_MODEL_HEADER

#include <vector>

using kirvo::SecondOrderMode;

// The counts must agree with what the equations write: 32 states are four blocks of 8, and the 4
// observables are one base observable plus its derivatives by three parameters. The 27, 23, 18 and
// 89 match the lengths of w, dwdx, dwdp and the sparse Jacobian, which the equations fill without
// checking a size. QUORVAN_O2_NE comes from the variant's header and must equal the number of
// roots its root function writes.
QUORVAN_O2_MODEL::QUORVAN_O2_MODEL()
    : kirvo::Model_ODE(32, 8, 4, 1, 0, 0, QUORVAN_O2_NE, 4, 27, 23, 18, 89, 4,
                       27, SecondOrderMode::full, std::vector<realtype>(3, 1.0),
                       std::vector<realtype>(4, 1.0), std::vector<int>(),
                       std::vector<realtype>(32, 0.0), std::vector<int>()) {}

// Goes through the copy constructor, so the clone takes the object's current state, not the
// constructor's defaults. If copying throws, nothing has been released yet and nothing leaks.
kirvo::Model *QUORVAN_O2_MODEL::clone() const {
    // the interface hands out a plain pointer that the caller owns
    return std::make_unique<QUORVAN_O2_MODEL>(*this).release();
}

// Unlike the equations, this name carries no variant suffix, so two variants' builds of this file
// define the same symbol and cannot both be linked into one executable.
std::unique_ptr<kirvo::Model> getModel() {
    return std::make_unique<QUORVAN_O2_MODEL>();
}

// ---- operations of kirvo::Model ----

void QUORVAN_O2_MODEL::fx0(realtype *x0, const realtype t, const realtype *p,
                           const realtype *k) {
    // The macro pastes the name x0 to the variant's suffix, giving x0_Quorvan_o2 by default; the
    // x0 in the argument list is the output buffer. Entries other than 3..7 and 11..15 are not
    // written, so the buffer has to arrive zeroed.
    QUORVAN_O2_EQ(x0)(x0, t, p, k);
}

// For ip 0 the ones go to states 3..7 but not to 11..15: those start at the constant 1, whose
// derivative is 0. For ip 1 and 2 the buffer stays as it came.
void QUORVAN_O2_MODEL::fsx0(realtype *sx0, const realtype t, const realtype *x0,
                            const realtype *p, const realtype *k,
                            const int ip) {
    QUORVAN_O2_EQ(sx0)(sx0, t, x0, p, k, ip);
}

// Empty because the event times are constants, so their derivative by a parameter is zero. If a
// root ever depends on p, this and fdeltasx both need a body.
void QUORVAN_O2_MODEL::fstau(realtype *, const realtype, const realtype *,
                             const realtype *, const realtype *,
                             const realtype *, const realtype *, const int,
                             const int) {}

// Component j (1..3) follows from the chain rule: away from the clamp, the derivative of log(x7)
// by p(j-1) is x[8j + 7] / x[7], so y1 reads x[15] and x[7].
void QUORVAN_O2_MODEL::fy(realtype *y, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h) {
    QUORVAN_O2_EQ(y)(y, t, x, p, k, h);
}

// Empty because the observables depend on the parameters through the states alone, which fdydx
// covers.
void QUORVAN_O2_MODEL::fdydp(realtype *, const realtype, const realtype *,
                             const realtype *, const realtype *,
                             const realtype *, const int) {}

// The seven entries are y0 to y3 by x7, plus each yj by its own x[8j + 7]. Entry (iy, ix) sits at
// iy + 4*ix: y0 by x7 at 28, y1 by x15 at 61.
void QUORVAN_O2_MODEL::fdydx(realtype *dydx, const realtype t,
                             const realtype *x, const realtype *p,
                             const realtype *k, const realtype *h) {
    QUORVAN_O2_EQ(dydx)(dydx, t, x, p, k, h);
}

// The model has no z outputs, so the z and rz operations, here and among the sigma and objective
// functions below, are empty and leave their buffers as they came.
void QUORVAN_O2_MODEL::fz(realtype *, const int, const realtype,
                          const realtype *, const realtype *, const realtype *,
                          const realtype *) {}

void QUORVAN_O2_MODEL::fsz(realtype *, const int, const realtype,
                           const realtype *, const realtype *, const realtype *,
                           const realtype *, const realtype *, const int) {}

void QUORVAN_O2_MODEL::frz(realtype *, const int, const realtype,
                           const realtype *, const realtype *, const realtype *,
                           const realtype *) {}

void QUORVAN_O2_MODEL::fsrz(realtype *, const int, const realtype,
                            const realtype *, const realtype *,
                            const realtype *, const realtype *,
                            const realtype *, const int) {}

void QUORVAN_O2_MODEL::fdzdp(realtype *, const int, const realtype,
                             const realtype *, const realtype *,
                             const realtype *, const realtype *, const int) {}

void QUORVAN_O2_MODEL::fdzdx(realtype *, const int, const realtype,
                             const realtype *, const realtype *,
                             const realtype *, const realtype *) {}

void QUORVAN_O2_MODEL::fdrzdp(realtype *, const int, const realtype,
                              const realtype *, const realtype *,
                              const realtype *, const realtype *, const int) {}

void QUORVAN_O2_MODEL::fdrzdx(realtype *, const int, const realtype,
                              const realtype *, const realtype *,
                              const realtype *, const realtype *) {}

// Empty because an event switches the input inside xdot through h: the slope of the states
// changes, but their values do not jump.
void QUORVAN_O2_MODEL::fdeltax(realtype *, const realtype, const realtype *,
                               const realtype *, const realtype *,
                               const realtype *, const int, const realtype *,
                               const realtype *) {}

// no sensitivity jumps: the event times do not depend on the parameters
void QUORVAN_O2_MODEL::fdeltasx(realtype *, const realtype, const realtype *,
                                const realtype *, const realtype *,
                                const realtype *, const realtype *, const int,
                                const int, const realtype *, const realtype *,
                                const realtype *, const realtype *) {}

// With no state jump at an event, the adjoint state has none either.
void QUORVAN_O2_MODEL::fdeltaxB(realtype *, const realtype, const realtype *,
                                const realtype *, const realtype *,
                                const realtype *, const int, const realtype *,
                                const realtype *, const realtype *) {}

// Fixed event times and continuous states leave no event term to add to the gradient quadrature.
void QUORVAN_O2_MODEL::fdeltaqB(realtype *, const realtype, const realtype *,
                                const realtype *, const realtype *,
                                const realtype *, const int, const int,
                                const realtype *, const realtype *,
                                const realtype *) {}

void QUORVAN_O2_MODEL::fsigmay(realtype *sigmay, const realtype t,
                               const realtype *p, const realtype *k) {
    QUORVAN_O2_EQ(sigmay)(sigmay, t, p, k);
}

// Treats sigma as independent of the parameters. Should fsigmay come to use p, this has to be
// filled in too, or the gradient loses that term.
void QUORVAN_O2_MODEL::fdsigmaydp(realtype *, const realtype, const realtype *,
                                  const realtype *, const int) {}

void QUORVAN_O2_MODEL::fsigmaz(realtype *, const realtype, const realtype *,
                               const realtype *) {}

void QUORVAN_O2_MODEL::fdsigmazdp(realtype *, const realtype, const realtype *,
                                  const realtype *, const int) {}

// Entry j of nllh is (y0 - my0) * yj / sigma^2. With y0 = 1.5, my0 = 1, sigma = 0.5 and y1 = 2,
// entry 1 is 0.5 * 2 / 0.25 = 4.
void QUORVAN_O2_MODEL::fJy(realtype *nllh, const int iy, const realtype *p,
                           const realtype *k, const realtype *y,
                           const realtype *sigmay, const realtype *my) {
    QUORVAN_O2_EQ(Jy)(nllh, iy, p, k, y, sigmay, my);
}

void QUORVAN_O2_MODEL::fJz(realtype *, const int, const realtype *,
                           const realtype *, const realtype *, const realtype *,
                           const realtype *) {}

void QUORVAN_O2_MODEL::fJrz(realtype *, const int, const realtype *,
                            const realtype *, const realtype *,
                            const realtype *) {}

// Entry (r, c) sits at r + 4*c. For the numbers at fJy, the derivative of entry 1 by y0 is 2 /
// 0.25 = 8 at index 1, and by y1 it is 0.5 / 0.25 = 2 at index 5.
void QUORVAN_O2_MODEL::fdJydy(realtype *dJydy, const int iy, const realtype *p,
                              const realtype *k, const realtype *y,
                              const realtype *sigmay, const realtype *my) {
    QUORVAN_O2_EQ(dJydy)(dJydy, iy, p, k, y, sigmay, my);
}

// For the numbers at fJy, the derivative of entry 1 by sigma is -2 * 0.5 * 2 / 0.125 = -16.
void QUORVAN_O2_MODEL::fdJydsigma(realtype *dJydsigma, const int iy,
                                  const realtype *p, const realtype *k,
                                  const realtype *y, const realtype *sigmay,
                                  const realtype *my) {
    QUORVAN_O2_EQ(dJydsigma)(dJydsigma, iy, p, k, y, sigmay, my);
}

void QUORVAN_O2_MODEL::fdJzdz(realtype *, const int, const realtype *,
                              const realtype *, const realtype *,
                              const realtype *, const realtype *) {}

void QUORVAN_O2_MODEL::fdJzdsigma(realtype *, const int, const realtype *,
                                  const realtype *, const realtype *,
                                  const realtype *, const realtype *) {}

void QUORVAN_O2_MODEL::fdJrzdz(realtype *, const int, const realtype *,
                               const realtype *, const realtype *,
                               const realtype *) {}

void QUORVAN_O2_MODEL::fdJrzdsigma(realtype *, const int, const realtype *,
                                   const realtype *, const realtype *,
                                   const realtype *) {}

// Has to run first at each new point: fdwdp, fdwdx, the right-hand side and the Jacobians take w
// as input and cannot tell if it belongs to another t, x or p.
void QUORVAN_O2_MODEL::fw(realtype *w, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h) {
    QUORVAN_O2_EQ(w)(w, t, x, p, k, h);
}

// Packed values without indices, so their order is a contract with the readers, fdxdotdp and
// fqBdot.
void QUORVAN_O2_MODEL::fdwdp(realtype *dwdp, const realtype t,
                             const realtype *x, const realtype *p,
                             const realtype *k, const realtype *h,
                             const realtype *w) {
    QUORVAN_O2_EQ(dwdp)(dwdp, t, x, p, k, h, w);
}

// Needed before any Jacobian form, forward or backward; like dwdp, the values are packed and found
// by position.
void QUORVAN_O2_MODEL::fdwdx(realtype *dwdx, const realtype t,
                             const realtype *x, const realtype *p,
                             const realtype *k, const realtype *h,
                             const realtype *w) {
    QUORVAN_O2_EQ(dwdx)(dwdx, t, x, p, k, h, w);
}

// ---- raw operations of kirvo::Model_ODE ----

void QUORVAN_O2_MODEL::fJ(realtype *J, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w,
                          const realtype *dwdx) {
    // Writes 89 of the 1024 entries, so the matrix must be zeroed beforehand.
    QUORVAN_O2_EQ(J)(J, t, x, p, k, h, w, dwdx);
}

// Transposes within blocks, not the whole matrix: J(10, 3), row 2 and column 3 of a coupling
// block, lands negated at JB(11, 2). Entries outside the pattern are not cleared.
void QUORVAN_O2_MODEL::fJB(realtype *JB, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *xB,
                           const realtype *w, const realtype *dwdx) {
    QUORVAN_O2_EQ(JB)(JB, t, x, p, k, h, xB, w, dwdx);
}

// Rewrites the structure along with the values, so the matrix needs no prepared pattern but must
// have room for 89 entries.
void QUORVAN_O2_MODEL::fJSparse(SUNMatrix J, realtype t, const realtype *x,
                                const realtype *p, const realtype *k,
                                const realtype *h, const realtype *w,
                                const realtype *dwdx) {
    QUORVAN_O2_EQ(JSparse)(J, t, x, p, k, h, w, dwdx);
}

// Fills 33 column pointers, 89 row indices and 89 values. Transposing the blocks changes the
// column order, so the values are picked from J through a permutation instead of copied straight.
void QUORVAN_O2_MODEL::fJSparseB(SUNMatrix JB, realtype t, const realtype *x,
                                 const realtype *p, const realtype *k,
                                 const realtype *h, const realtype *xB,
                                 const realtype *w, const realtype *dwdx) {
    QUORVAN_O2_EQ(JSparseB)(JB, t, x, p, k, h, xB, w, dwdx);
}

void QUORVAN_O2_MODEL::fJDiag(realtype *JDiag, realtype t, const realtype *x,
                              const realtype *p, const realtype *k,
                              const realtype *h, const realtype *w,
                              const realtype *dwdx) {
    QUORVAN_O2_EQ(JDiag)(JDiag, t, x, p, k, h, w, dwdx);
}

void QUORVAN_O2_MODEL::fJv(realtype *Jv, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *v,
                           const realtype *w, const realtype *dwdx) {
    QUORVAN_O2_EQ(Jv)(Jv, t, x, p, k, h, v, w, dwdx);
}

// Multiplies vB and ignores xB, since the backward system is linear. The product is formed without
// storing JB, and the output is zeroed first.
void QUORVAN_O2_MODEL::fJvB(realtype *JvB, realtype t, const realtype *x,
                            const realtype *p, const realtype *k,
                            const realtype *h, const realtype *xB,
                            const realtype *vB, const realtype *w,
                            const realtype *dwdx) {
    QUORVAN_O2_EQ(JvB)(JvB, t, x, p, k, h, xB, vB, w, dwdx);
}

// Calls the variant's own roots. In logp_o2, flags that are 1 while their root is positive give
// h[0] - h[1] = 0 before 1e-9, 1 up to t = 1, and 0 after.
void QUORVAN_O2_MODEL::froot(realtype *root, realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h) {
    QUORVAN_O2_EQ(root)(root, t, x, p, k, h);
}

void QUORVAN_O2_MODEL::fxdot(realtype *xdot, realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h, const realtype *w) {
    QUORVAN_O2_EQ(xdot)(xdot, t, x, p, k, h, w);
}

// Same product as fJvB with xB as the vector, so a change to the backward Jacobian reaches both.
void QUORVAN_O2_MODEL::fxBdot(realtype *xBdot, realtype t, const realtype *x,
                              const realtype *p, const realtype *k,
                              const realtype *h, const realtype *xB,
                              const realtype *w, const realtype *dwdx) {
    QUORVAN_O2_EQ(xBdot)(xBdot, t, x, p, k, h, xB, w, dwdx);
}

// Component j applies the product rule. If xB[0] = 2, xB[8] = 5, D[0] = 3, D[8] = 7 and the rest
// are 0, with D the dxdotdp column, then qBdot[0] = -6 and qBdot[1] = -(2*7 + 5*3) = -29.
void QUORVAN_O2_MODEL::fqBdot(realtype *qBdot, int ip, realtype t,
                              const realtype *x, const realtype *p,
                              const realtype *k, const realtype *h,
                              const realtype *xB, const realtype *w,
                              const realtype *dwdp) {
    QUORVAN_O2_EQ(qBdot)(qBdot, ip, t, x, p, k, h, xB, w, dwdp);
}

// Fills one column per call and skips structural zeros, so a buffer reused for another ip must be
// cleared in between.
void QUORVAN_O2_MODEL::fdxdotdp(realtype *dxdotdp, realtype t,
                                const realtype *x, const realtype *p,
                                const realtype *k, const realtype *h, int ip,
                                const realtype *w, const realtype *dwdp) {
    QUORVAN_O2_EQ(dxdotdp)(dxdotdp, t, x, p, k, h, ip, w, dwdp);
}

// J must hold the values in fJSparse's order, not fJ's dense layout, and dxdotdp must be the
// column for this same ip.
void QUORVAN_O2_MODEL::fsxdot(realtype *sxdot, realtype t, const realtype *x,
                              const realtype *p, const realtype *k,
                              const realtype *h, int ip, const realtype *sx,
                              const realtype *w, const realtype *dwdx,
                              const realtype *J, const realtype *dxdotdp) {
    QUORVAN_O2_EQ(sxdot)(sxdot, t, x, p, k, h, ip, sx, w, dwdx, J, dxdotdp);
}
