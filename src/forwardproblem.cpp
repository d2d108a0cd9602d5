#include "kirvo/forwardproblem.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/kirvo_blas.h"
#include "kirvo/model.h"
#include "kirvo/model_dae.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"
#include "kirvo/steadystate_problem.h"

#include <sundials/sundials_matrix.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

namespace kirvo {

namespace {

/** events a cascade at one time may trigger, per event of the model */
constexpr int kCascadePerEvent = 10;

// Turns the model's int sizes and indices into container indices. A negative value throws here
// instead of wrapping round to a huge unsigned number.
std::size_t idx(int i) {
    if (i < 0)
        throw std::out_of_range("negative index");
    return static_cast<std::size_t>(i);
}

// Copies as many values as src holds, so dst must be at least that long; its size is not adjusted.
void copyInto(KrvVector &dst, KrvVector const &src) {
    std::copy(src.data(), src.data() + src.getLength(), dst.data());
}

// ---- DAE models ----

/** the event formulas want x': for a DAE that is dx, not the residual */
void stateDerivative(Model *model, realtype t, KrvVector &x, KrvVector &dx,
                     KrvVector &out) {
    if (dynamic_cast<Model_DAE *>(model))
        copyInto(out, dx);
    else
        model->fxdot(t, &x, &dx, &out);
}

/**
 * The DAE's algebraic states and dx (and, when asked, the sensitivities) made
 * consistent with the differential states and the constants now in force. A
 * throwaway integrator memory does it: an adjoint run's checkpointed one must
 * not be re-initialised.
 */
void makeConsistent(Solver const &solver, Model *model, realtype t,
                    KrvVector &x, KrvVector &dx, KrvVectorArray &sx,
                    KrvVectorArray &sdx, bool withSensitivities) {
    if (!dynamic_cast<Model_DAE *>(model))
        return;
    std::unique_ptr<Solver> scratch = solver.clone();
    if (withSensitivities)
        scratch->setSensitivityMethod(SensitivityMethod::forward);
    else
        scratch->setSensitivityOrder(SensitivityOrder::none);
    scratch->setup(&x, &dx, &sx, &sdx, model, t);
}

/**
 * After a DAE's jump the algebraic states and dx must follow the new
 * differential states before the roots and the jump formulas read them.
 */
void consistentAfterJump(Solver const &solver, Model *model, realtype t,
                         KrvVector &x, KrvVector &dx, KrvVectorArray &sx,
                         KrvVectorArray &sdx) {
    makeConsistent(solver, model, t, x, dx, sx, sdx, false);
}

/**
 * A DAE's adjoint state carries no derivatives by algebraic states: fold
 * the objective derivatives dJdx (nJ by nx) of a term at (t, x, dx) onto the
 * differential states, and subtract the explicit parameter derivative this
 * leaves here, as for the data's own.
 */
void foldAlgebraicDerivatives(Model *model, realtype t, KrvVector &x,
                              KrvVector &dx, realtype *dJdx,
                              ReturnData *rdata) {
    auto *dae = dynamic_cast<Model_DAE *>(model);
    if (!dae)
        return;
    int const nJ = model->nJ;
    int const nplist = model->nplist();
    std::vector<realtype> dJdp(idx(nJ) * idx(nplist), 0.0);
    dae->foldAlgebraicDerivatives(t, &x, &dx, dJdx, dJdp.data());
    for (int ip = 0; ip < nplist; ++ip)
        for (int iJ = 0; iJ < nJ; ++iJ)
            rdata->subtractObjectiveDerivative(
                iJ, ip, dJdp[idx(iJ) + idx(ip) * idx(nJ)]);
}

/**
 * Where a crossing that jumps nothing switches the right-hand side, the
 * sensitivities move with the crossing time: sx += (xdot_old - xdot) stau.
 * stau is that of root ie, taken on the state before the crossing (x_old)
 * with the flags as they were then; ie < 0 keeps the stau in force.
 */
void shiftByCrossingTime(Model *model, realtype t,
                         std::vector<int> const &dirs, int ie,
                         KrvVector const &x_old, KrvVector const &xdot,
                         KrvVector const &xdot_old, KrvVectorArray &sx) {
    int const nx = model->nx;
    bool switched = false;
    for (int ix = 0; ix < nx; ++ix)
        switched = switched || xdot.at(ix) != xdot_old.at(ix);
    if (!switched)
        return;
    if (ie >= 0) {
        model->updateHeavisideB(dirs.data());
        try {
            model->fstau(t, ie, &x_old, &sx);
        } catch (...) {
            model->updateHeaviside(dirs);
            throw;
        }
        model->updateHeaviside(dirs);
    }
    for (int ip = 0; ip < model->nplist(); ++ip)
        for (int ix = 0; ix < nx; ++ix)
            sx.at(ix, ip) +=
                (xdot_old.at(ix) - xdot.at(ix)) * model->stau.at(idx(ip));
}

/** the last root of a stop that crossed in the given direction, or -1 */
int lastCrossing(std::vector<int> const &dirs, int direction) {
    auto const last = std::find(dirs.rbegin(), dirs.rend(), direction);
    return static_cast<int>(dirs.rend() - last) - 1;
}

} // namespace

void ForwardProblem::MatrixDeleter::operator()(SUNMatrix A) const {
    SUNMatDestroy(A);
}

ForwardProblem::ForwardProblem(ReturnData *rdata, const ExpData *edata,
                               Model *model, Solver *solver)
    : model(model), rdata(rdata), solver(solver), edata(edata),
      // the event records grow as events occur (reserveRecord)
      eventCounts(idx(model->ne), 0), rootvals(idx(model->ne), 0.0),
      rvaltmp(idx(model->ne), 0.0),
      dJydx(idx(model->nx) * idx(model->nJ) * idx(model->nt()), 0.0),
      dJzdx(model->nz > 0
                ? idx(model->nx) * idx(model->nJ) * idx(model->nMaxEvent())
                : 0,
            0.0),
      t(model->t0()), rootDirections(idx(model->ne), 0), x(model->nx),
      x_old(model->nx), dx(model->nx), dx_old(model->nx), xdot(model->nx),
      xdot_old(model->nx), sx(model->nx, model->nplist()),
      sdx(model->nx, model->nplist()), sx0(model->nx, model->nplist()) {
    if (model->nx > 0) {
        Jtmp.reset(SUNDenseMatrix(model->nx, model->nx, sunContext()));
        if (!Jtmp)
            throw std::bad_alloc();
    }
}

// The clones of the later stretches go first, then the work matrix.
ForwardProblem::~ForwardProblem() = default;

// After an event in an adjoint run the integration goes on in a clone, so calls about the running
// integration must go through here. The member solver still supplies the settings and is the
// source of the clones.
Solver *ForwardProblem::activeSolver() const {
    return stretches.empty() ? solver : stretches.back().solver;
}

bool ForwardProblem::adjointRun() const {
    return solver->getSensitivityOrder() > SensitivityOrder::none &&
           solver->getSensitivityMethod() == SensitivityMethod::adjoint;
}

bool ForwardProblem::forwardRun() const {
    return solver->getSensitivityOrder() > SensitivityOrder::none &&
           solver->getSensitivityMethod() == SensitivityMethod::forward;
}

// A failure still reaches the caller, but first the rows from rowsDone_ on are invalidated. The
// counter moves at the very end of handleDataPoint, so a row that throws while being filled counts
// as not done.
void ForwardProblem::workForwardProblem() {
    try {
        integrateAndRecord();
    } catch (...) {
        // the time a failure reports need not tell which rows were written
        rdata->invalidateRows(rowsDone_);
        throw;
    }
}

void ForwardProblem::integrateAndRecord() {
    try {
        solver->setup(&x, &dx, &sx, &sdx, model);
    } catch (HostException const &) {
        throw;
    } catch (std::exception const &e) {
        throw KrvException("KIRVO setup failed:\n(%s)", e.what());
    } catch (...) {
        throw KrvException("KIRVO setup failed due to an unknown error");
    }
    stretches.assign(1, Stretch{solver, model->t0(), -1});
    freshStart_ = true;

    if (edata)
        rdata->initializeObjectiveFunction();

    bool const forwardSensis = forwardRun();
    bool const adjoint = adjointRun();

    if (solver->getNewtonPreequilibration() ||
        (edata && !edata->fixedParametersPreequilibration.empty())) {
        handlePreequilibration();
    } else {
        rdata->x0.assign(x.data(), x.data() + model->nx);
        if (forwardSensis) {
            for (int ix = 0; ix < model->nx; ++ix)
                for (int ip = 0; ip < model->nplist(); ++ip)
                    rdata->sx0.at(idx(ip) * idx(model->nx) + idx(ix)) =
                        sx.at(ix, ip);
        }
    }

    ncheck_ = 0;
    if (edata && edata->presimulationTime > 0)
        handlePresimulation();
    sx0 = sx;

    for (int it = 0; it < model->nt(); ++it) {
        realtype const tnext = model->t(it);
        if (forwardSensis)
            activeSolver()->setStopTime(tnext);
        if (tnext > model->t0() && tnext > t) {
            while (t < tnext) {
                if (model->nx == 0) {
                    t = tnext;
                } else if (std::isinf(tnext)) {
                    SteadystateProblem sstate(&t, &x, &sx);
                    sstate.workSteadyStateProblem(rdata, activeSolver(),
                                                  model, it);
                } else if (withinRoundingOfStart(tnext)) {
                    // the data point takes the state (and sensitivities)
                    // at t, and the backward pass stops there
                    break;
                } else {
                    int const status =
                        adjoint ? activeSolver()->solveF(tnext, &x, &dx, &t,
                                                         1, &ncheck_)
                                : activeSolver()->solve(tnext, &x, &dx, &t, 1);
                    freshStart_ = false;
                    if (status == 2 ||
                        (adjoint && t == tnext && rootAtOutputTime()))
                        handleEvent(&lastEventTime, false);
                }
            }
        }
        handleDataPoint(it);
    }

    // without output times no row has shown the initial states
    if (model->checkFinite(model->nx, rdata->x0.data(), "x0") != 0)
        throw IntegrationFailure(-99, t);

    if (model->nz > 0)
        getEventOutput();

    if (!edata)
        rdata->invalidateLLH();

    storeJacobianAndDerivativeInReturnData();
}

void ForwardProblem::handlePreequilibration() {
    std::vector<realtype> savedConstants;
    bool replaced = false;
    if (edata && !edata->fixedParametersPreequilibration.empty()) {
        std::size_t const n = edata->fixedParametersPreequilibration.size();
        // The length is checked before the constants are replaced, so a mismatch leaves the model
        // as it was.
        if (n != static_cast<std::size_t>(model->nk()))
            throw KrvException(
                "Number of fixed parameters (%d) in model does not match "
                "preequilibration parameters in ExpData (%zd).",
                model->nk(), static_cast<ssize_t>(n));
        savedConstants = model->getFixedParameters();
        model->setFixedParameters(edata->fixedParametersPreequilibration);
        replaced = true;
    }

    SteadystateProblem sstate(&t, &x, &sx);
    // The steady state is not tied to an output row, hence -1 as the index.
    sstate.workSteadyStateProblem(rdata, solver, model, -1);

    // The constants must be back before the next call, because it recomputes the initial states
    // that depend on fixed parameters.
    if (replaced)
        model->setFixedParameters(savedConstants);

    updateAndReinitStatesAndSensitivities();
}

void ForwardProblem::handlePresimulation() {
    std::vector<realtype> savedConstants;
    bool replaced = false;
    if (!edata->fixedParametersPresimulation.empty()) {
        std::size_t const n = edata->fixedParametersPresimulation.size();
        if (n != static_cast<std::size_t>(model->nk()))
            throw KrvException(
                "Number of fixed parameters (%d) in model does not match "
                "presimulation parameters in ExpData (%zd).",
                model->nk(), static_cast<ssize_t>(n));
        savedConstants = model->getFixedParameters();
        model->setFixedParameters(edata->fixedParametersPresimulation);
        replaced = true;
    }

    realtype const t0 = model->t0();
    t = t0 - edata->presimulationTime;
    // The flags were set for the start time; the pre-simulation starts
    // earlier and switches them at the roots it crosses.
    if (model->ne > 0) {
        model->setT0(t);
        try {
            model->initHeaviside(&x, &dx);
        } catch (...) {
            model->setT0(t0);
            throw;
        }
        model->setT0(t0);
    }
    updateAndReinitStatesAndSensitivities();

    // The checkpointed memory of an adjoint run must not store the
    // pre-simulation, and its sensitivities are needed at t0 (the backward
    // pass stops there): integrate this stretch on a forward-sensitivity
    // clone instead.
    Solver *presim = solver;
    std::unique_ptr<Solver> fsaSolver;
    if (adjointRun() && model->nplist() > 0 && model->nx > 0) {
        fsaSolver = solver->clone();
        fsaSolver->setSensitivityMethod(SensitivityMethod::forward);
        fsaSolver->setup(&x, &dx, &sx, &sdx, model, t);
        presim = fsaSolver.get();
    }
    bool const withSensis =
        presim->getSensitivityOrder() > SensitivityOrder::none &&
        presim->getSensitivityMethod() == SensitivityMethod::forward &&
        model->nplist() > 0;

    // Roots on the way only switch the Heaviside flags: events are not
    // handled or recorded before the start time.
    std::vector<int> roots(idx(model->ne), 0);
    while (model->nx > 0 && t < t0) {
        int const status = presim->solve(t0, &x, &dx, &t, 1);
        if (status != 2)
            continue;
        presim->getRootInfo(roots.data());
        if (withSensis) {
            presim->getSens(&t, &sx);
            x_old = x;
            stateDerivative(model, t, x, dx, xdot_old);
        }
        model->updateHeaviside(roots);
        if (withSensis) {
            // No jumps here: the crossings only shift the sensitivities, by
            // the change of the right-hand side (a DAE's dx after the
            // switch).
            consistentAfterJump(*solver, model, t, x, dx, sx, sdx);
            stateDerivative(model, t, x, dx, xdot);
            int ie = lastCrossing(roots, 1);
            if (ie < 0)
                ie = lastCrossing(roots, -1);
            shiftByCrossingTime(model, t, roots, ie, x_old, xdot, xdot_old,
                                sx);
        }
        presim->reInit(t, &x, &dx);
        if (withSensis)
            presim->sensReInit(&sx, &sdx);
    }
    if (withSensis && model->nx > 0)
        presim->getSens(&t, &sx);

    if (replaced)
        model->setFixedParameters(savedConstants);

    t = t0;
    updateAndReinitStatesAndSensitivities();
}

void ForwardProblem::updateAndReinitStatesAndSensitivities() {
    bool const sensis =
        solver->getSensitivityOrder() > SensitivityOrder::none;
    model->fx0_fixedParameters(&x);
    if (sensis)
        model->fsx0_fixedParameters(&sx, &x);
    // A pre-phase may have run with other constants: a DAE's algebraic
    // states and their sensitivities must follow the constants now in force.
    makeConsistent(*solver, model, t, x, dx, sx, sdx,
                   sensis && model->nplist() > 0);
    solver->reInit(t, &x, &dx);
    freshStart_ = true;
    rdata->x0.assign(x.data(), x.data() + model->nx);
    if (sensis) {
        for (int ip = 0; ip < model->nplist(); ++ip)
            for (int ix = 0; ix < model->nx; ++ix)
                rdata->sx0.at(idx(ip) * idx(model->nx) + idx(ix)) =
                    sx.at(ix, ip);
        // without a parameter list the integrator has no sensitivities
        if (solver->getSensitivityMethod() == SensitivityMethod::forward &&
            model->nplist() > 0)
            solver->sensReInit(&sx, &sdx);
    }
}

// Writes one output row from the current point and notes it as a stop, with false marking a data
// point rather than an event. The row counts as done only after its values have passed the
// finiteness checks.
void ForwardProblem::handleDataPoint(int it) {
    stops.push_back(Stop{t, it, false});
    if (model->nx > 0) {
        // Rows of states lie one after another: with nx = 3, row 2 starts at entry 6.
        std::size_t const start = idx(it) * static_cast<std::size_t>(model->nx);
        if (start >= rdata->x.size())
            throw std::out_of_range("ForwardProblem::handleDataPoint");
        std::copy(x.data(), x.data() + model->nx, rdata->x.begin() + start);
    }
    // A row at the start time has no integration behind it, so there are no solver statistics to
    // fetch.
    if (model->t(it) > model->t0())
        activeSolver()->getDiagnosis(it, rdata);
    getDataOutput(it);
    // The integrator can report success with states it never computed (a
    // step of size 0), and a start-time row is not integrated at all.
    if (rdata->checkFiniteRow(it, *model) != 0 ||
        (edata && rdata->checkFiniteObjective(*model) != 0))
        throw IntegrationFailure(-99, t);
    rowsDone_ = it + 1;
}

void ForwardProblem::getDataOutput(int it) {
    model->fy(it, rdata);
    model->fsigmay(it, rdata, edata);
    model->fJy(it, rdata, edata);
    model->fres(it, rdata, edata);
    model->fchi2(it, rdata);
    if (solver->getSensitivityOrder() > SensitivityOrder::none &&
        model->nplist() > 0) {
        prepDataSensis(it);
        if (solver->getSensitivityMethod() == SensitivityMethod::forward)
            getDataSensisFSA(it);
    }
}

void ForwardProblem::prepDataSensis(int it) {
    model->fdydx(it, rdata);
    model->fdydp(it, rdata);
    if (!edata)
        return;
    model->fdsigmaydp(it, rdata, edata);
    model->fdJydy(it, rdata, edata);
    model->fdJydsigma(it, rdata, edata);
    model->fdJydx(&dJydx, it, edata, rdata);
    model->fdJydp(it, edata, rdata);
    if (adjointRun() && std::isfinite(model->t(it))) {
        std::size_t const block = idx(model->nx) * idx(model->nJ);
        if ((idx(it) + 1) * block > dJydx.size())
            throw std::out_of_range("ForwardProblem: dJydx");
        foldAlgebraicDerivatives(model, t, x, dx, &dJydx[idx(it) * block],
                                 rdata);
    }
}

void ForwardProblem::getDataSensisFSA(int it) {
    realtype const tit = model->t(it);
    // an output within rounding of the start time is not integrated to
    if (std::isfinite(tit) && tit > model->t0() && t > model->t0())
        activeSolver()->getSens(&t, &sx);
    int const nplist = model->nplist();
    for (int ix = 0; ix < model->nx; ++ix)
        for (int ip = 0; ip < nplist; ++ip)
            rdata->sx.at((idx(it) * idx(nplist) + idx(ip)) * idx(model->nx) +
                         idx(ix)) =
                sx.at(ix, ip);
    model->fdsigmaydp(it, rdata, edata);
    model->fsy(it, rdata);
    if (edata) {
        model->fsJy(it, dJydx, rdata);
        model->fsres(it, rdata, edata);
        model->fFIM(it, rdata);
    }
}

void ForwardProblem::storeJacobianAndDerivativeInReturnData() {
    model->fxdot(t, &x, &dx, &xdot);
    rdata->xdot.assign(xdot.data(), xdot.data() + model->nx);
    if (model->nx <= 0)
        return;
    model->fJ(t, 0.0, &x, &dx, &xdot, Jtmp.get());
    int const nx = model->nx;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nx; ++j)
            rdata->J.at(idx(i) * idx(nx) + idx(j)) =
                SM_ELEMENT_D(Jtmp.get(), i, j);
}

