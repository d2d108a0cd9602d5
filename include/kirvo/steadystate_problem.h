#ifndef KIRVO_STEADYSTATE_PROBLEM_H
#define KIRVO_STEADYSTATE_PROBLEM_H

#include "kirvo/defines.h"
#include "kirvo/vector.h"

#include <memory>

namespace kirvo {

class Model;
class NewtonSolver;
class ReturnData;
class Solver;

/**
 * @brief Drives the state to a steady state and computes the state
 * sensitivities there.
 *
 * A cascade: damped Newton; if that fails, integration until the
 * right-hand side is small; if that fails too, Newton once more from where
 * the integration left the state. t, x and sx are the caller's; the search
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
     * -infinity for a pre-equilibration: no output time was simulated)
     * @throws KrvException "Internal error in steady state problem" for a
     * first Newton try that fails other than by NewtonFailure
     */
    void workSteadyStateProblem(ReturnData *rdata, Solver *solver,
                                Model *model, int it);

    /**
     * @brief One damped Newton try; writes its trial count into entry
     * ntry - 1 of the record's newton_numsteps.
     * @throws NewtonFailure without convergence
     */
    void applyNewtonsMethod(ReturnData *rdata, Model *model,
                            NewtonSolver *newtonSolver, int ntry);

    /**
     * @brief Integration until the right-hand side is small.
     * @throws NewtonFailure -1 "getSteadystateSimulation" at the step limit
     * (counted over the whole integration), for a residual that is not
     * finite, or once the time or the next output time is not finite or
     * beyond 1e300
     */
    void getSteadystateSimulation(ReturnData *rdata, Solver *solver,
                                  Model *model, int it);

    /**
     * @brief A new integrator for the fall-back, set up from the model's
     * initial values at its start time (into x and sx).
     * @throws NewtonFailure -999 "createSteadystateSimSolver" unless the run
     * uses the dense or the KLU linear solver
     */
    std::unique_ptr<Solver> createSteadystateSimSolver(Solver *solver,
                                                       Model *model,
                                                       realtype tstart);

    /** Stores time and status in the record and moves *t as the search does. */
    void getNewtonOutput(ReturnData *rdata, const Model *model,
                         NewtonStatus status, double time, int it);

  private:
    /**
     * @brief Sets the negative entries among the model's own states of a
     * converged iterate to 0.
     * @return whether the iterate is still converged: nothing was clamped,
     * or the clamped state's own residual meets the tolerance (it is then
     * the accepted iterate)
     */
    bool clampConverged(Model *model, NewtonSolver *newtonSolver);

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
};

} // namespace kirvo

#endif // KIRVO_STEADYSTATE_PROBLEM_H
