// Splines for generated code: the coefficient builder, evaluation and
// integral against polynomials they must reproduce and against a reference
// spline solved from its defining conditions; the variadic forms against the
// reference and against finite differences.

#include "kirvo/spline.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Serves both as an input and as a filler for results not yet written, since a NaN fails the
// comparison in near.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
using Vec = std::vector<double>;

// -ln(largest finite double): the clamped logarithm of a non-positive value
const double kClampedLog = -709.782712893384;

// The 1 in the bound makes the check absolute near zero and relative for large values: want = 0
// allows 1e-10, want = 1000 allows about 1e-7. Equal infinities need the early return because
// their difference is NaN.
bool near(double got, double want, double rel = 1e-10) {
    if (got == want) // also equal infinities
        return true;
    return std::fabs(got - want) <= rel * (1.0 + std::fabs(want));
}

// ---- reference spline ----

struct Ends {
    // A slope counts only when its flag is set; with the default {} both ends are free.
    bool clampStart = false;
    double slope1 = 0.0;
    bool clampEnd = false;
    double slope2 = 0.0;
};

/** divided difference f[x_a, ..., x_{a+3}] */
double thirdDividedDifference(const Vec &x, const Vec &y, std::size_t a) {
    // Needs a + 3 to be a valid index. The table is built in place, and i runs downwards so that
    // f[i - 1] still holds the previous level. For x^3 at 0, 1, 2, 3 the values 0, 1, 8, 27 become
    // 0, 1, 7, 19, then 0, 1, 3, 6, and f[3] ends as (6 - 3) / 3 = 1, the leading coefficient.
    Vec f(y.begin() + a, y.begin() + a + 4);
    for (std::size_t level = 1; level < 4; ++level)
        for (std::size_t i = 3; i >= level; --i)
            f[i] = (f[i] - f[i - 1]) / (x[a + i] - x[a + i - level]);
    return f[3];
}

/** Gaussian elimination with partial pivoting */
Vec solve(std::vector<Vec> A, Vec rhs) {
    // Both arguments are copies, so the elimination may overwrite them. The matrix must be square
    // and nonsingular.
    const std::size_t n = rhs.size();
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        // Row exchange is required, not just a matter of accuracy: with a free start the first
        // equation touches column 2 alone, so A[0][0] is 0 and could not be divided by.
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(A[r][col]) > std::fabs(A[pivot][col]))
                pivot = r;
        std::swap(A[col], A[pivot]);
        std::swap(rhs[col], rhs[pivot]);
        for (std::size_t r = col + 1; r < n; ++r) {
            // Skipping zero entries is what makes the banded row order pay off, as most rows below
            // the pivot need no work.
            if (A[r][col] == 0.0)
                continue;
            const double q = A[r][col] / A[col][col];
            for (std::size_t k = col; k < n; ++k)
                A[r][k] -= q * A[col][k];
            rhs[r] -= q * rhs[col];
        }
    }
    Vec sol(n);
    // Back substitution from the last unknown. The test decrements after comparing, so the
    // unsigned index stops after 0 without wrapping into the loop body.
    for (std::size_t i = n; i-- > 0;) {
        double s = rhs[i];
        for (std::size_t k = i + 1; k < n; ++k)
            s -= A[i][k] * sol[k];
        sol[i] = s / A[i][i];
    }
    return sol;
}

/**
 * The piecewise cubic that interpolates, is twice continuously
 * differentiable and meets the end conditions: a prescribed slope, or else
 * the third derivative of the end interval equal to that of the cubic through
 * the four end knots (zero with three knots). Two knots: the straight line.
 */
