#ifndef KIRVO_FORWARDPROBLEM_H
#define KIRVO_FORWARDPROBLEM_H

#include "kirvo/defines.h"
#include "kirvo/vector.h"

#include <sundials/sundials_matrix.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace kirvo {

class ExpData;
class Model;
class ReturnData;
class Solver;

/**
 * @brief The forward pass of one run: integrator set-up, optional
 * pre-equilibration and pre-simulation, integration from output time to
 * output time with event handling, steady states at infinite output times,
 * and the outputs at every output time.
 *
 * Adjoint runs never re-initialise a checkpointed integrator memory in the
 * middle of the pass (the backward pass interpolates from it): every event
 * starts a new stretch on a fresh clone of the run's solver, set up at the
 * event time with the state after the event. The stretches and the log of
 * stops (data points and event records, in the order they were handled) are
 * what the backward pass replays in reverse.
 *
 * The four pointers are borrowed; the object owns everything else,
 * including the solvers of the later stretches.
 */
class ForwardProblem {
  public:
    /** Sizes the members; does not touch the integrator. */
    ForwardProblem(ReturnData *rdata, const ExpData *edata, Model *model,
                   Solver *solver);
    ~ForwardProblem();

    ForwardProblem(ForwardProblem const &) = delete;
    ForwardProblem &operator=(ForwardProblem const &) = delete;

    /** the whole forward pass */
    void workForwardProblem();

    void handlePreequilibration();
    /** integrates from t0 - presimulationTime to t0 (plain integration) */
    void handlePresimulation();
    void updateAndReinitStatesAndSensitivities();
    void handleDataPoint(int it);
    void getDataOutput(int it);
    void prepDataSensis(int it);
    void getDataSensisFSA(int it);
    void storeJacobianAndDerivativeInReturnData();

    /**
     * @brief Handles the stop at time t and every event its jumps trigger
     * at that time, one after the other; a cascade that does not settle
     * (ten further events per event of the model) fails the run.
     * @param lastEventTime time of the previous primary event (updated)
     * @param seflag true for an event triggered by another event's jump
     * (the integrator is then not restarted)
     */
    void handleEvent(realtype *lastEventTime, bool seflag);
    void getEventOutput();
    void prepEventSensis(int ie);
    void getEventSensisFSA(int ie);
    void applyEventBolus();
    void applyEventSensiBolusFSA();

    /** A stretch of the forward integration between events. */
    struct Stretch {
        /** the integrator of this stretch (the run's solver or a clone) */
        Solver *solver;
        /** start time of the stretch */
        realtype tstart;
        /** the event record that started it, -1 for the first stretch */
        int firstRecord;
    };

    /** A stop of the forward pass: a data point or an event record. */
    struct Stop {
        /** time at which the forward pass was when it handled the stop */
        realtype t;
        /** output index (data point) or event record index */
        int index;
        bool isEvent;
    };

    /** integrator of the stretch being integrated */
    Solver *activeSolver() const;
    /** true when adjoint sensitivities are computed */
    bool adjointRun() const;
    /** true when forward sensitivities are computed */
    bool forwardRun() const;

    Model *model;
    ReturnData *rdata;
    /** the run's solver, which integrates the first stretch */
    Solver *solver;
    const ExpData *edata;

    /** root directions per event record, entry k*ne + ie */
    std::vector<int> rootHistory;
    /** per event: number of occurrences whose outputs were recorded */
    std::vector<int> eventCounts;
    std::vector<realtype> rootvals;
    std::vector<realtype> rvaltmp;
    /** times of the event records, in handling order */
    std::vector<realtype> eventTimes;
    /** number of event records */
    int iroot = 0;
    /**
     * States and right-hand sides at each event record (adjoint runs only,
     * made as the events occur). Plain vectors of KrvVector, so that adjoint
     * runs can record events beyond the output limit: the backward pass must
     * undo every one of them.
     */
    std::vector<KrvVector> x_disc;
    std::vector<KrvVector> xdot_disc;
    std::vector<KrvVector> xdot_old_disc;
    /**
     * The state derivatives of the event objective terms of one stop
     * (adjoint runs): everything the outputs written while handling event
     * record `record` added to dJzdx, or, for record -1, what the outputs
     * filled at the last output time after the last stop added. Kept apart
     * from dJzdx, whose blocks are shared by all events of one occurrence
     * index and mix stops at different times.
     */
    struct EventObjectiveTerm {
        int record;
        std::vector<realtype> dJzdx;
    };
    std::vector<EventObjectiveTerm> eventObjectiveTerms;
    /** objective derivatives by the states, entry iJ + (ix + it*nx)*nJ */
    std::vector<realtype> dJydx;
    /** event objective derivatives by the states, entry iJ + (ix + k*nx)*nJ */
    std::vector<realtype> dJzdx;
    /** current time */
    realtype t;
    std::vector<int> rootDirections;

    struct MatrixDeleter {
        void operator()(SUNMatrix A) const;
    };
    using MatrixPtr =
        std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixDeleter>;

    /** dense work matrix for the final Jacobian */
    MatrixPtr Jtmp;
    KrvVector x;
    KrvVector x_old;
    KrvVector dx;
    KrvVector dx_old;
    KrvVector xdot;
    KrvVector xdot_old;
    KrvVectorArray sx;
    KrvVectorArray sdx;
    /** state sensitivities at the start time, after pre-equilibration and
     *  pre-simulation (sx itself ends as the steady-state sensitivities
     *  after an infinite output time) */
    KrvVectorArray sx0;
    realtype lastEventTime = 0.0;

    /** stretches of the integration; the first is the run's solver */
    std::vector<Stretch> stretches;
    /** data points and event records in the order they were handled */
    std::vector<Stop> stops;

  private:
    /** one stop of a cascade: records it, applies its jumps and sets
     *  rootDirections to the events they trigger; true if there are any */
    bool handleStop(realtype *lastEventTime, bool seflag);
    /** adjoint runs: continue on a fresh integrator memory at t */
    void startNewStretch();
    /** make room for event record k (adjoint runs grow past the limit) */
    void reserveRecord(int k);
    /** the first event record of the current primary event */
    int primaryRecord_ = -1;
    /** the event record getEventOutput is writing for, -1 after the last
     *  stop */
    int outputRecord_ = -1;
    /** owned solvers of the later stretches */
    std::vector<std::unique_ptr<Solver>> stretchSolvers_;
    /** number of adjoint checkpoints of the current stretch */
    int ncheck_ = 0;
    /** adjoint runs: a root at exactly the output time just reached, which
     *  the checkpointed integration reports only on its next call */
    bool rootAtOutputTime();
    /** roots that the next primary event keeps (all when empty) */
    std::vector<int> rootMask_;
    /** number of output rows written so far, all of them finite */
    int rowsDone_ = 0;
    /** workForwardProblem without the invalidation of unwritten rows */
    void integrateAndRecord();
    /** the active integrator has not stepped since it was (re)started at t:
     *  it refuses an output time within rounding of t */
    bool freshStart_ = true;
    /** an output time the integrator, just (re)started at t, would refuse
     *  as too close: the state at t is the state there */
    bool withinRoundingOfStart(realtype tout) const;
};

} // namespace kirvo

#endif // KIRVO_FORWARDPROBLEM_H
