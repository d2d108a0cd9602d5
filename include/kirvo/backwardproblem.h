#ifndef KIRVO_BACKWARDPROBLEM_H
#define KIRVO_BACKWARDPROBLEM_H

#include "kirvo/defines.h"
#include "kirvo/forwardproblem.h"
#include "kirvo/vector.h"

#include <vector>

namespace kirvo {

class Model;
class ReturnData;
class Solver;

/**
 * @brief The adjoint pass of one run.
 *
 * Integrates the adjoint state xB and the quadratures xQB from the end of the
 * forward pass down to the start time, replaying the forward pass's stops in
 * reverse: every data point adds the objective's state derivatives, every
 * event record undoes the jumps of its rising crossings (the last first) and
 * the Heaviside flags of all its crossings. At
 * the event that began a forward stretch the pass moves to the previous
 * stretch's integrator and continues from the adjoint state there. Finally
 * the gradient is subtracted from the record's sllh (and s2llh).
 *
 * Does nothing unless adjoint sensitivities are asked for. Reads the finished
 * forward problem, which must outlive this object (it owns the stretches'
 * integrators), and keeps only what the backward pass changes.
 */
class BackwardProblem {
  public:
    /** Reads the forward problem when the pass runs; does not touch the
     *  integrator. */
    explicit BackwardProblem(const ForwardProblem *fwd);

    /** the adjoint pass */
    void workBackwardProblem();

    /** undoes event record iroot at the current time */
    void handleEventB(int iroot);
    /** adds the data point of output index it */
    void handleDataPointB(int it);

    Model *model;
    ReturnData *rdata;
    /** the run's solver (first stretch) */
    Solver *solver;
    /** current time of the backward integration */
    realtype t;
    /** initial-state contribution, entry iJ*nplist + ip */
    std::vector<realtype> llhS0;
    /** adjoint state, entry ix + iJ*nxtrue */
    KrvVector xB;
    KrvVector dxB;
    /** adjoint quadratures, entry iJ + ip*nJ */
    KrvVector xQB;
    /** index of the backward problem in the current stretch's integrator */
    int which = 0;
    /** the forward problem's objective derivatives by the states, entry
     *  iJ + (ix + it*nx)*nJ (the backward set-up reads them) */
    std::vector<realtype> const &dJydx;

  private:
    /** adjoint: whether the run computes adjoint sensitivities at all */
    BackwardProblem(const ForwardProblem *fwd, bool adjoint);
    /** the finished forward pass: its event records, state sensitivities,
     *  objective derivatives, stretches and stops */
    ForwardProblem const &fwd_;
    /** adds the event objective terms of event record `record` (-1: those
     *  of the last output time) to xB; whether that changed xB */
    bool addEventObjectiveTerms(int record);
    /** the gradient of the data at infinite output times, through the
     *  steady-state sensitivities */
    void handleSteadyStateDataPoints();
    /**
     * adds the adjoint of the forward pass's sensitivity shift at falling
     * crossings that switched the right-hand side, weight times the
     * derivative of the crossing time of record iroot (a primary record)
     */
    void shiftByCrossingTime(int iroot, realtype weight);
    /** sets up the backward problem of stretch is at the current time,
     *  carrying the current xB and xQB over */
    void startStretchB(int is);
    /** stretch being integrated backwards */
    int currentStretch_ = 0;
    /** the last stretch never integrated (an event at the last output) */
    bool emptyLast_ = false;
    /** xB (xdot_old - xdot) summed over the falling-only records since the
     *  last primary one, waiting for that record's crossing time */
    realtype pendingTimeShift_ = 0.0;
};

} // namespace kirvo

#endif // KIRVO_BACKWARDPROBLEM_H
