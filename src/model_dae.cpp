/*
 * Evaluates a model given as a DAE, linking the solver's vectors to the raw array functions that a
 * concrete model overrides. The KrvVector forms mostly unwrap their arguments and call the
 * N_Vector forms, which refresh the shared intermediates they need, zero the output and pass bare
 * arrays to the raw overload. Those intermediates (w, dwdx, dwdp, M, dxdotdp, J) live in the
 * model, so a later evaluation overwrites them and the refresh must come before the raw call. Raw
 * functions without an override throw, except the mass matrix, which stays zero. Separately,
 * foldAlgebraicDerivatives uses small dense solves to move objective derivatives off the algebraic
 * states.
 */
#include "kirvo/model_dae.h"

#include "kirvo/exception.h"
#include "kirvo/solver_idas.h"
#include "kirvo/vector.h"

#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kirvo {

namespace {

// Read-only view for input arguments; outputs take the writable pointer directly.
const realtype *nvData(N_Vector v) { return N_VGetArrayPointer(v); }

/**
 * Solves A z = b (A n by n, row-major; z into b) by elimination with
 * partial pivoting; false when A is singular.
 */
bool solveDense(std::vector<realtype> A, std::vector<realtype> &b,
                std::size_t n) {
    // A is passed by value, so elimination destroys only a copy and the caller can use its matrix
    // again for the next right-hand side. With n = 0 no loop runs and the result is true, which
    // lets a model without algebraic states pass.
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t piv = col;
        // The largest magnitude in the column becomes the pivot, which keeps the factors f at most
        // 1 in size: of 1 and -4, the row with -4 is taken.
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(A[r * n + col]) > std::fabs(A[piv * n + col]))
                piv = r;
        // Written as a negated comparison so that a NaN pivot is refused too, since NaN > 0 is
        // false. Only an exactly zero pivot counts as singular; a tiny one is accepted.
        if (!(std::fabs(A[piv * n + col]) > 0.0) ||
            !std::isfinite(A[piv * n + col]))
            return false;
        if (piv != col) {
            for (std::size_t j = 0; j < n; ++j)
                std::swap(A[piv * n + j], A[col * n + j]);
            // The right-hand side has to follow the row exchange, or its entries would belong to
            // other equations. The unknowns keep their order.
            std::swap(b[piv], b[col]);
        }
        for (std::size_t r = col + 1; r < n; ++r) {
            // The factor is stored first because the loop below overwrites the entry it comes
            // from. For rows (2 1 | 3) and (1 3 | 4), f is 0.5 and the second row becomes (0 2.5 |
            // 2.5).
            realtype const f = A[r * n + col] / A[col * n + col];
            for (std::size_t j = col; j < n; ++j)
                A[r * n + j] -= f * A[col * n + j];
            b[r] -= f * b[col];
        }
    }
    // Back substitution from the last row up; the test before the decrement ends the unsigned
    // count at 0 without wrapping. In the example above b[1] = 2.5 / 2.5 = 1, then b[0] = (3 - 1)
    // / 2 = 1.
    for (std::size_t i = n; i-- > 0;) {
        realtype s = b[i];
        for (std::size_t j = i + 1; j < n; ++j)
            s -= A[i * n + j] * b[j];
        b[i] = s / A[i * n + i];
    }
    return true;
}

// Shared by the raw defaults below; the name passed in is the operation reported to the user.
[[noreturn]] void notImplemented(const char *name) {
    throw KrvException("Requested functionality is not supported as %s is "
                       "not implemented for this model!",
                       name);
}

} // namespace