class ReferenceSpline {
  public:
    // Expects at least two strictly increasing knots. The equations number one for the start, one
    // per piece for interpolation, two per inner knot for continuity and one for the end, which
    // equals the 3 * pieces unknowns. Six knots give 5 pieces and 1 + 5 + 8 + 1 = 15 equations.
    ReferenceSpline(Vec x, Vec y, Ends ends) : x_(std::move(x)), y_(std::move(y)) {
        const std::size_t n = x_.size();
        const std::size_t pieces = n - 1;
        b_.assign(pieces, 0.0);
        c_.assign(pieces, 0.0);
        d_.assign(pieces, 0.0);
        // A line fixes its slope by itself, so the end conditions are not looked at here and c and
        // d stay zero.
        if (n == 2) {
            b_[0] = (y_[1] - y_[0]) / (x_[1] - x_[0]);
            return;
        }
        // unknowns b_i, c_i, d_i at 3i, 3i+1, 3i+2
        const std::size_t m = 3 * pieces;
        std::vector<Vec> A;
        Vec rhs;
        // The returned reference points into A, and the next call may reallocate A. Each row
        // therefore has to be filled in before another one is requested, and rhs.back() belongs to
        // the row made last.
        auto row = [&]() -> Vec & {
            A.emplace_back(m, 0.0);
            rhs.push_back(0.0);
            return A.back();
        };
        // equations in the order of the unknowns they touch, so that the
        // system is banded and its elimination stays cheap for long lists
        Vec &start = row();
        if (ends.clampStart) {
            start[0] = 1.0;
            rhs.back() = ends.slope1;
        } else {
            // On the first piece the third derivative is 6 d_0, and that of the cubic through the
            // four end knots is 6 times its leading coefficient. The factor cancels, leaving d_0
            // equal to the divided difference.
            start[2] = 1.0;
            rhs.back() = n > 3 ? thirdDividedDifference(x_, y_, 0) : 0.0;
        }
        for (std::size_t i = 0; i < pieces; ++i) {
            const double h = x_[i + 1] - x_[i];
            Vec &r = row();
            // The piece starts at y_i by construction, so one equation makes it reach y_{i+1}: b h
            // + c h^2 + d h^3 = y_{i+1} - y_i.
            r[3 * i] = h;
            r[3 * i + 1] = h * h;
            r[3 * i + 2] = h * h * h;
            rhs.back() = y_[i + 1] - y_[i];
            // The last piece has no right neighbour, so the two continuity equations below would
            // address unknowns past the end of the row.
            if (i + 1 == pieces)
                break;
            // Equal slopes at the shared knot: b_i + 2 c_i h + 3 d_i h^2 - b_{i+1} = 0. The right
            // side keeps the zero that row() put there.
            Vec &r1 = row();
            r1[3 * i] = 1.0;
            r1[3 * i + 1] = 2.0 * h;
            r1[3 * i + 2] = 3.0 * h * h;
            r1[3 * (i + 1)] = -1.0;
            // Equal second derivatives at the shared knot: 2 c_i + 6 d_i h - 2 c_{i+1} = 0.
            Vec &r2 = row();
            r2[3 * i + 1] = 2.0;
            r2[3 * i + 2] = 6.0 * h;
            r2[3 * (i + 1) + 1] = -2.0;
        }
        Vec &end = row();
        const std::size_t l = pieces - 1;
        if (ends.clampEnd) {
            // The slope is prescribed at the right end of the last piece, so its derivative is
            // taken at w = h rather than at the piece's own origin.
            const double h = x_[n - 1] - x_[n - 2];
            end[3 * l] = 1.0;
            end[3 * l + 1] = 2.0 * h;
            end[3 * l + 2] = 3.0 * h * h;
            rhs.back() = ends.slope2;
        } else {
            end[3 * l + 2] = 1.0;
            rhs.back() = n > 3 ? thirdDividedDifference(x_, y_, n - 4) : 0.0;
        }
        const Vec sol = solve(A, rhs);
        for (std::size_t i = 0; i < pieces; ++i) {
            b_[i] = sol[3 * i];
            c_[i] = sol[3 * i + 1];
            d_[i] = sol[3 * i + 2];
        }
    }

    // Outside the knots piece() yields the first or last index, so the end cubics are simply
    // continued.
    double value(double u) const {
        const std::size_t i = piece(u);
        const double w = u - x_[i];
        return y_[i] + w * (b_[i] + w * (c_[i] + w * d_[i]));
    }

    /** integral from x_0 to u */
    double integral(double u) const {
        // Whole pieces before u are added first, then the part of u's own piece. For u below x_0
        // the sum is empty and w is negative, which gives the integral its sign: for x^3 from 0 to
        // -1 the result is 0.25.
        const std::size_t i = piece(u);
        double sum = 0.0;
        for (std::size_t j = 0; j < i; ++j)
            sum += antiderivative(j, x_[j + 1] - x_[j]);
        return sum + antiderivative(i, u - x_[i]);
    }

    /** coefficients b, c, d the builder keeps at knot index i (n-1 included) */
    std::array<double, 3> coefficients(std::size_t i) const {
        // The last knot starts no piece, so the last cubic is re-expanded around that knot. For
        // x^2 on 0, 1, 2 the last piece has b = 2, c = 1, d = 0 and h = 1, which gives 4, 1 and 0
        // at x = 2.
        if (i < b_.size())
            return {b_[i], c_[i], d_[i]};
        const std::size_t l = b_.size() - 1;
        const double h = x_[l + 1] - x_[l];
        return {b_[l] + h * (2.0 * c_[l] + 3.0 * d_[l] * h),
                c_[l] + 3.0 * d_[l] * h, d_[l]};
    }

  private:
    // An inner knot belongs to the piece on its right. The bound on i keeps points at or past the
    // last knot in the last piece.
    std::size_t piece(double u) const {
        std::size_t i = 0;
        while (i + 1 < b_.size() && u >= x_[i + 1])
            ++i;
        return i;
    }
    // Integral of piece i from its left knot over a length w, in nested form.
    double antiderivative(std::size_t i, double w) const {
        return w * (y_[i] + w * (b_[i] / 2 + w * (c_[i] / 3 + w * d_[i] / 4)));
    }

    // x_ and y_ have one entry per knot, while b_, c_ and d_ have one per piece and so are shorter
    // by one.
    Vec x_, y_, b_, c_, d_;
};

/** the builder's coefficients */
struct Built {
    Vec b, c, d;
};

// A return value of 0 does not prove that coefficients were written, since refused knot lists are
// expected to return 0 as well. The NaN filling covers that gap: an entry left untouched fails the
// later comparisons.
Built build(Vec const &x, Vec const &y, Ends ends) {
    const int n = static_cast<int>(x.size());
    Built s{Vec(x.size(), kNaN), Vec(x.size(), kNaN), Vec(x.size(), kNaN)};
    EXPECT_EQ(kirvo::spline(n, ends.clampStart ? 1 : 0, ends.clampEnd ? 1 : 0,
                            ends.slope1, ends.slope2, x.data(), y.data(),
                            s.b.data(), s.c.data(), s.d.data()),
              0);
    return s;
}

