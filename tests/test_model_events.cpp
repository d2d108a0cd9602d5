/*
 * Checks the model operations that work on solver vectors, using the OdeAdapterModel fixture:
 * initial states and sensitivities, Heaviside flags, event outputs with their derivatives, and the
 * jumps at events. Targets are mostly prefilled with a marker such as 99, 7 or -5, so a missing
 * clear, a wrong row or an unwanted write changes the result. The tests on outputs and jumps share
 * the inputs of ModelEventsOutputs, whose SetUp selects the parameter list {1, 0}; the reversed
 * order exposes code that mixes up a position in the list with a parameter index. Expected numbers
 * are worked out by hand from the fixture's formulas with p = (0.5, 2).
 */
#include "fixtures/odeadapter_model.h"

#include "kirvo/exception.h"
#include "kirvo/rdata.h"
#include "kirvo/symbolic_functions.h"
#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kirvo;
using kirvo::test::OdeAdapterModel;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kT = 1.25;
// Compared with EXPECT_STREQ, so the text must match character for character, including the spaces
// at the ends of the joined pieces.
const char *const kStartedInEvent =
    "Simulation started in an event. This could lead to unexpected results, "
    "aborting simulation! Please specify an earlier simulation start via "
    "options.t0";

KrvVector vec(std::vector<double> const &values) {
    KrvVector v(static_cast<long>(values.size()));
    std::copy(values.begin(), values.end(), v.data());
    return v;
}

std::vector<double> values(KrvVector const &v) {
    // Copies the elements out so that EXPECT_EQ can compare whole vectors and print them on
    // failure.
    return std::vector<double>(v.data(), v.data() + v.getLength());
}

// The first inner list fixes the length of the vectors, so the outer list must not be empty (at(0)
// throws) and no later list may be longer, because std::copy does not check the target's size.
KrvVectorArray array(std::vector<std::vector<double>> const &vs) {
    KrvVectorArray a(static_cast<long>(vs.at(0).size()),
                     static_cast<long>(vs.size()));
    for (size_t i = 0; i < vs.size(); ++i)
        std::copy(vs[i].begin(), vs[i].end(), a.data(static_cast<int>(i)));
    return a;
}

// ---- initial states ----

TEST(ModelEvents, InitializeWithoutEventsSkipsRootFunctions) {
    OdeAdapterModel model(0);
    KrvVector x(3), dx(3);
    // Markers that show whether initialize writes all three states.
    std::fill(x.data(), x.data() + 3, 99.0);
    model.initialize(&x, &dx);
    EXPECT_EQ(model.nfroot, 0);
    EXPECT_TRUE(model.h.empty());
    // x0 = (p0, 2*k0, p1^2) with p = (0.5, 2), k = (3)
    EXPECT_EQ(values(x), (std::vector<double>{0.5, 6.0, 4.0}));
}

TEST(ModelEvents, UserInitialStatesReplaceTheModelsAndFeedTheRoots) {
    OdeAdapterModel model;
    model.setInitialStates({1.5, 2.5, -3.0});
    model.setT0(2.0);
    KrvVector x(3), dx(3);
    model.initialize(&x, &dx);
    // The count stays 0 because the states set by the user are taken instead of evaluating the
    // model's own initial states.
    EXPECT_EQ(model.nfx0, 0);
    EXPECT_EQ(values(x), (std::vector<double>{1.5, 2.5, -3.0}));
    // roots x0 - t0 = -0.5 and x1 - t0 = 0.5 at the start time
    EXPECT_EQ(model.h, (std::vector<double>{0.0, 1.0}));
}

TEST(ModelEvents, InitializeStatesRefusesAShortTarget) {
    OdeAdapterModel model;
    model.setInitialStates({1.0, 2.0, 3.0});
    // One element fewer than the three stored states, so the copy has to throw instead of writing
    // past the end.
    KrvVector x(2);
    EXPECT_THROW(model.initializeStates(&x), std::out_of_range);
}

// ---- initial Heaviside flags ----