// denseScratch_ is allocated once for the band branches of fJ and fJB, which need a full nx by nx
// array. The factors are widened before multiplying, so a large nx does not overflow int.
Model_DAE::Model_DAE(int nx, int nxtrue, int ny, int nytrue, int nz,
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

// The equations are given as a residual in x and dx together, the implicit form that IDAS
// integrates.
std::unique_ptr<Solver> Model_DAE::getSolver() {
    return std::make_unique<IDASolver>();
}

// Eliminates the algebraic states from the derivatives of each objective. From the algebraic
// equations G = 0 it solves Ga^T wa = dJ/dxa, subtracts Gd^T wa from the differential entries and
// wa^T dG/dp from dJdp, then applies the inverse transposed mass matrix to the differential
// entries. Both arrays store the objective index fastest: entry (iJ, ix) of dJdx is at iJ + ix *
// nJ. dJdx is replaced, while dJdp is added to.
void Model_DAE::foldAlgebraicDerivatives(realtype t, KrvVector *x,
                                         KrvVector *dx, realtype *dJdx,
                                         realtype *dJdp) {
    // With nothing to fold, the model is not evaluated at all, so singular matrices cannot raise
    // an exception here. A NaN entry is not equal to 0 and goes on to the solves.
    if (nx <= 0 || nJ <= 0 ||
        std::all_of(dJdx, dJdx + static_cast<std::size_t>(nx) * nJ,
                    [](realtype v) { return v == 0.0; }))
        return;
    // An idlist entry of exactly 0.0 marks an algebraic state. The same indices later select rows
    // and columns, so equation i must be the algebraic one wherever state i is algebraic.
    std::vector<std::size_t> alg, dif;
    for (int ix = 0; ix < nx; ++ix)
        (idlist.at(static_cast<std::size_t>(ix)) == 0.0 ? alg : dif)
            .push_back(static_cast<std::size_t>(ix));
    auto const n = static_cast<std::size_t>(nx);
    auto const nj = static_cast<std::size_t>(nJ);

    // dF/dx (cj 0), M and dF/dp at this point
    std::vector<realtype> Jx(n * n, 0.0);
    // Must come before fJ, which reads dwdx at this t and x.
    fdwdx(t, x->getNVector());
    // cj weights the derivative by dx in the integrator's Jacobian, so passing 0 leaves dF/dx
    // alone.
    fJ(Jx.data(), t, x->data(), unscaledParameters.data(),
       fixedParameters.data(), h.data(), 0.0, dx->data(), w.data(),
       dwdx.data());
    // A model without its own raw fM gets a zero M here, and the solve on the differential states
    // then throws if there are any.
    fM(t, x->getNVector());
    fdxdotdp(t, x->getNVector(), dx->getNVector());
    auto jx = [&](std::size_t row, std::size_t col) {
        // The raw Jacobian is column-major: with n = 3, row 1 of column 2 is entry 7.
        return Jx[row + col * n];
    };

    std::size_t const na = alg.size(), nd = dif.size();
    std::vector<realtype> GaT(na * na), MddT(nd * nd);
    // Row and column are exchanged while copying, because solveDense reads row-major and the
    // transposed system is wanted.
    for (std::size_t i = 0; i < na; ++i)
        for (std::size_t j = 0; j < na; ++j)
            GaT[i * na + j] = jx(alg[j], alg[i]);
    // Again the transpose, taken from the column-major M. Only the block of differential rows and
    // columns is used.
    for (std::size_t i = 0; i < nd; ++i)
        for (std::size_t j = 0; j < nd; ++j)
            MddT[i * nd + j] = M.at(dif[j] + dif[i] * n);

    for (std::size_t iJ = 0; iJ < nj; ++iJ) {
        std::vector<realtype> wa(na), r(nd);
        for (std::size_t i = 0; i < na; ++i)
            wa[i] = dJdx[iJ + alg[i] * nj];
        // Whether a solve fails depends on the matrix alone, which is the same for each objective,
        // so an exception comes in the first pass, before dJdx or dJdp is changed.
        if (!solveDense(GaT, wa, na))
            throw KrvException("The algebraic equations of the DAE cannot be "
                               "solved for its algebraic states (index 1 "
                               "needed) at t = %g",
                               t);
        // Take x1 algebraic with 0 = x1 - 2 x0 - p and dJdx = (0, 3): wa is 3 and r becomes 0 -
        // (-2) * 3 = 6, as J = 3 x1 grows by 6 per unit of x0.
        for (std::size_t j = 0; j < nd; ++j) {
            r[j] = dJdx[iJ + dif[j] * nj];
            for (std::size_t i = 0; i < na; ++i)
                r[j] -= jx(alg[i], dif[j]) * wa[i];
        }
        if (!solveDense(MddT, r, nd))
            throw KrvException("The mass matrix of the DAE is singular on "
                               "its differential states at t = %g",
                               t);
        // Written only after both solves, since wa and r are read from the same entries. Folding
        // the result again would apply the inverse mass matrix a second time.
        for (std::size_t j = 0; j < nd; ++j)
            dJdx[iJ + dif[j] * nj] = r[j];
        for (std::size_t i = 0; i < na; ++i)
            dJdx[iJ + alg[i] * nj] = 0.0;
        // In the same example dG/dp is -1, so e = -3 * (-1) = 3 is added, the direct effect of p
        // through x1.
        for (int ip = 0; ip < nplist(); ++ip) {
            realtype e = 0.0;
            for (std::size_t i = 0; i < na; ++i)
                e -= wa[i] *
                     dxdotdp.at(alg[i] + static_cast<std::size_t>(ip) * n);
            dJdp[iJ + static_cast<std::size_t>(ip) * nj] += e;
        }
    }
}

// ---- vector forms ----

void Model_DAE::froot(realtype t, KrvVector *x, KrvVector *dx,
                      realtype *root) {
    froot(t, x->getNVector(), dx->getNVector(), root);
}

void Model_DAE::fxdot(realtype t, KrvVector *x, KrvVector *dx,
                      KrvVector *xdot) {
    fxdot(t, x->getNVector(), dx->getNVector(), xdot->getNVector());
}

void Model_DAE::fJ(realtype t, realtype cj, KrvVector *x, KrvVector *dx,
                   KrvVector *xdot, SUNMatrix J) {
    // xdot may be null, because the integrator form does not read it.
    fJ(t, cj, x->getNVector(), dx->getNVector(),
       xdot ? xdot->getNVector() : nullptr, J);
}

void Model_DAE::fJSparse(realtype t, realtype cj, KrvVector *x,
                         KrvVector *dx, KrvVector * /*xdot*/, SUNMatrix J) {
    fJSparse(t, cj, x->getNVector(), dx->getNVector(), J);
}

// Goes straight to the raw function without an N_Vector form, so it does its own refresh and
// reset. The cj argument is ignored.
void Model_DAE::fJDiag(realtype t, KrvVector *JDiag, realtype /*cj*/,
                       KrvVector *x, KrvVector *dx) {
    fdwdx(t, x->getNVector());
    JDiag->reset();
    // the callers (iterative Newton steps) want dF/dx alone
    fJDiag(JDiag->data(), t, x->data(), unscaledParameters.data(),
           fixedParameters.data(), h.data(), 0.0, dx->data(), w.data(),
           dwdx.data());
    // A NaN or infinite diagonal entry ends the evaluation here instead of entering the caller's
    // Newton step.
    if (checkFinite(nx, JDiag->data(), "Jacobian") != 0)
        throw KrvException("Evaluation of fJDiag failed!");
}

void Model_DAE::fdxdotdp(realtype t, KrvVector *x, KrvVector *dx) {
    fdxdotdp(t, x->getNVector(), dx->getNVector());
}

void Model_DAE::fJv(realtype t, KrvVector *x, KrvVector *dx,
                    KrvVector * /*xdot*/, KrvVector *v, KrvVector *Jv,
                    realtype cj) {
    fJv(t, x->getNVector(), dx->getNVector(), v->getNVector(),
        Jv->getNVector(), cj);
}

// ---- integrator forms ----

void Model_DAE::fxdot(realtype t, N_Vector x, N_Vector dx, N_Vector xdot) {
    // The raw residual reads w, so it has to be brought to this t and x first.
    fw(t, x);
    N_VConst(0.0, xdot);
    fxdot(N_VGetArrayPointer(xdot), t, nvData(x), unscaledParameters.data(),
          fixedParameters.data(), h.data(), nvData(dx), w.data());
}

void Model_DAE::froot(realtype t, N_Vector x, N_Vector dx, realtype *root) {
    // Sets all ne root values to 0 so that none keeps a value from an earlier call. The raw
    // function gets no w, so none is refreshed.
    std::fill_n(root, std::max(ne, 0), 0.0);
    froot(root, t, nvData(x), unscaledParameters.data(),
          fixedParameters.data(), h.data(), nvData(dx));
}

// The storage type of J decides how the raw dense function is used. Sparse matrices are refused
// here and go through fJSparse.
void Model_DAE::fJ(realtype t, realtype cj, N_Vector x, N_Vector dx,
                   N_Vector /*xdot*/, SUNMatrix J) {
    fdwdx(t, x);
    SUNMatZero(J);
    switch (SUNMatGetID(J)) {
    case SUNMATRIX_DENSE:
        // Dense SUNDIALS storage is one contiguous column-major array, so the raw function can
        // write into it directly.
        fJ(SUNDenseMatrix_Data(J), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), cj, nvData(dx), w.data(),
           dwdx.data());
        return;
    case SUNMATRIX_BAND:
        // the raw form writes nx*nx dense values: never into band storage
        std::fill(denseScratch_.begin(), denseScratch_.end(), 0.0);
        // The scratch array is shared with fJB and keeps the last call's values, hence the
        // clearing before it is filled and then stored in band form.
        fJ(denseScratch_.data(), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), cj, nvData(dx), w.data(),
           dwdx.data());
        storeBand(denseScratch_.data(), J);
        return;
    default:
        throw KrvException("fJ needs a dense or band matrix");
    }
}