bool ForwardProblem::withinRoundingOfStart(realtype tout) const {
    // The test matters only right after a start or restart. Once a solve call has returned, the
    // flag is false and close output times are passed to the integrator as usual.
    if (!freshStart_)
        return false;
    // CVODES refuses tout within two units of rounding of its start, IDAS
    // within about eight; the margin keeps clear of a first step that small.
    realtype const tround = std::numeric_limits<realtype>::epsilon() *
                            std::max(std::fabs(t), std::fabs(tout));
    // Near t = 1 the limit is about 3.6e-15: an output 1e-15 away takes the current state, one
    // 1e-14 away is integrated.
    return std::fabs(tout - t) <= 16.0 * tround;
}

// ---- events ----

void ForwardProblem::reserveRecord(int k) {
    // Makes room for record k, and never shrinks. The root history is flat with ne entries per
    // record, so k = 2 and ne = 3 need 9.
    std::size_t const n = idx(k) + 1;
    std::size_t const ne = idx(model->ne);
    if (eventTimes.size() < n)
        eventTimes.resize(n, 0.0);
    if (rootHistory.size() < n * ne)
        rootHistory.resize(n * ne, 0);
    // snapshots only where the backward pass needs them, made as events occur
    if (adjointRun() && x_disc.size() < n) {
        KrvVector const zero(model->nx);
        x_disc.resize(n, zero);
        xdot_disc.resize(n, zero);
        xdot_old_disc.resize(n, zero);
    }
}

