#ifndef KIRVO_SRC_STEP_ROUNDING_H
#define KIRVO_SRC_STEP_ROUNDING_H

#include <sundials/sundials_types.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace kirvo::detail {

/**
 * The shortest time the integrators can step across. They tell where a time lies by the sign
 * of a time difference times a step, and a step may shrink to about DBL_EPSILON of the
 * distance it is to cover: below this such a product is no normal number any more (it loses
 * its digits, or is 0), and a start towards so close a time fails.
 */
inline realtype shortestStep() { return std::sqrt(DBL_MIN / DBL_EPSILON); }

/**
 * Whether a stop time lies within the integrators' rounding of their current time tn (CVODES
 * and IDAS return there without a step, and so without looking for roots on the way); hcur and
 * hlast are the current and the last step size.
 */
inline bool stopTimeWithinRounding(realtype tstop, realtype tn, realtype hcur, realtype hlast) {
    realtype const troundoff = 100.0 * std::numeric_limits<realtype>::epsilon() *
                               (std::abs(tn) + std::max(std::abs(hcur), std::abs(hlast)));
    return tstop - tn <= 2.0 * troundoff;
}

/**
 * Whether an integrator that has not stepped since it was (re)started at tn cannot step to
 * tout: its first step is a fraction of the distance, which is within its rounding of tn or
 * shorter than the shortest step. The state at tout is then the state at tn.
 */
inline bool unreachableFromStart(realtype tout, realtype tn) {
    realtype const distance = std::fabs(tout - tn);
    realtype const tround =
        std::numeric_limits<realtype>::epsilon() * std::max(std::fabs(tn), std::fabs(tout));
    // CVODES refuses a distance within two units of rounding, IDAS within about eight
    return distance <= 16.0 * tround || distance < shortestStep();
}

} // namespace kirvo::detail

#endif // KIRVO_SRC_STEP_ROUNDING_H