struct HeavisideCase {
    const char *name;
    // Handed to the model as fixedRoots, in place of roots computed from the state.
    std::array<double, 2> roots;
    // True when a root is exactly zero at the start. This includes -0.0, which compares equal to
    // 0.0.
    bool raises;
    std::vector<double> flags; // after the call (also after a raise)
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
std::ostream &operator<<(std::ostream &os, HeavisideCase const &c) {
    return os << c.name;
}

class ModelEventsHeaviside : public ::testing::TestWithParam<HeavisideCase> {
};

TEST_P(ModelEventsHeaviside, FlagsFollowTheSignOfTheRoots) {
    auto const &c = GetParam();
    OdeAdapterModel model;
    // With fixed roots the flags do not depend on the state, so x and dx can stay as constructed.
    model.useFixedRoots = true;
    model.fixedRoots = c.roots;
    KrvVector x(3), dx(3);
    if (c.raises) {
        // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
        // FAIL() returns from the test, so the comparison of the flags is skipped if nothing was
        // raised.
        try {
            model.initHeaviside(&x, &dx);
            FAIL() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), kStartedInEvent);
        }
    } else {
        model.initHeaviside(&x, &dx);
    }
    // Also checked after a raise, since flags set before the zero root are kept. Roots (0.5, -0.0)
    // give 1 for the first root and then raise at the second, leaving {1, 0}; roots (0, 1) raise
    // at once, so the second flag is still 0.
    EXPECT_EQ(model.h, c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Roots, ModelEventsHeaviside,
    ::testing::Values(
        HeavisideCase{"negative_positive", {-1.0, 0.5}, false, {0.0, 1.0}},
        HeavisideCase{"nan_counts_as_positive", {getNaN(), -2.0}, false,
                      {1.0, 0.0}},
        HeavisideCase{"infinities", {kInf, -kInf}, false, {1.0, 0.0}},
        HeavisideCase{"zero_first", {0.0, 1.0}, true, {0.0, 0.0}},
        HeavisideCase{"zero_second_keeps_first", {0.5, -0.0}, true,
                      {1.0, 0.0}}),
    [](::testing::TestParamInfo<HeavisideCase> const &info) {
        // gtest accepts only letters, digits and underscores in a test name, so the case names
        // must keep to these.
        return std::string(info.param.name);
    });

TEST(ModelEvents, HeavisideUpdatesAreUndoneBackward) {
    OdeAdapterModel model;
    model.h = {0.0, 1.0};
    // One entry per event, giving the direction of the crossing. The forward update adds it (0 + 1
    // = 1, 1 - 1 = 0) and the backward update subtracts it, which restores {0, 1}.
    std::vector<int> const roots{1, -1};
    model.updateHeaviside(roots);
    EXPECT_EQ(model.h, (std::vector<double>{1.0, 0.0}));
    // Takes a bare pointer and so cannot know the length; the caller must supply an entry for each
    // event. The vector version below does notice that one entry is too few for two events.
    model.updateHeavisideB(roots.data());
    EXPECT_EQ(model.h, (std::vector<double>{0.0, 1.0}));
    EXPECT_THROW(model.updateHeaviside(std::vector<int>{1}),
                 std::out_of_range);
}

// ---- initial sensitivities ----

TEST(ModelEvents, InitialSensitivitiesFollowTheParameterList) {
    OdeAdapterModel model;
    model.setParameterList({1, 0});
    KrvVector x = vec({0.5, 6.0, 4.0});
    // The 7s must be gone afterwards: entries without a derivative are expected to be 0, so the
    // target is cleared before the model writes to it.
    KrvVectorArray sx = array({{7, 7, 7}, {7, 7, 7}});
    model.fsx0(&sx, &x);
    // d x0 / d p1 = (0, 0, 2*p1), d x0 / d p0 = (1, 0, 0)
    EXPECT_EQ(values(sx[0]), (std::vector<double>{0.0, 0.0, 4.0}));
    EXPECT_EQ(values(sx[1]), (std::vector<double>{1.0, 0.0, 0.0}));

    // Holds one vector of length 3, while the parameter list has two positions.
    KrvVectorArray tooFew(3, 1);
    EXPECT_THROW(model.fsx0(&tooFew, &x), std::out_of_range);
}