// Tells whether a root lies exactly at the output time that an adjoint solve has just reached. If
// so, rootMask_ keeps those roots for handleEvent, which applies the mask to the directions and
// clears it. A root whose function is not zero here is not handled now.
bool ForwardProblem::rootAtOutputTime() {
    int const ne = model->ne;
    if (ne <= 0)
        return false;
    // The checkpointed integration steps past the output time and returns
    // there even when it found a root exactly at it; the plain integration
    // returns such a root at the output time. The root directions are then
    // already known: keep the roots whose function is zero here.
    std::vector<int> found(idx(ne), 0);
    activeSolver()->getRootInfo(found.data());
    model->froot(t, &x, &dx, rootvals.data());
    bool any = false;
    for (int ie = 0; ie < ne; ++ie) {
        if (found[idx(ie)] != 0 && rootvals.at(idx(ie)) == 0.0)
            any = true;
        else
            found[idx(ie)] = 0;
    }
    if (any)
        rootMask_ = found;
    return any;
}

void ForwardProblem::startNewStretch() {
    // The clone starts from the states after the jump, while the previous solver stays alive with
    // its checkpoints. The vector owns the clone through a pointer, so the raw pointer stored in
    // the stretch stays valid when the vector grows.
    std::unique_ptr<Solver> next = solver->clone();
    next->setup(&x, &dx, &sx, &sdx, model, t);
    stretches.push_back(Stretch{next.get(), t, primaryRecord_});
    stretchSolvers_.push_back(std::move(next));
    // The count of checkpoints belongs to one solver, so it starts again with the new one.
    ncheck_ = 0;
}

