/*
 * Checks what Model does when a derived class does not implement its operations, and how its
 * refresh and finiteness checks behave. Raw operations that must raise are run from a table of
 * lambdas, one test per entry; defaults that do nothing are called in a single test. AuxModel adds
 * simple formulas for w and its derivatives to show that w is recomputed on each refresh. The
 * ModelCheckFinite tests capture warnings and compare their number, order and exact text.
 */
#include "support/captured_warnings.h"
#include "test_model_fixture.h"

#include "kirvo/exception.h"
#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace kirvo;
using kirvo::test::BareModel;
using kirvo::test::Dims;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct RaisingCase {
    // Used as the expected text inside the parentheses, in failure messages and as the test name,
    // so it must be spelled like the operation and hold only characters gtest allows in names.
    const char *name;
    // The second argument is the output buffer, passed in so that the test can check it
    // afterwards.
    std::function<void(Model &, realtype *)> call;
};

// Without this, gtest would print the struct, including its std::function, as raw bytes.
void PrintTo(RaisingCase const &c, std::ostream *os) { *os << c.name; }

class DefaultRaises : public ::testing::TestWithParam<RaisingCase> {};

// Inputs large enough for every raw operation of the fixture.
realtype in[64] = {};

} // namespace

TEST_P(DefaultRaises, NamesTheOperationInParentheses) {
    BareModel m;
    // All 64 markers must survive, which means the default has to raise before it writes to its
    // output.
    std::vector<realtype> out(64, 99.0);
    // The exception is caught by hand because its text matters: for "fx0" the message must contain
    // "(fx0)".
    try {
        GetParam().call(m, out.data());
        FAIL() << GetParam().name << " did not raise";
    } catch (KrvException const &e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Requested functionality is not supported as (") +
                      GetParam().name +
                      ") is not implemented for this model!");
    }
    for (double v : out)
        EXPECT_EQ(v, 99.0);
}

