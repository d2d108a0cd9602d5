/*
 * Checks the settings of a model through BareModel: parameter scaling, time points, the parameter
 * list, constants and initial values. One parameterised suite unscales parameters on different
 * scales; another feeds bad input to a fully configured model and expects an exact message and an
 * unchanged model. The plain tests cover accepted edge cases and the settings that depend on each
 * other, above all initial sensitivities, whose length and order follow the parameter list. The
 * literal sizes rely on the default dimensions of three parameters, two constants and three
 * states.
 */
#include "test_model_fixture.h"

#include "kirvo/exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kirvo;
using kirvo::test::BareModel;
using kirvo::test::Dims;

namespace {

// Every ordered comparison with NaN is false, so a check for decreasing neighbours alone would let
// it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using PS = ParameterScaling;

// The three vectors run in parallel, one entry per model parameter.
struct ScaleCase {
    std::vector<PS> scales;
    std::vector<realtype> parameters;
    std::vector<realtype> unscaled;
};

// Builds the test name, for example log10_ln_none. GoogleTest wants unique names of letters,
// digits and underscores, so two cases with the same scales would clash.
std::string scalesName(ScaleCase const &c) {
    std::string name;
    for (auto scale : c.scales)
        name += std::string(name.empty() ? "" : "_") +
                (scale == PS::none ? "none" : scale == PS::ln ? "ln" : "log10");
    return name;
}

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages; it
// has to stay in the namespace of ScaleCase.
void PrintTo(ScaleCase const &c, std::ostream *os) { *os << scalesName(c); }

class Unscaling : public ::testing::TestWithParam<ScaleCase> {};

} // namespace

TEST_P(Unscaling, ParametersAreUnscaledOnEveryScale) {
    auto const &c = GetParam();
    // both orders of setting scale and values must give the same result
    for (bool scaleFirst : {true, false}) {
        // A fresh model for each order, so the second pass cannot succeed on values left by the
        // first.
        BareModel m;
        if (scaleFirst) {
            m.setParameterScale(c.scales);
            m.setParameters(c.parameters);
        } else {
            m.setParameters(c.parameters);
            m.setParameterScale(c.scales);
        }
        // The getter returns the values as given, still on their scale; unscaling must not
        // overwrite them.
        EXPECT_EQ(m.getParameters(), c.parameters);
        EXPECT_EQ(m.getParameterScale(), c.scales);
        // Fatal on purpose: the loop below indexes by the expected size and would read past a
        // shorter vector.
        ASSERT_EQ(m.getUnscaledParameters().size(), c.unscaled.size());
        // No case expects -99, so an entry that unscaleParameters leaves unwritten shows up. The
        // call gets a bare pointer, so the buffer must already hold all the values.
        std::vector<realtype> out(c.unscaled.size(), -99.0);
        m.unscaleParameters(out.data());
        for (size_t i = 0; i < c.unscaled.size(); ++i) {
            // The tolerance is relative: an expected 10 allows 1e-13, while an expected 0 allows
            // no difference at all.
            EXPECT_NEAR(m.getUnscaledParameters()[i], c.unscaled[i],
                        1e-14 * std::fabs(c.unscaled[i]))
                << i;
            EXPECT_EQ(out[i], m.getUnscaledParameters()[i]);
        }
    }
}

// In the first case 0 on log10 gives 10^0 = 1, 0 on ln gives e^0 = 1, and 2 without a scale stays
// 2.
INSTANTIATE_TEST_SUITE_P(
    Scales, Unscaling,
    ::testing::Values(
        ScaleCase{{PS::log10, PS::ln, PS::none}, {0, 0, 2}, {1, 1, 2}},
        ScaleCase{{PS::log10, PS::log10, PS::log10}, {0, 1, -1}, {1, 10, 0.1}},
        ScaleCase{{PS::ln, PS::ln, PS::ln}, {1, -1, 0.5},
                  {2.718281828459045, 0.36787944117144233, 1.6487212707001282}},
        ScaleCase{{PS::none, PS::none, PS::none}, {-3, 0, 7}, {-3, 0, 7}}),
    [](auto const &info) { return scalesName(info.param); });

TEST(ModelSettings, ScalarScaleAppliesToEveryParameter) {
    BareModel m;
    m.setParameters({0.0, 1.0, 2.0});
    m.setParameterScale(PS::log10);
    EXPECT_EQ(m.getParameterScale(), std::vector<PS>(3, PS::log10));
    EXPECT_EQ(m.getUnscaledParameters(),
              (std::vector<realtype>{1.0, 10.0, 100.0}));
    // Back on no scale the original 0, 1, 2 reappear, which shows that a scale change leaves the
    // stored numbers alone.
    m.setParameterScale(PS::none);
    EXPECT_EQ(m.getUnscaledParameters(),
              (std::vector<realtype>{0.0, 1.0, 2.0}));
}

