// The base model's class and factory. Shared with the variant logp: its
// target builds this file with QUORVAN_MODEL_HEADER and
// QUORVAN_EQUATIONS_HEADER naming its own headers.

#ifndef QUORVAN_MODEL_HEADER
#define QUORVAN_MODEL_HEADER "Model_Quorvan.h"
#endif
#ifndef QUORVAN_EQUATIONS_HEADER
// The two defaults apply separately. A target that sets just one of them would pair its own class
// with the base equations, or the reverse, so a variant has to define both.
#define QUORVAN_EQUATIONS_HEADER "Quorvan.h"
#endif
#include QUORVAN_MODEL_HEADER

#include QUORVAN_EQUATIONS_HEADER

#include <vector>

using kirvo::SecondOrderMode;

// The vectors of 3, 4 and 8 elements match the three parameters, four constants and eight states,
// so a change to those counts in the equations has to be carried into this argument list by hand.
// QUORVAN_NE is the one argument that can differ between builds. The round brackets matter: (3,
// 1.0) makes three ones, while {3, 1.0} would make a vector holding 3 and 1.
QUORVAN_MODEL::QUORVAN_MODEL()
    : kirvo::Model_ODE(8, 8, 1, 1, 0, 0, QUORVAN_NE, 1, 4, 2, 1, 18, 4, 3,
                       SecondOrderMode::none, std::vector<realtype>(3, 1.0),
                       std::vector<realtype>(4, 1.0), std::vector<int>(),
                       std::vector<realtype>(8, 0.0), std::vector<int>()) {}

// Copy-constructs from this object, so the clone starts with the values the model holds now rather
// than those of a fresh getModel() result.
kirvo::Model *QUORVAN_MODEL::clone() const {
    // the interface hands out a plain pointer that the caller owns
    return std::make_unique<QUORVAN_MODEL>(*this).release();
}

// The name is the same in each build of this file and sits in no namespace, so linking the objects
// of two models into one program would define it twice.
std::unique_ptr<kirvo::Model> getModel() {
    // The class name is a macro, so the variant's library returns its own class here while callers
    // still see just kirvo::Model.
    return std::make_unique<QUORVAN_MODEL>();
}

// ---- operations of kirvo::Model ----

void QUORVAN_MODEL::fx0(realtype *x0, const realtype t, const realtype *p,
                        const realtype *k) {
    // QUORVAN_EQ turns the short name into the function name of this build. That is how one body
    // serves the base model and the variant, and the pattern repeats in the forwarding methods
    // below.
    QUORVAN_EQ(x0)(x0, t, p, k);
}

// Handles one parameter per call, so a caller that wants the full sensitivity matrix loops over
// ip.
void QUORVAN_MODEL::fsx0(realtype *sx0, const realtype t, const realtype *x0,
                         const realtype *p, const realtype *k, const int ip) {
    // x0 is read here as an input, so it has to hold the result of fx0 for the same p and k.
    QUORVAN_EQ(sx0)(sx0, t, x0, p, k, ip);
}

// The base model's events sit at the fixed time t = 1, which no parameter moves, so the derivative
// of the event time is zero.
void QUORVAN_MODEL::fstau(realtype *, const realtype, const realtype *,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *, const int,
                          const int) {}

void QUORVAN_MODEL::fy(realtype *y, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h) {
    // The observable is the logarithm of state 7, so x7 has to be positive; zero gives minus
    // infinity and a negative value gives NaN.
    QUORVAN_EQ(y)(y, t, x, p, k, h);
}

// log(x7) contains no parameter. Parameters reach y through the state alone, which fdydx and the
// state sensitivities cover.
void QUORVAN_MODEL::fdydp(realtype *, const realtype, const realtype *,
                          const realtype *, const realtype *,
                          const realtype *, const int) {}

void QUORVAN_MODEL::fdydx(realtype *dydx, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h) {
    // Has to stay the derivative of the expression behind fy; changing one without the other gives
    // wrong gradients while the simulation still looks right.
    QUORVAN_EQ(dydx)(dydx, t, x, p, k, h);
}

// The base model has events but attaches no outputs to them, so there is no z to compute. The
// methods for z and rz, their sigmas and their objective terms are empty for the same reason.
void QUORVAN_MODEL::fz(realtype *, const int, const realtype,
                       const realtype *, const realtype *, const realtype *,
                       const realtype *) {}

// A variant that gains an event output needs this body and the partial derivatives fdzdp and fdzdx
// along with fz, or its gradients lose that output.
void QUORVAN_MODEL::fsz(realtype *, const int, const realtype,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *, const realtype *, const int) {}

// rz goes with z: with no event output there is no root value to report for it.
void QUORVAN_MODEL::frz(realtype *, const int, const realtype,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *) {}

void QUORVAN_MODEL::fsrz(realtype *, const int, const realtype,
                         const realtype *, const realtype *, const realtype *,
                         const realtype *, const realtype *, const int) {}

void QUORVAN_MODEL::fdzdp(realtype *, const int, const realtype,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *, const int) {}

void QUORVAN_MODEL::fdzdx(realtype *, const int, const realtype,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *) {}

