#include "kirvo/solver_cvodes.h"

#include "kirvo/exception.h"
#include "kirvo/model_ode.h"
#include "kirvo/vector.h"

#include "adjoint_checkpoints.h"
#include "kept_exceptions.h"
#include "step_rounding.h"
#include "linear_solver_makers.h"

#include <cvodes/cvodes.h>
#include <cvodes/cvodes_diag.h>
#include <cvodes/cvodes_ls.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunlinsol/sunlinsol_spbcgs.h>
#include <sunlinsol/sunlinsol_spgmr.h>
#include <sunlinsol/sunlinsol_sptfqmr.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>
#include <sunnonlinsol/sunnonlinsol_fixedpoint.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kirvo {

namespace {

using Make = detail::LinearSolverMakers<CvodeException, CV_MEM_FAIL>;

// For SUNDIALS constructors, which hand back a pointer instead of a status code, so check cannot
// be applied to them. The pointer is passed through so the call can sit inside an initialiser.
template <typename Ptr> Ptr checkCreated(Ptr ptr, const char *routine) {
    return Make::checkCreated(ptr, routine);
}

// The cast goes through Model because setUserData stores a Model pointer, and a void pointer must
// be cast back to the type it came from. The second step down to Model_ODE has no runtime check,
// so the solver must be given an ODE model.
Model_ODE *odeModel(void *user_data) {
    return static_cast<Model_ODE *>(static_cast<Model *>(user_data));
}

/**
 * Asked for the forward state at the first time of the checkpoint data it
 * holds, CVODES's polynomial interpolation returns the stored point, but
 * leaves its search in the next interval without computing that interval's
 * polynomial. A second request at the same time (the quadratures after the
 * adjoint right-hand side, at the checkpoint time every backward solve stops
 * at) then evaluates the polynomial of the last interval it did compute.
 * After the short first steps of a stretch that interval lies far away, and
 * the state is wrong by orders of magnitude. While a backward solve runs, the
 * backward callbacks take the stored point there instead.
 */
class CheckpointStart {
  public:
    CheckpointStart(void *memory, void *userData, long nx)
        : memory_(memory), userData_(userData), stored_(nx), outer_(active()) {
        active() = this;
    }
    ~CheckpointStart() { active() = outer_; }
    CheckpointStart(CheckpointStart const &) = delete;
    CheckpointStart &operator=(CheckpointStart const &) = delete;

    static void mend(realtype t, N_Vector x, void *userData) {
        CheckpointStart *s = active();
        if (!s || s->userData_ != userData)
            return;
        realtype tstored = 0.0;
        int order = 0;
        if (CVodeGetAdjDataPointPolynomial(s->memory_, 0, &tstored, &order,
                                           s->stored_.getNVector()) !=
                CV_SUCCESS ||
            tstored != t)
            return;
        std::copy(s->stored_.data(), s->stored_.data() + s->stored_.getLength(),
                  NV_DATA_S(x));
    }

  private:
    static CheckpointStart *&active() {
        thread_local CheckpointStart *current = nullptr;
        return current;
    }

    void *memory_;
    void *userData_;
    KrvVector stored_;
    CheckpointStart *outer_;
};

/** LS is the attached solver of the problem asked for, or null */
void setKluOrdering(SUNLinearSolver LS, int ordering) {
    // the ordering lives in the linear solver object, not in the memory
    if (!LS || SUNLinSolGetID(LS) != SUNLINEARSOLVER_KLU)
        throw CvodeException(CVLS_LMEM_NULL, "SUNLinSol_KLUSetOrdering");
    int const status = SUNLinSol_KLUSetOrdering(LS, ordering);
    if (status != SUNLS_SUCCESS)
        throw CvodeException(status, "SUNLinSol_KLUSetOrdering");
}

void copyValues(KrvVector const *from, std::vector<realtype> &to) {
    to.assign(from->data(), from->data() + from->getLength());
}

void copyValues(std::vector<realtype> const &from, KrvVector *to) {
    if (static_cast<std::size_t>(to->getLength()) != from.size())
        throw std::length_error("vector of another length than the integrator's");
    std::copy(from.begin(), from.end(), to->data());
}

realtype const noTime = std::numeric_limits<realtype>::quiet_NaN();

} // namespace

void CVodeSolver::check(int status, const char *routine) const {
    // what the error handler kept while CVODES ran comes first
    rethrowCallbackException();
    if (status != CV_SUCCESS)
        throw CvodeException(status, routine);
}

// The new solver receives what copyOptionsTo transfers. No integrator memory or attached object is
// handed over here, so the clone must be allocated and initialised before it can integrate.
std::unique_ptr<Solver> CVodeSolver::clone() const {
    auto solver = std::make_unique<CVodeSolver>();
    copyOptionsTo(*solver);
    return solver;
}

// ---- memory ----

void CVodeSolver::allocateSolver() {
    // Integrator memory first (it frees the backward problems), then the
    // objects that were attached to it.
    solverMemoryB.clear();
    solverMemory.reset();
    backwardObjects_.clear();
    nonlinearSolverSens_.reset();
    nonlinearSolver_.reset();
    linearSolver_.reset();
    matrix_.reset();
    sensParams_.clear();
    callbackException_ = nullptr;
    start_ = StartValues{};
    startB_.clear();
    recordedAt_ = noTime;
    recordedAtB_ = noTime;
    initDone_ = false;
    adjInitDone_ = false;
    ns_ = 0;
    nx_ = 0;

    // The nonlinear iteration is no argument of CVodeCreate any more; an
    // invalid code leaves the memory null as an invalid lmm does.
    if (iter != NonlinearSolverIteration::functional &&
        iter != NonlinearSolverIteration::newton)
        return;
    void *mem = CVodeCreate(static_cast<int>(lmm), sunContext());
    solverMemory = MemoryPtr(mem, [](void *ptr) { CVodeFree(&ptr); });
}

