#include "Model_Quorvan.h"

#include "Quorvan.h"

#include <vector>

using kirvo::SecondOrderMode;

Model_Quorvan::Model_Quorvan()
    : kirvo::Model_ODE(8, 8, 1, 1, 0, 0, 2, 1, 4, 2, 1, 18, 4, 3,
                       SecondOrderMode::none, std::vector<realtype>(3, 1.0),
                       std::vector<realtype>(4, 1.0), std::vector<int>(),
                       std::vector<realtype>(8, 0.0), std::vector<int>()) {}

kirvo::Model *Model_Quorvan::clone() const {
    // the interface hands out a plain pointer that the caller owns
    return std::make_unique<Model_Quorvan>(*this).release();
}

std::unique_ptr<kirvo::Model> getModel() {
    return std::make_unique<Model_Quorvan>();
}

// ---- operations of kirvo::Model ----

void Model_Quorvan::fx0(realtype *x0, const realtype t, const realtype *p,
                        const realtype *k) {
    x0_Quorvan(x0, t, p, k);
}

void Model_Quorvan::fsx0(realtype *sx0, const realtype t, const realtype *x0,
                         const realtype *p, const realtype *k, const int ip) {
    sx0_Quorvan(sx0, t, x0, p, k, ip);
}

void Model_Quorvan::fstau(realtype *, const realtype, const realtype *,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *, const int,
                          const int) {}

void Model_Quorvan::fy(realtype *y, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h) {
    y_Quorvan(y, t, x, p, k, h);
}

void Model_Quorvan::fdydp(realtype *, const realtype, const realtype *,
                          const realtype *, const realtype *,
                          const realtype *, const int) {}

void Model_Quorvan::fdydx(realtype *dydx, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h) {
    dydx_Quorvan(dydx, t, x, p, k, h);
}

void Model_Quorvan::fz(realtype *, const int, const realtype,
                       const realtype *, const realtype *, const realtype *,
                       const realtype *) {}

void Model_Quorvan::fsz(realtype *, const int, const realtype,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *, const realtype *, const int) {}

void Model_Quorvan::frz(realtype *, const int, const realtype,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *) {}

void Model_Quorvan::fsrz(realtype *, const int, const realtype,
                         const realtype *, const realtype *, const realtype *,
                         const realtype *, const realtype *, const int) {}

void Model_Quorvan::fdzdp(realtype *, const int, const realtype,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *, const int) {}

void Model_Quorvan::fdzdx(realtype *, const int, const realtype,
                          const realtype *, const realtype *,
                          const realtype *, const realtype *) {}

void Model_Quorvan::fdrzdp(realtype *, const int, const realtype,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *, const int) {}

void Model_Quorvan::fdrzdx(realtype *, const int, const realtype,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *) {}

void Model_Quorvan::fdeltax(realtype *, const realtype, const realtype *,
                            const realtype *, const realtype *,
                            const realtype *, const int, const realtype *,
                            const realtype *) {}

void Model_Quorvan::fdeltasx(realtype *deltasx, const realtype t,
                             const realtype *x, const realtype *p,
                             const realtype *k, const realtype *h,
                             const realtype *w, const int ip, const int ie,
                             const realtype *xdot, const realtype *xdot_old,
                             const realtype *sx, const realtype *stau) {
    deltasx_Quorvan(deltasx, t, x, p, k, h, w, ip, ie, xdot, xdot_old, sx,
                    stau);
}

void Model_Quorvan::fdeltaxB(realtype *, const realtype, const realtype *,
                             const realtype *, const realtype *,
                             const realtype *, const int, const realtype *,
                             const realtype *, const realtype *) {}

void Model_Quorvan::fdeltaqB(realtype *, const realtype, const realtype *,
                             const realtype *, const realtype *,
                             const realtype *, const int, const int,
                             const realtype *, const realtype *,
                             const realtype *) {}

void Model_Quorvan::fsigmay(realtype *sigmay, const realtype t,
                            const realtype *p, const realtype *k) {
    sigmay_Quorvan(sigmay, t, p, k);
}

void Model_Quorvan::fdsigmaydp(realtype *, const realtype, const realtype *,
                               const realtype *, const int) {}

void Model_Quorvan::fsigmaz(realtype *, const realtype, const realtype *,
                            const realtype *) {}

void Model_Quorvan::fdsigmazdp(realtype *, const realtype, const realtype *,
                               const realtype *, const int) {}

void Model_Quorvan::fJy(realtype *nllh, const int iy, const realtype *p,
                        const realtype *k, const realtype *y,
                        const realtype *sigmay, const realtype *my) {
    Jy_Quorvan(nllh, iy, p, k, y, sigmay, my);
}

void Model_Quorvan::fJz(realtype *, const int, const realtype *,
                        const realtype *, const realtype *, const realtype *,
                        const realtype *) {}

void Model_Quorvan::fJrz(realtype *, const int, const realtype *,
                         const realtype *, const realtype *,
                         const realtype *) {}

