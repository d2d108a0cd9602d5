/*
 * Adapts the free functions with the suffix Quorvan_logp to the member functions of a
 * kirvo::Model_ODE. The constructor fixes the dimensions and default values, and getModel() hands
 * out a new instance. Each f-prefixed member either forwards its arguments to the function of the
 * same stem or has an empty body, which leaves the caller's buffer as it was. Results travel
 * through arguments and not through members: fw comes first, fdwdx and fdwdp supply its
 * derivatives, and the right-hand side, Jacobian and sensitivity functions take those arrays as
 * input.
 */
#include "Model_Quorvan_logp.h"

#include "Quorvan_logp.h"

#include <vector>

using kirvo::SecondOrderMode;

// The counts have to agree with the equations: 8 states, 1 observable, 4 entries of w, 2 of dwdx,
// 1 of dwdp and 18 sparse Jacobian values. The 4 and 3 after the 18 equal the largest distances
// above and below the diagonal, at entries (3, 7) and (3, 0). Parameters and constants default to
// 1.0, which keeps 1/p1 and 1/k3 in w finite.
Model_Quorvan_logp::Model_Quorvan_logp()
    : kirvo::Model_ODE(8, 8, 1, 1, 0, 0, 4, 1, 4, 2, 1, 18, 4, 3,
                       SecondOrderMode::none, std::vector<realtype>(3, 1.0),
                       std::vector<realtype>(4, 1.0), std::vector<int>(),
                       std::vector<realtype>(8, 0.0), std::vector<int>()) {}

// Builds the full derived type from *this, so nothing is sliced down to the base; release() gives
// up ownership without destroying the object.
kirvo::Model *Model_Quorvan_logp::clone() const {
    // the interface hands out a plain pointer that the caller owns
    return std::make_unique<Model_Quorvan_logp>(*this).release();
}

// The name carries no model suffix, so two models that both define it cannot be linked into one
// program as they stand.
std::unique_ptr<kirvo::Model> getModel() {
    return std::make_unique<Model_Quorvan_logp>();
}

// ---- operations of kirvo::Model ----

void Model_Quorvan_logp::fx0(realtype *x0, const realtype t, const realtype *p,
                        const realtype *k) {
    x0_Quorvan_logp(x0, t, p, k);
}

// Has to mirror fx0: the initial values contain only p0, so ip 1 and 2 leave the column untouched.
void Model_Quorvan_logp::fsx0(realtype *sx0, const realtype t, const realtype *x0,
                         const realtype *p, const realtype *k, const int ip) {
    sx0_Quorvan_logp(sx0, t, x0, p, k, ip);
}

// Leaves stau as the caller prepared it; the factor that fdeltasx passes on is not computed in
// this class.
void Model_Quorvan_logp::fstau(realtype *, const realtype, const realtype *,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *, const int,
                          const int) {}

// The observable is on log scale, so the measurement given to fJy as my has to be a logarithm too.
void Model_Quorvan_logp::fy(realtype *y, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h) {
    y_Quorvan_logp(y, t, x, p, k, h);
}

// Empty because log(x7) contains no parameter; parameters act on y through the state sensitivities
// and fdydx.
void Model_Quorvan_logp::fdydp(realtype *, const realtype, const realtype *,
                          const realtype *, const realtype *,
                          const realtype *, const int) {}

void Model_Quorvan_logp::fdydx(realtype *dydx, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h) {
    dydx_Quorvan_logp(dydx, t, x, p, k, h);
}

// The model has no z outputs, so this and the other z and rz functions below write nothing.
void Model_Quorvan_logp::fz(realtype *, const int, const realtype,
                       const realtype *, const realtype *, const realtype *,
                       const realtype *) {}

void Model_Quorvan_logp::fsz(realtype *, const int, const realtype,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *, const realtype *, const int) {}

void Model_Quorvan_logp::frz(realtype *, const int, const realtype,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *) {}

void Model_Quorvan_logp::fsrz(realtype *, const int, const realtype,
                         const realtype *, const realtype *, const realtype *,
                         const realtype *, const realtype *, const int) {}

void Model_Quorvan_logp::fdzdp(realtype *, const int, const realtype,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *, const int) {}

void Model_Quorvan_logp::fdzdx(realtype *, const int, const realtype,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *) {}

void Model_Quorvan_logp::fdrzdp(realtype *, const int, const realtype,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *, const int) {}

void Model_Quorvan_logp::fdrzdx(realtype *, const int, const realtype,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *) {}

