// Equations of the two second-order plug-ins (Quorvan_o2 and
// Quorvan_logp_o2), reached through the function tables of
// test_model_o2_functions.h.
//
// The 32-state system is checked against the base model written out
// independently below (block 0 the base right-hand side f, block j + 1 the
// sensitivity equation A s_j + df/dp_j), every derivative against central
// finite differences, the compressed-column structures against the lists
// stated for the model, and the backward system against both its block rule
// and its meaning (the base adjoint with its parameter derivatives).

#include "Quorvan.h"
#include "test_model_o2_functions.h"

#include "kirvo/model.h"
#include "kirvo/vector.h"

#include <sunmatrix/sunmatrix_sparse.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using o2test::O2Functions;

// The 32 states are four blocks of eight: block 0 holds the base states, and state 8 + 8 j + c is
// the sensitivity of base state c to p[j]. Row 19, for instance, is block 2, base state 3, so it
// belongs to p[1]. The index arithmetic with 8 in the tests below rests on this layout.
constexpr int nx = 32;
// Both the forward and the backward Jacobian store 89 entries, so one constant sizes the sparse
// matrix for either of them. It has to equal the last column pointer and the summed length of the
// row lists further down.
constexpr int nnz = 89;
constexpr int nw = 27;
constexpr int ndwdx = 23;
constexpr int ndwdp = 18;
// Output buffers are filled with this value before a call, and an entry that still holds it
// afterwards counts as not written. A computed entry that came out as exactly 42 would be mistaken
// for an untouched one.
constexpr double kSentinel = 42.0;
// Exponent of p[0] / x[7] in the fourth base equation. Several literals further down derive from
// it: 0.578172 is 4 * 0.144543 and 0.855457 is 1 - 0.144543, so they have to change together with
// it.
constexpr double kGamma = 0.144543;
constexpr double kInput = 1.237809127356943;

using Vec = std::array<double, nx>;
using Mat = std::vector<double>; // 32 x 32 column-major, (r, c) at r + 32 c

// The table is a function-local static, built on the first call, so the returned reference stays
// valid for the whole run and fixtures may keep it. Index 0 is the o2 plug-in and 1 the logp one;
// the index is not range checked.
const O2Functions &variant(int i) {
    static const O2Functions table[2] = {o2test::functionsQuorvan_o2(),
                                         o2test::functionsQuorvan_logp_o2()};
    return table[i];
}

// One complete set of arguments for the model functions. Besides state, parameters, constants and
// flags it carries the vector v for the Jacobian products, the adjoint state xB, the sensitivity
// sx, and the observables y with measurement my and noise sigma for the objective.
struct Point {
    Vec x;
    std::array<double, 3> p;
    std::array<double, 4> k;
    std::array<double, 4> h;
    Vec v, xB, sx;
    std::array<double, 4> y;
    double my, sigma;
};

// The generator has a fixed seed, so repeated calls return the same seven points: six random ones
// and the start state. The fixture relies on this, since it calls points() again and picks the
// element by an index that cases() counted earlier. An added or reordered draw changes the values
// of the draws that come after it.
std::vector<Point> points() {
    std::mt19937 gen(5102u);
    std::uniform_real_distribution<double> state(0.2, 3.0);
    std::uniform_real_distribution<double> par(0.5, 2.0);
    std::uniform_real_distribution<double> sym(-1.0, 1.0);
    std::bernoulli_distribution flag(0.5);
    std::vector<Point> pts;
    for (int n = 0; n < 6; ++n) {
        Point pt{};
        for (int i = 0; i < nx; ++i) {
            // Base states are drawn from 0.2 to 3 because x[7] is a divisor and goes into a
            // logarithm and a fractional power, which need it positive. The 0.2 floor also leaves
            // room for a finite-difference step of about 1e-6. Sensitivities may have either sign,
            // so they come from the symmetric range.
            pt.x[i] = i < 8 ? state(gen) : sym(gen);
            pt.v[i] = sym(gen);
            pt.xB[i] = sym(gen);
            pt.sx[i] = sym(gen);
        }
        for (auto &e : pt.p)
            e = par(gen);
        for (auto &e : pt.k)
            e = par(gen);
        // Flags are drawn independently, so a point can hold a combination that no time stretch
        // produces. Tests that need the right input term ask inputFactor(h) for it and do not
        // assume a particular stretch.
        for (auto &e : pt.h)
            e = flag(gen) ? 1.0 : 0.0;
        for (auto &e : pt.y)
            e = 2 * sym(gen);
        pt.my = 2 * sym(gen);
        pt.sigma = par(gen);
        pts.push_back(pt);
    }
    // the initial state at the default parameters
    Point start{};
    // With p[0] = 1 the states 3 to 7 start at 1, and their sensitivities to p[0], states 11 to
    // 15, are 1 as well because those initial values equal p[0]. The remaining states stay zero
    // from the value initialisation.
    for (int i = 3; i < 8; ++i) {
        start.x[i] = 1.0;
        start.x[8 + i] = 1.0;
    }
    start.p = {1, 1, 1};
    start.k = {1, 1, 1, 1};
    start.h = {1, 0, 0, 1};
    for (int i = 0; i < nx; ++i) {
        // These modular formulas give fixed, uneven vectors without drawing from the generator.
        // For i = 1 they yield v = 0.2, xB = -0.05 and sx = 0.1; both signs occur in each vector.
        start.v[i] = 0.1 * ((i * 7) % 11) - 0.5;
        start.xB[i] = 0.05 * ((i * 5) % 13) - 0.3;
        start.sx[i] = 0.1 * ((i * 3) % 7) - 0.2;
    }
    start.y = {0.5, 0.2, -0.1, 0.3};
    start.my = 1.5;
    start.sigma = 2;
    pts.push_back(start);
    return pts;
}

// ---- the base model, written out on its own ----

using Vec8 = std::array<double, 8>;
using Mat8 = std::array<std::array<double, 8>, 8>; // [row][column]

// States 0 to 2 form a linear exchange system fed by the input. State 3 grows or shrinks with P *
// u - 1 and feeds the chain 4 to 7, in which each state relaxes towards its predecessor at rate
// tau; x[7] acts back on state 3 through P. With x[0] = 0 and p[0] and states 3 to 7 at 1, P and u
// are 1, so rows 3 to 7 are zero.
Vec8 baseF(const double *x, const double *p, const double *k, double input) {
    const double tau = 4 / p[1];
    const double P = std::pow(p[0] / x[7], kGamma);
    const double u = 1 - p[2] * x[0] / k[3];
    Vec8 f{};
    f[0] = kInput * k[0] * k[1] * input - (2.35 + k[2] / k[3]) * x[0] + 1.74 * x[1] + 0.0787 * x[2];
    f[1] = 1.07 * x[0] - 1.74 * x[1];
    f[2] = 1.28 * x[0] - 0.0787 * x[2];
    f[3] = tau * x[3] * (P * u - 1);
    for (int i = 4; i < 8; ++i)
        f[i] = tau * (x[i - 1] - x[i]);
    return f;
}

// Hand-derived partial derivatives of baseF by the eight base states, with row and column as
// separate indices. The input term does not depend on the state, so no input argument is needed.
// Entries not assigned stay zero, and tests compare those too.
Mat8 baseA(const double *x, const double *p, const double *k) {
    const double tau = 4 / p[1];
    const double P = std::pow(p[0] / x[7], kGamma);
    const double u = 1 - p[2] * x[0] / k[3];
    Mat8 A{};
    A[0][0] = -(2.35 + k[2] / k[3]);
    A[0][1] = 1.74;
    A[0][2] = 0.0787;
    A[1][0] = 1.07;
    A[1][1] = -1.74;
    A[2][0] = 1.28;
    A[2][2] = -0.0787;
    // Only u depends on x[0] here, with du/dx[0] = -p[2] / k[3], which leaves the factor tau * P *
    // x[3] in front.
    A[3][0] = -tau * P * p[2] * x[3] / k[3];
    A[3][3] = tau * (P * u - 1);
    // x[7] enters row 3 only through P, and dP/dx[7] = -kGamma * P / x[7]. With tau = 4 and the
    // other factors at 1 the entry is -0.578172.
    A[3][7] = -kGamma * tau * P * u * x[3] / x[7];
    for (int i = 4; i < 8; ++i) {
        A[i][i - 1] = tau;
        A[i][i] = -tau;
    }
    return A;
}

