/*
 * Drives the SUNDIALS IDAS integrator for implicit DAE systems, covering the forward solve,
 * forward sensitivities and the adjoint (backward) solve. Memory comes first, then init, linear
 * solvers and options, and each IDAS status turns into an exception on failure. During a solve
 * IDAS calls back into the static functions at the end, which recover the model from the user data
 * pointer, let it fill the output and test the result for non-finite values. Output times too
 * close to the start to step to are answered from the initial values, and recordedAt_ and
 * recordedAtB_ tell the getters that this happened. Backward problems live inside the forward
 * memory and are addressed by the index which.
 */
#include "kirvo/solver_idas.h"

#include "kirvo/exception.h"
#include "kirvo/model_dae.h"
#include "kirvo/vector.h"

#include "adjoint_checkpoints.h"
#include "kept_exceptions.h"
#include "step_rounding.h"
#include "linear_solver_makers.h"

#include <idas/idas.h>
#include <idas/idas_ls.h>
#include <sundials/sundials_iterative.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunlinsol/sunlinsol_spbcgs.h>
#include <sunlinsol/sunlinsol_spgmr.h>
#include <sunlinsol/sunlinsol_sptfqmr.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kirvo {

namespace {

using Make = detail::LinearSolverMakers<IDAException, IDA_MEM_FAIL>;
using detail::NVectorPtr;

template <typename Ptr> Ptr checkCreated(Ptr ptr, const char *routine) {
    return Make::checkCreated(ptr, routine);
}

// The pointer was stored as a Model *, so it has to go back through Model * before the downcast;
// going straight from void * to the derived type is wrong if the base is not at offset zero. The
// downcast is unchecked: the model must really be a Model_DAE.
Model_DAE *daeModel(void *user_data) {
    return static_cast<Model_DAE *>(static_cast<Model *>(user_data));
}

/** a serial view of the model's state flags (1 differential, 0 algebraic) */
NVectorPtr idView(Model *model) {
    // The vector made below trusts the length it is given, so a short idlist would be read past
    // its end.
    if (model->idlist.size() < static_cast<std::size_t>(model->nx))
        throw std::out_of_range("idlist is shorter than the state vector");
    // N_VMake_Serial wraps the array without copying it. The view must not outlive idlist, and
    // freeing it leaves idlist alone.
    NVectorPtr view(N_VMake_Serial(model->nx, model->idlist.data(),
                                   sunContext()));
    if (!view)
        throw IDAException(IDA_MEM_FAIL, "N_VMake_Serial");
    return view;
}

/**
 * IDAS refuses a first-step time closer to the current time than its
 * round-off (it only takes direction and scale from it); keep a margin. A
 * time closer than the shortest step would scale the first step below it.
 */
bool usableTout(realtype tout1, realtype tcur, int direction) {
    // An infinite or NaN time gives the first step no usable scale.
    if (!std::isfinite(tout1))
        return false;
    // The margin grows with the size of the times. Going backward from tcur = 10 to tout1 = 8, the
    // distance is -1 * (8 - 10) = 2 against a round-off near 1.6e-14, so shortestStep() is the
    // larger hurdle unless it is below that. With tout1 = 10 the distance is 0 and the time is
    // refused.
    realtype const roundoff =
        4.0 * DBL_EPSILON * (std::fabs(tcur) + std::fabs(tout1));
    return direction * (tout1 - tcur) > std::max(roundoff, detail::shortestStep());
}

} // namespace

// Any status other than IDA_SUCCESS throws, positive ones included. solve and solveF therefore do
// not use it for the integration itself, where positive codes report a root or a stop time.
void IDASolver::check(int status, const char *routine) const {
    // what the error handler kept while IDAS ran comes first
    rethrowCallbackException();
    if (status != IDA_SUCCESS)
        throw IDAException(status, routine);
}

// The new object starts from its default state and receives what copyOptionsTo transfers; it needs
// its own allocateSolver before it can integrate.
std::unique_ptr<Solver> IDASolver::clone() const {
    auto solver = std::make_unique<IDASolver>();
    copyOptionsTo(*solver);
    return solver;
}

// ---- memory ----

void IDASolver::allocateSolver() {
    // Integrator memory first (it frees the backward problems), then the
    // objects that were attached to it.
    solverMemoryB.clear();
    // IDAFree may still reach into the attached linear solvers and matrices, so these have to be
    // alive while it runs.
    solverMemory.reset();
    backwardObjects_.clear();
    nonlinearSolverSens_.reset();
    nonlinearSolver_.reset();
    linearSolver_.reset();
    matrix_.reset();
    sensParams_.clear();
    // An exception left over from the previous memory would otherwise be rethrown by the first
    // check on the new one.
    callbackException_ = nullptr;
    // NaN means that no output was answered from the start values; getSens and getB test it with
    // isnan, because NaN compares unequal even to itself.
    recordedAt_ = std::numeric_limits<realtype>::quiet_NaN();
    recordedAtB_ = std::numeric_limits<realtype>::quiet_NaN();
    initDone_ = false;
    adjInitDone_ = false;
    adjInitPending_ = false;
    // ns_ and nx_ are filled again by sensInit1 and init. Until then the Krylov solvers would be
    // made for length 0 and setSensParams would keep no copy.
    ns_ = 0;
    nx_ = 0;

    void *mem = IDACreate(sunContext());
    // IDAFree wants the address of the pointer so that it can null it; the deleter's own by-value
    // parameter serves for that.
    solverMemory = MemoryPtr(mem, [](void *ptr) { IDAFree(&ptr); });
}

