/*
 * Solves linear systems with the model's Jacobian, both for Newton steps and for steady-state
 * sensitivities. A factory picks a dense LU, a sparse KLU or a matrix-free BiCGStab back end and
 * hands it the tolerances and limits. The base class then prepares the system before solving it,
 * an order that matters because the solve relies on the factors or indices stored by the
 * preparation. Solutions overwrite the right-hand side in place. The caller's t, x, model and
 * rdata are held as pointers, so they must outlive the solver.
 */
#include "kirvo/newton_solver.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/rdata.h"

#include <sundials/sundials_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <cmath>

namespace kirvo {

// The sparse matrices hand their index arrays to KLU without a copy.
static_assert(std::is_same<sunindextype, SuiteSparse_long>::value,
              "KLU's long index type must be SUNDIALS' index type");

namespace {

realtype norm(N_Vector v) { return std::sqrt(N_VDotProd(v, v)); }

// SUNDIALS constructors report failure by returning null; this turns that into an exception before
// the handle is stored and used.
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
        // There is no fallback to another back end: a type outside the three above is refused.
        throw NewtonFailure(-999, "getSolver");
    }
    solver->atol = atol;
    solver->rtol = rtol;
    solver->maxlinsteps = maxlinsteps;
    solver->maxsteps = maxsteps;
    return solver;
}

// Solves J * step = -residual in place: delta enters as the residual and leaves as the step. With
// a scalar J = -2 and a residual of 4, the right-hand side is -4 and the step 2. Only the
// iterative back end uses ntry and nnewt, to file its iteration count.
void NewtonSolver::getStep(int ntry, int nnewt, KrvVector *delta) {
    prepareLinearSystem(ntry, nnewt);
    N_VScale(-1.0, delta->getNVector(), delta->getNVector());
    solveLinearSystem(delta);
}

// Differentiating xdot(x(p), p) = 0 gives J * sx = -dxdot/dp, solved here once per listed
// parameter. J does not depend on the parameter index, so one preparation serves the whole loop.
void NewtonSolver::computeNewtonSensis(KrvVectorArray *sx) {
    // The step index -1 marks a sensitivity solve, which the iterative back end refuses.
    prepareLinearSystem(0, -1);
    model->fdxdotdp(*t, x, &dx);
    for (int ip = 0; ip < model->nplist(); ++ip) {
        KrvVector &sxip = (*sx)[ip];
        // dxdotdp stores nx values per parameter: with nx = 3, parameter 2 and state 1 are found
        // at 2 * 3 + 1 = 7.
        for (int ix = 0; ix < model->nx; ++ix)
            sxip.at(ix) = -model->dxdotdp.at(
                static_cast<std::size_t>(ip) * model->nx + ix);
        solveLinearSystem(&sxip);
    }
}

// ---- dense ----

void NewtonSolverDense::MatrixDeleter::operator()(SUNMatrix A) const noexcept {
    SUNMatDestroy(A);
}

NewtonSolverDense::NewtonSolverDense(realtype *t, KrvVector *x, Model *model,
                                     ReturnData *rdata)
    : NewtonSolver(t, x, model, rdata),
      pivotArray(static_cast<std::size_t>(model->nx)),
      denseJacobian(checkCreated(
          SUNDenseMatrix(model->nx, model->nx, sunContext()),
          "dense Jacobian")) {}

NewtonSolverDense::~NewtonSolverDense() = default;

// The LU factors replace the Jacobian in its own storage, so fJ has to fill the matrix again
// before each factorisation. A non-zero status is the one-based column in which a zero pivot
// turned up.
void NewtonSolverDense::prepareLinearSystem(int /*ntry*/, int /*nnewt*/) {
    model->fJ(*t, 0.0, x, &dx, &xdot, denseJacobian.get());
    sunindextype const status =
        SUNDlsMat_denseGETRF(SUNDenseMatrix_Cols(denseJacobian.get()),
                             model->nx, model->nx, pivotArray.data());
    if (status != 0)
        throw NewtonFailure(static_cast<int>(status), "DenseGETRF");
}