void ForwardProblem::handleEvent(realtype *lastEventTime, bool seflag) {
    // Events that a jump triggers at the same time are handled one after
    // the other here, not by recursion: jumps that keep re-arming roots
    // would otherwise recurse until the stack runs out.
    int const limit = kCascadePerEvent * std::max(model->ne, 1);
    int secondaries = 0;
    for (bool secondary = seflag; handleStop(lastEventTime, secondary);
         secondary = true) {
        if (++secondaries > limit)
            throw KrvException(
                "KIRVO event cascade at t = %g does not settle: the jumps "
                "triggered more than %d further events at that time (%d per "
                "event of the model); a jump keeps re-arming a root",
                t, limit, kCascadePerEvent);
    }

    if (!seflag) {
        bool const forwardSensis = forwardRun();
        if (adjointRun())
            startNewStretch();
        else
            activeSolver()->reInit(t, &x, &dx);
        freshStart_ = true;
        // sensitivities first: a DAE's consistent values include theirs
        bool const sensis = forwardSensis && model->nplist() > 0;
        if (sensis)
            activeSolver()->sensReInit(&sx, &sdx);
        activeSolver()->calcIC(t, &x, &dx, sensis ? &sx : nullptr,
                               sensis ? &sdx : nullptr);
    }
}