/** evaluation points: every knot, the midpoints, and a grid past both ends */
Vec probePoints(Vec const &x) {
    // The grid has 41 points in steps of a twentieth of the span, from half a span before the
    // first knot to half a span after the last. Knots from 0 to 2 are probed from -1 to 3 in steps
    // of 0.1.
    Vec u(x);
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        u.push_back(0.5 * (x[i] + x[i + 1]));
    const double span = x.back() - x.front();
    for (int k = 0; k <= 40; ++k)
        u.push_back(x.front() - 0.5 * span + 2.0 * span * k / 40.0);
    return u;
}

// ---- builder, seval and sinteg against the reference ----

struct KnotCase {
    std::string name;
    Vec x;
    Vec y;
    Ends ends;
};

// GoogleTest prints a parameter through this operator when a test fails.
std::ostream &operator<<(std::ostream &os, KnotCase const &c) {
    return os << c.name;
}

Vec sines(Vec const &x) {
    Vec y;
    for (double xi : x)
        y.push_back(std::sin(1.3 * xi) + 0.2 * xi);
    return y;
}

// Must stay above kKnotCases, whose initialiser reads it; globals of one source file are
// initialised in order of definition.
const Vec kUneven = {0.0, 0.3, 1.1, 1.5, 2.8, 4.0};

// The knot counts follow the branches of the reference: two knots ignore end conditions, three use
// a zero third derivative at a free end, and four or more use divided differences. With exactly
// four knots both free ends draw on the same four points.
const std::vector<KnotCase> kKnotCases = {
    {"line", {0.5, 2.0}, {1.0, -2.0}, {}},
    {"line, end conditions ignored", {0.5, 2.0}, {1.0, -2.0}, {true, 5.0, true, -7.0}},
    {"three knots", {0.0, 1.0, 2.0}, {0.0, 1.0, 4.0}, {}},
    {"three uneven knots", {-1.0, 0.5, 3.0}, {2.0, -1.0, 0.5}, {}},
    {"three knots, start slope", {0.0, 1.0, 2.0}, {0.0, 1.0, 4.0}, {true, 2.0, false, 0.0}},
    {"four knots", {0.0, 1.0, 3.0, 4.0}, {1.0, 2.0, 0.0, 5.0}, {}},
    {"four knots, both slopes", {0.0, 1.0, 3.0, 4.0}, {1.0, 2.0, 0.0, 5.0}, {true, -1.0, true, 3.0}},
    {"six uneven knots", kUneven, sines(kUneven), {}},
    {"six uneven knots, start slope", kUneven, sines(kUneven), {true, -0.5, false, 0.0}},
    {"six uneven knots, end slope", kUneven, sines(kUneven), {false, 0.0, true, 2.0}},
    {"negative times", {-5.0, -3.0, -2.5, -1.0, 0.0}, {3.0, -1.0, 2.0, 0.5, 10.0}, {}},
    {"nine knots", {0, 1, 2, 3, 4, 5, 6, 7, 8}, sines({0, 1, 2, 3, 4, 5, 6, 7, 8}), {}},
};

// The instantiation below registers these as Knots/SplineBuilder, so they do not clash with the
// plain TEST cases that also use the name SplineBuilder.
class SplineBuilder : public ::testing::TestWithParam<KnotCase> {};

TEST_P(SplineBuilder, CoefficientsMatchTheDefiningConditions) {
    auto const &kc = GetParam();
    const ReferenceSpline ref(kc.x, kc.y, kc.ends);
    const Built s = build(kc.x, kc.y, kc.ends);
    // Runs over the knots, not the pieces, so the entry kept for the last knot is compared too.
    for (std::size_t i = 0; i < kc.x.size(); ++i) {
        const auto want = ref.coefficients(i);
        EXPECT_TRUE(near(s.b[i], want[0])) << "b" << i << " " << s.b[i] << " vs " << want[0];
        EXPECT_TRUE(near(s.c[i], want[1])) << "c" << i << " " << s.c[i] << " vs " << want[1];
        EXPECT_TRUE(near(s.d[i], want[2])) << "d" << i << " " << s.d[i] << " vs " << want[2];
    }
}

TEST_P(SplineBuilder, EvaluationAndIntegralMatchTheReference) {
    auto const &kc = GetParam();
    const ReferenceSpline ref(kc.x, kc.y, kc.ends);
    const Built s = build(kc.x, kc.y, kc.ends);
    const int n = static_cast<int>(kc.x.size());
    // At a knot the offset is zero and the polynomial reduces to y[i], so a few units in the last
    // place are allowed instead of the wider bound of near.
    for (std::size_t i = 0; i < kc.x.size(); ++i)
        EXPECT_DOUBLE_EQ(kirvo::seval(n, kc.x[i], kc.x.data(), kc.y.data(),
                                      s.b.data(), s.c.data(), s.d.data()),
                         kc.y[i])
            << "at knot " << i;
    // These points include both sides beyond the knots, so extrapolation and integrals with a
    // negative sign are covered along with the inner pieces.
    for (double u : probePoints(kc.x)) {
        const double value = kirvo::seval(n, u, kc.x.data(), kc.y.data(),
                                          s.b.data(), s.c.data(), s.d.data());
        const double integral = kirvo::sinteg(
            n, u, kc.x.data(), kc.y.data(), s.b.data(), s.c.data(), s.d.data());
        EXPECT_TRUE(near(value, ref.value(u)))
            << "seval(" << u << ") = " << value << ", want " << ref.value(u);
        EXPECT_TRUE(near(integral, ref.integral(u), 1e-9))
            << "sinteg(" << u << ") = " << integral << ", want "
            << ref.integral(u);
    }
}