// Several names, such as fz or fstau, also exist as versions taking solver vectors; the raw
// pointers and indices passed here select the overload meant for model-specific code. The zeros
// carry no meaning, since the defaults raise whatever the input. A further operation that raises
// by default needs just one more entry.
INSTANTIATE_TEST_SUITE_P(
    RawOperations, DefaultRaises,
    ::testing::Values(
        RaisingCase{"fx0", [](Model &m, realtype *o) { m.fx0(o, 0, in, in); }},
        RaisingCase{"fsx0",
                    [](Model &m, realtype *o) { m.fsx0(o, 0, in, in, in, 0); }},
        RaisingCase{"fstau",
                    [](Model &m, realtype *o) {
                        m.fstau(o, 0, in, in, in, in, in, 0, 0);
                    }},
        RaisingCase{"fy",
                    [](Model &m, realtype *o) { m.fy(o, 0, in, in, in, in); }},
        RaisingCase{"fdydp",
                    [](Model &m, realtype *o) {
                        m.fdydp(o, 0, in, in, in, in, 0);
                    }},
        RaisingCase{"fdydx",
                    [](Model &m, realtype *o) {
                        m.fdydx(o, 0, in, in, in, in);
                    }},
        RaisingCase{"fz",
                    [](Model &m, realtype *o) { m.fz(o, 0, 0, in, in, in, in); }},
        RaisingCase{"fsz",
                    [](Model &m, realtype *o) {
                        m.fsz(o, 0, 0, in, in, in, in, in, 0);
                    }},
        RaisingCase{"frz",
                    [](Model &m, realtype *o) {
                        m.frz(o, 0, 0, in, in, in, in);
                    }},
        RaisingCase{"fsrz",
                    [](Model &m, realtype *o) {
                        m.fsrz(o, 0, 0, in, in, in, in, in, 0);
                    }},
        RaisingCase{"fdzdp",
                    [](Model &m, realtype *o) {
                        m.fdzdp(o, 0, 0, in, in, in, in, 0);
                    }},
        RaisingCase{"fdzdx",
                    [](Model &m, realtype *o) {
                        m.fdzdx(o, 0, 0, in, in, in, in);
                    }},
        RaisingCase{"fdrzdp",
                    [](Model &m, realtype *o) {
                        m.fdrzdp(o, 0, 0, in, in, in, in, 0);
                    }},
        RaisingCase{"fdrzdx",
                    [](Model &m, realtype *o) {
                        m.fdrzdx(o, 0, 0, in, in, in, in);
                    }},
        RaisingCase{"fdeltax",
                    [](Model &m, realtype *o) {
                        m.fdeltax(o, 0, in, in, in, in, 0, in, in);
                    }},
        RaisingCase{"fdeltasx",
                    [](Model &m, realtype *o) {
                        m.fdeltasx(o, 0, in, in, in, in, in, 0, 0, in, in, in,
                                   in);
                    }},
        RaisingCase{"fdeltaxB",
                    [](Model &m, realtype *o) {
                        m.fdeltaxB(o, 0, in, in, in, in, 0, in, in, in);
                    }},
        RaisingCase{"fdeltaqB",
                    [](Model &m, realtype *o) {
                        m.fdeltaqB(o, 0, in, in, in, in, 0, 0, in, in, in);
                    }},
        RaisingCase{"fsigmay",
                    [](Model &m, realtype *o) { m.fsigmay(o, 0, in, in); }},
        RaisingCase{"fdsigmaydp",
                    [](Model &m, realtype *o) {
                        m.fdsigmaydp(o, 0, in, in, 0);
                    }},
        RaisingCase{"fsigmaz",
                    [](Model &m, realtype *o) { m.fsigmaz(o, 0, in, in); }},
        RaisingCase{"fdsigmazdp",
                    [](Model &m, realtype *o) {
                        m.fdsigmazdp(o, 0, in, in, 0);
                    }},
        RaisingCase{"fJy",
                    [](Model &m, realtype *o) {
                        m.fJy(o, 0, in, in, in, in, in);
                    }},
        RaisingCase{"fJz",
                    [](Model &m, realtype *o) {
                        m.fJz(o, 0, in, in, in, in, in);
                    }},
        RaisingCase{"fJrz",
                    [](Model &m, realtype *o) { m.fJrz(o, 0, in, in, in, in); }},
        RaisingCase{"fdJydy",
                    [](Model &m, realtype *o) {
                        m.fdJydy(o, 0, in, in, in, in, in);
                    }},
        RaisingCase{"fdJydsigma",
                    [](Model &m, realtype *o) {
                        m.fdJydsigma(o, 0, in, in, in, in, in);
                    }},
        RaisingCase{"fdJzdz",
                    [](Model &m, realtype *o) {
                        m.fdJzdz(o, 0, in, in, in, in, in);
                    }},
        RaisingCase{"fdJzdsigma",
                    [](Model &m, realtype *o) {
                        m.fdJzdsigma(o, 0, in, in, in, in, in);
                    }},
        RaisingCase{"fdJrzdz",
                    [](Model &m, realtype *o) {
                        m.fdJrzdz(o, 0, in, in, in, in);
                    }},
        RaisingCase{"fdJrzdsigma",
                    [](Model &m, realtype *o) {
                        m.fdJrzdsigma(o, 0, in, in, in, in);
                    }}),
    [](::testing::TestParamInfo<RaisingCase> const &info) {
        return std::string(info.param.name);
    });

TEST(DefaultOperations, EmptyDefaultsLeaveTheirOutputAlone) {
    BareModel m;
    // Shared by all the calls below, so a write by any of them shows up in the one comparison at
    // the end.
    std::vector<realtype> out(8, 99.0);
    m.fx0_fixedParameters(out.data(), 0, in, in);
    m.fsx0_fixedParameters(out.data(), 0, in, in, in, 0);
    m.fw(out.data(), 0, in, in, in, in);
    m.fdwdp(out.data(), 0, in, in, in, in, in);
    m.fdwdx(out.data(), 0, in, in, in, in, in);
    KrvVector x0(3), dx0(3);
    // One known value in each vector, at different positions, so that both clearing and copying
    // between the two would be noticed.
    x0.at(0) = 1.0;
    dx0.at(1) = 2.0;
    m.fdx0(&x0, &dx0);
    // Takes no arguments, so the only thing checked is that it returns without raising.
    m.fsdx0();
    EXPECT_EQ(out, std::vector<realtype>(8, 99.0));
    EXPECT_EQ(x0.at(0), 1.0);
    EXPECT_EQ(dx0.at(1), 2.0);
    EXPECT_EQ(dx0.at(0), 0.0);
    // Reinitialization from fixed parameters is off in a fresh model until a test or user turns it
    // on.
    EXPECT_FALSE(m.isFixedParameterStateReinitializationAllowed());
}

