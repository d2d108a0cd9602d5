/*
 * Scalar functions for generated model code that settle the cases where ordinary mathematics jumps
 * or is undefined, such as the value at 0, ties and NaN operands.
 */
#include "kirvo/symbolic_functions.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace kirvo {

int isNaN(double what) noexcept { return std::isnan(what) ? 1 : 0; }

int isInf(double what) noexcept { return std::isinf(what) ? 1 : 0; }

double getNaN() noexcept { return std::numeric_limits<double>::quiet_NaN(); }

double log(double x) noexcept {
    // clamped so that generated code never sees -inf or NaN from a
    // non-positive argument
    if (x <= 0)
        return -std::log(DBL_MAX);
    return std::log(x);
}

// The peak is the largest finite double, so that it stays out of infinity by itself.
double dirac(double x) noexcept { return x == 0 ? DBL_MAX : 0.0; }

double heaviside(double x) noexcept { return x <= 0 ? 0.0 : 1.0; }

double sign(double x) noexcept {
    if (x < 0)
        return -1.0;
    if (x > 0)
        return 1.0;
    return 0.0;
}

double max(double a, double b, double /*c*/) noexcept {
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return b > a ? b : a;
}

double min(double a, double b, double /*c*/) noexcept {
    if (std::isnan(a))
        return b;
    if (std::isnan(b))
        return a;
    return b < a ? b : a;
}

// On a tie the whole derivative goes to b: with a == b, id 1 gives 0 and another id gives 1, so
// the two still sum to 1.
double Dmax(int id, double a, double b, double /*c*/) noexcept {
    if (id == 1)
        return a > b ? 1.0 : 0.0;
    return a > b ? 0.0 : 1.0;
}

double Dmin(int id, double a, double b, double /*c*/) noexcept {
    if (id == 1)
        return a < b ? 1.0 : 0.0;
    return b > a ? 0.0 : 1.0;
}

// A base pushed slightly below 0 by round-off counts as 0: -1e-12 to the power 0.5 gives 0, not
// NaN.
double pos_pow(double base, double exponent) noexcept {
    return std::pow(0 > base ? 0.0 : base, exponent);
}

} // namespace kirvo