void Model_DAE::fJSparse(realtype t, realtype cj, N_Vector x, N_Vector dx,
                         SUNMatrix J) {
    fdwdx(t, x);
    SUNMatZero(J);
    // The raw function gets the matrix itself, not just its values, because zeroing has cleared
    // the index arrays and they must be filled again.
    fJSparse(J, t, nvData(x), unscaledParameters.data(),
             fixedParameters.data(), h.data(), cj, nvData(dx), w.data(),
             dwdx.data());
}

// Gives the Jacobian's product with v without building a matrix, as iterative linear solvers need
// it.
void Model_DAE::fJv(realtype t, N_Vector x, N_Vector dx, N_Vector v,
                    N_Vector Jv, realtype cj) {
    fdwdx(t, x);
    N_VConst(0.0, Jv);
    fJv(N_VGetArrayPointer(Jv), t, nvData(x), unscaledParameters.data(),
        fixedParameters.data(), h.data(), cj, nvData(dx), nvData(v), w.data(),
        dwdx.data());
}

// Fills one block of nx entries per list position, while plist(ip) names the parameter to derive
// by. With nx = 3, position 2 starts at entry 6.
void Model_DAE::fdxdotdp(realtype t, N_Vector x, N_Vector dx) {
    std::fill(dxdotdp.begin(), dxdotdp.end(), 0.0);
    fdwdp(t, x);
    for (int ip = 0; ip < nplist(); ++ip)
        fdxdotdp(&dxdotdp.at(static_cast<size_t>(ip) * nx), t, nvData(x),
                 unscaledParameters.data(), fixedParameters.data(), h.data(),
                 plist(ip), nvData(dx), w.data(), dwdp.data());
}

