/*
 * Solves the linear systems J delta = -f behind Newton steps and steady-state sensitivities, and
 * computes eigenvalues of a dense matrix. The base class drives three interchangeable back ends,
 * dense LU, KLU and a preconditioned BiCGStab, through prepareLinearSystem, which must come before
 * solveLinearSystem; the latter overwrites the right-hand side with the solution. visitJacobian
 * gives the base class an entry-by-entry view of J whatever its storage, and leadingJacobian turns
 * that into the column-major array that eigenvalues takes. The time and state are held by pointer,
 * so factors go stale as soon as the caller changes either.
 */
#include "kirvo/newton_solver.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/rdata.h"

#include <sundials/sundials_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo {

// The sparse matrices hand their index arrays to KLU without a copy.
static_assert(std::is_same<sunindextype, SuiteSparse_long>::value,
              "KLU's long index type must be SUNDIALS' index type");

namespace {

// Plain Euclidean norm without weights, so tolerances compared with it are absolute and in the
// units of the vector.
realtype norm(N_Vector v) { return std::sqrt(N_VDotProd(v, v)); }

// Looks at the first n entries only; n = 0 counts as finite.
bool allFinite(KrvVector const &v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v.at(i)))
            return false;
    return true;
}

// Pivots that span more than this are those of a matrix singular to working
// precision: a step along its null direction is round-off magnified.
constexpr realtype singularPivotRatio =
    256.0 * std::numeric_limits<realtype>::epsilon();

// Lets an allocation be checked inside a constructor's initializer list, before a smart pointer
// takes ownership of the matrix.
SUNMatrix checkCreated(SUNMatrix A, const char *what) {
    if (!A)
        throw KrvException("Failed to allocate the %s of the Newton solver",
                           what);
    return A;
}

} // namespace

// ---- base ----

NewtonSolver::NewtonSolver(realtype *t, KrvVector *x, Model *model,
                           ReturnData *rdata)
    : t(t), model(model), rdata(rdata), xdot(x->getLength()), x(x),
      dx(x->getLength()) {}

NewtonSolver::~NewtonSolver() = default;

// The tolerances and limits are set after construction, so no back end's constructor may read
// them. A solver type without a case here throws instead of returning null.
std::unique_ptr<NewtonSolver>
NewtonSolver::getSolver(realtype *t, KrvVector *x, LinearSolver linsolType,
                        Model *model, ReturnData *rdata, int maxlinsteps,
                        int maxsteps, double atol, double rtol) {
    std::unique_ptr<NewtonSolver> solver;
    switch (linsolType) {
    case LinearSolver::dense:
        solver = std::make_unique<NewtonSolverDense>(t, x, model, rdata);
        break;
    case LinearSolver::SPBCG:
        solver = std::make_unique<NewtonSolverIterative>(t, x, model, rdata);
        break;
    case LinearSolver::KLU:
        solver = std::make_unique<NewtonSolverSparse>(t, x, model, rdata);
        break;
    default:
        throw NewtonFailure(-999, "getSolver");
    }
    solver->atol = atol;
    solver->rtol = rtol;
    solver->maxlinsteps = maxlinsteps;
    solver->maxsteps = maxsteps;
    return solver;
}

// On entry delta holds the residual f, on return the solution of J delta = -f. Preparation comes
// first because the direct back ends factor J there and the iterative one notes which counter slot
// to fill.
void NewtonSolver::getStep(int ntry, int nnewt, KrvVector *delta) {
    prepareLinearSystem(ntry, nnewt);
    N_VScale(-1.0, delta->getNVector(), delta->getNVector());
    solveLinearSystem(delta);
}

// Differentiating f(x, p) = 0 gives J sx = -df/dp, solved here once per parameter. J does not
// depend on the parameter index, so a single preparation serves the whole loop. The step number -1
// marks a sensitivity solve, which the iterative back end refuses.
void NewtonSolver::computeNewtonSensis(KrvVectorArray *sx) {
    prepareLinearSystem(0, -1);
    model->fdxdotdp(*t, x, &dx);
    for (int ip = 0; ip < model->nplist(); ++ip) {
        KrvVector &sxip = (*sx)[ip];
        // dxdotdp is stored parameter by parameter: with nx = 3, entry ip = 2, ix = 1 is at 2 * 3
        // + 1 = 7. The negated column is written into sxip, which the solve then replaces by the
        // sensitivity.
        for (int ix = 0; ix < model->nx; ++ix)
            sxip.at(ix) = -model->dxdotdp.at(
                static_cast<std::size_t>(ip) * model->nx + ix);
        solveLinearSystem(&sxip);
    }
}

