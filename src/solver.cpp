/*
 * Prepares a CVODES or IDAS integrator for a model and holds the options that steer it. A forward
 * setup allocates and initialises the integrator memory, then attaches tolerances, linear solver
 * and sensitivities, and ends by finding consistent initial values; a backward problem can only be
 * added once that memory exists. The option setters validate and store a value, and several also
 * hand it to memory that is already live, while choices that are fixed at setup are refused from
 * then on. The solver-specific calls go through wrapper methods, so the order of calls here serves
 * both integrators.
 */
#include "kirvo/solver.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/model_dae.h"
#include "kirvo/model_ode.h"
#include "kirvo/rdata.h"
#include "kirvo/solver_idas.h"
#include "kirvo/vector.h"

#include "adjoint_checkpoints.h"
#include "kept_exceptions.h"
#include "step_rounding.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <typeinfo>

namespace kirvo {

Solver::~Solver() = default;

namespace {

/**
 * CVODES reads a model as x' = f(x), IDAS as F(x, dx) = 0: with the other
 * kind the callbacks read the wrong equations (or memory that is not there).
 * A model of neither kind is left to the caller.
 */
void refuseTheOtherKind(Solver const &solver, Model const *model) {
    // A solver that is not an IDASolver counts as a CVODES one. A model that casts to neither
    // Model_DAE nor Model_ODE passes both tests, whichever solver is used.
    bool const idas = dynamic_cast<IDASolver const *>(&solver) != nullptr;
    if (!idas && dynamic_cast<Model_DAE const *>(model))
        throw KrvException("A DAE model cannot be integrated by a CVODES "
                           "solver, which integrates ODE models: use an IDAS "
                           "solver (the model's getSolver())");
    if (idas && dynamic_cast<Model_ODE const *>(model))
        throw KrvException("An ODE model cannot be integrated by an IDAS "
                           "solver, which integrates DAE models: use a CVODES "
                           "solver (the model's getSolver())");
}

} // namespace

// Starts at the model's own t0 and lets the model fill x, dx and the state sensitivities before
// integration.
void Solver::setup(KrvVector *x, KrvVector *dx, KrvVectorArray *sx,
                   KrvVectorArray *sdx, Model *model) {
    setupForward(x, dx, sx, sdx, model, model->t0(), true);
}

// Starts at a given t0 from the values that x, dx and sx already hold: the model is not asked to
// initialise them, and its event flags are not initialised again at the end.
void Solver::setup(KrvVector *x, KrvVector *dx, KrvVectorArray *sx,
                   KrvVectorArray *sdx, Model *model, realtype t0) {
    setupForward(x, dx, sx, sdx, model, t0, false);
}

// Common part of both setup variants. The order matters: init must come before the tolerances,
// since applyTolerances throws while getMallocDone is false, and the linear solver can only be
// attached to initialised memory. With initialValues false, each step that would overwrite the
// caller's state or sensitivities is skipped.
void Solver::setupForward(KrvVector *x, KrvVector *dx, KrvVectorArray *sx,
                          KrvVectorArray *sdx, Model *model, realtype t0,
                          bool initialValues) {
    // Comes before the model fills any vector and before memory is allocated, so a refused pairing
    // leaves the solver as it was.
    refuseTheOtherKind(*this, model);
    if (initialValues)
        model->initialize(x, dx);

    allocateSolver();
    // The calls below work on this memory, so a failed allocation has to stop the setup here.
    if (!solverMemory)
        throw KrvException("Failed to allocated solver memory!");

    // x and dx must hold their start values by now, because the integrator is initialised from
    // them.
    init(x, dx, t0);
    applyTolerances();
    setErrHandlerFn();
    setUserData(model);
    setMaxNumSteps(maxsteps);
    setStabLimDet(stldet);
    rootInit(model->ne);
    initializeLinearSolver(model);

    // Without sensitivities, or for a model with no states, there is nothing to initialise and the
    // whole block is skipped.
    if (static_cast<int>(sensi) > 0 && model->nx > 0) {
        if (initialValues) {
            // An empty vector means that no initial sensitivities were set on the model, so the
            // model computes them from x instead.
            std::vector<realtype> sx0 = model->getInitialStateSensitivities();
            if (sx0.empty()) {
                model->fsx0(sx, x);
            } else {
                // The flat vector holds one run of nx values per parameter. With nx = 3, the entry
                // for ip = 1 and ix = 2 is read from index 1 * 3 + 2 = 5. A vector that is too
                // short makes at() throw.
                for (int ip = 0; ip < model->nplist(); ++ip)
                    for (int ix = 0; ix < model->nx; ++ix)
                        sx->at(ix, ip) =
                            sx0.at(static_cast<std::size_t>(ip * model->nx +
                                                            ix));
            }
            model->fsdx0();
        }
        std::vector<int> plist = model->getParameterList();
        // The adjoint method only prepares the forward run for later backward problems. The
        // forward method integrates the sensitivities along with the states, and with an empty
        // parameter list it adds nothing, so the run is then a plain state integration.
        if (sensi_meth == SensitivityMethod::adjoint) {
            adjInit();
        } else if (sensi_meth == SensitivityMethod::forward &&
                   !plist.empty()) {
            std::vector<realtype> p = model->getUnscaledParameters();
            // Sensitivity memory has to exist before parameters and tolerances can be set on it;
            // applyTolerancesFSA also takes the number of sensitivities from the solver, through
            // nplist().
            sensInit1(sx, sdx, static_cast<int>(plist.size()));
            setSensParams(p.data(), nullptr, plist.data());
            applyTolerancesFSA();
        }
    }

    // IDAS must know which components are differential and which are algebraic before it can leave
    // the algebraic ones out of the error test or correct them in calcIC, so both calls stay ahead
    // of it.
    setId(model);
    setSuppressAlg(true);
    // A DAE must start from consistent values whatever the output times
    // (the IDAS wrapper finds a usable first-step time itself).
    calcIC(model->nt() >= 2 ? model->t(1) : t0, x, dx, sx, sdx);
    // the flags belong to these values (a DAE's roots may read its
    // algebraic states or dx); nothing changes for an ODE
    if (initialValues && model->ne != 0)
        model->initHeaviside(x, dx);
}

// Adds one backward problem, starting at tB0, to a forward problem that is already set up.
// allocateSolverB writes the new problem's index to which, and each later call uses that index to
// reach the right memory. On return xB, dxB and xQB hold the start values; what they held before
// is discarded.
void Solver::setupBackwardProblem(realtype tB0,
                                  std::vector<realtype> const &dJydx_in,
                                  KrvVector *xB, KrvVector *dxB,
                                  KrvVector *xQB, int *which, Model *model) {
    if (!solverMemory)
        throw KrvException(
            "Solver for the forward problem must be setup first");

    std::vector<realtype> dJydx = dJydx_in;
    // The loop below adds to xB, so it has to start from zero.
    xB->reset();
    int const nt = model->nt();
    // Takes the values of the last output time and reorders them: dJydx has iJ running fastest, xB
    // has ix running fastest. With nxtrue = 2, nx = 6, nJ = 3 and nt = 4, the pair ix = 1, iJ = 2
    // is read from 2 + (1 + 3 * 6) * 3 = 59 and added to xB at 1 + 2 * 2 = 5.
    for (int ix = 0; ix < model->nxtrue; ++ix)
        for (int iJ = 0; iJ < model->nJ; ++iJ)
            xB->at(ix + iJ * model->nxtrue) += dJydx.at(static_cast<std::size_t>(
                iJ + (ix + (nt - 1) * model->nx) * model->nJ));
    dxB->reset();
    xQB->reset();

    allocateSolverB(which);
    // The backward problem must be initialised before it takes options, tolerances or a linear
    // solver.
    binit(*which, xB, dxB, tB0);
    setUserDataB(*which, model);
    // 100 * maxsteps in long: the product leaves int for large maxsteps
    long int const nB = maxstepsB != 0 ? static_cast<long int>(maxstepsB)
                                        : 100L * maxsteps;
    // A maxstepsB of 0 means a limit derived from the forward one: maxsteps = 10000 gives 1000000
    // backward steps.
    setMaxNumStepsB(*which, nB);
    initializeLinearSolverB(model, *which);
    // The quadratures need their own initialisation before applyQuadTolerancesASA can set
    // tolerances for them.
    qbinit(*which, xQB);
    applyTolerancesASA(*which);
    applyQuadTolerancesASA(*which);
    setStabLimDetB(*which, stldet);
    // A DAE's adjoint state at the last output time must satisfy the
    // algebraic adjoint equations before the first backward step (nothing
    // to do for ODEs).
    calcICB(*which, tB0, xB, dxB);
}

// Hands the stored rtol and atol to the forward integrator. Setters call it only when
// getMallocDone holds; any earlier call throws.
void Solver::applyTolerances() {
    if (!getMallocDone())
        throw KrvException("Solver instance was not yet set up, the "
                           "tolerances cannot be applied yet!");
    setSStolerances(rtol, atol);
}

// Gives the forward sensitivities the same tolerances as the states. It does nothing when no
// sensitivities are requested or when the solver carries none.
void Solver::applyTolerancesFSA() {
    if (!getMallocDone())
        throw KrvException("Solver instance was not yet set up, the "
                           "tolerances cannot be applied yet!");
    if (static_cast<int>(sensi) <= 0 || nplist() == 0)
        return;
    // The integrator expects one absolute tolerance per sensitivity parameter, so the scalar atol
    // is repeated nplist() times.
    std::vector<double> atols(static_cast<std::size_t>(nplist()), atol);
    setSensSStolerances(rtol, atols.data());
    // Puts the sensitivities into the error test, so they too limit the step size.
    setSensErrCon(true);
}

// Passes changed tolerances on to whatever the chosen method has live: the forward sensitivities,
// or the states of each backward problem. Quadrature tolerances are not touched here; their own
// setters apply them.
void Solver::applySensitivityTolerances() {
    if (static_cast<int>(sensi) <= 0)
        return;
    if (sensi_meth == SensitivityMethod::forward) {
        applyTolerancesFSA();
    } else if (sensi_meth == SensitivityMethod::adjoint &&
               getAdjMallocDone()) {
        for (int i = 0; i < static_cast<int>(solverMemoryB.size()); ++i)
            applyTolerancesASA(i);
    }
}

// Backward states use the same rtol and atol as the forward ones. With sensitivity order zero the
// call leaves the problem's tolerances alone.
void Solver::applyTolerancesASA(int which) {
    if (!getAdjMallocDone())
        throw KrvException("Adjoint solver instance was not yet set up, the "
                           "tolerances cannot be applied yet!");
    if (static_cast<int>(sensi) > 0)
        setSStolerancesB(which, rtol, atol);
}

// Sets the tolerances of one backward problem's quadratures, and decides whether they take part in
// the error test at all.
void Solver::applyQuadTolerancesASA(int which) {
    if (!getAdjMallocDone())
        throw KrvException("Adjoint solver instance was not yet set up, the "
                           "tolerances cannot be applied yet!");
    if (static_cast<int>(sensi) <= 0)
        return;
    // NaN marks a quadrature tolerance that was not chosen, and the general one takes its place.
    // With quad_rtol NaN and rtol 1e-8, the quadratures use 1e-8; the two tolerances fall back
    // independently.
    double const quad_rtol_eff = std::isnan(quad_rtol) ? rtol : quad_rtol;
    double const quad_atol_eff = std::isnan(quad_atol) ? atol : quad_atol;
    double const inf = std::numeric_limits<double>::infinity();
    // NaN compares unequal, so it counts as finite here
    bool const errCon =
        !(std::fabs(quad_rtol_eff) == inf || std::fabs(quad_atol_eff) == inf);
    // One infinite tolerance is enough to take the quadratures out of the step size control, even
    // if the other is finite.
    setQuadErrConB(which, errCon);
    quadSStolerancesB(which, quad_rtol_eff, quad_atol_eff);
}

// Attaches the linear solver selected by linsol. In each branch the solver comes first, because
// the Jacobian callback and the KLU ordering are settings of the solver that is attached. The
// diagonal solver gets no callback, since it builds its own approximation by difference quotients.
void Solver::initializeLinearSolver(const Model *model) {
    switch (static_cast<int>(linsol)) {
    case 1:
        dense(model->nx);
        setDenseJacFn();
        break;
    case 2:
        band(model->nx, model->ubw, model->lbw);
        setBandJacFn();
        break;
    case 3:
    case 4:
        throw KrvException("Solver currently not supported!");
    case 5:
        diag();
        break;
    case 6:
        spgmr(0, 5);
        setJacTimesVecFn();
        break;
    case 7:
        spbcg(0, std::max(5, model->nx));
        setJacTimesVecFn();
        break;
    case 8:
        sptfqmr(0, 5);
        setJacTimesVecFn();
        break;
    case 9:
        klu(model->nx, model->nnz, 0);
        setSparseJacFn();
        kluSetOrdering(static_cast<int>(ordering));
        break;
    default:
        throw KrvException("Invalid choice of solver!");
    }
}

// Backward counterpart, driven by the same linsol value, so a forward problem and its backward
// problems share one kind of linear solver. A new case has to be added to both switches, or the
// setup of one direction throws.
void Solver::initializeLinearSolverB(const Model *model, int which) {
    switch (static_cast<int>(linsol)) {
    case 1:
        denseB(which, model->nx);
        setDenseJacFnB(which);
        break;
    case 2:
        bandB(which, model->nx, model->ubw, model->lbw);
        setBandJacFnB(which);
        break;
    case 3:
    case 4:
        throw KrvException("Solver currently not supported!");
    case 5:
        diagB(which);
        break;
    case 6:
        spgmrB(which, 0, 5);
        setJacTimesVecFnB(which);
        break;
    case 7:
        spbcgB(which, 0, 5);
        setJacTimesVecFnB(which);
        break;
    case 8:
        sptfqmrB(which, 0, 5);
        setJacTimesVecFnB(which);
        break;
    case 9:
        kluB(which, model->nx, model->nnz, 0);
        setSparseJacFnB(which);
        kluSetOrderingB(which, static_cast<int>(ordering));
        break;
    default:
        throw KrvException("Invalid local Solver!");
    }
}

// Called by the integrator for its errors and warnings. It turns the message into a warning with
// an identifier built from module, function and error code, and stays silent when a more telling
// report already exists.
void Solver::wrapErrHandlerFn(int error_code, const char *module,
                              const char *function, char *msg,
                              void *eh_data) {
    // The handler's user data is a slot for an exception kept from a callback; it may be null,
    // which is why the slot is tested before it is read.
    auto *const slot = static_cast<std::exception_ptr *>(eh_data);
    // the refusal of a re-integration is reported by the driver, once, and
    // a kept exception tells what went wrong
    if (detail::ReintegrationGuard::activeTripped() || (slot && *slot))
        return;
    char buffer[256];
    char buffid[256];
    // snprintf cuts the text at 255 characters and still terminates it, so a long integrator
    // message is shortened and does not overrun the buffer.
    std::snprintf(buffer, sizeof(buffer),
                  "KIRVO ERROR: in module %s in function %s : %s ", module,
                  function, msg);
    // The codes are the integrator's own return flags. For example, -4 from function CVode in
    // module CVODES gives the identifier KIRVO:mex:CVODES:CVode:CONV_FAILURE; a code without a
    // case ends in OTHER.
    switch (error_code) {
    case 99:
        std::snprintf(buffid, sizeof(buffid), "KIRVO:mex:%s:%s:WARNING",
                      module, function);
        break;
    case -1:
        std::snprintf(buffid, sizeof(buffid), "KIRVO:mex:%s:%s:TOO_MUCH_WORK",
                      module, function);
        break;
    case -2:
        std::snprintf(buffid, sizeof(buffid), "KIRVO:mex:%s:%s:TOO_MUCH_ACC",
                      module, function);
        break;
    case -3:
        std::snprintf(buffid, sizeof(buffid), "KIRVO:mex:%s:%s:ERR_FAILURE",
                      module, function);
        break;
    case -4:
        std::snprintf(buffid, sizeof(buffid), "KIRVO:mex:%s:%s:CONV_FAILURE",
                      module, function);
        break;
    default:
        std::snprintf(buffid, sizeof(buffid), "KIRVO:mex:%s:%s:OTHER", module,
                      function);
        break;
    }
    // a host may raise an error from a warning (the user asked it to)
    try {
        // The message goes through a "%s" format, so a percent sign inside it is not taken for a
        // conversion.
        warnMsgIdAndTxt(buffid, "%s", buffer);
    } catch (...) {
        // The caller is C code, which an exception should not unwind through. It is therefore
        // stored in the slot where possible, and thrown on only if keepCurrentException reports
        // that it was not kept.
        if (!detail::keepCurrentException(slot))
            throw;
    }
}

// Copies the forward integrator's counters into entry it of the record. If the solver was never
// called or has no memory, the entry keeps its earlier value; an index outside the record's
// vectors makes at() throw.
void Solver::getDiagnosis(int it, ReturnData *rdata) const {
    if (!solverWasCalled || !solverMemory)
        return;
    void *ami = solverMemory.get();
    auto const idx = static_cast<std::size_t>(it);
    long int number;
    getNumSteps(ami, &number);
    rdata->numsteps.at(idx) = static_cast<int>(number);
    getNumRhsEvals(ami, &number);
    rdata->numrhsevals.at(idx) = static_cast<int>(number);
    getNumErrTestFails(ami, &number);
    rdata->numerrtestfails.at(idx) = static_cast<int>(number);
    getNumNonlinSolvConvFails(ami, &number);
    rdata->numnonlinsolvconvfails.at(idx) = static_cast<int>(number);
    getLastOrder(ami, &rdata->order.at(idx));
}

// Does the same for one backward problem. The getters take the memory as an argument, so the
// forward ones serve here too; the order is not recorded. An empty slot is skipped quietly, but a
// which beyond the list throws.
void Solver::getDiagnosisB(int it, ReturnData *rdata, int which) const {
    if (!solverWasCalled)
        return;
    void *ami = solverMemoryB.at(static_cast<std::size_t>(which)).get();
    if (!ami)
        return;
    auto const idx = static_cast<std::size_t>(it);
    long int number;
    getNumSteps(ami, &number);
    rdata->numstepsB.at(idx) = static_cast<int>(number);
    getNumRhsEvals(ami, &number);
    rdata->numrhsevalsB.at(idx) = static_cast<int>(number);
    getNumErrTestFails(ami, &number);
    rdata->numerrtestfailsB.at(idx) = static_cast<int>(number);
    getNumNonlinSolvConvFails(ami, &number);
    rdata->numnonlinsolvconvfailsB.at(idx) = static_cast<int>(number);
}

// Number of sensitivities the allocated solver carries, which is not read from the model's current
// parameter list.
int Solver::nplist() const {
    if (!solverMemory)
        throw KrvException(
            "Solver has not been allocated, information is not available");
    return ns_;
}

int Solver::nx() const {
    if (!solverMemory)
        throw KrvException(
            "Solver has not been allocated, information is not available");
    return static_cast<int>(nx_);
}

// Allocated memory alone is not enough: between allocation and init this is still false, and
// setters then only store their value for the coming setup.
bool Solver::getMallocDone() const { return solverMemory && initDone_; }

bool Solver::getAdjMallocDone() const { return solverMemory && adjInitDone_; }

void Solver::rethrowCallbackException() const {
    detail::rethrowKept(callbackException_);
}

Solver::BackwardObjects &Solver::backwardObjects(int which) {
    return entryOf(backwardObjects_, which);
}

// True only if at least one backward problem exists and every existing one has taken no step yet
// and cannot reach tBout from its current time. A single problem that has moved, can reach tBout
// or fails a query makes the answer false.
bool Solver::backwardProblemsStartOutOfReach(realtype tBout, NumStepsQuery numSteps,
                                             CurrentTimeQuery currentTime) const {
    bool any = false;
    for (MemoryPtr const &handle : solverMemoryB) {
        void *memB = handle.get();
        // Empty slots neither count as a problem nor spoil the result; a list of nothing but empty
        // slots returns false.
        if (!memB)
            continue;
        long int nst = 0;
        realtype tn = 0.0;
        if (numSteps(memB, &nst) != 0 || nst != 0 || currentTime(memB, &tn) != 0 ||
            !detail::unreachableFromStart(tBout, tn))
            return false;
        any = true;
    }
    return any;
}

// Assigns the fields directly, without the setters' checks and without passing anything to
// integrator memory that other may already have. A new option has to be added here and in
// operator==, which compares the same fields except the checkpoint width.
void Solver::copyOptionsTo(Solver &other) const {
    other.ism = ism;
    other.lmm = lmm;
    other.iter = iter;
    other.interpType = interpType;
    other.maxsteps = maxsteps;
    other.sensi_meth = sensi_meth;
    other.stldet = stldet;
    other.ordering = ordering;
    other.newton_maxsteps = newton_maxsteps;
    other.newton_maxlinsteps = newton_maxlinsteps;
    other.newton_preeq = newton_preeq;
    other.linsol = linsol;
    other.atol = atol;
    other.rtol = rtol;
    other.quad_atol = quad_atol;
    other.quad_rtol = quad_rtol;
    other.maxstepsB = maxstepsB;
    other.sensi = sensi;
    other.wideCheckpoints_ = wideCheckpoints_;
}

// ---- options ----

SensitivityMethod Solver::getSensitivityMethod() const { return sensi_meth; }

// Only stores the choice; the integrator sees it at the next setup.
void Solver::setSensitivityMethod(SensitivityMethod sensi_meth) {
    this->sensi_meth = sensi_meth;
}

int Solver::getNewtonMaxSteps() const { return newton_maxsteps; }

void Solver::setNewtonMaxSteps(int newton_maxsteps) {
    if (newton_maxsteps < 0)
        throw KrvException("newton_maxsteps must be a non-negative number");
    this->newton_maxsteps = newton_maxsteps;
}

bool Solver::getNewtonPreequilibration() const { return newton_preeq; }

void Solver::setNewtonPreequilibration(bool newton_preeq) {
    this->newton_preeq = newton_preeq;
}

int Solver::getNewtonMaxLinearSteps() const { return newton_maxlinsteps; }

void Solver::setNewtonMaxLinearSteps(int newton_maxlinsteps) {
    if (newton_maxlinsteps < 0)
        throw KrvException(
            "newton_maxlinsteps must be a non-negative number");
    this->newton_maxlinsteps = newton_maxlinsteps;
}

SensitivityOrder Solver::getSensitivityOrder() const { return sensi; }

// Tolerances are applied again on a live solver because the functions that set them for
// sensitivities do nothing while the order is zero.
void Solver::setSensitivityOrder(SensitivityOrder sensi) {
    this->sensi = sensi;
    if (getMallocDone())
        applySensitivityTolerances();
}

double Solver::getRelativeTolerance() const { return rtol; }

void Solver::setRelativeTolerance(double rtol) {
    if (rtol < 0)
        throw KrvException("rtol must be a non-negative number");
    // NaN, infinite or huge relative tolerances leave the integrator stuck
    // inside a single step
    if (!(rtol < 1))
        throw KrvException("rtol must be a finite number less than 1");
    this->rtol = rtol;
    if (getMallocDone()) {
        // The states come first, then whatever sensitivities are live, so both keep working with
        // the same value.
        applyTolerances();
        applySensitivityTolerances();
    }
}

double Solver::getAbsoluteTolerance() const { return atol; }

void Solver::setAbsoluteTolerance(double atol) {
    if (atol < 0)
        throw KrvException("atol must be a non-negative number");
    // NaN passes the comparison above, since NaN < 0 is false, and is caught here together with
    // infinity.
    if (!std::isfinite(atol))
        throw KrvException("atol must be a finite number");
    this->atol = atol;
    if (getMallocDone()) {
        applyTolerances();
        applySensitivityTolerances();
    }
}

double Solver::getRelativeToleranceQuadratures() const { return quad_rtol; }

void Solver::setRelativeToleranceQuadratures(double rtol) {
    if (rtol < 0)
        throw KrvException("rtol must be a non-negative number (quad_rtol)");
    // NaN stands for rtol
    if (!std::isnan(rtol) && !(rtol < 1))
        throw KrvException("quad_rtol must be a finite number less than 1, "
                           "or NaN to use rtol");
    quad_rtol = rtol;
    // The value is stored either way. Only the adjoint method has backward quadratures, and
    // problems set up later read the stored value through applyQuadTolerancesASA.
    if (sensi_meth != SensitivityMethod::adjoint)
        return;
    for (int i = 0; i < static_cast<int>(solverMemoryB.size()); ++i)
        if (solverMemoryB[static_cast<std::size_t>(i)])
            applyQuadTolerancesASA(i);
}

double Solver::getAbsoluteToleranceQuadratures() const { return quad_atol; }

void Solver::setAbsoluteToleranceQuadratures(double atol) {
    // NaN stands for atol, +Inf switches the quadratures' error control off
    if (atol < 0)
        throw KrvException("atol must be a non-negative number (quad_atol)");
    quad_atol = atol;
    if (sensi_meth != SensitivityMethod::adjoint)
        return;
    for (int i = 0; i < static_cast<int>(solverMemoryB.size()); ++i)
        if (solverMemoryB[static_cast<std::size_t>(i)])
            applyQuadTolerancesASA(i);
}

int Solver::getMaxSteps() const { return maxsteps; }

void Solver::setMaxSteps(int maxsteps) {
    if (maxsteps < 0)
        throw KrvException("maxsteps must be a non-negative number");
    this->maxsteps = maxsteps;
    // A running solver takes the new limit at once; otherwise setupForward applies it.
    if (solverMemory)
        setMaxNumSteps(this->maxsteps);
}

int Solver::getMaxStepsBackwardProblem() const { return maxstepsB; }

void Solver::setMaxStepsBackwardProblem(int maxsteps) {
    if (maxsteps < 0)
        throw KrvException("maxsteps must be a non-negative number (maxstepsB)");
    maxstepsB = maxsteps;
    for (int i = 0; i < static_cast<int>(solverMemoryB.size()); ++i)
        if (solverMemoryB[static_cast<std::size_t>(i)])
            setMaxNumStepsB(i, maxstepsB);
}

LinearMultistepMethod Solver::getLinearMultistepMethod() const { return lmm; }

// The multistep method is fixed when the integrator memory is created, so a later change could not
// take effect and is refused.
void Solver::setLinearMultistepMethod(LinearMultistepMethod lmm) {
    if (solverMemory)
        throw KrvException("Solver instance was already set up, the linear "
                           "system multistep method can no longer be "
                           "changed!");
    this->lmm = lmm;
}

NonlinearSolverIteration Solver::getNonlinearSolverIteration() const {
    return iter;
}

void Solver::setNonlinearSolverIteration(NonlinearSolverIteration iter) {
    if (solverMemory)
        throw KrvException("Solver instance was already set up, the "
                           "nonlinear system solution method can no longer "
                           "be changed!");
    this->iter = iter;
}

InterpolationType Solver::getInterpolationType() const { return interpType; }

void Solver::setInterpolationType(InterpolationType interpType) {
    if (!solverMemoryB.empty())
        throw KrvException("Adjoint solver object was already set up, the "
                           "interpolation type can no longer be changed!");
    this->interpType = interpType;
}

StateOrdering Solver::getStateOrdering() const { return ordering; }

void Solver::setStateOrdering(StateOrdering ordering) {
    this->ordering = ordering;
    // Only KLU uses an ordering. With another linear solver the value is just stored, as there is
    // nothing attached that could take it.
    if (solverMemory && linsol == LinearSolver::KLU) {
        kluSetOrdering(static_cast<int>(ordering));
        for (int i = 0; i < static_cast<int>(solverMemoryB.size()); ++i)
            if (solverMemoryB[static_cast<std::size_t>(i)])
                kluSetOrderingB(i, static_cast<int>(ordering));
    }
}

int Solver::getStabilityLimitFlag() const { return stldet; }

void Solver::setStabilityLimitFlag(int stldet) {
    // The cast folds two checks into one: -1 becomes the largest unsigned value and fails the test
    // just as 2 does, so only 0 and 1 pass.
    if (static_cast<unsigned int>(stldet) > 1)
        throw KrvException("Invalid stldet flag, valid values are %i or %i",
                           1, 0);
    this->stldet = stldet;
    if (solverMemory) {
        setStabLimDet(stldet);
        for (int i = 0; i < static_cast<int>(solverMemoryB.size()); ++i)
            if (solverMemoryB[static_cast<std::size_t>(i)])
                setStabLimDetB(i, stldet);
    }
}

LinearSolver Solver::getLinearSolver() const { return linsol; }

// The linear solver is attached during setup, so the choice has to be made before memory is
// allocated.
void Solver::setLinearSolver(LinearSolver linsol) {
    if (solverMemory)
        throw KrvException("Solver object was already set up, the linear "
                           "solver can no longer be changed!");
    this->linsol = linsol;
}

InternalSensitivityMethod Solver::getInternalSensitivityMethod() const {
    return ism;
}

void Solver::setInternalSensitivityMethod(InternalSensitivityMethod ism) {
    if (solverMemory)
        throw KrvException("Solver object was already set up, the "
                           "sensitivity method can no longer be changed!");
    this->ism = ism;
}

// Two solvers are equal when they have the same dynamic type and the same options. Integrator
// memory and progress play no part, so a solver that has run can equal a fresh one.
bool operator==(const Solver &a, const Solver &b) {
    if (typeid(a) != typeid(b))
        return false;
    // The checkpoint width is not compared: it is no option but the driver's
    // state during one run (set for a retry, cleared after it).
    return a.ism == b.ism && a.lmm == b.lmm && a.iter == b.iter &&
           a.interpType == b.interpType && a.maxsteps == b.maxsteps &&
           a.sensi_meth == b.sensi_meth && a.stldet == b.stldet &&
           a.ordering == b.ordering && a.newton_maxsteps == b.newton_maxsteps &&
           a.newton_maxlinsteps == b.newton_maxlinsteps &&
           a.newton_preeq == b.newton_preeq && a.linsol == b.linsol &&
           a.atol == b.atol && a.rtol == b.rtol &&
           a.quad_atol == b.quad_atol && a.quad_rtol == b.quad_rtol &&
           a.maxstepsB == b.maxstepsB && a.sensi == b.sensi;
}

} // namespace kirvo