// ---- refused input: exact text, nothing changed ----

namespace {

// One bad call, a label for failure output and the full message expected from it.
struct Refusal {
    std::string what;
    std::function<void(BareModel &)> call;
    std::string text;
};

void PrintTo(Refusal const &c, std::ostream *os) { *os << c.what; }

/** A model with every setting moved away from its defaults. */
BareModel configured() {
    BareModel m;
    m.setParameterScale(std::vector<PS>{PS::log10, PS::ln, PS::none});
    m.setParameters({1.0, 0.0, 5.0});
    m.setFixedParameters({7.0, 8.0});
    m.setTimepoints({0.0, 1.0, 2.0});
    // The list must be set before the sensitivities: six values fit three states times two listed
    // parameters.
    m.setParameterList({2, 0});
    m.setInitialStates({1.0, 2.0, 3.0});
    m.setInitialStateSensitivities({1, 2, 3, 4, 5, 6});
    return m;
}

class RefusedInput : public ::testing::TestWithParam<Refusal> {};

// These texts are compared whole, so a reworded message in a setter has to be changed here as
// well.
const char *const paramText = "Dimension mismatch. Size of parameters does "
                              "not match number of model parameters.";
const char *const constText = "Dimension mismatch. Size of fixedParameters "
                              "does not match number of fixed model "
                              "parameters.";
const char *const orderText = "Encountered non-monotonic timepoints, please "
                              "order timepoints such that they are "
                              "monotonically increasing!";
const char *const nanTimeText =
    "Encountered NaN timepoint, please provide numeric timepoints only!";
const char *const plistText = "Indices in plist must be in [0..np]";
const char *const x0Text = "Dimension mismatch. Size of x0 does not match "
                           "number of model states.";
const char *const sx0Text = "Dimension mismatch. Size of sx0 does not match "
                            "number of model states * number of parameter "
                            "selected for sensitivities.";
const char *const pscaleLengthText = "Dimension mismatch. Size of pscale does "
                                     "not match number of model parameters.";

} // namespace

TEST_P(RefusedInput, RaisesItsTextAndLeavesTheModelUnchanged) {
    auto const &c = GetParam();
    BareModel m = configured();
    // The copy is the reference for the comparison after the refused call, so it must be taken
    // first.
    BareModel const before(m);
    // The length of dydp follows the parameter list, so it reveals a refused list that resized
    // buffers before it was checked.
    auto const listBuffer = m.dydp.size();
    try {
        c.call(m);
        // FAIL returns from the test body, so the comparisons below run just for refused calls. An
        // exception of another type is not caught here and fails the test too.
        FAIL() << c.what << " was accepted";
    } catch (KrvException const &e) {
        EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    }
    EXPECT_TRUE(m == before) << c.what;
    // Unscaled values depend on both parameters and scales, so they are compared on their own.
    EXPECT_EQ(m.getUnscaledParameters(), before.getUnscaledParameters());
    EXPECT_EQ(m.dydp.size(), listBuffer);
}