// An event does not change the states themselves; a jump can only be added to their sensitivities,
// in fdeltasx.
void Model_Quorvan_logp::fdeltax(realtype *, const realtype, const realtype *,
                            const realtype *, const realtype *,
                            const realtype *, const int, const realtype *,
                            const realtype *) {}

// A continuous state whose derivative switches still has a jump in its sensitivity if the event
// time depends on a parameter. That is why both right-hand sides, xdot and xdot_old, are passed.
void Model_Quorvan_logp::fdeltasx(realtype *deltasx, const realtype t,
                             const realtype *x, const realtype *p,
                             const realtype *k, const realtype *h,
                             const realtype *w, const int ip, const int ie,
                             const realtype *xdot, const realtype *xdot_old,
                             const realtype *sx, const realtype *stau) {
    deltasx_Quorvan_logp(deltasx, t, x, p, k, h, w, ip, ie, xdot, xdot_old, sx,
                    stau);
}

void Model_Quorvan_logp::fdeltaxB(realtype *, const realtype, const realtype *,
                             const realtype *, const realtype *,
                             const realtype *, const int, const realtype *,
                             const realtype *, const realtype *) {}

// Events add nothing to the quadrature; in this class only fqBdot feeds it.
void Model_Quorvan_logp::fdeltaqB(realtype *, const realtype, const realtype *,
                             const realtype *, const realtype *,
                             const realtype *, const int, const int,
                             const realtype *, const realtype *,
                             const realtype *) {}

void Model_Quorvan_logp::fsigmay(realtype *sigmay, const realtype t,
                            const realtype *p, const realtype *k) {
    sigmay_Quorvan_logp(sigmay, t, p, k);
}

// Empty because sigmay is the constant 1. A sigma that depended on p would need its derivative
// here, or gradients would lose that term.
void Model_Quorvan_logp::fdsigmaydp(realtype *, const realtype, const realtype *,
                               const realtype *, const int) {}

void Model_Quorvan_logp::fsigmaz(realtype *, const realtype, const realtype *,
                            const realtype *) {}

void Model_Quorvan_logp::fdsigmazdp(realtype *, const realtype, const realtype *,
                               const realtype *, const int) {}

void Model_Quorvan_logp::fJy(realtype *nllh, const int iy, const realtype *p,
                        const realtype *k, const realtype *y,
                        const realtype *sigmay, const realtype *my) {
    Jy_Quorvan_logp(nllh, iy, p, k, y, sigmay, my);
}

void Model_Quorvan_logp::fJz(realtype *, const int, const realtype *,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *) {}

void Model_Quorvan_logp::fJrz(realtype *, const int, const realtype *,
                         const realtype *, const realtype *,
                         const realtype *) {}

void Model_Quorvan_logp::fdJydy(realtype *dJydy, const int iy, const realtype *p,
                           const realtype *k, const realtype *y,
                           const realtype *sigmay, const realtype *my) {
    dJydy_Quorvan_logp(dJydy, iy, p, k, y, sigmay, my);
}

void Model_Quorvan_logp::fdJydsigma(realtype *dJydsigma, const int iy,
                               const realtype *p, const realtype *k,
                               const realtype *y, const realtype *sigmay,
                               const realtype *my) {
    dJydsigma_Quorvan_logp(dJydsigma, iy, p, k, y, sigmay, my);
}

void Model_Quorvan_logp::fdJzdz(realtype *, const int, const realtype *,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *) {}

void Model_Quorvan_logp::fdJzdsigma(realtype *, const int, const realtype *,
                               const realtype *, const realtype *,
                               const realtype *, const realtype *) {}

void Model_Quorvan_logp::fdJrzdz(realtype *, const int, const realtype *,
                            const realtype *, const realtype *,
                            const realtype *) {}

void Model_Quorvan_logp::fdJrzdsigma(realtype *, const int, const realtype *,
                                const realtype *, const realtype *,
                                const realtype *) {}

// Has to be repeated when x, p or k changes, before any function that takes w; a stale w would mix
// two states in one evaluation.
void Model_Quorvan_logp::fw(realtype *w, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h) {
    w_Quorvan_logp(w, t, x, p, k, h);
}

// Only w2 = 1/p1 depends on a parameter, and fdxdotdp uses the value in its ip = 1 case.
void Model_Quorvan_logp::fdwdp(realtype *dwdp, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    dwdp_Quorvan_logp(dwdp, t, x, p, k, h, w);
}