/** df/dp_j of the base model */
Vec8 baseDfdp(const double *x, const double *p, const double *k, int j) {
    const double tau = 4 / p[1];
    const double P = std::pow(p[0] / x[7], kGamma);
    const double u = 1 - p[2] * x[0] / k[3];
    Vec8 d{};
    // p[0] occurs in the right-hand side only inside P, and dP/dp[0] = kGamma * P / p[0], so a
    // single row is nonzero.
    if (j == 0)
        d[3] = kGamma * tau * u * x[3] * P / p[0];
    // p[1] acts only through tau = 4 / p[1], whose derivative is -tau / p[1]. Rows 3 to 7 are
    // proportional to tau, so their derivative is simply -f / p[1]. Rows 0 to 2 contain no tau and
    // stay zero, which is also why the input passed to baseF may be 0 here.
    if (j == 1) {
        const Vec8 f = baseF(x, p, k, 0.0);
        for (int i = 3; i < 8; ++i)
            d[i] = -f[i] / p[1];
    }
    // p[2] appears only in u, with du/dp[2] = -x[0] / k[3]. The entry therefore vanishes whenever
    // x[0] is zero, as it is in the start state.
    if (j == 2)
        d[3] = -tau * P * x[0] * x[3] / k[3];
    return d;
}

/** the augmented system: f, then A s_j + df/dp_j */
Vec referenceF(const Vec &x, const double *p, const double *k, double input) {
    const Vec8 f = baseF(x.data(), p, k, input);
    const Mat8 A = baseA(x.data(), p, k);
    Vec F{};
    for (int i = 0; i < 8; ++i)
        F[i] = f[i];
    // For p[j] the total derivative of f has a direct part, d, and a part that passes through the
    // states, A times s_j. With j = 1 and r = 3 the sum lands in F[19] and reads the sensitivities
    // x[16] to x[23].
    for (int j = 0; j < 3; ++j) {
        const Vec8 d = baseDfdp(x.data(), p, k, j);
        for (int r = 0; r < 8; ++r) {
            double s = d[r];
            for (int c = 0; c < 8; ++c)
                s += A[r][c] * x[8 + 8 * j + c];
            F[8 + 8 * j + r] = s;
        }
    }
    return F;
}

// ---- the model's functions, with fresh auxiliary arrays ----

struct Aux {
    // The three arrays start at zero, so an entry that a model function leaves alone reads as zero
    // and not as leftover memory. That also makes the arrays of two calls comparable element by
    // element.
    std::array<double, nw> w{};
    std::array<double, ndwdx> dwdx{};
    std::array<double, ndwdp> dwdp{};
};

// w has to be filled first because both derivative functions take it as an argument. The time is
// fixed at 0; time dependence reaches these equations through the flags h, and the root functions
// are tested separately with their own times.
Aux aux(const O2Functions &F, const Vec &x, const double *p, const double *k, const double *h) {
    Aux a;
    F.w(a.w.data(), 0.0, x.data(), p, k, h);
    F.dwdx(a.dwdx.data(), 0.0, x.data(), p, k, h, a.w.data());
    F.dwdp(a.dwdp.data(), 0.0, x.data(), p, k, h, a.w.data());
    return a;
}

// The auxiliary values are recomputed from the x and p handed in, not taken from the caller.
// Finite differences depend on this: with w left over from the unshifted point, a difference would
// miss every dependence that runs through w.
Vec xdot(const O2Functions &F, const Vec &x, const double *p, const double *k, const double *h) {
    const Aux a = aux(F, x, p, k, h);
    Vec f{};
    F.xdot(f.data(), 0.0, x.data(), p, k, h, a.w.data());
    return f;
}

// The fill value decides what a caller can see. Zero gives a matrix whose unwritten entries count
// as structural zeros, ready for products and finite differences, while kSentinel shows which
// entries the function wrote. Entry (r, c) sits at r + 32 c.
Mat denseJ(const O2Functions &F, const Point &pt, double fill = 0.0) {
    const Aux a = aux(F, pt.x, pt.p.data(), pt.k.data(), pt.h.data());
    Mat J(nx * nx, fill);
    F.J(J.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(), pt.h.data(), a.w.data(),
        a.dwdx.data());
    return J;
}

// xB is an argument of its own rather than pt.xB, so that a test can change the adjoint state
// while holding the rest of the point fixed and check that the matrix stays the same.
Mat denseJB(const O2Functions &F, const Point &pt, const Vec &xB, double fill = 0.0) {
    const Aux a = aux(F, pt.x, pt.p.data(), pt.k.data(), pt.h.data());
    Mat JB(nx * nx, fill);
    F.JB(JB.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(), pt.h.data(), xB.data(), a.w.data(),
         a.dwdx.data());
    return JB;
}

// Rows that the model function does not write read as zero, which is their derivative. This holds
// only for ip from 0 to 2: outside that range nothing is written, and the zeros returned would not
// be a result.
Vec dxdotdp(const O2Functions &F, const Point &pt, int ip) {
    const Aux a = aux(F, pt.x, pt.p.data(), pt.k.data(), pt.h.data());
    Vec d{};
    F.dxdotdp(d.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(), pt.h.data(), ip, a.w.data(),
              a.dwdp.data());
    return d;
}

Vec times(const Mat &M, const Vec &v) {
    Vec out{};
    for (int r = 0; r < nx; ++r)
        for (int c = 0; c < nx; ++c)
            out[r] += M[r + nx * c] * v[c];
    return out;
}

// Storage is reserved for exactly the 89 stored values, in compressed-column form. The smart
// pointer owns the matrix and frees it when the test ends.
kirvo::SUNMatrixPtr newSparse() {
    return kirvo::SUNMatrixPtr(SUNSparseMatrix(nx, nx, nnz, CSC_MAT, kirvo::sunContext()));
}

/** fills data and both index arrays with values that fit no structure */
void scramble(SUNMatrix M) {
    sunindextype *ptrs = SUNSparseMatrix_IndexPointers(M);
    sunindextype *rows = SUNSparseMatrix_IndexValues(M);
    realtype *data = SUNSparseMatrix_Data(M);
    // The pointers run downwards from 88 to 56, which no valid column structure can do, yet they
    // stay below 89, inside the arrays. A function that trusts the old structure instead of
    // writing its own therefore fails the comparison.
    for (int i = 0; i <= nx; ++i)
        ptrs[i] = 88 - i;
    for (int i = 0; i < nnz; ++i) {
        rows[i] = (7 * i + 5) % nx;
        data[i] = -1000.0 - i;
    }
}

// The step scales with the size of the value but never drops below 1e-6, so that a state at zero
// still gets a usable step. A value of 3 gives 3e-6, a value of 0 gives 1e-6.
double fdStep(double v) { return 1e-6 * std::max(1.0, std::fabs(v)); }

// The tolerance is absolute near zero and relative for large values: 5e-7 for an exact value of 0,
// 5.5e-6 for one of 10. It has to cover the rounding and truncation error of a difference
// quotient, so it is far wider than the bounds used for algebraic comparisons.
void expectFd(double exact, double fd, const std::string &what) {
    EXPECT_NEAR(exact, fd, 5e-7 * (1 + std::fabs(exact))) << what;
}

std::string rc(int r, int c) { return "(" + std::to_string(r) + "," + std::to_string(c) + ")"; }

// ---- the structures stated for the model ----

const std::vector<sunindextype> kJColptrs = {0,  7,  9,  11, 17, 21, 25, 29, 35, 39, 41,
                                             43, 45, 47, 49, 51, 53, 57, 59, 61, 63, 65,
                                             67, 69, 71, 75, 77, 79, 81, 83, 85, 87, 89};
// Row indices per column, in ascending order. The list lengths have to reproduce the column
// pointers: column 0 has 7 rows and column 1 has 2, giving pointers 0, 7, 9. Columns 0 to 7 also
// hold rows of the sensitivity blocks, because A and df/dp_j depend on the base states; columns
// from 8 on stay inside their own block.
const std::vector<std::vector<int>> kJRowsByColumn = {{0, 1, 2, 3, 11, 19, 27},
                                                      {0, 1},
                                                      {0, 2},
                                                      {3, 4, 11, 19, 20, 27},
                                                      {4, 5, 20, 21},
                                                      {5, 6, 21, 22},
                                                      {6, 7, 22, 23},
                                                      {3, 7, 11, 19, 23, 27},
                                                      {8, 9, 10, 11},
                                                      {8, 9},
                                                      {8, 10},
                                                      {11, 12},
                                                      {12, 13},
                                                      {13, 14},
                                                      {14, 15},
                                                      {11, 15},
                                                      {16, 17, 18, 19},
                                                      {16, 17},
                                                      {16, 18},
                                                      {19, 20},
                                                      {20, 21},
                                                      {21, 22},
                                                      {22, 23},
                                                      {19, 23},
                                                      {24, 25, 26, 27},
                                                      {24, 25},
                                                      {24, 26},
                                                      {27, 28},
                                                      {28, 29},
                                                      {29, 30},
                                                      {30, 31},
                                                      {27, 31}};
