#include "kirvo/backwardproblem.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/model_dae.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kirvo {

namespace {

std::size_t idx(int i) {
    if (i < 0)
        throw std::out_of_range("negative index");
    return static_cast<std::size_t>(i);
}

/** M^T xB for a DAE (M at t, x), xB itself for an ODE: what the adjoint
 *  state pairs the sensitivities with */
KrvVector adjointPairing(Model *model, realtype t, KrvVector const &x,
                         KrvVector const &xB) {
    auto *dae = dynamic_cast<Model_DAE *>(model);
    if (!dae)
        return xB;
    int const nx = model->nx;
    KrvVector xm = x;
    dae->fM(t, xm.getNVector());
    KrvVector out(nx);
    for (int j = 0; j < nx; ++j)
        for (int i = 0; i < nx; ++i)
            out.at(j) += dae->M.at(idx(i) + idx(j) * idx(nx)) * xB.at(i);
    return out;
}

/**
 * The adjoint state as it meets the initial sensitivities: xB itself, for a
 * DAE M^T xB at the start (its algebraic adjoints pair with no sensitivity).
 */
KrvVector adjointAtStart(Model *model, ReturnData const *rdata,
                         KrvVector const &xB) {
    KrvVector x0(model->nx);
    for (int ix = 0; ix < model->nx; ++ix)
        x0.at(ix) = rdata->x0.at(idx(ix));
    return adjointPairing(model, model->t0(), x0, xB);
}

/**
 * The backward integration restarts at every stop and refuses a target
 * within rounding of its start: the adjoint state there is the one at t.
 */
bool withinRounding(realtype t, realtype tout) {
    realtype const tround = std::numeric_limits<realtype>::epsilon() *
                            std::max(std::fabs(t), std::fabs(tout));
    return std::fabs(tout - t) <= 16.0 * tround;
}

} // namespace

// Only adjoint runs need the adjoint vectors: other runs make none (a run's
// fixed cost counts in a fit of thousands of calls).
BackwardProblem::BackwardProblem(const ForwardProblem *fwd)
    : BackwardProblem(fwd, fwd->adjointRun() && fwd->model->nx > 0 &&
                               fwd->model->nplist() > 0) {}

BackwardProblem::BackwardProblem(const ForwardProblem *fwd, bool adjoint)
    : model(fwd->model), rdata(fwd->rdata), solver(fwd->solver), t(fwd->t),
      llhS0(adjoint ? idx(fwd->model->nJ) * idx(fwd->model->nplist()) : 0,
            0.0),
      xB(adjoint ? fwd->model->nx : 0), dxB(adjoint ? fwd->model->nx : 0),
      xQB(adjoint ? fwd->model->nJ * fwd->model->nplist() : 0),
      dJydx(fwd->dJydx), fwd_(*fwd) {
    // After a steady state at an infinite output time the integrators
    // stopped at the last finite stop (or never left the start time).
    if (!std::isfinite(t)) {
        t = model->t0();
        for (ForwardProblem::Stop const &stop : fwd_.stops)
            if (std::isfinite(stop.t) && stop.t > t)
                t = stop.t;
    }
}

void BackwardProblem::startStretchB(int is) {
    currentStretch_ = is;
    Solver *s = fwd_.stretches.at(idx(is)).solver;
    // Root finding must be off before the integrator re-integrates the
    // forward problem between checkpoints.
    s->turnOffRootFinding();
    std::vector<realtype> const carriedB(xB.data(),
                                         xB.data() + xB.getLength());
    std::vector<realtype> const carriedQB(xQB.data(),
                                          xQB.data() + xQB.getLength());
    s->setupKRVB(this, model);
    std::copy(carriedB.begin(), carriedB.end(), xB.data());
    std::copy(carriedQB.begin(), carriedQB.end(), xQB.data());
}

