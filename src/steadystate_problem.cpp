#include "kirvo/steadystate_problem.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/model_dae.h"
#include "kirvo/newton_solver.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <sundials/sundials_dense.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace kirvo {

namespace {

constexpr realtype inf = std::numeric_limits<realtype>::infinity();

// CVODES' one-step mode
constexpr int itaskOneStep = 2;

// No physical time scale comes near this; beyond it a few more steps would
// overflow the time, and a step towards an infinite time never returns.
constexpr realtype maxSimulationTime = 1e300;

// A residual entry below this fraction of the size of the terms it is made
// of is 0 up to the rounding of those terms; so is a negative state entry
// below this fraction of the state's size. Generous against the worst
// accumulation of round-off in a right-hand side of a few dozen operations,
// and still a million times below the default relative tolerance.
constexpr realtype roundOff = 256.0 * std::numeric_limits<realtype>::epsilon();

// Up to this many states the stability of a Newton result is read from the
// eigenvalues of the dense Jacobian (a few milliseconds); beyond, from a
// short simulation after a small deviation.
constexpr int maxDenseStability = 200;

// The deviation of that simulation, relative to the state's size, and the
// factors by which it must shrink (the trajectory returns) or may grow (it
// leaves) before the simulation decides.
constexpr realtype deviation = 1e-6;
constexpr realtype returned = 1e-2;
constexpr realtype departed = 10.0;

// A step that moves the time by no more than this fraction of it, so many
// times in a row, is an integrator that cannot go on (t + h = t): more steps
// would not help.
constexpr int maxStalledSteps = 10;

// An eigenvalue whose real part is no more than this fraction of the
// spectral radius above 0 counts as 0: the eigenvalues of a defective block
// are only known to a root of the round-off.
constexpr realtype marginalRealPart = 1e-8;

// Euclidean length without weights. A NaN in one component makes the result NaN, so a test such as
// atol > norm(v) then fails.
realtype norm(KrvVector const &v) {
    return std::sqrt(N_VDotProd(v.getNVector(), v.getNVector()));
}

/** largest magnitude among the first n entries */
realtype maxMagnitude(KrvVector const &v, int n) {
    realtype m = 0.0;
    for (int i = 0; i < n; ++i)
        m = std::max(m, std::fabs(v.at(i)));
    return m;
}

/**
 * The matrix A of the differential states' linearised motion
 * d(delta_d)/dt = A delta_d at a steady state of F(x, dx) = 0, from
 * Fx = dF/dx and E = dF/d(dx) (leading n by n blocks, column-major): with
 * the algebraic states eliminated through B = [E_:,d  Fx_:,a],
 * B (delta_d', delta_a) = -Fx_:,d delta_d.
 * @return false when B is singular (not an index-1 system at this point)
 */
bool differentialMotion(int n, std::vector<realtype> const &differential,
                        std::vector<realtype> const &Fx,
                        std::vector<realtype> const &E,
                        std::vector<realtype> *A, int *nd) {
    std::vector<int> d;
    for (int i = 0; i < n; ++i)
        if (differential[static_cast<std::size_t>(i)] != 0.0)
            d.push_back(i);
    *nd = static_cast<int>(d.size());
    auto at = [n](std::vector<realtype> const &M, int i, int j) {
        return M[static_cast<std::size_t>(j) * n + i];
    };
    std::vector<realtype> B(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        bool const isDifferential =
            differential[static_cast<std::size_t>(j)] != 0.0;
        for (int i = 0; i < n; ++i)
            B[static_cast<std::size_t>(j) * n + i] =
                isDifferential ? at(E, i, j) : at(Fx, i, j);
    }
    std::vector<realtype *> columns(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        columns[static_cast<std::size_t>(j)] =
            &B[static_cast<std::size_t>(j) * n];
    std::vector<sunindextype> pivots(static_cast<std::size_t>(n));
    if (n > 0 && SUNDlsMat_denseGETRF(columns.data(), n, n, pivots.data()) != 0)
        return false;
    A->assign(static_cast<std::size_t>(*nd) * *nd, 0.0);
    std::vector<realtype> z(static_cast<std::size_t>(n));
    for (int k = 0; k < *nd; ++k) {
        for (int i = 0; i < n; ++i)
            z[static_cast<std::size_t>(i)] =
                -at(Fx, i, d[static_cast<std::size_t>(k)]);
        SUNDlsMat_denseGETRS(columns.data(), n, pivots.data(), z.data());
        for (int r = 0; r < *nd; ++r)
            (*A)[static_cast<std::size_t>(k) * *nd + r] =
                z[static_cast<std::size_t>(d[static_cast<std::size_t>(r)])];
    }
    return true;
}

/**
 * A new integrator of the model's own kind (IDAS for a DAE) with the run's
 * multistep method, nonlinear iteration, tolerances, step limit and
 * stability-limit flag; everything else at its default.
 */
std::unique_ptr<Solver> integratorLike(Solver const &run, Model *model) {
    std::unique_ptr<Solver> solver = model->getSolver();
    solver->setLinearMultistepMethod(run.getLinearMultistepMethod());
    solver->setNonlinearSolverIteration(run.getNonlinearSolverIteration());
    solver->setAbsoluteTolerance(run.getAbsoluteTolerance());
    solver->setRelativeTolerance(run.getRelativeTolerance());
    solver->setMaxSteps(run.getMaxSteps());
    solver->setStabilityLimitFlag(run.getStabilityLimitFlag());
    return solver;
}

/** the linear solvers a new integrator of the fall-back may have */
bool directLinearSolver(Solver const &solver) {
    return solver.getLinearSolver() == LinearSolver::dense ||
           solver.getLinearSolver() == LinearSolver::KLU;
}

bool forwardSensitivities(Solver const &solver) {
    return solver.getSensitivityOrder() > SensitivityOrder::none &&
           solver.getSensitivityMethod() == SensitivityMethod::forward;
}

/** Leaves the sensitivities out of an integrator's error test while it
 *  lives. */
class SensitivityErrorTestOff {
  public:
    explicit SensitivityErrorTestOff(Solver *solver) : solver_(solver) {
        if (solver_)
            solver_->setSensErrCon(false);
    }
    ~SensitivityErrorTestOff() {
        if (!solver_)
            return;
        try {
            solver_->setSensErrCon(true);
        } catch (...) {
            // a destructor does not throw; the run's next set-up sets it anew
        }
    }
    SensitivityErrorTestOff(SensitivityErrorTestOff const &) = delete;
    SensitivityErrorTestOff &
    operator=(SensitivityErrorTestOff const &) = delete;

  private:
    Solver *solver_;
};

/**
 * The absolute tolerance of the blocks of an augmented model (the
 * sensitivities that follow its own states): their round-off level, where
 * that is above atol. Such blocks of order 1 rest at the rounding of the
 * terms they are made of, far above an atol meant for amounts.
 */
realtype blockTolerance(Model const &model, KrvVector const &x,
                        realtype atol) {
    realtype blocks = 0.0;
    for (int i = model.nxtrue; i < model.nx; ++i)
        blocks = std::max(blocks, std::fabs(x.at(i)));
    return std::max(atol, roundOff * blocks);
}

/** "x[3] to x[7]", "x[0], x[2]": the entries of a list of indices */
std::string stateList(std::vector<int> const &indices) {
    std::string list;
    for (std::size_t k = 0; k < indices.size();) {
        std::size_t end = k;
        while (end + 1 < indices.size() && indices[end + 1] == indices[end] + 1)
            ++end;
        if (!list.empty())
            list += ", ";
        list += "x[" + std::to_string(indices[k]) + "]";
        if (end > k)
            list += (end == k + 1 ? ", x[" : " to x[") +
                    std::to_string(indices[end]) + "]";
        k = end + 1;
    }
    return list;
}

/** printf into a string */
template <typename... Args>
std::string formatted(const char *format, Args... args) {
    char buffer[300];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

} // namespace

SteadystateProblem::SteadystateProblem(realtype *t, KrvVector *x,
                                       KrvVectorArray *sx)
    : t(t), step(x->getLength()), relativeResidual(x->getLength()),
      stateMagnitude(x->getLength()), x(x), xAccepted(x->getLength()),
      dx(x->getLength()), xdot(x->getLength()), xdotAccepted(x->getLength()),
      sx(sx), sdx(x->getLength(), sx->getLength()), xStart(*x), sxStart(*sx),
      simDx(x->getLength()), termSize(x->getLength()) {}

void SteadystateProblem::workSteadyStateProblem(ReturnData *rdata,
                                                Solver *solver, Model *model,
                                                int it) {
    std::clock_t const start = std::clock();

    std::unique_ptr<NewtonSolver> newtonSolver = NewtonSolver::getSolver(
        t, x, solver->getLinearSolver(), model, rdata,
        solver->getNewtonMaxLinearSteps(), solver->getNewtonMaxSteps(),
        solver->getAbsoluteTolerance(), solver->getRelativeTolerance());

    runSolver = solver;
    // where the run stands: a Newton result the run does not tend to sends
    // the search back to here
    xStart = *x;
    sxStart = *sx;

    NewtonStatus status = NewtonStatus::newtonFirstTry;
    try {
        applyNewtonsMethod(rdata, model, newtonSolver.get(), 1);
    } catch (NewtonFailure const &) {
        // Exceptions raised in here leave the search unchanged.
        status = NewtonStatus::reachedBySimulation;
        try {
            getSteadystateSimulation(rdata, solver, model, it,
                                     newtonSolver.get());
        } catch (KrvException const &simulationFailure) {
            if (whyFallBackFailed.empty())
                whyFallBackFailed =
                    formatted("the simulation fall-back failed (%s)",
                              simulationFailure.what());
            try {
                applyNewtonsMethod(rdata, model, newtonSolver.get(), 2);
                status = NewtonStatus::newtonAfterSimulation;
            } catch (NewtonFailure const &ex) {
                // A failed pre-equilibration simulated no output time, however
                // far the fall-back got: every row is invalid.
                IntegrationFailure failure(ex.error_code, it == -1 ? -inf : *t);
                // the run's one warning says why and what to change
                std::size_t const used = std::strlen(failure.msg);
                std::snprintf(failure.msg + used, sizeof failure.msg - used,
                              "\nNo steady state: %s; %s.",
                              whyFallBackFailed.c_str(),
                              whyNewtonFailed.c_str());
                throw failure;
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

bool SteadystateProblem::converged(NewtonSolver *newtonSolver, realtype atol,
                                   realtype rtol, realtype res_abs,
                                   realtype res_rel) {
    if (atol > res_abs || rtol > res_rel)
        return true;
    // Entries that are 0 up to the rounding of the terms they are made of
    // cannot get smaller; the others must meet the tolerances.
    newtonSolver->termMagnitudes(xdot, &termSize);
    realtype sumAbs = 0.0;
    realtype sumRel = 0.0;
    for (int i = 0; i < static_cast<int>(xdot.getLength()); ++i) {
        realtype const f = xdot.at(i);
        if (std::fabs(f) <= roundOff * termSize.at(i))
            continue;
        // a NaN stays in and fails the test
        sumAbs += f * f;
        sumRel += relativeResidual.at(i) * relativeResidual.at(i);
    }
    return sumAbs == 0.0 || atol > std::sqrt(sumAbs) ||
           rtol > std::sqrt(sumRel);
}

bool SteadystateProblem::simulationAtRest(Model *model,
                                          NewtonSolver *newtonSolver,
                                          realtype atol, realtype rtol,
                                          realtype res_abs, realtype res_rel) {
    // The residual first: the cheap test, and no earlier stop than it.
    if (!converged(newtonSolver, atol, rtol, res_abs, res_rel))
        return false;
    // Then the distance to the steady state: a slow mode at a rate below
    // rtol may still be far from rest. Entries of the residual at the
    // rounding of their terms are 0 as far as can be told.
    newtonSolver->termMagnitudes(xdot, &termSize);
    step = xdot;
    for (int i = 0; i < model->nx; ++i)
        if (std::fabs(xdot.at(i)) <= roundOff * termSize.at(i))
            step.at(i) = 0.0;
    if (!newtonSolver->distanceStep(&step))
        return true;
    realtype const blocks = blockTolerance(*model, *x, atol);
    for (int i = 0; i < model->nx; ++i) {
        realtype const weight =
            (i < model->nxtrue ? atol : blocks) + rtol * std::fabs(x->at(i));
        if (!(std::fabs(step.at(i)) < weight))
            return false;
    }
    return true;
}

std::string SteadystateProblem::decayedWhereUndefined(Model *model,
                                                      realtype atol) {
    KrvVector limit = *x;
    std::vector<int> decayed;
    for (int i = 0; i < model->nxtrue; ++i) {
        if (std::fabs(x->at(i)) <= atol) {
            limit.at(i) = 0.0;
            decayed.push_back(i);
        }
    }
    if (decayed.empty())
        return std::string();
    KrvVector f(x->getLength());
    bool defined = true;
    try {
        model->fxdot(*t, &limit, &dx, &f);
        for (int i = 0; i < static_cast<int>(f.getLength()); ++i)
            defined = defined && std::isfinite(f.at(i));
    } catch (std::exception const &) {
        defined = false;
    }
    if (defined)
        return std::string();
    return "; the trajectory decays to within atol of 0 in " +
           stateList(decayed) +
           ", and the right-hand side is not defined (not finite) with them "
           "at 0";
}

void SteadystateProblem::applyNewtonsMethod(ReturnData *rdata, Model *model,
                                            NewtonSolver *newtonSolver,
                                            int ntry) {
    int &numsteps =
        rdata->newton_numsteps.at(static_cast<std::size_t>(ntry - 1));

    step.reset();
    model->fxdot(*t, x, &dx, &xdot);

    realtype res_abs = norm(xdot);
    N_VAbs(x->getNVector(), stateMagnitude.getNVector());
    N_VDiv(xdot.getNVector(), stateMagnitude.getNVector(),
           relativeResidual.getNVector());
    realtype res_rel = norm(relativeResidual);

    xAccepted = *x;
    xdotAccepted = xdot;
    tryStartMagnitude = maxMagnitude(*x, model->nxtrue);

    // A start at rest is where the run stays: it needs no other test.
    if (converged(newtonSolver, newtonSolver->atol, newtonSolver->rtol, res_abs,
                  res_rel)) {
        numsteps = 0;
        return;
    }

    realtype gamma = 1.0;
    bool compNewStep = true;
    bool done = false;
    int i = 0;
    while (!done) {
        if (i >= newtonSolver->maxsteps) {
            numsteps = i;
            whyNewtonFailed =
                newtonSolver->maxsteps > 0
                    ? formatted("Newton's method did not converge in "
                                "newton_maxsteps (%d) steps",
                                newtonSolver->maxsteps)
                    : std::string("Newton's method may take no step "
                                  "(newton_maxsteps 0): allow some");
            throw NewtonFailure(-4, "applyNewtonsMethod");
        }

        if (compNewStep) {
            step = xdot;
            // The count is the trials made before the step failed: 0 for a
            // try that never got to its first trial.
            try {
                newtonSolver->getStep(ntry, i, &step);
            } catch (NewtonFailure const &ex) {
                numsteps = i;
                whyNewtonFailed = formatted(
                    "a Newton step could not be computed (%s)", ex.what());
                throw;
            } catch (std::exception const &ex) {
                numsteps = i;
                whyNewtonFailed = formatted(
                    "a Newton step could not be computed (%s)", ex.what());
                throw NewtonFailure(
                    -99, "Newton method failed to compute new step!");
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
            done = converged(newtonSolver, newtonSolver->atol,
                             newtonSolver->rtol, res_abs, res_rel);
            if (done) {
                switch (clampConverged(model, newtonSolver)) {
                case ClampOutcome::steady:
                    break;
                case ClampOutcome::notSteady:
                    done = false;
                    break;
                case ClampOutcome::steadyOnlyClamped:
                    numsteps = i + 1;
                    whyNewtonFailed = "Newton's method converged to a state "
                                      "with negative amounts";
                    throw NewtonFailure(-4, "applyNewtonsMethod");
                }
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

    // An equilibrium the trajectory leaves at the slightest deviation is not
    // where the run goes (amounts held at 0 by a chain that starts at 0, for
    // instance): the fall-back follows the run instead.
    switch (stability(model, newtonSolver)) {
    case Stability::attracting:
        break;
    case Stability::leaving:
        whyNewtonFailed = "Newton's method converged to an equilibrium that "
                          "the trajectories near it leave";
        throw NewtonFailure(-4, "applyNewtonsMethod");
    case Stability::unknown:
        whyNewtonFailed = "Newton's method converged to a state where "
                          "whether the run tends to it cannot be told (the "
                          "Jacobian there is not finite, or its motion "
                          "undecided)";
        throw NewtonFailure(-4, "applyNewtonsMethod");
    }
}

SteadystateProblem::ClampOutcome
SteadystateProblem::clampConverged(Model *model, NewtonSolver *newtonSolver) {
    // Amounts must not end negative. Only the model's own states are
    // amounts: the blocks of an augmented model are sensitivities, which
    // may well be negative.
    realtype const scale =
        std::max(tryStartMagnitude, maxMagnitude(*x, model->nxtrue));
    bool clamped = false;
    bool beyondRoundOff = false;
    for (int ix = 0; ix < model->nxtrue; ++ix) {
        if (x->at(ix) < 0.0) {
            beyondRoundOff = beyondRoundOff || -x->at(ix) > roundOff * scale;
            x->at(ix) = 0.0;
            clamped = true;
        }
    }
    if (!clamped)
        return ClampOutcome::steady;

    model->fxdot(*t, x, &dx, &xdot);
    N_VDiv(xdot.getNVector(), x->getNVector(), relativeResidual.getNVector());
    if (converged(newtonSolver, newtonSolver->atol, newtonSolver->rtol,
                  norm(xdot), norm(relativeResidual))) {
        // A state that reached 0 from below by round-off is as steady once
        // clamped. One that needed the clamp to be steady is another state
        // than the one Newton converged to: nothing says the run goes there.
        if (beyondRoundOff)
            return ClampOutcome::steadyOnlyClamped;
        xAccepted = *x;
        xdotAccepted = xdot;
        return ClampOutcome::steady;
    }
    // Not steady: the next direction is taken at the clamped state from the
    // accepted iterate's residual, as for any clamped iterate.
    xdot = xdotAccepted;
    return ClampOutcome::notSteady;
}

SteadystateProblem::Stability
SteadystateProblem::stability(Model *model, NewtonSolver *newtonSolver) {
    int const n = model->nxtrue;
    if (n <= 0)
        return Stability::attracting;
    if (n <= maxDenseStability)
        return linearStability(model, newtonSolver);
    return returnsAfterDeviation(model);
}

SteadystateProblem::Stability
SteadystateProblem::linearStability(Model *model, NewtonSolver *newtonSolver) {
    int const n = model->nxtrue;
    // The blocks of an augmented model follow the model's own states and
    // carry no dynamics of their own (the Jacobian is block triangular with
    // copies of the leading block on its diagonal): the leading block
    // decides.
    std::vector<realtype> A = newtonSolver->leadingJacobian(n, 0.0);
    for (realtype const a : A)
        if (!std::isfinite(a))
            return Stability::unknown;
    int nd = n;
    if (dynamic_cast<Model_DAE const *>(model)) {
        std::vector<realtype> E = newtonSolver->leadingJacobian(n, 1.0);
        for (std::size_t k = 0; k < E.size(); ++k)
            E[k] -= A[k];
        std::vector<realtype> const Fx = A;
        // not an index-1 system there: nothing says the run goes there
        if (!differentialMotion(n, model->idlist, Fx, E, &A, &nd))
            return Stability::unknown;
    }
    if (nd == 0)
        return Stability::attracting;
    std::vector<std::complex<realtype>> const lambda = eigenvalues(nd, A);
    if (lambda.empty())
        return Stability::unknown;
    realtype radius = 0.0;
    for (auto const &l : lambda)
        radius = std::max(radius, std::abs(l));
    for (auto const &l : lambda)
        if (l.real() > marginalRealPart * radius)
            return Stability::leaving;
    return Stability::attracting;
}

SteadystateProblem::Stability
SteadystateProblem::returnsAfterDeviation(Model *model) {
    KrvVector const steady = *x;
    int const n = static_cast<int>(steady.getLength());
    realtype const scale =
        std::max(maxMagnitude(steady, n), runSolver->getAbsoluteTolerance());
    // upwards, so that amounts stay amounts
    KrvVector moved = steady;
    for (int i = 0; i < n; ++i)
        moved.at(i) += deviation * (std::fabs(steady.at(i)) + scale);
    KrvVector movedDx(n);
    KrvVectorArray noSensitivities(n, 0);

    // An integrator failure decides nothing either.
    try {
        std::unique_ptr<Solver> sim = integratorLike(*runSolver, model);
        sim->setLinearSolver(runSolver->getLinearSolver());
        sim->setSensitivityOrder(SensitivityOrder::none);
        realtype tsim = std::isfinite(*t) ? *t : model->t0();
        sim->setup(&moved, &movedDx, &noSensitivities, &noSensitivities, model,
                   tsim);

        for (int steps = 0; steps < runSolver->getMaxSteps(); ++steps) {
            realtype const tout = 10.0 * std::max(1.0, std::fabs(tsim));
            if (!(tout <= maxSimulationTime))
                return Stability::unknown;
            sim->solve(tout, &moved, &movedDx, &tsim, itaskOneStep);
            realtype distance = 0.0;
            for (int i = 0; i < n; ++i)
                distance =
                    std::max(distance, std::fabs(moved.at(i) - steady.at(i)) /
                                           (std::fabs(steady.at(i)) + scale));
            if (!std::isfinite(distance))
                return Stability::unknown;
            if (distance >= departed * deviation)
                return Stability::leaving;
            if (distance <= returned * deviation)
                return Stability::attracting;
        }
    } catch (KrvException const &) {
    }
    // undecided: the fall-back follows the run instead
    return Stability::unknown;
}

void SteadystateProblem::getSteadystateSimulation(ReturnData * /*rdata*/,
                                                  Solver *solver, Model *model,
                                                  int it,
                                                  NewtonSolver *newtonSolver) {
    std::unique_ptr<Solver> newtonSimSolver;
    Solver *simSolver = solver;
    // An augmented model's blocks need tolerances of their own (see
    // createSteadystateSimSolver), which only a new integrator takes before
    // its first step; it starts where the run's integrator stands.
    bool const augmented = model->nxtrue > 0 && model->nxtrue < model->nx;
    if (it < 1 || (augmented && directLinearSolver(*solver))) {
        *t = it < 1 ? model->t0() : model->t(it - 1);
        newtonSimSolver =
            createSteadystateSimSolver(solver, model, it == -1, *t);
        simSolver = newtonSimSolver.get();
    } else {
        // the run's integrator still stands at the previous output time,
        // with the state the search started from
        *t = model->t(it - 1);
    }
    // The Newton solver computes the sensitivities at the steady state;
    // those the run's integrator carries along need no accuracy here. Their
    // error test would hold the steps at the size the rounding of
    // sensitivities at 0 allows (their atol), however long the state rests.
    bool const relaxSensitivities = simSolver == solver &&
                                    forwardSensitivities(*solver) &&
                                    model->steadyStateSensitivityChoice != 1;
    SensitivityErrorTestOff const relaxed(relaxSensitivities ? solver
                                                             : nullptr);

    realtype const atol = solver->getAbsoluteTolerance();
    realtype const rtol = solver->getRelativeTolerance();
    int steps = 0;
    int stalled = 0;
    for (;;) {
        realtype const tout = 10.0 * std::max(1.0, *t);
        if (!std::isfinite(*t) || !(tout <= maxSimulationTime)) {
            whyFallBackFailed = "the simulation fall-back was still not at "
                                "rest at t = 1e300";
            throw NewtonFailure(-1, "getSteadystateSimulation");
        }
        realtype const before = *t;
        // The integrator's own derivative: the search measures rest with
        // dx = 0 (a DAE's residual with the integrator's dx is 0 all along
        // the trajectory).
        try {
            simSolver->solve(tout, x, &simDx, t, itaskOneStep);
        } catch (KrvException const &ex) {
            whyFallBackFailed =
                formatted("the integrator of the simulation fall-back failed "
                          "at t = %g (%s)",
                          *t, ex.what()) +
                decayedWhereUndefined(model, atol);
            throw;
        }
        stalled = *t - before > roundOff * std::fabs(*t) ? 0 : stalled + 1;
        if (stalled >= maxStalledSteps) {
            whyFallBackFailed =
                formatted("the integrator of the simulation fall-back could "
                          "not get beyond t = %g (t + h = t)",
                          *t) +
                decayedWhereUndefined(model, atol);
            throw NewtonFailure(-1, "getSteadystateSimulation");
        }

        model->fxdot(*t, x, &dx, &xdot);
        realtype const res_abs = norm(xdot);
        N_VAbs(x->getNVector(), stateMagnitude.getNVector());
        for (int ix = 0; ix < model->nx; ++ix)
            if (atol > stateMagnitude.at(ix))
                stateMagnitude.at(ix) = atol;
        N_VDiv(xdot.getNVector(), stateMagnitude.getNVector(),
               relativeResidual.getNVector());
        realtype const res_rel = norm(relativeResidual);

        // A NaN residual would end the loop as if converged.
        if (!std::isfinite(res_abs) || std::isnan(res_rel)) {
            whyFallBackFailed =
                formatted("the right-hand side was not finite at t = %g of the "
                          "simulation fall-back",
                          *t) +
                decayedWhereUndefined(model, atol);
            throw NewtonFailure(-1, "getSteadystateSimulation");
        }
        if (simulationAtRest(model, newtonSolver, atol, rtol, res_abs,
                             res_rel))
            break;

        ++steps;
        if (steps >= solver->getMaxSteps()) {
            std::string const decayed = decayedWhereUndefined(model, atol);
            whyFallBackFailed =
                formatted("the simulation fall-back was not at rest after "
                          "maxsteps (%d) steps (t = %g)",
                          solver->getMaxSteps(), *t) +
                (decayed.empty() ? std::string(": raise maxsteps") : decayed);
            throw NewtonFailure(-1, "getSteadystateSimulation");
        }
    }

    // Amounts that decay to 0 may end a little below it, within atol: 0 to
    // the tolerance, as a Newton try would clamp them.
    for (int ix = 0; ix < model->nxtrue; ++ix)
        if (x->at(ix) < 0.0 && -x->at(ix) <= atol)
            x->at(ix) = 0.0;

    // Only an integrator with forward sensitivities has any (IDAS refuses
    // the call otherwise); the Newton solver computes them when it has none.
    Solver const &integrator = *simSolver;
    if (forwardSensitivities(integrator))
        integrator.getSens(t, sx);
}

std::unique_ptr<Solver> SteadystateProblem::createSteadystateSimSolver(
    Solver *solver, Model *model, bool initialValues, realtype tstart) {
    if (!directLinearSolver(*solver)) {
        whyFallBackFailed = "the simulation fall-back from the start time "
                            "needs the dense (1) or KLU (9) linear solver";
        throw NewtonFailure(-999, "createSteadystateSimSolver");
    }

    std::unique_ptr<Solver> newSolver = integratorLike(*solver, model);
    newSolver->setLinearSolver(solver->getLinearSolver());
    newSolver->setSensitivityOrder(solver->getSensitivityOrder());
    newSolver->setSensitivityMethod(
        solver->getSensitivityMethod() != SensitivityMethod::none &&
                model->steadyStateSensitivityChoice == 1
            ? SensitivityMethod::forward
            : SensitivityMethod::none);
    if (initialValues) {
        newSolver->setup(x, &simDx, sx, &sdx, model);
    } else {
        *x = xStart;
        *sx = sxStart;
        simDx.reset();
        newSolver->setup(x, &simDx, sx, &sdx, model, tstart);
    }

    // The blocks of an augmented model (the sensitivities that follow its
    // own states) rest at the rounding of the terms they are made of, far
    // above an atol meant for amounts when they are of order 1: an error
    // test at that atol holds the steps at the size the noise allows,
    // however long the state rests. Their atol is their round-off level.
    if (model->nxtrue > 0 && model->nxtrue < model->nx) {
        realtype const atol = solver->getAbsoluteTolerance();
        realtype const blocks = blockTolerance(*model, *x, atol);
        KrvVector atols(model->nx);
        for (int i = 0; i < model->nx; ++i)
            atols.at(i) = i < model->nxtrue ? atol : blocks;
        newSolver->setSVtolerances(solver->getRelativeTolerance(), &atols);
    }
    return newSolver;
}

void SteadystateProblem::getNewtonOutput(ReturnData *rdata, const Model *model,
                                         NewtonStatus status, double time,
                                         int it) {
    rdata->newton_time = time;
    rdata->newton_status = static_cast<int>(status);
    *t = it == -1 ? model->t0() : inf;
}

} // namespace kirvo