// Adds a backward problem to the forward memory and returns its index through which. The forward
// pass must have run through solveF first, as that is where the postponed IDAAdjInit happens.
void IDASolver::allocateSolverB(int *which) {
    void *mem = solverMemory.get();
    // no forward solution to go back on (IDAS would refuse to initialise
    // the backward problem, and then could not free it)
    if (adjInitPending_)
        throw IDAException(IDA_NO_FWD, "IDACreateB");
    // which is only set when IDAS made the problem
    check(IDACreateB(mem, which), "IDACreateB");
    // The deleter does nothing because the backward memory belongs to the forward memory and goes
    // with it in IDAFree; freeing it here as well would free it twice.
    entryOf(solverMemoryB, *which) = MemoryPtr(getAdjBmem(mem, *which), [](void *) {});
}

// Hands IDAS the residual function and the start values. It also stores the state length that
// spgmr, spbcg and sptfqmr use for their vectors, so it has to come before them.
void IDASolver::init(KrvVector *x, KrvVector *dx, realtype t0) {
    check(IDAInit(solverMemory.get(), fxdot, t0, x->getNVector(),
                  dx->getNVector()),
          "IDAInit");
    initDone_ = true;
    nx_ = x->getLength();
    recordedAt_ = std::numeric_limits<realtype>::quiet_NaN();
}

void IDASolver::binit(int which, KrvVector *xB, KrvVector *dxB,
                      realtype t0) {
    check(IDAInitB(solverMemory.get(), which, fxBdot, t0, xB->getNVector(),
                   dxB->getNVector()),
          "IDAInitB");
    // This mark is shared by all backward problems, so starting one of them ends the recorded
    // state for the others too.
    recordedAtB_ = std::numeric_limits<realtype>::quiet_NaN();
}

// fqBdot checks nplist() * nJ entries of its output, so qBdot must be at least that long.
void IDASolver::qbinit(int which, KrvVector *qBdot) {
    check(IDAQuadInitB(solverMemory.get(), which, fqBdot,
                       qBdot->getNVector()),
          "IDAQuadInitB");
}

// froot checks model->ne values on every call, so ne should agree with the model's own count.
void IDASolver::rootInit(int ne) {
    check(IDARootInit(solverMemory.get(), ne, froot), "IDARootInit");
}

// fsxdot fills one residual per model parameter in a single call, so nplist has to match
// model->nplist() or it would index past the vector arrays.
void IDASolver::sensInit1(KrvVectorArray *sx, KrvVectorArray *sdx,
                          int nplist) {
    check(IDASensInit(solverMemory.get(), nplist, static_cast<int>(ism),
                      fsxdot, sx->getNVectorArray(), sdx->getNVectorArray()),
          "IDASensInit");
    // Set only once IDAS has accepted the sensitivities; calcIC and setSensParams rely on it as
    // the number of active ones.
    ns_ = nplist;
}

// Only notes the request. IDAAdjInit itself runs in the first solveF that really integrates, but
// with the step limit and interpolation type as they are now; later changes to maxsteps or
// interpType do not reach it.
void IDASolver::adjInit() {
    if (!solverMemory)
        throw IDAException(IDA_MEM_NULL, "IDAAdjInit");
    adjSteps_ = maxsteps;
    adjInterp_ = interpType;
    adjInitPending_ = true;
    adjInitDone_ = true;
}

// ---- linear solvers ----

void IDASolver::attachLinearSolver(MatrixPtr A, LinearSolverPtr LS) {
    // A is null for the matrix-free Krylov solvers. If the check throws, the members keep the
    // previous objects and the new ones are released with the parameters.
    check(IDASetLinearSolver(solverMemory.get(), LS.get(), A.get()),
          "IDASetLinearSolver");
    // the integrator now refers to the new objects; the old ones may go
    matrix_ = std::move(A);
    linearSolver_ = std::move(LS);
}

void IDASolver::attachLinearSolverB(int which, MatrixPtr A,
                                    LinearSolverPtr LS) {
    check(IDASetLinearSolverB(solverMemory.get(), which, LS.get(), A.get()),
          "IDASetLinearSolverB");
    // The slot is looked up after IDAS has accepted which, so a bad index has already thrown by
    // this point.
    BackwardObjects &objects = backwardObjects(which);
    objects.matrix = std::move(A);
    objects.linearSolver = std::move(LS);
}

// Makes the matrix and the solver as a pair of the same size; attachLinearSolver then takes
// ownership of both. denseB, band and klu follow the same pattern.
void IDASolver::dense(int nx) {
    auto [A, LS] = Make::makeDense<MatrixPtr, LinearSolverPtr>(nx);
    attachLinearSolver(std::move(A), std::move(LS));
}

void IDASolver::denseB(int which, int nx) {
    auto [A, LS] = Make::makeDense<MatrixPtr, LinearSolverPtr>(nx);
    attachLinearSolverB(which, std::move(A), std::move(LS));
}

void IDASolver::band(int nx, int ubw, int lbw) {
    auto [A, LS] = Make::makeBand<MatrixPtr, LinearSolverPtr>(nx, ubw, lbw);
    attachLinearSolver(std::move(A), std::move(LS));
}

void IDASolver::bandB(int which, int nx, int ubw, int lbw) {
    auto [A, LS] = Make::makeBand<MatrixPtr, LinearSolverPtr>(nx, ubw, lbw);
    attachLinearSolverB(which, std::move(A), std::move(LS));
}

// IDAS has no counterpart to the diagonal solver of CVODES, so a request for it ends in an
// exception instead of falling back to another solver.
void IDASolver::diag() {
    throw KrvException("Diag Solver was not implemented for DAEs");
}

void IDASolver::diagB(int /*which*/) {
    throw KrvException("Diag Solver was not implemented for DAEs");
}

// Krylov solvers work without a matrix, hence the null A. The requested preconditioner type is
// ignored and SUN_PREC_NONE is used. Unless setJacTimesVecFn is called afterwards, IDAS
// approximates the Jacobian-vector products by difference quotients of the residual.
void IDASolver::spgmr(int /*prectype*/, int maxl) {
    attachLinearSolver(nullptr, Make::makeKrylov<LinearSolverPtr>(SUNLinSol_SPGMR, "SUNLinSol_SPGMR", nx_, SUN_PREC_NONE, maxl));
}

