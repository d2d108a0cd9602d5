// What only the base model has: its input switched by the flag of the
// event at t = 1, its two roots and the index range of its events.

#include "Model_Quorvan.h"
#include "Quorvan.h"

#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

// Supplies the base model's own constants and input factor, then checks what is specific to it:
// the right-hand side with the input on and off, the two roots, the sensitivity jump and the model
// that getModel returns. The constants carry extern because a const at namespace scope otherwise
// has internal linkage and no other source could link to it. The raw equations write into buffers
// that the tests own.
extern const double kVariantInputStart = 0.0;
extern const int kVariantNe = 2;
double variantInputFactor(const double *h) { return h[0]; }

namespace {

constexpr double kSentinel = 42.0;

TEST(QuorvanBase, RightHandSideWithTheInputOnAndOff) {
    const double p[3] = {1, 1, 1}, k[4] = {1, 1, 1, 1};
    const double x[8] = {0, 0, 0, 1, 1, 1, 1, 1};
    double w[4] = {};
    const double on[2] = {1, 0}, off[2] = {0, 1};
    w_Quorvan(w, 0.0, x, p, k, on);
    std::array<double, 8> xdot{};
    xdot_Quorvan(xdot.data(), 0.0, x, p, k, on, w);
    // With x0 to x2 at zero only the input term is left, its rate times k0 * k1 = 1.
    EXPECT_DOUBLE_EQ(xdot[0], 1.237809127356943);
    for (int i = 1; i < 8; ++i)
        EXPECT_DOUBLE_EQ(xdot[i], 0.0) << i;

    // with the input off only the exchange and removal terms are left
    const double x2[8] = {0.6, 0.4, 0.3, 1, 1, 1, 1, 1};
    const double k2[4] = {1.5, 2, 0.8, 1.6};
    w_Quorvan(w, 0.0, x2, p, k2, off);
    xdot_Quorvan(xdot.data(), 0.0, x2, p, k2, off, w);
    // The last term is k2 / k3 * x0 = 0.5 * 0.6, so the sum is -1.41 + 0.696 + 0.02361 - 0.3 =
    // -0.99039.
    EXPECT_DOUBLE_EQ(xdot[0], -2.35 * 0.6 + 1.74 * 0.4 + 0.0787 * 0.3 - 0.6 * 0.8 / 1.6);
}

TEST(QuorvanBase, RootsFallAndRiseAtOne) {
    for (double t : {0.0, 0.5, 1.0, 2.5}) {
        std::vector<double> root(2, kSentinel);
        root_Quorvan(root.data(), t, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(root, (std::vector<double>{1 - t, t - 1})) << "t = " << t;
    }
}

TEST(QuorvanBase, SensitivityJumpOnlyForItsEventsAndParameters) {
    struct Case {
        int ip, ie;
        bool writes;
    };
    const Case cases[] = {{0, 0, true},  {2, 1, true},  {1, 0, true},
                          {0, 2, false}, {0, -1, false}, {3, 0, false},
                          {-1, 1, false}};
    const double xdot[8] = {2.5, 0, 0, 0, 0, 0, 0, 0};
    const double xdot_old[8] = {1.0, 0, 0, 0, 0, 0, 0, 0};
    const double stau = 0.4;
    for (auto const &c : cases) {
        std::vector<double> deltasx(8, kSentinel);
        deltasx_Quorvan(deltasx.data(), 1.0, nullptr, nullptr, nullptr, nullptr,
                        nullptr, c.ip, c.ie, xdot, xdot_old, nullptr, &stau);
        // The jump is (2.5 - 1.0) * stau with a minus sign, -0.6; the other entries keep the
        // sentinel.
        std::vector<double> want(8, kSentinel);
        if (c.writes)
            want[0] = -(1.5 * 0.4);
        EXPECT_EQ(deltasx, want) << "ip " << c.ip << " ie " << c.ie;
    }
}

TEST(QuorvanBase, FactoryMakesTheBaseModelWithItsFlagsAtTheStart) {
    std::unique_ptr<kirvo::Model> model = getModel();
    EXPECT_NE(dynamic_cast<Model_Quorvan *>(model.get()), nullptr);
    kirvo::KrvVector x(8), dx(8);
    model->initialize(&x, &dx);
    // At t = 0 the roots 1 - t and t - 1 are 1 and -1, and the flags follow their signs.
    EXPECT_EQ(model->h, (std::vector<double>{1, 0}));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(x.at(i), i < 3 ? 0.0 : 1.0) << i;
}

} // namespace