// Estimates how large the terms are that cancel in each f_i: the sum of |J_ij x_j| plus the part
// of f_i that J x does not explain. For f = 10 - 5x at x = 2, f is 0 but J x = -10, so the scale
// is 10 + |0 + 10| = 20. f and scale must be different vectors, since scale is cleared before f is
// read.
void NewtonSolver::termMagnitudes(KrvVector const &f, KrvVector *scale) {
    int const n = model->nx;
    std::vector<realtype> Jx(static_cast<std::size_t>(n), 0.0);
    scale->reset();
    // Adding into both sums makes the result independent of the order in which a back end visits
    // entries, and lets it leave out structural zeros.
    visitJacobian(0.0, [&](int i, int j, realtype value) {
        realtype const term = value * x->at(j);
        Jx[static_cast<std::size_t>(i)] += term;
        scale->at(i) += std::fabs(term);
    });
    for (int i = 0; i < n; ++i)
        scale->at(i) += std::fabs(f.at(i) - Jx[static_cast<std::size_t>(i)]);
}

// Reports an unusable step by returning false where getStep would throw NewtonFailure; other
// exceptions still pass through. After a false result delta may be untouched, negated or not
// finite, so the caller must not use it.
bool NewtonSolver::distanceStep(KrvVector *delta) {
    try {
        prepareLinearSystem(0, 0);
        // Written as a negated comparison so that a NaN ratio is refused too. Pivots of 4 and
        // 1e-14, for example, give 2.5e-15, below the limit of about 5.7e-14 that holds for double
        // precision.
        if (!(pivotRatio() > singularPivotRatio))
            return false;
        N_VScale(-1.0, delta->getNVector(), delta->getNVector());
        solveLinearSystem(delta);
    } catch (NewtonFailure const &) {
        return false;
    }
    // Factors that pass the pivot test can still overflow in the solve, or the residual may have
    // held a NaN, so the result itself is checked.
    return allFinite(*delta, model->nx);
}

// Copies the top left n by n block of J in column-major order: for n = 2, entry (0, 1) goes to
// index 2. Entries outside the block are skipped, and those a sparse pattern leaves out stay 0.
std::vector<realtype> NewtonSolver::leadingJacobian(int n, realtype cj) {
    std::vector<realtype> J(static_cast<std::size_t>(n) * n, 0.0);
    visitJacobian(cj, [&](int i, int j, realtype value) {
        // Adding instead of assigning keeps the value right if a sparse column lists the same row
        // more than once.
        if (i < n && j < n)
            J[static_cast<std::size_t>(j) * n + i] += value;
    });
    return J;
}

// ---- dense ----

void NewtonSolverDense::MatrixDeleter::operator()(SUNMatrix A) const noexcept {
    SUNMatDestroy(A);
}

// The matrix and the pivot array are allocated once and reused by every later factorization.
NewtonSolverDense::NewtonSolverDense(realtype *t, KrvVector *x, Model *model,
                                     ReturnData *rdata)
    : NewtonSolver(t, x, model, rdata),
      pivotArray(static_cast<std::size_t>(model->nx)),
      denseJacobian(
          checkCreated(SUNDenseMatrix(model->nx, model->nx, sunContext()),
                       "dense Jacobian")) {}

NewtonSolverDense::~NewtonSolverDense() = default;

// The factorization works in place: afterwards denseJacobian holds L and U, no longer J. The row
// exchanges go to pivotArray, which the solve needs together with the factors.
void NewtonSolverDense::prepareLinearSystem(int /*ntry*/, int /*nnewt*/) {
    model->fJ(*t, 0.0, x, &dx, &xdot, denseJacobian.get());
    sunindextype const status =
        SUNDlsMat_denseGETRF(SUNDenseMatrix_Cols(denseJacobian.get()),
                             model->nx, model->nx, pivotArray.data());
    // A positive status is the 1-based column in which a zero pivot was met; the factors are then
    // incomplete and must not be used for a solve.
    if (status != 0)
        throw NewtonFailure(static_cast<int>(status), "DenseGETRF");
}

// Needs the factors of a successful prepareLinearSystem with no visitJacobian call in between. One
// factorization can serve several right-hand sides, as computeNewtonSensis relies on.
void NewtonSolverDense::solveLinearSystem(KrvVector *rhs) {
    SUNDlsMat_denseGETRS(SUNDenseMatrix_Cols(denseJacobian.get()), model->nx,
                         pivotArray.data(), rhs->data());
}

