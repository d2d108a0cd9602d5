#ifndef KIRVO_MODELS_QUORVAN_O2_EQUATIONS_H
#define KIRVO_MODELS_QUORVAN_O2_EQUATIONS_H

// Equations of the base model in second-order form: 32 states, the eight
// base states (block 0) followed by their sensitivities by p0, p1 and p2
// (blocks 1 to 3, entry 8 + 8j + i = d x_i / d p_j).
//
// The variant logp_o2 compiles the same sources under its own name:
// QUORVAN_O2_EQ(w) is w_Quorvan_o2 here and w_<variant> in a target built
// with QUORVAN_O2_SUFFIX=<variant>. The right-hand side and the roots are
// declared here too, but each variant defines its own.
//
// Every function writes only the structurally nonzero entries of its output
// (the first argument) and leaves every other entry as it found it.
// p are the parameters on linear scale, k the constants, h the event flags;
// ip is a model parameter index, iy an observable index.

#include <sundials/sundials_matrix.h>
#include <sundials/sundials_types.h>

#ifndef QUORVAN_O2_SUFFIX
#define QUORVAN_O2_SUFFIX Quorvan_o2
#endif
#define QUORVAN_O2_JOIN2(name, suffix) name##_##suffix
#define QUORVAN_O2_JOIN(name, suffix) QUORVAN_O2_JOIN2(name, suffix)
#define QUORVAN_O2_EQ(name) QUORVAN_O2_JOIN(name, QUORVAN_O2_SUFFIX)

// ---- defined by each variant (Quorvan_o2_rhs.cpp, Quorvan_o2_events.cpp
// and the variant's own files) ----

/** right-hand side of the 32-state system */
void QUORVAN_O2_EQ(xdot)(realtype *xdot, const realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h, const realtype *w);
/** the time events that switch the input */
void QUORVAN_O2_EQ(root)(realtype *root, const realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h);

// ---- repeated expressions, Jacobians (Quorvan_o2_jacobians.cpp) ----

/** the 27 repeated expressions */
void QUORVAN_O2_EQ(w)(realtype *w, const realtype t, const realtype *x,
                      const realtype *p, const realtype *k, const realtype *h);
/** the 23 nonzeros of dw/dx, by state, then by expression */
void QUORVAN_O2_EQ(dwdx)(realtype *dwdx, const realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h, const realtype *w);
/** the 18 nonzeros of dw/dp, by parameter, then by expression */
void QUORVAN_O2_EQ(dwdp)(realtype *dwdp, const realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h, const realtype *w);
/** d(xdot)/dx, 32 x 32 column-major, the 89 structural nonzeros */
void QUORVAN_O2_EQ(J)(realtype *J, const realtype t, const realtype *x,
                      const realtype *p, const realtype *k, const realtype *h,
                      const realtype *w, const realtype *dwdx);
/** d(xdot)/dx into a compressed-column matrix: structure and 89 values */
void QUORVAN_O2_EQ(JSparse)(SUNMatrix J, const realtype t, const realtype *x,
                            const realtype *p, const realtype *k,
                            const realtype *h, const realtype *w,
                            const realtype *dwdx);
/** the 32 diagonal entries of d(xdot)/dx */
void QUORVAN_O2_EQ(JDiag)(realtype *JDiag, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w,
                          const realtype *dwdx);
/** Jv = d(xdot)/dx * v */
void QUORVAN_O2_EQ(Jv)(realtype *Jv, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k, const realtype *h,
                       const realtype *v, const realtype *w,
                       const realtype *dwdx);

// ---- sensitivities and initial values (Quorvan_o2_sensitivities.cpp) ----

/** column ip of d(xdot)/dp; nothing for ip outside 0..2 */
void QUORVAN_O2_EQ(dxdotdp)(realtype *dxdotdp, const realtype t,
                            const realtype *x, const realtype *p,
                            const realtype *k, const realtype *h, const int ip,
                            const realtype *w, const realtype *dwdp);
