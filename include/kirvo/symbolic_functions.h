#ifndef KIRVO_SYMBOLIC_FUNCTIONS_H
#define KIRVO_SYMBOLIC_FUNCTIONS_H

// Scalar functions that generated model code is written in. Inside namespace
// kirvo an unqualified log or max means these; core code that wants the
// standard ones writes std::log, std::max.

namespace kirvo {

/** @return 1 for NaN, else 0 */
int isNaN(double what) noexcept;
/** @return 1 for +inf or -inf, else 0 (also for NaN) */
int isInf(double what) noexcept;
/** @return the quiet NaN 0x7FF8000000000000 */
double getNaN() noexcept;

/** Natural logarithm; every x <= 0 gives -709.782712893384 instead of -inf / NaN. */
double log(double x) noexcept;
/** Largest finite double at x == 0 (either sign), else 0. */
double dirac(double x) noexcept;
/** 0 for x <= 0, else 1 (so 1 for NaN). */
double heaviside(double x) noexcept;
/** -1, 0 or 1; 0 for NaN. */
double sign(double x) noexcept;

/** Larger of a and b (a on ties; a NaN loses to a number); c is not read. */
double max(double a, double b, double c) noexcept;
/** Smaller of a and b (a on ties; a NaN loses to a number); c is not read. */
double min(double a, double b, double c) noexcept;
/** Derivative of max(a, b) by argument id (1: a, otherwise b). */
double Dmax(int id, double a, double b, double c) noexcept;
/** Derivative of min(a, b) by argument id (1: a, otherwise b). */
double Dmin(int id, double a, double b, double c) noexcept;

/** pow with a negative base taken as 0. */
double pos_pow(double base, double exponent) noexcept;

} // namespace kirvo

#endif // KIRVO_SYMBOLIC_FUNCTIONS_H