// Uses the factors and row swaps left by the last successful prepareLinearSystem; rhs is replaced
// by the solution.
void NewtonSolverDense::solveLinearSystem(KrvVector *rhs) {
    SUNDlsMat_denseGETRS(SUNDenseMatrix_Cols(denseJacobian.get()), model->nx,
                         pivotArray.data(), rhs->data());
}

// ---- sparse ----

void NewtonSolverSparse::SymbolicDeleter::operator()(
    klu_l_symbolic *s) const noexcept {
    // KLU wants the address of the handle and the same common block that the handle was created
    // with, which is why the deleter carries a pointer to it.
    klu_l_free_symbolic(&s, common);
}

void NewtonSolverSparse::NumericDeleter::operator()(
    klu_l_numeric *n) const noexcept {
    klu_l_free_numeric(&n, common);
}

void NewtonSolverSparse::MatrixDeleter::operator()(
    SUNMatrix A) const noexcept {
    SUNMatDestroy(A);
}

// Both KLU deleters keep the address of this object's kluCommon, so that member must outlive the
// two handles and must not change its address.
NewtonSolverSparse::NewtonSolverSparse(realtype *t, KrvVector *x,
                                       Model *model, ReturnData *rdata)
    : NewtonSolver(t, x, model, rdata), kluCommon(),
      kluSymbolic(nullptr, SymbolicDeleter{&kluCommon}),
      kluNumeric(nullptr, NumericDeleter{&kluCommon}) {
    kluStatus = static_cast<int>(klu_l_defaults(&kluCommon));
    if (kluStatus != 1)
        throw NewtonFailure(kluCommon.status, "klu_defaults");
    // KLU reads compressed columns, hence CSC_MAT. The matrix is created once with room for nnz
    // entries and refilled for each preparation.
    sparseJacobian.reset(checkCreated(
        SUNSparseMatrix(model->nx, model->nx, model->nnz, CSC_MAT,
                        sunContext()),
        "sparse Jacobian"));
}

NewtonSolverSparse::~NewtonSolverSparse() = default;

void NewtonSolverSparse::prepareLinearSystem(int /*ntry*/, int /*nnewt*/) {
    SUNMatrix J = sparseJacobian.get();
    model->fJSparse(*t, 0.0, x, &dx, &xdot, J);
    sunindextype *colptrs = SUNSparseMatrix_IndexPointers(J);
    sunindextype *rowvals = SUNSparseMatrix_IndexValues(J);

    // The old handle is released first, so that the old and the new analysis are not held at the
    // same time; the numeric factors below follow the same pattern.
    kluSymbolic.reset();
    kluSymbolic.reset(klu_l_analyze(model->nx, colptrs, rowvals, &kluCommon));
    if (!kluSymbolic)
        throw NewtonFailure(kluCommon.status, "klu_analyze");

    kluNumeric.reset();
    kluNumeric.reset(klu_l_factor(colptrs, rowvals, SUNSparseMatrix_Data(J),
                                  kluSymbolic.get(), &kluCommon));
    // KLU signals failure with a null handle and leaves the reason in kluCommon.status. A singular
    // matrix ends here as well, because KLU's defaults make it halt on one.
    if (!kluNumeric)
        throw NewtonFailure(kluCommon.status, "klu_factor");
}

void NewtonSolverSparse::solveLinearSystem(KrvVector *rhs) {
    kluStatus = static_cast<int>(klu_l_solve(kluSymbolic.get(),
                                             kluNumeric.get(), model->nx, 1,
                                             rhs->data(), &kluCommon));
    if (kluStatus != 1)
        throw NewtonFailure(kluCommon.status, "klu_solve");
}

// ---- iterative ----