TEST(DefaultOperations, RefreshWithDefaultsZeroesTheAuxiliaryArrays) {
    BareModel m;
    // Assigning with the array's own size keeps its length and replaces only the contents, so
    // zeros found later must come from the refresh.
    m.w.assign(m.w.size(), 99.0);
    m.dwdx.assign(m.dwdx.size(), 99.0);
    m.dwdp.assign(m.dwdp.size(), 99.0);
    KrvVector x(3);
    // This version takes a time and a state vector and manages the arrays itself: it clears them
    // and refreshes w before using the raw operation. As the raw defaults add nothing, zeros
    // remain.
    m.fdwdx(0.5, x.getNVector());
    m.fdwdp(0.5, x.getNVector());
    EXPECT_EQ(m.w, std::vector<realtype>(m.w.size(), 0.0));
    EXPECT_EQ(m.dwdx, std::vector<realtype>(m.dwdx.size(), 0.0));
    EXPECT_EQ(m.dwdp, std::vector<realtype>(m.dwdp.size(), 0.0));
}

// ---- refresh of the auxiliary arrays ----

namespace {

/**
 * w = (t*x0 + p0, x1*x2*k1), dwdx = (t, x2, x1) as stored nonzeros,
 * dwdp = (1, w1) where w1 must be the fresh w of the same call; the raw
 * operations write only their nonzeros, relying on the zero fill.
 */
class AuxModel : public BareModel {
  public:
    using BareModel::BareModel;
    // Needed so that a clone keeps the formulas and the call counter of this class.
    Model *clone() const override { return new AuxModel(*this); }

    using Model::fdwdp;
    using Model::fdwdx;
    using Model::fw;
    // Overriding one overload hides the others of the same name in Model; the using declarations
    // above keep the versions taking a time and a state vector callable on AuxModel.
    void fw(realtype *w, const realtype t, const realtype *x,
            const realtype *p, const realtype *k, const realtype *) override {
        ++fwCalls;
        // Adds instead of assigning, so a w that was not cleared beforehand is visible: with t =
        // 2, x0 = 1 and p0 = 0.5 a second call would give 5 instead of 2.5.
        w[0] += t * x[0] + p[0];
        w[1] += x[1] * x[2] * k[1];
    }
    void fdwdx(realtype *dwdx, const realtype t, const realtype *x,
               const realtype *, const realtype *, const realtype *,
               const realtype *w) override {
        // Keeps a copy of the w passed in, so the test can compare it with the w expected for the
        // same time and state.
        seenW = {w[0], w[1]};
        dwdx[0] += t;
        dwdx[1] += x[2];
        dwdx[2] += x[1];
    }
    void fdwdp(realtype *dwdp, const realtype, const realtype *,
               const realtype *, const realtype *, const realtype *,
               const realtype *w) override {
        seenW = {w[0], w[1]};
        dwdp[0] += 1.0;
        // Puts w[1] into the result as well, so a stale w would also show in dwdp.
        dwdp[1] += w[1];
    }

    // Counts evaluations of the raw operation, which reveals a refresh that was skipped or done
    // twice.
    int fwCalls = 0;
    std::vector<realtype> seenW;
};

} // namespace

TEST(Refresh, EachRefreshSeesTheWOfItsOwnTimeAndState) {
    AuxModel m;
    // Only p0 = 0.5 and k1 = 10 enter the formulas; they appear as the literals 0.5 and 10.0 in
    // the expected w.
    m.setParameters({0.5, 2.0, 3.0});
    m.setFixedParameters({4.0, 10.0});
    KrvVector x1(3), x2(3);
    x1.at(0) = 1.0;
    x1.at(1) = 2.0;
    x1.at(2) = 3.0;
    x2.at(0) = -1.0;
    x2.at(1) = 0.5;
    x2.at(2) = 4.0;
    // The third step returns to the time and state of the first, after a different one in between,
    // so results kept from an earlier step would be noticed. Steps one and three expect w = (2.5,
    // 60), step two expects (3 * -1 + 0.5, 0.5 * 4 * 10) = (-2.5, 20).
    struct Step {
        realtype t;
        KrvVector *x;
    } const steps[] = {{2.0, &x1}, {3.0, &x2}, {2.0, &x1}};
    for (auto const &s : steps) {
        realtype const *x = s.x->data();
        // The chosen inputs give values that doubles hold exactly, so the comparisons below can
        // demand equality without a tolerance.
        std::vector<realtype> const w = {s.t * x[0] + 0.5, x[1] * x[2] * 10.0};
        m.fw(s.t, s.x->getNVector());
        EXPECT_EQ(m.w, w);
        m.fdwdx(s.t, s.x->getNVector());
        EXPECT_EQ(m.seenW, w);
        EXPECT_EQ(m.w, w);
        EXPECT_EQ(m.dwdx, (std::vector<realtype>{s.t, x[2], x[1]}));
        m.fdwdp(s.t, s.x->getNVector());
        EXPECT_EQ(m.seenW, w);
        EXPECT_EQ(m.dwdp, (std::vector<realtype>{1.0, w[1]}));
    }
    // fw, then fdwdx and fdwdp each refresh w themselves
    EXPECT_EQ(m.fwCalls, 9);
}

