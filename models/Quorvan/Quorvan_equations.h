#ifndef KIRVO_MODELS_QUORVAN_EQUATIONS_H
#define KIRVO_MODELS_QUORVAN_EQUATIONS_H

// The equations of the base model that its variants share unchanged (every
// one except the right-hand side, the roots and the sensitivity jump).
//
// A variant compiles the same sources under its own name: QUORVAN_EQ(w)
// is w_Quorvan here and w_<variant> in a target built with
// QUORVAN_EQ_SUFFIX=<variant>. The variant's header defines the suffix
// before including this one, so its callers see the right names too.
//
// Every function writes only the structurally nonzero entries of its output
// (the first argument) and leaves every other entry as it found it.
// p are the parameters on linear scale, k the constants, h the event flags;
// ip is a model parameter index, iy an observable index.
//
// The one power in the equations is P = (p0/x7)^0.144543. The exponents of
// its derivatives add up to one with it (0.144543 + 0.855457 = 1), so each
// function takes P once and writes (p0/x7)^-0.855457 as P x7 / p0.

#include <sundials/sundials_matrix.h>
#include <sundials/sundials_types.h>

#include <cmath>

#ifndef QUORVAN_EQ_SUFFIX
#define QUORVAN_EQ_SUFFIX Quorvan
#endif
#define QUORVAN_EQ_JOIN2(name, suffix) name##_##suffix
#define QUORVAN_EQ_JOIN(name, suffix) QUORVAN_EQ_JOIN2(name, suffix)
#define QUORVAN_EQ(name) QUORVAN_EQ_JOIN(name, QUORVAN_EQ_SUFFIX)

// ---- repeated expressions, Jacobians (Quorvan_jacobians.cpp) ----

/** w[0..3] = 1.74 x1, 0.0787 x2, 1/p1, 1/k3 */
void QUORVAN_EQ(w)(realtype *w, const realtype t, const realtype *x,
                   const realtype *p, const realtype *k, const realtype *h);
/** the 2 nonzeros dw0/dx1, dw1/dx2 */
void QUORVAN_EQ(dwdx)(realtype *dwdx, const realtype t, const realtype *x,
                      const realtype *p, const realtype *k, const realtype *h,
                      const realtype *w);
/** the 1 nonzero dw2/dp1 */
void QUORVAN_EQ(dwdp)(realtype *dwdp, const realtype t, const realtype *x,
                      const realtype *p, const realtype *k, const realtype *h,
                      const realtype *w);
/** d(xdot)/dx, 8 x 8 column-major */
void QUORVAN_EQ(J)(realtype *J, const realtype t, const realtype *x,
                   const realtype *p, const realtype *k, const realtype *h,
                   const realtype *w, const realtype *dwdx);
/** d(xdot)/dx into a compressed-column matrix: structure and 18 values */
void QUORVAN_EQ(JSparse)(SUNMatrix J, const realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h, const realtype *w,
                         const realtype *dwdx);
/** the 8 diagonal entries of d(xdot)/dx */
void QUORVAN_EQ(JDiag)(realtype *JDiag, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *w,
                       const realtype *dwdx);
/** Jv = d(xdot)/dx * v */
void QUORVAN_EQ(Jv)(realtype *Jv, const realtype t, const realtype *x,
                    const realtype *p, const realtype *k, const realtype *h,
                    const realtype *v, const realtype *w,
                    const realtype *dwdx);

// ---- sensitivities and initial values (Quorvan_sensitivities.cpp) ----

/** column ip of d(xdot)/dp; nothing for ip outside 0..2 */
void QUORVAN_EQ(dxdotdp)(realtype *dxdotdp, const realtype t,
                         const realtype *x, const realtype *p,
                         const realtype *k, const realtype *h, const int ip,
                         const realtype *w, const realtype *dwdp);
/** sxdot = J sx + dxdotdp, J the 18 compressed-column values */
void QUORVAN_EQ(sxdot)(realtype *sxdot, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const int ip, const realtype *sx,
                       const realtype *w, const realtype *dwdx,
                       const realtype *J, const realtype *dxdotdp);