void Model_Quorvan::fdJydy(realtype *dJydy, const int iy, const realtype *p,
                           const realtype *k, const realtype *y,
                           const realtype *sigmay, const realtype *my) {
    dJydy_Quorvan(dJydy, iy, p, k, y, sigmay, my);
}

void Model_Quorvan::fdJydsigma(realtype *dJydsigma, const int iy,
                               const realtype *p, const realtype *k,
                               const realtype *y, const realtype *sigmay,
                               const realtype *my) {
    dJydsigma_Quorvan(dJydsigma, iy, p, k, y, sigmay, my);
}

void Model_Quorvan::fdJzdz(realtype *, const int, const realtype *,
                           const realtype *, const realtype *,
                           const realtype *, const realtype *) {}

void Model_Quorvan::fdJzdsigma(realtype *, const int, const realtype *,
                               const realtype *, const realtype *,
                               const realtype *, const realtype *) {}

void Model_Quorvan::fdJrzdz(realtype *, const int, const realtype *,
                            const realtype *, const realtype *,
                            const realtype *) {}

void Model_Quorvan::fdJrzdsigma(realtype *, const int, const realtype *,
                                const realtype *, const realtype *,
                                const realtype *) {}

void Model_Quorvan::fw(realtype *w, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h) {
    w_Quorvan(w, t, x, p, k, h);
}

void Model_Quorvan::fdwdp(realtype *dwdp, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    dwdp_Quorvan(dwdp, t, x, p, k, h, w);
}

void Model_Quorvan::fdwdx(realtype *dwdx, const realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    dwdx_Quorvan(dwdx, t, x, p, k, h, w);
}

// ---- raw operations of kirvo::Model_ODE ----

void Model_Quorvan::fJ(realtype *J, realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *w,
                       const realtype *dwdx) {
    J_Quorvan(J, t, x, p, k, h, w, dwdx);
}

void Model_Quorvan::fJB(realtype *JB, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *xB,
                        const realtype *w, const realtype *dwdx) {
    JB_Quorvan(JB, t, x, p, k, h, xB, w, dwdx);
}

void Model_Quorvan::fJSparse(SUNMatrix J, realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h, const realtype *w,
                             const realtype *dwdx) {
    JSparse_Quorvan(J, t, x, p, k, h, w, dwdx);
}

void Model_Quorvan::fJSparseB(SUNMatrix JB, realtype t, const realtype *x,
                              const realtype *p, const realtype *k,
                              const realtype *h, const realtype *xB,
                              const realtype *w, const realtype *dwdx) {
    JSparseB_Quorvan(JB, t, x, p, k, h, xB, w, dwdx);
}

void Model_Quorvan::fJDiag(realtype *JDiag, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *w,
                           const realtype *dwdx) {
    JDiag_Quorvan(JDiag, t, x, p, k, h, w, dwdx);
}

void Model_Quorvan::fJv(realtype *Jv, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *v,
                        const realtype *w, const realtype *dwdx) {
    Jv_Quorvan(Jv, t, x, p, k, h, v, w, dwdx);
}

void Model_Quorvan::fJvB(realtype *JvB, realtype t, const realtype *x,
                         const realtype *p, const realtype *k,
                         const realtype *h, const realtype *xB,
                         const realtype *vB, const realtype *w,
                         const realtype *dwdx) {
    JvB_Quorvan(JvB, t, x, p, k, h, xB, vB, w, dwdx);
}

void Model_Quorvan::froot(realtype *root, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h) {
    root_Quorvan(root, t, x, p, k, h);
}

void Model_Quorvan::fxdot(realtype *xdot, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w) {
    xdot_Quorvan(xdot, t, x, p, k, h, w);
}

void Model_Quorvan::fxBdot(realtype *xBdot, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *xB,
                           const realtype *w, const realtype *dwdx) {
    xBdot_Quorvan(xBdot, t, x, p, k, h, xB, w, dwdx);
}

void Model_Quorvan::fqBdot(realtype *qBdot, int ip, realtype t,
                           const realtype *x, const realtype *p,
                           const realtype *k, const realtype *h,
                           const realtype *xB, const realtype *w,
                           const realtype *dwdp) {
    qBdot_Quorvan(qBdot, ip, t, x, p, k, h, xB, w, dwdp);
}

void Model_Quorvan::fdxdotdp(realtype *dxdotdp, realtype t, const realtype *x,
                             const realtype *p, const realtype *k,
                             const realtype *h, int ip, const realtype *w,
                             const realtype *dwdp) {
    dxdotdp_Quorvan(dxdotdp, t, x, p, k, h, ip, w, dwdp);
}

void Model_Quorvan::fsxdot(realtype *sxdot, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, int ip, const realtype *sx,
                           const realtype *w, const realtype *dwdx,
                           const realtype *J, const realtype *dxdotdp) {
    sxdot_Quorvan(sxdot, t, x, p, k, h, ip, sx, w, dwdx, J, dxdotdp);
}
