/*
 * Declares the class through which the kirvo core evaluates the 32-state second-order model, under
 * a name and an event count that macros set at compile time. The class holds no data of its own:
 * the evaluation operations take time, states, parameters, constants and event flags as arguments
 * and write through their first one. Results build on one another, so order matters: fw fills w,
 * fdwdx and fdwdp start from w, the Jacobian and parameter-derivative operations take those, and
 * fsxdot takes a Jacobian and dxdotdp. The backward operations read the same intermediates
 * together with the adjoint state xB.
 */
#ifndef KIRVO_MODELS_MODEL_QUORVAN_O2_H
#define KIRVO_MODELS_MODEL_QUORVAN_O2_H

// The second-order model's class. The variant logp_o2 declares its own class
// from this header (Model_Quorvan_logp_o2.h sets the name and the number of
// events first).

#include "Quorvan_o2_equations.h"

#include "kirvo/model_ode.h"

#include <memory>

#ifndef QUORVAN_O2_NE
// Applies only when nothing was defined before the include. The count has to agree with the
// entries froot writes: logp_o2 sets 4 and fills root[0] to root[3].
#define QUORVAN_O2_NE 2
#endif
// Expanded where it is used, so the join macro and the suffix must both be defined by the class
// line below. The include guard admits one expansion per translation unit, hence one variant's
// class in each.
#define QUORVAN_O2_MODEL QUORVAN_O2_JOIN(Model, QUORVAN_O2_SUFFIX)

/**
 * @brief The base model augmented with its first-order sensitivities as
 * states 8..31: binds each evaluation operation to its equation
 * (Quorvan_o2_equations.h). Operations for quantities the model does not
 * have (event outputs, state, sensitivity and adjoint jumps, parameter
 * derivatives of y and sigma) are empty, so the cleared buffers the core
 * passes stay zero.
 */
class QUORVAN_O2_MODEL : public kirvo::Model_ODE {
  public:
    QUORVAN_O2_MODEL();
    // The default is enough because the class declares no data members and so has nothing of its
    // own to release.
    ~QUORVAN_O2_MODEL() override = default;

    // Returns a raw base pointer, unlike getModel, so the type itself does not express who deletes
    // the copy.
    kirvo::Model *clone() const override;

    // the raw overrides below would otherwise hide the other forms
    using kirvo::Model_ODE::fdeltaqB;
    using kirvo::Model_ODE::fdeltasx;
    using kirvo::Model_ODE::fdeltax;
    using kirvo::Model_ODE::fdeltaxB;
    using kirvo::Model_ODE::fdJrzdsigma;
    using kirvo::Model_ODE::fdJrzdz;
    using kirvo::Model_ODE::fdJydsigma;
    using kirvo::Model_ODE::fdJydy;
    using kirvo::Model_ODE::fdJzdsigma;
    using kirvo::Model_ODE::fdJzdz;
    using kirvo::Model_ODE::fdrzdp;
    using kirvo::Model_ODE::fdrzdx;
    using kirvo::Model_ODE::fdsigmaydp;
    using kirvo::Model_ODE::fdsigmazdp;
    using kirvo::Model_ODE::fdwdp;
    using kirvo::Model_ODE::fdwdx;
    using kirvo::Model_ODE::fdxdotdp;
    using kirvo::Model_ODE::fdydp;
    using kirvo::Model_ODE::fdydx;
    using kirvo::Model_ODE::fdzdp;
    using kirvo::Model_ODE::fdzdx;
    using kirvo::Model_ODE::fJ;
    using kirvo::Model_ODE::fJB;
    using kirvo::Model_ODE::fJDiag;
    using kirvo::Model_ODE::fJrz;
    using kirvo::Model_ODE::fJSparse;
    using kirvo::Model_ODE::fJSparseB;
    using kirvo::Model_ODE::fJv;
    using kirvo::Model_ODE::fJvB;
    using kirvo::Model_ODE::fJy;
    using kirvo::Model_ODE::fJz;
    using kirvo::Model_ODE::fqBdot;
    using kirvo::Model_ODE::froot;
    using kirvo::Model_ODE::frz;
    using kirvo::Model_ODE::fsigmay;
    using kirvo::Model_ODE::fsigmaz;
    using kirvo::Model_ODE::fsrz;
    using kirvo::Model_ODE::fstau;
    using kirvo::Model_ODE::fsx0;
    using kirvo::Model_ODE::fsxdot;
    using kirvo::Model_ODE::fsz;
    using kirvo::Model_ODE::fw;
    using kirvo::Model_ODE::fx0;
    using kirvo::Model_ODE::fxBdot;
    using kirvo::Model_ODE::fxdot;
    using kirvo::Model_ODE::fy;
    using kirvo::Model_ODE::fz;