// ---- finiteness check of model output ----

namespace {

class ModelCheckFinite : public ::testing::Test {
  protected:
    // Must stay declared before the reference below, which is bound from it during construction.
    // Being a member, it is in place before the test body runs.
    kirvo_test::WarningCapture capture;
    std::vector<kirvo_test::CapturedWarning> const &warnings = capture.warnings();
};

} // namespace

TEST_F(ModelCheckFinite, OneWarningWhenTheInputsAreFinite) {
    BareModel m;
    // Time points, parameters, constants and w are all finite here, so only the checked array
    // itself may cause a warning.
    m.setTimepoints({0.0, 1.0});
    std::vector<realtype> values(8, 1.0);
    values[2] = kNaN;
    // Returns 1 when the array holds a value that is not finite. The index in the message counts
    // from 0.
    EXPECT_EQ(m.checkFinite(8, values.data(), "Jacobian"), 1);
    // ASSERT stops the test on a wrong count, since the next lines read element 0.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].id, "KIRVO:mex:NaN");
    EXPECT_EQ(warnings[0].text, "KIRVO encountered a NaN value at index 2 of 8 "
                                "in Jacobian! Trying to recover ... ");
}

TEST_F(ModelCheckFinite, AlsoPointsAtBadInputs) {
    BareModel m;
    // One bad value goes into each further input: the time points, the constants, the parameters
    // and w. Their positions differ where the sizes allow, so each message must report its own
    // index.
    m.setTimepoints({0.0, kInf});
    m.setFixedParameters({kNaN, 1.0});
    m.setParameters({1.0, 2.0, kInf});
    // Negative infinity is reported with the same id and text as positive infinity.
    m.w[1] = -kInf;
    std::vector<realtype> values(4, 0.0);
    values[3] = kInf;
    EXPECT_EQ(m.checkFinite(4, values.data(), "residual function"), 1);
    // One warning for the checked array, followed by ts, k, p and w in this order; the table below
    // relies on it.
    ASSERT_EQ(warnings.size(), 5u);
    struct {
        const char *id, *text;
    } const expected[] = {
        {"KIRVO:mex:Inf", "KIRVO encountered an Inf value at index 3 of 4 in "
                          "residual function! Trying to recover ... "},
        {"KIRVO:mex:Inf", "KIRVO encountered an Inf value at index 1 of 2 in "
                          "ts! Trying to recover ... "},
        {"KIRVO:mex:NaN", "KIRVO encountered a NaN value at index 0 of 2 in "
                          "k! Trying to recover ... "},
        {"KIRVO:mex:Inf", "KIRVO encountered an Inf value at index 2 of 3 in "
                          "p! Trying to recover ... "},
        {"KIRVO:mex:Inf", "KIRVO encountered an Inf value at index 1 of 2 in "
                          "w! Trying to recover ... "},
    };
    for (size_t i = 0; i < 5; ++i) {
        // Printing the index tells which of the five expected warnings did not match.
        EXPECT_EQ(warnings[i].id, expected[i].id) << i;
        EXPECT_EQ(warnings[i].text, expected[i].text) << i;
    }
}

TEST_F(ModelCheckFinite, FiniteOutputLooksAtNothingElse) {
    BareModel m;
    // Bad values are planted in the time points and in w, yet no warning may appear: the inputs
    // are looked at only once the checked array has failed.
    m.setTimepoints({0.0, kInf});
    m.w[0] = kNaN;
    std::vector<realtype> values(8, 1.0);
    EXPECT_EQ(m.checkFinite(8, values.data(), "Jacobian"), 0);
    EXPECT_TRUE(warnings.empty());
}