// Valid only after prepareLinearSystem, when the diagonal of the matrix holds the pivots of U. It
// is a cheap hint at near singularity, not a true condition number.
realtype NewtonSolverDense::pivotRatio() {
    // An empty system has no pivots; 1 keeps distanceStep from rejecting it as singular.
    if (model->nx == 0)
        return 1.0;
    realtype smallest = std::numeric_limits<realtype>::infinity();
    realtype largest = 0.0;
    for (int j = 0; j < model->nx; ++j) {
        realtype const u =
            std::fabs(SUNDenseMatrix_Column(denseJacobian.get(), j)[j]);
        smallest = std::min(smallest, u);
        largest = std::max(largest, u);
    }
    // When all pivots are 0 the quotient would be 0 / 0, so the matrix is reported as singular
    // directly.
    return largest > 0.0 ? smallest / largest : 0.0;
}

void NewtonSolverDense::visitJacobian(
    realtype cj, std::function<void(int, int, realtype)> const &visit) {
    // J is evaluated into the same storage that holds the LU factors, which destroys them. After
    // this call prepareLinearSystem has to run again before the next solve.
    SUNMatrix J = denseJacobian.get();
    model->fJ(*t, cj, x, &dx, &xdot, J);
    for (int j = 0; j < model->nx; ++j) {
        realtype const *column = SUNDenseMatrix_Column(J, j);
        for (int i = 0; i < model->nx; ++i)
            visit(i, j, column[i]);
    }
}

// ---- sparse ----

void NewtonSolverSparse::SymbolicDeleter::operator()(
    klu_l_symbolic *s) const noexcept {
    // KLU wants the address of the pointer because it sets it to null. Here that is only the local
    // copy, which is enough since the unique pointer drops its own.
    klu_l_free_symbolic(&s, common);
}

void NewtonSolverSparse::NumericDeleter::operator()(
    klu_l_numeric *n) const noexcept {
    klu_l_free_numeric(&n, common);
}

void NewtonSolverSparse::MatrixDeleter::operator()(SUNMatrix A) const noexcept {
    SUNMatDestroy(A);
}

NewtonSolverSparse::NewtonSolverSparse(realtype *t, KrvVector *x, Model *model,
                                       ReturnData *rdata)
    : NewtonSolver(t, x, model, rdata), kluCommon(),
      kluSymbolic(nullptr, SymbolicDeleter{&kluCommon}),
      kluNumeric(nullptr, NumericDeleter{&kluCommon}) {
    // KLU's control block must be filled before any other KLU call. The deleters keep its address,
    // so it has to outlive both factor objects and must not move while they exist.
    kluStatus = static_cast<int>(klu_l_defaults(&kluCommon));
    if (kluStatus != 1)
        throw NewtonFailure(kluCommon.status, "klu_defaults");
    sparseJacobian.reset(
        checkCreated(SUNSparseMatrix(model->nx, model->nx, model->nnz, CSC_MAT,
                                     sunContext()),
                     "sparse Jacobian"));
}

NewtonSolverSparse::~NewtonSolverSparse() = default;

// Evaluates J, orders it and factors it anew on each call, so a sparsity pattern that changes with
// the state is followed.
void NewtonSolverSparse::prepareLinearSystem(int /*ntry*/, int /*nnewt*/) {
    SUNMatrix J = sparseJacobian.get();
    model->fJSparse(*t, 0.0, x, &dx, &xdot, J);
    sunindextype *colptrs = SUNSparseMatrix_IndexPointers(J);
    sunindextype *rowvals = SUNSparseMatrix_IndexValues(J);

    // Resetting first frees the old analysis before the new one is built; the next line alone
    // would keep both in memory for a while, because its argument is evaluated before the old
    // object is released.
    kluSymbolic.reset();
    kluSymbolic.reset(klu_l_analyze(model->nx, colptrs, rowvals, &kluCommon));
    if (!kluSymbolic)
        throw NewtonFailure(kluCommon.status, "klu_analyze");

    kluNumeric.reset();
    kluNumeric.reset(klu_l_factor(colptrs, rowvals, SUNSparseMatrix_Data(J),
                                  kluSymbolic.get(), &kluCommon));
    // With KLU's default settings a singular matrix also ends here, as the factorization then
    // stops and returns null.
    if (!kluNumeric)
        throw NewtonFailure(kluCommon.status, "klu_factor");
}