NewtonSolverIterative::NewtonSolverIterative(realtype *t, KrvVector *x,
                                             Model *model, ReturnData *rdata)
    : NewtonSolver(t, x, model, rdata), ns_p(model->nx), ns_h(model->nx),
      ns_t(model->nx), ns_s(model->nx), ns_r(model->nx), ns_r0(model->nx),
      ns_v(model->nx), ns_Jv(model->nx), ns_m(model->nx),
      ns_d(model->nx) {}

// Nothing is factorised here: the indices are only kept for solveLinearSystem, which uses them to
// place the iteration count in rdata.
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

// Preconditioned BiCGStab that needs only Jacobian-vector products and the Jacobian's diagonal.
// ns_delta enters as the right-hand side and leaves as the solution.
void NewtonSolverIterative::linsolveSPBCG(int ntry, int nnewt,
                                          KrvVector *ns_delta) {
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

    // b is xdot's own storage, so this overwrites what xdot held. The copy must come before z is
    // zeroed as the starting guess.
    N_VScale(1.0, z, b);

    model->fJDiag(*t, &ns_d, 0.0, x, &dx);

    // Left Jacobi preconditioner; diagonal entries that are (nearly) zero
    // are raised by 1 so that the scaling stays finite.
    N_VConst(1.0, p);
    // For d = (-2, 0), m becomes (2, 0), then (1, 0) after the comparison and (0, 1) after the
    // subtraction, which makes d = (-2, 1).
    N_VAbs(d, m);
    N_VCompare(1e-15, m, m);
    N_VLinearSum(1.0, p, -1.0, m, m);
    N_VLinearSum(1.0, d, 1.0, m, d);

    // p served as a vector of ones above. With p and v at zero, the first search direction in the
    // loop is simply r.
    N_VConst(0.0, p);
    N_VConst(0.0, v);
    N_VConst(0.0, z);
    N_VConst(0.0, m);

    model->fJv(*t, x, &dx, &xdot, ns_delta, &ns_Jv, 0.0);
    N_VLinearSum(1.0, b, -1.0, Jv, r);
    N_VDiv(r, d, r);
    N_VScale(1.0, r, r0);

    // The loop tests the limit only at the end of a pass, so without this check a limit of 0 would
    // still run one.
    if (maxlinsteps <= 0)
        throw NewtonFailure(-4, "linsolveSPBCG");

    realtype rho_old = 1.0, alpha = 1.0, omega = 1.0;
    for (int i = 1;; ++i) {
        realtype const rho = N_VDotProd(r0, r);
        // alpha and omega are still those of the previous pass here, so beta has to be computed
        // before either is updated.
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
        if (atol > resHalf || resHalf == 0.0) {
            N_VScale(1.0, h, z);
            // Tries count from 1 and steps from 0: with maxsteps = 10, try 2 and step 3 land in
            // entry 13.
            rdata->newton_numlinsteps.at(
                static_cast<std::size_t>((ntry - 1) * maxsteps + nnewt)) = i;
            return;
        }

        model->fJv(*t, x, &dx, &xdot, &ns_s, &ns_t, 0.0);
        N_VDiv(tv, d, tv);

        // This omega minimises the norm of s - omega * tv, the residual left after the second half
        // step.
        omega = N_VDotProd(tv, s) / N_VDotProd(tv, tv);

        N_VLinearSum(1.0, h, omega, s, z);
        N_VLinearSum(1.0, s, -omega, tv, r);

        N_VProd(r, d, r);
        if (atol > norm(r)) {
            rdata->newton_numlinsteps.at(
                static_cast<std::size_t>((ntry - 1) * maxsteps + nnewt)) = i;
            return;
        }
        // The next pass works on the preconditioned residual, so the scaling undone for the test
        // is applied again.
        N_VDiv(r, d, r);

        if (i >= maxlinsteps)
            throw NewtonFailure(-4, "linsolveSPBCG");
        rho_old = rho;
    }
}

} // namespace kirvo