// Running sums of the list lengths in kJBRowsByColumn. The jump from 7 to 19 is column 3 with its
// twelve entries: fourth-row entries of the base Jacobian and of the three coupling blocks are
// gathered there by the blockwise transposition.
const std::vector<sunindextype> kJBColptrs = {0,  3,  5,  7,  19, 23, 27, 31, 35, 38, 40,
                                              42, 45, 47, 49, 51, 53, 56, 58, 60, 63, 65,
                                              67, 69, 71, 74, 76, 78, 81, 83, 85, 87, 89};
const std::vector<std::vector<int>> kJBRowsByColumn = {
    {0, 1, 2},      {0, 1},         {0, 2},         {0, 3, 7, 8, 11, 15, 16, 19, 23, 24, 27, 31},
    {3, 4, 19, 20}, {4, 5, 20, 21}, {5, 6, 21, 22}, {6, 7, 22, 23},
    {8, 9, 10},     {8, 9},         {8, 10},        {8, 11, 15},
    {11, 12},       {12, 13},       {13, 14},       {14, 15},
    {16, 17, 18},   {16, 17},       {16, 18},       {16, 19, 23},
    {19, 20},       {20, 21},       {21, 22},       {22, 23},
    {24, 25, 26},   {24, 25},       {24, 26},       {24, 27, 31},
    {27, 28},       {28, 29},       {29, 30},       {30, 31}};

// Joining the lists column after column gives the row index array of compressed-column storage.
// entries() walks the lists in the same order, so its q-th pair belongs to the q-th stored value;
// the sparse tests count q on that basis.
std::vector<sunindextype> flatten(const std::vector<std::vector<int>> &cols) {
    std::vector<sunindextype> rows;
    for (auto const &c : cols)
        rows.insert(rows.end(), c.begin(), c.end());
    return rows;
}

/** dense positions r + 32 c, with their compressed-column position */
std::vector<std::pair<int, int>> entries(const std::vector<std::vector<int>> &cols) {
    std::vector<std::pair<int, int>> e;
    for (int c = 0; c < nx; ++c)
        for (int r : cols[c])
            e.emplace_back(r, c);
    return e;
}

// dwdx and dwdp: (expression, state or parameter) of each stored value
const std::vector<std::pair<int, int>> kDwdxPairs = {
    {6, 0},  {7, 0},  {17, 0}, {18, 0},  {0, 1},   {1, 2},   {21, 3}, {22, 4},
    {23, 5}, {24, 6}, {8, 7},  {9, 7},   {10, 7},  {11, 7},  {17, 7}, {18, 7},
    {20, 7}, {4, 9},  {5, 10}, {14, 17}, {15, 18}, {25, 25}, {26, 26}};
// The position in the list is the position in the stored array, so dwdp[5] is the derivative of
// w[2] by p[1]. The order is by parameter first, then by expression, and the length has to equal
// ndwdp.
const std::vector<std::pair<int, int>> kDwdpPairs = {
    {9, 0},  {10, 0}, {11, 0}, {17, 0}, {18, 0}, {2, 1}, {16, 1}, {17, 1}, {18, 1},
    {19, 1}, {21, 1}, {22, 1}, {23, 1}, {24, 1}, {6, 2}, {7, 2},  {17, 2}, {18, 2}};

// ============================================================================
// Per variant and point
// ============================================================================

struct Case {
    // Plain indices rather than the table and the point themselves, which keeps the test parameter
    // small and lets names be formed from it. The fixture turns them back into data.
    int variant;
    int point;
};

// The number of points is read from points(), so a point added there is tested for both variants
// with no change here.
std::vector<Case> cases() {
    std::vector<Case> c;
    const int n = static_cast<int>(points().size());
    for (int v = 0; v < 2; ++v)
        for (int i = 0; i < n; ++i)
            c.push_back({v, i});
    return c;
}

// GoogleTest finds this function by its name and argument type and uses it in failure messages;
// without it a Case would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << variant(c.variant).name << " at point " << c.point;
}

// GoogleTest requires parameter names to be unique within a suite and to contain only letters,
// digits and underscores. Variant name and point number together give that uniqueness, with point
// 6 being the start state.
std::string caseName(const testing::TestParamInfo<Case> &info) {
    return std::string(variant(info.param.variant).name) + "_point" +
           std::to_string(info.param.point);
}

class O2AtPoint : public testing::TestWithParam<Case> {
  protected:
    // Initialisation follows declaration order, so pt has to come before p, k and h, which point
    // into its arrays. pt is a copy because the vector returned by points() is a temporary that is
    // gone at the end of the initialiser.
    const O2Functions &F = variant(GetParam().variant);
    const Point pt = points()[GetParam().point];
    const double *p = pt.p.data();
    const double *k = pt.k.data();
    const double *h = pt.h.data();
};

// inputFactor(h) supplies the input belonging to the variant and its flags, so the same reference
// serves both plug-ins. Since f and ref come from formulas evaluated in a different order, the
// comparison allows rounding but no finite-difference error.
TEST_P(O2AtPoint, RightHandSideIsTheBaseModelWithItsSensitivityEquations) {
    const Vec f = xdot(F, pt.x, p, k, h);
    const Vec ref = referenceF(pt.x, p, k, F.inputFactor(h));
    for (int i = 0; i < nx; ++i)
        EXPECT_NEAR(f[i], ref[i], 1e-12 * (1 + std::fabs(ref[i]))) << "row " << i;
}

// All 32 x 32 entries are compared, including those the function does not write, which denseJ
// leaves at zero. A dependence missing from the pattern therefore shows up as a nonzero difference
// quotient against 0.
TEST_P(O2AtPoint, DenseJacobianMatchesFiniteDifferencesOfXdot) {
    const Mat J = denseJ(F, pt);
    for (int c = 0; c < nx; ++c) {
        Vec xp = pt.x, xm = pt.x;
        const double step = fdStep(pt.x[c]);
        xp[c] += step;
        xm[c] -= step;
        const Vec fp = xdot(F, xp, p, k, h);
        const Vec fm = xdot(F, xm, p, k, h);
        for (int r = 0; r < nx; ++r)
            expectFd(J[r + nx * c], (fp[r] - fm[r]) / (2 * step), "J" + rc(r, c));
    }
}

TEST_P(O2AtPoint, DenseJacobianWritesExactlyTheStatedPattern) {
    const Mat J = denseJ(F, pt, kSentinel);
    std::set<int> pattern;
    for (auto [r, c] : entries(kJRowsByColumn))
        pattern.insert(r + nx * c);
    // A set drops duplicates, so this also proves that no position is listed twice. It is fatal
    // because the loop below means nothing with a wrong pattern.
    ASSERT_EQ(pattern.size(), static_cast<size_t>(nnz));
    for (int i = 0; i < nx * nx; ++i) {
        if (pattern.count(i))
            EXPECT_NE(J[i], kSentinel) << "J" << rc(i % nx, i / nx);
        else
            EXPECT_EQ(J[i], kSentinel) << "J" << rc(i % nx, i / nx);
    }
    // the farthest entries from the diagonal give the bandwidths 4 and 27
    int upper = 0, lower = 0;
    // In a dense index i the column is i / nx and the row i % nx. Entry (3, 7) lies 4 above the
    // diagonal and entry (27, 0) lies 27 below it, which are the two extremes.
    for (int i : pattern) {
        upper = std::max(upper, i / nx - i % nx);
        lower = std::max(lower, i % nx - i / nx);
    }
    EXPECT_EQ(upper, 4);
    EXPECT_EQ(lower, 27);
}