void Model_DAE::fM(realtype t, N_Vector x) {
    // Clearing first is what makes M a zero matrix when the raw default, which writes nothing, is
    // in place.
    std::fill(M.begin(), M.end(), 0.0);
    fM(M.data(), t, nvData(x), unscaledParameters.data(),
       fixedParameters.data());
}

// Positions must be visited starting with 0 and at the same t, x and dx, because later positions
// reuse M, dxdotdp, dwdx and J from the refresh at 0. An evaluation at another point in between
// would leave them with mixed values.
void Model_DAE::fsxdot(realtype t, N_Vector x, N_Vector dx, int ip,
                       N_Vector sx, N_Vector sdx, N_Vector sxdot) {
    if (ip == 0) {
        // one refresh per sweep over the parameter-list positions
        fM(t, x);
        fdxdotdp(t, x, dx);
        fdwdx(t, x);
        SUNMatZero(J.get());
        // Uses cj = 0, so J holds dF/dx alone; the part that goes with sdx is left to M, which is
        // passed separately.
        fJSparse(J.get(), t, nvData(x), unscaledParameters.data(),
                 fixedParameters.data(), h.data(), 0.0, nvData(dx), w.data(),
                 dwdx.data());
    }
    N_VConst(0.0, sxdot);
    fsxdot(N_VGetArrayPointer(sxdot), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), plist(ip), nvData(dx),
           nvData(sx), nvData(sdx), w.data(), dwdx.data(),
           SUNSparseMatrix_Data(J.get()), M.data(),
           &dxdotdp.at(static_cast<size_t>(ip) * nx));
}

