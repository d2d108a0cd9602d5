#include "kirvo/steadystate_problem.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/newton_solver.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"
#include "kirvo/solver_cvodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>

namespace kirvo {

namespace {

constexpr realtype inf = std::numeric_limits<realtype>::infinity();

// CVODES' one-step mode
constexpr int itaskOneStep = 2;

// No physical time scale comes near this; beyond it a few more steps would
// overflow the time, and a step towards an infinite time never returns.
constexpr realtype maxSimulationTime = 1e300;

realtype norm(KrvVector const &v) {
    return std::sqrt(N_VDotProd(v.getNVector(), v.getNVector()));
}

} // namespace

SteadystateProblem::SteadystateProblem(realtype *t, KrvVector *x,
                                       KrvVectorArray *sx)
    : t(t), step(x->getLength()), relativeResidual(x->getLength()),
      stateMagnitude(x->getLength()), x(x), xAccepted(x->getLength()),
      dx(x->getLength()), xdot(x->getLength()),
      xdotAccepted(x->getLength()), sx(sx),
      sdx(x->getLength(), sx->getLength()) {}

void SteadystateProblem::workSteadyStateProblem(ReturnData *rdata,
                                                Solver *solver, Model *model,
                                                int it) {
    std::clock_t const start = std::clock();

    std::unique_ptr<NewtonSolver> newtonSolver = NewtonSolver::getSolver(
        t, x, solver->getLinearSolver(), model, rdata,
        solver->getNewtonMaxLinearSteps(), solver->getNewtonMaxSteps(),
        solver->getAbsoluteTolerance(), solver->getRelativeTolerance());

    NewtonStatus status = NewtonStatus::newtonFirstTry;
    try {
        applyNewtonsMethod(rdata, model, newtonSolver.get(), 1);
    } catch (NewtonFailure const &) {
        // Exceptions raised in here leave the search unchanged.
        status = NewtonStatus::reachedBySimulation;
        try {
            getSteadystateSimulation(rdata, solver, model, it);
        } catch (KrvException const &) {
            try {
                applyNewtonsMethod(rdata, model, newtonSolver.get(), 2);
                status = NewtonStatus::newtonAfterSimulation;
            } catch (NewtonFailure const &ex) {
                // A failed pre-equilibration simulated no output time, however
                // far the fall-back got: every row is invalid.
                throw IntegrationFailure(ex.error_code, it == -1 ? -inf : *t);
            }
        }
    } catch (HostException const &) {
        throw;
    } catch (...) {
        throw KrvException("Internal error in steady state problem");
    }

    std::clock_t const end = std::clock();

    if (solver->getSensitivityOrder() >= SensitivityOrder::first &&
        !(status == NewtonStatus::reachedBySimulation &&
          model->steadyStateSensitivityChoice == 1))
        newtonSolver->computeNewtonSensis(sx);

    std::uint64_t const ticks =
        static_cast<std::uint64_t>(end - start) * std::uint64_t{1000};
    rdata->newton_time =
        static_cast<double>(ticks) / static_cast<double>(CLOCKS_PER_SEC);
    rdata->newton_status = static_cast<int>(status);
    *t = it == -1 ? model->t0() : inf;
}

void SteadystateProblem::applyNewtonsMethod(ReturnData *rdata, Model *model,
                                            NewtonSolver *newtonSolver,
                                            int ntry) {
    int &numsteps = rdata->newton_numsteps.at(static_cast<std::size_t>(ntry - 1));

    step.reset();
    model->fxdot(*t, x, &dx, &xdot);

    realtype res_abs = norm(xdot);
    N_VAbs(x->getNVector(), stateMagnitude.getNVector());
    N_VDiv(xdot.getNVector(), stateMagnitude.getNVector(),
           relativeResidual.getNVector());
    realtype res_rel = norm(relativeResidual);

    xAccepted = *x;
    xdotAccepted = xdot;

    if (newtonSolver->atol > res_abs || newtonSolver->rtol > res_rel) {
        numsteps = 0;
        return;
    }

    realtype gamma = 1.0;
    bool compNewStep = true;
    bool converged = false;
    int i = 0;
    while (!converged) {
        if (i >= newtonSolver->maxsteps) {
            numsteps = i;
            throw NewtonFailure(-4, "applyNewtonsMethod");
        }

        if (compNewStep) {
            step = xdot;
            // The count is the trials made before the step failed: 0 for a
            // try that never got to its first trial.
            try {
                newtonSolver->getStep(ntry, i, &step);
            } catch (NewtonFailure const &) {
                numsteps = i;
                throw;
            } catch (std::exception const &) {
                numsteps = i;
                throw NewtonFailure(-99,
                                    "Newton method failed to compute new step!");
            }
        }

        N_VLinearSum(1.0, xAccepted.getNVector(), gamma, step.getNVector(),
                     x->getNVector());

        model->fxdot(*t, x, &dx, &xdot);
        // divided by the state itself: only the squares enter the norm
        N_VDiv(xdot.getNVector(), x->getNVector(),
               relativeResidual.getNVector());
        res_rel = norm(relativeResidual);
        realtype const res_new = norm(xdot);

        if (res_abs > res_new) {
            res_abs = res_new;
            xAccepted = *x;
            xdotAccepted = xdot;
            converged = newtonSolver->atol > res_abs ||
                        newtonSolver->rtol > res_rel;
            if (converged) {
                converged = clampConverged(model, newtonSolver);
            } else {
                gamma = std::min(2.0 * gamma, 1.0);
                if (std::isnan(gamma))
                    gamma = 1.0;
            }
            compNewStep = true;
        } else {
            gamma *= 0.25;
            compNewStep = false;
        }
        ++i;
    }
    numsteps = i;
}

bool SteadystateProblem::clampConverged(Model *model,
                                        NewtonSolver *newtonSolver) {
    // Amounts must not end negative. Only the model's own states are
    // amounts: the blocks of an augmented model are sensitivities, which
    // may well be negative.
    bool clamped = false;
    for (int ix = 0; ix < model->nxtrue; ++ix) {
        if (x->at(ix) < 0.0) {
            x->at(ix) = 0.0;
            clamped = true;
        }
    }
    if (!clamped)
        return true;

    // A state that reached 0 from below by round-off is steady once clamped;
    // iterating on would ask for a residual below round-off, which the
    // damping can only chase down to the step limit.
    model->fxdot(*t, x, &dx, &xdot);
    N_VDiv(xdot.getNVector(), x->getNVector(), relativeResidual.getNVector());
    if (newtonSolver->atol > norm(xdot) ||
        newtonSolver->rtol > norm(relativeResidual)) {
        xAccepted = *x;
        xdotAccepted = xdot;
        return true;
    }
    // Not steady: the next direction is taken at the clamped state from the
    // accepted iterate's residual, as for any clamped iterate.
    xdot = xdotAccepted;
    return false;
}

void SteadystateProblem::getSteadystateSimulation(ReturnData * /*rdata*/,
                                                  Solver *solver,
                                                  Model *model, int it) {
    std::unique_ptr<Solver> newtonSimSolver;
    Solver *simSolver = solver;
    if (it < 1) {
        *t = model->t0();
        newtonSimSolver = createSteadystateSimSolver(solver, model, *t);
        simSolver = newtonSimSolver.get();
    } else {
        *t = model->t(it - 1);
    }

    realtype res_abs = inf;
    realtype res_rel = inf;
    int steps = 0;
    while (res_abs > solver->getAbsoluteTolerance() &&
           res_rel > solver->getRelativeTolerance()) {
        realtype const tout = 10.0 * std::max(1.0, *t);
        if (!std::isfinite(*t) || !(tout <= maxSimulationTime))
            throw NewtonFailure(-1, "getSteadystateSimulation");
        simSolver->solve(tout, x, &dx, t, itaskOneStep);

        model->fxdot(*t, x, &dx, &xdot);
        res_abs = norm(xdot);

        realtype const atol = solver->getAbsoluteTolerance();
        realtype const rtol = solver->getRelativeTolerance();
        N_VAbs(x->getNVector(), stateMagnitude.getNVector());
        for (int ix = 0; ix < model->nx; ++ix)
            if (atol > stateMagnitude.at(ix))
                stateMagnitude.at(ix) = atol;
        N_VDiv(xdot.getNVector(), stateMagnitude.getNVector(),
               relativeResidual.getNVector());
        res_rel = norm(relativeResidual);

        if (atol > res_abs || rtol > res_rel)
            break;
        // A NaN residual would end the loop as if converged.
        if (!std::isfinite(res_abs) || std::isnan(res_rel))
            throw NewtonFailure(-1, "getSteadystateSimulation");

        ++steps;
        if (steps >= solver->getMaxSteps())
            throw NewtonFailure(-1, "getSteadystateSimulation");
    }

    if (it >= 1) {
        if (solver->getSensitivityOrder() > SensitivityOrder::none)
            solver->getSens(t, sx);
    } else if (newtonSimSolver->getSensitivityOrder() >
               SensitivityOrder::none) {
        newtonSimSolver->getSens(t, sx);
    } else if (it == 0 &&
               solver->getSensitivityOrder() > SensitivityOrder::none) {
        solver->getSens(t, sx);
    }
}

std::unique_ptr<Solver>
SteadystateProblem::createSteadystateSimSolver(Solver *solver, Model *model,
                                               realtype /*tstart*/) {
    std::unique_ptr<Solver> newSolver = std::make_unique<CVodeSolver>();

    newSolver->setLinearMultistepMethod(solver->getLinearMultistepMethod());
    newSolver->setNonlinearSolverIteration(
        solver->getNonlinearSolverIteration());
    newSolver->setAbsoluteTolerance(solver->getAbsoluteTolerance());
    newSolver->setRelativeTolerance(solver->getRelativeTolerance());
    newSolver->setMaxSteps(solver->getMaxSteps());
    newSolver->setStabilityLimitFlag(solver->getStabilityLimitFlag());

    switch (solver->getLinearSolver()) {
    case LinearSolver::dense:
    case LinearSolver::KLU:
        break;
    default:
        throw NewtonFailure(-999, "createSteadystateSimSolver");
    }
    newSolver->setLinearSolver(solver->getLinearSolver());
    newSolver->setSensitivityOrder(solver->getSensitivityOrder());
    newSolver->setSensitivityMethod(
        solver->getSensitivityMethod() != SensitivityMethod::none &&
                model->steadyStateSensitivityChoice == 1
            ? SensitivityMethod::forward
            : SensitivityMethod::none);
    // The state doubles as its derivative (not read by ODE models).
    newSolver->setup(x, x, sx, sx, model);
    return newSolver;
}

void SteadystateProblem::getNewtonOutput(ReturnData *rdata,
                                         const Model *model,
                                         NewtonStatus status, double time,
                                         int it) {
    rdata->newton_time = time;
    rdata->newton_status = static_cast<int>(status);
    *t = it == -1 ? model->t0() : inf;
}

} // namespace kirvo