TEST_P(O2AtPoint, SparseJacobianHoldsTheStatedStructureAndTheDenseValues) {
    const Mat J = denseJ(F, pt);
    const Aux a = aux(F, pt.x, p, k, h);
    auto S = newSparse();
    // twice: the second call must rebuild the structure it finds scrambled
    for (int call = 0; call < 2; ++call) {
        scramble(S.get());
        F.JSparse(S.get(), 0.0, pt.x.data(), p, k, h, a.w.data(), a.dwdx.data());
        const sunindextype *ptrs = SUNSparseMatrix_IndexPointers(S.get());
        const sunindextype *rows = SUNSparseMatrix_IndexValues(S.get());
        const realtype *data = SUNSparseMatrix_Data(S.get());
        EXPECT_EQ(std::vector<sunindextype>(ptrs, ptrs + nx + 1), kJColptrs);
        EXPECT_EQ(std::vector<sunindextype>(rows, rows + nnz), flatten(kJRowsByColumn));
        int q = 0;
        // Exact equality is intended: dense and sparse functions are expected to evaluate the same
        // expressions, so even a rounding difference is a failure.
        for (auto [r, c] : entries(kJRowsByColumn))
            EXPECT_EQ(data[q++], J[r + nx * c]) << "J" << rc(r, c);
        // The capacity, size and storage type have to survive the call: the function may overwrite
        // the contents of the matrix but not reshape it.
        EXPECT_EQ(SUNSparseMatrix_NNZ(S.get()), nnz);
        EXPECT_EQ(SUNSparseMatrix_Rows(S.get()), nx);
        EXPECT_EQ(SUNSparseMatrix_SparseType(S.get()), CSC_MAT);
    }
}

TEST_P(O2AtPoint, DiagonalAndProductAreThoseOfTheDenseJacobian) {
    const Mat J = denseJ(F, pt);
    const Aux a = aux(F, pt.x, p, k, h);
    Vec diag{}, Jv{};
    F.JDiag(diag.data(), 0.0, pt.x.data(), p, k, h, a.w.data(), a.dwdx.data());
    // Jv works from w and dwdx without a stored matrix, so its formulas are separate from those of
    // the dense function and can drift apart from them. The product with the dense matrix ties the
    // two together.
    F.Jv(Jv.data(), 0.0, pt.x.data(), p, k, h, pt.v.data(), a.w.data(), a.dwdx.data());
    const Vec ref = times(J, pt.v);
    for (int i = 0; i < nx; ++i) {
        EXPECT_NEAR(diag[i], J[i + nx * i], 1e-14 * (1 + std::fabs(J[i + nx * i])))
            << "JDiag " << i;
        EXPECT_NEAR(Jv[i], ref[i], 1e-13 * (1 + std::fabs(ref[i]))) << "Jv " << i;
    }
}

// The derivative of A s_j + df/dp_j by s_j is A itself, so the base Jacobian repeats on the
// diagonal of the 32-state matrix. For b = 2, r = 3, c = 7 this compares entry (19, 23) with
// A[3][7].
TEST_P(O2AtPoint, DiagonalBlocksAreTheBaseJacobian) {
    const Mat J = denseJ(F, pt);
    const Mat8 A = baseA(pt.x.data(), p, k);
    for (int b = 0; b < 4; ++b)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                EXPECT_NEAR(J[8 * b + r + nx * (8 * b + c)], A[r][c],
                            1e-12 * (1 + std::fabs(A[r][c])))
                    << "block " << b << " entry " << rc(r, c);
}

// Only p is shifted; the 24 sensitivity states are held fixed even though they stand for
// derivatives by p. dxdotdp is the partial derivative at constant state, and the part that goes
// through the states is added in sxdot.
TEST_P(O2AtPoint, ParameterDerivativeMatchesFiniteDifferencesOfXdot) {
    for (int ip = 0; ip < 3; ++ip) {
        const Vec d = dxdotdp(F, pt, ip);
        auto pp = pt.p, pm = pt.p;
        const double step = fdStep(pt.p[ip]);
        pp[ip] += step;
        pm[ip] -= step;
        const Vec fp = xdot(F, pt.x, pp.data(), k, h);
        const Vec fm = xdot(F, pt.x, pm.data(), k, h);
        for (int r = 0; r < nx; ++r)
            expectFd(d[r], (fp[r] - fm[r]) / (2 * step),
                     "dxdotdp row " + std::to_string(r) + " by p" + std::to_string(ip));
    }
}

// The pair lists are checked in both directions. A stored value has to match the quotient of its
// stated pair, and a pair missing from the lists is compared with zero, so an unlisted dependence
// is noticed as well.
TEST_P(O2AtPoint, AuxiliaryDerivativesAreTheStatedPairsOfDwByDxAndDp) {
    const Aux a = aux(F, pt.x, p, k, h);
    for (int ix = 0; ix < nx; ++ix) {
        Vec xp = pt.x, xm = pt.x;
        const double step = fdStep(pt.x[ix]);
        xp[ix] += step;
        xm[ix] -= step;
        const Aux ap = aux(F, xp, p, k, h);
        const Aux am = aux(F, xm, p, k, h);
        for (int iw = 0; iw < nw; ++iw) {
            double exact = 0.0; // every pair not stored is zero
            for (int n = 0; n < ndwdx; ++n)
                if (kDwdxPairs[n] == std::make_pair(iw, ix))
                    exact = a.dwdx[n];
            expectFd(exact, (ap.w[iw] - am.w[iw]) / (2 * step),
                     "dw" + std::to_string(iw) + "/dx" + std::to_string(ix));
        }
    }
    for (int ip = 0; ip < 3; ++ip) {
        auto pp = pt.p, pm = pt.p;
        const double step = fdStep(pt.p[ip]);
        pp[ip] += step;
        pm[ip] -= step;
        const Aux ap = aux(F, pt.x, pp.data(), k, h);
        const Aux am = aux(F, pt.x, pm.data(), k, h);
        for (int iw = 0; iw < nw; ++iw) {
            double exact = 0.0;
            for (int n = 0; n < ndwdp; ++n)
                if (kDwdpPairs[n] == std::make_pair(iw, ip))
                    exact = a.dwdp[n];
            expectFd(exact, (ap.w[iw] - am.w[iw]) / (2 * step),
                     "dw" + std::to_string(iw) + "/dp" + std::to_string(ip));
        }
    }
}

TEST_P(O2AtPoint, SensitivityRightHandSideIsJTimesSxPlusDxdotdp) {
    const Aux a = aux(F, pt.x, p, k, h);
    auto S = newSparse();
    F.JSparse(S.get(), 0.0, pt.x.data(), p, k, h, a.w.data(), a.dwdx.data());
    const Mat J = denseJ(F, pt);
    // x, p, k, h, w and dwdx are not read: pass values that fit nothing
    Vec garbage{};
    // NaN spreads through arithmetic and makes EXPECT_NEAR fail, so a result that used one of
    // these arguments could not pass. The 32 entries are enough to stand in for the longest of
    // them, w with 27.
    garbage.fill(std::numeric_limits<double>::quiet_NaN());
    for (int ip = 0; ip < 3; ++ip) {
        const Vec d = dxdotdp(F, pt, ip);
        Vec sxdot{};
        F.sxdot(sxdot.data(), 0.0, garbage.data(), garbage.data(), garbage.data(), garbage.data(),
                ip, pt.sx.data(), garbage.data(), garbage.data(), SUNSparseMatrix_Data(S.get()),
                d.data());
        const Vec Jsx = times(J, pt.sx);
        for (int r = 0; r < nx; ++r)
            EXPECT_NEAR(sxdot[r], Jsx[r] + d[r], 1e-13 * (1 + std::fabs(Jsx[r] + d[r])))
                << "row " << r << " ip " << ip;
    }
}

// The first observable is the logarithm of x[7] and the others are its derivatives by the three
// parameters: d(log x[7])/dp_j = s_j[7] / x[7]. The third one, y[2], is therefore x[23] / x[7].
TEST_P(O2AtPoint, ObservablesAndTheirStateDerivatives) {
    std::array<double, 4> y{};
    F.y(y.data(), 0.0, pt.x.data(), p, k, h);
    EXPECT_DOUBLE_EQ(y[0], std::log(pt.x[7]));
    for (int j = 1; j < 4; ++j)
        EXPECT_DOUBLE_EQ(y[j], pt.x[7 + 8 * j] / pt.x[7]) << "y" << j;

    std::vector<double> dydx(4 * nx, kSentinel);
    F.dydx(dydx.data(), 0.0, pt.x.data(), p, k, h);
    // Positions are iy + 4 ix. 28 to 31 are the four observables by x[7], on which they all
    // depend; 61, 94 and 127 are y[1], y[2] and y[3] by their own numerators x[15], x[23] and
    // x[31].
    const std::set<int> written = {28, 29, 30, 31, 61, 94, 127};
    for (int ix = 0; ix < nx; ++ix) {
        Vec xp = pt.x, xm = pt.x;
        const double step = fdStep(pt.x[ix]);
        xp[ix] += step;
        xm[ix] -= step;
        std::array<double, 4> yp{}, ym{};
        F.y(yp.data(), 0.0, xp.data(), p, k, h);
        F.y(ym.data(), 0.0, xm.data(), p, k, h);
        for (int iy = 0; iy < 4; ++iy) {
            const int idx = iy + 4 * ix;
            const double fd = (yp[iy] - ym[iy]) / (2 * step);
            if (written.count(idx))
                expectFd(dydx[idx], fd, "dydx" + rc(iy, ix));
            else {
                EXPECT_EQ(dydx[idx], kSentinel) << "dydx" << rc(iy, ix);
                EXPECT_NEAR(fd, 0.0, 1e-9) << "dydx" << rc(iy, ix);
            }
        }
    }
}