// When a list has both faults, the NaN message must win: {0, 2, NaN, 1} also falls from 2 to 1.
// Infinity takes part in the ordering, so {0, inf, 1} counts as decreasing.
INSTANTIATE_TEST_SUITE_P(
    Setters, RefusedInput,
    ::testing::Values(
        Refusal{"np+1 parameters",
                [](BareModel &m) { m.setParameters({1, 2, 3, 4}); },
                paramText},
        Refusal{"np-1 parameters",
                [](BareModel &m) { m.setParameters({1, 2}); }, paramText},
        Refusal{"nk+1 constants",
                [](BareModel &m) { m.setFixedParameters({1, 2, 3}); },
                constText},
        Refusal{"no constants",
                [](BareModel &m) { m.setFixedParameters({}); }, constText},
        Refusal{"decreasing time points",
                [](BareModel &m) { m.setTimepoints({0, 2, 1}); }, orderText},
        Refusal{"decreasing after infinity",
                [](BareModel &m) { m.setTimepoints({0, kInf, 1}); },
                orderText},
        Refusal{"NaN between decreasing time points",
                [](BareModel &m) { m.setTimepoints({0, 2, kNaN, 1}); },
                nanTimeText},
        Refusal{"NaN time point",
                [](BareModel &m) { m.setTimepoints({0, kNaN, -1}); },
                nanTimeText},
        Refusal{"only NaN", [](BareModel &m) { m.setTimepoints({kNaN}); },
                nanTimeText},
        Refusal{"plist entry np",
                [](BareModel &m) { m.setParameterList({0, 3}); }, plistText},
        Refusal{"plist entry -1",
                [](BareModel &m) { m.setParameterList({-1}); }, plistText},
        Refusal{"x0 too short",
                [](BareModel &m) { m.setInitialStates({1, 2}); }, x0Text},
        Refusal{"x0 too long",
                [](BareModel &m) { m.setInitialStates({1, 2, 3, 4}); },
                x0Text},
        Refusal{"sx0 for three entries while the list has two",
                [](BareModel &m) {
                    // Nine values would suit three parameters, but the configured list {2, 0} asks
                    // for 3 * 2 = 6.
                    m.setInitialStateSensitivities(
                        std::vector<realtype>(9, 1.0));
                },
                sx0Text},
        Refusal{"sx0 of nx",
                [](BareModel &m) {
                    m.setInitialStateSensitivities({1, 2, 3});
                },
                sx0Text},
        Refusal{"pscale list too short",
                [](BareModel &m) {
                    m.setParameterScale(std::vector<PS>{PS::ln, PS::ln});
                },
                pscaleLengthText},
        Refusal{"pscale list too long",
                [](BareModel &m) {
                    m.setParameterScale(std::vector<PS>(4, PS::ln));
                },
                pscaleLengthText},
        Refusal{"pscale list with value 3",
                [](BareModel &m) {
                    // The valid ln comes before the bad entry. A setter that stored entries while
                    // checking them would already have replaced the configured log10, and the
                    // comparison with the copy would show it.
                    m.setParameterScale(std::vector<PS>{
                        PS::ln, static_cast<PS>(3), PS::none});
                },
                "Invalid parameter scaling 3: must be 0 (none), 1 (ln) or 2 "
                "(log10)."},
        Refusal{"scalar pscale 3",
                [](BareModel &m) {
                    m.setParameterScale(static_cast<PS>(3));
                },
                "Invalid parameter scaling 3: must be 0 (none), 1 (ln) or 2 "
                "(log10)."},
        Refusal{"scalar pscale -1",
                [](BareModel &m) {
                    m.setParameterScale(static_cast<PS>(-1));
                },
                "Invalid parameter scaling -1: must be 0 (none), 1 (ln) or 2 "
                "(log10)."}),
    [](::testing::TestParamInfo<Refusal> const &info) {
        // The labels contain spaces and signs that test names may not have, so the index is used;
        // inserting a case renumbers those after it.
        return "case" + std::to_string(info.index);
    });

TEST(ModelSettings, AcceptedTimePoints) {
    // Time points may repeat, including infinity, since the order need not be strict. An empty
    // list is valid too.
    std::vector<std::vector<realtype>> const accepted = {
        {0, 1, 1, 2}, {}, {5}, {0, 1, kInf}, {-kInf, 0}, {kInf, kInf}};
    for (auto const &ts : accepted) {
        BareModel m;
        // Starts from a non-empty list, so the empty case passes only if the setter really
        // replaces the old points.
        m.setTimepoints({9.0});
        EXPECT_NO_THROW(m.setTimepoints(ts));
        EXPECT_EQ(m.getTimepoints(), ts);
        EXPECT_EQ(m.nt(), static_cast<int>(ts.size()));
        for (int it = 0; it < m.nt(); ++it)
            EXPECT_EQ(m.t(it), ts[static_cast<size_t>(it)]);
    }
}

TEST(ModelSettings, IndexedReadsAreTested) {
    BareModel m;
    m.setTimepoints({0.0, 1.0});
    EXPECT_THROW(m.t(2), std::out_of_range);
    // A negative index has to raise the same exception as one past the end.
    EXPECT_THROW(m.t(-1), std::out_of_range);
    m.setParameterList({2, 0});
    EXPECT_EQ(m.plist(0), 2);
    EXPECT_EQ(m.plist(1), 0);
    EXPECT_THROW(m.plist(2), std::out_of_range);
    EXPECT_THROW(m.plist(-1), std::out_of_range);
}

TEST(ModelSettings, ParameterListAcceptsDuplicatesAnyOrderAndEmpty) {
    Dims d;
    BareModel m(d);
    // A duplicate counts as an entry of its own: the list has length 3, and the buffers hold 3 *
    // ny and 3 * nx values.
    m.setParameterList({2, 0, 0});
    EXPECT_EQ(m.getParameterList(), (std::vector<int>{2, 0, 0}));
    EXPECT_EQ(m.nplist(), 3);
    EXPECT_EQ(m.dydp.size(), static_cast<size_t>(3 * d.ny));
    EXPECT_EQ(m.deltasx.size(), static_cast<size_t>(3 * d.nx));
    m.setParameterList({});
    EXPECT_EQ(m.nplist(), 0);
    // Every buffer here scales with the list length, so an empty list must leave none of its old
    // contents.
    for (auto const *buffer :
         {&m.dsigmaydp, &m.dsigmazdp, &m.dJydp, &m.dJzdp, &m.deltasx,
          &m.deltaqB, &m.dxdotdp, &m.dzdp, &m.drzdp, &m.dydp, &m.stau})
        EXPECT_TRUE(buffer->empty());
}