void CVodeSolver::allocateSolverB(int *which) {
    void *mem = solverMemory.get();
    // which is only set when CVODES made the problem
    check(CVodeCreateB(mem, static_cast<int>(lmm), which), "CVodeCreateB");
    entryOf(solverMemoryB, *which) = MemoryPtr(getAdjBmem(mem, *which), [](void *) {});
}

void CVodeSolver::init(KrvVector *x, KrvVector * /*dx*/, realtype t0) {
    void *mem = solverMemory.get();
    check(CVodeInit(mem, fxdot, t0, x->getNVector()), "CVodeInit");
    initDone_ = true;
    nx_ = x->getLength();
    startAt(t0, x);
    if (iter == NonlinearSolverIteration::functional) {
        NonlinearSolverPtr nls(checkCreated(
            SUNNonlinSol_FixedPoint(x->getNVector(), 0, sunContext()),
            "SUNNonlinSol_FixedPoint"));
        check(CVodeSetNonlinearSolver(mem, nls.get()),
              "CVodeSetNonlinearSolver");
        nonlinearSolver_ = std::move(nls);
    }
}

void CVodeSolver::binit(int which, KrvVector *xB, KrvVector * /*dxB*/,
                        realtype t0) {
    void *mem = solverMemory.get();
    check(CVodeInitB(mem, which, fxBdot, t0, xB->getNVector()), "CVodeInitB");
    startBAt(which, xB);
    if (iter == NonlinearSolverIteration::functional) {
        NonlinearSolverPtr nls(checkCreated(
            SUNNonlinSol_FixedPoint(xB->getNVector(), 0, sunContext()),
            "SUNNonlinSol_FixedPoint"));
        check(CVodeSetNonlinearSolverB(mem, which, nls.get()),
              "CVodeSetNonlinearSolverB");
        backwardObjects(which).nonlinearSolver = std::move(nls);
    }
}

void CVodeSolver::qbinit(int which, KrvVector *qBdot) {
    check(CVodeQuadInitB(solverMemory.get(), which, fqBdot,
                         qBdot->getNVector()),
          "CVodeQuadInitB");
    copyValues(qBdot, startB(which).xQB);
}

// CVODES provides room for ne root values, while froot checks model->ne of them, so ne must not be
// smaller than the model's count.
void CVodeSolver::rootInit(int ne) {
    check(CVodeRootInit(solverMemory.get(), ne, froot), "CVodeRootInit");
}

void CVodeSolver::sensInit1(KrvVectorArray *sx, KrvVectorArray * /*sdx*/,
                            int nplist) {
    void *mem = solverMemory.get();
    check(CVodeSensInit1(mem, nplist, static_cast<int>(ism), fsxdot,
                         sx->getNVectorArray()),
          "CVodeSensInit1");
    ns_ = nplist;
    startSensitivitiesAt(sx, nplist);
    if (iter != NonlinearSolverIteration::functional || nplist <= 0)
        return;
    N_Vector tmpl = sx->getNVector(0);
    NonlinearSolverPtr nls;
    switch (ism) {
    case InternalSensitivityMethod::simultaneous:
        nls.reset(checkCreated(
            SUNNonlinSol_FixedPointSens(nplist + 1, tmpl, 0, sunContext()),
            "SUNNonlinSol_FixedPointSens"));
        check(CVodeSetNonlinearSolverSensSim(mem, nls.get()),
              "CVodeSetNonlinearSolverSensSim");
        break;
    case InternalSensitivityMethod::staggered:
        nls.reset(checkCreated(
            SUNNonlinSol_FixedPointSens(nplist, tmpl, 0, sunContext()),
            "SUNNonlinSol_FixedPointSens"));
        check(CVodeSetNonlinearSolverSensStg(mem, nls.get()),
              "CVodeSetNonlinearSolverSensStg");
        break;
    default:
        nls.reset(checkCreated(SUNNonlinSol_FixedPoint(tmpl, 0, sunContext()),
                               "SUNNonlinSol_FixedPoint"));
        check(CVodeSetNonlinearSolverSensStg1(mem, nls.get()),
              "CVodeSetNonlinearSolverSensStg1");
        break;
    }
    nonlinearSolverSens_ = std::move(nls);
}

// Sets up the checkpoint storage that solveF fills and solveB reads. solveB computes the interval
// again from maxsteps and wideCheckpoints_, so neither may change between this call and the
// backward solve, or its guard would count against a different interval.
void CVodeSolver::adjInit() {
    check(CVodeAdjInit(solverMemory.get(), detail::adjointCheckpointInterval(maxsteps, wideCheckpoints_),
                       static_cast<int>(interpType)),
          "CVodeAdjInit");
    adjInitDone_ = true;
}

// ---- linear solvers ----