TEST_P(O2AtPoint, ObjectiveComponentsAreTheGaussianTermAndItsDerivatives) {
    const double *yv = pt.y.data();
    // Only the first sigma is set. The others are zero on purpose: a formula that divided by one
    // of them would give a non-finite result and fail.
    std::array<double, 4> sigma = {pt.sigma, 0, 0, 0};
    auto Jy = [&](std::array<double, 4> y, double s) {
        std::array<double, 4> nllh{};
        std::array<double, 4> sg = {s, 0, 0, 0};
        F.Jy(nllh.data(), 0, p, k, y.data(), sg.data(), &pt.my);
        return nllh;
    };
    const auto nllh = Jy(pt.y, pt.sigma);
    const double r = (pt.my - yv[0]) / pt.sigma;
    EXPECT_NEAR(nllh[0], 0.5 * std::log(2 * M_PI * pt.sigma * pt.sigma) + 0.5 * r * r, 1e-13);
    // component j: the derivative of component 0 by y0, times y_j
    const double dJ0dy0 = -(pt.my - yv[0]) / (pt.sigma * pt.sigma);
    for (int j = 1; j < 4; ++j)
        EXPECT_NEAR(nllh[j], dJ0dy0 * yv[j], 1e-14) << "component " << j;

    std::vector<double> dJydy(16, kSentinel), dJydsigma(16, kSentinel);
    F.dJydy(dJydy.data(), 0, p, k, yv, sigma.data(), &pt.my);
    F.dJydsigma(dJydsigma.data(), 0, p, k, yv, sigma.data(), &pt.my);
    // Positions are iJ + 4 j. Column 0 is full because y[0] enters all four components through the
    // residual; 5, 10 and 15 are the components 1 to 3 by their own y.
    const std::set<int> writtenY = {0, 1, 2, 3, 5, 10, 15};
    for (int j = 0; j < 4; ++j) {
        auto yp = pt.y, ym = pt.y;
        const double step = fdStep(yv[j]);
        yp[j] += step;
        ym[j] -= step;
        const auto fp = Jy(yp, pt.sigma), fm = Jy(ym, pt.sigma);
        for (int iJ = 0; iJ < 4; ++iJ) {
            const int idx = iJ + 4 * j;
            const double fd = (fp[iJ] - fm[iJ]) / (2 * step);
            if (writtenY.count(idx))
                expectFd(dJydy[idx], fd, "dJydy" + rc(iJ, j));
            else
                EXPECT_EQ(dJydy[idx], kSentinel) << "dJydy" << rc(iJ, j);
        }
    }
    const double step = fdStep(pt.sigma);
    const auto fp = Jy(pt.y, pt.sigma + step), fm = Jy(pt.y, pt.sigma - step);
    for (int iJ = 0; iJ < 4; ++iJ)
        expectFd(dJydsigma[iJ], (fp[iJ] - fm[iJ]) / (2 * step), "dJydsigma " + std::to_string(iJ));
    // Just the first sigma has an effect, so the columns of the other three have to be left
    // untouched rather than set to zero.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(dJydsigma[i], kSentinel) << "dJydsigma " << i;
}

// Transposition takes place inside the 8 x 8 blocks while the blocks keep their positions. Thus
// JB(8, 3) is -J(11, 0): the coupling stays in block row 1, block column 0. Positions outside the
// stated pattern have to be unwritten and also zero in J, so that nothing is lost.
TEST_P(O2AtPoint, BackwardJacobianIsTheBlockwiseNegatedTranspose) {
    const Mat J = denseJ(F, pt);
    const Mat JB = denseJB(F, pt, pt.xB, kSentinel);
    std::set<int> pattern;
    for (auto [r, c] : entries(kJBRowsByColumn))
        pattern.insert(r + nx * c);
    ASSERT_EQ(pattern.size(), static_cast<size_t>(nnz));
    for (int r = 0; r < nx; ++r)
        for (int c = 0; c < nx; ++c) {
            // JB(8bi + a, 8bj + b) = -J(8bi + b, 8bj + a)
            const int rJ = 8 * (r / 8) + c % 8, cJ = 8 * (c / 8) + r % 8;
            const int i = r + nx * c;
            if (pattern.count(i))
                EXPECT_EQ(JB[i], -J[rJ + nx * cJ]) << "JB" << rc(r, c);
            else {
                EXPECT_EQ(JB[i], kSentinel) << "JB" << rc(r, c);
                EXPECT_EQ(J[rJ + nx * cJ], 0.0) << "J" << rc(rJ, cJ);
            }
        }
    // it is not the negated transpose of the 32-state Jacobian: that one
    // has the couplings in block row 0, where JB has none
    for (int c = 0; c < 8; ++c)
        for (int r = 8; r < nx; ++r)
            if (J[r + nx * c] != 0.0) {
                // c + nx * r is the place a full transposition would give. The nonzero J(11, 0),
                // for instance, would go to JB(0, 11), which the pattern does not contain.
                EXPECT_EQ(pattern.count(c + nx * r), 0u) << "JB" << rc(c, r);
            }
    // and the adjoint state does not enter
    Vec otherXB = pt.xB;
    for (auto &e : otherXB)
        e = 3 * e + 1;
    // The vectors are compared exactly, sentinels included, so neither the values nor the set of
    // written entries may change with xB.
    EXPECT_EQ(denseJB(F, pt, otherXB, kSentinel), JB);
}

TEST_P(O2AtPoint, SparseBackwardJacobianHoldsTheStatedStructureAndTheDenseValues) {
    const Mat JB = denseJB(F, pt, pt.xB);
    const Aux a = aux(F, pt.x, p, k, h);
    auto S = newSparse();
    for (int call = 0; call < 2; ++call) {
        scramble(S.get());
        // The backward function has to rebuild its own structure, which differs from the forward
        // one although both hold 89 entries. Scrambling before both passes makes sure that neither
        // can lean on old contents.
        F.JSparseB(S.get(), 0.0, pt.x.data(), p, k, h, pt.xB.data(), a.w.data(), a.dwdx.data());
        const sunindextype *ptrs = SUNSparseMatrix_IndexPointers(S.get());
        const sunindextype *rows = SUNSparseMatrix_IndexValues(S.get());
        const realtype *data = SUNSparseMatrix_Data(S.get());
        EXPECT_EQ(std::vector<sunindextype>(ptrs, ptrs + nx + 1), kJBColptrs);
        EXPECT_EQ(std::vector<sunindextype>(rows, rows + nnz), flatten(kJBRowsByColumn));
        int q = 0;
        for (auto [r, c] : entries(kJBRowsByColumn))
            EXPECT_EQ(data[q++], JB[r + nx * c]) << "JB" << rc(r, c);
        EXPECT_EQ(SUNSparseMatrix_NNZ(S.get()), nnz);
    }
}

// As JB does not depend on xB, the backward right-hand side is linear in it. xBdot is thus the
// same product as JvB with xB in place of v, and both can be held against one dense matrix.
TEST_P(O2AtPoint, BackwardRightHandSideAndProductAreJBTimesTheVector) {
    const Mat JB = denseJB(F, pt, pt.xB);
    const Aux a = aux(F, pt.x, p, k, h);
    Vec JvB{}, xBdot{};
    F.JvB(JvB.data(), 0.0, pt.x.data(), p, k, h, pt.xB.data(), pt.v.data(), a.w.data(),
          a.dwdx.data());
    F.xBdot(xBdot.data(), 0.0, pt.x.data(), p, k, h, pt.xB.data(), a.w.data(), a.dwdx.data());
    const Vec refV = times(JB, pt.v), refB = times(JB, pt.xB);
    for (int i = 0; i < nx; ++i) {
        EXPECT_NEAR(JvB[i], refV[i], 1e-13 * (1 + std::fabs(refV[i]))) << "JvB " << i;
        EXPECT_NEAR(xBdot[i], refB[i], 1e-13 * (1 + std::fabs(refB[i]))) << "xBdot " << i;
    }
}