void BackwardProblem::workBackwardProblem() {
    if (model->nx <= 0 ||
        solver->getSensitivityOrder() <= SensitivityOrder::none ||
        solver->getSensitivityMethod() != SensitivityMethod::adjoint ||
        model->nplist() == 0)
        return;

    // The backward problem of the last stretch starts with the objective's
    // state derivatives at the last output time, which is the last stop.
    currentStretch_ = static_cast<int>(fwd_.stretches.size()) - 1;
    Solver *s = fwd_.stretches.at(idx(currentStretch_)).solver;
    // Without an output time after t0 nothing was integrated: the data
    // meet the initial sensitivities directly (IDAS also refuses a backward
    // problem that has no forward solution).
    bool const integrated = t > model->t0();
    // An event at the last output time starts a stretch that never
    // integrates: IDAS refuses a backward problem on it, and the walk
    // below leaves it at that event for the stretch before.
    int const lastStretch = currentStretch_;
    emptyLast_ = currentStretch_ > 0 &&
                 fwd_.stretches.at(idx(currentStretch_)).tstart == t;
    bool const emptyLast = emptyLast_;
    if (integrated && !emptyLast) {
        s->turnOffRootFinding();
        s->setupKRVB(this, model);
    } else if (integrated) {
        // what the setup would start from: the last data point's term
        int const nt = model->nt();
        for (int ix = 0; ix < model->nxtrue; ++ix)
            for (int iJ = 0; iJ < model->nJ; ++iJ)
                xB.at(ix + iJ * model->nxtrue) += dJydx.at(
                    idx(iJ) + (idx(ix) + idx(nt - 1) * idx(model->nx)) *
                                  idx(model->nJ));
    }

    int istop = static_cast<int>(fwd_.stops.size()) - 1;
    // Data at infinite output times have no place on the time axis: their
    // gradient goes through the steady-state sensitivities.
    bool const steadyStateEnd =
        istop >= 0 && !std::isfinite(fwd_.stops.at(idx(istop)).t);
    if (steadyStateEnd)
        xB.reset();
    else if (integrated && istop >= 0 &&
             !fwd_.stops.at(idx(istop)).isEvent &&
             fwd_.stops.at(idx(istop)).index == rdata->nt - 1)
        --istop;
    // event outputs filled at the last output time after the last stop
    // (at a steady state they go through its sensitivities instead)
    bool const lastTerms = !steadyStateEnd && addEventObjectiveTerms(-1);
    if (integrated && !emptyLast) {
        s->reInitB(which, t, &xB, &dxB);
        // a DAE's algebraic adjoints follow the terms just added
        if (lastTerms)
            s->calcICB(which, t, &xB, &dxB);
    }

    // Walk the forward pass's stops in reverse order.
    for (; istop >= 0; --istop) {
        ForwardProblem::Stop const stop = fwd_.stops.at(idx(istop));
        if (!std::isfinite(stop.t))
            continue;
        s = fwd_.stretches.at(idx(currentStretch_)).solver;
        if (t > stop.t && !withinRounding(t, stop.t)) {
            s->solveB(stop.t, 1);
            s->getB(which, &t, &xB, &dxB);
            s->getQuadB(which, &t, &xQB);
        }
        if (stop.isEvent) {
            handleEventB(stop.index);
            if (currentStretch_ > 0 &&
                stop.index ==
                    fwd_.stretches.at(idx(currentStretch_)).firstRecord)
                startStretchB(currentStretch_ - 1);
        } else {
            handleDataPointB(stop.index);
        }
        if (!integrated || (emptyLast && currentStretch_ == lastStretch))
            continue;
        s = fwd_.stretches.at(idx(currentStretch_)).solver;
        s->reInitB(which, t, &xB, &dxB);
        s->quadReInitB(which, &xQB);
        s->calcICB(which, t, &xB, &dxB);
    }

    s = fwd_.stretches.at(idx(currentStretch_)).solver;
    if (t > model->t0() && !withinRounding(t, model->t0())) {
        s->solveB(model->t0(), 1);
        s->getQuadB(which, &t, &xQB);
        s->getB(which, &t, &xB, &dxB);
    }

    int const nJ = model->nJ;
    int const nplist = model->nplist();
    int const nxtrue = model->nxtrue;
    if (nJ <= 0)
        return;

    KrvVector const xB0 = adjointAtStart(model, rdata, xB);
    for (int iJ = 0; iJ < nJ; ++iJ) {
        for (int ip = 0; ip < nplist; ++ip) {
            realtype sum = 0.0;
            if (iJ == 0) {
                for (int ix = 0; ix < nxtrue; ++ix)
                    sum += xB0.at(ix) * fwd_.sx0.at(ix, ip);
            } else {
                for (int ix = 0; ix < nxtrue; ++ix)
                    sum += xB0.at(ix) * fwd_.sx0.at(ix + iJ * nxtrue, ip) +
                           xB0.at(ix + iJ * nxtrue) * fwd_.sx0.at(ix, ip);
            }
            llhS0.at(idx(iJ) * idx(nplist) + idx(ip)) = sum;
        }
    }

    for (int iJ = 0; iJ < nJ; ++iJ) {
        for (int ip = 0; ip < nplist; ++ip)
            rdata->subtractObjectiveDerivative(
                iJ, ip,
                llhS0.at(idx(iJ) * idx(nplist) + idx(ip)) +
                    xQB.at(iJ + ip * nJ));
    }
    handleSteadyStateDataPoints();
}