// GoogleTest accepts only letters, digits and underscores in generated names, while the case names
// contain spaces and commas, hence the pass through caseName.
INSTANTIATE_TEST_SUITE_P(Knots, SplineBuilder, ::testing::ValuesIn(kKnotCases),
                         [](auto const &info) { return kirvo_test::caseName(info.param.name); });

// ---- polynomials the spline reproduces exactly ----

struct PolynomialCase {
    std::string name;
    Vec x;
    Vec coeffs; // p(u) = sum coeffs[k] u^k, degree <= 3
    Ends ends;
};

// Horner's scheme from the highest coefficient down. For {1, -3, 2} at 0.5 the sum goes 2, -2, 0.
double poly(Vec const &a, double u) {
    double s = 0.0;
    for (std::size_t k = a.size(); k-- > 0;)
        s = s * u + a[k];
    return s;
}

// Term k contributes a_k (to^(k+1) - from^(k+1)) / (k+1), so x^2 from 0 to 2 gives 8/3. When to
// lies below from the sign flips, as it does for probe points before the first knot.
double polyIntegral(Vec const &a, double from, double to) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += a[k] * (std::pow(to, k + 1) - std::pow(from, k + 1)) / (k + 1);
    return s;
}

// Starts at k = 1 because the constant term has no slope; a constant polynomial yields 0. The
// cubic used below has slope 2 + 2 + 0.9 = 4.9 at -1.
double polySlope(Vec const &a, double u) {
    double s = 0.0;
    for (std::size_t k = 1; k < a.size(); ++k)
        s += k * a[k] * std::pow(u, k - 1);
    return s;
}

// Exactness depends on the end conditions: a free end with three knots forces a zero cubic term,
// so parabolas are the limit there, while from four knots on the divided difference returns a
// cubic's own leading coefficient. A clamped end keeps the cubic only if it is given that cubic's
// own slope, which is why polySlope supplies it.
TEST(SplineBuilder, ReproducesPolynomialsOfItsDegree) {
    const Vec cubic = {-1.0, 2.0, -1.0, 0.3};
    const Vec knots = {-1.0, -0.2, 0.7, 1.1, 2.5, 3.0};
    const std::vector<PolynomialCase> cases = {
        {"parabola through three knots", {0.0, 1.0, 2.0}, {0.0, 0.0, 1.0}, {}},
        {"parabola, uneven knots", {-2.0, 0.1, 0.5}, {1.0, -3.0, 2.0}, {}},
        {"cubic through four knots", {0.0, 1.0, 2.0, 3.0}, {0.0, 0.0, 0.0, 1.0}, {}},
        {"cubic through six uneven knots", knots, cubic, {}},
        {"cubic with its own start slope", knots, cubic,
         {true, polySlope(cubic, knots.front()), false, 0.0}},
        {"cubic with its own end slope", knots, cubic,
         {false, 0.0, true, polySlope(cubic, knots.back())}},
        {"line through two knots", {1.0, 3.0}, {0.5, -2.0}, {}},
    };
    for (auto const &pc : cases) {
        Vec y;
        for (double xi : pc.x)
            y.push_back(poly(pc.coeffs, xi));
        const Built s = build(pc.x, y, pc.ends);
        const int n = static_cast<int>(pc.x.size());
        for (double u : probePoints(pc.x)) {
            // The check beyond the knots holds as well, because the continued end pieces are the
            // same polynomial.
            EXPECT_TRUE(near(kirvo::seval(n, u, pc.x.data(), y.data(),
                                          s.b.data(), s.c.data(), s.d.data()),
                             poly(pc.coeffs, u)))
                << pc.name << " at " << u;
            EXPECT_TRUE(near(kirvo::sinteg(n, u, pc.x.data(), y.data(),
                                           s.b.data(), s.c.data(), s.d.data()),
                             polyIntegral(pc.coeffs, pc.x.front(), u), 1e-9))
                << pc.name << ", integral to " << u;
        }
    }
}

TEST(SplineBuilder, KnownValuesOfParabolaAndCubic) {
    struct Known {
        Vec x, y;
        bool integral;
        double u, want;
    };
    const Vec px = {0, 1, 2}, py = {0, 1, 4};
    const Vec cx = {0, 1, 2, 3}, cy = {0, 1, 8, 27};
    // Expected values come from x^2 and x^3 and their integrals from 0: 1.5^3 / 3 = 1.125, 3^4 / 4
    // = 20.25 and (-1)^4 / 4 = 0.25. Points such as 3.0 for the parabola and 4.0 for the cubic lie
    // past the last knot.
    const std::vector<Known> cases = {
        {px, py, false, 1.5, 2.25},  {px, py, false, 3.0, 9.0},
        {px, py, false, -1.0, 1.0},  {px, py, true, 2.0, 8.0 / 3.0},
        {px, py, true, 1.5, 1.125},  {px, py, true, 0.0, 0.0},
        {cx, cy, false, 1.5, 3.375}, {cx, cy, false, 4.0, 64.0},
        {cx, cy, true, 3.0, 20.25},  {cx, cy, true, -1.0, 0.25},
    };
    for (auto const &k : cases) {
        const Built s = build(k.x, k.y, {});
        const int n = static_cast<int>(k.x.size());
        const double got =
            k.integral ? kirvo::sinteg(n, k.u, k.x.data(), k.y.data(), s.b.data(),
                                       s.c.data(), s.d.data())
                       : kirvo::seval(n, k.u, k.x.data(), k.y.data(), s.b.data(),
                                      s.c.data(), s.d.data());
        EXPECT_NEAR(got, k.want, 1e-12)
            << (k.integral ? "sinteg" : "seval") << " at " << k.u
            << " through " << n << " knots";
    }
}

