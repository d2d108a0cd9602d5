#ifndef KIRVO_SRC_ADJOINT_CHECKPOINTS_H
#define KIRVO_SRC_ADJOINT_CHECKPOINTS_H

// Steps between two checkpoints of an adjoint run, for the CVODES and IDAS wrappers. The
// integrator keeps interpolation data for that many steps (about 1.15 KiB each for the base
// model) and allocates the store afresh for every stretch between events, so the interval bounds
// the memory and the set-up cost of an adjoint run. The results do not depend on it beyond the
// tolerance; maxsteps stays the step limit. The fixed part was chosen with bench/bench_speed:
// from 50 to 1000 steps an adjoint run costs about the same, beyond that it gets dearer.

#include <algorithm>

namespace kirvo::detail {

constexpr long adjointCheckpointSteps = 500;

inline long adjointCheckpointInterval(long maxsteps) {
    return std::min(maxsteps, adjointCheckpointSteps);
}

} // namespace kirvo::detail

#endif // KIRVO_SRC_ADJOINT_CHECKPOINTS_H