// The backward system is the base adjoint with its parameter derivatives:
// d(lambda)/dt = -A^T lambda, d(mu_j)/dt = -C_j^T lambda - A^T mu_j, with C_j
// the derivative of the sensitivity equation of p_j by the base states.
TEST_P(O2AtPoint, BackwardRightHandSideIsTheBaseAdjointWithItsDerivatives) {
    const Aux a = aux(F, pt.x, p, k, h);
    Vec xBdot{};
    F.xBdot(xBdot.data(), 0.0, pt.x.data(), p, k, h, pt.xB.data(), a.w.data(), a.dwdx.data());
    const Mat8 A = baseA(pt.x.data(), p, k);
    // C_j by central differences of the written-out augmented system
    double C[3][8][8] = {};
    for (int c = 0; c < 8; ++c) {
        Vec xp = pt.x, xm = pt.x;
        const double step = fdStep(pt.x[c]);
        xp[c] += step;
        xm[c] -= step;
        const Vec fp = referenceF(xp, p, k, F.inputFactor(h));
        const Vec fm = referenceF(xm, p, k, F.inputFactor(h));
        for (int j = 0; j < 3; ++j)
            for (int r = 0; r < 8; ++r)
                C[j][r][c] = (fp[8 + 8 * j + r] - fm[8 + 8 * j + r]) / (2 * step);
    }
    for (int i = 0; i < 8; ++i) {
        // The base adjoint uses the analytic A and gets the tight bound; the blocks after it
        // contain C and are compared within the finite-difference tolerance.
        double lambda = 0.0;
        for (int r = 0; r < 8; ++r)
            lambda -= A[r][i] * pt.xB[r];
        EXPECT_NEAR(xBdot[i], lambda, 1e-12 * (1 + std::fabs(lambda))) << "row " << i;
        for (int j = 0; j < 3; ++j) {
            double mu = 0.0;
            for (int r = 0; r < 8; ++r)
                mu -= C[j][r][i] * pt.xB[r] + A[r][i] * pt.xB[8 + 8 * j + r];
            expectFd(xBdot[8 + 8 * j + i], mu,
                     "block " + std::to_string(j + 1) + " row " + std::to_string(i));
        }
    }
}

TEST_P(O2AtPoint, QuadratureIsTheGradientTermAndItsParameterDerivatives) {
    const Aux a = aux(F, pt.x, p, k, h);
    for (int ip = 0; ip < 3; ++ip) {
        // D = d(xdot)/dp_ip by central differences of the right-hand side
        auto pp = pt.p, pm = pt.p;
        const double step = fdStep(pt.p[ip]);
        pp[ip] += step;
        pm[ip] -= step;
        const Vec fp = xdot(F, pt.x, pp.data(), k, h);
        const Vec fm = xdot(F, pt.x, pm.data(), k, h);
        Vec D{};
        for (int r = 0; r < nx; ++r)
            D[r] = (fp[r] - fm[r]) / (2 * step);
        std::array<double, 4> q{};
        F.qBdot(q.data(), ip, 0.0, pt.x.data(), p, k, h, pt.xB.data(), a.w.data(), a.dwdp.data());
        // Component 0 is -xB_0 . df/dp over the base block alone. Differentiating that product by
        // p_j gives two terms, xB_0 with the derivative of block j and xB_j with the derivative of
        // block 0, which is what the loop below adds up.
        double q0 = 0.0;
        for (int r = 0; r < 8; ++r)
            q0 -= pt.xB[r] * D[r];
        expectFd(q[0], q0, "qBdot 0 ip " + std::to_string(ip));
        for (int j = 1; j < 4; ++j) {
            double qj = 0.0;
            for (int r = 0; r < 8; ++r)
                qj -= pt.xB[r] * D[8 * j + r] + pt.xB[8 * j + r] * D[r];
            expectFd(q[j], qj, "qBdot " + std::to_string(j) + " ip " + std::to_string(ip));
        }
        // with no adjoint state there is nothing to integrate
        Vec zero{};
        // Starting from the sentinel shows that the function assigns its result even when it is
        // zero; buffers that happened to be zero already would hide a missing write. This
        // contrasts with an ip out of range, where the sentinel has to remain.
        q = {kSentinel, kSentinel, kSentinel, kSentinel};
        F.qBdot(q.data(), ip, 0.0, pt.x.data(), p, k, h, zero.data(), a.w.data(), a.dwdp.data());
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(q[j], 0.0) << "component " << j << " ip " << ip;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, O2AtPoint, testing::ValuesIn(cases()), caseName);

// ============================================================================
// Per variant: the stated numbers, initial values, index guards
// ============================================================================

class O2Variant : public testing::TestWithParam<int> {
  protected:
    const O2Functions &F = variant(GetParam());
};

std::string variantName(const testing::TestParamInfo<int> &info) {
    return variant(info.param).name;
}

/** the initial state at the default parameters, from the model's x0 */
Vec initialState(const O2Functions &F, const double *p, const double *k) {
    // The vector starts at zero and is then passed to x0. Reusing this helper with shifted
    // parameters gives the reference for the initial sensitivities.
    Vec x{};
    F.x0(x.data(), 0.0, p, k);
    return x;
}

TEST_P(O2Variant, InitialStatesAndTheirSensitivities) {
    const double p[3] = {1.7, 0.6, 1.2}, k[4] = {1.1, 0.9, 1.3, 0.8};
    Vec x = initialState(F, p, k);
    for (int i = 0; i < nx; ++i) {
        // Parameters unequal to 1 are needed here: with p[0] = 1 the states equal to p[0] and the
        // sensitivities equal to 1 could not be told apart.
        const double expected = (i >= 3 && i < 8) ? p[0] : (i >= 11 && i < 16) ? 1.0 : 0.0;
        EXPECT_EQ(x[i], expected) << "x0 " << i;
    }
    // The loop runs one past the valid range on both sides; for ip = -1 and ip = 3 nothing may be
    // written and no difference is formed.
    for (int ip = -1; ip < 4; ++ip) {
        Vec sx{};
        sx.fill(kSentinel);
        F.sx0(sx.data(), 0.0, x.data(), p, k, ip);
        // the derivative of x0 by p_ip, by central differences
        double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]};
        if (ip >= 0 && ip < 3) {
            // A step as large as 1e-3 is harmless because the initial values are linear or
            // constant in p, so there is no truncation error. It keeps the rounding error of the
            // quotient below the 1e-12 bound.
            pp[ip] += 1e-3;
            pm[ip] -= 1e-3;
        }
        const Vec xp = initialState(F, pp, k), xm = initialState(F, pm, k);
        for (int i = 0; i < nx; ++i) {
            // sx0 writes states 3 to 7 for p[0] and nothing else. The sensitivities in states 11
            // to 15 are the constant 1, so their own derivative is zero and their entries stay
            // untouched.
            if (ip == 0 && i >= 3 && i < 8)
                EXPECT_EQ(sx[i], 1.0) << "sx0 " << i;
            else
                EXPECT_EQ(sx[i], kSentinel) << "ip " << ip << " sx0 " << i;
            if (ip >= 0 && ip < 3) {
                const double fd = (xp[i] - xm[i]) / 2e-3;
                // An untouched entry stands for a zero derivative, so the sentinel is replaced by
                // 0 before the comparison. That confirms the function omits only entries that
                // really are zero.
                EXPECT_NEAR(sx[i] == kSentinel ? 0.0 : sx[i], fd, 1e-12)
                    << "ip " << ip << " sx0 " << i;
            }
        }
    }
}