void BackwardProblem::handleSteadyStateDataPoints() {
    int const nJ = model->nJ;
    int const nx = model->nx;
    int const nplist = model->nplist();
    // derivatives by the states (nJ by nx, column-major) times the final
    // state sensitivities (the steady-state ones)
    auto subtract = [&](realtype const *dJdx) {
        for (int iJ = 0; iJ < nJ; ++iJ) {
            for (int ip = 0; ip < nplist; ++ip) {
                realtype g = 0.0;
                for (int ix = 0; ix < nx; ++ix)
                    g += dJdx[idx(iJ) + idx(ix) * idx(nJ)] * fwd_.sx.at(ix, ip);
                rdata->subtractObjectiveDerivative(iJ, ip, g);
            }
        }
    };
    std::size_t const block = idx(nx) * idx(nJ);
    bool steadyStateEnd = false;
    for (ForwardProblem::Stop const &stop : fwd_.stops) {
        if (stop.isEvent || std::isfinite(stop.t))
            continue;
        steadyStateEnd = true;
        std::size_t const start = idx(stop.index) * block;
        if (start + block > dJydx.size())
            throw std::out_of_range("BackwardProblem: dJydx");
        subtract(dJydx.data() + start);
    }
    if (!steadyStateEnd)
        return;
    for (ForwardProblem::EventObjectiveTerm const &term :
         fwd_.eventObjectiveTerms)
        if (term.record == -1) {
            if (term.dJzdx.size() < block)
                throw std::out_of_range("BackwardProblem: dJzdx");
            subtract(term.dJzdx.data());
        }
}

bool BackwardProblem::addEventObjectiveTerms(int record) {
    int const nJ = model->nJ;
    int const nxtrue = model->nxtrue;
    bool added = false;
    for (ForwardProblem::EventObjectiveTerm const &term :
         fwd_.eventObjectiveTerms) {
        if (term.record != record)
            continue;
        for (int ix = 0; ix < nxtrue; ++ix)
            for (int iJ = 0; iJ < nJ; ++iJ) {
                realtype const v = term.dJzdx.at(idx(iJ) + idx(ix) * idx(nJ));
                xB.at(ix + iJ * nxtrue) += v;
                added = added || v != 0.0;
            }
    }
    return added;
}

void BackwardProblem::handleEventB(int iroot) {
    int const ne = model->ne;
    int const nJ = model->nJ;
    int const nx = model->nx;
    int const nxtrue = model->nxtrue;
    int const nplist = model->nplist();
    std::size_t const first = idx(iroot) * idx(ne);
    if (first + idx(ne) > fwd_.rootHistory.size())
        throw std::out_of_range("BackwardProblem: rootHistory");
    int const *dirs = fwd_.rootHistory.data() + first;
    KrvVector const &xe = fwd_.x_disc.at(idx(iroot));
    KrvVector const &xdot_e = fwd_.xdot_disc.at(idx(iroot));
    KrvVector const &xdot_old_e = fwd_.xdot_old_disc.at(idx(iroot));

    // A record with falling crossings only changed no state; where it switched
    // the right-hand side, the sensitivities after it moved with the
    // crossing time (the forward pass's shift), which the adjoint state
    // after the record meets here (through M for a DAE).
    bool const rising = std::find(dirs, dirs + ne, 1) != dirs + ne;
    if (!rising) {
        KrvVector const xBM = adjointPairing(model, t, xe, xB);
        for (int ix = 0; ix < nx; ++ix)
            pendingTimeShift_ +=
                xBM.at(ix) * (xdot_old_e.at(ix) - xdot_e.at(ix));
    }

    // Only rising crossings jumped, one after the other in event order:
    // their adjoints go in the reverse order.
    for (int ie = ne - 1; ie >= 0; --ie) {
        if (dirs[ie] != 1)
            continue;
        model->fdeltaqB(ie, t, &xe, &xB, &xdot_e, &xdot_old_e);
        model->fdeltaxB(ie, t, &xe, &xB, &xdot_e, &xdot_old_e);

        for (int ix = 0; ix < nxtrue; ++ix)
            for (int iJ = 0; iJ < nJ; ++iJ)
                xB.at(ix + iJ * nxtrue) +=
                    model->deltaxB.at(idx(ix) + idx(iJ) * idx(nxtrue));
        // both in blocks of nJ per parameter-list position
        for (int ip = 0; ip < nplist; ++ip)
            for (int iJ = 0; iJ < nJ; ++iJ)
                xQB.at(iJ + ip * nJ) +=
                    model->deltaqB.at(idx(iJ) + idx(ip) * idx(nJ));
    }
    // the event outputs written while this record was handled (they
    // depend on the state before the jump)
    addEventObjectiveTerms(iroot);
    // every crossing flipped its flag, falling ones too
    model->updateHeavisideB(dirs);

    // The records after a primary one at the same time are its secondary
    // events: their shifts took the primary's crossing time.
    bool const primary =
        iroot == 0 ||
        fwd_.eventTimes.at(idx(iroot - 1)) != fwd_.eventTimes.at(idx(iroot));
    if (primary && pendingTimeShift_ != 0.0)
        shiftByCrossingTime(iroot, pendingTimeShift_);
    if (primary)
        pendingTimeShift_ = 0.0;
}