bool ForwardProblem::handleStop(realtype *lastEventTime, bool seflag) {
    int const ne = model->ne;
    long long const recordLimit =
        static_cast<long long>(model->nMaxEvent()) * ne;
    bool const adjoint = adjointRun();
    bool const forwardSensis = forwardRun();
    // The backward pass must undo every event, so adjoint runs record
    // events beyond the output limit as well.
    bool const record = iroot < recordLimit || adjoint;

    model->froot(t, &x, &dx, rootvals.data());
    if (!seflag) {
        activeSolver()->getRootInfo(rootDirections.data());
        for (std::size_t ie = 0; ie < rootMask_.size(); ++ie)
            if (rootMask_[ie] == 0)
                rootDirections.at(ie) = 0;
        rootMask_.clear();
    }

    if (record && ne > 0) {
        reserveRecord(iroot);
        std::copy(rootDirections.begin(), rootDirections.end(),
                  rootHistory.begin() +
                      static_cast<std::ptrdiff_t>(idx(iroot) * idx(ne)));
    }
    rvaltmp = rootvals;

    if (!seflag) {
        if (forwardSensis)
            activeSolver()->getSens(&t, &sx);
        if (t == *lastEventTime)
            throw KrvException(
                "KIRVO is stuck in an event, as the initialstep-size after "
                "the event is too small. To fix this, increase absolute and "
                "relative tolerances!");
        *lastEventTime = t;
        primaryRecord_ = iroot;
    }

    // getEventOutput notes which output belongs to this crossing
    outputRecord_ = record ? iroot : -1;
    if (model->nz > 0)
        getEventOutput();
    outputRecord_ = -1;

    if (solver->getSensitivityOrder() > SensitivityOrder::none) {
        x_old = x;
        if (forwardSensis || adjoint) {
            // adjoint jumps receive the right-hand sides before and after
            stateDerivative(model, t, x, dx, xdot);
            xdot_old = xdot;
            dx_old = dx;
        }
        if (forwardSensis && !seflag) {
            for (int ie = 0; ie < ne; ++ie)
                if (rootDirections.at(idx(ie)) == 1)
                    model->fstau(t, ie, &x, &sx);
        }
        if (adjoint) {
            copyInto(x_disc.at(idx(iroot)), x);
            copyInto(xdot_old_disc.at(idx(iroot)), xdot_old);
        }
    }

    model->updateHeaviside(rootDirections);
    applyEventBolus();
    consistentAfterJump(*solver, model, t, x, dx, sx, sdx);

    if (iroot >= recordLimit)
        warnMsgIdAndTxt("KIRVO:mex:TOO_MUCH_EVENT",
                        "Event was recorded but not reported as the number "
                        "of occured events exceeded (nmaxevents)*(number of "
                        "events in model definition)!");
    // An event past the limit is not recorded, but it acts in full: the
    // sensitivities jump and restart with the states, and a jump may trigger
    // further events, or every later result would be wrong.
    if (record) {
        eventTimes.at(idx(iroot)) = t;
        stops.push_back(Stop{t, iroot, true});
        ++iroot;
    }

    if (forwardSensis) {
        stateDerivative(model, t, x, dx, xdot);
        applyEventSensiBolusFSA();
        // A stop with a rising crossing leaves the shift to its jump (the
        // model's sensitivity jump holds the whole change of the right-hand
        // side); one with falling crossings only takes the crossing time of
        // its last one, or, when secondary, its primary event's (in force).
        if (lastCrossing(rootDirections, 1) < 0)
            shiftByCrossingTime(model, t, rootDirections,
                                seflag ? -1 : lastCrossing(rootDirections, -1),
                                x_old, xdot, xdot_old, sx);
    } else if (adjoint) {
        stateDerivative(model, t, x, dx, xdot);
        copyInto(xdot_disc.at(idx(iroot - 1)), xdot);
    }

    // secondary events: roots whose sign the jump changed
    model->froot(t, &x, &dx, rootvals.data());
    int secondary = 0;
    for (int ie = 0; ie < ne; ++ie) {
        int &dir = rootDirections.at(idx(ie));
        if (dir != 0) {
            dir = 0;
        } else if (rvaltmp.at(idx(ie)) * rootvals.at(idx(ie)) < 0) {
            dir = rootvals.at(idx(ie)) > rvaltmp.at(idx(ie)) ? 1 : -1;
            ++secondary;
        } else {
            dir = 0;
        }
    }
    return secondary > 0;
}