/** sxdot = J sx + dxdotdp, J the 89 compressed-column values */
void QUORVAN_O2_EQ(sxdot)(realtype *sxdot, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const int ip, const realtype *sx,
                          const realtype *w, const realtype *dwdx,
                          const realtype *J, const realtype *dxdotdp);
/** states 3..7 start at p0, their derivatives 11..15 by p0 at 1 */
void QUORVAN_O2_EQ(x0)(realtype *x0, const realtype t, const realtype *p,
                       const realtype *k);
/** d x0 / d p_ip: ones in states 3..7 for ip 0, nothing otherwise */
void QUORVAN_O2_EQ(sx0)(realtype *sx0, const realtype t, const realtype *x0,
                        const realtype *p, const realtype *k, const int ip);

// ---- observables and objective (Quorvan_o2_objective.cpp) ----

/** y0 = log(x7) (clamped logarithm), y1..y3 its derivatives by p0..p2 */
void QUORVAN_O2_EQ(y)(realtype *y, const realtype t, const realtype *x,
                      const realtype *p, const realtype *k, const realtype *h);
/** d y / d x, 4 x 32 column-major, 7 entries */
void QUORVAN_O2_EQ(dydx)(realtype *dydx, const realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h);
/** sigma of y0 only */
void QUORVAN_O2_EQ(sigmay)(realtype *sigmay, const realtype t,
                           const realtype *p, const realtype *k);
/** the Gaussian term of y0 and its derivatives by p0..p2; nothing for iy != 0
 */
void QUORVAN_O2_EQ(Jy)(realtype *nllh, const int iy, const realtype *p,
                       const realtype *k, const realtype *y,
                       const realtype *sigmay, const realtype *my);
/** d Jy / d y, 4 x 4 column-major; nothing for iy != 0 */
void QUORVAN_O2_EQ(dJydy)(realtype *dJydy, const int iy, const realtype *p,
                          const realtype *k, const realtype *y,
                          const realtype *sigmay, const realtype *my);
/** d Jy / d sigma of y0 (column 0 of a 4 x 4 block); nothing for iy != 0 */
void QUORVAN_O2_EQ(dJydsigma)(realtype *dJydsigma, const int iy,
                              const realtype *p, const realtype *k,
                              const realtype *y, const realtype *sigmay,
                              const realtype *my);

// ---- backward problem (Quorvan_o2_backward.cpp). The backward system is
// the base adjoint together with its parameter derivatives: each 8 x 8
// block of J is negated and transposed in place, the coupling blocks stay
// in block column 0. xB is not read by the Jacobian forms. ----

void QUORVAN_O2_EQ(JB)(realtype *JB, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k, const realtype *h,
                       const realtype *xB, const realtype *w,
                       const realtype *dwdx);
void QUORVAN_O2_EQ(JSparseB)(SUNMatrix JB, const realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h, const realtype *xB,
                             const realtype *w, const realtype *dwdx);
/** JvB = JB vB */
void QUORVAN_O2_EQ(JvB)(realtype *JvB, const realtype t, const realtype *x,
                        const realtype *p, const realtype *k, const realtype *h,
                        const realtype *xB, const realtype *vB,
                        const realtype *w, const realtype *dwdx);
/** xBdot = JB xB */
void QUORVAN_O2_EQ(xBdot)(realtype *xBdot, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *xB,
                          const realtype *w, const realtype *dwdx);
/**
 * the four quadrature integrands for parameter ip: the base gradient term
 * and its derivatives by p0..p2; nothing for ip outside 0..2
 */
void QUORVAN_O2_EQ(qBdot)(realtype *qBdot, const int ip, const realtype t,
                          const realtype *x, const realtype *p,
                          const realtype *k, const realtype *h,
                          const realtype *xB, const realtype *w,
                          const realtype *dwdp);

#endif // KIRVO_MODELS_QUORVAN_O2_EQUATIONS_H