TEST_P(O2Variant, StatedNumbersAtTheInitialState) {
    const double p[3] = {1, 1, 1}, k[4] = {1, 1, 1, 1};
    const Vec x = initialState(F, p, k);
    const double on[4] = {1, 0, 0, 1}; // input on in both variants
    const Aux a = aux(F, x, p, k, on);
    const std::array<double, nw> w = {0, 0, 1, 1,  0, 0, 0, -1, 1, 1, 1, 1, 1, 3.35,
                                      0, 0, 4, -4, 0, 1, 1, 4,  4, 4, 4, 0, 0};
    for (int i = 0; i < nw; ++i)
        EXPECT_DOUBLE_EQ(a.w[i], w[i]) << "w " << i;
    const std::array<double, ndwdx> dwdx = {1,         1,        4,        4,        1.74,  0.0787,
                                            4,         4,        4,        4,        -1,    -1,
                                            -0.144543, 0.855457, 0.578172, 0.578172, -2,    1.74,
                                            0.0787,    1.74,     0.0787,   1.74,     0.0787};
    for (int i = 0; i < ndwdx; ++i)
        EXPECT_DOUBLE_EQ(a.dwdx[i], dwdx[i]) << "dwdx " << i;

    const Vec f = xdot(F, x, p, k, on);
    // With states 0 to 2 at zero and k[0] = k[1] = 1, only the input constant is left in row 0.
    // The remaining rows cancel exactly, for example 4 * 1 * (1 * 1 - 1) in row 3, so the loop
    // below can ask for exact zeros.
    EXPECT_DOUBLE_EQ(f[0], kInput);
    for (int i = 1; i < nx; ++i)
        EXPECT_EQ(f[i], 0.0) << "xdot " << i;
    const double off[4] = {0, 0, 1, 1}; // input off in both variants
    for (double e : xdot(F, x, p, k, off))
        EXPECT_EQ(e, 0.0);

    Point pt{};
    pt.x = x;
    pt.p = {1, 1, 1};
    pt.k = {1, 1, 1, 1};
    pt.h = {1, 0, 0, 1};
    const Vec d = dxdotdp(F, pt, 0);
    for (int i = 0; i < nx; ++i) {
        // Row 3 is kGamma * tau = 0.578172, and row 19, its counterpart for p[1], carries the
        // extra factor -1 / p[1]. Row 11 is zero by cancellation: with g = kGamma its terms are 4
        // (g g - g), -4 g g and 4 g, which add up to 0.
        const double expected = i == 3 ? 0.578172 : i == 19 ? -0.578172 : 0.0;
        EXPECT_NEAR(d[i], expected, 1e-15) << "dxdotdp row " << i;
    }
}

TEST_P(O2Variant, StatedObjectiveNumbers) {
    const double p[3] = {1, 1, 1}, k[4] = {1, 1, 1, 1};
    struct Num {
        std::array<double, 4> y;
        double my, s;
        std::array<double, 4> nllh;
        std::array<double, 4> dJydyDiagonal, dJydyColumn0, dJydsigma;
    };
    // In the first record the residual is zero, which leaves 0.5 log(2 pi). In the second the
    // residual is 1 and sigma 2: component 1 is -1 / 4 * 0.2 = -0.05, its derivative by y[0] is
    // 0.2 / 4 = 0.05, and component 0 by sigma gives 1 / 2 - 1 / 8 = 0.375.
    const Num nums[] = {{{0.5, 0.2, -0.1, 0.3},
                         0.5,
                         1,
                         {0.9189385332046727, 0, 0, 0},
                         {0, 0, 0, 0},
                         {0, 0.2, -0.1, 0.3},
                         {1, 0, 0, 0}},
                        {{0.5, 0.2, -0.1, 0.3},
                         1.5,
                         2,
                         {1.737085713764618, -0.05, 0.025, -0.075},
                         {-0.25, -0.25, -0.25, -0.25},
                         {-0.25, 0.05, -0.025, 0.075},
                         {0.375, 0.05, -0.025, 0.075}}};
    for (auto const &n : nums) {
        const double sigma[4] = {n.s, 0, 0, 0};
        std::array<double, 4> nllh{};
        std::vector<double> dJydy(16, 0.0), dJydsigma(16, 0.0);
        F.Jy(nllh.data(), 0, p, k, n.y.data(), sigma, &n.my);
        F.dJydy(dJydy.data(), 0, p, k, n.y.data(), sigma, &n.my);
        F.dJydsigma(dJydsigma.data(), 0, p, k, n.y.data(), sigma, &n.my);
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(nllh[j], n.nllh[j], 1e-15) << "nllh " << j;
            EXPECT_NEAR(dJydy[j + 4 * j], n.dJydyDiagonal[j], 1e-15) << "dJydy " << j;
            EXPECT_NEAR(dJydy[j], n.dJydyColumn0[j], 1e-15) << "dJydy " << j;
            EXPECT_NEAR(dJydsigma[j], n.dJydsigma[j], 1e-15) << "dJydsigma " << j;
        }
    }
}

TEST_P(O2Variant, IndicesOutsideTheirRangeWriteNothing) {
    Point pt = points().front();
    const Aux a = aux(F, pt.x, pt.p.data(), pt.k.data(), pt.h.data());
    // Valid parameter indices are 0 to 2, so the values tried are one below, one above and one
    // well outside. An ignored index leaves the buffer unchanged; it is not cleared.
    for (int ip : {-1, 3, 7}) {
        Vec d{}, s{};
        d.fill(kSentinel);
        s.fill(kSentinel);
        F.dxdotdp(d.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(), pt.h.data(), ip, a.w.data(),
                  a.dwdp.data());
        F.sx0(s.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(), ip);
        std::array<double, 4> q;
        q.fill(kSentinel);
        F.qBdot(q.data(), ip, 0.0, pt.x.data(), pt.p.data(), pt.k.data(), pt.h.data(), pt.xB.data(),
                a.w.data(), a.dwdp.data());
        for (int i = 0; i < nx; ++i) {
            EXPECT_EQ(d[i], kSentinel) << "dxdotdp ip " << ip;
            EXPECT_EQ(s[i], kSentinel) << "sx0 ip " << ip;
        }
        for (double e : q)
            EXPECT_EQ(e, kSentinel) << "qBdot ip " << ip;
    }
    const double sigma[4] = {1.3, 0, 0, 0};
    // The index iy accepts only 0, although y has four entries: entries 1 to 3 are derivatives of
    // the one measured quantity and have no measurement of their own.
    for (int iy : {-1, 1, 3}) {
        std::vector<double> nllh(4, kSentinel), dy(16, kSentinel), ds(16, kSentinel);
        F.Jy(nllh.data(), iy, pt.p.data(), pt.k.data(), pt.y.data(), sigma, &pt.my);
        F.dJydy(dy.data(), iy, pt.p.data(), pt.k.data(), pt.y.data(), sigma, &pt.my);
        F.dJydsigma(ds.data(), iy, pt.p.data(), pt.k.data(), pt.y.data(), sigma, &pt.my);
        for (double e : nllh)
            EXPECT_EQ(e, kSentinel) << "Jy iy " << iy;
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(dy[i], kSentinel) << "dJydy iy " << iy;
            EXPECT_EQ(ds[i], kSentinel) << "dJydsigma iy " << iy;
        }
    }
    // sigmay writes its first entry only
    std::array<double, 4> sy;
    sy.fill(kSentinel);
    F.sigmay(sy.data(), 0.0, pt.p.data(), pt.k.data());
    EXPECT_EQ(sy[0], 1.0);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(sy[i], kSentinel);
}

TEST_P(O2Variant, VanishingLastStateClampsTheLogarithmOnly) {
    Point pt = points().front();
    // At x[7] = 0 the logarithm would be minus infinity, and y[0] has to be a finite value
    // instead. The ratios y[1] to y[3] and the derivative 1 / x[7] are left unclamped and turn
    // non-finite, so callers cannot count on finite values there.
    pt.x[7] = 0.0;
    std::array<double, 4> y{};
    F.y(y.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(), pt.h.data());
    EXPECT_EQ(y[0], -709.782712893384);
    for (int j = 1; j < 4; ++j)
        EXPECT_FALSE(std::isfinite(y[j])) << "y" << j;
    std::vector<double> dydx(4 * nx, 0.0);
    F.dydx(dydx.data(), 0.0, pt.x.data(), pt.p.data(), pt.k.data(), pt.h.data());
    EXPECT_FALSE(std::isfinite(dydx[28]));
}

INSTANTIATE_TEST_SUITE_P(Variants, O2Variant, testing::Values(0, 1), variantName);

// ============================================================================
// What differs between the variants, and what is shared
// ============================================================================

TEST(O2Variants, RootsSwitchTheInputAtTheirTimes) {
    const O2Functions &o2 = variant(0), &logp = variant(1);
    const double x[nx] = {}, p[3] = {1, 1, 1}, k[4] = {1, 1, 1, 1}, h[4] = {};
    struct Case {
        double t;
        std::array<double, 2> o2;
        std::array<double, 4> logp;
    };
    // The o2 roots are 1 - t and t - 1; logp adds 1e-9 - t and t - 1e-9, interleaved with them.
    // Expected values are written as the same subtractions, such as 1e-9 - 0.5, so that they round
    // like the computed ones and can be compared exactly.
    const Case cases[] = {{0.0, {1, -1}, {1, 1e-9, -1, -1e-9}},
                          {0.5, {0.5, -0.5}, {0.5, 1e-9 - 0.5, -0.5, 0.5 - 1e-9}},
                          {1.0, {0, 0}, {0, 1e-9 - 1, 0, 1 - 1e-9}},
                          {1e-9, {1 - 1e-9, 1e-9 - 1}, {1 - 1e-9, 0, 1e-9 - 1, 0}}};
    for (auto const &c : cases) {
        std::array<double, 2> r2{};
        std::array<double, 4> r4{};
        o2.root(r2.data(), c.t, x, p, k, h);
        logp.root(r4.data(), c.t, x, p, k, h);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(r2[i], c.o2[i]) << "t " << c.t << " root " << i;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(r4[i], c.logp[i]) << "t " << c.t << " root " << i;
    }
    EXPECT_EQ(o2.ne, 2);
    EXPECT_EQ(logp.ne, 4);
}