/** states 3..7 start at p0; states 0..2 are not written */
void QUORVAN_EQ(x0)(realtype *x0, const realtype t, const realtype *p,
                    const realtype *k);
/** d x0 / d p_ip: ones in states 3..7 for ip 0, nothing otherwise */
void QUORVAN_EQ(sx0)(realtype *sx0, const realtype t, const realtype *x0,
                     const realtype *p, const realtype *k, const int ip);

// ---- observable and objective (Quorvan_objective.cpp) ----

/** y0 = log(x7), with the clamped logarithm */
void QUORVAN_EQ(y)(realtype *y, const realtype t, const realtype *x,
                   const realtype *p, const realtype *k, const realtype *h);
/** dy0/dx7 at index 7 (ny x nx column-major) */
void QUORVAN_EQ(dydx)(realtype *dydx, const realtype t, const realtype *x,
                      const realtype *p, const realtype *k,
                      const realtype *h);
void QUORVAN_EQ(sigmay)(realtype *sigmay, const realtype t,
                        const realtype *p, const realtype *k);
/** Gaussian negative log-likelihood of observable 0; nothing for iy != 0 */
void QUORVAN_EQ(Jy)(realtype *nllh, const int iy, const realtype *p,
                    const realtype *k, const realtype *y,
                    const realtype *sigmay, const realtype *my);
void QUORVAN_EQ(dJydy)(realtype *dJydy, const int iy, const realtype *p,
                       const realtype *k, const realtype *y,
                       const realtype *sigmay, const realtype *my);
void QUORVAN_EQ(dJydsigma)(realtype *dJydsigma, const int iy,
                           const realtype *p, const realtype *k,
                           const realtype *y, const realtype *sigmay,
                           const realtype *my);

// ---- backward problem (Quorvan_backward.cpp); xB is not read by the
// Jacobian forms, which are minus the transposed forward ones ----

void QUORVAN_EQ(JB)(realtype *JB, const realtype t, const realtype *x,
                    const realtype *p, const realtype *k, const realtype *h,
                    const realtype *xB, const realtype *w,
                    const realtype *dwdx);
void QUORVAN_EQ(JSparseB)(SUNMatrix JB, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *xB,
                          const realtype *w, const realtype *dwdx);
/** JvB = -(J transposed) vB */
void QUORVAN_EQ(JvB)(realtype *JvB, const realtype t, const realtype *x,
                     const realtype *p, const realtype *k, const realtype *h,
                     const realtype *xB, const realtype *vB,
                     const realtype *w, const realtype *dwdx);
/** xBdot = -(J transposed) xB */
void QUORVAN_EQ(xBdot)(realtype *xBdot, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *xB,
                       const realtype *w, const realtype *dwdx);
/** qBdot0 = -xB . column ip of d(xdot)/dp; nothing for ip outside 0..2 */
void QUORVAN_EQ(qBdot)(realtype *qBdot, const int ip, const realtype t,
                       const realtype *x, const realtype *p,
                       const realtype *k, const realtype *h,
                       const realtype *xB, const realtype *w,
                       const realtype *dwdp);

namespace quorvan_detail {

/** Rows 1..7 of the right-hand side, the same in every variant. */
inline void xdotRows1To7(realtype *xdot, const realtype *x,
                         const realtype *p, const realtype *w) {
    const double P = std::pow(p[0] / x[7], 0.144543);
    const double E = p[2] * x[0] * w[3] - 1;
    xdot[1] = x[0] * 1.07 - w[0];
    xdot[2] = x[0] * 1.28 - w[1];
    xdot[3] = -4 * (w[2] * x[3]) - P * (E * (w[2] * x[3])) * 4;
    for (int i = 4; i < 8; ++i)
        xdot[i] = x[i - 1] * w[2] * 4 - w[2] * x[i] * 4;
}

} // namespace quorvan_detail

#endif // KIRVO_MODELS_QUORVAN_EQUATIONS_H