// The adjoint system has as many unknowns as the forward one, so the forward length nx_ sizes this
// solver too.
void IDASolver::spgmrB(int which, int /*prectype*/, int maxl) {
    attachLinearSolverB(which, nullptr,
                        Make::makeKrylov<LinearSolverPtr>(SUNLinSol_SPGMR, "SUNLinSol_SPGMR", nx_, SUN_PREC_NONE, maxl));
}

void IDASolver::spbcg(int /*prectype*/, int maxl) {
    attachLinearSolver(nullptr, Make::makeKrylov<LinearSolverPtr>(SUNLinSol_SPBCGS, "SUNLinSol_SPBCGS", nx_, SUN_PREC_NONE, maxl));
}

void IDASolver::spbcgB(int which, int /*prectype*/, int maxl) {
    attachLinearSolverB(which, nullptr,
                        Make::makeKrylov<LinearSolverPtr>(SUNLinSol_SPBCGS, "SUNLinSol_SPBCGS", nx_, SUN_PREC_NONE, maxl));
}

void IDASolver::sptfqmr(int /*prectype*/, int maxl) {
    attachLinearSolver(nullptr, Make::makeKrylov<LinearSolverPtr>(SUNLinSol_SPTFQMR, "SUNLinSol_SPTFQMR", nx_, SUN_PREC_NONE, maxl));
}

void IDASolver::sptfqmrB(int which, int /*prectype*/, int maxl) {
    attachLinearSolverB(which, nullptr,
                        Make::makeKrylov<LinearSolverPtr>(SUNLinSol_SPTFQMR, "SUNLinSol_SPTFQMR", nx_, SUN_PREC_NONE, maxl));
}

// nnz is the number of nonzeros the matrix gets room for. IDAS has no difference-quotient fallback
// for sparse matrices, so setSparseJacFn has to follow before integrating.
void IDASolver::klu(int nx, int nnz, int sparsetype) {
    auto [A, LS] = Make::makeKlu<MatrixPtr, LinearSolverPtr>(nx, nnz, sparsetype);
    attachLinearSolver(std::move(A), std::move(LS));
}

void IDASolver::kluB(int which, int nx, int nnz, int sparsetype) {
    auto [A, LS] = Make::makeKlu<MatrixPtr, LinearSolverPtr>(nx, nnz, sparsetype);
    attachLinearSolverB(which, std::move(A), std::move(LS));
}

// Needs a KLU solver attached by klu before. The type is tested first because the SUNDIALS routine
// treats the object's content as KLU data without asking.
void IDASolver::kluSetOrdering(int ordering) {
    // the ordering lives in the linear solver object, not in the memory
    if (!linearSolver_ ||
        SUNLinSolGetID(linearSolver_.get()) != SUNLINEARSOLVER_KLU)
        throw IDAException(IDALS_LMEM_NULL, "SUNLinSol_KLUSetOrdering");
    check(SUNLinSol_KLUSetOrdering(linearSolver_.get(), ordering),
          "SUNLinSol_KLUSetOrdering");
}

void IDASolver::kluSetOrderingB(int which, int ordering) {
    // An index out of range and a problem without a linear solver both end up as null here and
    // raise the same error; the list is read directly, without going through
    // backwardObjects(which).
    SUNLinearSolver LS =
        which >= 0 && static_cast<std::size_t>(which) < backwardObjects_.size()
            ? backwardObjects_[static_cast<std::size_t>(which)]
                  .linearSolver.get()
            : nullptr;
    if (!LS || SUNLinSolGetID(LS) != SUNLINEARSOLVER_KLU)
        throw IDAException(IDALS_LMEM_NULL, "SUNLinSol_KLUSetOrdering");
    check(SUNLinSol_KLUSetOrdering(LS, ordering), "SUNLinSol_KLUSetOrdering");
}

// IDAS keeps the Jacobian function with the attached linear solver, so the solver has to be
// attached first. Attaching another one afterwards drops this setting, and the same goes for the
// other Jacobian setters.
void IDASolver::setDenseJacFn() {
    check(IDASetJacFn(solverMemory.get(), fJ), "IDASetJacFn");
}

void IDASolver::setSparseJacFn() {
    check(IDASetJacFn(solverMemory.get(), fJSparse), "IDASetJacFn");
}

void IDASolver::setBandJacFn() {
    // the model's integrator form stores the in-band entries of its dense
    // Jacobian when J is a band matrix
    check(IDASetJacFn(solverMemory.get(), fJ), "IDASetJacFn");
}

// The null argument is the optional setup routine: fJv receives all it needs with each product, so
// nothing is prepared beforehand.
void IDASolver::setJacTimesVecFn() {
    check(IDASetJacTimes(solverMemory.get(), nullptr, fJv), "IDASetJacTimes");
}

void IDASolver::setDenseJacFnB(int which) {
    check(IDASetJacFnB(solverMemory.get(), which, fJB), "IDASetJacFnB");
}

void IDASolver::setSparseJacFnB(int which) {
    check(IDASetJacFnB(solverMemory.get(), which, fJSparseB), "IDASetJacFnB");
}

void IDASolver::setBandJacFnB(int which) {
    // as the forward problem's: fJB stores the band of a band matrix
    check(IDASetJacFnB(solverMemory.get(), which, fJB), "IDASetJacFnB");
}

// As for the forward problem, no setup routine is given; fJvB gets the forward and adjoint states
// with each call.
void IDASolver::setJacTimesVecFnB(int which) {
    check(IDASetJacTimesB(solverMemory.get(), which, nullptr, fJvB),
          "IDASetJacTimesB");
}

// ---- settings ----

void IDASolver::setSStolerances(double rtol, double atol) {
    check(IDASStolerances(solverMemory.get(), rtol, atol), "IDASStolerances");
}

