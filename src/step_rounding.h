#ifndef KIRVO_SRC_STEP_ROUNDING_H
#define KIRVO_SRC_STEP_ROUNDING_H

#include <sundials/sundials_types.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo::detail {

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

} // namespace kirvo::detail

#endif // KIRVO_SRC_STEP_ROUNDING_H