void CVodeSolver::attachLinearSolver(MatrixPtr A, LinearSolverPtr LS) {
    // A null matrix selects a matrix-free solver, which is what the Krylov methods pass. If the
    // call fails, the new pair is freed with the parameters and the members keep the old one.
    check(CVodeSetLinearSolver(solverMemory.get(), LS.get(), A.get()),
          "CVodeSetLinearSolver");
    // the integrator now refers to the new objects; the old ones may go
    matrix_ = std::move(A);
    linearSolver_ = std::move(LS);
}

void CVodeSolver::attachLinearSolverB(int which, MatrixPtr A,
                                      LinearSolverPtr LS) {
    check(CVodeSetLinearSolverB(solverMemory.get(), which, LS.get(), A.get()),
          "CVodeSetLinearSolverB");
    // CVODES has already refused an invalid index at this point, so the objects are filed under a
    // backward problem that exists.
    BackwardObjects &objects = backwardObjects(which);
    objects.matrix = std::move(A);
    objects.linearSolver = std::move(LS);
}

// The matrix type made here must match the Jacobian callback: a dense matrix goes with
// setDenseJacFn, a band matrix with setBandJacFn and a sparse one with setSparseJacFn.
void CVodeSolver::dense(int nx) {
    auto [A, LS] = Make::makeDense<MatrixPtr, LinearSolverPtr>(nx);
    attachLinearSolver(std::move(A), std::move(LS));
}

void CVodeSolver::denseB(int which, int nx) {
    auto [A, LS] = Make::makeDense<MatrixPtr, LinearSolverPtr>(nx);
    attachLinearSolverB(which, std::move(A), std::move(LS));
}

void CVodeSolver::band(int nx, int ubw, int lbw) {
    auto [A, LS] = Make::makeBand<MatrixPtr, LinearSolverPtr>(nx, ubw, lbw);
    attachLinearSolver(std::move(A), std::move(LS));
}

void CVodeSolver::bandB(int which, int nx, int ubw, int lbw) {
    auto [A, LS] = Make::makeBand<MatrixPtr, LinearSolverPtr>(nx, ubw, lbw);
    attachLinearSolverB(which, std::move(A), std::move(LS));
}

// CVODES builds its own diagonal approximation from differences of the right-hand side, so there
// is no matrix, solver object or Jacobian callback to keep.
void CVodeSolver::diag() { check(CVDiag(solverMemory.get()), "CVDiag"); }

void CVodeSolver::diagB(int which) {
    check(CVDiagB(solverMemory.get(), which), "CVDiagB");
}

// Takes the vector length from nx_, so init must have run. No matrix is stored: the products come
// from fJv once setJacTimesVecFn has been called, and otherwise from CVODES's difference
// quotients.
void CVodeSolver::spgmr(int prectype, int maxl) {
    attachLinearSolver(nullptr, Make::makeKrylov<LinearSolverPtr>(
                                    SUNLinSol_SPGMR, "SUNLinSol_SPGMR",
                                    nx_, prectype, maxl));
}

// The forward length nx_ is used for the backward problem too, which requires the adjoint state to
// have as many entries as the state; fxBdot relies on the same equality.
void CVodeSolver::spgmrB(int which, int prectype, int maxl) {
    attachLinearSolverB(which, nullptr,
                        Make::makeKrylov<LinearSolverPtr>(
                            SUNLinSol_SPGMR, "SUNLinSol_SPGMR", nx_,
                            prectype, maxl));
}

void CVodeSolver::spbcg(int prectype, int maxl) {
    attachLinearSolver(nullptr, Make::makeKrylov<LinearSolverPtr>(
                                    SUNLinSol_SPBCGS, "SUNLinSol_SPBCGS",
                                    nx_, prectype, maxl));
}

void CVodeSolver::spbcgB(int which, int prectype, int maxl) {
    attachLinearSolverB(which, nullptr,
                        Make::makeKrylov<LinearSolverPtr>(
                            SUNLinSol_SPBCGS, "SUNLinSol_SPBCGS", nx_,
                            prectype, maxl));
}

void CVodeSolver::sptfqmr(int prectype, int maxl) {
    attachLinearSolver(nullptr, Make::makeKrylov<LinearSolverPtr>(
                                    SUNLinSol_SPTFQMR, "SUNLinSol_SPTFQMR",
                                    nx_, prectype, maxl));
}

void CVodeSolver::sptfqmrB(int which, int prectype, int maxl) {
    attachLinearSolverB(which, nullptr,
                        Make::makeKrylov<LinearSolverPtr>(
                            SUNLinSol_SPTFQMR, "SUNLinSol_SPTFQMR", nx_,
                            prectype, maxl));
}

// CVODES has no difference-quotient fallback for a sparse matrix, so setSparseJacFn must follow
// before integration starts.
void CVodeSolver::klu(int nx, int nnz, int sparsetype) {
    auto [A, LS] = Make::makeKlu<MatrixPtr, LinearSolverPtr>(nx, nnz, sparsetype);
    attachLinearSolver(std::move(A), std::move(LS));
}

void CVodeSolver::kluB(int which, int nx, int nnz, int sparsetype) {
    auto [A, LS] = Make::makeKlu<MatrixPtr, LinearSolverPtr>(nx, nnz, sparsetype);
    attachLinearSolverB(which, std::move(A), std::move(LS));
}

void CVodeSolver::kluSetOrdering(int ordering) {
    setKluOrdering(linearSolver_.get(), ordering);
}