// One absolute tolerance per state, so the vector must have the state's length. IDAS copies it,
// and the caller may release it afterwards.
void IDASolver::setSVtolerances(double rtol, KrvVector *atol) {
    check(IDASVtolerances(solverMemory.get(), rtol, atol->getNVector()),
          "IDASVtolerances");
}

// atol holds one value per sensitivity, and sensInit1 must have been called before. The const_cast
// only satisfies the C signature.
void IDASolver::setSensSStolerances(double rtol, const double *atol) {
    // IDAS copies the array
    check(IDASensSStolerances(solverMemory.get(), rtol,
                              const_cast<double *>(atol)),
          "IDASensSStolerances");
}

// When on, the sensitivities take part in the local error test and can shorten the steps; when
// off, only the states control the step size.
void IDASolver::setSensErrCon(bool error_corr) {
    check(IDASetSensErrCon(solverMemory.get(), error_corr),
          "IDASetSensErrCon");
}

void IDASolver::setQuadErrConB(int which, bool flag) {
    check(IDASetQuadErrConB(solverMemory.get(), which, flag),
          "IDASetQuadErrConB");
}

// IDAS keeps the address of callbackException_, so this object must stay where it is for as long
// as the integrator memory exists.
void IDASolver::setErrHandlerFn() {
    // the backward problems made later take the handler and its slot too
    check(IDASetErrHandlerFn(solverMemory.get(), wrapErrHandlerFn,
                             &callbackException_),
          "IDASetErrHandlerFn");
}

// Stored as a Model *, which is the type getModel and daeModel cast back to. Passing a derived
// pointer here without that conversion would break both.
void IDASolver::setUserData(Model *model) {
    check(IDASetUserData(solverMemory.get(), model), "IDASetUserData");
}

// A backward problem has its own user data, which the adjoint callbacks receive; the forward
// setting does not carry over to them.
void IDASolver::setUserDataB(int which, Model *model) {
    check(IDASetUserDataB(solverMemory.get(), which, model),
          "IDASetUserDataB");
}

// The limit applies to the steps within one call of the integrator, not to the whole run.
void IDASolver::setMaxNumSteps(long int mxsteps) {
    check(IDASetMaxNumSteps(solverMemory.get(), mxsteps),
          "IDASetMaxNumSteps");
}

void IDASolver::setMaxNumStepsB(int which, long int mxstepsB) {
    check(IDASetMaxNumStepsB(solverMemory.get(), which, mxstepsB),
          "IDASetMaxNumStepsB");
}

// Stability limit detection is a feature of CVODES that IDAS lacks, so the setting is accepted and
// has no effect, here and for the backward problems.
void IDASolver::setStabLimDet(int /*stldet*/) {}

void IDASolver::setStabLimDetB(int /*which*/, int /*stldet*/) {}

// These flags are needed by calcIC, which must know which states it may change, and by
// setSuppressAlg.
void IDASolver::setId(Model *model) {
    NVectorPtr view = idView(model);
    // IDAS keeps its own copy; the view goes whatever the flag
    int const status = IDASetId(solverMemory.get(), view.get());
    view.reset();
    check(status, "IDASetId");
}

// When on, the algebraic states are left out of the local error test, which requires the flags
// from setId.
void IDASolver::setSuppressAlg(bool flag) {
    check(IDASetSuppressAlg(solverMemory.get(), flag), "IDASetSuppressAlg");
}

// Call after sensInit1: with ns_ still 0 nothing is copied, and IDAS would hold the caller's own
// pointer.
void IDASolver::setSensParams(const realtype *p, const realtype *pbar,
                              const int *plist) {
    // IDAS keeps the pointer p (it copies pbar and plist) and reads
    // p[plist[is]]: keep a copy of that extent for the memory's lifetime.
    realtype *pKept = const_cast<realtype *>(p);
    if (p && ns_ > 0) {
        // Without plist IDAS uses the parameters 0 to ns_ - 1 in order, so ns_ entries suffice.
        // With plist = {4, 0, 2} the largest index is 4 and five entries are copied.
        int extent = ns_;
        if (plist)
            extent = *std::max_element(plist, plist + ns_) + 1;
        // The bound of zero keeps a negative entry in plist from turning into a reversed range.
        sensParams_.assign(p, p + std::max(extent, 0));
        // Taken after assign, which may move the buffer.
        pKept = sensParams_.data();
    }
    check(IDASetSensParams(solverMemory.get(), pKept,
                           const_cast<realtype *>(pbar),
                           const_cast<int *>(plist)),
          "IDASetSensParams");
}

void IDASolver::setStopTime(realtype tstop) {
    // Once it has stepped, IDAS returns at a stop time within its rounding
    // of where it stands without a step, so without looking for the roots on
    // the way: it steps and interpolates there instead.
    void *mem = solverMemory.get();
    long int nst = 0;
    realtype tn = 0.0;
    realtype hcur = 0.0;
    realtype hlast = 0.0;
    // If one of these queries fails, the rounding test is skipped and the stop time is passed on
    // as given.
    if (IDAGetNumSteps(mem, &nst) == IDA_SUCCESS && nst > 0 &&
        IDAGetCurrentTime(mem, &tn) == IDA_SUCCESS &&
        IDAGetCurrentStep(mem, &hcur) == IDA_SUCCESS &&
        IDAGetLastStep(mem, &hlast) == IDA_SUCCESS) {
        // Nothing is set in this case; the following solve steps past tstop and interpolates back
        // to it, so roots on the way are still looked for.
        if (detail::stopTimeWithinRounding(tstop, tn, hcur, hlast))
            return;
    }
    // A time it cannot step to from its start would limit its first step to
    // nothing: the output there is its start, and no stop time is kept (none
    // left from before either, which IDAS keeps across a restart).
    if (nst == 0 && IDAGetCurrentTime(mem, &tn) == IDA_SUCCESS &&
        detail::unreachableFromStart(tstop, tn))
        tstop = tstop < tn ? -std::numeric_limits<realtype>::infinity()
                           : std::numeric_limits<realtype>::infinity();
    // An infinite time stands for no stop time. Its sign follows the side tstop lies on, because
    // IDAS refuses a stop time behind its direction of integration: starting at 5, a tstop equal
    // to 5 becomes plus infinity and one just below 5 becomes minus infinity.
    check(IDASetStopTime(mem, tstop), "IDASetStopTime");
}

