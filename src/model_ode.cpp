#include "kirvo/model_ode.h"

#include "kirvo/exception.h"
#include "kirvo/solver_cvodes.h"
#include "kirvo/vector.h"

#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <utility>

namespace kirvo {

namespace {

// Every vector reaching the model is serial: ours or an integrator's clone of ours.
const realtype *nvData(N_Vector v) { return NV_DATA_S(v); }

// The helpers below run on every right-hand side and Jacobian, where the
// vector and matrix operations' dispatch costs more than the fill itself.

/** the data of v, set to zero */
realtype *zeroed(N_Vector v) {
    realtype *data = NV_DATA_S(v);
    std::fill_n(data, NV_LENGTH_S(v), 0.0);
    return data;
}

/**
 * J set to zero before the model fills it. Of a sparse matrix the values and
 * column pointers; the row indices the model leaves unwritten are cleared
 * after it by clearPastPattern, which ends as a zeroed matrix would.
 */
void zero(SUNMatrix J) {
    if (SUNMatGetID(J) != SUNMATRIX_SPARSE) {
        SUNMatZero(J);
        return;
    }
    std::fill_n(SM_DATA_S(J), SM_NNZ_S(J), 0.0);
    std::fill_n(SM_INDEXPTRS_S(J), SM_NP_S(J) + 1, sunindextype{0});
}

/** the row indices of a sparse J past its last column cleared (J is sparse) */
void clearPastPattern(SUNMatrix J) {
    sunindextype const used = SM_INDEXPTRS_S(J)[SM_NP_S(J)];
    sunindextype const nnz = SM_NNZ_S(J);
    if (used >= 0 && used < nnz)
        std::fill(SM_INDEXVALS_S(J) + used, SM_INDEXVALS_S(J) + nnz, sunindextype{0});
}

[[noreturn]] void notImplemented(const char *name) {
    throw KrvException("Requested functionality is not supported as %s is "
                       "not implemented for this model!",
                       name);
}

} // namespace

Model_ODE::Model_ODE(int nx, int nxtrue, int ny, int nytrue, int nz,
                     int nztrue, int ne, int nJ, int nw, int ndwdx, int ndwdp,
                     int nnz, int ubw, int lbw, SecondOrderMode o2mode,
                     std::vector<realtype> const &p, std::vector<realtype> k,
                     std::vector<int> const &plist,
                     std::vector<realtype> idlist, std::vector<int> z2event)
    : Model(nx, nxtrue, ny, nytrue, nz, nztrue, ne, nJ, nw, ndwdx, ndwdp, nnz,
            ubw, lbw, o2mode, p, std::move(k), plist, std::move(idlist),
            std::move(z2event)),
      denseScratch_(static_cast<size_t>(std::max(nx, 0)) *
                    static_cast<size_t>(std::max(nx, 0))) {}

std::unique_ptr<Solver> Model_ODE::getSolver() {
    return std::make_unique<CVodeSolver>();
}

// ---- vector forms ----

void Model_ODE::froot(realtype t, KrvVector *x, KrvVector * /*dx*/,
                      realtype *root) {
    std::fill_n(root, std::max(ne, 0), 0.0);
    froot(root, t, x->data(), unscaledParameters.data(),
          fixedParameters.data(), h.data());
}

void Model_ODE::fxdot(realtype t, KrvVector *x, KrvVector * /*dx*/,
                      KrvVector *xdot) {
    fxdot(t, x->getNVector(), xdot->getNVector());
}

void Model_ODE::fJ(realtype t, realtype /*cj*/, KrvVector *x,
                   KrvVector * /*dx*/, KrvVector *xdot, SUNMatrix J) {
    fJ(t, x->getNVector(), xdot ? xdot->getNVector() : nullptr, J);
}

void Model_ODE::fJSparse(realtype t, realtype /*cj*/, KrvVector *x,
                         KrvVector * /*dx*/, KrvVector * /*xdot*/,
                         SUNMatrix J) {
    fJSparse(t, x->getNVector(), J);
}

void Model_ODE::fJDiag(realtype t, KrvVector *JDiag, realtype /*cj*/,
                       KrvVector *x, KrvVector * /*dx*/) {
    fJDiag(t, JDiag->getNVector(), x->getNVector());
    if (checkFinite(nx, JDiag->data(), "Jacobian") != 0)
        throw KrvException("Evaluation of fJDiag failed!");
}

void Model_ODE::fdxdotdp(realtype t, KrvVector *x, KrvVector * /*dx*/) {
    fdxdotdp(t, x->getNVector());
}

void Model_ODE::fJv(realtype t, KrvVector *x, KrvVector * /*dx*/,
                    KrvVector * /*xdot*/, KrvVector *v, KrvVector *Jv,
                    realtype /*cj*/) {
    fJv(v->getNVector(), Jv->getNVector(), t, x->getNVector());
}

// ---- integrator forms ----

void Model_ODE::fxdot(realtype t, N_Vector x, N_Vector xdot) {
    fw(t, x);
    fxdot(zeroed(xdot), t, nvData(x), unscaledParameters.data(),
          fixedParameters.data(), h.data(), w.data());
}

void Model_ODE::froot(realtype t, N_Vector x, realtype *root) {
    std::fill_n(root, std::max(ne, 0), 0.0);
    froot(root, t, nvData(x), unscaledParameters.data(),
          fixedParameters.data(), h.data());
}

void Model_ODE::fJ(realtype t, N_Vector x, N_Vector /*xdot*/, SUNMatrix J) {
    fdwdx(t, x);
    zero(J);
    switch (SUNMatGetID(J)) {
    case SUNMATRIX_DENSE:
        fJ(SUNDenseMatrix_Data(J), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), w.data(), dwdx.data());
        return;
    case SUNMATRIX_BAND:
        std::fill(denseScratch_.begin(), denseScratch_.end(), 0.0);
        fJ(denseScratch_.data(), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), w.data(), dwdx.data());
        storeBand(denseScratch_.data(), J);
        return;
    default:
        throw KrvException("fJ needs a dense or band matrix");
    }
}