// An index outside the stored range becomes a null solver, which setKluOrdering refuses with an
// exception, so the vector is not read out of bounds. With two stored problems, for example, index
// 2 or -1 ends there.
void CVodeSolver::kluSetOrderingB(int which, int ordering) {
    setKluOrdering(
        which >= 0 && static_cast<std::size_t>(which) < backwardObjects_.size()
            ? backwardObjects_[static_cast<std::size_t>(which)]
                  .linearSolver.get()
            : nullptr,
        ordering);
}

// CVODES accepts a Jacobian function just when a linear solver with a matrix is attached, so this
// and its sparse and band variants come after dense, band or klu.
void CVodeSolver::setDenseJacFn() {
    check(CVodeSetJacFn(solverMemory.get(), fJ), "CVodeSetJacFn");
}

void CVodeSolver::setSparseJacFn() {
    check(CVodeSetJacFn(solverMemory.get(), fJSparse), "CVodeSetJacFn");
}

void CVodeSolver::setBandJacFn() {
    // the model's integrator form stores the in-band entries of its dense
    // Jacobian when J is a band matrix
    check(CVodeSetJacFn(solverMemory.get(), fJ), "CVodeSetJacFn");
}

// The null argument is the optional setup function: fJv computes each product from its arguments,
// so there is nothing to prepare beforehand.
void CVodeSolver::setJacTimesVecFn() {
    check(CVodeSetJacTimes(solverMemory.get(), nullptr, fJv),
          "CVodeSetJacTimes");
}

void CVodeSolver::setDenseJacFnB(int which) {
    check(CVodeSetJacFnB(solverMemory.get(), which, fJB), "CVodeSetJacFnB");
}

void CVodeSolver::setSparseJacFnB(int which) {
    check(CVodeSetJacFnB(solverMemory.get(), which, fJSparseB),
          "CVodeSetJacFnB");
}

void CVodeSolver::setBandJacFnB(int which) {
    // as the forward problem's: fJB stores the band of a band matrix
    check(CVodeSetJacFnB(solverMemory.get(), which, fJB), "CVodeSetJacFnB");
}

void CVodeSolver::setJacTimesVecFnB(int which) {
    check(CVodeSetJacTimesB(solverMemory.get(), which, nullptr, fJvB),
          "CVodeSetJacTimesB");
}

// ---- settings ----

void CVodeSolver::setSStolerances(double rtol, double atol) {
    check(CVodeSStolerances(solverMemory.get(), rtol, atol),
          "CVodeSStolerances");
}

void CVodeSolver::setSVtolerances(double rtol, KrvVector *atol) {
    check(CVodeSVtolerances(solverMemory.get(), rtol, atol->getNVector()),
          "CVodeSVtolerances");
}

// Needs one absolute tolerance per sensitivity, so atol must have as many entries as the count
// given to sensInit1, which has to run first.
void CVodeSolver::setSensSStolerances(double rtol, const double *atol) {
    // CVODES copies the array
    check(CVodeSensSStolerances(solverMemory.get(), rtol,
                                const_cast<double *>(atol)),
          "CVodeSensSStolerances");
}

// With true, the sensitivities take part in the local error test and can therefore shrink the
// steps of the state as well.
void CVodeSolver::setSensErrCon(bool error_corr) {
    check(CVodeSetSensErrCon(solverMemory.get(), error_corr),
          "CVodeSetSensErrCon");
}

void CVodeSolver::setQuadErrConB(int which, bool flag) {
    check(CVodeSetQuadErrConB(solverMemory.get(), which, flag),
          "CVodeSetQuadErrConB");
}

void CVodeSolver::setErrHandlerFn() {
    // the backward problems made later take the handler and its slot too
    check(CVodeSetErrHandlerFn(solverMemory.get(), wrapErrHandlerFn,
                               &callbackException_),
          "CVodeSetErrHandlerFn");
}

// CVODES stores the bare pointer, so the model must outlive its use by the integrator. It has to
// be passed as a Model pointer, since the callbacks and getModel cast it back to that type.
void CVodeSolver::setUserData(Model *model) {
    check(CVodeSetUserData(solverMemory.get(), model), "CVodeSetUserData");
}

// A backward problem has its own user data and does not inherit the forward pointer. Without this
// call its callbacks would be handed a null model.
void CVodeSolver::setUserDataB(int which, Model *model) {
    check(CVodeSetUserDataB(solverMemory.get(), which, model),
          "CVodeSetUserDataB");
}

void CVodeSolver::setMaxNumSteps(long int mxsteps) {
    check(CVodeSetMaxNumSteps(solverMemory.get(), mxsteps),
          "CVodeSetMaxNumSteps");
}

void CVodeSolver::setMaxNumStepsB(int which, long int mxstepsB) {
    check(CVodeSetMaxNumStepsB(solverMemory.get(), which, mxstepsB),
          "CVodeSetMaxNumStepsB");
}

// Detection exists for the BDF method alone; switching it on with Adams makes CVODES return an
// error, which is thrown.
void CVodeSolver::setStabLimDet(int stldet) {
    check(CVodeSetStabLimDet(solverMemory.get(), stldet),
          "CVodeSetStabLimDet");
}

void CVodeSolver::setStabLimDetB(int which, int stldet) {
    check(CVodeSetStabLimDetB(solverMemory.get(), which, stldet),
          "CVodeSetStabLimDetB");
}

// An ODE has no algebraic components to mark or to leave out of the error test, so this and
// setSuppressAlg have nothing to do.
void CVodeSolver::setId(Model * /*model*/) {}