// Zero root functions make IDAS drop its root-finding data, so froot is no longer called. rootInit
// turns it on again.
void IDASolver::turnOffRootFinding() {
    check(IDARootInit(solverMemory.get(), 0, nullptr), "IDARootInit");
}

// ---- re-initialisation ----

void IDASolver::reInit(realtype t0, KrvVector *yy0, KrvVector *yp0) {
    check(IDAReInit(solverMemory.get(), t0, yy0->getNVector(),
                    yp0->getNVector()),
          "IDAReInit");
    recordedAt_ = std::numeric_limits<realtype>::quiet_NaN();
}

// Pass the sensitivities for the same time as the preceding reInit. The method ism is read again
// here, so a change to it takes effect now.
void IDASolver::sensReInit(KrvVectorArray *yyS0, KrvVectorArray *ypS0) {
    check(IDASensReInit(solverMemory.get(), static_cast<int>(ism),
                        yyS0->getNVectorArray(), ypS0->getNVectorArray()),
          "IDASensReInit");
}

void IDASolver::reInitB(int which, realtype tB0, KrvVector *yyB0,
                        KrvVector *ypB0) {
    check(IDAReInitB(solverMemory.get(), which, tB0, yyB0->getNVector(),
                     ypB0->getNVector()),
          "IDAReInitB");
    recordedAtB_ = std::numeric_limits<realtype>::quiet_NaN();
}

void IDASolver::quadReInitB(int which, KrvVector *yQB0) {
    check(IDAQuadReInitB(solverMemory.get(), which, yQB0->getNVector()),
          "IDAQuadReInitB");
    // The quadratures get new values, so the recorded output time no longer describes them.
    recordedAtB_ = std::numeric_limits<realtype>::quiet_NaN();
}

void IDASolver::setSStolerancesB(int which, realtype relTolB,
                                 realtype absTolB) {
    check(IDASStolerancesB(solverMemory.get(), which, relTolB, absTolB),
          "IDASStolerancesB");
}

void IDASolver::quadSStolerancesB(int which, realtype reltolQB,
                                  realtype abstolQB) {
    check(IDAQuadSStolerancesB(solverMemory.get(), which, reltolQB,
                               abstolQB),
          "IDAQuadSStolerancesB");
}

// Corrects x and dx in place so that they satisfy the DAE at the current time, along with the
// sensitivities if there are any. If tout1 is unusable, the first usable output time in the
// model's order is taken: with times 0, 5, 10 and a current time of 5, it is 10. With none ahead,
// a time of 50 gives 100 and a time of 0 gives 1.
void IDASolver::calcIC(realtype tout1, KrvVector *x, KrvVector *dx,
                       KrvVectorArray *sx, KrvVectorArray *sdx) {
    void *mem = solverMemory.get();
    realtype tcur = 0.0;
    check(IDAGetCurrentTime(mem, &tcur), "IDAGetCurrentTime");
    if (!usableTout(tout1, tcur, 1)) {
        // after an event the caller passes the event time itself
        Model const *model = getModel();
        bool found = false;
        for (int it = 0; it < model->nt() && !found; ++it) {
            if (usableTout(model->t(it), tcur, 1)) {
                tout1 = model->t(it);
                found = true;
            }
        }
        // No output time ahead (all of them at or before the start, or
        // past the last event): the values are needed all the same, and
        // the time only scales IDAS's first step.
        if (!found)
            tout1 = tcur + std::max(1.0, std::fabs(tcur));
    }
    int status = 0;
    {
        // The inner block ends the scope right after the integrator call; status is declared
        // outside it so that the check comes afterwards.
        detail::IntegratorCallScope const scope(callbackException_);
        // This mode keeps the differential states and solves for the algebraic states and the
        // derivatives of the differential ones, which is why setId must have been called.
        status = IDACalcIC(mem, IDA_YA_YDP_INIT, tout1);
    }
    check(status, "IDACalcIC");
    // IDACalcIC leaves its result inside the integrator memory; without this copy the caller's
    // vectors would keep the inconsistent values.
    check(IDAGetConsistentIC(mem, x->getNVector(), dx->getNVector()),
          "IDAGetConsistentIC");
    // IDAS corrected its sensitivities along with the states
    if (ns_ > 0 && sx && sdx)
        check(IDAGetSensConsistentIC(mem, sx->getNVectorArray(),
                                     sdx->getNVectorArray()),
              "IDAGetSensConsistentIC");
}