// Adds the jumps of the events with direction 1; a falling root just switches its flag. The jumps
// are applied one by one, so a later event's formula sees the states already changed by an earlier
// one.
void ForwardProblem::applyEventBolus() {
    for (int ie = 0; ie < model->ne; ++ie) {
        if (rootDirections.at(idx(ie)) != 1)
            continue;
        // In forward and adjoint sensitivity runs both derivative arguments still hold the value
        // from before the jump here.
        model->fdeltax(ie, t, &x, &xdot, &xdot_old);
        kirvo_daxpy(model->nx, 1.0, model->deltax.data(), 1, x.data(), 1);
    }
}

void ForwardProblem::applyEventSensiBolusFSA() {
    for (int ie = 0; ie < model->ne; ++ie) {
        if (rootDirections.at(idx(ie)) != 1)
            continue;
        model->fdeltasx(ie, t, &x_old, &sx, &xdot, &xdot_old);
        for (int ip = 0; ip < model->nplist(); ++ip) {
            if (model->deltasx.size() <
                idx(ip + 1) * static_cast<std::size_t>(model->nx))
                throw std::out_of_range("ForwardProblem: deltasx");
            kirvo_daxpy(model->nx, 1.0,
                        &model->deltasx[idx(ip) * idx(model->nx)], 1,
                        sx.data(ip), 1);
        }
    }
}