void CVodeSolver::setSuppressAlg(bool /*flag*/) {}

void CVodeSolver::setSensParams(const realtype *p, const realtype *pbar,
                                const int *plist) {
    // CVODES keeps the pointer p (it copies pbar and plist) and reads
    // p[plist[is]]: keep a copy of that extent for the memory's lifetime.
    realtype *pKept = const_cast<realtype *>(p);
    // Without sensInit1 the count is zero and the caller's pointer is passed on uncopied.
    if (p && ns_ > 0) {
        int extent = ns_;
        // The copy has to reach the highest index that CVODES will read, not just the number of
        // sensitivities. For plist = {4, 1, 7} the count is 3 but the extent is 7 + 1 = 8. Without
        // plist, CVODES reads the first ns_ values.
        if (plist)
            extent = *std::max_element(plist, plist + ns_) + 1;
        // A negative entry in plist could make the extent negative. Clamping it to 0 keeps the
        // range valid, and CVODES then rejects the bad index itself.
        sensParams_.assign(p, p + std::max(extent, 0));
        pKept = sensParams_.data();
    }
    check(CVodeSetSensParams(solverMemory.get(), pKept,
                             const_cast<realtype *>(pbar),
                             const_cast<int *>(plist)),
          "CVodeSetSensParams");
}

void CVodeSolver::setStopTime(realtype tstop) {
    // Once it has stepped, CVODES returns at a stop time within its rounding
    // of where it stands without a step, so without looking for the roots on
    // the way: an output an ulp past an event would miss its jump. It steps
    // and interpolates there instead, as when it has passed the stop time.
    void *mem = solverMemory.get();
    long int nst = 0;
    realtype tn = 0.0;
    realtype hcur = 0.0;
    realtype hlast = 0.0;
    if (CVodeGetNumSteps(mem, &nst) == CV_SUCCESS && nst > 0 &&
        CVodeGetCurrentTime(mem, &tn) == CV_SUCCESS &&
        CVodeGetCurrentStep(mem, &hcur) == CV_SUCCESS &&
        CVodeGetLastStep(mem, &hlast) == CV_SUCCESS) {
        if (detail::stopTimeWithinRounding(tstop, tn, hcur, hlast))
            return;
    }
    // A time it cannot step to from its start would limit its first step to
    // nothing: the output there is its start, and no stop time is kept (none
    // left from before either, which CVODES keeps across a restart).
    if (nst == 0 && detail::unreachableFromStart(tstop, start_.t))
        tstop = tstop < start_.t ? -std::numeric_limits<realtype>::infinity()
                                 : std::numeric_limits<realtype>::infinity();
    check(CVodeSetStopTime(mem, tstop), "CVodeSetStopTime");
}

// Zero root functions make CVODES drop its root search. rootInit has to be called again to bring
// it back.
void CVodeSolver::turnOffRootFinding() {
    check(CVodeRootInit(solverMemory.get(), 0, nullptr), "CVodeRootInit");
}

// ---- re-initialisation ----

void CVodeSolver::reInit(realtype t0, KrvVector *yy0, KrvVector * /*yp0*/) {
    check(CVodeReInit(solverMemory.get(), t0, yy0->getNVector()),
          "CVodeReInit");
    startAt(t0, yy0);
}

void CVodeSolver::sensReInit(KrvVectorArray *yyS0, KrvVectorArray * /*ypS0*/) {
    check(CVodeSensReInit(solverMemory.get(), static_cast<int>(ism),
                          yyS0->getNVectorArray()),
          "CVodeSensReInit");
    startSensitivitiesAt(yyS0, ns_);
}

void CVodeSolver::reInitB(int which, realtype tB0, KrvVector *yyB0,
                          KrvVector * /*ypB0*/) {
    check(CVodeReInitB(solverMemory.get(), which, tB0, yyB0->getNVector()),
          "CVodeReInitB");
    startBAt(which, yyB0);
}

void CVodeSolver::quadReInitB(int which, KrvVector *yQB0) {
    check(CVodeQuadReInitB(solverMemory.get(), which, yQB0->getNVector()),
          "CVodeQuadReInitB");
    copyValues(yQB0, startB(which).xQB);
    recordedAtB_ = noTime;
}

void CVodeSolver::setSStolerancesB(int which, realtype relTolB,
                                   realtype absTolB) {
    check(CVodeSStolerancesB(solverMemory.get(), which, relTolB, absTolB),
          "CVodeSStolerancesB");
}

// These tolerances influence the step size once setQuadErrConB has turned on error control for the
// quadratures.
void CVodeSolver::quadSStolerancesB(int which, realtype reltolQB,
                                    realtype abstolQB) {
    check(CVodeQuadSStolerancesB(solverMemory.get(), which, reltolQB,
                                 abstolQB),
          "CVodeQuadSStolerancesB");
}

// Finding consistent initial values is a task for differential-algebraic systems; any state is a
// valid start for an ODE. Both methods leave their arguments untouched.
void CVodeSolver::calcIC(realtype /*tout1*/, KrvVector * /*x*/,
                         KrvVector * /*dx*/, KrvVectorArray * /*sx*/,
                         KrvVectorArray * /*sdx*/) {}

void CVodeSolver::calcICB(int /*which*/, realtype /*tout1*/,
                          KrvVector * /*xB*/, KrvVector * /*dxB*/) {}

// ---- integration ----