// Backward counterpart of calcIC: time runs down, and the forward solution at the current time is
// needed as well. On the early returns xB and dxB stay as they were passed in.
void IDASolver::calcICB(int which, realtype tout1, KrvVector *xB,
                        KrvVector *dxB) {
    void *mem = solverMemory.get();
    void *memB = IDAGetAdjIDABmem(mem, which);
    rethrowCallbackException(); // a refusal is reported through the handler
    if (!memB)
        throw IDAException(IDA_ILL_INPUT, "IDAGetAdjIDABmem");
    realtype tcur = 0.0;
    // Each backward problem has its own clock, so the time is read from its memory and not from
    // the forward one.
    check(IDAGetCurrentTime(memB, &tcur), "IDAGetCurrentTime");
    if (!std::isfinite(tcur))
        return; // no forward solution there
    Model *model = getModel();
    if (!usableTout(tout1, tcur, -1)) {
        // the backward pass passes its current time: take the closest
        // output time (or t0) behind it
        bool found = false;
        realtype best = 0.0;
        // Keeps the largest time that still lies behind tcur. With t0 = 0, output times 2, 6, 10
        // and tcur = 6, the 10 lies ahead and 6 is too close, so 2 wins over 0.
        auto consider = [&](realtype t) {
            if (usableTout(t, tcur, -1) && (!found || t > best)) {
                best = t;
                found = true;
            }
        };
        for (int it = 0; it < model->nt(); ++it)
            consider(model->t(it));
        // The start time counts as well, since behind the first output time there is no other
        // target.
        consider(model->t0());
        // Nothing lies behind, for example when the problem already stands at t0, so there is no
        // interval left to integrate and no correction is made.
        if (!found)
            return;
        tout1 = best;
    }
    // IDAS takes the forward solution at the current time, not the adjoint
    KrvVector x(model->nx);
    KrvVector dx(model->nx);
    // Interpolates the stored forward solution, so the forward pass must have gone through solveF.
    check(IDAGetAdjY(mem, tcur, x.getNVector(), dx.getNVector()),
          "IDAGetAdjY");
    // The adjoint of a state belongs to that state's equation: it has the
    // same differential/algebraic kind.
    NVectorPtr view = idView(model);
    int status = IDASetIdB(mem, which, view.get());
    view.reset();
    check(status, "IDASetIdB");
    {
        detail::IntegratorCallScope const scope(callbackException_);
        status = IDACalcICB(mem, which, tout1, x.getNVector(), dx.getNVector());
    }
    check(status, "IDACalcICB");
    // As in calcIC, the corrected values have to be fetched from the integrator memory.
    check(IDAGetConsistentICB(mem, which, xB->getNVector(),
                              dxB->getNVector()),
          "IDAGetConsistentICB");
}

// ---- integration ----

int IDASolver::solve(realtype tout, KrvVector *yret, KrvVector *ypret,
                     realtype *tret, int itask) {
    // A tout that cannot be stepped to is answered with the start values, and IDAS is not called
    // at all.
    if (recordsStart(tout, itask, yret, ypret, tret))
        return IDA_SUCCESS;
    // Cleared before integrating, so that getSens asks IDAS for its real time again even if this
    // call throws.
    recordedAt_ = std::numeric_limits<realtype>::quiet_NaN();
    int status = 0;
    {
        detail::IntegratorCallScope const scope(callbackException_);
        status = IDASolve(solverMemory.get(), tout, tret, yret->getNVector(),
                          ypret->getNVector(), itask);
    }
    // An exception from a model callback is the cause of the failed status and says more than the
    // code, so it goes first.
    rethrowCallbackException();
    // Positive codes such as a root or a reached stop time are no failures and are returned to the
    // caller.
    if (status < 0)
        throw IntegrationFailure(status, *tret);
    solverWasCalled = true;
    return status;
}

// Like solve, but IDAS also stores checkpoints for the backward pass. When recordsStart answers
// the call, ncheckPtr is left untouched and IDAAdjInit stays pending, so allocateSolverB still
// refuses a backward problem.
int IDASolver::solveF(realtype tout, KrvVector *yret, KrvVector *ypret,
                      realtype *tret, int itask, int *ncheckPtr) {
    if (recordsStart(tout, itask, yret, ypret, tret))
        return IDA_SUCCESS;
    recordedAt_ = std::numeric_limits<realtype>::quiet_NaN();
    if (adjInitPending_) {
        check(IDAAdjInit(solverMemory.get(), detail::adjointCheckpointInterval(adjSteps_, wideCheckpoints_),
                         static_cast<int>(adjInterp_)),
              "IDAAdjInit");
        // Cleared only after success, so a failed attempt is made again by the next call.
        adjInitPending_ = false;
    }
    int status = 0;
    {
        detail::IntegratorCallScope const scope(callbackException_);
        status = IDASolveF(solverMemory.get(), tout, tret, yret->getNVector(),
                           ypret->getNVector(), itask, ncheckPtr);
    }
    rethrowCallbackException();
    if (status < 0)
        throw IntegrationFailure(status, *tret);
    solverWasCalled = true;
    return status;
}

// Moves all backward problems to tBout at once; the results are read one by one with getB and
// getQuadB.
void IDASolver::solveB(realtype tBout, int itaskB) {
    if (itaskB == IDA_NORMAL &&
        backwardProblemsStartOutOfReach(tBout, IDAGetNumSteps, IDAGetCurrentTime)) {
        // every backward problem keeps the values it starts from
        recordedAtB_ = tBout;
        return;
    }
    recordedAtB_ = std::numeric_limits<realtype>::quiet_NaN();
    void *user_data = nullptr;
    check(IDAGetUserData(solverMemory.get(), &user_data), "IDAGetUserData");
    // Between checkpoints IDASolveB integrates the forward problem again, which calls fxdot, and
    // fxdot asks the guard through the same user_data whether it may go on. The interval equals
    // the one given to IDAAdjInit as long as adjSteps_ and wideCheckpoints_ have not changed
    // since. The guard outlives the inner block because tripped() is read after the call.
    detail::ReintegrationGuard const guard(
        solverMemory.get(), user_data, detail::adjointCheckpointInterval(adjSteps_, wideCheckpoints_),
        IDAGetNumSteps);
    int status = 0;
    {
        detail::IntegratorCallScope const scope(callbackException_);
        status = IDASolveB(solverMemory.get(), tBout, itaskB);
    }
    rethrowCallbackException();
    // Tested before the general failure, as a stop forced by the guard would otherwise look like
    // an ordinary integration error.
    if (status != IDA_SUCCESS && guard.tripped())
        throw detail::ReintegrationFailure(status, tBout, guard.interval(), "IDAS", "IDASolveB");
    if (status != IDA_SUCCESS)
        throw IntegrationFailureB(status, tBout);
}

// ---- output times the integrator cannot step to ----