TEST(ModelEvents, FixedParameterReinitOnlyWhenAllowed) {
    OdeAdapterModel model;
    for (bool allowed : {false, true}) {
        model.allowReinitFromFixedParameters(allowed);
        // Rebuilt in both passes, so the second starts from 7s again and not from the results of
        // the first.
        KrvVector x = vec({7, 7, 7});
        KrvVectorArray sx = array({{7, 7, 7}, {7, 7, 7}});
        // Of the initial states only x0[1] = 2*k0 depends on a constant. When allowed, it becomes
        // 2*3 = 6, and since it depends on no parameter, element 1 of both sensitivity vectors
        // becomes 0.
        model.fx0_fixedParameters(&x);
        model.fsx0_fixedParameters(&sx, &x);
        if (!allowed) {
            EXPECT_EQ(values(x), (std::vector<double>{7, 7, 7}));
            EXPECT_EQ(values(sx[0]), (std::vector<double>{7, 7, 7}));
            EXPECT_EQ(values(sx[1]), (std::vector<double>{7, 7, 7}));
        } else {
            // only the constant-dependent entries change, nothing is cleared
            EXPECT_EQ(values(x), (std::vector<double>{7, 6, 7}));
            EXPECT_EQ(values(sx[0]), (std::vector<double>{7, 0, 7}));
            EXPECT_EQ(values(sx[1]), (std::vector<double>{7, 0, 7}));
        }
    }
}

// ---- event-time sensitivities, outputs and their derivatives ----

class ModelEventsOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        model.setParameterList({1, 0});
        // Room for 10 occurrences of 3 outputs; the sensitivity arrays have 2 list positions
        // within each occurrence. The value -5 marks elements that were not written.
        rdata.z.assign(10 * 3, -5.0);
        rdata.rz.assign(10 * 3, -5.0);
        rdata.sz.assign(10 * 2 * 3, -5.0);
        rdata.srz.assign(10 * 2 * 3, -5.0);
    }
    OdeAdapterModel model;
    ReturnData rdata;
    KrvVector x = vec({0.8, -1.5, 2.5});
    // position 0 belongs to parameter 1, position 1 to parameter 0
    KrvVectorArray sx = array({{0.1, 0.2, 0.3}, {-1.0, -2.0, -3.0}});
    double const p0 = 0.5, p1 = 2.0;
};

TEST_F(ModelEventsOutputs, EventTimeSensitivityPerPosition) {
    // Old values must be replaced, not added to. Event 1 reads element 1 of each sensitivity
    // vector, giving 0.2 * 2 = 0.4 and -2 * 1 = -2.
    model.stau = {99.0, 99.0};
    model.fstau(kT, 1, &x, &sx);
    // fixture: stau = sx[ie] * (ip + 1), ip the model parameter
    EXPECT_EQ(model.stau, (std::vector<double>{0.2 * 2, -2.0 * 1}));
}

TEST_F(ModelEventsOutputs, OutputsFillOnlyTheirEventsRow) {
    // The row of occurrence 1 starts at 1 * 3 = 3. Event 0 owns outputs 0 and 2, so elements 3 and
    // 5 are written, and the neighbouring rows at 0 and 6 keep their marker.
    model.fz(1, 0, kT, &x, &rdata);
    model.frz(1, 0, kT, &x, &rdata);
    EXPECT_DOUBLE_EQ(rdata.z[3], 0.8 + p0 * kT);
    EXPECT_EQ(rdata.z[4], -5.0); // belongs to event 1: not cleared
    EXPECT_DOUBLE_EQ(rdata.z[5], p1 * kT * 2.5);
    EXPECT_DOUBLE_EQ(rdata.rz[3], 0.8 - kT);
    EXPECT_DOUBLE_EQ(rdata.rz[5], 2.5 - p1 * kT);
    EXPECT_EQ(rdata.z[0], -5.0);
    EXPECT_EQ(rdata.z[6], -5.0);

    // Occurrence 9 is the last of the 10 rows, and output 1 lands at 9 * 3 + 1 = 28. Occurrence 10
    // has no row and must throw.
    model.fz(9, 1, kT, &x, &rdata);
    EXPECT_DOUBLE_EQ(rdata.z[28], -1.5 + kT);
    EXPECT_THROW(model.fz(10, 1, kT, &x, &rdata), std::out_of_range);
    EXPECT_THROW(model.frz(10, 1, kT, &x, &rdata), std::out_of_range);
}