namespace {

/**
 * The time a failed integration reached. CVODES can fail after it wrote tout
 * into tret (when interpolating at tout fails); its own current time is
 * never beyond what it integrated.
 */
realtype timeReached(void *mem, realtype tret) {
    realtype tcur = tret;
    // Takes the smaller of the two times. If tret already holds 10 but the integrator stands at
    // 7.3, the result is 7.3; if it has stepped on to 10.4, the result stays 10. When the query
    // fails, tret is used as it is.
    if (CVodeGetCurrentTime(mem, &tcur) == CV_SUCCESS && tcur < tret)
        return tcur;
    return tret;
}

} // namespace

int CVodeSolver::solve(realtype tout, KrvVector *yret, KrvVector * /*ypret*/,
                       realtype *tret, int itask) {
    if (recordsStart(tout, itask, yret, tret))
        return CV_SUCCESS;
    recordedAt_ = noTime;
    int status = 0;
    {
        detail::IntegratorCallScope const scope(callbackException_);
        status = CVode(solverMemory.get(), tout, yret->getNVector(), tret, itask);
    }
    rethrowCallbackException();
    if (status < 0)
        throw IntegrationFailure(status, timeReached(solverMemory.get(), *tret));
    solverWasCalled = true;
    return status;
}

int CVodeSolver::solveF(realtype tout, KrvVector *yret, KrvVector * /*ypret*/,
                        realtype *tret, int itask, int *ncheckPtr) {
    if (recordsStart(tout, itask, yret, tret))
        return CV_SUCCESS;
    recordedAt_ = noTime;
    int status = 0;
    {
        detail::IntegratorCallScope const scope(callbackException_);
        status = CVodeF(solverMemory.get(), tout, yret->getNVector(), tret, itask,
                        ncheckPtr);
    }
    rethrowCallbackException();
    if (status < 0)
        throw IntegrationFailure(status, timeReached(solverMemory.get(), *tret));
    solverWasCalled = true;
    return status;
}

void CVodeSolver::solveB(realtype tBout, int itaskB) {
    // the values kept for each backward problem are those it starts from
    if (itaskB == CV_NORMAL && startB_.size() >= solverMemoryB.size() &&
        backwardProblemsStartOutOfReach(tBout, CVodeGetNumSteps, CVodeGetCurrentTime)) {
        // every backward problem keeps the values it starts from
        recordedAtB_ = tBout;
        return;
    }
    recordedAtB_ = noTime;
    void *user_data = nullptr;
    check(CVodeGetUserData(solverMemory.get(), &user_data), "CVodeGetUserData");
    detail::ReintegrationGuard const guard(
        solverMemory.get(), user_data, detail::adjointCheckpointInterval(maxsteps, wideCheckpoints_),
        CVodeGetNumSteps);
    std::optional<CheckpointStart> checkpointStart;
    if (interpType == InterpolationType::polynomial)
        checkpointStart.emplace(solverMemory.get(), user_data, static_cast<long>(nx_));
    int status = 0;
    {
        detail::IntegratorCallScope const scope(callbackException_);
        status = CVodeB(solverMemory.get(), tBout, itaskB);
    }
    rethrowCallbackException();
    if (status != CV_SUCCESS && guard.tripped())
        throw detail::ReintegrationFailure(status, tBout, guard.interval(), "CVODES", "CVodeB");
    if (status != CV_SUCCESS)
        throw IntegrationFailureB(status, tBout);
}

// ---- output times the integrator cannot step to ----

void CVodeSolver::startAt(realtype t0, KrvVector const *x) {
    start_.t = t0;
    copyValues(x, start_.x);
    recordedAt_ = noTime;
}

void CVodeSolver::startSensitivitiesAt(KrvVectorArray *sx, int nplist) {
    start_.sx.resize(static_cast<std::size_t>(std::max(nplist, 0)));
    for (int ip = 0; ip < nplist; ++ip)
        copyValues(&(*sx)[ip], start_.sx[static_cast<std::size_t>(ip)]);
}

CVodeSolver::StartValuesB &CVodeSolver::startB(int which) { return entryOf(startB_, which); }

CVodeSolver::StartValuesB const &CVodeSolver::startBValues(int which) const {
    return startB_.at(static_cast<std::size_t>(which));
}

void CVodeSolver::startBAt(int which, KrvVector const *xB) {
    copyValues(xB, startB(which).xB);
    recordedAtB_ = noTime;
}

bool CVodeSolver::recordsStart(realtype tout, int itask, KrvVector *yret, realtype *tret) {
    // Only where it has not stepped since it started: it then takes its first
    // step as a fraction of the distance to tout.
    void *mem = solverMemory.get();
    long int nst = 0;
    if (itask != CV_NORMAL || CVodeGetNumSteps(mem, &nst) != CV_SUCCESS || nst != 0 ||
        !detail::unreachableFromStart(tout, start_.t))
        return false;
    // The state at tout is the one it started from (it has no other to give
    // before a step); it stays at its start, where the next call goes on.
    copyValues(start_.x, yret);
    *tret = tout;
    recordedAt_ = tout;
    solverWasCalled = true;
    return true;
}

// ---- results ----