bool IDASolver::recordsStart(realtype tout, int itask, KrvVector *yret, KrvVector *ypret,
                             realtype *tret) {
    // Only where it has not stepped since it started: it then takes its first
    // step as a fraction of the distance to tout.
    void *mem = solverMemory.get();
    long int nst = 0;
    realtype tn = 0.0;
    // All conditions must hold for the shortcut. One-step mode, a solver that has already stepped,
    // a failed query or a reachable tout all lead to a real integration.
    if (itask != IDA_NORMAL || IDAGetNumSteps(mem, &nst) != IDA_SUCCESS || nst != 0 ||
        IDAGetCurrentTime(mem, &tn) != IDA_SUCCESS || !detail::unreachableFromStart(tout, tn))
        return false;
    // The state at tout is the (consistent) one it starts from; it stays
    // there, where the next call goes on.
    check(IDAGetConsistentIC(mem, yret->getNVector(), ypret ? ypret->getNVector() : nullptr),
          "IDAGetConsistentIC");
    *tret = tout;
    // The caller is told tout, while the integrator itself still stands at tn; getSens uses this
    // mark to give the same time.
    recordedAt_ = tout;
    solverWasCalled = true;
    return true;
}

// ---- results ----

void IDASolver::getSens(realtype *tret, KrvVectorArray *yySout) const {
    // IDAGetSens interpolates over the last step, and here no step has been taken.
    if (!std::isnan(recordedAt_)) {
        // the (consistent) values it starts from, where it stayed
        check(IDAGetSensConsistentIC(solverMemory.get(), yySout->getNVectorArray(), nullptr),
              "IDAGetSensConsistentIC");
        *tret = recordedAt_;
        return;
    }
    check(IDAGetSens(solverMemory.get(), tret, yySout->getNVectorArray()),
          "IDAGetSens");
}

// rootsfound needs one entry per root function registered with rootInit. The values are meaningful
// after a solve that returned because of a root.
void IDASolver::getRootInfo(int *rootsfound) const {
    check(IDAGetRootInfo(solverMemory.get(), rootsfound), "IDAGetRootInfo");
}

// Returns the adjoint state at the time of the last solveB, from the start values if that call did
// not have to integrate.
void IDASolver::getB(int which, realtype *tret, KrvVector *yy,
                     KrvVector *yp) const {
    if (!std::isnan(recordedAtB_)) {
        // the values the backward problem starts from
        check(IDAGetConsistentICB(solverMemory.get(), which, yy->getNVector(),
                                  yp->getNVector()),
              "IDAGetConsistentICB");
        *tret = recordedAtB_;
        return;
    }
    check(IDAGetB(solverMemory.get(), which, tret, yy->getNVector(),
                  yp->getNVector()),
          "IDAGetB");
}

void IDASolver::getQuadB(int which, realtype *tret, KrvVector *qB) const {
    check(IDAGetQuadB(solverMemory.get(), which, tret, qB->getNVector()),
          "IDAGetQuadB");
    // The quadratures have not moved from their start values in this case, so only the reported
    // time needs replacing.
    if (!std::isnan(recordedAtB_))
        *tret = recordedAtB_;
}

// Gives the k-th derivative of the interpolating polynomial, with k = 0 for the state itself. IDAS
// accepts times within the last step it took and refuses others.
void IDASolver::getDky(realtype t, int k, KrvVector *dky) const {
    check(IDAGetDky(solverMemory.get(), t, k, dky->getNVector()),
          "IDAGetDky");
}

// The result remains owned by ami, which is why allocateSolverB wraps it with a deleter that does
// nothing.
void *IDASolver::getAdjBmem(void *ami, int which) {
    void *memB = IDAGetAdjIDABmem(ami, which);
    rethrowCallbackException(); // a refusal is reported through the handler
    return memB;
}

// ---- statistics ----

void IDASolver::getNumSteps(void *ami, long int *numsteps) const {
    // The memory is a parameter in the statistics getters, so the same code serves the forward
    // memory and the ones from getAdjBmem.
    check(IDAGetNumSteps(ami, numsteps), "IDAGetNumSteps");
}

void IDASolver::getNumRhsEvals(void *ami, long int *numrhsevals) const {
    // For a DAE the residual takes the place of the right-hand side, so its evaluations are what
    // is counted.
    check(IDAGetNumResEvals(ami, numrhsevals), "IDAGetNumResEvals");
}

void IDASolver::getNumErrTestFails(void *ami,
                                   long int *numerrtestfails) const {
    check(IDAGetNumErrTestFails(ami, numerrtestfails),
          "IDAGetNumErrTestFails");
}

void IDASolver::getNumNonlinSolvConvFails(
    void *ami, long int *numnonlinsolvconvfails) const {
    // steps that failed for want of nonlinear convergence; the routine of
    // the old name counts every failed nonlinear solve
    check(IDAGetNumStepSolveFails(ami, numnonlinsolvconvfails),
          "IDAGetNumStepSolveFails");
}

void IDASolver::getLastOrder(void *ami, int *order) const {
    check(IDAGetLastOrder(ami, order), "IDAGetLastOrder");
}

// ---- integrator state ----

Model *IDASolver::getModel() const {
    // Without memory there is no user data to ask for. Otherwise the result is whatever
    // setUserData stored.
    if (!solverMemory)
        throw KrvException(
            "Solver has not been allocated, information is not available");
    void *user_data = nullptr;
    check(IDAGetUserData(solverMemory.get(), &user_data), "IDAGetUserData");
    return static_cast<Model *>(user_data);
}

// Equality rests on the Solver part alone; integrator memory and attached objects do not count.
// The casts also keep the comparison from selecting this same overload and recursing without end.
bool operator==(const IDASolver &a, const IDASolver &b) {
    return static_cast<const Solver &>(a) == static_cast<const Solver &>(b);
}

// ---- callbacks ----