// Solves in place for one right-hand side whose leading dimension is nx. Both factor objects must
// come from the same prepareLinearSystem call.
void NewtonSolverSparse::solveLinearSystem(KrvVector *rhs) {
    kluStatus =
        static_cast<int>(klu_l_solve(kluSymbolic.get(), kluNumeric.get(),
                                     model->nx, 1, rhs->data(), &kluCommon));
    if (kluStatus != 1)
        throw NewtonFailure(kluCommon.status, "klu_solve");
}

// KLU's rcond is the smallest over the largest absolute pivot of U, the same measure the dense
// back end computes by hand, so one threshold suits both. A failed estimate counts as singular.
realtype NewtonSolverSparse::pivotRatio() {
    if (model->nx == 0)
        return 1.0;
    if (klu_l_rcond(kluSymbolic.get(), kluNumeric.get(), &kluCommon) != 1)
        return 0.0;
    return kluCommon.rcond;
}

// Walks the compressed columns: the entries of column j are at positions colptrs[j] up to but
// excluding colptrs[j + 1]. Unlike in the dense case the factors live in separate KLU objects.
void NewtonSolverSparse::visitJacobian(
    realtype cj, std::function<void(int, int, realtype)> const &visit) {
    SUNMatrix J = sparseJacobian.get();
    model->fJSparse(*t, cj, x, &dx, &xdot, J);
    sunindextype const *colptrs = SUNSparseMatrix_IndexPointers(J);
    sunindextype const *rowvals = SUNSparseMatrix_IndexValues(J);
    realtype const *data = SUNSparseMatrix_Data(J);
    for (int j = 0; j < model->nx; ++j)
        for (sunindextype k = colptrs[j]; k < colptrs[j + 1]; ++k)
            visit(static_cast<int>(rowvals[k]), j, data[k]);
}

// ---- iterative ----

NewtonSolverIterative::NewtonSolverIterative(realtype *t, KrvVector *x,
                                             Model *model, ReturnData *rdata)
    : NewtonSolver(t, x, model, rdata), ns_p(model->nx), ns_h(model->nx),
      ns_t(model->nx), ns_s(model->nx), ns_r(model->nx), ns_r0(model->nx),
      ns_v(model->nx), ns_Jv(model->nx), ns_m(model->nx), ns_d(model->nx) {}

// No matrix is formed or factored here. The two numbers are kept for linsolveSPBCG, which uses
// them to place the iteration count.
void NewtonSolverIterative::prepareLinearSystem(int ntry, int nnewt) {
    currentTry = ntry;
    currentStep = nnewt;
    if (nnewt == -1)
        throw KrvException("Linear solver SPBCG does not support sensitivity "
                           "computation for steady state problems.");
}

void NewtonSolverIterative::solveLinearSystem(KrvVector *rhs) {
    linsolveSPBCG(currentTry, currentStep, rhs);
}

// Gets J one column at a time as the product of J with a unit vector, so it costs nx products and
// also visits entries that are zero. ns_p and ns_Jv are scratch vectors shared with iterate and
// lose their contents.
void NewtonSolverIterative::visitJacobian(
    realtype cj, std::function<void(int, int, realtype)> const &visit) {
    for (int j = 0; j < model->nx; ++j) {
        ns_p.reset();
        ns_p.at(j) = 1.0;
        model->fJv(*t, x, &dx, &xdot, &ns_p, &ns_Jv, cj);
        for (int i = 0; i < model->nx; ++i)
            visit(i, j, ns_Jv.at(i));
    }
}

void NewtonSolverIterative::linsolveSPBCG(int ntry, int nnewt,
                                          KrvVector *ns_delta) {
    // If this throws, no count is recorded for the step.
    int const iterations = iterate(ns_delta, atol, maxlinsteps);
    // Tries count from 1 and steps from 0: with maxsteps = 40, step 3 of try 2 goes to slot 1 * 40
    // + 3 = 43.
    rdata->newton_numlinsteps.at(
        static_cast<std::size_t>((ntry - 1) * maxsteps + nnewt)) = iterations;
}