TEST(SplineBuilder, WritesNothingWithoutASpline) {
    struct Refused {
        const char *name;
        Vec x;
        int n;
    };
    // In the case with a decreasing last knot only the final interval is wrong, so the builder has
    // to check the whole list before it stores its first coefficient.
    const std::vector<Refused> cases = {
        {"no knot", {}, 0},
        {"one knot", {1.0}, 1},
        {"equal knot times", {0.0, 1.0, 1.0, 2.0}, 4},
        {"decreasing last knot", {0.0, 1.0, 2.0, 1.5}, 4},
        {"two decreasing knots", {1.0, 0.0}, 2},
    };
    for (auto const &rc : cases) {
        const double sentinel = 12345.0;
        // Five entries exceed the largest n used here, which is 4, so a write just past the end is
        // noticed as well. The extra element keeps y non-empty for the case without knots.
        Vec y(rc.x.size() + 1, 1.0), b(5, sentinel), c(5, sentinel), d(5, sentinel);
        EXPECT_EQ(kirvo::spline(rc.n, 0, 0, 0.0, 0.0, rc.x.data(), y.data(),
                                b.data(), c.data(), d.data()),
                  0)
            << rc.name;
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_TRUE(b[i] == sentinel && c[i] == sentinel && d[i] == sentinel)
                << rc.name << ": entry " << i << " was written";
    }
}

// Comparisons with NaN are false, which could keep an interval search from closing in on an
// answer. That the calls return at all is therefore part of what is tested.
TEST(SplineBuilder, NaNTimesEndTheSearchAndGiveNaN) {
    const Vec x = {0.0, 1.0, 2.0, 3.0, 4.0};
    const Vec y = {1.0, 3.0, 2.0, 0.0, 1.0};
    const Built s = build(x, y, {});
    EXPECT_TRUE(std::isnan(kirvo::seval(5, kNaN, x.data(), y.data(), s.b.data(),
                                        s.c.data(), s.d.data())));
    EXPECT_TRUE(std::isnan(kirvo::sinteg(5, kNaN, x.data(), y.data(), s.b.data(),
                                         s.c.data(), s.d.data())));

    // a NaN knot time does not stop the builder, and the search over it ends
    const Vec xn = {0.0, 1.0, kNaN, 3.0, 4.0};
    const Built sn = build(xn, y, {});
    EXPECT_TRUE(std::isnan(kirvo::seval(5, 2.5, xn.data(), y.data(), sn.b.data(),
                                        sn.c.data(), sn.d.data())));
    EXPECT_TRUE(std::isnan(kirvo::sinteg(5, 3.5, xn.data(), y.data(), sn.b.data(),
                                         sn.c.data(), sn.d.data())));
}

// ---- variadic forms ----

/** the variadic arguments of a call: knot pairs, end flag, start slope */
Vec knotArgs(Vec const &t, Vec const &u, double flag, double slope) {
    // Knots (0, 3) and (1, 5) become 0, 3, 1, 5, flag, slope. A list of n knots thus has 2n + 2
    // entries, the number by which the call below is chosen. t and u must have equal length.
    Vec a;
    for (std::size_t k = 0; k < t.size(); ++k) {
        a.push_back(t[k]);
        a.push_back(u[k]);
    }
    a.push_back(flag);
    a.push_back(slope);
    return a;
}

// M must equal args.size(), as the copy does not check it. The array turns a run-time list into a
// pack whose length is known at compile time.
template <std::size_t M, typename F> double applyArgs(F f, Vec const &args) {
    std::array<double, M> a{};
    for (std::size_t i = 0; i < M; ++i)
        a[i] = args[i];
    return std::apply(f, a);
}

template <typename F, std::size_t... M>
double dispatch(F f, Vec const &args, std::index_sequence<M...>) {
    double result = kNaN;
    // A separate flag is needed because NaN is a legitimate result and cannot signal that no
    // length matched.
    bool called = false;
    ((args.size() == M ? (result = applyArgs<M>(f, args), called = true) : false),
     ...);
    if (!called)
        throw std::logic_error("no variadic call with this many arguments");
    return result;
}

/** calls f(args...) with args spread out as separate doubles */
template <typename F> double spread(F f, Vec const &args) {
    // 602 is 2 * 300 + 2, the argument count of the 300-knot test. Giving it a branch of its own
    // avoids instantiating a call for each length up to that.
    if (args.size() == 602)
        return applyArgs<602>(f, args);
    // Covers 0 to 39 arguments, which is enough for 18 knots (38 arguments). A longer list reaches
    // the throw in dispatch unless it has a branch here.
    return dispatch(f, args, std::make_index_sequence<40>{});
}

// Tests copy this struct and shift single values in u; num() and args() are computed on demand, so
// they follow such changes.
struct Knots {
    Vec t, u;
    double flag = 0.0;
    double slope = 0.0;
    int num() const { return static_cast<int>(t.size()); }
    Vec args() const { return knotArgs(t, u, flag, slope); }
};