TEST(ModelSettings, SensitivitiesFollowTheListLengthAtTheTimeOfTheCall) {
    Dims d;
    BareModel m(d);
    m.setParameterList({0, 1, 1});
    std::vector<realtype> const sx0(static_cast<size_t>(3 * d.nx), 0.5);
    EXPECT_NO_THROW(m.setInitialStateSensitivities(sx0));
    EXPECT_EQ(m.getInitialStateSensitivities(), sx0);
    // Two distinct parameters are listed, but parameter 1 appears twice, so 2 * nx values are too
    // few. The refused call must keep the earlier values.
    EXPECT_THROW(m.setInitialStateSensitivities(
                     std::vector<realtype>(static_cast<size_t>(2 * d.nx))),
                 KrvException);
    EXPECT_EQ(m.getInitialStateSensitivities(), sx0);
    // An empty vector means clear, and is not refused for its length although the list still has
    // three entries.
    m.setInitialStateSensitivities({});
    EXPECT_TRUE(m.getInitialStateSensitivities().empty());
    // cleared, they are computed whatever the list
    m.setParameterList({2});
    EXPECT_TRUE(m.getInitialStateSensitivities().empty());
}

// Given initial sensitivities belong to the parameters they were given for:
// a later list, of any length and order, takes each parameter's own values,
// and a list with a parameter they were not given for is refused when they
// are read (never silently dropped or read as another parameter's).
TEST(ModelSettings, InitialSensitivitiesStayWithTheirParameters) {
    Dims d; // nx 3, np 3
    BareModel m(d);
    m.setParameterList({0, 2});
    // Values are grouped by list entry: 1, 2, 3 belong to parameter 0 and 4, 5, 6 to parameter 2.
    // The list {2, 0} therefore reads 4, 5, 6, 1, 2, 3.
    m.setInitialStateSensitivities({1, 2, 3, 4, 5, 6});
    struct Case {
        std::vector<int> plist;
        std::vector<realtype> expected; // ignored when refused
        bool refused;
    } const cases[] = {
        {{2, 0}, {4, 5, 6, 1, 2, 3}, false},
        {{2}, {4, 5, 6}, false},
        {{0, 0, 2}, {1, 2, 3, 1, 2, 3, 4, 5, 6}, false},
        {{}, {}, false},
        {{0, 1}, {}, true},
        {{1, 0, 2}, {}, true},
        {{0, 2}, {1, 2, 3, 4, 5, 6}, false},
    };
    // All cases share one model, so the order matters: the last case shows that the given values
    // survive the empty and the refused lists before it.
    for (auto const &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.plist));
        // Setting a list that lacks values does not throw; the refusal comes with the read below.
        m.setParameterList(c.plist);
        if (!c.refused) {
            EXPECT_EQ(m.getInitialStateSensitivities(), c.expected);
            continue;
        }
        try {
            m.getInitialStateSensitivities();
            ADD_FAILURE() << "read";
        } catch (KrvException const &e) {
            // Both refused lists lack values for parameter 1 alone, so one text serves them.
            EXPECT_STREQ("Initial state sensitivities were set for another "
                         "parameter list, which lacks parameter 1 of the "
                         "current one: set them for the current list, or "
                         "clear them to have them computed",
                         e.what());
        }
    }
    // copies carry them with the list they were given for
    m.setParameterList({2});
    BareModel const copy(m);
    // The copy is read under the shorter list {2}, so it needs the original list as well to find
    // the right three values.
    EXPECT_EQ(copy.getInitialStateSensitivities(),
              (std::vector<realtype>{4, 5, 6}));
    EXPECT_TRUE(copy == m);
}

TEST(ModelSettings, InitialStatesStoredAndCleared) {
    BareModel m;
    m.setInitialStates({1.0, 2.0, 3.0});
    EXPECT_EQ(m.getInitialStates(), (std::vector<realtype>{1.0, 2.0, 3.0}));
    // Empty clears the states instead of raising the length error, whereas setFixedParameters
    // refuses an empty vector.
    m.setInitialStates({});
    EXPECT_TRUE(m.getInitialStates().empty());
}

TEST(ModelSettings, ConstantsAndUncheckedSettings) {
    BareModel m;
    m.setFixedParameters({-1.0, 2.5});
    EXPECT_EQ(m.getFixedParameters(), (std::vector<realtype>{-1.0, 2.5}));
    EXPECT_EQ(m.k()[0], -1.0);
    EXPECT_EQ(m.k()[1], 2.5);
    // Zero events and a negative start time are accepted as they are.
    m.setNMaxEvent(0);
    EXPECT_EQ(m.nMaxEvent(), 0);
    m.setT0(-3.5);
    EXPECT_EQ(m.t0(), -3.5);
}
