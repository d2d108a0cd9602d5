// Steady states through a whole run: what the record shows for an infinite
// output time, a pre-equilibration, and a pre-equilibration that fails.

#include "fixtures/steadystate_models.h"
#include "support/captured_warnings.h"
#include "support/linear_solver_names.h"

#include "kirvo/kirvo.h"
#include "kirvo/exception.h"
#include "kirvo/rdata.h"
#include "kirvo/solver_cvodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using kirvo::LinearSolver;
using kirvo::SensitivityMethod;
using kirvo::SensitivityOrder;
using kirvo_steady::LinearSteadyModel;
using kirvo_test::WarningCapture;

constexpr double inf = std::numeric_limits<double>::infinity();

class SteadyStateRun : public ::testing::TestWithParam<LinearSolver> {};

// x' = -2 x + 4 from 1: x(t) = 2 - exp(-2t); at t = inf x = 2 with
// dx/dp = (-1, 0.5). Newton is not allowed a step, so the integration
// finds the state (status 2).
TEST_P(SteadyStateRun, InfiniteOutputTime) {
    LinearSteadyModel model(2.0, 4.0, 1.0);
    model.setTimepoints({0.0, 1.0, inf});
    kirvo::CVodeSolver solver;
    solver.setLinearSolver(GetParam());
    solver.setSensitivityOrder(SensitivityOrder::first);
    solver.setSensitivityMethod(SensitivityMethod::forward);
    WarningCapture quiet;
    auto rdata = kirvo::runKirvoSimulation(solver, nullptr, model);

    ASSERT_EQ(0, rdata->status);
    EXPECT_EQ(2, rdata->newton_status);
    EXPECT_NEAR(1.0, rdata->x.at(0), 1e-8);
    EXPECT_NEAR(2.0 - std::exp(-2.0), rdata->x.at(1), 1e-7);
    EXPECT_NEAR(2.0, rdata->x.at(2), 1e-7);
    EXPECT_NEAR(-1.0, rdata->sx.at(4), 1e-7);
    EXPECT_NEAR(0.5, rdata->sx.at(5), 1e-10);
    EXPECT_EQ(0u, quiet.warnings().size());
}

// Pre-equilibration by Newton: every output time sees the steady state.
TEST_P(SteadyStateRun, Preequilibration) {
    LinearSteadyModel model(2.0, 4.0, 1.0);
    model.setTimepoints({0.0, 1.0, 5.0});
    kirvo::CVodeSolver solver;
    solver.setLinearSolver(GetParam());
    solver.setNewtonPreequilibration(true);
    solver.setNewtonMaxSteps(10);
    solver.setSensitivityOrder(SensitivityOrder::first);
    solver.setSensitivityMethod(SensitivityMethod::forward);
    WarningCapture quiet;
    auto rdata = kirvo::runKirvoSimulation(solver, nullptr, model);

    ASSERT_EQ(0, rdata->status);
    EXPECT_EQ(1, rdata->newton_status);
    EXPECT_EQ(1, rdata->newton_numsteps.at(0));
    for (int it = 0; it < 3; ++it) {
        EXPECT_NEAR(2.0, rdata->x.at(it), 1e-8) << "time point " << it;
        EXPECT_NEAR(-1.0, rdata->sx.at(2 * it), 1e-7) << "time point " << it;
        EXPECT_NEAR(0.5, rdata->sx.at(2 * it + 1), 1e-7) << "time point " << it;
    }
}

// A failed pre-equilibration leaves no output time simulated, whatever
// time its integration reached: every row is invalid. The oscillator
// x0' = x1, x1' = 1 - x0, x2' = 0 has a Jacobian with a zero third column.
TEST_P(SteadyStateRun, FailedPreequilibrationInvalidatesEveryRow) {
    kirvo_steady::AffineModel model(
        3, {0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    model.setTimepoints({0.0, 1e-3, 1.0});
    kirvo::CVodeSolver solver;
    solver.setLinearSolver(GetParam());
    solver.setNewtonPreequilibration(true);
    solver.setNewtonMaxSteps(3);
    solver.setMaxSteps(200);
    WarningCapture quiet;
    auto rdata = kirvo::runKirvoSimulation(solver, nullptr, model);

    // the second Newton try's code: the zero pivot's column, or KLU_SINGULAR
    EXPECT_EQ(GetParam() == LinearSolver::dense ? 3 : 1, rdata->status);
    EXPECT_EQ(0, rdata->newton_status);
    for (std::size_t i = 0; i < rdata->x.size(); ++i)
        EXPECT_TRUE(std::isnan(rdata->x[i])) << "x entry " << i;
    for (std::size_t i = 0; i < rdata->y.size(); ++i)
        EXPECT_TRUE(std::isnan(rdata->y[i])) << "y entry " << i;
    EXPECT_TRUE(std::isnan(rdata->llh));
    EXPECT_EQ(1u, quiet.warnings().size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SteadyStateRun,
                         ::testing::Values(LinearSolver::dense,
                                           LinearSolver::KLU),
                         [](auto const &info) {
                             return kirvo_test::kindName(info.param);
                         });

} // namespace