// Has two uses. During integration it writes one output for each event with direction 1 that has a
// free slot. At the last output time it takes the events regardless of direction and repeats until
// the slots are full: with a limit of 3, an event that occurred once gets two more outputs.
void ForwardProblem::getEventOutput() {
    realtype const tlast = model->t(model->nt() - 1);
    int const nmaxevent = model->nMaxEvent();
    auto slotsLeft = [&]() {
        return std::any_of(eventCounts.begin(), eventCounts.end(),
                           [&](int c) { return c < nmaxevent; });
    };
    do {
        if (t == tlast)
            model->froot(t, &x, &dx, rootvals.data());
        for (int ie = 0; ie < model->ne; ++ie) {
            int const kz = eventCounts.at(idx(ie));
            if (kz >= nmaxevent ||
                !(rootDirections.at(idx(ie)) == 1 || t == tlast))
                continue;
            model->fz(kz, ie, t, &x, rdata);
            if (edata) {
                model->fsigmaz(t, ie, eventCounts.data(), rdata, edata);
                model->fJz(kz, rdata, edata);
                if (t == tlast) {
                    // The root value is stored in addition at the last output time, for outputs
                    // that did not come from a crossing as well.
                    model->frz(kz, ie, t, &x, rdata);
                    model->fJrz(kz, rdata, edata);
                }
            }
            if (solver->getSensitivityOrder() > SensitivityOrder::none) {
                prepEventSensis(ie);
                if (solver->getSensitivityMethod() ==
                    SensitivityMethod::forward)
                    getEventSensisFSA(ie);
            }
            // The count moves last, because the sensitivity calls above read it as the slot of the
            // current output.
            ++eventCounts.at(idx(ie));
        }
    } while (t == tlast && slotsLeft());
}