void CVodeSolver::getSens(realtype *tret, KrvVectorArray *yySout) const {
    if (!std::isnan(recordedAt_)) {
        for (int ip = 0; ip < yySout->getLength(); ++ip)
            copyValues(start_.sx.at(static_cast<std::size_t>(ip)), &(*yySout)[ip]);
        *tret = recordedAt_;
        return;
    }
    // CVODES refuses a time outside its last step with a message it formats
    // from arguments it never passes. The caller holds the time the last
    // solve returned, which is the time CVODES reads at: refuse it here,
    // with the true values, when CVODES would.
    void *mem = solverMemory.get();
    realtype tcur = 0.0;
    realtype hu = 0.0;
    if (mem && CVodeGetCurrentTime(mem, &tcur) == CV_SUCCESS &&
        CVodeGetLastStep(mem, &hu) == CV_SUCCESS) {
        realtype fuzz = 100.0 * std::numeric_limits<realtype>::epsilon() *
                        (std::abs(tcur) + std::abs(hu));
        if (hu < 0)
            fuzz = -fuzz;
        realtype const tp = tcur - hu - fuzz;
        realtype const tn1 = tcur + fuzz;
        realtype const t = *tret;
        if (!((t - tp) * (t - tn1) <= 0.0)) {
            warnMsgIdAndTxt("KIRVO:mex:CVODES:CVodeGetSens:OTHER",
                            "KIRVO ERROR: in module CVODES in function "
                            "CVodeGetSens : Illegal value for t. t = %g is "
                            "not between tcur - hu = %g and tcur = %g. ",
                            t, tcur - hu, tcur);
            throw CvodeException(CV_BAD_T, "CVodeGetSens");
        }
    }
    check(CVodeGetSens(mem, tret, yySout->getNVectorArray()), "CVodeGetSens");
}

// The array needs one entry per root function registered by rootInit. Nonzero entries mark the
// functions that had a root, with the sign giving the direction of the crossing.
void CVodeSolver::getRootInfo(int *rootsfound) const {
    check(CVodeGetRootInfo(solverMemory.get(), rootsfound),
          "CVodeGetRootInfo");
}

void CVodeSolver::getB(int which, realtype *tret, KrvVector *yy,
                       KrvVector * /*yp*/) const {
    if (!std::isnan(recordedAtB_)) {
        copyValues(startBValues(which).xB, yy);
        *tret = recordedAtB_;
        return;
    }
    check(CVodeGetB(solverMemory.get(), which, tret, yy->getNVector()),
          "CVodeGetB");
}

void CVodeSolver::getQuadB(int which, realtype *tret, KrvVector *qB) const {
    if (!std::isnan(recordedAtB_)) {
        copyValues(startBValues(which).xQB, qB);
        *tret = recordedAtB_;
        return;
    }
    check(CVodeGetQuadB(solverMemory.get(), which, tret, qB->getNVector()),
          "CVodeGetQuadB");
}

// Evaluates the k-th derivative of the interpolating polynomial, so t must lie within the last
// step taken; k = 0 gives the state itself.
void CVodeSolver::getDky(realtype t, int k, KrvVector *dky) const {
    check(CVodeGetDky(solverMemory.get(), t, k, dky->getNVector()),
          "CVodeGetDky");
}

void *CVodeSolver::getAdjBmem(void *ami, int which) {
    void *memB = CVodeGetAdjCVodeBmem(ami, which);
    rethrowCallbackException(); // a refusal is reported through the handler
    return memB;
}

// ---- statistics ----

void CVodeSolver::getNumSteps(void *ami, long int *numsteps) const {
    // The memory is a parameter here and in the other counters, so the same method can serve the
    // forward integrator or a backward one from solverMemoryB.
    check(CVodeGetNumSteps(ami, numsteps), "CVodeGetNumSteps");
}

void CVodeSolver::getNumRhsEvals(void *ami, long int *numrhsevals) const {
    check(CVodeGetNumRhsEvals(ami, numrhsevals), "CVodeGetNumRhsEvals");
}

void CVodeSolver::getNumErrTestFails(void *ami,
                                     long int *numerrtestfails) const {
    check(CVodeGetNumErrTestFails(ami, numerrtestfails),
          "CVodeGetNumErrTestFails");
}

void CVodeSolver::getNumNonlinSolvConvFails(
    void *ami, long int *numnonlinsolvconvfails) const {
    // steps that failed for want of nonlinear convergence; the routine of
    // the old name counts every failed nonlinear solve
    check(CVodeGetNumStepSolveFails(ami, numnonlinsolvconvfails),
          "CVodeGetNumStepSolveFails");
}

void CVodeSolver::getLastOrder(void *ami, int *order) const {
    check(CVodeGetLastOrder(ami, order), "CVodeGetLastOrder");
}

// ---- integrator state ----

Model *CVodeSolver::getModel() const {
    if (!solverMemory)
        throw KrvException(
            "Solver has not been allocated, information is not available");
    void *user_data = nullptr;
    check(CVodeGetUserData(solverMemory.get(), &user_data),
          "CVodeGetUserData");
    // Casts to Model, the type that setUserData stored. The result is null if no model has been
    // set.
    return static_cast<Model *>(user_data);
}

// Equality is decided by the base class part alone, so the integrator memory and attached objects
// of this class are not compared.
bool operator==(const CVodeSolver &a, const CVodeSolver &b) {
    return static_cast<const Solver &>(a) == static_cast<const Solver &>(b);
}

// ---- callbacks ----
// Every vector CVODES hands to them is serial: ours or a clone of ours.