// The count passed as the second argument and the pack come from the same Knots object, so they
// agree on how many pairs follow.
double callSpline(double t, Knots const &k) {
    return spread([&](auto... a) { return kirvo::spline(t, k.num(), a...); }, k.args());
}
double callSplinePos(double t, Knots const &k) {
    return spread([&](auto... a) { return kirvo::spline_pos(t, k.num(), a...); }, k.args());
}
double callDspline(int ip, double t, Knots const &k) {
    return spread([&](auto... a) { return kirvo::Dspline(ip, t, k.num(), a...); }, k.args());
}
double callDsplinePos(int ip, double t, Knots const &k) {
    return spread([&](auto... a) { return kirvo::Dspline_pos(ip, t, k.num(), a...); },
                  k.args());
}
double callDDsplinePos(int ip, int iq, double t, Knots const &k) {
    return spread(
        [&](auto... a) { return kirvo::DDspline_pos(ip, iq, t, k.num(), a...); },
        k.args());
}

/** argument position of knot value k in spline(t, num, t_0, u_0, ...) */
int positionOf(int k) { return 2 * k + 4; }

/** the flag prescribes the start slope exactly when it truncates to 1 */
bool clampsStart(double flag) { return flag >= 1.0 && flag < 2.0; }

TEST(SplineVariadic, ValueFollowsTheEndFlag) {
    const Vec t = {0.0, 0.4, 1.0, 1.7, 2.5};
    const Vec u = {1.0, 0.5, 2.0, 1.2, 3.0};
    // The flags sit on both sides of the truncation limits: 1.0, 1.7 and 1.999 prescribe the
    // slope, while 0.9, 2.0, the negative values and 3.0 leave the start free.
    for (double flag : {0.0, 0.9, 1.0, 1.7, 1.999, 2.0, -1.0, -1.5, 3.0}) {
        const Knots k{t, u, flag, -2.0};
        const ReferenceSpline ref(t, u, {clampsStart(flag), -2.0, false, 0.0});
        for (double at : probePoints(t))
            EXPECT_TRUE(near(callSpline(at, k), ref.value(at)))
                << "flag " << flag << " at " << at;
    }
    // the start slope on the parabola knots: the spline turns away from x^2
    const Knots parabola{{0.0, 1.0, 2.0}, {0.0, 1.0, 4.0}, 1.0, 2.0};
    // With start slope 2 the first piece is 2w - 7/3 w^2 + 4/3 w^3, which at 0.5 gives 1 - 7/12 +
    // 1/6 = 7/12.
    EXPECT_NEAR(callSpline(0.5, parabola), 7.0 / 12.0, 1e-14);
    const Knots free{{0.0, 1.0, 2.0}, {0.0, 1.0, 4.0}, 0.0, 2.0};
    // The slope 2.0 is still passed, but flag 0 makes it irrelevant and the value is 0.5^2.
    EXPECT_NEAR(callSpline(0.5, free), 0.25, 1e-14);
}

TEST(SplineVariadic, PositiveSplineIsTheExponentialOfTheLogSpline) {
    const Vec t = {0.0, 1.0, 2.0, 3.5, 5.0};
    const std::vector<std::pair<const char *, Vec>> values = {
        {"positive values", {0.5, 2.0, 8.0, 3.0, 1.0}},
        {"a zero value", {0.5, 0.0, 8.0, 3.0, 1.0}},
        {"a negative value", {0.5, 2.0, -1.0, 3.0, 1.0}},
    };
    for (auto const &[name, u] : values) {
        for (double flag : {0.0, 1.0}) {
            // The expected spline runs through the logarithms, with clamping where no real
            // logarithm exists. The start slope 0.3 is likewise a slope of the log spline, not of
            // its exponential.
            Vec logs;
            for (double v : u)
                logs.push_back(v > 0 ? std::log(v) : kClampedLog);
            const ReferenceSpline ref(t, logs, {clampsStart(flag), 0.3, false, 0.0});
            const Knots k{t, u, flag, 0.3};
            for (double at : probePoints(t)) {
                const double want = std::exp(ref.value(at));
                // Clamped knots can swing the log spline so far that both sides overflow; near
                // then accepts two equal infinities.
                EXPECT_TRUE(near(callSplinePos(at, k), want, 1e-9))
                    << name << ", flag " << flag << " at " << at << ": "
                    << callSplinePos(at, k) << " vs " << want;
            }
        }
    }
}

TEST(SplineVariadic, DerivativeByAKnotValue) {
    const Vec t = {0.0, 0.5, 1.5, 2.0, 3.0, 4.5};
    const Vec u = {1.0, -0.5, 2.0, 0.7, 1.1, 0.0};
    for (double flag : {0.0, 1.0}) {
        const Knots k{t, u, flag, 1.5};
        for (int knot = 0; knot < k.num(); ++knot) {
            // Positions count from 1 over the whole call, so t is 1, num is 2 and the first time
            // is 3. Knot values 0, 1 and 2 sit at 4, 6 and 8.
            const int ip = positionOf(knot);
            // Kronecker delta at the knot times
            for (int j = 0; j < k.num(); ++j)
                EXPECT_NEAR(callDspline(ip, t[j], k), j == knot ? 1.0 : 0.0, 1e-12)
                    << "knot " << knot << " at knot time " << j;
            // the spline is linear in the knot values: central differences are exact
            for (double at : probePoints(t)) {
                Knots up = k, down = k;
                up.u[knot] += 0.5;
                down.u[knot] -= 0.5;
                // The two shifts of 0.5 lie 1.0 apart, hence the divisor. So large a step is fine
                // because a linear function has no truncation error, and the fixed start slope
                // cancels in the difference.
                const double fd = (callSpline(at, up) - callSpline(at, down)) / 1.0;
                EXPECT_NEAR(callDspline(ip, at, k), fd, 1e-10)
                    << "knot " << knot << ", flag " << flag << " at " << at;
            }
        }
    }
    // the parabola x (2 - x) through the unit knot
    const Knots unit{{0.0, 1.0, 2.0}, {3.0, 5.0, -1.0}, 0.0, 0.0};
    EXPECT_NEAR(callDspline(6, 1.5, unit), 0.75, 1e-14);
}