// Replaces the base version because there are no pivots to inspect; failure to converge takes the
// place of the singularity test. It calls iterate directly, so newton_numlinsteps is left alone.
bool NewtonSolverIterative::distanceStep(KrvVector *delta) {
    realtype const size = norm(delta->getNVector());
    // A zero residual needs no step, and iterate would compute its first alpha as 0 / 0.
    if (size == 0.0)
        return true;
    N_VScale(-1.0, delta->getNVector(), delta->getNVector());
    try {
        // The tolerance is relative to the residual here: a norm of 0.02 gives 2e-8. The limit is
        // raised to at least ten passes per state, whatever maxlinsteps says.
        iterate(delta, 1e-6 * size, std::max(maxlinsteps, 10 * model->nx));
    } catch (KrvException const &) {
        // no convergence, or a diagonal that is not finite
        return false;
    }
    return allFinite(*delta, model->nx);
}

// Preconditioned BiCGStab. ns_delta enters as the right-hand side and leaves as the solution; the
// return value is the number of passes used. The recurrences run on residuals divided by d, while
// the stopping tests multiply by d again so that tolerance applies to the unscaled residual.
int NewtonSolverIterative::iterate(KrvVector *ns_delta, realtype tolerance,
                                   int limit) {
    N_Vector const z = ns_delta->getNVector();
    N_Vector const b = xdot.getNVector();
    N_Vector const p = ns_p.getNVector();
    N_Vector const h = ns_h.getNVector();
    N_Vector const tv = ns_t.getNVector();
    N_Vector const s = ns_s.getNVector();
    N_Vector const r = ns_r.getNVector();
    N_Vector const r0 = ns_r0.getNVector();
    N_Vector const v = ns_v.getNVector();
    N_Vector const Jv = ns_Jv.getNVector();
    N_Vector const m = ns_m.getNVector();
    N_Vector const d = ns_d.getNVector();

    // z is both input and output, so the right-hand side must be saved before z is cleared for the
    // zero initial guess. xdot provides the storage and loses its earlier contents.
    N_VScale(1.0, z, b);

    model->fJDiag(*t, &ns_d, 0.0, x, &dx);

    // Left Jacobi preconditioner; diagonal entries that are (nearly) zero
    // are raised by 1 so that the scaling stays finite.
    N_VConst(1.0, p);
    // m becomes 1 where |d| is at least 1e-15 and 0 elsewhere, and is then flipped and added to d.
    // A diagonal of (2, 0) turns into (2, 1).
    N_VAbs(d, m);
    N_VCompare(1e-15, m, m);
    N_VLinearSum(1.0, p, -1.0, m, m);
    N_VLinearSum(1.0, d, 1.0, m, d);

    N_VConst(0.0, p);
    N_VConst(0.0, v);
    N_VConst(0.0, z);
    N_VConst(0.0, m);

    model->fJv(*t, x, &dx, &xdot, ns_delta, &ns_Jv, 0.0);
    N_VLinearSum(1.0, b, -1.0, Jv, r);
    N_VDiv(r, d, r);
    // r0 stays fixed for the whole iteration; rho, alpha and beta are all measured against it.
    N_VScale(1.0, r, r0);

    if (limit <= 0)
        throw NewtonFailure(-4, "linsolveSPBCG");

    // With p and v still zero these starting values have no effect on the first direction, which
    // is simply r.
    realtype rho_old = 1.0, alpha = 1.0, omega = 1.0;
    for (int i = 1;; ++i) {
        realtype const rho = N_VDotProd(r0, r);
        realtype const beta = (alpha * rho) / (rho_old * omega);

        N_VLinearSum(1.0, p, -omega, v, p);
        N_VLinearSum(1.0, r, beta, p, p);

        model->fJv(*t, x, &dx, &xdot, &ns_p, &ns_v, 0.0);
        N_VDiv(v, d, v);

        alpha = rho / N_VDotProd(r0, v);
        N_VLinearSum(1.0, z, alpha, p, h);
        N_VLinearSum(1.0, r, -alpha, v, s);

        // The half step may already solve the system (always so for a
        // diagonal Jacobian); the full step would then divide 0 by 0.
        N_VProd(s, d, m);
        realtype const resHalf = norm(m);
        if (tolerance > resHalf || resHalf == 0.0) {
            N_VScale(1.0, h, z);
            return i;
        }

        model->fJv(*t, x, &dx, &xdot, &ns_s, &ns_t, 0.0);
        N_VDiv(tv, d, tv);

        // This omega minimizes the norm of s - omega * t, the preconditioned residual left after
        // the second half step.
        omega = N_VDotProd(tv, s) / N_VDotProd(tv, tv);

        N_VLinearSum(1.0, h, omega, s, z);
        N_VLinearSum(1.0, s, -omega, tv, r);

        // r is unscaled only for the test and divided by d again below, because the next pass
        // needs the preconditioned form.
        N_VProd(r, d, r);
        if (tolerance > norm(r))
            return i;
        N_VDiv(r, d, r);

        // Checked after the convergence test, so a limit of 1 still allows one full pass to
        // succeed.
        if (i >= limit)
            throw NewtonFailure(-4, "linsolveSPBCG");
        rho_old = rho;
    }
}