int CVodeSolver::fxdot(realtype t, N_Vector x, N_Vector xdot,
                       void *user_data) {
    return detail::callbackResult([&] {
        if (!detail::ReintegrationGuard::allows(user_data))
            return -1; // the driver reports it, or runs again with more room
        Model_ODE *model = odeModel(user_data);
        model->fxdot(t, x, xdot);
        return model->checkFinite(model->nx, NV_DATA_S(xdot),
                                  "residual function");
    });
}

int CVodeSolver::fJ(realtype t, N_Vector x, N_Vector xdot, SUNMatrix J,
                    void *user_data, N_Vector /*tmp1*/, N_Vector /*tmp2*/,
                    N_Vector /*tmp3*/) {
    return detail::callbackResult([&] {
        Model_ODE *model = odeModel(user_data);
        model->fJ(t, x, xdot, J);
        return model->checkFinite(J, "Jacobian");
    });
}

int CVodeSolver::fJSparse(realtype t, N_Vector x, N_Vector /*xdot*/,
                          SUNMatrix J, void *user_data, N_Vector /*tmp1*/,
                          N_Vector /*tmp2*/, N_Vector /*tmp3*/) {
    return detail::callbackResult([&] {
        Model_ODE *model = odeModel(user_data);
        model->fJSparse(t, x, J);
        return model->checkFinite(J, "Jacobian");
    });
}

int CVodeSolver::fJv(N_Vector v, N_Vector Jv, realtype t, N_Vector x,
                     N_Vector /*xdot*/, void *user_data, N_Vector /*tmp*/) {
    return detail::callbackResult([&] {
        Model_ODE *model = odeModel(user_data);
        model->fJv(v, Jv, t, x);
        return model->checkFinite(model->nx, NV_DATA_S(Jv), "Jacobian");
    });
}

int CVodeSolver::froot(realtype t, N_Vector x, realtype *root,
                       void *user_data) {
    return detail::callbackResult([&] {
        Model_ODE *model = odeModel(user_data);
        model->froot(t, x, root);
        return model->checkFinite(model->ne, root, "root function");
    });
}

int CVodeSolver::fsxdot(int /*Ns*/, realtype t, N_Vector x, N_Vector /*xdot*/,
                        int ip, N_Vector sx, N_Vector sxdot, void *user_data,
                        N_Vector /*tmp1*/, N_Vector /*tmp2*/) {
    return detail::callbackResult([&] {
        Model_ODE *model = odeModel(user_data);
        model->fsxdot(t, x, ip, sx, sxdot);
        return model->checkFinite(model->nx, NV_DATA_S(sxdot),
                                  "sensitivity rhs");
    });
}

int CVodeSolver::fxBdot(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot,
                        void *user_data) {
    return detail::callbackResult([&] {
        CheckpointStart::mend(t, x, user_data);
        Model_ODE *model = odeModel(user_data);
        model->fxBdot(t, x, xB, xBdot);
        return model->checkFinite(model->nx, NV_DATA_S(xBdot),
                                  "adjoint residual function");
    });
}

int CVodeSolver::fqBdot(realtype t, N_Vector x, N_Vector xB, N_Vector qBdot,
                        void *user_data) {
    return detail::callbackResult([&] {
        CheckpointStart::mend(t, x, user_data);
        Model_ODE *model = odeModel(user_data);
        model->fqBdot(t, x, xB, qBdot);
        return model->checkFinite(model->nplist() * model->nJ,
                                  NV_DATA_S(qBdot),
                                  "adjoint quadrature function");
    });
}

int CVodeSolver::fJB(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot,
                     SUNMatrix JB, void *user_data, N_Vector /*tmp1B*/,
                     N_Vector /*tmp2B*/, N_Vector /*tmp3B*/) {
    return detail::callbackResult([&] {
        CheckpointStart::mend(t, x, user_data);
        Model_ODE *model = odeModel(user_data);
        model->fJB(t, x, xB, xBdot, JB);
        return model->checkFinite(JB, "Jacobian");
    });
}

int CVodeSolver::fJSparseB(realtype t, N_Vector x, N_Vector xB,
                           N_Vector xBdot, SUNMatrix JB, void *user_data,
                           N_Vector /*tmp1B*/, N_Vector /*tmp2B*/,
                           N_Vector /*tmp3B*/) {
    return detail::callbackResult([&] {
        CheckpointStart::mend(t, x, user_data);
        Model_ODE *model = odeModel(user_data);
        model->fJSparseB(t, x, xB, xBdot, JB);
        return model->checkFinite(JB, "Jacobian");
    });
}

int CVodeSolver::fJvB(N_Vector vB, N_Vector JvB, realtype t, N_Vector x,
                      N_Vector xB, N_Vector /*xBdot*/, void *user_data,
                      N_Vector /*tmpB*/) {
    return detail::callbackResult([&] {
        CheckpointStart::mend(t, x, user_data);
        Model_ODE *model = odeModel(user_data);
        model->fJvB(vB, JvB, t, x, xB);
        return model->checkFinite(model->nx, NV_DATA_S(JvB), "Jacobian");
    });
}

int CVodeSolver::fJDiag(realtype t, N_Vector JDiag, N_Vector x,
                        void *user_data) {
    return detail::callbackResult([&] {
        Model_ODE *model = odeModel(user_data);
        model->fJDiag(t, JDiag, x);
        return model->checkFinite(model->nx, NV_DATA_S(JDiag),
                                  "Jacobian");
    });
}

} // namespace kirvo