    // ---- operations of kirvo::Model ----

    void fx0(realtype *x0, const realtype t, const realtype *p,
             const realtype *k) override;
    // The base model starts states 3..7 at p0, which is linear in the parameters: the first
    // derivative by p0 is 1 there and the second derivatives are zero.
    void fsx0(realtype *sx0, const realtype t, const realtype *x0,
              const realtype *p, const realtype *k, const int ip) override;
    // The roots of logp_o2 read nothing but t, so its event times do not move with a parameter and
    // their sensitivity is zero.
    void fstau(realtype *stau, const realtype t, const realtype *x,
               const realtype *p, const realtype *k, const realtype *h,
               const realtype *sx, const int ip, const int ie) override;
    // The base observable is log(x7). Block j of the states holds the derivatives by p(j-1), so
    // the derivative of log(x7) by p1 is x[23] / x[7], with 23 = 8*2 + 7.
    void fy(realtype *y, const realtype t, const realtype *x, const realtype *p,
            const realtype *k, const realtype *h) override;
    // log(x7) names no parameter; the parameters act on it through the states, which is the part
    // fdydx and the state sensitivities carry.
    void fdydp(realtype *dydp, const realtype t, const realtype *x,
               const realtype *p, const realtype *k, const realtype *h,
               const int ip) override;
    void fdydx(realtype *dydx, const realtype t, const realtype *x,
               const realtype *p, const realtype *k,
               const realtype *h) override;
    // Here ie comes before t, while fstau and fdeltasx take it after. Both are numbers that
    // convert implicitly, so swapped arguments would compile.
    void fz(realtype *z, const int ie, const realtype t, const realtype *x,
            const realtype *p, const realtype *k, const realtype *h) override;
    void fsz(realtype *sz, const int ie, const realtype t, const realtype *x,
             const realtype *p, const realtype *k, const realtype *h,
             const realtype *sx, const int ip) override;
    void frz(realtype *rz, const int ie, const realtype t, const realtype *x,
             const realtype *p, const realtype *k, const realtype *h) override;
    void fsrz(realtype *srz, const int ie, const realtype t, const realtype *x,
              const realtype *p, const realtype *k, const realtype *h,
              const realtype *sx, const int ip) override;
    void fdzdp(realtype *dzdp, const int ie, const realtype t,
               const realtype *x, const realtype *p, const realtype *k,
               const realtype *h, const int ip) override;
    void fdzdx(realtype *dzdx, const int ie, const realtype t,
               const realtype *x, const realtype *p, const realtype *k,
               const realtype *h) override;
    void fdrzdp(realtype *drzdp, const int ie, const realtype t,
                const realtype *x, const realtype *p, const realtype *k,
                const realtype *h, const int ip) override;
    void fdrzdx(realtype *drzdx, const int ie, const realtype t,
                const realtype *x, const realtype *p, const realtype *k,
                const realtype *h) override;
    // An event switches the input in the right-hand side, which changes the slope of state 0 but
    // not its value, so the state has no jump.
    void fdeltax(realtype *deltax, const realtype t, const realtype *x,
                 const realtype *p, const realtype *k, const realtype *h,
                 const int ie, const realtype *xdot,
                 const realtype *xdot_old) override;
    // The base jump is -((xdot[0] - xdot_old[0]) * stau[0]). With event times that do not depend
    // on the parameters stau is zero, and the product vanishes even though the slope changes.
    void fdeltasx(realtype *deltasx, const realtype t, const realtype *x,
                  const realtype *p, const realtype *k, const realtype *h,
                  const realtype *w, const int ip, const int ie,
                  const realtype *xdot, const realtype *xdot_old,
                  const realtype *sx, const realtype *stau) override;
    void fdeltaxB(realtype *deltaxB, const realtype t, const realtype *x,
                  const realtype *p, const realtype *k, const realtype *h,
                  const int ie, const realtype *xdot, const realtype *xdot_old,
                  const realtype *xB) override;
    void fdeltaqB(realtype *deltaqB, const realtype t, const realtype *x,
                  const realtype *p, const realtype *k, const realtype *h,
                  const int ip, const int ie, const realtype *xdot,
                  const realtype *xdot_old, const realtype *xB) override;
    void fsigmay(realtype *sigmay, const realtype t, const realtype *p,
                 const realtype *k) override;
    // Being empty, this relies on sigma not depending on p. If fsigmay came to read p, the
    // gradient would silently lack that term until this had a body.
    void fdsigmaydp(realtype *dsigmaydp, const realtype t, const realtype *p,
                    const realtype *k, const int ip) override;
    void fsigmaz(realtype *sigmaz, const realtype t, const realtype *p,
                 const realtype *k) override;
    void fdsigmazdp(realtype *dsigmazdp, const realtype t, const realtype *p,
                    const realtype *k, const int ip) override;
    void fJy(realtype *nllh, const int iy, const realtype *p, const realtype *k,
             const realtype *y, const realtype *sigmay,
             const realtype *my) override;
    void fJz(realtype *nllh, const int iz, const realtype *p, const realtype *k,
             const realtype *z, const realtype *sigmaz,
             const realtype *mz) override;
    void fJrz(realtype *nllh, const int iz, const realtype *p,
              const realtype *k, const realtype *rz,
              const realtype *sigmaz) override;
    // For a Gaussian likelihood the derivative by y is (y - my) / sigma^2: y = 1.5, my = 1 and
    // sigma = 0.5 give 0.5 / 0.25 = 2.
    void fdJydy(realtype *dJydy, const int iy, const realtype *p,
                const realtype *k, const realtype *y, const realtype *sigmay,
                const realtype *my) override;
    // The Gaussian derivative by sigma is 1/sigma - (y - my)^2 / sigma^3. With a residual of 0.5
    // and sigma = 0.5 it is 2 - 2 = 0, the point where sigma matches the residual.
    void fdJydsigma(realtype *dJydsigma, const int iy, const realtype *p,
                    const realtype *k, const realtype *y,
                    const realtype *sigmay, const realtype *my) override;
    void fdJzdz(realtype *dJzdz, const int iz, const realtype *p,
                const realtype *k, const realtype *z, const realtype *sigmaz,
                const realtype *mz) override;
    void fdJzdsigma(realtype *dJzdsigma, const int iz, const realtype *p,
                    const realtype *k, const realtype *z,
                    const realtype *sigmaz, const realtype *mz) override;
    void fdJrzdz(realtype *dJrzdz, const int iz, const realtype *p,
                 const realtype *k, const realtype *rz,
                 const realtype *sigmaz) override;
    void fdJrzdsigma(realtype *dJrzdsigma, const int iz, const realtype *p,
                     const realtype *k, const realtype *rz,
                     const realtype *sigmaz) override;
    // Must be evaluated again whenever x or p changes, since fxdot and the Jacobians read w
    // instead of recomputing it. The base expressions include 1/p1 and 1/k3, so neither may be
    // zero.
    void fw(realtype *w, const realtype t, const realtype *x, const realtype *p,
            const realtype *k, const realtype *h) override;
    // In the base model the single nonzero is the derivative of 1/p1, that is -1/p1^2: p1 = 2
    // gives -0.25.
    void fdwdp(realtype *dwdp, const realtype t, const realtype *x,
               const realtype *p, const realtype *k, const realtype *h,
               const realtype *w) override;
    void fdwdx(realtype *dwdx, const realtype t, const realtype *x,
               const realtype *p, const realtype *k, const realtype *h,
               const realtype *w) override;

