// What only the variant logp has: the input window between t = 1e-9 and
// t = 1 made of the differences of two flags, its four roots and the index
// range of its events.

#include "Model_Quorvan_logp.h"
#include "Quorvan_logp.h"

#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

// A const at namespace scope has internal linkage by default, so extern is what lets other
// translation units link to these values; they stay outside the unnamed namespace for the same
// reason.
extern const double kVariantInputStart = 1e-9;
extern const int kVariantNe = 4;
// Gives 1 only while flag 0 is set and flag 1 is cleared: {1, 1, 0, 0} gives 0, {1, 0, 0, 1} gives
// 1 and {0, 0, 1, 1} gives 0.
double variantInputFactor(const double *h) { return h[0] - h[1]; }

namespace {

// Prefilled into output buffers, so an entry left unwritten differs from one written as zero.
constexpr double kSentinel = 42.0;

// Fills w first because the right-hand side takes it as input. Time is fixed at 0.0, so only h
// selects the stretch.
std::array<double, 8> xdotAt(const double *x, const double *p,
                             const double *k, const double *h) {
    double w[4] = {};
    w_Quorvan_logp(w, 0.0, x, p, k, h);
    std::array<double, 8> xdot{};
    xdot_Quorvan_logp(xdot.data(), 0.0, x, p, k, h, w);
    return xdot;
}

TEST(QuorvanLogp, RightHandSideWithTheFlagsOfEachStretch) {
    const double p[3] = {1, 1, 1}, k[4] = {1, 1, 1, 1};
    const double x0[8] = {0, 0, 0, 1, 1, 1, 1, 1};
    const double x[8] = {0.6, 0.4, 0.3, 1.2, 1.1, 1.0, 0.9, 0.8};
    const double k2[4] = {1.5, 2, 0.8, 1.6};
    // Sums to -0.99039 and is expected in each stretch; with the input on, 1.2378 * 1.5 * 2 =
    // 3.7134 is added, giving about 2.7230.
    const double removal = -2.35 * 0.6 + 1.74 * 0.4 + 0.0787 * 0.3 - 0.6 * 0.8 / 1.6;
    struct Case {
        const char *stretch;
        double h[4];
        double input;
    };
    const Case cases[] = {{"before 1e-9", {1, 1, 0, 0}, 0.0},
                          {"between 1e-9 and 1", {1, 0, 0, 1}, 1.0},
                          {"after 1", {0, 0, 1, 1}, 0.0}};
    for (auto const &c : cases) {
        // at the initial state of the defaults only the input moves anything
        const auto start = xdotAt(x0, p, k, c.h);
        EXPECT_DOUBLE_EQ(start[0], 1.237809127356943 * c.input) << c.stretch;
        for (int i = 1; i < 8; ++i)
            EXPECT_EQ(start[i], 0.0) << c.stretch << " row " << i;

        const auto f = xdotAt(x, p, k2, c.h);
        EXPECT_DOUBLE_EQ(f[0], 1.237809127356943 * 1.5 * 2 * c.input + removal)
            << c.stretch;
    }
}

TEST(QuorvanLogp, RootsAtTheStatedTimes) {
    struct Case {
        double t;
        std::vector<double> root;
    };
    // Roots 2 and 3 are roots 1 - t and 1e-9 - t negated. The comparison is exact, though a
    // negated zero still equals 0.0.
    const std::vector<Case> cases = {
        {0.0, {1.0, 1e-9, -1.0, -1e-9}},
        {1e-9, {1 - 1e-9, 0.0, 1e-9 - 1, 0.0}},
        {0.5, {0.5, 1e-9 - 0.5, -0.5, 0.5 - 1e-9}},
        {1.0, {0.0, 1e-9 - 1, 0.0, 1 - 1e-9}},
    };
    for (auto const &c : cases) {
        std::vector<double> root(4, kSentinel);
        // Null for everything but the time: the roots may depend on t alone.
        root_Quorvan_logp(root.data(), c.t, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(root, c.root) << "t = " << c.t;
    }
}

TEST(QuorvanLogp, SensitivityJumpOnlyForItsEventsAndParameters) {
    struct Case {
        int ip, ie;
        bool writes;
    };
    // Parameters 0 to 2 combined with events 0 to 3 write; an index just outside either range must
    // leave the buffer untouched.
    const Case cases[] = {{0, 0, true},  {1, 2, true},   {2, 3, true},
                          {0, 4, false}, {0, -1, false}, {3, 3, false},
                          {-1, 0, false}};
    const double xdot[8] = {2.5, 0, 0, 0, 0, 0, 0, 0};
    const double xdot_old[8] = {1.0, 0, 0, 0, 0, 0, 0, 0};
    const double stau = 0.4;
    for (auto const &c : cases) {
        std::vector<double> deltasx(8, kSentinel);
        deltasx_Quorvan_logp(deltasx.data(), 1.0, nullptr, nullptr, nullptr,
                             nullptr, nullptr, c.ip, c.ie, xdot, xdot_old,
                             nullptr, &stau);
        std::vector<double> want(8, kSentinel);
        // Minus the jump in xdot times stau: -(2.5 - 1.0) * 0.4 = -0.6. The other seven rows keep
        // the sentinel even here.
        if (c.writes)
            want[0] = -(1.5 * 0.4);
        EXPECT_EQ(deltasx, want) << "ip " << c.ip << " ie " << c.ie;
    }
}

TEST(QuorvanLogp, FlagsSwitchTheInputOnAtOneNanosecondAndOffAtOne) {
    std::unique_ptr<kirvo::Model> model = getModel();
    EXPECT_NE(dynamic_cast<Model_Quorvan_logp *>(model.get()), nullptr);
    auto &m = dynamic_cast<kirvo::Model_ODE &>(*model);
    kirvo::KrvVector x(8), dx(8), xdot(8);
    m.initialize(&x, &dx);
    // The flags follow the signs of the roots at t = 0: 1 and 1e-9 are positive, their negatives
    // are not.
    EXPECT_EQ(m.h, (std::vector<double>{1, 1, 0, 0}));
    m.fxdot(0.0, x.getNVector(), xdot.getNVector());
    EXPECT_EQ(xdot.at(0), 0.0) << "input off before 1e-9";

    // at 1e-9 root 1 falls and root 3 rises
    m.updateHeaviside({0, -1, 0, 1});
    // The update is added to the current flags, {1, 1, 0, 0} + {0, -1, 0, 1}, so the events must
    // be applied in time order.
    EXPECT_EQ(m.h, (std::vector<double>{1, 0, 0, 1}));
    m.fxdot(1e-9, x.getNVector(), xdot.getNVector());
    EXPECT_DOUBLE_EQ(xdot.at(0), 1.237809127356943) << "input on";

    // at 1 root 0 falls and root 2 rises
    m.updateHeaviside({-1, 0, 1, 0});
    EXPECT_EQ(m.h, (std::vector<double>{0, 0, 1, 1}));
    m.fxdot(1.0, x.getNVector(), xdot.getNVector());
    EXPECT_EQ(xdot.at(0), 0.0) << "input off after 1";
}

} // namespace