TEST(SplineVariadic, PositiveDerivativesMatchFiniteDifferences) {
    const Vec t = {0.0, 1.0, 2.0, 3.5, 5.0};
    const Vec u = {0.5, 2.0, 8.0, 3.0, 1.0};
    const Vec at = {-0.5, 0.0, 0.7, 1.0, 2.2, 3.5, 4.9, 6.0};
    for (double flag : {0.0, 1.0}) {
        const Knots k{t, u, flag, 0.4};
        for (int a = 0; a < k.num(); ++a) {
            // A step proportional to the value keeps the shifted value positive, so the logarithm
            // is not clamped. The exponential makes this form nonlinear, so the step has to be
            // small here.
            const double ha = 1e-4 * u[a];
            for (double s : at) {
                Knots up = k, down = k;
                up.u[a] += ha;
                down.u[a] -= ha;
                const double fd = (callSplinePos(s, up) - callSplinePos(s, down)) / (2 * ha);
                const double got = callDsplinePos(positionOf(a), s, k);
                EXPECT_TRUE(near(got, fd, 1e-6))
                    << "d/du" << a << " at " << s << ": " << got << " vs " << fd;
            }
            for (int b = 0; b < k.num(); ++b) {
                // Ten times the first-derivative step, since a second difference divides by a
                // product of two steps and rounding errors grow accordingly. The comparison below
                // also uses the wider bound 1e-5.
                const double hb = 1e-3 * u[b];
                const double h = 1e-3 * u[a];
                for (double s : at) {
                    double fd = 0.0;
                    // The four-point formula for mixed derivatives would shift the same value
                    // twice when a equals b, so the diagonal uses the three-point second
                    // difference.
                    if (a == b) {
                        Knots up = k, down = k;
                        up.u[a] += h;
                        down.u[a] -= h;
                        fd = (callSplinePos(s, up) - 2 * callSplinePos(s, k) +
                              callSplinePos(s, down)) /
                             (h * h);
                    } else {
                        // Works on a fresh copy per call, so the four corner evaluations do not
                        // build on each other's shifts.
                        auto shifted = [&](double da, double db) {
                            Knots m = k;
                            m.u[a] += da;
                            m.u[b] += db;
                            return callSplinePos(s, m);
                        };
                        fd = (shifted(h, hb) - shifted(h, -hb) - shifted(-h, hb) +
                              shifted(-h, -hb)) /
                             (4 * h * hb);
                    }
                    const double got =
                        callDDsplinePos(positionOf(a), positionOf(b), s, k);
                    EXPECT_TRUE(near(got, fd, 1e-5))
                        << "d2/du" << a << "du" << b << " at " << s << ": " << got
                        << " vs " << fd;
                }
            }
        }
    }
}

TEST(SplineVariadic, ZeroKnotValueInThePositiveForms) {
    const Knots k{{0.0, 1.0, 2.0}, {1.0, 0.0, 4.0}, 0.0, 0.0};
    // the logarithm of the zero value is clamped, so the spline stays finite
    const ReferenceSpline ref(k.t, {0.0, kClampedLog, std::log(4.0)}, {});
    EXPECT_DOUBLE_EQ(callSplinePos(1.5, k), std::exp(ref.value(1.5)));
    // The result is 1 over the largest double, about 5.6e-309: tiny and subnormal, but not zero.
    EXPECT_DOUBLE_EQ(callSplinePos(1.0, k), std::exp(kClampedLog));
    // the derivative by the zero value divides by it
    const double d = callDsplinePos(positionOf(1), 1.0, k);
    // At its own knot the log spline has derivative 1 with respect to that logarithm, so the
    // numerator is a tiny positive number and dividing by 0 gives plus infinity.
    EXPECT_TRUE(std::isinf(d) && d > 0) << d;
}

TEST(SplineVariadic, SecondDerivativeOfTheValueFormIsZero) {
    const Knots k{{0.0, 1.0, 2.0}, {3.0, 5.0, -1.0}, 1.0, 2.0};
    const double got = spread(
        [&](auto... a) { return kirvo::DDspline(6, 8, 0.5, 3, a...); }, k.args());
    EXPECT_EQ(got, 0.0);
    // The value form is linear in the knot values, so zero holds regardless of the other
    // arguments. These calls pass a NaN time, a count of -1 or 0, positions outside a list and no
    // knots, and still expect 0 rather than NaN.
    EXPECT_EQ(kirvo::DDspline(4, 4, kNaN, -1), 0.0);
    EXPECT_EQ(kirvo::DDspline(-3, 100, 1.0, 0), 0.0);
}