// ---- eigenvalues ----

namespace {

/**
 * Square matrix with 1-based row and column indices, the form in which the
 * reduction and the QR iteration below are written.
 */
class Square {
  public:
    // Row 0 and column 0 are allocated but unused, hence the size (n + 1) squared. The input is
    // column-major while the storage is row-major: for n = 2, entry (1, 2) moves from index 2 to
    // index 5.
    Square(int n, std::vector<realtype> const &columnMajor)
        : n_(n), a_(static_cast<std::size_t>(n + 1) * (n + 1), 0.0) {
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i)
                (*this)(i, j) =
                    columnMajor[static_cast<std::size_t>(j - 1) * n + (i - 1)];
    }
    realtype &operator()(int i, int j) {
        return a_[static_cast<std::size_t>(i) * (n_ + 1) + j];
    }

  private:
    int n_;
    std::vector<realtype> a_;
};

/** Scales rows and columns by powers of 2 towards equal norms (a similarity
 *  transformation that leaves the eigenvalues exact). */
void balance(Square &a, int n) {
    constexpr realtype radix = 2.0;
    constexpr realtype sqrdx = radix * radix;
    bool done = false;
    // every sweep reduces the norm by a fixed factor; the bound only guards
    // against pathological inputs
    for (int sweep = 0; !done && sweep < 200; ++sweep) {
        done = true;
        for (int i = 1; i <= n; ++i) {
            realtype r = 0.0, c = 0.0;
            for (int j = 1; j <= n; ++j) {
                if (j != i) {
                    c += std::fabs(a(j, i));
                    r += std::fabs(a(i, j));
                }
            }
            // A zero c could never grow to reach g in the first loop below, so such a row and
            // column are left unscaled.
            if (c == 0.0 || r == 0.0)
                continue;
            realtype g = r / radix;
            realtype f = 1.0;
            realtype const s = c + r;
            // c is tracked as the column norm times f squared, which avoids rescaling r. With r =
            // 16 and c = 1, f ends at 4 and c at 16, so both norms become 4 once the scaling is
            // applied.
            while (c < g) {
                f *= radix;
                c *= sqrdx;
            }
            g = r * radix;
            while (c > g) {
                f /= radix;
                c /= sqrdx;
            }
            // Scales only if the combined norm drops by more than 5 percent; in that example (16 +
            // 16) / 4 = 8 is well below 0.95 * 17. Without a margin the sweeps could go on for
            // tiny gains.
            if ((c + r) / f < 0.95 * s) {
                done = false;
                g = 1.0 / f;
                for (int j = 1; j <= n; ++j)
                    a(i, j) *= g;
                for (int j = 1; j <= n; ++j)
                    a(j, i) *= f;
            }
        }
    }
}

/** Reduction to upper Hessenberg form by elimination with pivoting. */
void toHessenberg(Square &a, int n) {
    // Each pass clears column m - 1 below row m. Matrices smaller than 3 by 3 already have the
    // form and skip the loop.
    for (int m = 2; m < n; ++m) {
        realtype x = 0.0;
        int i = m;
        for (int j = m; j <= n; ++j) {
            if (std::fabs(a(j, m - 1)) > std::fabs(x)) {
                x = a(j, m - 1);
                i = j;
            }
        }
        // Exchanging the columns along with the rows keeps this a similarity transformation; the
        // rows alone would change the eigenvalues.
        if (i != m) {
            for (int j = m - 1; j <= n; ++j)
                std::swap(a(i, j), a(m, j));
            for (int j = 1; j <= n; ++j)
                std::swap(a(j, i), a(j, m));
        }
        if (x != 0.0) {
            for (i = m + 1; i <= n; ++i) {
                realtype y = a(i, m - 1);
                if (y != 0.0) {
                    // Choosing the largest entry as pivot keeps every multiplier at most 1 in
                    // size. Subtracting y times row m from row i is paired with adding y times
                    // column i to column m, the inverse operation from the right.
                    y /= x;
                    a(i, m - 1) = y;
                    for (int j = m; j <= n; ++j)
                        a(i, j) -= y * a(m, j);
                    for (int j = 1; j <= n; ++j)
                        a(j, m) += y * a(j, i);
                }
            }
        }
    }
    // the multipliers left below the subdiagonal are not part of the form
    for (int i = 3; i <= n; ++i)
        for (int j = 1; j < i - 1; ++j)
            a(i, j) = 0.0;
}