void Model_ODE::fJSparse(realtype t, N_Vector x, SUNMatrix J) {
    fdwdx(t, x);
    zero(J);
    fJSparse(J, t, nvData(x), unscaledParameters.data(),
             fixedParameters.data(), h.data(), w.data(), dwdx.data());
    clearPastPattern(J);
}

void Model_ODE::fJDiag(realtype t, N_Vector JDiag, N_Vector x) {
    fdwdx(t, x);
    fJDiag(zeroed(JDiag), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), w.data(), dwdx.data());
}

void Model_ODE::fJv(N_Vector v, N_Vector Jv, realtype t, N_Vector x) {
    fdwdx(t, x);
    fJv(zeroed(Jv), t, nvData(x), unscaledParameters.data(),
        fixedParameters.data(), h.data(), nvData(v), w.data(), dwdx.data());
}

void Model_ODE::fdxdotdp(realtype t, N_Vector x) {
    std::fill(dxdotdp.begin(), dxdotdp.end(), 0.0);
    fdwdp(t, x);
    for (int ip = 0; ip < nplist(); ++ip)
        fdxdotdp(dxdotdp.data() + static_cast<size_t>(ip) * nx, t, nvData(x),
                 unscaledParameters.data(), fixedParameters.data(), h.data(),
                 plist(ip), w.data(), dwdp.data());
}

void Model_ODE::fsxdot(realtype t, N_Vector x, int ip, N_Vector sx,
                       N_Vector sxdot) {
    if (ip == 0) {
        // one refresh per sweep over the parameter-list positions
        fdxdotdp(t, x);
        fJSparse(t, x, J.get());
    }
    fsxdot(zeroed(sxdot), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), plist(ip), nvData(sx), w.data(),
           dwdx.data(), SM_DATA_S(J.get()),
           dxdotdp.data() + static_cast<size_t>(ip) * nx);
}

void Model_ODE::fJB(realtype t, N_Vector x, N_Vector xB, N_Vector /*xBdot*/,
                    SUNMatrix JB) {
    fdwdx(t, x);
    zero(JB);
    switch (SUNMatGetID(JB)) {
    case SUNMATRIX_DENSE:
        fJB(SUNDenseMatrix_Data(JB), t, nvData(x), unscaledParameters.data(),
            fixedParameters.data(), h.data(), nvData(xB), w.data(),
            dwdx.data());
        return;
    case SUNMATRIX_BAND:
        std::fill(denseScratch_.begin(), denseScratch_.end(), 0.0);
        fJB(denseScratch_.data(), t, nvData(x), unscaledParameters.data(),
            fixedParameters.data(), h.data(), nvData(xB), w.data(),
            dwdx.data());
        storeBand(denseScratch_.data(), JB);
        return;
    default:
        throw KrvException("fJB needs a dense or band matrix");
    }
}