TEST(O2Variants, InputTermFollowsTheFlagsOfEachStretch) {
    const double p[3] = {1, 1, 1}, k[4] = {1.5, 2, 1, 1};
    Vec x{};
    for (int i = 3; i < 8; ++i)
        x[i] = 1.0;
    struct Case {
        const char *stretch;
        double h[4];
        double o2, logp; // factor of 1.237809127356943 k0 k1
    };
    // The flags follow the order of the logp roots, 1 where the root is positive. Over these
    // stretches the o2 factor equals h[0], while logp has input only for {1, 0, 0, 1}. As k[0] *
    // k[1] = 3 and x[0] to x[2] are zero, row 0 consists of the input term alone.
    const Case cases[] = {{"before 1e-9", {1, 1, 0, 0}, 1, 0},
                          {"between 1e-9 and 1", {1, 0, 0, 1}, 1, 1},
                          {"after 1", {0, 0, 1, 1}, 0, 0}};
    for (auto const &c : cases) {
        EXPECT_DOUBLE_EQ(xdot(variant(0), x, p, k, c.h)[0], kInput * 3 * c.o2) << c.stretch;
        EXPECT_DOUBLE_EQ(xdot(variant(1), x, p, k, c.h)[0], kInput * 3 * c.logp) << c.stretch;
    }
}

// Every function but the roots and the input term computes the same numbers.
TEST(O2Variants, LogpSharesEveryOtherEquationBitForBit) {
    const O2Functions &A = variant(0), &B = variant(1);
    for (const Point &pt : points()) {
        const double *p = pt.p.data(), *k = pt.k.data(), *h = pt.h.data();
        const Aux a = aux(A, pt.x, p, k, h), b = aux(B, pt.x, p, k, h);
        EXPECT_EQ(a.w, b.w);
        EXPECT_EQ(a.dwdx, b.dwdx);
        EXPECT_EQ(a.dwdp, b.dwdp);
        const Vec fa = xdot(A, pt.x, p, k, h), fb = xdot(B, pt.x, p, k, h);
        // Row 0 is left out because it contains the input term, which may differ between the
        // variants for the same flags.
        EXPECT_TRUE(std::equal(fa.begin() + 1, fa.end(), fb.begin() + 1));
        EXPECT_EQ(denseJ(A, pt), denseJ(B, pt));
        EXPECT_EQ(denseJB(A, pt, pt.xB), denseJB(B, pt, pt.xB));
        // Appends the outputs of one variant to a single vector in a fixed order, so that one
        // comparison covers them. The buffer v is reused without clearing: sx0 writes nothing for
        // ip = 1 and 2, and what is recorded then is the preceding sxdot result, in the same way
        // for both variants.
        auto run = [&](const O2Functions &F, const Aux &x) {
            std::vector<double> out;
            auto put = [&](const double *v, int n) { out.insert(out.end(), v, v + n); };
            Vec v{};
            F.JDiag(v.data(), 0.0, pt.x.data(), p, k, h, x.w.data(), x.dwdx.data());
            put(v.data(), nx);
            F.Jv(v.data(), 0.0, pt.x.data(), p, k, h, pt.v.data(), x.w.data(), x.dwdx.data());
            put(v.data(), nx);
            F.JvB(v.data(), 0.0, pt.x.data(), p, k, h, pt.xB.data(), pt.v.data(), x.w.data(),
                  x.dwdx.data());
            put(v.data(), nx);
            F.xBdot(v.data(), 0.0, pt.x.data(), p, k, h, pt.xB.data(), x.w.data(), x.dwdx.data());
            put(v.data(), nx);
            for (int ip = 0; ip < 3; ++ip) {
                Vec d{};
                F.dxdotdp(d.data(), 0.0, pt.x.data(), p, k, h, ip, x.w.data(), x.dwdp.data());
                put(d.data(), nx);
                F.sxdot(v.data(), 0.0, pt.x.data(), p, k, h, ip, pt.sx.data(), x.w.data(),
                        x.dwdx.data(), pt.v.data(), d.data());
                put(v.data(), nx);
                double q[4] = {};
                F.qBdot(q, ip, 0.0, pt.x.data(), p, k, h, pt.xB.data(), x.w.data(), x.dwdp.data());
                put(q, 4);
                F.sx0(v.data(), 0.0, pt.x.data(), p, k, ip);
                put(v.data(), nx);
            }
            F.x0(v.data(), 0.0, p, k);
            put(v.data(), nx);
            double y[4] = {}, dydx[4 * nx] = {}, sigma[4] = {}, nllh[4] = {}, dJydy[16] = {},
                   dJydsigma[16] = {};
            F.y(y, 0.0, pt.x.data(), p, k, h);
            F.dydx(dydx, 0.0, pt.x.data(), p, k, h);
            F.sigmay(sigma, 0.0, p, k);
            sigma[0] = pt.sigma;
            F.Jy(nllh, 0, p, k, pt.y.data(), sigma, &pt.my);
            F.dJydy(dJydy, 0, p, k, pt.y.data(), sigma, &pt.my);
            F.dJydsigma(dJydsigma, 0, p, k, pt.y.data(), sigma, &pt.my);
            put(y, 4);
            put(dydx, 4 * nx);
            put(nllh, 4);
            put(dJydy, 16);
            put(dJydsigma, 16);
            return out;
        };
        const std::vector<double> ra = run(A, a), rb = run(B, b);
        ASSERT_EQ(ra.size(), rb.size());
        // Comparing bytes is stricter than comparing numbers, since it also tells 0.0 from -0.0.
        // The fatal size check before it keeps the comparison within both vectors.
        EXPECT_EQ(0, std::memcmp(ra.data(), rb.data(), ra.size() * sizeof(double)));
    }
}

// Block 0 of the second-order model is the base model, and its blocks
// 1..3 are the base model's sensitivity equations, in the base model's own
// functions.
TEST(O2Variants, BlocksAgreeWithTheBaseModelsFunctions) {
    // Only the o2 variant is compared, row 0 with its input term included.
    const O2Functions &F = variant(0);
    for (const Point &pt : points()) {
        const double *p = pt.p.data(), *k = pt.k.data(), *h = pt.h.data();
        double w[4] = {}, dwdx[2] = {}, dwdp[1] = {};
        // The base functions get the 32-state vector but work on a model with eight states, whose
        // states are the leading block. As with the larger model, w has to be computed before the
        // functions that take it.
        w_Quorvan(w, 0.0, pt.x.data(), p, k, h);
        dwdx_Quorvan(dwdx, 0.0, pt.x.data(), p, k, h, w);
        dwdp_Quorvan(dwdp, 0.0, pt.x.data(), p, k, h, w);
        double f[8] = {}, J[64] = {};
        xdot_Quorvan(f, 0.0, pt.x.data(), p, k, h, w);
        J_Quorvan(J, 0.0, pt.x.data(), p, k, h, w, dwdx);
        const Vec F32 = xdot(F, pt.x, p, k, h);
        for (int r = 0; r < 8; ++r)
            EXPECT_NEAR(F32[r], f[r], 1e-13 * (1 + std::fabs(f[r]))) << "row " << r;
        // Here A and df/dp_j come from the base plug-in instead of the formulas written out above.
        // The base matrix is column-major with 8 rows, so its entry (r, c) is at r + 8 c, unlike
        // the stride of 32 in J32.
        for (int j = 0; j < 3; ++j) {
            double d[8] = {};
            dxdotdp_Quorvan(d, 0.0, pt.x.data(), p, k, h, j, w, dwdp);
            for (int r = 0; r < 8; ++r) {
                double s = d[r];
                for (int c = 0; c < 8; ++c)
                    s += J[r + 8 * c] * pt.x[8 + 8 * j + c];
                EXPECT_NEAR(F32[8 + 8 * j + r], s, 1e-12 * (1 + std::fabs(s)))
                    << "block " << j + 1 << " row " << r;
            }
        }
        const Mat J32 = denseJ(F, pt);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                EXPECT_NEAR(J32[r + nx * c], J[r + 8 * c], 1e-13 * (1 + std::fabs(J[r + 8 * c])))
                    << "J" << rc(r, c);
    }
}

} // namespace