realtype withSignOf(realtype magnitude, realtype sign) {
    return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

/** Eigenvalues of an upper Hessenberg matrix by the shifted double-step QR
 *  iteration; false when an eigenvalue takes more than 30 iterations. */
bool hessenbergEigenvalues(Square &a, int n, std::vector<realtype> &wr,
                           std::vector<realtype> &wi) {
    // Sum over the Hessenberg part only; it serves as the scale in the deflation test when both
    // neighbouring diagonal entries are 0.
    realtype anorm = 0.0;
    for (int i = 1; i <= n; ++i)
        for (int j = std::max(i - 1, 1); j <= n; ++j)
            anorm += std::fabs(a(i, j));
    int nn = n;
    // Total of the exceptional shifts taken off the diagonal so far; it must be added back to each
    // root that is found.
    realtype t = 0.0;
    realtype p = 0.0, q = 0.0, r = 0.0, s = 0.0, w = 0.0, x = 0.0, y = 0.0,
             z = 0.0;
    // nn is the last row of the block still active. Roots split off at the bottom, which lowers nn
    // by 1 or 2 until nothing is left.
    while (nn >= 1) {
        int its = 0;
        int l;
        // Finding a root lowers nn so far that the loop condition fails, and the outer loop then
        // starts a fresh iteration count.
        do {
            // look for a single small subdiagonal element
            for (l = nn; l >= 2; --l) {
                s = std::fabs(a(l - 1, l - 1)) + std::fabs(a(l, l));
                if (s == 0.0)
                    s = anorm;
                // True when the entry is too small to change s in floating point. It is then set
                // to 0, which splits the matrix at row l; if no entry qualifies, l ends at 1.
                if (std::fabs(a(l, l - 1)) + s == s) {
                    a(l, l - 1) = 0.0;
                    break;
                }
            }
            x = a(nn, nn);
            if (l == nn) {
                // one root found
                wr[nn] = x + t;
                wi[nn] = 0.0;
                --nn;
            } else {
                y = a(nn - 1, nn - 1);
                w = a(nn, nn - 1) * a(nn - 1, nn);
                if (l == nn - 1) {
                    // two roots found
                    p = 0.5 * (y - x);
                    // The sign of q separates two real roots from a complex pair. A trailing block
                    // with rows (0, 1) and (-1, 0) gives p = 0 and w = -1, so q = -1 and the roots
                    // are -i and +i.
                    q = p * p + w;
                    z = std::sqrt(std::fabs(q));
                    x += t;
                    if (q >= 0.0) {
                        // Giving the square root the sign of p avoids cancellation, and the second
                        // root follows from the product of both offsets being -w. For rows (2, 1)
                        // and (1, 2), z = 1 yields 2 + 1 = 3 and 2 - 1 / 1 = 1.
                        z = p + withSignOf(z, p);
                        wr[nn - 1] = wr[nn] = x + z;
                        if (z != 0.0)
                            wr[nn] = x - w / z;
                        wi[nn - 1] = wi[nn] = 0.0;
                    } else {
                        wr[nn - 1] = wr[nn] = x + p;
                        wi[nn - 1] = -z;
                        wi[nn] = z;
                    }
                    nn -= 2;
                } else {
                    if (its == 30)
                        return false;
                    if (its == 10 || its == 20) {
                        // exceptional shift
                        t += x;
                        for (int i = 1; i <= nn; ++i)
                            a(i, i) -= x;
                        s = std::fabs(a(nn, nn - 1)) +
                            std::fabs(a(nn - 1, nn - 2));
                        // Replaces the usual shifts, taken from the trailing 2 by 2 block, to
                        // break a cycle in which they make no progress.
                        y = x = 0.75 * s;
                        w = -0.4375 * s * s;
                    }
                    ++its;
                    // look for two consecutive small subdiagonal elements
                    int m;
                    for (m = nn - 2; m >= l; --m) {
                        z = a(m, m);
                        r = x - z;
                        s = y - z;
                        // The division is defined because the deflation search passed over each
                        // subdiagonal entry between l and nn, so none of them is 0.
                        p = (r * s - w) / a(m + 1, m) + a(m, m + 1);
                        q = a(m + 1, m + 1) - z - r - s;
                        r = a(m + 2, m + 1);
                        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                        p /= s;
                        q /= s;
                        r /= s;
                        // Must stop before the test below, which reads column m - 1 and so would
                        // leave the active block.
                        if (m == l)
                            break;
                        realtype const u = std::fabs(a(m, m - 1)) *
                                           (std::fabs(q) + std::fabs(r));
                        realtype const v =
                            std::fabs(p) *
                            (std::fabs(a(m - 1, m - 1)) + std::fabs(z) +
                             std::fabs(a(m + 1, m + 1)));
                        if (u + v == v)
                            break;
                    }
                    // Clears what is left where the step will create its bulge, so that the matrix
                    // counts as Hessenberg again.
                    for (int i = m + 2; i <= nn; ++i) {
                        a(i, i - 2) = 0.0;
                        if (i != m + 2)
                            a(i, i - 3) = 0.0;
                    }
                    // double QR step on rows l to nn and columns m to nn
                    for (int k = m; k <= nn - 1; ++k) {
                        if (k != m) {
                            p = a(k, k - 1);
                            q = a(k + 1, k - 1);
                            // The last reflection of the step spans two rows instead of three, so
                            // there is no third component.
                            r = 0.0;
                            if (k != nn - 1)
                                r = a(k + 2, k - 1);
                            x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                            if (x != 0.0) {
                                p /= x;
                                q /= x;
                                r /= x;
                            }
                        }
                        // s takes the sign of p so that the sum p + s further down cannot cancel.
                        s = withSignOf(std::sqrt(p * p + q * q + r * r), p);
                        if (s == 0.0)
                            continue;
                        if (k == m) {
                            if (l != m)
                                a(k, k - 1) = -a(k, k - 1);
                        } else {
                            // Multiplying by x undoes the scaling of p, q and r made above.
                            a(k, k - 1) = -s * x;
                        }
                        p += s;
                        x = p / s;
                        y = q / s;
                        z = r / s;
                        q /= p;
                        r /= p;
                        for (int j = k; j <= nn; ++j) {
                            p = a(k, j) + q * a(k + 1, j);
                            if (k != nn - 1) {
                                p += r * a(k + 2, j);
                                a(k + 2, j) -= p * z;
                            }
                            a(k + 1, j) -= p * y;
                            a(k, j) -= p * x;
                        }
                        // Below row k + 3 these columns hold only zeros, so the column update can
                        // end there.
                        int const mmin = nn < k + 3 ? nn : k + 3;
                        for (int i = l; i <= mmin; ++i) {
                            p = x * a(i, k) + y * a(i, k + 1);
                            if (k != nn - 1) {
                                p += z * a(i, k + 2);
                                a(i, k + 2) -= p * r;
                            }
                            a(i, k + 1) -= p * q;
                            a(i, k) -= p;
                        }
                    }
                }
            }
        } while (l < nn - 1);
    }
    return true;
}

} // namespace

