#include "kirvo/spline.h"

#include "kirvo/symbolic_functions.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <vector>

namespace kirvo {

namespace {

/**
 * Knot lists up to this length are worked on in arrays on the stack, which
 * covers what generated code passes; only a longer list, whose stack arrays
 * could overflow the stack, takes its work arrays from the heap.
 */
constexpr int kStackKnots = 256;

/** Count work arrays of num doubles each, living for one call. */
template <int Count> class WorkArrays {
  public:
    explicit WorkArrays(int num) : num_(static_cast<std::size_t>(num)) {
        if (num > kStackKnots) {
            heap_.resize(num_ * Count);
            base_ = heap_.data();
        }
    }
    WorkArrays(const WorkArrays &) = delete;
    WorkArrays &operator=(const WorkArrays &) = delete;

    double *operator[](int i) { return base_ + static_cast<std::size_t>(i) * num_; }

  private:
    std::size_t num_;
    double stack_[Count * kStackKnots];
    std::vector<double> heap_;
    double *base_ = stack_;
};

/** false when some knot time is not greater than the one before (NaN passes) */
bool knotsIncrease(int n, const double *x) {
    for (int i = 1; i < n; ++i)
        if (x[i] <= x[i - 1])
            return false;
    return true;
}

/** @return whether the coefficients were written */
bool buildSpline(int n, int end1, int end2, double slope1, double slope2,
                 const double *x, const double *y, double *b, double *c,
                 double *d) {
    if (n < 2 || !knotsIncrease(n, x))
        return false;

    if (n == 2) {
        b[0] = (y[1] - y[0]) / (x[1] - x[0]);
        c[0] = 0.0;
        d[0] = 0.0;
        b[1] = b[0];
        c[1] = 0.0;
        d[1] = 0.0;
        return true;
    }

    // set-up: d holds interval widths, c divided differences, b the diagonal
    const int last = n - 1;
    d[0] = x[1] - x[0];
    c[1] = (y[1] - y[0]) / d[0];
    for (int i = 1; i < last; ++i) {
        d[i] = x[i + 1] - x[i];
        b[i] = 2.0 * (d[i - 1] + d[i]);
        c[i + 1] = (y[i + 1] - y[i]) / d[i];
        c[i] = c[i + 1] - c[i];
    }

    b[0] = -d[0];
    b[last] = -d[last - 1];
    c[0] = 0.0;
    c[last] = 0.0;
    if (n > 3) {
        // third derivative in each end interval as in the cubic through the
        // four end knots
        c[0] = c[2] / (x[3] - x[1]) - c[1] / (x[2] - x[0]);
        c[last] = c[last - 1] / (x[last] - x[last - 2]) -
                  c[last - 2] / (x[last - 1] - x[last - 3]);
        c[0] = c[0] * d[0] * d[0] / (x[3] - x[0]);
        c[last] = -c[last] * d[last - 1] * d[last - 1] / (x[last] - x[last - 3]);
    }
    if (end1 == 1) {
        b[0] = 2.0 * (x[1] - x[0]);
        c[0] = (y[1] - y[0]) / (x[1] - x[0]) - slope1;
    }
    if (end2 == 1) {
        b[last] = 2.0 * (x[last] - x[last - 1]);
        c[last] = slope2 - (y[last] - y[last - 1]) / (x[last] - x[last - 1]);
    }

    for (int i = 1; i < n; ++i) {
        const double q = d[i - 1] / b[i - 1];
        b[i] = b[i] - q * d[i - 1];
        c[i] = c[i] - q * c[i - 1];
    }
    c[last] = c[last] / b[last];
    for (int i = last - 1; i >= 0; --i)
        c[i] = (c[i] - d[i] * c[i + 1]) / b[i];

    b[last] = (y[last] - y[last - 1]) / d[last - 1] +
              (2.0 * c[last] + c[last - 1]) * d[last - 1];
    for (int i = 0; i < last; ++i) {
        b[i] = (y[i + 1] - y[i]) / d[i] - (2.0 * c[i] + c[i + 1]) * d[i];
        d[i] = (c[i + 1] - c[i]) / d[i];
        c[i] = 3.0 * c[i];
    }
    c[last] = 3.0 * c[last];
    d[last] = d[last - 1];
    return true;
}

/**
 * Bisection for the interval of u. A NaN evaluation time or knot time makes
 * neither comparison hold; the search then stops where it is instead of
 * looping for ever.
 */
int findInterval(int n, double u, const double *x) {
    int lo = 0;
    int hi = n;
    while (hi > lo + 1) {
        const int mid = (lo + hi) / 2;
        const bool below = u < x[mid];
        const bool atOrAbove = u >= x[mid];
        if (below)
            hi = mid;
        if (atOrAbove)
            lo = mid;
        if (!below && !atOrAbove)
            break;
    }
    return lo;
}

/** The flag is meant as an int truncated toward zero: only [1, 2) gives 1. */
int endFlag(double flag) { return flag >= 1.0 && flag < 2.0 ? 1 : 0; }

/**
 * Reads the num knot pairs, the end flag and the start slope of a variadic
 * call.
 */
void readKnots(va_list args, int num, double *times, double *values,
               double &flag, double &slope) {
    for (int k = 0; k < num; ++k) {
        times[k] = va_arg(args, double);
        values[k] = va_arg(args, double);
    }
    flag = va_arg(args, double);
    slope = va_arg(args, double);
}

/** knot k of argument position ip, or -1 when ip names no knot value */
int knotOfPosition(int ip, int num) {
    const int k = ip / 2 - 2;
    return k >= 0 && k < num ? k : -1;
}

/** 1 at knot k, 0 at the others */
void unitValues(int num, int k, double *e) {
    for (int i = 0; i < num; ++i)
        e[i] = 0.0;
    e[k] = 1.0;
}

/**
 * The spline is affine in its knot values and its start slope; its derivative
 * by a knot value is therefore the spline through e_k with the same end
 * condition but a start slope of 0 (the prescribed slope does not change with
 * the knot value).
 */
constexpr double kUnitSlope = 0.0;

/** S(t) of the spline through (times, values), NaN when there is none */
double splineAt(int num, double t, const double *times, const double *values,
                double flag, double slope, double *b, double *c, double *d) {
    if (!buildSpline(num, endFlag(flag), 0, slope, 0.0, times, values, b, c,
                     d))
        return getNaN();
    return seval(num, t, times, values, b, c, d);
}

void takeLogarithms(int num, double *values) {
    for (int k = 0; k < num; ++k)
        values[k] = log(values[k]);
}

} // namespace

int spline(int n, int end1, int end2, double slope1, double slope2,
           const double *x, const double *y, double *b, double *c, double *d) {
    buildSpline(n, end1, end2, slope1, slope2, x, y, b, c, d);
    return 0;
}

double seval(int n, double u, const double *x, const double *y,
             const double *b, const double *c, const double *d) {
    if (n < 1)
        return getNaN();
    int i = 0;
    if (u <= x[0])
        i = 0;
    else if (u >= x[n - 1])
        i = n - 1;
    else
        i = findInterval(n, u, x);
    const double w = u - x[i];
    return ((d[i] * w + c[i]) * w + b[i]) * w + y[i];
}

double sinteg(int n, double u, const double *x, const double *y,
              const double *b, const double *c, const double *d) {
    // the first interval is told apart by x_1
    if (n < 2)
        return getNaN();
    int i = 0;
    double sum = 0.0;
    if (u < x[0] || u > x[1]) {
        i = findInterval(n, u, x);
        for (int j = 0; j < i; ++j) {
            const double h = x[j + 1] - x[j];
            sum += (((0.25 * h * d[j] + c[j] / 3.0) * h + 0.5 * b[j]) * h +
                    y[j]) *
                   h;
        }
    }
    const double w = u - x[i];
    return sum +
           (((0.25 * w * d[i] + c[i] / 3.0) * w + 0.5 * b[i]) * w + y[i]) * w;
}

double spline(double t, int num, ...) {
    if (num < 2)
        return getNaN();
    WorkArrays<5> work(num);
    double flag = 0.0;
    double slope = 0.0;
    va_list args;
    va_start(args, num);
    readKnots(args, num, work[0], work[1], flag, slope);
    va_end(args);
    return splineAt(num, t, work[0], work[1], flag, slope, work[2], work[3],
                    work[4]);
}

double spline_pos(double t, int num, ...) {
    if (num < 2)
        return getNaN();
    WorkArrays<5> work(num);
    double flag = 0.0;
    double slope = 0.0;
    va_list args;
    va_start(args, num);
    readKnots(args, num, work[0], work[1], flag, slope);
    va_end(args);
    takeLogarithms(num, work[1]);
    return std::exp(splineAt(num, t, work[0], work[1], flag, slope, work[2],
                             work[3], work[4]));
}

double Dspline(int ip, double t, int num, ...) {
    const int k = knotOfPosition(ip, num);
    if (num < 2 || k < 0)
        return getNaN();
    WorkArrays<5> work(num);
    double flag = 0.0;
    double slope = 0.0;
    va_list args;
    va_start(args, num);
    readKnots(args, num, work[0], work[1], flag, slope);
    va_end(args);
    unitValues(num, k, work[1]);
    return splineAt(num, t, work[0], work[1], flag, kUnitSlope, work[2],
                    work[3], work[4]);
}

double Dspline_pos(int ip, double t, int num, ...) {
    const int k = knotOfPosition(ip, num);
    if (num < 2 || k < 0)
        return getNaN();
    WorkArrays<6> work(num);
    double flag = 0.0;
    double slope = 0.0;
    va_list args;
    va_start(args, num);
    readKnots(args, num, work[0], work[1], flag, slope);
    va_end(args);
    const double uk = work[1][k];
    takeLogarithms(num, work[1]);
    const double value = std::exp(splineAt(num, t, work[0], work[1], flag,
                                           slope, work[2], work[3], work[4]));
    unitValues(num, k, work[5]);
    const double ek = splineAt(num, t, work[0], work[5], flag, kUnitSlope,
                               work[2], work[3], work[4]);
    return value * ek / uk;
}

double DDspline(int /*ip*/, int /*iq*/, double /*t*/, int /*num*/, ...) {
    return 0.0;
}

double DDspline_pos(int ip, int iq, double t, int num, ...) {
    const int k1 = knotOfPosition(ip, num);
    const int k2 = knotOfPosition(iq, num);
    if (num < 2 || k1 < 0 || k2 < 0)
        return getNaN();
    WorkArrays<6> work(num);
    double flag = 0.0;
    double slope = 0.0;
    va_list args;
    va_start(args, num);
    readKnots(args, num, work[0], work[1], flag, slope);
    va_end(args);
    const double uk1 = work[1][k1];
    const double uk2 = work[1][k2];
    takeLogarithms(num, work[1]);
    const double value = std::exp(splineAt(num, t, work[0], work[1], flag,
                                           slope, work[2], work[3], work[4]));
    unitValues(num, k1, work[5]);
    const double e1 = splineAt(num, t, work[0], work[5], flag, kUnitSlope,
                               work[2], work[3], work[4]);
    unitValues(num, k2, work[5]);
    const double e2 = splineAt(num, t, work[0], work[5], flag, kUnitSlope,
                               work[2], work[3], work[4]);
    // the same position twice: the second derivative of exp(L) by one knot
    // value also differentiates the 1/u_k of the first
    return value * (e1 * e2 - (ip == iq ? e1 : 0.0)) / uk1 / uk2;
}

} // namespace kirvo
