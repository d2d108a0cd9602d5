// Equations and model class shared by the base model and its variant logp.
// Compiled into each model's test executable: QUORVAN_TEST_EQUATIONS and
// QUORVAN_TEST_CLASS name the model's headers, and the shared equations are
// reached under the model's own names through QUORVAN_EQ.
//
// Every derivative is checked against central finite differences, and the
// right-hand side against the system written out independently below.

#include QUORVAN_TEST_EQUATIONS
#include QUORVAN_TEST_CLASS

#include "kirvo/model_ode.h"
#include "kirvo/vector.h"

#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

// Provided by the model's own test file.
extern const int kVariantNe;
/** factor of the input term of state 0 for the flags h */
double variantInputFactor(const double *h);

namespace {

// Number of states. Dense matrices are stored by columns, so entry (r, c) sits at r + nx * c
// throughout.
constexpr int nx = 8;
// Prefilled into outputs to show which entries a function wrote. This works only while no computed
// entry equals 42 exactly.
constexpr double kSentinel = 42.0;

using Vec8 = std::array<double, nx>;

// One complete set of arguments for the model's functions. The tests read it as a constant and
// perturb copies of its arrays.
struct Point {
    Vec8 x;
    std::array<double, 3> p;
    std::array<double, 4> k;
    std::array<double, 4> h;
    // vectors multiplied by the Jacobians, adjoint and sensitivity states
    Vec8 v, xB, sx;
    // observable, measurement and standard deviation for the objective
    double y, my, sigma;
};

// The parameters, constants and event flags tell the points apart; the
// random states would only make the line long.
void PrintTo(Point const &pt, std::ostream *os) {
    // GoogleTest finds PrintTo by argument-dependent lookup when it prints a parameter. The text
    // is built in a stream of its own, so setprecision does not stay behind on the stream passed
    // in.
    std::ostringstream text;
    text << std::setprecision(4);
    auto list = [&text](char const *what, auto const &values) {
        text << what << " (";
        for (std::size_t i = 0; i < values.size(); ++i)
            text << (i ? ", " : "") << values[i];
        text << ")";
    };
    list("p", pt.p);
    list(", k", pt.k);
    list(", h", pt.h);
    *os << text.str();
}

// Builds eight random points and a fixed one. The seed is constant, so each call returns the same
// table, which both the suite's instantiation and writeCases use. The draws share one generator:
// adding or reordering one changes the values after it.
std::vector<Point> randomPoints() {
    std::mt19937 gen(20240917u);
    // A lower bound of 0.2 keeps x7 positive for pow(p0 / x7, ...) and for the observable's
    // logarithm, also after a finite-difference step.
    std::uniform_real_distribution<double> state(0.2, 3.0);
    // Used for p, k and sigma, which supply the divisors p1, k3 and sigma; the bound of 0.5 keeps
    // them away from zero.
    std::uniform_real_distribution<double> par(0.5, 2.0);
    std::uniform_real_distribution<double> sym(-1.0, 1.0);
    std::bernoulli_distribution flag(0.5);
    std::vector<Point> points;
    for (int n = 0; n < 8; ++n) {
        Point pt{};
        for (auto &e : pt.x)
            e = state(gen);
        for (auto &e : pt.p)
            e = par(gen);
        for (auto &e : pt.k)
            e = par(gen);
        for (auto &e : pt.h)
            e = flag(gen) ? 1.0 : 0.0;
        for (int i = 0; i < nx; ++i) {
            pt.v[i] = sym(gen);
            pt.xB[i] = sym(gen);
            pt.sx[i] = sym(gen);
        }
        pt.y = 2 * sym(gen);
        pt.my = 2 * sym(gen);
        pt.sigma = par(gen);
        points.push_back(pt);
    }
    // the initial state at default parameters: input block empty
    Point start{};
    // With x0 = 0 and x7 = p0 the factors P and u are both 1, so states 3 to 7 are at rest: row 3
    // gives 4 * 1 * (1 * 1 - 1) = 0.
    start.x = {0, 0, 0, 1, 1, 1, 1, 1};
    start.p = {1, 1, 1};
    start.k = {1, 1, 1, 1};
    start.h = {1, 0, 0, 1};
    start.v = {0.3, -0.2, 0.5, 1, -1, 0.25, 0.75, -0.5};
    start.xB = {-0.4, 0.1, 0.9, 0.6, -0.3, 0.2, -0.8, 1};
    start.sx = {0.2, 0.4, -0.6, 1, 1, 1, 1, 1};
    start.y = 0.5;
    start.my = -0.25;
    start.sigma = 1;
    points.push_back(start);
    return points;
}

/** the right-hand side written out on its own, not from the model's sources */
Vec8 referenceXdot(const Vec8 &x, const std::array<double, 3> &p,
                   const std::array<double, 4> &k, const double *h) {
    // Rate shared by states 3 to 7: p1 = 1 gives 4, p1 = 2 gives 2. It is the only way p1 enters
    // the system, so the derivative for p1 touches just those rows.
    const double tau = 4 / p[1];
    // Equals 1 when x7 = p0 and falls as x7 grows, a negative feedback from the end of the chain
    // on state 3.
    const double P = std::pow(p[0] / x[7], 0.144543);
    const double u = 1 - p[2] * x[0] / k[3];
    Vec8 f{};
    // The input goes through variantInputFactor, so one reference fits each model that supplies
    // its own factor. Of the loss rate of x0, the part 2.35 = 1.07 + 1.28 reappears in states 1
    // and 2.
    f[0] = 1.237809127356943 * k[0] * k[1] * variantInputFactor(h) -
           (2.35 + k[2] / k[3]) * x[0] + 1.74 * x[1] + 0.0787 * x[2];
    f[1] = 1.07 * x[0] - 1.74 * x[1];
    f[2] = 1.28 * x[0] - 0.0787 * x[2];
    f[3] = tau * x[3] * (P * u - 1);
    for (int i = 4; i < nx; ++i)
        f[i] = tau * (x[i - 1] - x[i]);
    return f;
}

// ---- evaluation of the model's functions with fresh auxiliary arrays ----

struct Aux {
    // The lengths match the nw, ndwdx and ndwdp the model reports; dwdx and dwdp hold nonzeros
    // only, not full matrices.
    std::array<double, 4> w{};
    std::array<double, 2> dwdx{};
    std::array<double, 1> dwdp{};
};

// Fills w first, since dwdx and dwdp take it as an argument. The result belongs to one combination
// of x, p, k and h: a perturbed point needs a fresh call, or its finite difference would miss what
// passes through w.
Aux aux(const Vec8 &x, const std::array<double, 3> &p,
        const std::array<double, 4> &k, const double *h) {
    Aux a;
    QUORVAN_EQ(w)(a.w.data(), 0.0, x.data(), p.data(), k.data(), h);
    QUORVAN_EQ(dwdx)(a.dwdx.data(), 0.0, x.data(), p.data(), k.data(), h,
                     a.w.data());
    QUORVAN_EQ(dwdp)(a.dwdp.data(), 0.0, x.data(), p.data(), k.data(), h,
                     a.w.data());
    return a;
}

// Recomputes w at the given arguments, so differences of this function include the path through w.
Vec8 xdot(const Vec8 &x, const std::array<double, 3> &p,
          const std::array<double, 4> &k, const double *h) {
    const Aux a = aux(x, p, k, h);
    Vec8 f{};
    QUORVAN_EQ(xdot)(f.data(), 0.0, x.data(), p.data(), k.data(), h,
                     a.w.data());
    return f;
}

// The buffer starts at zero because J writes its 18 structural entries alone; the other 46 must
// read as zeros in the comparisons and products.
std::vector<double> denseJ(const Point &pt) {
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    std::vector<double> J(nx * nx, 0.0);
    QUORVAN_EQ(J)(J.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(),
                  pt.h.data(), a.w.data(), a.dwdx.data());
    return J;
}

// Also starts from zeros. Entry r + nx * c holds minus the derivative of xdot[c] with respect to
// x[r].
std::vector<double> denseJB(const Point &pt) {
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    std::vector<double> JB(nx * nx, 0.0);
    QUORVAN_EQ(JB)(JB.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(),
                   pt.h.data(), pt.xB.data(), a.w.data(), a.dwdx.data());
    return JB;
}

// The result starts at zero since the model writes only the rows that depend on p[ip]: row 3 for
// ip 0 and 2, rows 3 to 7 for ip 1.
Vec8 dxdotdp(const Point &pt, int ip) {
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    Vec8 d{};
    QUORVAN_EQ(dxdotdp)(d.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(),
                        pt.h.data(), ip, a.w.data(), a.dwdp.data());
    return d;
}

// Allocates compressed columns with room for exactly 18 nonzeros, the length of both kJRowvals and
// kJBRowvals. The returned pointer owns the matrix.
kirvo::SUNMatrixPtr newSparse() {
    return kirvo::SUNMatrixPtr(
        SUNSparseMatrix(nx, nx, 18, CSC_MAT, kirvo::sunContext()));
}

/** fills data and both index arrays with values that fit no structure */
void scramble(SUNMatrix M) {
    sunindextype *ptrs = SUNSparseMatrix_IndexPointers(M);
    sunindextype *rows = SUNSparseMatrix_IndexValues(M);
    realtype *data = SUNSparseMatrix_Data(M);
    // Nine pointers, one more than there are columns, running from 17 down to 9. A valid array
    // starts at 0 and never decreases, so a function that leaves them alone is found out.
    for (int i = 0; i <= nx; ++i)
        ptrs[i] = 17 - i;
    // Row indices begin 3, 0, 5 where both expected structures begin 0, 1, 2, and the values run
    // from -1000 to -1017.
    for (int i = 0; i < 18; ++i) {
        rows[i] = (5 * i + 3) % nx;
        data[i] = -1000.0 - i;
    }
}

// Step relative to v with a floor: v = 3 gives 3e-6 and v = 0 still gives 1e-6, so the quotient
// never divides by zero. A much smaller step would lose the difference to rounding, a much larger
// one to curvature.
double fdStep(double v) { return 1e-6 * std::max(1.0, std::fabs(v)); }

/** tolerance of a central difference against an exact derivative */
void expectFd(double exact, double fd, const std::string &what) {
    // The bound is 2e-7 near zero and grows with the derivative: an exact value of -4 allows 1e-6.
    EXPECT_NEAR(exact, fd, 2e-7 * (1 + std::fabs(exact))) << what;
}

// the structure of d(xdot)/dx, as compressed columns
const std::vector<sunindextype> kJColptrs = {0, 4, 6, 8, 10, 12, 14, 16, 18};
// Column c owns the slots from kJColptrs[c] up to, but not including, kJColptrs[c + 1]. Column 7
// takes slots 16 and 17 with rows 3 and 7, since x7 enters row 3 through the feedback and row 7
// through its own decay.
const std::vector<sunindextype> kJRowvals = {0, 1, 2, 3, 0, 1, 0, 2, 3,
                                             4, 4, 5, 5, 6, 6, 7, 3, 7};
// The transposed structure, in which a column lists the states that one row of xdot depends on.
// Column 3 has slots 7 to 9 with rows 0, 3 and 7, because xdot[3] reads x0, x3 and x7.
const std::vector<sunindextype> kJBColptrs = {0, 3, 5, 7, 10, 12, 14, 16, 18};
const std::vector<sunindextype> kJBRowvals = {0, 1, 2, 0, 1, 0, 2, 0, 3,
                                              7, 3, 4, 4, 5, 5, 6, 6, 7};

/** dense column-major positions r + 8c of a compressed-column structure */
std::set<int> densePositions(const std::vector<sunindextype> &colptrs,
                             const std::vector<sunindextype> &rowvals) {
    // A set compares equal whatever order the entries were found in. Row 3 of column 7 becomes 3 +
    // 8 * 7 = 59.
    std::set<int> pos;
    for (int c = 0; c < nx; ++c)
        for (auto n = colptrs[c]; n < colptrs[c + 1]; ++n)
            pos.insert(static_cast<int>(rowvals[n]) + nx * c);
    return pos;
}

// ============================================================================
// Derivatives against finite differences, at a table of points
// ============================================================================

class QuorvanAtPoint : public ::testing::TestWithParam<Point> {};

// Anchors the derivative tests: they show agreement with xdot, while this one compares xdot with
// the system itself. The two sides use different expressions, hence a tolerance rather than
// equality.
TEST_P(QuorvanAtPoint, RightHandSideMatchesTheWrittenOutSystem) {
    const Point &pt = GetParam();
    const Vec8 f = xdot(pt.x, pt.p, pt.k, pt.h.data());
    const Vec8 ref = referenceXdot(pt.x, pt.p, pt.k, pt.h.data());
    for (int i = 0; i < nx; ++i)
        EXPECT_NEAR(f[i], ref[i], 1e-12 * (1 + std::fabs(ref[i]))) << "row " << i;
}

// Perturbs one state at a time, which yields one Jacobian column from two evaluations. All 64
// entries are compared, so a dependence outside the 18 stored ones shows up as a nonzero
// difference against an exact 0.
TEST_P(QuorvanAtPoint, DenseJacobianMatchesFiniteDifferencesOfXdot) {
    const Point &pt = GetParam();
    const std::vector<double> J = denseJ(pt);
    for (int c = 0; c < nx; ++c) {
        Vec8 xp = pt.x, xm = pt.x;
        const double hstep = fdStep(pt.x[c]);
        xp[c] += hstep;
        xm[c] -= hstep;
        const Vec8 fp = xdot(xp, pt.p, pt.k, pt.h.data());
        const Vec8 fm = xdot(xm, pt.p, pt.k, pt.h.data());
        for (int r = 0; r < nx; ++r)
            expectFd(J[r + nx * c], (fp[r] - fm[r]) / (2 * hstep),
                     "J(" + std::to_string(r) + "," + std::to_string(c) + ")");
    }
}

// The same scheme in p. The states stay at pt.x, so this is the explicit parameter derivative,
// without the J * sx part of the sensitivity equations.
TEST_P(QuorvanAtPoint, ParameterDerivativeMatchesFiniteDifferencesOfXdot) {
    const Point &pt = GetParam();
    for (int ip = 0; ip < 3; ++ip) {
        const Vec8 d = dxdotdp(pt, ip);
        auto pp = pt.p, pm = pt.p;
        const double hstep = fdStep(pt.p[ip]);
        pp[ip] += hstep;
        pm[ip] -= hstep;
        const Vec8 fp = xdot(pt.x, pp, pt.k, pt.h.data());
        const Vec8 fm = xdot(pt.x, pm, pt.k, pt.h.data());
        for (int r = 0; r < nx; ++r)
            expectFd(d[r], (fp[r] - fm[r]) / (2 * hstep),
                     "dxdotdp row " + std::to_string(r) + " ip " +
                         std::to_string(ip));
    }
}

// Checks each pair of a w entry with a state or parameter, not just the stored nonzeros: the other
// pairs must give 0. A new dependence in w therefore needs its entry in dwdx or dwdp and a
// matching case here.
TEST_P(QuorvanAtPoint, AuxiliaryDerivativesMatchFiniteDifferencesOfW) {
    const Point &pt = GetParam();
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    // the stored nonzeros are dw0/dx1, dw1/dx2 and dw2/dp1
    for (int ix = 0; ix < nx; ++ix) {
        Vec8 xp = pt.x, xm = pt.x;
        const double hstep = fdStep(pt.x[ix]);
        xp[ix] += hstep;
        xm[ix] -= hstep;
        const Aux ap = aux(xp, pt.p, pt.k, pt.h.data());
        const Aux am = aux(xm, pt.p, pt.k, pt.h.data());
        for (int iw = 0; iw < 4; ++iw) {
            double exact = 0.0;
            if (iw == 0 && ix == 1)
                exact = a.dwdx[0];
            if (iw == 1 && ix == 2)
                exact = a.dwdx[1];
            expectFd(exact, (ap.w[iw] - am.w[iw]) / (2 * hstep),
                     "dw" + std::to_string(iw) + "/dx" + std::to_string(ix));
        }
    }
    for (int ip = 0; ip < 3; ++ip) {
        auto pp = pt.p, pm = pt.p;
        const double hstep = fdStep(pt.p[ip]);
        pp[ip] += hstep;
        pm[ip] -= hstep;
        const Aux ap = aux(pt.x, pp, pt.k, pt.h.data());
        const Aux am = aux(pt.x, pm, pt.k, pt.h.data());
        for (int iw = 0; iw < 4; ++iw) {
            // The only parameter entry, so w0, w1 and w3 must stay flat in p, and w2 in p0 and p2.
            const double exact = (iw == 2 && ip == 1) ? a.dwdp[0] : 0.0;
            expectFd(exact, (ap.w[iw] - am.w[iw]) / (2 * hstep),
                     "dw" + std::to_string(iw) + "/dp" + std::to_string(ip));
        }
    }
}

// The model writes entry 7 of dydx alone; the zeros in the other seven must match too. The points
// keep x7 at 0.2 or more, away from the clamp of the logarithm, where the quotient would not match
// the derivative.
TEST_P(QuorvanAtPoint, ObservableDerivativeMatchesFiniteDifferencesOfY) {
    const Point &pt = GetParam();
    const double *h = pt.h.data();
    std::array<double, nx> dydx{};
    QUORVAN_EQ(dydx)(dydx.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(), h);
    for (int ix = 0; ix < nx; ++ix) {
        Vec8 xp = pt.x, xm = pt.x;
        const double hstep = fdStep(pt.x[ix]);
        xp[ix] += hstep;
        xm[ix] -= hstep;
        double yp = 0, ym = 0;
        QUORVAN_EQ(y)(&yp, 0.0, xp.data(), pt.p.data(), pt.k.data(), h);
        QUORVAN_EQ(y)(&ym, 0.0, xm.data(), pt.p.data(), pt.k.data(), h);
        expectFd(dydx[ix], (yp - ym) / (2 * hstep), "dydx " + std::to_string(ix));
    }
}

TEST_P(QuorvanAtPoint, ObjectiveDerivativesMatchFiniteDifferencesOfJy) {
    const Point &pt = GetParam();
    const double *p = pt.p.data(), *k = pt.k.data();
    // Starts from a fresh zero on each call and keeps the measurement fixed, so the quotients
    // below vary y or sigma alone.
    auto Jy = [&](double y, double sigma) {
        double nllh = 0;
        QUORVAN_EQ(Jy)(&nllh, 0, p, k, &y, &sigma, &pt.my);
        return nllh;
    };
    double dJydy = 0, dJydsigma = 0;
    QUORVAN_EQ(dJydy)(&dJydy, 0, p, k, &pt.y, &pt.sigma, &pt.my);
    QUORVAN_EQ(dJydsigma)(&dJydsigma, 0, p, k, &pt.y, &pt.sigma, &pt.my);
    // Separate steps for the two arguments; sigma is at least 0.5, so sigma - hs stays positive.
    const double hy = fdStep(pt.y), hs = fdStep(pt.sigma);
    expectFd(dJydy, (Jy(pt.y + hy, pt.sigma) - Jy(pt.y - hy, pt.sigma)) / (2 * hy),
             "dJydy");
    expectFd(dJydsigma,
             (Jy(pt.y, pt.sigma + hs) - Jy(pt.y, pt.sigma - hs)) / (2 * hs),
             "dJydsigma");
    // and the term itself is the Gaussian negative log-likelihood
    const double r = (pt.y - pt.my) / pt.sigma;
    EXPECT_NEAR(Jy(pt.y, pt.sigma),
                0.5 * std::log(2 * M_PI * pt.sigma * pt.sigma) + 0.5 * r * r,
                1e-13);
}

// The initial state depends on p0 alone. For ip 1 and 2 sx0 writes nothing, and its zeros are
// compared with differences of 0.
TEST_P(QuorvanAtPoint, InitialSensitivitiesMatchFiniteDifferencesOfX0) {
    const Point &pt = GetParam();
    for (int ip = 0; ip < 3; ++ip) {
        Vec8 x0p{}, x0m{}, sx0{}, x0{};
        auto pp = pt.p, pm = pt.p;
        const double hstep = fdStep(pt.p[ip]);
        pp[ip] += hstep;
        pm[ip] -= hstep;
        // Comes first because sx0 receives this state as an argument.
        QUORVAN_EQ(x0)(x0.data(), 0.0, pt.p.data(), pt.k.data());
        QUORVAN_EQ(x0)(x0p.data(), 0.0, pp.data(), pt.k.data());
        QUORVAN_EQ(x0)(x0m.data(), 0.0, pm.data(), pt.k.data());
        QUORVAN_EQ(sx0)(sx0.data(), 0.0, x0.data(), pt.p.data(), pt.k.data(), ip);
        for (int ix = 0; ix < nx; ++ix)
            expectFd(sx0[ix], (x0p[ix] - x0m[ix]) / (2 * hstep),
                     "sx0 " + std::to_string(ix) + " ip " + std::to_string(ip));
    }
}

TEST_P(QuorvanAtPoint, SparseJacobianHasTheStatedStructureAndDenseValues) {
    const Point &pt = GetParam();
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    const std::vector<double> J = denseJ(pt);
    auto M = newSparse();
    // Scrambling first shows that JSparse sets both index arrays itself and does not rely on what
    // the matrix held.
    scramble(M.get());
    QUORVAN_EQ(JSparse)(M.get(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(),
                        pt.h.data(), a.w.data(), a.dwdx.data());
    const sunindextype *ptrs = SUNSparseMatrix_IndexPointers(M.get());
    const sunindextype *rows = SUNSparseMatrix_IndexValues(M.get());
    const realtype *data = SUNSparseMatrix_Data(M.get());
    EXPECT_EQ(std::vector<sunindextype>(ptrs, ptrs + nx + 1), kJColptrs);
    EXPECT_EQ(std::vector<sunindextype>(rows, rows + 18), kJRowvals);
    // Walks the expected pointers, not those read from M, so a wrong index array fails above
    // without steering these reads out of range.
    for (int c = 0; c < nx; ++c)
        for (auto n = kJColptrs[c]; n < kJColptrs[c + 1]; ++n)
            EXPECT_EQ(data[n], J[kJRowvals[n] + nx * c]) << "value " << n;
}

// Row and column trade places: JB(0,3) at position 24 must be minus J(3,0) at position 3. Equality
// is exact; the -0.0 from negating an empty entry compares equal to 0.
TEST_P(QuorvanAtPoint, BackwardJacobianIsTheNegatedTranspose) {
    const Point &pt = GetParam();
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    const std::vector<double> J = denseJ(pt);
    const std::vector<double> JB = denseJB(pt);
    for (int r = 0; r < nx; ++r)
        for (int c = 0; c < nx; ++c)
            EXPECT_EQ(JB[r + nx * c], -J[c + nx * r]) << "JB(" << r << "," << c << ")";

    auto M = newSparse();
    scramble(M.get());
    QUORVAN_EQ(JSparseB)(M.get(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(),
                         pt.h.data(), pt.xB.data(), a.w.data(), a.dwdx.data());
    const sunindextype *ptrs = SUNSparseMatrix_IndexPointers(M.get());
    const sunindextype *rows = SUNSparseMatrix_IndexValues(M.get());
    const realtype *data = SUNSparseMatrix_Data(M.get());
    EXPECT_EQ(std::vector<sunindextype>(ptrs, ptrs + nx + 1), kJBColptrs);
    EXPECT_EQ(std::vector<sunindextype>(rows, rows + 18), kJBRowvals);
    for (int c = 0; c < nx; ++c)
        for (auto n = kJBColptrs[c]; n < kJBColptrs[c + 1]; ++n)
            EXPECT_EQ(data[n], JB[kJBRowvals[n] + nx * c]) << "value " << n;
}

// JDiag, Jv, JvB and xBdot work without a dense matrix. Their references are summed here from the
// dense J.
TEST_P(QuorvanAtPoint, JacobianProductsAndDiagonalAgreeWithTheDenseJacobian) {
    const Point &pt = GetParam();
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    const double *x = pt.x.data(), *p = pt.p.data(), *k = pt.k.data(),
                 *h = pt.h.data();
    const std::vector<double> J = denseJ(pt);

    Vec8 JDiag{}, Jv{}, JvB{}, JvBofxB{}, xBdot{};
    QUORVAN_EQ(JDiag)(JDiag.data(), 0.0, x, p, k, h, a.w.data(), a.dwdx.data());
    QUORVAN_EQ(Jv)(Jv.data(), 0.0, x, p, k, h, pt.v.data(), a.w.data(),
                   a.dwdx.data());
    QUORVAN_EQ(JvB)(JvB.data(), 0.0, x, p, k, h, pt.xB.data(), pt.v.data(),
                    a.w.data(), a.dwdx.data());
    // With the adjoint state as its vector, JvB gives the right-hand side of the adjoint equation,
    // which makes this call comparable with xBdot.
    QUORVAN_EQ(JvB)(JvBofxB.data(), 0.0, x, p, k, h, pt.xB.data(),
                    pt.xB.data(), a.w.data(), a.dwdx.data());
    QUORVAN_EQ(xBdot)(xBdot.data(), 0.0, x, p, k, h, pt.xB.data(), a.w.data(),
                      a.dwdx.data());
    for (int r = 0; r < nx; ++r) {
        // The terms of a product can cancel, so the rounding error follows their size rather than
        // the sum's. scale therefore adds up the absolute entries of row and column r, starting at
        // 1 as a floor.
        double jv = 0, jtv = 0, jtxB = 0, scale = 1;
        for (int c = 0; c < nx; ++c) {
            jv += J[r + nx * c] * pt.v[c];
            // Index c + nx * r reads column r of J, so this is a product with the transpose.
            jtv -= J[c + nx * r] * pt.v[c];
            jtxB -= J[c + nx * r] * pt.xB[c];
            scale += std::fabs(J[r + nx * c]) + std::fabs(J[c + nx * r]);
        }
        EXPECT_DOUBLE_EQ(JDiag[r], J[r + nx * r]) << "JDiag " << r;
        EXPECT_NEAR(Jv[r], jv, 1e-13 * scale) << "Jv " << r;
        EXPECT_NEAR(JvB[r], jtv, 1e-13 * scale) << "JvB " << r;
        EXPECT_NEAR(xBdot[r], jtxB, 1e-13 * scale) << "xBdot " << r;
        // the same expressions, so the same bits
        EXPECT_EQ(xBdot[r], JvBofxB[r]) << "xBdot against JvB " << r;
    }
}

// The sensitivity follows J * sx plus the explicit derivative d, and the quadrature qBdot is minus
// the product of xB and d. Both references use the dense J and dxdotdp, which have their own
// finite-difference tests.
TEST_P(QuorvanAtPoint, SensitivityEquationsAreJTimesSxPlusDxdotdp) {
    const Point &pt = GetParam();
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    const double *x = pt.x.data(), *p = pt.p.data(), *k = pt.k.data(),
                 *h = pt.h.data();
    const std::vector<double> J = denseJ(pt);
    auto M = newSparse();
    // Filled once before the loop, as the Jacobian does not depend on ip. sxdot receives only the
    // value array, so it relies on the slot order of kJRowvals.
    QUORVAN_EQ(JSparse)(M.get(), 0.0, x, p, k, h, a.w.data(), a.dwdx.data());
    for (int ip = 0; ip < 3; ++ip) {
        const Vec8 d = dxdotdp(pt, ip);
        Vec8 sxdot{};
        QUORVAN_EQ(sxdot)(sxdot.data(), 0.0, x, p, k, h, ip, pt.sx.data(),
                          a.w.data(), a.dwdx.data(),
                          SUNSparseMatrix_Data(M.get()), d.data());
        for (int r = 0; r < nx; ++r) {
            double ref = d[r], scale = 1 + std::fabs(d[r]);
            for (int c = 0; c < nx; ++c) {
                ref += J[r + nx * c] * pt.sx[c];
                scale += std::fabs(J[r + nx * c]);
            }
            EXPECT_NEAR(sxdot[r], ref, 1e-13 * scale) << "row " << r << " ip " << ip;
        }

        double qBdot = 0, ref = 0, scale = 1;
        QUORVAN_EQ(qBdot)(&qBdot, ip, 0.0, x, p, k, h, pt.xB.data(), a.w.data(),
                          a.dwdp.data());
        for (int r = 0; r < nx; ++r) {
            ref -= pt.xB[r] * d[r];
            scale += std::fabs(pt.xB[r] * d[r]);
        }
        EXPECT_NEAR(qBdot, ref, 1e-13 * scale) << "qBdot ip " << ip;
    }
}

TEST_P(QuorvanAtPoint, JacobianWritesExactlyItsEighteenEntriesWithinBandwidths) {
    const Point &pt = GetParam();
    const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    // Sentinels instead of zeros, so an entry written as 0 still counts as written. At the fixed
    // start point J(3,3) is 4 * (1 * 1 - 1) = 0 and would be missed in a zeroed buffer.
    std::vector<double> J(nx * nx, kSentinel);
    QUORVAN_EQ(J)(J.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(),
                  pt.h.data(), a.w.data(), a.dwdx.data());
    std::set<int> written;
    int ubw = 0, lbw = 0;
    for (int c = 0; c < nx; ++c)
        for (int r = 0; r < nx; ++r)
            if (J[r + nx * c] != kSentinel) {
                written.insert(r + nx * c);
                // Bandwidths are the largest distances from the diagonal: J(3,7) gives 7 - 3 = 4
                // above it and J(3,0) gives 3 below it. The model class must report the same ubw
                // and lbw.
                ubw = std::max(ubw, c - r);
                lbw = std::max(lbw, r - c);
            }
    EXPECT_EQ(written, densePositions(kJColptrs, kJRowvals));
    EXPECT_EQ(ubw, 4);
    EXPECT_EQ(lbw, 3);

    std::vector<double> JB(nx * nx, kSentinel);
    QUORVAN_EQ(JB)(JB.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(),
                   pt.h.data(), pt.xB.data(), a.w.data(), a.dwdx.data());
    std::set<int> writtenB;
    for (int i = 0; i < nx * nx; ++i)
        if (JB[i] != kSentinel)
            writtenB.insert(i);
    EXPECT_EQ(writtenB, densePositions(kJBColptrs, kJBRowvals));
}

// Runs the suite at the nine points. The index keeps the names unique, as GoogleTest requires;
// point8 is the fixed initial state.
INSTANTIATE_TEST_SUITE_P(RandomPoints, QuorvanAtPoint,
                         ::testing::ValuesIn(randomPoints()),
                         [](auto const &info) { return "point" + std::to_string(info.index); });

// ============================================================================
// Which entries each function writes; index guards
// ============================================================================

struct WriteCase {
    const char *name;
    int length;
    // Positions that must change from the sentinel; an empty set means the call must leave the
    // output as it was.
    std::set<int> written;
    std::function<void(double *)> call;
};

// Pairs calls with the output positions each must write. The returned lambdas use raw pointers, so
// the point, the auxiliary arrays and the three scalars are static: as plain locals they would be
// gone before the test runs the calls.
std::vector<WriteCase> writeCases() {
    static const Point pt = randomPoints().front();
    static const Aux a = aux(pt.x, pt.p, pt.k, pt.h.data());
    const double *x = pt.x.data(), *p = pt.p.data(), *k = pt.k.data(),
                 *h = pt.h.data(), *w = a.w.data(), *dwdp = a.dwdp.data();
    static const double y = 0.3, sigma = 1.5, my = -0.2;
    // Entries that x0 and sx0 set, and the rows whose rate depends on p1. States 0 to 2 are not
    // written, so the caller has to supply their zeros.
    const std::set<int> chain = {3, 4, 5, 6, 7};
    std::vector<WriteCase> cases = {
        {"w", 4, {0, 1, 2, 3}, [=](double *o) { QUORVAN_EQ(w)(o, 0, x, p, k, h); }},
        {"dwdx", 2, {0, 1}, [=](double *o) { QUORVAN_EQ(dwdx)(o, 0, x, p, k, h, w); }},
        {"dwdp", 1, {0}, [=](double *o) { QUORVAN_EQ(dwdp)(o, 0, x, p, k, h, w); }},
        {"x0", 8, chain, [=](double *o) { QUORVAN_EQ(x0)(o, 0, p, k); }},
        {"y", 1, {0}, [=](double *o) { QUORVAN_EQ(y)(o, 0, x, p, k, h); }},
        {"dydx", 8, {7}, [=](double *o) { QUORVAN_EQ(dydx)(o, 0, x, p, k, h); }},
        {"sigmay", 1, {0}, [=](double *o) { QUORVAN_EQ(sigmay)(o, 0, p, k); }},
        {"dxdotdp ip 0", 8, {3},
         [=](double *o) { QUORVAN_EQ(dxdotdp)(o, 0, x, p, k, h, 0, w, dwdp); }},
        {"dxdotdp ip 1", 8, chain,
         [=](double *o) { QUORVAN_EQ(dxdotdp)(o, 0, x, p, k, h, 1, w, dwdp); }},
        {"dxdotdp ip 2", 8, {3},
         [=](double *o) { QUORVAN_EQ(dxdotdp)(o, 0, x, p, k, h, 2, w, dwdp); }},
        {"sx0 ip 0", 8, chain, [=](double *o) { QUORVAN_EQ(sx0)(o, 0, x, p, k, 0); }},
    };
    // ip is captured by value, as each stored call outlives the loop that made it.
    for (int ip : {0, 1, 2})
        cases.push_back({"qBdot", 1, {0}, [=](double *o) {
                             QUORVAN_EQ(qBdot)(o, ip, 0, x, p, k, h,
                                               pt.xB.data(), w, dwdp);
                         }});
    // indices outside the model write nothing
    for (int ip : {3, -1, 100}) {
        // The first index past the three parameters, a negative one and one far out cover both
        // ends of the valid range.
        cases.push_back({"dxdotdp bad ip", 8, {}, [=](double *o) {
                             QUORVAN_EQ(dxdotdp)(o, 0, x, p, k, h, ip, w, dwdp);
                         }});
        cases.push_back({"qBdot bad ip", 1, {}, [=](double *o) {
                             QUORVAN_EQ(qBdot)(o, ip, 0, x, p, k, h,
                                               pt.xB.data(), w, dwdp);
                         }});
    }
    // x0 does not depend on p1, p2: nothing to write for them
    for (int ip : {1, 2, 3, -1})
        cases.push_back({"sx0 other ip", 8, {}, [=](double *o) {
                             QUORVAN_EQ(sx0)(o, 0, x, p, k, ip);
                         }});
    // With a single observable iy = 0 is the only valid index; 1 and -1 lie just outside on either
    // side.
    for (int iy : {0, 1, -1}) {
        const std::set<int> wr = iy == 0 ? std::set<int>{0} : std::set<int>{};
        cases.push_back({"Jy", 1, wr, [=](double *o) {
                             QUORVAN_EQ(Jy)(o, iy, p, k, &y, &sigma, &my);
                         }});
        cases.push_back({"dJydy", 1, wr, [=](double *o) {
                             QUORVAN_EQ(dJydy)(o, iy, p, k, &y, &sigma, &my);
                         }});
        cases.push_back({"dJydsigma", 1, wr, [=](double *o) {
                             QUORVAN_EQ(dJydsigma)(o, iy, p, k, &y, &sigma, &my);
                         }});
    }
    return cases;
}

// Checked both ways: a listed position must change and an unlisted one must not. Callers that pass
// zeroed arrays, such as the dxdotdp helper, depend on the second half for their zeros.
TEST(QuorvanEquations, FunctionsWriteOnlyTheirStructuralEntries) {
    for (auto const &c : writeCases()) {
        std::vector<double> out(c.length, kSentinel);
        c.call(out.data());
        for (int i = 0; i < c.length; ++i) {
            if (c.written.count(i))
                EXPECT_NE(out[i], kSentinel) << c.name << " entry " << i;
            else
                EXPECT_EQ(out[i], kSentinel) << c.name << " entry " << i;
        }
    }
}

// ============================================================================
// The stated numbers
// ============================================================================

TEST(QuorvanEquations, StatedValuesAtTheInitialStateOfTheDefaults) {
    const std::array<double, 3> p = {1, 1, 1};
    const std::array<double, 4> k = {1, 1, 1, 1};
    const std::array<double, 4> h = {1, 0, 0, 1};
    Vec8 x{};
    QUORVAN_EQ(x0)(x.data(), 0.0, p.data(), k.data());
    EXPECT_EQ(x, (Vec8{0, 0, 0, 1, 1, 1, 1, 1}));

    const Aux a = aux(x, p, k, h.data());
    std::vector<double> J(nx * nx, 0.0);
    QUORVAN_EQ(J)(J.data(), 0.0, x.data(), p.data(), k.data(), h.data(),
                  a.w.data(), a.dwdx.data());
    // Here tau = 4 and x3 = P = u = 1, so the derivative in x0 is 4 * -p2 / k3 = -4.
    EXPECT_DOUBLE_EQ(J[3 + nx * 0], -4.0);
    // tau * (P * u - 1) = 0, as gain and loss of state 3 balance.
    EXPECT_DOUBLE_EQ(J[3 + nx * 3], 0.0);
    // The power law contributes -0.144543 / x7, and times tau this is -4 * 0.144543 = -0.578172.
    EXPECT_DOUBLE_EQ(J[3 + nx * 7], -0.578172);
    Vec8 d{};
    QUORVAN_EQ(dxdotdp)(d.data(), 0.0, x.data(), p.data(), k.data(), h.data(),
                        0, a.w.data(), a.dwdp.data());
    // Same size as J(3,7) with the opposite sign, since P depends only on p0 / x7 and both are 1.
    EXPECT_DOUBLE_EQ(d[3], 0.578172);
}

TEST(QuorvanEquations, ObservableUsesTheClampedLogarithm) {
    struct Case {
        double x7, y, dydx;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // At x7 = 0 and x7 = -1 the logarithm is replaced by a finite lower limit. The derivative is 1
    // / x7 in each case: infinity at 0 and -1 at -1.
    const Case cases[] = {{1.0, 0.0, 1.0},
                          {std::exp(2.0), 2.0, std::exp(-2.0)},
                          {0.0, -709.782712893384, inf},
                          {-1.0, -709.782712893384, -1.0}};
    const std::array<double, 3> p = {1, 1, 1};
    const std::array<double, 4> k = {1, 1, 1, 1};
    const std::array<double, 4> h = {0, 0, 0, 0};
    for (auto const &c : cases) {
        Vec8 x = {0, 0, 0, 1, 1, 1, 1, c.x7};
        double y = kSentinel;
        Vec8 dydx{};
        QUORVAN_EQ(y)(&y, 0.0, x.data(), p.data(), k.data(), h.data());
        QUORVAN_EQ(dydx)(dydx.data(), 0.0, x.data(), p.data(), k.data(), h.data());
        EXPECT_DOUBLE_EQ(y, c.y) << "x7 = " << c.x7;
        EXPECT_DOUBLE_EQ(dydx[7], c.dydx) << "x7 = " << c.x7;
    }
}

TEST(QuorvanEquations, StatedObjectiveValues) {
    struct Case {
        double y, my, sigma, Jy, dJydy, dJydsigma;
    };
    // 0.5*log(2*pi) at a perfect fit with sigma 1
    const Case cases[] = {
        {0.7, 0.7, 1.0, 0.9189385332046727, 0.0, 1.0},
        {2.0, 1.0, 2.0, 0.5 * std::log(8 * M_PI) + 0.125, 0.25, 0.5 - 0.125},
    };
    const double p[3] = {1, 1, 1}, k[4] = {1, 1, 1, 1};
    for (auto const &c : cases) {
        double Jy = 0, dJydy = 0, dJydsigma = 0, sigmay = 0;
        QUORVAN_EQ(sigmay)(&sigmay, 0.0, p, k);
        EXPECT_EQ(sigmay, 1.0);
        // In the second case the scaled residual is (2 - 1) / 2 = 0.5. Half its square is 0.125,
        // the derivative in y is 0.5 / 2 = 0.25, and in sigma it is 1 / 2 - 0.25 / 2 = 0.375.
        QUORVAN_EQ(Jy)(&Jy, 0, p, k, &c.y, &c.sigma, &c.my);
        QUORVAN_EQ(dJydy)(&dJydy, 0, p, k, &c.y, &c.sigma, &c.my);
        QUORVAN_EQ(dJydsigma)(&dJydsigma, 0, p, k, &c.y, &c.sigma, &c.my);
        EXPECT_DOUBLE_EQ(Jy, c.Jy) << "y " << c.y;
        EXPECT_DOUBLE_EQ(dJydy, c.dJydy) << "y " << c.y;
        EXPECT_DOUBLE_EQ(dJydsigma, c.dJydsigma) << "y " << c.y;
    }
}

// ============================================================================
// The model class, through the core's interface
// ============================================================================

TEST(QuorvanModel, FreshModelHasTheStatedDimensionsAndDefaults) {
    std::unique_ptr<kirvo::Model> model = getModel();
    ASSERT_NE(model, nullptr);
    const kirvo::Model &m = *model;
    EXPECT_EQ(m.nx, 8);
    EXPECT_EQ(m.nxtrue, 8);
    EXPECT_EQ(m.ny, 1);
    EXPECT_EQ(m.nytrue, 1);
    EXPECT_EQ(m.nz, 0);
    EXPECT_EQ(m.nztrue, 0);
    // The number of events differs between models, so the expected value comes from the model's
    // own test file.
    EXPECT_EQ(m.ne, kVariantNe);
    EXPECT_EQ(m.nJ, 1);
    EXPECT_EQ(m.nw, 4);
    EXPECT_EQ(m.ndwdx, 2);
    EXPECT_EQ(m.ndwdp, 1);
    EXPECT_EQ(m.nnz, 18);
    EXPECT_EQ(m.ubw, 4);
    EXPECT_EQ(m.lbw, 3);
    EXPECT_EQ(m.o2mode, kirvo::SecondOrderMode::none);
    EXPECT_EQ(m.np(), 3);
    EXPECT_EQ(m.nk(), 4);
    // Positions in this list order the parameter derivatives, one block each.
    EXPECT_EQ(m.getParameterList(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m.getParameters(), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(m.getFixedParameters(), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(m.getParameterScale(),
              std::vector<kirvo::ParameterScaling>(3, kirvo::ParameterScaling::none));
    EXPECT_EQ(m.idlist, std::vector<double>(8, 0.0));
    EXPECT_TRUE(m.z2event.empty());
    EXPECT_EQ(m.t0(), 0.0);
    EXPECT_EQ(m.nMaxEvent(), 10);
    ASSERT_NE(m.J, nullptr);
    EXPECT_EQ(SUNSparseMatrix_NNZ(m.J.get()), 18);
}

// nz is 0 and the events leave the state itself unchanged, so these operations have nothing to
// compute. They remain callable through kirvo::Model, and each must return without an exception
// and with the output untouched.
TEST(QuorvanModel, OperationsForAbsentQuantitiesLeaveTheirOutputAlone) {
    std::unique_ptr<kirvo::Model> model = getModel();
    kirvo::Model &m = *model;
    const Vec8 x = {0.5, 0.2, 0.1, 1, 1, 1, 1, 1};
    const double *p = m.getUnscaledParameters().data();
    const double *k = m.k();
    const double *h = m.h.data();
    // Ones rather than zeros, so that an operation which added a term of v to its output would be
    // noticed.
    const double v[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const double *xs = x.data();
    const std::vector<std::pair<const char *, std::function<void(double *)>>> ops = {
        {"fstau", [&](double *o) { m.fstau(o, 0, xs, p, k, h, v, 0, 0); }},
        {"fdydp", [&](double *o) { m.fdydp(o, 0, xs, p, k, h, 0); }},
        {"fz", [&](double *o) { m.fz(o, 0, 0, xs, p, k, h); }},
        {"fsz", [&](double *o) { m.fsz(o, 0, 0, xs, p, k, h, v, 0); }},
        {"frz", [&](double *o) { m.frz(o, 0, 0, xs, p, k, h); }},
        {"fsrz", [&](double *o) { m.fsrz(o, 0, 0, xs, p, k, h, v, 0); }},
        {"fdzdp", [&](double *o) { m.fdzdp(o, 0, 0, xs, p, k, h, 0); }},
        {"fdzdx", [&](double *o) { m.fdzdx(o, 0, 0, xs, p, k, h); }},
        {"fdrzdp", [&](double *o) { m.fdrzdp(o, 0, 0, xs, p, k, h, 0); }},
        {"fdrzdx", [&](double *o) { m.fdrzdx(o, 0, 0, xs, p, k, h); }},
        {"fdeltax", [&](double *o) { m.fdeltax(o, 0, xs, p, k, h, 0, v, v); }},
        {"fdeltaxB", [&](double *o) { m.fdeltaxB(o, 0, xs, p, k, h, 0, v, v, v); }},
        {"fdeltaqB", [&](double *o) { m.fdeltaqB(o, 0, xs, p, k, h, 0, 0, v, v, v); }},
        {"fdsigmaydp", [&](double *o) { m.fdsigmaydp(o, 0, p, k, 0); }},
        {"fsigmaz", [&](double *o) { m.fsigmaz(o, 0, p, k); }},
        {"fdsigmazdp", [&](double *o) { m.fdsigmazdp(o, 0, p, k, 0); }},
        {"fJz", [&](double *o) { m.fJz(o, 0, p, k, v, v, v); }},
        {"fJrz", [&](double *o) { m.fJrz(o, 0, p, k, v, v); }},
        {"fdJzdz", [&](double *o) { m.fdJzdz(o, 0, p, k, v, v, v); }},
        {"fdJzdsigma", [&](double *o) { m.fdJzdsigma(o, 0, p, k, v, v, v); }},
        {"fdJrzdz", [&](double *o) { m.fdJrzdz(o, 0, p, k, v, v); }},
        {"fdJrzdsigma", [&](double *o) { m.fdJrzdsigma(o, 0, p, k, v, v); }},
    };
    for (auto const &op : ops) {
        std::vector<double> out(8, kSentinel);
        EXPECT_NO_THROW(op.second(out.data())) << op.first;
        EXPECT_EQ(out, std::vector<double>(8, kSentinel)) << op.first;
    }
}

/** a model with non-default parameters and constants, and flags set */
std::unique_ptr<kirvo::Model> changedModel() {
    // The new values differ from one another, unlike the defaults of all ones, so two swapped
    // entries change the result.
    std::unique_ptr<kirvo::Model> model = getModel();
    model->setParameters({1.3, 0.7, 0.4});
    model->setFixedParameters({0.9, 1.1, 0.6, 1.4});
    model->setTimepoints({0.0, 0.5, 2.0});
    // Sets flags 0 and 3, as at the fixed start point. The bound ne keeps the loop within a model
    // with fewer flags; the base model has two, so only flag 0 is set there.
    for (int ie = 0; ie < model->ne; ++ie)
        model->h.at(ie) = (ie == 0 || ie == 3) ? 1.0 : 0.0;
    return model;
}

// Drives the model through SUNDIALS vectors and matrices and compares with the raw equations or
// the dense Jacobian. The Point repeats the values of changedModel by hand: the two have to be
// changed together, or the references describe another model.
TEST(QuorvanModel, IntegratorFormsEvaluateTheModelEquations) {
    std::unique_ptr<kirvo::Model> model = changedModel();
    auto &m = dynamic_cast<kirvo::Model_ODE &>(*model);
    Point pt{};
    pt.x = {0.4, 0.3, 0.2, 1.2, 1.1, 0.9, 0.8, 0.7};
    pt.p = {1.3, 0.7, 0.4};
    pt.k = {0.9, 1.1, 0.6, 1.4};
    // Bounded by both ne and the four slots of the Point; flags the model lacks stay 0.
    for (int ie = 0; ie < m.ne && ie < 4; ++ie)
        pt.h[ie] = m.h[ie];
    pt.xB = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8};
    pt.v = {1, 2, 3, 4, 5, 6, 7, 8};
    pt.sx = {0.5, 0.4, 0.3, 0.2, 0.1, 0.0, -0.1, -0.2};

    kirvo::KrvVector x(nx), xdot(nx), xB(nx), v(nx), out(nx);
    for (int i = 0; i < nx; ++i) {
        x.at(i) = pt.x[i];
        xB.at(i) = pt.xB[i];
        v.at(i) = pt.v[i];
    }
    auto expectVec = [](const kirvo::KrvVector &got, const Vec8 &want,
                        const char *what) {
        for (int i = 0; i < nx; ++i)
            EXPECT_NEAR(got.at(i), want[i], 1e-13 * (1 + std::fabs(want[i])))
                << what << " " << i;
    };

    m.fxdot(0.0, x.getNVector(), xdot.getNVector());
    expectVec(xdot, referenceXdot(pt.x, pt.p, pt.k, pt.h.data()), "fxdot");

    const std::vector<double> J = denseJ(pt);
    // D serves both directions, so nothing of the forward matrix may survive fJB: J(3,0) is
    // nonzero where JB(3,0) is 0, and a leftover would fail the second comparison.
    kirvo::SUNMatrixPtr D(SUNDenseMatrix(nx, nx, kirvo::sunContext()));
    m.fJ(0.0, x.getNVector(), xdot.getNVector(), D.get());
    EXPECT_EQ(std::vector<double>(SUNDenseMatrix_Data(D.get()),
                                  SUNDenseMatrix_Data(D.get()) + nx * nx),
              J);
    m.fJB(0.0, x.getNVector(), xB.getNVector(), xdot.getNVector(), D.get());
    EXPECT_EQ(std::vector<double>(SUNDenseMatrix_Data(D.get()),
                                  SUNDenseMatrix_Data(D.get()) + nx * nx),
              denseJB(pt));

    auto S = newSparse();
    m.fJSparse(0.0, x.getNVector(), S.get());
    for (int c = 0; c < nx; ++c)
        for (auto n = kJColptrs[c]; n < kJColptrs[c + 1]; ++n)
            EXPECT_EQ(SUNSparseMatrix_Data(S.get())[n], J[kJRowvals[n] + nx * c]);
    // S still holds the forward structure, so this call has to replace the row indices.
    m.fJSparseB(0.0, x.getNVector(), xB.getNVector(), xdot.getNVector(), S.get());
    EXPECT_EQ(std::vector<sunindextype>(SUNSparseMatrix_IndexValues(S.get()),
                                        SUNSparseMatrix_IndexValues(S.get()) + 18),
              kJBRowvals);

    Vec8 diag{}, jv{}, jtv{}, jtxB{};
    for (int r = 0; r < nx; ++r) {
        diag[r] = J[r + nx * r];
        for (int c = 0; c < nx; ++c) {
            jv[r] += J[r + nx * c] * pt.v[c];
            jtv[r] -= J[c + nx * r] * pt.v[c];
            jtxB[r] -= J[c + nx * r] * pt.xB[c];
        }
    }
    m.fJDiag(0.0, out.getNVector(), x.getNVector());
    expectVec(out, diag, "fJDiag");
    // fJv takes the vector and the output before the time and state, whereas fJDiag takes the time
    // first.
    m.fJv(v.getNVector(), out.getNVector(), 0.0, x.getNVector());
    expectVec(out, jv, "fJv");
    m.fJvB(v.getNVector(), out.getNVector(), 0.0, x.getNVector(), xB.getNVector());
    expectVec(out, jtv, "fJvB");
    m.fxBdot(0.0, x.getNVector(), xB.getNVector(), out.getNVector());
    expectVec(out, jtxB, "fxBdot");

    // parameter derivatives: one block per list position
    m.fdxdotdp(0.0, x.getNVector());
    // One entry per parameter: a single fqBdot call fills all three, while the raw qBdot computes
    // one at a time.
    kirvo::KrvVector qBdot(3);
    m.fqBdot(0.0, x.getNVector(), xB.getNVector(), qBdot.getNVector());
    kirvo::KrvVector sx(nx), sxdot(nx);
    for (int i = 0; i < nx; ++i)
        sx.at(i) = pt.sx[i];
    for (int ip = 0; ip < 3; ++ip) {
        const Vec8 d = dxdotdp(pt, ip);
        double q = 0;
        for (int r = 0; r < nx; ++r) {
            // Row r of parameter ip sits at ip * nx + r, so row 3 of parameter 2 is at 19.
            EXPECT_NEAR(m.dxdotdp.at(ip * nx + r), d[r], 1e-13 * (1 + std::fabs(d[r])));
            q -= pt.xB[r] * d[r];
        }
        EXPECT_NEAR(qBdot.at(ip), q, 1e-12) << "qBdot " << ip;
        m.fsxdot(0.0, x.getNVector(), ip, sx.getNVector(), sxdot.getNVector());
        Vec8 ref = d;
        for (int r = 0; r < nx; ++r)
            for (int c = 0; c < nx; ++c)
                ref[r] += J[r + nx * c] * pt.sx[c];
        expectVec(sxdot, ref, "fsxdot");
    }

    // Sized by ne, since the number of roots follows the model. For the base model the roots at t
    // = 0.3 are 0.7 and -0.7.
    std::vector<double> roots(m.ne, kSentinel), refRoots(m.ne, kSentinel);
    m.froot(0.3, x.getNVector(), roots.data());
    QUORVAN_EQ(root)(refRoots.data(), 0.3, pt.x.data(), pt.p.data(),
                     pt.k.data(), pt.h.data());
    EXPECT_EQ(roots, refRoots);
}

// The class must pass its arguments on unchanged, so both ways are compared without a tolerance.
// Swapping two arguments of the same type would still compile; the distinct values of p, k, y,
// sigma and my make such a swap visible.
TEST(QuorvanModel, RawOperationsOfTheModelRecordForwardToTheEquations) {
    std::unique_ptr<kirvo::Model> model = changedModel();
    kirvo::Model &m = *model;
    const Vec8 x = {0.4, 0.3, 0.2, 1.2, 1.1, 0.9, 0.8, 0.7};
    const double *xs = x.data();
    const double *p = m.getUnscaledParameters().data();
    const double *k = m.k();
    const double *h = m.h.data();
    const Aux a = aux(x, {p[0], p[1], p[2]}, {k[0], k[1], k[2], k[3]}, h);
    const double *w = a.w.data();
    const double y = 0.3, sigma = 1.7, my = -0.4, stau = 0.25;
    const Vec8 xd = {1, 2, 3, 4, 5, 6, 7, 8}, xdOld = {0.5, 1, 1, 1, 1, 1, 1, 1};
    struct Pair {
        const char *name;
        std::function<void(double *)> viaModel, direct;
    };
    const std::vector<Pair> pairs = {
        {"x0", [&](double *o) { m.fx0(o, 0, p, k); },
         [&](double *o) { QUORVAN_EQ(x0)(o, 0, p, k); }},
        {"sx0", [&](double *o) { m.fsx0(o, 0, xs, p, k, 0); },
         [&](double *o) { QUORVAN_EQ(sx0)(o, 0, xs, p, k, 0); }},
        {"y", [&](double *o) { m.fy(o, 0, xs, p, k, h); },
         [&](double *o) { QUORVAN_EQ(y)(o, 0, xs, p, k, h); }},
        {"dydx", [&](double *o) { m.fdydx(o, 0, xs, p, k, h); },
         [&](double *o) { QUORVAN_EQ(dydx)(o, 0, xs, p, k, h); }},
        {"sigmay", [&](double *o) { m.fsigmay(o, 0, p, k); },
         [&](double *o) { QUORVAN_EQ(sigmay)(o, 0, p, k); }},
        {"Jy", [&](double *o) { m.fJy(o, 0, p, k, &y, &sigma, &my); },
         [&](double *o) { QUORVAN_EQ(Jy)(o, 0, p, k, &y, &sigma, &my); }},
        {"dJydy", [&](double *o) { m.fdJydy(o, 0, p, k, &y, &sigma, &my); },
         [&](double *o) { QUORVAN_EQ(dJydy)(o, 0, p, k, &y, &sigma, &my); }},
        {"dJydsigma", [&](double *o) { m.fdJydsigma(o, 0, p, k, &y, &sigma, &my); },
         [&](double *o) { QUORVAN_EQ(dJydsigma)(o, 0, p, k, &y, &sigma, &my); }},
        {"w", [&](double *o) { m.fw(o, 0, xs, p, k, h); },
         [&](double *o) { QUORVAN_EQ(w)(o, 0, xs, p, k, h); }},
        {"dwdp", [&](double *o) { m.fdwdp(o, 0, xs, p, k, h, w); },
         [&](double *o) { QUORVAN_EQ(dwdp)(o, 0, xs, p, k, h, w); }},
        {"dwdx", [&](double *o) { m.fdwdx(o, 0, xs, p, k, h, w); },
         [&](double *o) { QUORVAN_EQ(dwdx)(o, 0, xs, p, k, h, w); }},
        {"deltasx",
         [&](double *o) {
             // For ip 0 and ie 0 the jump is -((1 - 0.5) * 0.25) = -0.125, in entry 0.
             m.fdeltasx(o, 0, xs, p, k, h, w, 0, 0, xd.data(), xdOld.data(), xs, &stau);
         },
         [&](double *o) { o[0] = -((xd[0] - xdOld[0]) * stau); }},
    };
    for (auto const &pr : pairs) {
        // With the same filler in both buffers the comparison also covers entries neither call
        // writes, such as 0 to 2 for x0.
        std::vector<double> got(8, kSentinel), want(8, kSentinel);
        pr.viaModel(got.data());
        pr.direct(want.data());
        EXPECT_EQ(got, want) << pr.name;
        // Two calls that wrote nothing would compare equal, so the result must also differ from
        // the filler.
        EXPECT_NE(got, std::vector<double>(8, kSentinel)) << pr.name;
    }
}

// The copy has to keep the dynamic type as well as the settings, so it is checked by type, by
// operator==, by its values and by the right-hand side it computes.
TEST(QuorvanModel, CloneKeepsClassSettingsAndEquations) {
    std::unique_ptr<kirvo::Model> model = changedModel();
    model->setParameterScale(kirvo::ParameterScaling::ln);
    std::unique_ptr<kirvo::Model> copy(model->clone());
    ASSERT_NE(copy, nullptr);
    // typeid of a dereferenced polymorphic pointer gives the dynamic type, so a copy reduced to a
    // base class would differ.
    EXPECT_EQ(typeid(*copy), typeid(*model));
    EXPECT_TRUE(*copy == *model);
    EXPECT_EQ(copy->getParameters(), (std::vector<double>{1.3, 0.7, 0.4}));
    EXPECT_EQ(copy->getFixedParameters(), (std::vector<double>{0.9, 1.1, 0.6, 1.4}));
    EXPECT_EQ(copy->getTimepoints(), (std::vector<double>{0.0, 0.5, 2.0}));
    EXPECT_EQ(copy->ne, kVariantNe);

    kirvo::KrvVector x(nx), a(nx), b(nx);
    // The states run from 0.3 to 1.0, so x7 is positive, as the power of p0 / x7 requires.
    for (int i = 0; i < nx; ++i)
        x.at(i) = 0.3 + 0.1 * i;
    dynamic_cast<kirvo::Model_ODE &>(*model).fxdot(0.0, x.getNVector(), a.getNVector());
    dynamic_cast<kirvo::Model_ODE &>(*copy).fxdot(0.0, x.getNVector(), b.getNVector());
    for (int i = 0; i < nx; ++i)
        EXPECT_EQ(a.at(i), b.at(i)) << i;

    // the copy is independent of its source
    copy->setParameters({2.0, 2.0, 2.0});
    EXPECT_EQ(model->getParameters(), (std::vector<double>{1.3, 0.7, 0.4}));
    // destroying through the base pointer releases the sparse Jacobian too
    // (checked by the sanitizer build)
    model.reset();
    // The copy's matrix must still be readable after its source is gone, so the two cannot share
    // one.
    EXPECT_EQ(SUNSparseMatrix_NNZ(copy->J.get()), 18);
}

} // namespace