// Returns the eigenvalues in the order of the diagonal positions where they split off, not sorted.
// An empty result stands for n = 0 as well as for bad input or failed convergence, so callers must
// test for it. For n = 2 and A = {2, 1, 1, 2} the result is 3 and 1.
std::vector<std::complex<realtype>> eigenvalues(int n,
                                                std::vector<realtype> A) {
    if (n <= 0 || A.size() != static_cast<std::size_t>(n) * n ||
        !std::all_of(A.begin(), A.end(),
                     [](realtype v) { return std::isfinite(v); }))
        return {};
    Square a(n, A);
    // Balancing comes first because it reduces round-off in the two stages that follow, both of
    // which work in place on a.
    balance(a, n);
    toHessenberg(a, n);
    std::vector<realtype> wr(static_cast<std::size_t>(n + 1), 0.0);
    std::vector<realtype> wi(static_cast<std::size_t>(n + 1), 0.0);
    if (!hessenbergEigenvalues(a, n, wr, wi))
        return {};
    std::vector<std::complex<realtype>> lambda;
    lambda.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        std::complex<realtype> const value(wr[static_cast<std::size_t>(i)],
                                           wi[static_cast<std::size_t>(i)]);
        // Finite input can still overflow on the way; one bad value discards the whole result.
        if (!std::isfinite(value.real()) || !std::isfinite(value.imag()))
            return {};
        lambda.push_back(value);
    }
    return lambda;
}

} // namespace kirvo
