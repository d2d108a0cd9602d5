#ifndef KIRVO_SPLINE_H
#define KIRVO_SPLINE_H

// Cubic splines as input functions of time for generated model code.
//
// A spline through n knots x_0 < ... < x_{n-1} with values y is held in four
// arrays of n doubles (y, b, c, d): on interval i it reads
//   S(u) = y_i + b_i w + c_i w^2 + d_i w^3,  w = u - x_i.
// Index n-1 continues the last piece beyond the last knot (b_{n-1} the slope
// there, c_{n-1} half the second derivative, d_{n-1} = d_{n-2}).
//
// The variadic forms take, after their named arguments, num knot pairs
// t_0, u_0, ..., t_{num-1}, u_{num-1}, then an end flag and a start slope,
// every one of them a double. An end flag that truncates to 1 prescribes the
// start slope; any other value leaves the default end condition. The
// derivative forms name a knot value by its argument position ip in the
// value form spline(t, num, t_0, u_0, ...) counted from 1, i.e. knot
// k = ip/2 - 2.
//
// A prescribed start slope is held fixed in the derivatives by knot values.
// Where no spline exists (num < 2, knot times not strictly increasing) or a
// position names no knot value, the variadic forms return NaN.

namespace kirvo {

/**
 * @brief Coefficients of the cubic spline through (x_i, y_i).
 *
 * The default end condition matches the third derivative in the end interval
 * with that of the cubic through the four end knots (zero for n = 3); end1
 * (end2) equal to 1 prescribes slope1 (slope2) at the first (last) knot
 * instead. Two knots give the straight line.
 *
 * @return 0; with n < 2 or knot times not strictly increasing nothing is
 * written
 */
int spline(int n, int end1, int end2, double slope1, double slope2,
           const double *x, const double *y, double *b, double *c, double *d);

/**
 * @return S(u); below the first knot the first piece is extended, above the
 * last knot the piece of index n-1
 */
double seval(int n, double u, const double *x, const double *y,
             const double *b, const double *c, const double *d);

/** @return the integral of S from x_0 to u (negative below x_0) */
double sinteg(int n, double u, const double *x, const double *y,
              const double *b, const double *c, const double *d);

/** @return S(t) of the spline through the knot pairs */
double spline(double t, int num, ...);

/** @return exp(L(t)), L the spline through the clamped logarithms of the knot values */
double spline_pos(double t, int num, ...);

/** @return the derivative of spline(t, num, ...) by the knot value at position ip */
double Dspline(int ip, double t, int num, ...);

/** @return the derivative of spline_pos(t, num, ...) by the knot value at position ip */
double Dspline_pos(int ip, double t, int num, ...);

/** @return 0.0: the spline is linear in its knot values */
double DDspline(int ip, int iq, double t, int num, ...);

/** @return the second derivative of spline_pos(t, num, ...) by the knot values at positions ip and iq */
double DDspline_pos(int ip, int iq, double t, int num, ...);

} // namespace kirvo

#endif // KIRVO_SPLINE_H