void Model_ODE::fJSparseB(realtype t, N_Vector x, N_Vector xB,
                          N_Vector /*xBdot*/, SUNMatrix JB) {
    fdwdx(t, x);
    zero(JB);
    fJSparseB(JB, t, nvData(x), unscaledParameters.data(),
              fixedParameters.data(), h.data(), nvData(xB), w.data(),
              dwdx.data());
    clearPastPattern(JB);
}

void Model_ODE::fJvB(N_Vector vB, N_Vector JvB, realtype t, N_Vector x,
                     N_Vector xB) {
    fdwdx(t, x);
    fJvB(zeroed(JvB), t, nvData(x), unscaledParameters.data(),
         fixedParameters.data(), h.data(), nvData(xB), nvData(vB), w.data(),
         dwdx.data());
}

void Model_ODE::fxBdot(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot) {
    fdwdx(t, x);
    fxBdot(zeroed(xBdot), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), nvData(xB), w.data(),
           dwdx.data());
}

void Model_ODE::fqBdot(realtype t, N_Vector x, N_Vector xB, N_Vector qBdot) {
    fdwdp(t, x);
    realtype *out = zeroed(qBdot);
    for (int ip = 0; ip < nplist(); ++ip)
        fqBdot(out + static_cast<size_t>(ip) * nJ, plist(ip), t, nvData(x),
               unscaledParameters.data(), fixedParameters.data(), h.data(),
               nvData(xB), w.data(), dwdp.data());
}

// ---- default raw operations ----

void Model_ODE::fJB(realtype * /*JB*/, realtype /*t*/, const realtype * /*x*/,
                    const realtype * /*p*/, const realtype * /*k*/,
                    const realtype * /*h*/, const realtype * /*xB*/,
                    const realtype * /*w*/, const realtype * /*dwdx*/) {
    notImplemented("fJB");
}

void Model_ODE::fJSparseB(SUNMatrix /*JB*/, realtype /*t*/,
                          const realtype * /*x*/, const realtype * /*p*/,
                          const realtype * /*k*/, const realtype * /*h*/,
                          const realtype * /*xB*/, const realtype * /*w*/,
                          const realtype * /*dwdx*/) {
    notImplemented("fJSparseB");
}

void Model_ODE::fJDiag(realtype * /*JDiag*/, realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       const realtype * /*w*/, const realtype * /*dwdx*/) {
    notImplemented("fJDiag");
}

void Model_ODE::fJv(realtype * /*Jv*/, realtype /*t*/, const realtype * /*x*/,
                    const realtype * /*p*/, const realtype * /*k*/,
                    const realtype * /*h*/, const realtype * /*v*/,
                    const realtype * /*w*/, const realtype * /*dwdx*/) {
    notImplemented("fJv");
}

void Model_ODE::fJvB(realtype * /*JvB*/, realtype /*t*/,
                     const realtype * /*x*/, const realtype * /*p*/,
                     const realtype * /*k*/, const realtype * /*h*/,
                     const realtype * /*xB*/, const realtype * /*vB*/,
                     const realtype * /*w*/, const realtype * /*dwdx*/) {
    notImplemented("fJvB");
}

void Model_ODE::froot(realtype * /*root*/, realtype /*t*/,
                      const realtype * /*x*/, const realtype * /*p*/,
                      const realtype * /*k*/, const realtype * /*h*/) {
    notImplemented("froot");
}

void Model_ODE::fxBdot(realtype * /*xBdot*/, realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       const realtype * /*xB*/, const realtype * /*w*/,
                       const realtype * /*dwdx*/) {
    notImplemented("fxBdot");
}

void Model_ODE::fqBdot(realtype * /*qBdot*/, int /*ip*/, realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       const realtype * /*xB*/, const realtype * /*w*/,
                       const realtype * /*dwdp*/) {
    notImplemented("fqBdot");
}

void Model_ODE::fdxdotdp(realtype * /*dxdotdp*/, realtype /*t*/,
                         const realtype * /*x*/, const realtype * /*p*/,
                         const realtype * /*k*/, const realtype * /*h*/,
                         int /*ip*/, const realtype * /*w*/,
                         const realtype * /*dwdp*/) {
    notImplemented("fdxdotdp");
}

void Model_ODE::fsxdot(realtype * /*sxdot*/, realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       int /*ip*/, const realtype * /*sx*/,
                       const realtype * /*w*/, const realtype * /*dwdx*/,
                       const realtype * /*J*/, const realtype * /*dxdotdp*/) {
    notImplemented("fsxdot");
}

} // namespace kirvo