void QUORVAN_MODEL::fdrzdp(realtype *, const int, const realtype,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *, const int) {}

void QUORVAN_MODEL::fdrzdx(realtype *, const int, const realtype,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *) {}

// An event changes the right-hand side through h, not the state, so x runs continuously through t
// = 1.
void QUORVAN_MODEL::fdeltax(realtype *, const realtype, const realtype *,
                            const realtype *, const realtype *,
                            const realtype *, const int, const realtype *,
                            const realtype *) {}

void QUORVAN_MODEL::fdeltasx(realtype *deltasx, const realtype t,
                             const realtype *x, const realtype *p,
                             const realtype *k, const realtype *h,
                             const realtype *w, const int ip, const int ie,
                             const realtype *xdot, const realtype *xdot_old,
                             const realtype *sx, const realtype *stau) {
    // ip comes before ie. Both are ints, so swapping them compiles, and ip = 1, ie = 0 would
    // silently become parameter 0 at event 1.
    QUORVAN_EQ(deltasx)(deltasx, t, x, p, k, h, w, ip, ie, xdot, xdot_old,
                        sx, stau);
}

// With no jump in x at an event, the adjoint state has no jump to mirror.
void QUORVAN_MODEL::fdeltaxB(realtype *, const realtype, const realtype *,
                             const realtype *, const realtype *,
                             const realtype *, const int, const realtype *,
                             const realtype *, const realtype *) {}

// The state is continuous and the event time fixed, so an event adds no separate term to the
// parameter quadrature.
void QUORVAN_MODEL::fdeltaqB(realtype *, const realtype, const realtype *,
                             const realtype *, const realtype *,
                             const realtype *, const int, const int,
                             const realtype *, const realtype *,
                             const realtype *) {}

void QUORVAN_MODEL::fsigmay(realtype *sigmay, const realtype t,
                            const realtype *p, const realtype *k) {
    // No state is passed, so sigma can vary with time, parameters and constants but not with the
    // simulated value.
    QUORVAN_EQ(sigmay)(sigmay, t, p, k);
}

// Sigma does not depend on the parameters. If a variant makes it do so, this body has to be filled
// in, otherwise the gradient misses that share without any error.
void QUORVAN_MODEL::fdsigmaydp(realtype *, const realtype, const realtype *,
                               const realtype *, const int) {}

void QUORVAN_MODEL::fsigmaz(realtype *, const realtype, const realtype *,
                            const realtype *) {}

void QUORVAN_MODEL::fdsigmazdp(realtype *, const realtype, const realtype *,
                               const realtype *, const int) {}

void QUORVAN_MODEL::fJy(realtype *nllh, const int iy, const realtype *p,
                        const realtype *k, const realtype *y,
                        const realtype *sigmay, const realtype *my) {
    // The output is called nllh here and Jy in the equation; both are the objective term of
    // observable iy. y and sigmay have to be evaluated before this call.
    QUORVAN_EQ(Jy)(nllh, iy, p, k, y, sigmay, my);
}

void QUORVAN_MODEL::fJz(realtype *, const int, const realtype *,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *) {}

void QUORVAN_MODEL::fJrz(realtype *, const int, const realtype *,
                         const realtype *, const realtype *,
                         const realtype *) {}

void QUORVAN_MODEL::fdJydy(realtype *dJydy, const int iy, const realtype *p,
                           const realtype *k, const realtype *y,
                           const realtype *sigmay, const realtype *my) {
    // Differentiates the term of fJy by y while sigmay stays fixed, so the two have to change
    // together.
    QUORVAN_EQ(dJydy)(dJydy, iy, p, k, y, sigmay, my);
}

void QUORVAN_MODEL::fdJydsigma(realtype *dJydsigma, const int iy,
                               const realtype *p, const realtype *k,
                               const realtype *y, const realtype *sigmay,
                               const realtype *my) {
    // The other partial of the same term, now with y held fixed.
    QUORVAN_EQ(dJydsigma)(dJydsigma, iy, p, k, y, sigmay, my);
}

void QUORVAN_MODEL::fdJzdz(realtype *, const int, const realtype *,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *) {}

void QUORVAN_MODEL::fdJzdsigma(realtype *, const int, const realtype *,
                               const realtype *, const realtype *,
                               const realtype *, const realtype *) {}

void QUORVAN_MODEL::fdJrzdz(realtype *, const int, const realtype *,
                            const realtype *, const realtype *,
                            const realtype *) {}

void QUORVAN_MODEL::fdJrzdsigma(realtype *, const int, const realtype *,
                                const realtype *, const realtype *,
                                const realtype *) {}

void QUORVAN_MODEL::fw(realtype *w, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h) {
    // w holds the shared subexpressions. It has to be refreshed whenever t, x, p, k or h changes,
    // because later calls take it as given and cannot tell that it is stale.
    QUORVAN_EQ(w)(w, t, x, p, k, h);
}

void QUORVAN_MODEL::fdwdp(realtype *dwdp, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    // Takes w as an input, so fw has to run first. The result feeds fqBdot and fdxdotdp.
    QUORVAN_EQ(dwdp)(dwdp, t, x, p, k, h, w);
}

