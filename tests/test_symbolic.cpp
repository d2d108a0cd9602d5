/*
 * Checks the scalar helpers of kirvo/symbolic_functions.h at ordinary values and at their edges:
 * zeros of both signs, infinities, NaN and ties. Most checks are rows of one table, each holding a
 * call and its expected result, which a single parameterised test runs and compares bit for bit.
 * The tests after the table pin exact bit patterns, the return values of the NaN and infinity
 * predicates, and a sum rule for the derivatives of max and min.
 */
#include "kirvo/symbolic_functions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Comparing bit patterns tells -0.0 from 0.0, which == treats as equal. memcpy reads the
// representation without breaking the aliasing rules.
uint64_t bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The call is stored as a function, so it runs inside the test body and not while the table is
// being built.
struct Case {
    std::string name;
    std::function<double()> f;
    double expected; // NaN means: the result must be NaN
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(Case const &c, std::ostream *os) { *os << c.name; }

class SymbolicTable : public ::testing::TestWithParam<Case> {};

TEST_P(SymbolicTable, GivesExpectedValue) {
    auto const &c = GetParam();
    double const got = c.f();
    // NaN has many bit patterns, so a NaN row accepts any of them; the other rows must match
    // exactly.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(got)) << c.name << " gave " << got;
    else
        EXPECT_EQ(bits(got), bits(c.expected))
            << c.name << " gave " << got << ", expected " << c.expected;
}

// -ln(largest finite double), written out so it does not come from the code
const double clampedLog = -709.782712893384;

// The third argument of max and min must not affect the result: max(1, 2, 99) is 2. A single NaN
// loses to the other argument. On a tie max returns its first argument, yet the derivative goes to
// the second: for a = b = 2, Dmax(1, ...) is 0 and Dmax(2, ...) is 1.
INSTANTIATE_TEST_SUITE_P(
    Functions, SymbolicTable,
    ::testing::Values(
        Case{"log(0)", [] { return kirvo::log(0.0); }, -std::log(DBL_MAX)},
        Case{"log(-1)", [] { return kirvo::log(-1.0); }, -std::log(DBL_MAX)},
        Case{"log(-0.0)", [] { return kirvo::log(-0.0); }, -std::log(DBL_MAX)},
        Case{"log(-inf)", [] { return kirvo::log(-kInf); }, -std::log(DBL_MAX)},
        Case{"log(1)", [] { return kirvo::log(1.0); }, 0.0},
        Case{"log(e)", [] { return kirvo::log(std::exp(2.0)); }, 2.0},
        Case{"log(NaN)", [] { return kirvo::log(kNaN); }, kNaN},
        Case{"log(inf)", [] { return kirvo::log(kInf); }, kInf},
        Case{"dirac(0)", [] { return kirvo::dirac(0.0); }, DBL_MAX},
        Case{"dirac(-0.0)", [] { return kirvo::dirac(-0.0); }, DBL_MAX},
        Case{"dirac(1e-300)", [] { return kirvo::dirac(1e-300); }, 0.0},
        Case{"dirac(NaN)", [] { return kirvo::dirac(kNaN); }, 0.0},
        Case{"heaviside(0)", [] { return kirvo::heaviside(0.0); }, 0.0},
        Case{"heaviside(-2)", [] { return kirvo::heaviside(-2.0); }, 0.0},
        Case{"heaviside(1e-300)", [] { return kirvo::heaviside(1e-300); }, 1.0},
        Case{"heaviside(NaN)", [] { return kirvo::heaviside(kNaN); }, 1.0},
        Case{"sign(-0.0)", [] { return kirvo::sign(-0.0); }, 0.0},
        Case{"sign(-3)", [] { return kirvo::sign(-3.0); }, -1.0},
        Case{"sign(3)", [] { return kirvo::sign(3.0); }, 1.0},
        Case{"sign(NaN)", [] { return kirvo::sign(kNaN); }, 0.0},
        Case{"max(1,NaN,5)", [] { return kirvo::max(1.0, kNaN, 5.0); }, 1.0},
        Case{"max(NaN,2,5)", [] { return kirvo::max(kNaN, 2.0, 5.0); }, 2.0},
        Case{"max(NaN,NaN,5)", [] { return kirvo::max(kNaN, kNaN, 5.0); }, kNaN},
        Case{"max(1,2,99)", [] { return kirvo::max(1.0, 2.0, 99.0); }, 2.0},
        Case{"max(3,-1,99)", [] { return kirvo::max(3.0, -1.0, 99.0); }, 3.0},
        // on a tie the first argument is returned (visible through the sign of 0)
        Case{"max(-0,0,1)", [] { return kirvo::max(-0.0, 0.0, 1.0); }, -0.0},
        Case{"min(3,3,0)", [] { return kirvo::min(3.0, 3.0, 0.0); }, 3.0},
        Case{"min(0,-0,1)", [] { return kirvo::min(0.0, -0.0, 1.0); }, 0.0},
        Case{"min(1,2,-9)", [] { return kirvo::min(1.0, 2.0, -9.0); }, 1.0},
        Case{"min(NaN,2,0)", [] { return kirvo::min(kNaN, 2.0, 0.0); }, 2.0},
        Case{"min(4,NaN,0)", [] { return kirvo::min(4.0, kNaN, 0.0); }, 4.0},
        Case{"Dmax(1,a=b)", [] { return kirvo::Dmax(1, 2.0, 2.0, 0.0); }, 0.0},
        Case{"Dmax(2,a=b)", [] { return kirvo::Dmax(2, 2.0, 2.0, 0.0); }, 1.0},
        Case{"Dmin(1,a=b)", [] { return kirvo::Dmin(1, 2.0, 2.0, 0.0); }, 0.0},
        Case{"Dmin(2,a=b)", [] { return kirvo::Dmin(2, 2.0, 2.0, 0.0); }, 1.0},
        Case{"Dmax(1,a>b)", [] { return kirvo::Dmax(1, 3.0, 2.0, 0.0); }, 1.0},
        Case{"Dmax(1,a<b)", [] { return kirvo::Dmax(1, 1.0, 2.0, 0.0); }, 0.0},
        Case{"Dmin(1,a<b)", [] { return kirvo::Dmin(1, 1.0, 2.0, 0.0); }, 1.0},
        Case{"Dmin(2,a<b)", [] { return kirvo::Dmin(2, 1.0, 2.0, 0.0); }, 0.0},
        Case{"Dmax(1,NaN,b)", [] { return kirvo::Dmax(1, kNaN, 2.0, 0.0); }, 0.0},
        Case{"Dmax(2,NaN,b)", [] { return kirvo::Dmax(2, kNaN, 2.0, 0.0); }, 1.0},
        Case{"pos_pow(-2,0.5)", [] { return kirvo::pos_pow(-2.0, 0.5); }, 0.0},
        Case{"pos_pow(4,0.5)", [] { return kirvo::pos_pow(4.0, 0.5); }, 2.0},
        Case{"pos_pow(2,3)", [] { return kirvo::pos_pow(2.0, 3.0); }, 8.0}),
    [](::testing::TestParamInfo<Case> const &info) {
        // GoogleTest does not accept parentheses or commas in test names, so the row index is
        // used: log(0) runs as case0. Inserting a row renumbers those after it.
        return "case" + std::to_string(info.index);
    });

TEST(Symbolic, ClampedLogHasTheBitPatternOfMinusLnDblMax) {
    // The table takes its expected value from std::log at run time; this literal is independent of
    // it. The next check allows 1e-12, a few spacings of doubles near 709, because the decimal
    // constant is rounded.
    EXPECT_EQ(bits(kirvo::log(0.0)), UINT64_C(0xC0862E42FEFA39EF));
    EXPECT_NEAR(kirvo::log(0.0), clampedLog, 1e-12);
}

TEST(Symbolic, GetNaNIsTheQuietNaN) {
    // A NaN never equals itself, so only the bits can be compared: sign clear, quiet bit set, no
    // payload.
    EXPECT_EQ(bits(kirvo::getNaN()), UINT64_C(0x7FF8000000000000));
}

TEST(Symbolic, IsNaNAndIsInf) {
    // The int fields hide the constants kNaN and kInf only inside the struct. In the initialiser
    // list those names still mean the double constants.
    struct {
        double x;
        int kNaN, kInf;
    } const cases[] = {{kNaN, 1, 0}, {kInf, 0, 1},     {-kInf, 0, 1},
                       {0.0, 0, 0}, {DBL_MAX, 0, 0}, {-1.0, 0, 0}};
    for (auto const &c : cases) {
        // Comparing with 1 requires exactly that value, not just a nonzero one.
        EXPECT_EQ(kirvo::isNaN(c.x), c.kNaN) << c.x;
        EXPECT_EQ(kirvo::isInf(c.x), c.kInf) << c.x;
    }
}

TEST(Symbolic, DerivativesOfExtremaSumToOne) {
    // All 25 ordered pairs are tried, so ties and NaN on either side or both are included.
    double const values[] = {-1.0, 0.0, 2.0, 2.0, kNaN};
    for (double a : values)
        for (double b : values) {
            EXPECT_EQ(kirvo::Dmax(1, a, b, 0.0) + kirvo::Dmax(2, a, b, 0.0),
                      1.0)
                << a << " " << b;
            // Passing 7 instead of 2 checks that a selector other than 1 is taken as the second
            // argument; otherwise the sum would not be 1.
            EXPECT_EQ(kirvo::Dmin(1, a, b, 0.0) + kirvo::Dmin(7, a, b, 0.0),
                      1.0)
                << a << " " << b;
        }
}

} // namespace