TEST_F(ModelEventsOutputs, OutputSensitivitiesUseOccurrenceAndPosition) {
    int const kz = 1, nz = 3, nplist = 2;
    model.fsz(kz, 0, kT, &x, &sx, &rdata);
    model.fsrz(kz, 0, kT, &x, &sx, &rdata);
    // Elements are ordered by occurrence, then list position, then output. For occurrence 1,
    // position 1 and output 2 the index is (1 * 2 + 1) * 3 + 2 = 11.
    auto at = [&](std::vector<double> const &v, int ip, int iz) {
        return v.at((kz * nplist + ip) * nz + iz);
    };
    // position 0 = parameter 1, position 1 = parameter 0
    EXPECT_DOUBLE_EQ(at(rdata.sz, 0, 0), 0.1);
    // From z2 = p1 * t * x2: the state part p1 * t * sx2 applies to both positions, the explicit
    // part t * x2 only to parameter 1. Here 2 * 1.25 * 0.3 + 1.25 * 2.5 = 3.875.
    EXPECT_DOUBLE_EQ(at(rdata.sz, 0, 2), p1 * kT * 0.3 + kT * 2.5);
    EXPECT_DOUBLE_EQ(at(rdata.sz, 1, 0), -1.0 + kT);
    EXPECT_DOUBLE_EQ(at(rdata.sz, 1, 2), p1 * kT * -3.0);
    EXPECT_EQ(at(rdata.sz, 0, 1), -5.0);
    // From rz2 = x2 - p1 * t, the explicit part for parameter 1 is -t, so 0.3 - 1.25 = -0.95;
    // position 1 keeps only its state part.
    EXPECT_DOUBLE_EQ(at(rdata.srz, 0, 2), 0.3 - kT);
    EXPECT_DOUBLE_EQ(at(rdata.srz, 1, 2), -3.0);
    EXPECT_THROW(model.fsz(10, 0, kT, &x, &sx, &rdata), std::out_of_range);
    KrvVectorArray oneVector(3, 1);
    EXPECT_THROW(model.fsrz(0, 0, kT, &x, &oneVector, &rdata),
                 std::out_of_range);
}

TEST_F(ModelEventsOutputs, FinalTimeClearsOnlyTheEventsSensitivities) {
    std::fill(rdata.sz.begin(), rdata.sz.end(), 1.0);
    // Event 0 has happened once, so its next free row is occurrence 1. With outputs 0 and 2 that
    // makes elements 6 and 8 for position 0, and 9 and 11 for position 1. Elements 7 and 10 belong
    // to event 1, and occurrence 0 holds the recorded event; both must survive.
    int const eventCounts[2] = {1, 0};
    model.fsz_tf(eventCounts, 0, &rdata);
    for (int n = 0; n < static_cast<int>(rdata.sz.size()); ++n) {
        bool const cleared = n == 6 || n == 8 || n == 9 || n == 11;
        EXPECT_EQ(rdata.sz[n], cleared ? 0.0 : 1.0) << "element " << n;
    }
}

TEST_F(ModelEventsOutputs, ParameterDerivativesArePositionBlocks) {
    // Three outputs for each of two list positions; the 99s must be cleared in entries without a
    // derivative.
    model.dzdp.assign(6, 99.0);
    model.drzdp.assign(6, 99.0);
    model.fdzdp(kT, 0, &x);
    model.fdrzdp(kT, 0, &x);
    // block 0: parameter 1 (dz2/dp1 = t*x2); block 1: parameter 0 (dz0/dp0 = t)
    EXPECT_EQ(model.dzdp,
              (std::vector<double>{0.0, 0.0, kT * 2.5, kT, 0.0, 0.0}));
    EXPECT_EQ(model.drzdp,
              (std::vector<double>{0.0, 0.0, -kT, 0.0, 0.0, 0.0}));
}