// Backward counterpart of fJ with the same choice by storage type; the raw function also receives
// the adjoint state and its derivative.
void Model_DAE::fJB(realtype t, realtype cj, N_Vector x, N_Vector dx,
                    N_Vector xB, N_Vector dxB, SUNMatrix JB) {
    fdwdx(t, x);
    SUNMatZero(JB);
    switch (SUNMatGetID(JB)) {
    case SUNMATRIX_DENSE:
        fJB(SUNDenseMatrix_Data(JB), t, nvData(x), unscaledParameters.data(),
            fixedParameters.data(), h.data(), cj, nvData(xB), nvData(dx),
            nvData(dxB), w.data(), dwdx.data());
        return;
    case SUNMATRIX_BAND:
        std::fill(denseScratch_.begin(), denseScratch_.end(), 0.0);
        fJB(denseScratch_.data(), t, nvData(x), unscaledParameters.data(),
            fixedParameters.data(), h.data(), cj, nvData(xB), nvData(dx),
            nvData(dxB), w.data(), dwdx.data());
        storeBand(denseScratch_.data(), JB);
        return;
    default:
        throw KrvException("fJB needs a dense or band matrix");
    }
}

void Model_DAE::fJSparseB(realtype t, realtype cj, N_Vector x, N_Vector dx,
                          N_Vector xB, N_Vector dxB, SUNMatrix JB) {
    fdwdx(t, x);
    SUNMatZero(JB);
    fJSparseB(JB, t, nvData(x), unscaledParameters.data(),
              fixedParameters.data(), h.data(), cj, nvData(xB), nvData(dx),
              nvData(dxB), w.data(), dwdx.data());
}

void Model_DAE::fJvB(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                     N_Vector dxB, N_Vector vB, N_Vector JvB, realtype cj) {
    fdwdx(t, x);
    N_VConst(0.0, JvB);
    fJvB(N_VGetArrayPointer(JvB), t, nvData(x), unscaledParameters.data(),
         fixedParameters.data(), h.data(), cj, nvData(xB), nvData(dx),
         nvData(dxB), nvData(vB), w.data(), dwdx.data());
}

// The adjoint right-hand side depends on derivatives by x, so dwdx is refreshed here, whereas
// fqBdot needs dwdp.
void Model_DAE::fxBdot(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                       N_Vector dxB, N_Vector xBdot) {
    fdwdx(t, x);
    N_VConst(0.0, xBdot);
    fxBdot(N_VGetArrayPointer(xBdot), t, nvData(x), unscaledParameters.data(),
           fixedParameters.data(), h.data(), nvData(xB), nvData(dx),
           nvData(dxB), w.data(), dwdx.data());
}

void Model_DAE::fqBdot(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                       N_Vector dxB, N_Vector qBdot) {
    fdwdp(t, x);
    N_VConst(0.0, qBdot);
    realtype *out = N_VGetArrayPointer(qBdot);
    // Each position owns nJ consecutive entries: with nJ = 2, position 3 starts at entry 6.
    // Without selected parameters the raw function is not called.
    for (int ip = 0; ip < nplist(); ++ip)
        fqBdot(out + static_cast<size_t>(ip) * nJ, plist(ip), t, nvData(x),
               unscaledParameters.data(), fixedParameters.data(), h.data(),
               nvData(xB), nvData(dx), nvData(dxB), w.data(), dwdp.data());
}

// ---- default raw operations ----

void Model_DAE::fJB(realtype * /*JB*/, realtype /*t*/, const realtype * /*x*/,
                    const realtype * /*p*/, const realtype * /*k*/,
                    const realtype * /*h*/, realtype /*cj*/,
                    const realtype * /*xB*/, const realtype * /*dx*/,
                    const realtype * /*dxB*/, const realtype * /*w*/,
                    const realtype * /*dwdx*/) {
    // Throwing at the call lets a model leave out operations that its chosen solver setup does not
    // use.
    notImplemented("fJB");
}