TEST(SplineVariadic, NaNWithoutASplineOrAKnot) {
    // k is a valid list, so the cases using it isolate a bad time or position. The others break
    // one precondition each: unordered falls from 2 to 1, repeated has an interval of length zero,
    // and one has no interval.
    const Knots k{{0.0, 1.0, 2.0}, {3.0, 5.0, -1.0}, 0.0, 0.0};
    const Knots unordered{{0.0, 2.0, 1.0}, {3.0, 5.0, -1.0}, 0.0, 0.0};
    const Knots repeated{{0.0, 1.0, 1.0}, {3.0, 5.0, -1.0}, 0.0, 0.0};
    const Knots one{{0.0}, {3.0}, 0.0, 0.0};
    struct Undefined {
        // Storing the calls lets functions with different signatures share one table. The lambdas
        // refer to the local Knots objects, which outlive the loop that runs them.
        const char *name;
        std::function<double()> call;
    };
    // Calls with a count of zero or below carry no knot arguments, so the functions have to return
    // before reading any.
    const std::vector<Undefined> cases = {
        {"spline, no knot", [] { return kirvo::spline(1.0, 0); }},
        {"spline_pos, no knot", [] { return kirvo::spline_pos(1.0, 0); }},
        {"Dspline, no knot", [] { return kirvo::Dspline(4, 1.0, 0); }},
        {"Dspline_pos, no knot", [] { return kirvo::Dspline_pos(4, 1.0, 0); }},
        {"DDspline_pos, no knot", [] { return kirvo::DDspline_pos(4, 4, 1.0, 0); }},
        {"spline, negative count", [] { return kirvo::spline(1.0, -3); }},
        {"spline, one knot", [&] { return callSpline(0.0, one); }},
        {"spline_pos, one knot", [&] { return callSplinePos(0.0, one); }},
        {"Dspline, one knot", [&] { return callDspline(4, 0.0, one); }},
        {"spline, unordered", [&] { return callSpline(0.5, unordered); }},
        {"spline_pos, unordered", [&] { return callSplinePos(0.5, unordered); }},
        {"Dspline, repeated time", [&] { return callDspline(4, 0.5, repeated); }},
        {"Dspline_pos, unordered", [&] { return callDsplinePos(4, 0.5, unordered); }},
        {"DDspline_pos, unordered", [&] { return callDDsplinePos(4, 6, 0.5, unordered); }},
        {"spline at NaN", [&] { return callSpline(kNaN, k); }},
        {"Dspline at NaN", [&] { return callDspline(4, kNaN, k); }},
        {"Dspline, time position", [&] { return callDspline(3, 0.5, k); }},
        {"Dspline, negative position", [&] { return callDspline(-1, 0.5, k); }},
        {"Dspline, end flag position", [&] { return callDspline(10, 0.5, k); }},
        {"Dspline_pos, past the knots", [&] { return callDsplinePos(11, 0.5, k); }},
        {"DDspline_pos, first past", [&] { return callDDsplinePos(10, 4, 0.5, k); }},
        {"DDspline_pos, second before", [&] { return callDDsplinePos(4, 2, 0.5, k); }},
    };
    for (auto const &c : cases)
        EXPECT_TRUE(std::isnan(c.call())) << c.name;
    // the first and last knot value positions are inside the list
    EXPECT_NEAR(callDspline(4, 0.0, k), 1.0, 1e-14);
    EXPECT_NEAR(callDspline(9, 2.0, k), 1.0, 1e-14);
}

TEST(SplineVariadic, LongKnotList) {
    // longer than the work arrays kept on the stack
    const int num = 300;
    // The times stay strictly increasing, because the sine term changes a spacing of 0.1 by less
    // than 0.01. The values lie between 1 and 3, so their logarithms need no clamping.
    Vec t, u;
    for (int i = 0; i < num; ++i) {
        t.push_back(0.1 * i + 0.01 * std::sin(i));
        u.push_back(2.0 + std::cos(0.37 * i));
    }
    const Knots k{t, u, 1.0, 0.5};
    // 299 pieces mean 897 unknowns, a size at which the banded equation order of ReferenceSpline
    // matters.
    const ReferenceSpline ref(t, u, {true, 0.5, false, 0.0});
    Vec logs;
    for (double v : u)
        logs.push_back(std::log(v));
    const ReferenceSpline refLog(t, logs, {true, 0.5, false, 0.0});
    // The points cover extrapolation on both sides, the first knot, the interior and the
    // neighbourhood of the last knot.
    for (double at : {-1.0, 0.0, 3.33, 15.05, 29.0, 29.9, 31.0}) {
        EXPECT_TRUE(near(callSpline(at, k), ref.value(at), 1e-9)) << at;
        EXPECT_TRUE(near(callSplinePos(at, k), std::exp(refLog.value(at)), 1e-9)) << at;
    }
    // A knot in the middle has argument position 304, so the position lookup is exercised far into
    // the list. Its derivative must be 1 at its own time and 0 at the next one.
    const int knot = 150;
    EXPECT_NEAR(callDspline(positionOf(knot), t[knot], k), 1.0, 1e-12);
    EXPECT_NEAR(callDspline(positionOf(knot), t[knot + 1], k), 0.0, 1e-12);
    // Between two knots the derivative is neither 0 nor 1 by construction, so the positive form is
    // checked against a central difference there.
    const double at = 0.5 * (t[knot] + t[knot + 1]);
    const double h = 1e-4 * u[knot];
    Knots up = k, down = k;
    up.u[knot] += h;
    down.u[knot] -= h;
    const double fd = (callSplinePos(at, up) - callSplinePos(at, down)) / (2 * h);
    EXPECT_TRUE(near(callDsplinePos(positionOf(knot), at, k), fd, 1e-6));
}

} // namespace