void BackwardProblem::shiftByCrossingTime(int iroot, realtype weight) {
    int const ne = model->ne;
    int const nx = model->nx;
    int const nplist = model->nplist();
    int const *dirs = fwd_.rootHistory.data() + idx(iroot) * idx(ne);
    // the crossing whose time the forward pass took: its last rising one,
    // else its last falling one
    int ie = -1;
    for (int direction : {1, -1})
        for (int j = 0; j < ne && (ie < 0 || dirs[ie] == direction); ++j)
            if (dirs[j] == direction)
                ie = j;
    KrvVector const &xe = fwd_.x_disc.at(idx(iroot));

    // The crossing time's derivative is affine in the sensitivities,
    // stau = g sx + c: sx = 0 gives c, a unit vector e_j adds g_j. The flags
    // are back before the record, as the forward pass had them.
    KrvVectorArray probe(nx, nplist);
    model->fstau(t, ie, &xe, &probe);
    std::vector<realtype> const c(model->stau.begin(),
                                  model->stau.begin() + nplist);
    std::vector<realtype> g(idx(nx), 0.0);
    for (int j = 0; j < nx; ++j) {
        for (int ip = 0; ip < nplist; ++ip)
            probe.at(j, ip) = 1.0;
        model->fstau(t, ie, &xe, &probe);
        g[idx(j)] = model->stau.at(0) - c.at(0);
        for (int ip = 0; ip < nplist; ++ip)
            probe.at(j, ip) = 0.0;
    }
    auto nonzero = [](realtype v) { return v != 0.0; };
    if (std::none_of(g.begin(), g.end(), nonzero) &&
        std::none_of(c.begin(), c.end(), nonzero))
        return;
    if (model->nJ != 1)
        throw KrvException(
            "KIRVO adjoint: the falling crossing of event %d at t = %g "
            "switches the right-hand side at a time that moves with the "
            "parameters, which the backward pass cannot follow for "
            "second-order sensitivities; use forward sensitivities",
            ie, t);
    // sx after = sx before + (xdot_old - xdot) (g sx + c), summed as weight
    std::vector<realtype> dJdx(idx(nx)), dJdp(idx(nplist));
    for (int j = 0; j < nx; ++j)
        dJdx[idx(j)] = g[idx(j)] * weight;
    for (int ip = 0; ip < nplist; ++ip)
        dJdp[idx(ip)] = c[idx(ip)] * weight;
    // a DAE's algebraic sensitivities follow from the constraint
    if (auto *dae = dynamic_cast<Model_DAE *>(model)) {
        KrvVector x = xe;
        KrvVector dx = fwd_.xdot_old_disc.at(idx(iroot));
        dae->foldAlgebraicDerivatives(t, &x, &dx, dJdx.data(), dJdp.data());
    }
    for (int j = 0; j < nx; ++j)
        xB.at(j) += dJdx[idx(j)];
    for (int ip = 0; ip < nplist; ++ip)
        xQB.at(ip) += dJdp[idx(ip)];
}

void BackwardProblem::handleDataPointB(int it) {
    int const nJ = model->nJ;
    int const nx = model->nx;
    int const nxtrue = model->nxtrue;
    for (int ix = 0; ix < nxtrue; ++ix)
        for (int iJ = 0; iJ < nJ; ++iJ)
            xB.at(ix + iJ * nxtrue) +=
                dJydx.at(idx(iJ) + (idx(ix) + idx(it) * idx(nx)) * idx(nJ));
    // an empty last stretch has no backward problem to report on
    if (!emptyLast_ ||
        currentStretch_ != static_cast<int>(fwd_.stretches.size()) - 1)
        fwd_.stretches.at(idx(currentStretch_))
            .solver->getDiagnosisB(it, rdata, which);
}

} // namespace kirvo
