#include "kirvo/backwardproblem.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <algorithm>
#include <stdexcept>

namespace kirvo {

namespace {

std::size_t idx(int i) {
    if (i < 0)
        throw std::out_of_range("negative index");
    return static_cast<std::size_t>(i);
}

} // namespace

BackwardProblem::BackwardProblem(const ForwardProblem *fwd)
    : model(fwd->model), rdata(fwd->rdata), solver(fwd->solver), t(fwd->t),
      llhS0(idx(fwd->model->nJ * fwd->model->nplist()), 0.0),
      xB(fwd->model->nx), dxB(fwd->model->nx),
      xQB(fwd->model->nJ * fwd->model->nplist()), x_disc(fwd->x_disc),
      xdot_disc(fwd->xdot_disc), xdot_old_disc(fwd->xdot_old_disc),
      sx(fwd->sx), eventCounts(fwd->eventCounts),
      eventTimes(fwd->eventTimes), iroot(fwd->iroot),
      rootHistory(fwd->rootHistory),
      eventOutputIndex(fwd->eventOutputIndex), dJydx(fwd->dJydx),
      dJzdx(fwd->dJzdx), stretches(fwd->stretches), stops(fwd->stops) {}

void BackwardProblem::startStretchB(int is) {
    currentStretch_ = is;
    Solver *s = stretches.at(idx(is)).solver;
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
    currentStretch_ = static_cast<int>(stretches.size()) - 1;
    Solver *s = stretches.at(idx(currentStretch_)).solver;
    s->turnOffRootFinding();
    s->setupKRVB(this, model);

    int istop = static_cast<int>(stops.size()) - 1;
    if (istop >= 0 && !stops.at(idx(istop)).isEvent &&
        stops.at(idx(istop)).index == rdata->nt - 1)
        --istop;

    // Walk the forward pass's stops in reverse order.
    for (; istop >= 0; --istop) {
        ForwardProblem::Stop const stop = stops.at(idx(istop));
        s = stretches.at(idx(currentStretch_)).solver;
        if (t > stop.t) {
            s->solveB(stop.t, 1);
            s->getB(which, &t, &xB, &dxB);
            s->getQuadB(which, &t, &xQB);
        }
        if (stop.isEvent) {
            handleEventB(stop.index);
            if (currentStretch_ > 0 &&
                stop.index == stretches.at(idx(currentStretch_)).firstRecord)
                startStretchB(currentStretch_ - 1);
        } else {
            handleDataPointB(stop.index);
        }
        s = stretches.at(idx(currentStretch_)).solver;
        s->reInitB(which, t, &xB, &dxB);
        s->quadReInitB(which, &xQB);
        s->calcICB(which, t, &xB, &dxB);
    }

    s = stretches.at(idx(currentStretch_)).solver;
    if (t > model->t0()) {
        s->solveB(model->t0(), 1);
        s->getQuadB(which, &t, &xQB);
        s->getB(which, &t, &xB, &dxB);
    }

    int const nJ = model->nJ;
    int const nplist = model->nplist();
    int const nxtrue = model->nxtrue;
    if (nJ <= 0)
        return;

    for (int iJ = 0; iJ < nJ; ++iJ) {
        for (int ip = 0; ip < nplist; ++ip) {
            realtype sum = 0.0;
            if (iJ == 0) {
                for (int ix = 0; ix < nxtrue; ++ix)
                    sum += xB.at(ix) * sx.at(ix, ip);
            } else {
                for (int ix = 0; ix < nxtrue; ++ix)
                    sum += xB.at(ix) * sx.at(ix + iJ * nxtrue, ip) +
                           xB.at(ix + iJ * nxtrue) * sx.at(ix, ip);
            }
            llhS0.at(idx(iJ * nplist + ip)) = sum;
        }
    }

    for (int iJ = 0; iJ < nJ; ++iJ) {
        for (int ip = 0; ip < nplist; ++ip) {
            if (iJ == 0)
                rdata->sllh.at(idx(ip)) -=
                    llhS0.at(idx(ip)) + xQB.at(ip * nJ);
            else
                rdata->s2llh.at(idx(ip * (nJ - 1) + iJ - 1)) -=
                    llhS0.at(idx(iJ * nplist + ip)) + xQB.at(iJ + ip * nJ);
        }
    }
}

void BackwardProblem::handleEventB(int iroot) {
    int const ne = model->ne;
    int const nJ = model->nJ;
    int const nx = model->nx;
    int const nxtrue = model->nxtrue;
    int const nplist = model->nplist();
    for (int ie = 0; ie < ne; ++ie) {
        if (rootHistory.at(idx(iroot * ne + ie)) == 0)
            continue;
        KrvVector const &xe = x_disc.at(idx(iroot));
        KrvVector const &xdot_e = xdot_disc.at(idx(iroot));
        KrvVector const &xdot_old_e = xdot_old_disc.at(idx(iroot));
        model->fdeltaqB(ie, t, &xe, &xB, &xdot_e, &xdot_old_e);
        model->fdeltaxB(ie, t, &xe, &xB, &xdot_e, &xdot_old_e);

        // the event output written at this crossing, if any
        int const k =
            model->nz > 0 ? eventOutputIndex.at(idx(iroot * ne + ie)) : -1;
        for (int ix = 0; ix < nxtrue; ++ix) {
            for (int iJ = 0; iJ < nJ; ++iJ) {
                xB.at(ix + iJ * nxtrue) +=
                    model->deltaxB.at(idx(ix + iJ * nxtrue));
                if (k >= 0)
                    xB.at(ix + iJ * nxtrue) +=
                        dJzdx.at(idx(iJ + (ix + k * nx) * nJ));
            }
        }
        for (int iJ = 0; iJ < nJ; ++iJ)
            for (int ip = 0; ip < nplist; ++ip)
                xQB.at(iJ * nplist + ip) +=
                    model->deltaqB.at(idx(iJ * nplist + ip));
        --eventCounts.at(idx(ie));
    }
    model->updateHeavisideB(&rootHistory.at(idx(iroot * ne)));
}

void BackwardProblem::handleDataPointB(int it) {
    int const nJ = model->nJ;
    int const nx = model->nx;
    int const nxtrue = model->nxtrue;
    for (int ix = 0; ix < nxtrue; ++ix)
        for (int iJ = 0; iJ < nJ; ++iJ)
            xB.at(ix + iJ * nxtrue) +=
                dJydx.at(idx(iJ + (ix + it * nx) * nJ));
    stretches.at(idx(currentStretch_))
        .solver->getDiagnosisB(it, rdata, which);
}

} // namespace kirvo