void ForwardProblem::prepEventSensis(int ie) {
    if (!edata)
        return;
    realtype const tlast = model->t(model->nt() - 1);
    for (int iz = 0; iz < model->nztrue; ++iz) {
        if (model->z2event.at(idx(iz)) - 1 != ie)
            continue;
        // the outputs filled at the last output time are those of its state
        if (t == tlast) {
            model->fdzAtFixedTime(t, ie, &x);
            model->fdrzdp(t, ie, &x);
            model->fdrzdx(t, ie, &x);
        } else {
            model->fdzdp(t, ie, &x);
            model->fdzdx(t, ie, &x);
        }
        break;
    }
    model->fsigmaz(t, ie, eventCounts.data(), rdata, edata);
    model->fdsigmazdp(t, ie, eventCounts.data(), rdata, edata);
    int const kz = eventCounts.at(idx(ie));
    model->fdJzdz(kz, rdata, edata);
    model->fdJzdsigma(kz, rdata, edata);
    if (t == tlast) {
        model->fdJrzdz(kz, rdata, edata);
        model->fdJrzdsigma(kz, rdata, edata);
    }
    if (adjointRun()) {
        // what this output adds, for the backward pass to add at this stop
        std::size_t const len = idx(model->nx) * idx(model->nJ);
        std::size_t const start = idx(kz) * len;
        if (start + len > dJzdx.size())
            throw std::out_of_range("ForwardProblem: dJzdx");
        std::vector<realtype> const before(dJzdx.begin() + start,
                                           dJzdx.begin() + start + len);
        model->fdJzdx(&dJzdx, kz, t, edata, rdata);
        if (eventObjectiveTerms.empty() ||
            eventObjectiveTerms.back().record != outputRecord_)
            eventObjectiveTerms.push_back(
                {outputRecord_, std::vector<realtype>(len, 0.0)});
        std::vector<realtype> added(len);
        for (std::size_t i = 0; i < len; ++i)
            added[i] = dJzdx[start + i] - before[i];
        // at a steady state the terms meet the full sensitivities instead
        if (std::isfinite(t))
            foldAlgebraicDerivatives(model, t, x, dx, added.data(), rdata);
        std::vector<realtype> &term = eventObjectiveTerms.back().dJzdx;
        for (std::size_t i = 0; i < len; ++i)
            term[i] += added[i];
    } else {
        model->fdJzdx(&dJzdx, kz, t, edata, rdata);
    }
    model->fdJzdp(kz, t, edata, rdata);
    if (solver->getSensitivityMethod() == SensitivityMethod::adjoint &&
        model->nz > 0) {
        int const nJ = model->nJ;
        for (int ip = 0; ip < model->nplist(); ++ip)
            for (int iJ = 0; iJ < nJ; ++iJ)
                rdata->subtractObjectiveDerivative(
                    iJ, ip, model->dJzdp.at(idx(iJ) + idx(ip) * idx(nJ)));
    }
}

// Computes the forward sensitivities of one event output. At the last output time the output need
// not be a crossing, so separate formulas are used and the root value's sensitivities are added.
// The count must not have moved yet, since it selects the slot.
void ForwardProblem::getEventSensisFSA(int ie) {
    realtype const tlast = model->t(model->nt() - 1);
    int const kz = eventCounts.at(idx(ie));
    if (t == tlast) {
        model->fsz_tf(eventCounts.data(), ie, rdata);
        model->fsrz(kz, ie, t, &x, &sx, rdata);
    } else {
        model->fsz(kz, ie, t, &x, &sx, rdata);
    }
    if (edata)
        model->fsJz(kz, dJzdx, &sx, rdata);
}

} // namespace kirvo