void QUORVAN_MODEL::fdwdx(realtype *dwdx, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    // Also needs a current w. The result feeds the Jacobian forms, the adjoint right-hand side and
    // fsxdot.
    QUORVAN_EQ(dwdx)(dwdx, t, x, p, k, h, w);
}

// ---- raw operations of kirvo::Model_ODE ----

void QUORVAN_MODEL::fJ(realtype *J, realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *w,
                       const realtype *dwdx) {
    // w and dwdx have to belong to the same t and x, or the matrix mixes two different points.
    QUORVAN_EQ(J)(J, t, x, p, k, h, w, dwdx);
}

void QUORVAN_MODEL::fJB(realtype *JB, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *xB,
                        const realtype *w, const realtype *dwdx) {
    // xB sits between h and w. The neighbouring arguments are all pointers to realtype, so a wrong
    // order compiles and shows up just as wrong numbers.
    QUORVAN_EQ(JB)(JB, t, x, p, k, h, xB, w, dwdx);
}

void QUORVAN_MODEL::fJSparse(SUNMatrix J, realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h, const realtype *w,
                             const realtype *dwdx) {
    // Describes the same matrix as fJ, so a term added to one has to be added to the other, to
    // fJDiag and to fJv.
    QUORVAN_EQ(JSparse)(J, t, x, p, k, h, w, dwdx);
}

void QUORVAN_MODEL::fJSparseB(SUNMatrix JB, realtype t, const realtype *x,
                              const realtype *p, const realtype *k,
                              const realtype *h, const realtype *xB,
                              const realtype *w, const realtype *dwdx) {
    // Has to agree entry for entry with fJB; a solver switched from dense to sparse would
    // otherwise follow different equations.
    QUORVAN_EQ(JSparseB)(JB, t, x, p, k, h, xB, w, dwdx);
}

void QUORVAN_MODEL::fJDiag(realtype *JDiag, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *w,
                           const realtype *dwdx) {
    QUORVAN_EQ(JDiag)(JDiag, t, x, p, k, h, w, dwdx);
}

void QUORVAN_MODEL::fJv(realtype *Jv, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *v,
                        const realtype *w, const realtype *dwdx) {
    // v is the vector being multiplied and sits between h and w, in the place xB has in the
    // backward calls.
    QUORVAN_EQ(Jv)(Jv, t, x, p, k, h, v, w, dwdx);
}

void QUORVAN_MODEL::fJvB(realtype *JvB, realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h, const realtype *xB,
                         const realtype *vB, const realtype *w,
                         const realtype *dwdx) {
    // xB comes first and vB second. The product is taken with vB.
    QUORVAN_EQ(JvB)(JvB, t, x, p, k, h, xB, vB, w, dwdx);
}

void QUORVAN_MODEL::froot(realtype *root, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h) {
    // Takes no w, so roots can be evaluated without calling fw first.
    QUORVAN_EQ(root)(root, t, x, p, k, h);
}

void QUORVAN_MODEL::fxdot(realtype *xdot, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    // The Jacobian forms, the adjoint and the parameter derivatives are all hand-matched to this
    // right-hand side, so a change to it has to be followed through in each of them.
    QUORVAN_EQ(xdot)(xdot, t, x, p, k, h, w);
}

void QUORVAN_MODEL::fxBdot(realtype *xBdot, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *xB,
                           const realtype *w, const realtype *dwdx) {
    // Runs the same expressions as fJvB with xB as the vector, so fJvB called with vB equal to xB
    // returns these values.
    QUORVAN_EQ(xBdot)(xBdot, t, x, p, k, h, xB, w, dwdx);
}

void QUORVAN_MODEL::fqBdot(realtype *qBdot, int ip, realtype t,
                           const realtype *x, const realtype *p,
                           const realtype *k, const realtype *h,
                           const realtype *xB, const realtype *w,
                           const realtype *dwdp) {
    // ip is the second argument here, before t, but follows h in fdxdotdp. An int converts to
    // realtype without an error, so copying the order of one call to the other can go unnoticed.
    QUORVAN_EQ(qBdot)(qBdot, ip, t, x, p, k, h, xB, w, dwdp);
}

void QUORVAN_MODEL::fdxdotdp(realtype *dxdotdp, realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h, int ip, const realtype *w,
                             const realtype *dwdp) {
    // qBdot is minus the product of xB with this derivative, so the forward and backward gradients
    // agree just as long as both follow the same right-hand side.
    QUORVAN_EQ(dxdotdp)(dxdotdp, t, x, p, k, h, ip, w, dwdp);
}

void QUORVAN_MODEL::fsxdot(realtype *sxdot, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, int ip, const realtype *sx,
                           const realtype *w, const realtype *dwdx,
                           const realtype *J, const realtype *dxdotdp) {
    // The last step of the forward sensitivity chain: J and dxdotdp are passed in ready-made, and
    // dxdotdp has to be the one for this ip.
    QUORVAN_EQ(sxdot)(sxdot, t, x, p, k, h, ip, sx, w, dwdx, J, dxdotdp);
}
