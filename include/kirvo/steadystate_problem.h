#ifndef KIRVO_STEADYSTATE_PROBLEM_H
#define KIRVO_STEADYSTATE_PROBLEM_H

#include "kirvo/defines.h"
#include "kirvo/vector.h"

#include <memory>
#include <string>

namespace kirvo {

class Model;
class NewtonSolver;
class ReturnData;
class Solver;

/**
 * @brief Drives the state to a steady state and computes the state
 * sensitivities there.
 *
 * A cascade: damped Newton; if that fails, or converges to a state the run
 * does not tend to, integration from where the search started until the
 * state is at rest; if that fails too, Newton once more from where the
 * integration left the state. t, x and sx are the caller's; the search
 * moves and overwrites them in place.
 */
class SteadystateProblem {
  public:
    /**
     * @param t the caller's current time
     * @param x the caller's state vector
     * @param sx the caller's state sensitivities
     */
    SteadystateProblem(realtype *t, KrvVector *x, KrvVectorArray *sx);

    /**
     * @brief The whole search; records the Newton status, step counts and
     * time in rdata.
     * @param it -1 for pre-equilibration, else the index of the infinite
     * output time
     * On return *t is the model's start time (it == -1) or +infinity.
     * @throws IntegrationFailure when every attempt failed (its time is
     * -infinity for a pre-equilibration: no output time was simulated); its
     * message goes on to say why each attempt failed and what to change
     * @throws KrvException "Internal error in steady state problem" for a
     * first Newton try that fails other than by NewtonFailure
     */
    void workSteadyStateProblem(ReturnData *rdata, Solver *solver, Model *model,
                                int it);

    /**
     * @brief One damped Newton try; writes its trial count into entry
     * ntry - 1 of the record's newton_numsteps.
     * @throws NewtonFailure without convergence, and for a converged state
     * the run does not tend to: one the trajectories near it leave, or one
     * that is steady only after entries beyond round-off were clamped to 0
     */
    void applyNewtonsMethod(ReturnData *rdata, Model *model,
                            NewtonSolver *newtonSolver, int ntry);

    /**
     * @brief Integration until the state is at rest: within the
     * tolerances of the steady state by the Newton step's estimate of the
     * distance to it, or where there is no such estimate, the residual with
     * dx = 0 meets the tolerances or is 0 up to the rounding of its terms
     * (newtonSolver supplies the Jacobian for that). Amounts (the model's
     * own states) that end below 0 by no more than atol end at 0.
     * @throws NewtonFailure -1 "getSteadystateSimulation" at the step limit
     * (counted over the whole integration), for a residual that is not
     * finite, for an integrator that no longer moves the time, or once the
     * time or the next output time is not finite or beyond 1e300
     */
    void getSteadystateSimulation(ReturnData *rdata, Solver *solver,
                                  Model *model, int it,
                                  NewtonSolver *newtonSolver);

    /**
     * @brief A new integrator of the model's own kind for the fall-back:
     * from the model's initial values at its start time (into x and sx), or
     * from the state the search started from at tstart. The blocks of an
     * augmented model get an absolute tolerance at their round-off level.
     * @throws NewtonFailure -999 "createSteadystateSimSolver" unless the run
     * uses the dense or the KLU linear solver
     */
    std::unique_ptr<Solver> createSteadystateSimSolver(Solver *solver,
                                                       Model *model,
                                                       bool initialValues,
                                                       realtype tstart);

    /** Stores time and status in the record and moves *t as the search does. */
    void getNewtonOutput(ReturnData *rdata, const Model *model,
                         NewtonStatus status, double time, int it);

  private:
    enum class ClampOutcome {
        /** nothing clamped, or only round-off below 0: converged */
        steady,
        /** the clamped state is not steady: iterate on */
        notSteady,
        /** steady only after entries beyond round-off were clamped */
        steadyOnlyClamped,
    };

    /**
     * @brief Sets the negative entries among the model's own states of a
     * converged iterate to 0 and tells what that leaves.
     */
    ClampOutcome clampConverged(Model *model, NewtonSolver *newtonSolver);

    /**
     * @brief The convergence test, on xdot (the residual at x with dx = 0)
     * and relativeResidual (xdot divided by the state's magnitude).
     * @return whether atol > res_abs or rtol > res_rel, or the same holds
     * for the norms taken over the entries that are not 0 up to the
     * rounding of the terms they are made of
     */
    bool converged(NewtonSolver *newtonSolver, realtype atol, realtype rtol,
                   realtype res_abs, realtype res_rel);

    /**
     * @brief The fall-back's stop test at x, xdot its residual with dx = 0:
     * the convergence test of the residual, and then the Newton step, an
     * estimate of the distance to the steady state, below atol + rtol |x_i|
     * in every entry (the blocks of an augmented model with their round-off
     * level as atol), where that estimate is available (not for a singular
     * Jacobian).
     */
    bool simulationAtRest(Model *model, NewtonSolver *newtonSolver,
                          realtype atol, realtype rtol, realtype res_abs,
                          realtype res_rel);

    /**
     * @return why the trajectory cannot be followed to its end, for the
     * fall-back's failure message, or "" : the model's own states that have
     * decayed to at most atol, where the right-hand side with them at 0 is
     * not finite
     */
    std::string decayedWhereUndefined(Model *model, realtype atol);

    enum class Stability {
        /** the trajectories near the state tend to it */
        attracting,
        /** they leave it */
        leaving,
        /** cannot be told: a Jacobian that is not finite, eigenvalues that
         *  could not be computed, a simulation that decided nothing */
        unknown,
    };

    /**
     * @return whether the trajectories near the steady state x tend to it:
     * by the eigenvalues of the linearised motion, or for a large model by
     * a short simulation after a small deviation
     */
    Stability stability(Model *model, NewtonSolver *newtonSolver);

    /**
     * @return attracting where no eigenvalue of the linearised motion at x
     * has a positive real part (a DAE's algebraic states eliminated)
     */
    Stability linearStability(Model *model, NewtonSolver *newtonSolver);

    /** @return whether a simulation from x moved slightly off comes back */
    Stability returnsAfterDeviation(Model *model);

    realtype *t;
    /** Newton direction */
    KrvVector step;
    /** right-hand side divided by the state or its magnitude */
    KrvVector relativeResidual;
    /** absolute values of the state */
    KrvVector stateMagnitude;
    KrvVector *x;
    /** last accepted Newton iterate */
    KrvVector xAccepted;
    /** state derivative, passed along (not read by ODE models) */
    KrvVector dx;
    KrvVector xdot;
    KrvVector xdotAccepted;
    KrvVectorArray *sx;
    /** sensitivity derivatives, passed along */
    KrvVectorArray sdx;
    /** the state and sensitivities the search started from */
    KrvVector xStart;
    KrvVectorArray sxStart;
    /** the fall-back integrator's state derivative */
    KrvVector simDx;
    /** size of the terms that make up each entry of the residual */
    KrvVector termSize;
    /** the run's solver, whose options a simulation of the search copies */
    Solver *runSolver = nullptr;
    /** largest magnitude of the model's own states at the start of a try */
    realtype tryStartMagnitude = 0.0;
    /** why the last Newton try and the fall-back failed, for the message */
    std::string whyNewtonFailed;
    std::string whyFallBackFailed;
};

} // namespace kirvo

#endif // KIRVO_STEADYSTATE_PROBLEM_H