int IDASolver::fxdot(realtype t, N_Vector x, N_Vector dx, N_Vector xdot,
                     void *user_data) {
    // IDAS reads 0 as success, a positive value as a failure it may recover from with a smaller
    // step, and a negative one as a reason to stop. The body of each callback runs through
    // callbackResult because IDAS is C code, which a C++ exception must not unwind through.
    return detail::callbackResult([&] {
        if (!detail::ReintegrationGuard::allows(user_data))
            return -1; // the driver reports it, or runs again with more room
        Model_DAE *model = daeModel(user_data);
        model->fxdot(t, x, dx, xdot);
        return model->checkFinite(model->nx, N_VGetArrayPointer(xdot),
                                  "residual function");
    });
}

// The system matrix of a DAE combines the derivative by the state with cj times the derivative by
// dx; cj changes with step size and order, so the model needs it on every call.
int IDASolver::fJ(realtype t, realtype cj, N_Vector x, N_Vector dx,
                  N_Vector xdot, SUNMatrix J, void *user_data,
                  N_Vector /*tmp1*/, N_Vector /*tmp2*/, N_Vector /*tmp3*/) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->fJ(t, cj, x, dx, xdot, J);
        return model->checkFinite(J, "Jacobian");
    });
}

int IDASolver::fJSparse(realtype t, realtype cj, N_Vector x, N_Vector dx,
                        N_Vector /*xdot*/, SUNMatrix J, void *user_data,
                        N_Vector /*tmp1*/, N_Vector /*tmp2*/,
                        N_Vector /*tmp3*/) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->fJSparse(t, cj, x, dx, J);
        return model->checkFinite(J, "Jacobian");
    });
}

// Writes the product of the system matrix with v straight into Jv, for solvers attached without a
// matrix.
int IDASolver::fJv(realtype t, N_Vector x, N_Vector dx, N_Vector /*xdot*/,
                   N_Vector v, N_Vector Jv, realtype cj, void *user_data,
                   N_Vector /*tmp1*/, N_Vector /*tmp2*/) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->fJv(t, x, dx, v, Jv, cj);
        return model->checkFinite(model->nx, N_VGetArrayPointer(Jv), "Jacobian");
    });
}

int IDASolver::froot(realtype t, N_Vector x, N_Vector dx, realtype *root,
                     void *user_data) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->froot(t, x, dx, root);
        return model->checkFinite(model->ne, root, "root function");
    });
}

// Fills the residuals of all sensitivities in one call. The loop runs to the model's own parameter
// count and not to Ns, so both must agree.
int IDASolver::fsxdot(int /*Ns*/, realtype t, N_Vector x, N_Vector dx,
                      N_Vector /*xdot*/, N_Vector *sx, N_Vector *sdx,
                      N_Vector *sxdot, void *user_data, N_Vector /*tmp1*/,
                      N_Vector /*tmp2*/, N_Vector /*tmp3*/) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        for (int ip = 0; ip < model->nplist(); ++ip) {
            model->fsxdot(t, x, dx, ip, sx[ip], sdx[ip], sxdot[ip]);
            // Stops at the first sensitivity with a non-finite entry and returns 1, which lets
            // IDAS try again with a smaller step.
            if (model->checkFinite(model->nx, N_VGetArrayPointer(sxdot[ip]),
                                   "sensitivity rhs") != 0)
                return 1;
        }
        return 0;
    });
}

// x and dx are the forward solution that IDAS interpolates from its checkpoints at time t; xB and
// dxB are the adjoint values being integrated.
int IDASolver::fxBdot(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                      N_Vector dxB, N_Vector xBdot, void *user_data) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->fxBdot(t, x, dx, xB, dxB, xBdot);
        return model->checkFinite(model->nx, N_VGetArrayPointer(xBdot),
                                  "adjoint residual function");
    });
}

int IDASolver::fqBdot(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                      N_Vector dxB, N_Vector qBdot, void *user_data) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->fqBdot(t, x, dx, xB, dxB, qBdot);
        // One entry per parameter and objective block: with 3 parameters and nJ = 2, six values
        // are checked.
        return model->checkFinite(model->nplist() * model->nJ,
                                  N_VGetArrayPointer(qBdot),
                                  "adjoint quadrature function");
    });
}

// Serves dense and band matrices alike; the check goes through the matrix itself, so it does not
// need to know the layout here.
int IDASolver::fJB(realtype t, realtype cj, N_Vector x, N_Vector dx,
                   N_Vector xB, N_Vector dxB, N_Vector /*xBdot*/,
                   SUNMatrix JB, void *user_data, N_Vector /*tmp1B*/,
                   N_Vector /*tmp2B*/, N_Vector /*tmp3B*/) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->fJB(t, cj, x, dx, xB, dxB, JB);
        return model->checkFinite(JB, "Jacobian");
    });
}

int IDASolver::fJSparseB(realtype t, realtype cj, N_Vector x, N_Vector dx,
                         N_Vector xB, N_Vector dxB, N_Vector /*xBdot*/,
                         SUNMatrix JB, void *user_data, N_Vector /*tmp1B*/,
                         N_Vector /*tmp2B*/, N_Vector /*tmp3B*/) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->fJSparseB(t, cj, x, dx, xB, dxB, JB);
        return model->checkFinite(JB, "Jacobian");
    });
}

// Matrix-free counterpart of fJB: the model gets vB and cj and writes nx entries of JvB, which are
// checked like a residual.
int IDASolver::fJvB(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                    N_Vector dxB, N_Vector /*xBdot*/, N_Vector vB,
                    N_Vector JvB, realtype cj, void *user_data,
                    N_Vector /*tmp1B*/, N_Vector /*tmp2B*/) {
    return detail::callbackResult([&] {
        Model_DAE *model = daeModel(user_data);
        model->fJvB(t, x, dx, xB, dxB, vB, JvB, cj);
        return model->checkFinite(model->nx, N_VGetArrayPointer(JvB), "Jacobian");
    });
}

} // namespace kirvo