void Model_DAE::fJSparseB(SUNMatrix /*JB*/, realtype /*t*/,
                          const realtype * /*x*/, const realtype * /*p*/,
                          const realtype * /*k*/, const realtype * /*h*/,
                          realtype /*cj*/, const realtype * /*xB*/,
                          const realtype * /*dx*/, const realtype * /*dxB*/,
                          const realtype * /*w*/, const realtype * /*dwdx*/) {
    notImplemented("fJSparseB");
}

void Model_DAE::fJDiag(realtype * /*JDiag*/, realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       realtype /*cj*/, const realtype * /*dx*/,
                       const realtype * /*w*/, const realtype * /*dwdx*/) {
    notImplemented("fJDiag");
}

void Model_DAE::fJv(realtype * /*Jv*/, realtype /*t*/, const realtype * /*x*/,
                    const realtype * /*p*/, const realtype * /*k*/,
                    const realtype * /*h*/, realtype /*cj*/,
                    const realtype * /*dx*/, const realtype * /*v*/,
                    const realtype * /*w*/, const realtype * /*dwdx*/) {
    notImplemented("fJv");
}

void Model_DAE::fJvB(realtype * /*JvB*/, realtype /*t*/,
                     const realtype * /*x*/, const realtype * /*p*/,
                     const realtype * /*k*/, const realtype * /*h*/,
                     realtype /*cj*/, const realtype * /*xB*/,
                     const realtype * /*dx*/, const realtype * /*dxB*/,
                     const realtype * /*vB*/, const realtype * /*w*/,
                     const realtype * /*dwdx*/) {
    notImplemented("fJvB");
}

void Model_DAE::froot(realtype * /*root*/, realtype /*t*/,
                      const realtype * /*x*/, const realtype * /*p*/,
                      const realtype * /*k*/, const realtype * /*h*/,
                      const realtype * /*dx*/) {
    // This is reached even when ne is 0, since the integrator form calls the raw function without
    // looking at the count.
    notImplemented("froot");
}

void Model_DAE::fxBdot(realtype * /*xBdot*/, realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       const realtype * /*xB*/, const realtype * /*dx*/,
                       const realtype * /*dxB*/, const realtype * /*w*/,
                       const realtype * /*dwdx*/) {
    notImplemented("fxBdot");
}

void Model_DAE::fqBdot(realtype * /*qBdot*/, int /*ip*/, realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       const realtype * /*xB*/, const realtype * /*dx*/,
                       const realtype * /*dxB*/, const realtype * /*w*/,
                       const realtype * /*dwdp*/) {
    notImplemented("fqBdot");
}

void Model_DAE::fdxdotdp(realtype * /*dxdotdp*/, realtype /*t*/,
                         const realtype * /*x*/, const realtype * /*p*/,
                         const realtype * /*k*/, const realtype * /*h*/,
                         int /*ip*/, const realtype * /*dx*/,
                         const realtype * /*w*/, const realtype * /*dwdp*/) {
    // Reached only with at least one selected parameter, as the calling loop runs over the list
    // positions.
    notImplemented("fdxdotdp");
}

void Model_DAE::fsxdot(realtype * /*sxdot*/, realtype /*t*/,
                       const realtype * /*x*/, const realtype * /*p*/,
                       const realtype * /*k*/, const realtype * /*h*/,
                       int /*ip*/, const realtype * /*dx*/,
                       const realtype * /*sx*/, const realtype * /*sdx*/,
                       const realtype * /*w*/, const realtype * /*dwdx*/,
                       const realtype * /*Jvalues*/, const realtype * /*M*/,
                       const realtype * /*dxdotdp_i*/) {
    notImplemented("fsxdot");
}

// Unlike the other defaults this does not throw: fsxdot asks for M at the start of each sweep, so
// a throw would stop it for a model that supplies no mass matrix.
void Model_DAE::fM(realtype * /*M*/, realtype /*t*/, const realtype * /*x*/,
                   const realtype * /*p*/, const realtype * /*k*/) {}

} // namespace kirvo
