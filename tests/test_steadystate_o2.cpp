// Steady states of the second-order model, whose state vector holds the
// model's own 8 states followed by their sensitivities to the 3 parameters.
//
// After the input has ended (t > 1) the model's steady state is known in
// closed form: x0 = x1 = x2 = 0 (a homogeneous linear block) and then
// x3 = ... = x7 = p0 (the feedback term equals 1 exactly there), so the
// sensitivity blocks are d x / d p0 = (0, 0, 0, 1, 1, 1, 1, 1) and 0.

#include "Model_Quorvan_o2.h"
#include "test_run_quorvan_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace runtest;

constexpr int nx = 32;
constexpr int nxtrue = 8;

/** the closed-form steady state after the input, all 32 entries */
std::vector<double> steadyState(double p0) {
    std::vector<double> x(nx, 0.0);
    for (int i = 3; i < nxtrue; ++i) {
        x[i] = p0;
        x[nxtrue + i] = 1.0;
    }
    return x;
}

struct NewtonCase {
    SensitivityOrder sensi;
    SensitivityMethod method;
    LinearSolver linsol;
};

std::string newtonCaseName(NewtonCase const &c) {
    return std::string("sensi") + std::to_string(static_cast<int>(c.sensi)) +
           (c.method == SensitivityMethod::adjoint ? "_adjoint_" : "_forward_") +
           linsolName(c.linsol);
}

void PrintTo(NewtonCase const &c, std::ostream *os) { *os << newtonCaseName(c); }

class O2SteadyStateByNewton : public testing::TestWithParam<NewtonCase> {};

// Newton converges within a few steps at an infinite output time. States
// 0 to 2 approach 0 from below by round-off and are clamped; the blocks are
// sensitivities and keep their values. Neither may keep Newton from
// converging or move the state off the steady state.
TEST_P(O2SteadyStateByNewton, InfiniteOutputTime) {
    NewtonCase const c = GetParam();
    std::vector<double> const p = {1.2, 0.8, 1.5};
    std::vector<double> const ts = {0.0, 0.5, 1.0, 2.0, 5.0, infinity};
    auto model = getModel();
    model->setParameters(p);
    model->setTimepoints(ts);
    std::vector<double> const measured = {0.1, 0.2, missing, 0.3, 0.2, 0.25};
    auto data = makeData(ts, measured, std::vector<double>(ts.size(), 0.5));

    Settings s;
    s.linsol = c.linsol;
    s.sensi = c.sensi;
    s.method = c.method;
    s.rtol = 1e-12;
    s.atol = 1e-14;
    s.newtonMaxSteps = 40;
    auto rdata = simulate(*model, s, data.get());

    ASSERT_EQ(0, rdata->status);
    EXPECT_EQ(1, rdata->newton_status);
    EXPECT_LT(rdata->newton_numsteps.at(0), 40);
    EXPECT_EQ(0, rdata->newton_numsteps.at(1));

    std::vector<double> const expected = steadyState(p[0]);
    std::size_t const last = (ts.size() - 1) * nx;
    for (int i = 0; i < nx; ++i)
        EXPECT_TRUE(close(rdata->x.at(last + i), expected[i], 1e-10, 1e-12)) << "state " << i;
    for (int i = 0; i < nxtrue; ++i)
        EXPECT_GE(rdata->x.at(last + i), 0.0) << "state " << i;

    // The steady state's sensitivities: the first-order ones of block 0 are
    // those of the closed form, and every second-order one is 0.
    if (c.sensi == SensitivityOrder::none || c.method != SensitivityMethod::forward)
        return;
    for (int ip = 0; ip < 3; ++ip) {
        std::size_t const at = ((ts.size() - 1) * 3 + ip) * nx;
        for (int i = 0; i < nx; ++i) {
            double const want =
                ip == 0 && i < nxtrue ? expected.at(nxtrue + i) : 0.0;
            EXPECT_TRUE(close(rdata->sx.at(at + i), want, 1e-8, 1e-10))
                << "parameter " << ip << ", state " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, O2SteadyStateByNewton,
    testing::Values(NewtonCase{SensitivityOrder::none, SensitivityMethod::forward, LinearSolver::dense},
                    NewtonCase{SensitivityOrder::none, SensitivityMethod::forward, LinearSolver::KLU},
                    NewtonCase{SensitivityOrder::none, SensitivityMethod::adjoint, LinearSolver::KLU},
                    NewtonCase{SensitivityOrder::second, SensitivityMethod::forward, LinearSolver::dense},
                    NewtonCase{SensitivityOrder::second, SensitivityMethod::forward, LinearSolver::KLU},
                    NewtonCase{SensitivityOrder::second, SensitivityMethod::adjoint, LinearSolver::dense},
                    NewtonCase{SensitivityOrder::second, SensitivityMethod::adjoint, LinearSolver::KLU}),
    [](auto const &info) { return newtonCaseName(info.param); });

// A run that would hang fails its test instead of stalling the suite: the
// body runs in a child process that an alarm ends.
template <class Body> void inBoundedChild(Body body) {
    EXPECT_EXIT(
        {
            alarm(30);
            body();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// With these pre-equilibration constants the augmented residual sits at
// round-off near the default absolute tolerance while the integration's steps
// grow without bound: whether the fall-back's convergence test is met depends
// on the last bit of the right-hand side. Either way the search must end in
// bounded time (never step towards an infinite time), and its outcome must be
// sound: a failure with every row invalid, or a state that really is steady.
TEST(O2SteadyStateFallBack, KnifeEdgePreequilibrationEndsSoundly) {
    inBoundedChild([] {
        std::vector<double> const preeq = {0.885225, 1.3799, 1.61351, 1.218};
        std::vector<double> const ts = {0.0, 1.0, 5.0};
        auto model = getModel();
        model->setParameters({1.0, 1.0, 1.0});
        model->setTimepoints(ts);
        auto data = makeData(ts, {0.1, 0.1, 0.1}, {1.0, 1.0, 1.0});
        data->fixedParametersPreequilibration = preeq;
        auto solver = model->getSolver();
        WarningLog log;
        auto rdata = kirvo::runKirvoSimulation(*solver, data.get(), *model);

        if (rdata->status != 0) {
            EXPECT_LT(rdata->status, 0);
            EXPECT_EQ(0, rdata->newton_status);
            EXPECT_EQ((std::vector<int>{0, 0}), rdata->newton_numsteps);
            for (std::size_t i = 0; i < rdata->x.size(); ++i)
                EXPECT_TRUE(std::isnan(rdata->x[i])) << "x entry " << i;
            EXPECT_TRUE(std::isnan(rdata->llh));
            EXPECT_TRUE(log.has("KIRVO:mex:simulation")) << log.text();
            return;
        }
        // Steady under the pre-equilibration constants with the input on
        // (it is on before t = 1): a long simulation from it stays there.
        ASSERT_EQ(static_cast<std::size_t>(nx), rdata->x0.size());
        auto check = getModel();
        check->setParameters({1.0, 1.0, 1.0});
        check->setFixedParameters(preeq);
        check->setT0(-1e5);
        check->setTimepoints({-1e5, 0.0});
        check->setInitialStates(rdata->x0);
        Settings tight;
        tight.rtol = 1e-10;
        tight.atol = 1e-20;
        auto later = simulate(*check, tight, nullptr);
        ASSERT_EQ(0, later->status);
        for (int i = 0; i < nxtrue; ++i)
            EXPECT_TRUE(close(later->x.at(nx + i), rdata->x0[i], 1e-8, 1e-20)) << "state " << i;
    });
}

} // namespace