void Model_Quorvan_logp::fdwdx(realtype *dwdx, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    dwdx_Quorvan_logp(dwdx, t, x, p, k, h, w);
}

// ---- raw operations of kirvo::Model_ODE ----

void Model_Quorvan_logp::fJ(realtype *J, realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *w,
                       const realtype *dwdx) {
    // Entry (3, 7) lands at 3 + 8 * 7 = 59 in this dense form.
    J_Quorvan_logp(J, t, x, p, k, h, w, dwdx);
}

// As minus the transpose, it holds the forward entry (3, 7) negated at (7, 3).
void Model_Quorvan_logp::fJB(realtype *JB, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *xB,
                        const realtype *w, const realtype *dwdx) {
    JB_Quorvan_logp(JB, t, x, p, k, h, xB, w, dwdx);
}

// Writes the structure along with the values. fsxdot expects this value array as its J, so both
// depend on the same slot order.
void Model_Quorvan_logp::fJSparse(SUNMatrix J, realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h, const realtype *w,
                             const realtype *dwdx) {
    JSparse_Quorvan_logp(J, t, x, p, k, h, w, dwdx);
}

void Model_Quorvan_logp::fJSparseB(SUNMatrix JB, realtype t, const realtype *x,
                              const realtype *p, const realtype *k,
                              const realtype *h, const realtype *xB,
                              const realtype *w, const realtype *dwdx) {
    JSparseB_Quorvan_logp(JB, t, x, p, k, h, xB, w, dwdx);
}

void Model_Quorvan_logp::fJDiag(realtype *JDiag, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *w,
                           const realtype *dwdx) {
    JDiag_Quorvan_logp(JDiag, t, x, p, k, h, w, dwdx);
}

// Needs w and dwdx for the current x, but no earlier call of fJ or fJSparse.
void Model_Quorvan_logp::fJv(realtype *Jv, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *v,
                        const realtype *w, const realtype *dwdx) {
    Jv_Quorvan_logp(Jv, t, x, p, k, h, v, w, dwdx);
}

// With vB equal to xB this is the same product as fxBdot.
void Model_Quorvan_logp::fJvB(realtype *JvB, realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h, const realtype *xB,
                         const realtype *vB, const realtype *w,
                         const realtype *dwdx) {
    JvB_Quorvan_logp(JvB, t, x, p, k, h, xB, vB, w, dwdx);
}

void Model_Quorvan_logp::froot(realtype *root, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h) {
    root_Quorvan_logp(root, t, x, p, k, h);
}

// The right-hand side belongs to this variant while the Jacobian functions are shared with the
// base model, so a change that alters a derivative by x or p cannot be made here alone.
void Model_Quorvan_logp::fxdot(realtype *xdot, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    xdot_Quorvan_logp(xdot, t, x, p, k, h, w);
}

void Model_Quorvan_logp::fxBdot(realtype *xBdot, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *xB,
                           const realtype *w, const realtype *dwdx) {
    xBdot_Quorvan_logp(xBdot, t, x, p, k, h, xB, w, dwdx);
}

// ip stands before t here but after h in fdxdotdp; int and realtype convert silently, so a swapped
// call would still compile.
void Model_Quorvan_logp::fqBdot(realtype *qBdot, int ip, realtype t,
                           const realtype *x, const realtype *p,
                           const realtype *k, const realtype *h,
                           const realtype *xB, const realtype *w,
                           const realtype *dwdp) {
    qBdot_Quorvan_logp(qBdot, ip, t, x, p, k, h, xB, w, dwdp);
}

// Has to run before fsxdot, which adds this column. ip 0 and 2 set entry 3 and ip 1 sets entries 3
// to 7, so the others must already be zero.
void Model_Quorvan_logp::fdxdotdp(realtype *dxdotdp, realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h, int ip, const realtype *w,
                             const realtype *dwdp) {
    dxdotdp_Quorvan_logp(dxdotdp, t, x, p, k, h, ip, w, dwdp);
}

// J is the value array from fJSparse, not the dense matrix from fJ, although the pointer type is
// the same: J[4] means entry (0, 1) here but (4, 0) in the dense layout. ip is not used in the
// sum, since dxdotdp already belongs to one parameter.
void Model_Quorvan_logp::fsxdot(realtype *sxdot, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, int ip, const realtype *sx,
                           const realtype *w, const realtype *dwdx,
                           const realtype *J, const realtype *dxdotdp) {
    sxdot_Quorvan_logp(sxdot, t, x, p, k, h, ip, sx, w, dwdx, J, dxdotdp);
}