TEST_F(ModelEventsOutputs, StateDerivativesAreClearedFirst) {
    model.dzdx.assign(9, 99.0);
    model.drzdx.assign(9, 99.0);
    model.fdzdx(kT, 0, &x);
    // Event 1 owns only output 1, and rz1 changes with x1 alone, so the single 1 sits at 1 * 3 + 1
    // = 4.
    model.fdrzdx(kT, 1, &x);
    EXPECT_EQ(model.dzdx, (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0,
                                               p1 * kT}));
    EXPECT_EQ(model.drzdx, (std::vector<double>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

// ---- jumps at events ----

TEST_F(ModelEventsOutputs, StateJump) {
    KrvVector xdot = vec({1.0, 4.0, 0.0}), xdot_old = vec({0.0, 1.5, 0.0});
    model.deltax.assign(3, 99.0);
    model.fdeltax(0, kT, &x, &xdot, &xdot_old);
    EXPECT_EQ(model.deltax, (std::vector<double>{3.0, 2.5, 0.0}));
    // Reuses the array filled for event 0: 3.0 and 2.5 must fall back to 0, which shows that the
    // jump is cleared on each call.
    model.fdeltax(1, kT, &x, &xdot, &xdot_old);
    EXPECT_EQ(model.deltax, (std::vector<double>{0.0, 0.0, -2.5}));
}

TEST_F(ModelEventsOutputs, SensitivityJumpSeesFreshAuxiliaryValues) {
    KrvVector xdot = vec({1.0, 4.0, 0.0}), xdot_old = vec({3.0, 1.5, 0.0});
    model.stau = {0.25, -0.5};
    // NaN would spread into entries 1 and 4, which are multiplied by w0, unless w is recomputed
    // before the jump is evaluated.
    std::fill(model.w.begin(), model.w.end(), getNaN());
    model.deltasx.assign(6, 99.0);
    model.fdeltasx(1, kT, &x, &sx, &xdot, &xdot_old);
    // Equals 0.5 * 0.8 * -1.5 = -0.6, the value w[0] must have for the shared state x.
    double const w0 = p0 * 0.8 * -1.5;
    // fixture: (-(xdot0 - xdot_old0)*stau, w0*sx1, ip + 10*ie)
    EXPECT_DOUBLE_EQ(model.deltasx[0], 2.0 * 0.25);
    EXPECT_DOUBLE_EQ(model.deltasx[1], w0 * 0.2);
    EXPECT_DOUBLE_EQ(model.deltasx[2], 1.0 + 10.0);
    EXPECT_DOUBLE_EQ(model.deltasx[3], 2.0 * -0.5);
    EXPECT_DOUBLE_EQ(model.deltasx[4], w0 * -2.0);
    EXPECT_DOUBLE_EQ(model.deltasx[5], 0.0 + 10.0);
    // One refresh of w serves both list positions.
    EXPECT_EQ(model.nfw, 1);

    // One event-time sensitivity for two list positions is too short and must throw.
    model.stau = {0.25};
    EXPECT_THROW(model.fdeltasx(1, kT, &x, &sx, &xdot, &xdot_old),
                 std::out_of_range);
}

TEST_F(ModelEventsOutputs, AdjointJumps) {
    OdeAdapterModel twoObjectives(2, 2); // nJ = 2
    twoObjectives.setParameterList({1, 0});
    KrvVector xdot = vec({1.0, 4.0, 0.0}), xdot_old = vec({3.0, 1.5, 0.0});
    KrvVector xB = vec({2.0, -4.0, 1.0});

    // Only entry 0 receives a value, 2 * -2 + 1 = -3; the other two show that the 99s were
    // cleared.
    twoObjectives.deltaxB.assign(3, 99.0);
    twoObjectives.fdeltaxB(1, kT, &x, &xB, &xdot, &xdot_old);
    EXPECT_EQ(twoObjectives.deltaxB,
              (std::vector<double>{2.0 * -2.0 + 1.0, 0.0, 0.0}));

    // Two positions times nJ = 2 make four entries. With xB1 = -4, position 0 (parameter 1) gives
    // -4 * 2 + 10 = 2 and position 1 (parameter 0) gives -4 * 1 + 10 = 6, so the result is {2, -2,
    // 6, -6}.
    twoObjectives.deltaqB.assign(4, 99.0);
    twoObjectives.fdeltaqB(1, kT, &x, &xB, &xdot, &xdot_old);
    // block of position i at i*nJ; fixture: xB1*(ip + 1) + 10*ie, then its negative
    EXPECT_EQ(twoObjectives.deltaqB,
              (std::vector<double>{-8.0 + 10.0, -(-8.0 + 10.0), -4.0 + 10.0,
                                   -(-4.0 + 10.0)}));
}

} // namespace
