#ifndef KIRVO_SRC_ADJOINT_CHECKPOINTS_H
#define KIRVO_SRC_ADJOINT_CHECKPOINTS_H

// Steps between two checkpoints of an adjoint run, for the CVODES and IDAS wrappers. The
// integrator keeps interpolation data for that many steps (about 0.3 KiB each for the base
// model) and allocates the store afresh for every stretch between events, so the interval bounds
// the memory and the set-up cost of an adjoint run. The results do not depend on it beyond the
// tolerance; maxsteps stays the step limit. The fixed part was chosen with bench/bench_speed:
// from 50 to 1000 steps an adjoint run costs about the same, beyond that it gets dearer.

#include "kirvo/exception.h"

#include <algorithm>

namespace kirvo::detail {

constexpr long adjointCheckpointSteps = 500;
// A run whose re-integration outgrows the store above is run once more with this much room.
constexpr long adjointCheckpointStepsWide = 10000;

/** maxsteps 0 leaves the integrator's own step limit, so the fixed part applies */
inline long adjointCheckpointInterval(long maxsteps, bool wide = false) {
    long const fixed = wide ? adjointCheckpointStepsWide : adjointCheckpointSteps;
    return maxsteps > 0 ? std::min(maxsteps, fixed) : fixed;
}

/**
 * During a backward solve the integrator integrates the forward problem again
 * from each checkpoint and stores every step into interval + 1 places without
 * checking the bound. The step sequence need not repeat the forward pass's
 * (a checkpoint does not restore all of the integrator's state, such as its
 * stability limit detection), and a stretch that takes more steps writes past
 * the store. While a backward solve runs, the forward
 * right-hand side asks the guard before each evaluation: a re-integration
 * starts where the step count jumps (a checkpoint restores it), within one
 * the count grows by at most one between two evaluations, and an evaluation
 * with interval steps already taken belongs to a step that has no place.
 */
class ReintegrationGuard {
  public:
    using NumSteps = int (*)(void *, long *);

    ReintegrationGuard(void *memory, void *userData, long interval, NumSteps numSteps)
        : memory_(memory), userData_(userData), interval_(interval), numSteps_(numSteps),
          outer_(active()) {
        active() = this;
    }
    ~ReintegrationGuard() { active() = outer_; }
    /** an evaluation was refused; the error handler stays silent from then on */
    bool tripped() const { return tripped_; }
    static bool activeTripped() { return active() && active()->tripped_; }
    long interval() const { return interval_; }
    ReintegrationGuard(ReintegrationGuard const &) = delete;
    ReintegrationGuard &operator=(ReintegrationGuard const &) = delete;

    /**
     * False when an evaluation for this forward problem belongs to a step
     * beyond the store (and from then on).
     */
    static bool allows(void *userData) {
        ReintegrationGuard *g = active();
        if (!g || g->userData_ != userData)
            return true;
        if (g->tripped_)
            return false;
        long nst = 0;
        if (g->numSteps_(g->memory_, &nst) != 0)
            return true;
        if (g->first_ < 0 || nst < g->last_ || nst > g->last_ + 1)
            g->first_ = nst;
        g->last_ = nst;
        g->tripped_ = nst - g->first_ >= g->interval_;
        return !g->tripped_;
    }

  private:
    static ReintegrationGuard *&active() {
        thread_local ReintegrationGuard *guard = nullptr;
        return guard;
    }

    void *memory_;
    void *userData_;
    long interval_;
    NumSteps numSteps_;
    ReintegrationGuard *outer_;
    long first_ = -1;
    long last_ = -1;
    bool tripped_ = false;
};

/**
 * A backward solve refused by the guard: the driver runs again with the wide
 * interval, or reports this when the run already had it.
 */
class ReintegrationFailure : public IntegrationFailureB {
  public:
    ReintegrationFailure(int code, realtype t, long interval, const char *module,
                         const char *function)
        : IntegrationFailureB(code, t), interval(interval), module(module), function(function) {}
    long interval;
    const char *module;
    const char *function;
};

} // namespace kirvo::detail

#endif // KIRVO_SRC_ADJOINT_CHECKPOINTS_H