    // ---- raw operations of kirvo::Model_ODE ----

    void fJ(realtype *J, realtype t, const realtype *x, const realtype *p,
            const realtype *k, const realtype *h, const realtype *w,
            const realtype *dwdx) override;
    // Writes just the nonzeros of the dense 32 x 32 matrix, so the buffer must arrive cleared. Row
    // 3 of column 8 lands at 3 + 32*8 = 259.
    void fJB(realtype *JB, realtype t, const realtype *x, const realtype *p,
             const realtype *k, const realtype *h, const realtype *xB,
             const realtype *w, const realtype *dwdx) override;
    // The order of the stored values is a contract: the base sxdot addresses them by position, so
    // reordering them here means changing their readers too.
    void fJSparse(SUNMatrix J, realtype t, const realtype *x, const realtype *p,
                  const realtype *k, const realtype *h, const realtype *w,
                  const realtype *dwdx) override;
    // Rewrites the 33 column pointers and 89 row indices along with the values on every call, so
    // JB must be a compressed-column matrix with room for 89 entries.
    void fJSparseB(SUNMatrix JB, realtype t, const realtype *x,
                   const realtype *p, const realtype *k, const realtype *h,
                   const realtype *xB, const realtype *w,
                   const realtype *dwdx) override;
    void fJDiag(realtype *JDiag, realtype t, const realtype *x,
                const realtype *p, const realtype *k, const realtype *h,
                const realtype *w, const realtype *dwdx) override;
    void fJv(realtype *Jv, realtype t, const realtype *x, const realtype *p,
             const realtype *k, const realtype *h, const realtype *v,
             const realtype *w, const realtype *dwdx) override;
    // The output is cleared before vB is read, so JvB and vB must not share storage. Every row is
    // written, and no prior clearing is needed.
    void fJvB(realtype *JvB, realtype t, const realtype *x, const realtype *p,
              const realtype *k, const realtype *h, const realtype *xB,
              const realtype *vB, const realtype *w,
              const realtype *dwdx) override;
    // The order of the roots fixes the meaning of h. In logp_o2, with h at 1 where its root is
    // positive, t = 0.5 gives h[0] = 1 and h[1] = 0, so h[0] - h[1] = 1 and the input is on; after
    // t = 1 both are 0.
    void froot(realtype *root, realtype t, const realtype *x, const realtype *p,
               const realtype *k, const realtype *h) override;
    // The input enters row 0 alone and depends on neither x nor p, so it adds nothing to the
    // Jacobian or to the sensitivity rows.
    void fxdot(realtype *xdot, realtype t, const realtype *x, const realtype *p,
               const realtype *k, const realtype *h,
               const realtype *w) override;
    // This is not the product with the full 32 x 32 transpose: the blocks are transposed in place,
    // so components 0..7 of the result depend on xB[0..7] alone. xBdot must not overlap xB.
    void fxBdot(realtype *xBdot, realtype t, const realtype *x,
                const realtype *p, const realtype *k, const realtype *h,
                const realtype *xB, const realtype *w,
                const realtype *dwdx) override;
    // Writes four values by the product rule, or none for ip outside 0..2. If the only nonzeros
    // are xB[3] = 2, xB[11] = 4, D[3] = 0.5 and D[11] = 1, then qBdot[0] = -1 and qBdot[1] = -(2*1
    // + 4*0.5) = -4. Note that ip precedes t here, unlike in fdxdotdp.
    void fqBdot(realtype *qBdot, int ip, realtype t, const realtype *x,
                const realtype *p, const realtype *k, const realtype *h,
                const realtype *xB, const realtype *w,
                const realtype *dwdp) override;
    void fdxdotdp(realtype *dxdotdp, realtype t, const realtype *x,
                  const realtype *p, const realtype *k, const realtype *h,
                  int ip, const realtype *w, const realtype *dwdp) override;
    // J and dxdotdp must belong to the same t and x, and dxdotdp to the same ip, because they are
    // used as given. The base version reads J as the compressed-column values, not as a dense
    // matrix.
    void fsxdot(realtype *sxdot, realtype t, const realtype *x,
                const realtype *p, const realtype *k, const realtype *h, int ip,
                const realtype *sx, const realtype *w, const realtype *dwdx,
                const realtype *J, const realtype *dxdotdp) override;
};

/** @return a new model of this plug-in, owned by the caller */
std::unique_ptr<kirvo::Model> getModel();

#endif // KIRVO_MODELS_MODEL_QUORVAN_O2_H
