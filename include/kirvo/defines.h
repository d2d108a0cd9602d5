#ifndef KIRVO_DEFINES_H
#define KIRVO_DEFINES_H

#include <sundials/sundials_types.h>

namespace kirvo {

/** Scale on which a parameter is given; the model evaluates its unscaled value. */
enum class ParameterScaling : int {
    none = 0,
    ln = 1,
    log10 = 2,
};

/** How a model's states carry second-order information. */
enum class SecondOrderMode : int {
    none = 0,
    /** states, then one block of first-order sensitivities per parameter */
    full = 1,
    /** direction taken from the last constants by the scale conversion */
    directional = 2,
};

enum class SensitivityOrder : int {
    none = 0,
    first = 1,
    second = 2,
};

enum class SensitivityMethod : int {
    none = 0,
    forward = 1,
    adjoint = 2,
};

/** Linear solver of the integrator; 3 and 4 are refused by the solver options. */
enum class LinearSolver : int {
    dense = 1,
    band = 2,
    diag = 5,
    SPGMR = 6,
    SPBCG = 7,
    SPTFQMR = 8,
    KLU = 9,
};

enum class InternalSensitivityMethod : int {
    simultaneous = 1,
    staggered = 2,
    staggered1 = 3,
};

/** Interpolation of the checkpointed forward solution in adjoint runs. */
enum class InterpolationType : int {
    hermite = 1,
    polynomial = 2,
};

enum class LinearMultistepMethod : int {
    adams = 1,
    BDF = 2,
};

enum class NonlinearSolverIteration : int {
    functional = 1,
    newton = 2,
};

/** Fill-reducing ordering of the sparse direct solver. */
enum class StateOrdering : int {
    AMD = 0,
    COLAMD = 1,
    natural = 2,
};

/** How a steady state was found. */
enum class NewtonStatus : int {
    newtonFirstTry = 1,
    reachedBySimulation = 2,
    newtonAfterSimulation = 3,
};

enum class BLASLayout : int {
    rowMajor = 101,
    colMajor = 102,
};

enum class BLASTranspose : int {
    noTrans = 111,
    trans = 112,
    conjTrans = 113,
};

} // namespace kirvo

#endif // KIRVO_DEFINES_H
