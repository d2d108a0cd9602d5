// Whole runs of the model through the core, against reference trajectories
// of the base model computed independently (tests/reference). Compiled into
// each model's test executable: the variant logp must agree with the base
// model except in its input window, which opens 1e-9 later.

#include QUORVAN_TEST_CLASS

#include "kirvo/edata.h"
#include "kirvo/kirvo.h"
#include "kirvo/model.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include "reference/quorvan_reference.h"
#include "support/case_names.h"
#include "support/linear_solver_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

// Provided by the model's own test file: the time the input switches on.
extern const double kVariantInputStart;

namespace {

namespace ref = quorvan_reference;
using kirvo::LinearSolver;
using kirvo::SensitivityMethod;
using kirvo::SensitivityOrder;

// Number of states, and the stride of the flattened state arrays: state ix at time it sits at it *
// nx + ix, so state 3 at the third time is element 19.
constexpr int nx = 8;

std::vector<double> referenceTimes() {
    return std::vector<double>(ref::times, ref::times + ref::nt);
}

// Keeps a run's model and solver alive beside its results. Members are destroyed in reverse order,
// so the results and the solver go before the model they came from.
struct Simulation {
    std::unique_ptr<kirvo::Model> model;
    std::unique_ptr<kirvo::Solver> solver;
    std::unique_ptr<kirvo::ReturnData> rdata;
};

// Builds a fresh model for each call, so no run inherits settings from another. The edata pointer
// is handed on as it is and stays null for runs without measurements.
Simulation simulate(int set, std::vector<double> ts, SensitivityMethod method,
             LinearSolver linsol, const kirvo::ExpData *edata = nullptr) {
    Simulation r;
    r.model = getModel();
    r.model->setParameters({ref::parameters[set][0], ref::parameters[set][1],
                            ref::parameters[set][2]});
    r.model->setTimepoints(ts);
    r.solver = r.model->getSolver();
    r.solver->setLinearSolver(linsol);
    // With method none, neither the order nor the method is set and the solver keeps what
    // getSolver gave it.
    if (method != SensitivityMethod::none) {
        r.solver->setSensitivityOrder(SensitivityOrder::first);
        r.solver->setSensitivityMethod(method);
    }
    r.rdata = kirvo::runKirvoSimulation(*r.solver, edata, *r.model);
    return r;
}

// Mixes an absolute and a relative bound, so values near zero don't demand an impossible match:
// 1e-6 for a value of 0, about 1.01e-4 for a value of 100.
double tolerance(double value) { return 1e-6 * (1 + std::fabs(value)); }

// ---- trajectory and forward sensitivities, per linear solver and parameter set ----

class QuorvanRun
    : public ::testing::TestWithParam<std::tuple<LinearSolver, int>> {};

TEST_P(QuorvanRun, StatesObservableAndSensitivitiesMatchTheReference) {
    const LinearSolver linsol = std::get<0>(GetParam());
    const int set = std::get<1>(GetParam());
    Simulation r = simulate(set, referenceTimes(), SensitivityMethod::forward, linsol);
    const kirvo::ReturnData &rd = *r.rdata;
    // Fatal on purpose: after a failed integration the comparisons below would only repeat the
    // failure for each time and state.
    ASSERT_EQ(rd.status, 0);
    ASSERT_EQ(rd.nplist, 3);
    for (int it = 0; it < ref::nt; ++it) {
        const std::string at = "t = " + std::to_string(ref::times[it]);
        for (int ix = 0; ix < nx; ++ix)
            EXPECT_NEAR(rd.x.at(it * nx + ix), ref::x[set][it][ix],
                        tolerance(ref::x[set][it][ix]))
                << at << " x" << ix;
        EXPECT_NEAR(rd.y.at(it), ref::y[set][it], tolerance(ref::y[set][it])) << at;
        for (int ip = 0; ip < 3; ++ip) {
            for (int ix = 0; ix < nx; ++ix) {
                const double want = ref::sx[set][it][ip][ix];
                // Sensitivities run over time, then parameter, then state. With it = 1, ip = 2, ix
                // = 4 the element is (3 + 2) * 8 + 4 = 44.
                EXPECT_NEAR(rd.sx.at((it * 3 + ip) * nx + ix), want, tolerance(want))
                    << at << " sx" << ix << " p" << ip;
            }
            EXPECT_NEAR(rd.sy.at(it * 3 + ip), ref::sy[set][it][ip],
                        tolerance(ref::sy[set][it][ip]))
                << at << " sy p" << ip;
        }
    }
}

// Four linear solvers times three parameter sets give twelve runs, all held to the same reference
// and tolerance.
INSTANTIATE_TEST_SUITE_P(
    LinearSolversAndParameters, QuorvanRun,
    ::testing::Combine(::testing::Values(LinearSolver::dense, LinearSolver::band,
                                         LinearSolver::KLU, LinearSolver::SPGMR),
                       ::testing::Values(0, 1, 2)),
    [](auto const &info) {
        return kirvo_test::kindName(std::get<0>(info.param)) + "_set" +
               std::to_string(std::get<1>(info.param));
    });

// ---- likelihood and its gradient, forward and adjoint ----

class QuorvanLikelihood : public ::testing::TestWithParam<SensitivityMethod> {};

TEST_P(QuorvanLikelihood, LikelihoodAndGradientMatchTheReference) {
    const int set = 1;
    // measurements off the reference by known residuals; one of them missing
    std::vector<double> ts = referenceTimes(), my(ref::nt);
    // The offsets cycle through -0.1, 0 and 0.1, so residuals of both signs and of zero occur.
    for (int it = 0; it < ref::nt; ++it)
        my[it] = ref::y[set][it] + 0.1 * (it % 3 - 1);
    // A NaN marks the missing measurement; the loop below skips it, as the model's own likelihood
    // has to.
    my[2] = std::nan("");
    kirvo::ExpData edata(1, 0, 10, ts, my, std::vector<double>(ref::nt, 1.0), {}, {});

    // Expected values for unit standard deviations, hence no sigma term. The first measurement
    // lies 0.1 below the reference, so res is 0.1 and llh loses 0.5 * log(2 pi) + 0.005; the
    // gradient is the derivative of that, -res times the observable's sensitivity.
    double llh = 0, sllh[3] = {0, 0, 0};
    for (int it = 0; it < ref::nt; ++it) {
        if (std::isnan(my[it]))
            continue;
        const double res = ref::y[set][it] - my[it];
        llh -= 0.5 * std::log(2 * M_PI) + 0.5 * res * res;
        for (int ip = 0; ip < 3; ++ip)
            sllh[ip] -= res * ref::sy[set][it][ip];
    }

    Simulation r = simulate(set, ts, GetParam(), LinearSolver::KLU, &edata);
    ASSERT_EQ(r.rdata->status, 0);
    EXPECT_NEAR(r.rdata->llh, llh, 1e-6);
    ASSERT_EQ(r.rdata->sllh.size(), 3u);
    for (int ip = 0; ip < 3; ++ip)
        EXPECT_NEAR(r.rdata->sllh[ip], sllh[ip], 1e-5 * (1 + std::fabs(sllh[ip])))
            << "p" << ip;
}

INSTANTIATE_TEST_SUITE_P(Methods, QuorvanLikelihood,
                         ::testing::Values(SensitivityMethod::forward,
                                           SensitivityMethod::adjoint),
                         [](auto const &info) { return kirvo_test::methodName(info.param); });

// ---- the first nanoseconds, where the input windows differ ----

TEST(QuorvanRunEarly, InputFillsStateZeroOnlyAfterTheWindowOpens) {
    // The second time lies inside the 1e-9 shift between the two windows, the last two after it.
    const std::vector<double> ts = {0.0, 5e-10, 2e-9, 1e-8};
    Simulation r = simulate(0, ts, SensitivityMethod::none, LinearSolver::KLU);
    ASSERT_EQ(r.rdata->status, 0);
    for (size_t it = 0; it < ts.size(); ++it) {
        // x0 grows at the input rate; the other terms are smaller by t
        const double on = std::max(0.0, ts[it] - kVariantInputStart);
        const double want = 1.237809127356943 * on;
        // The tiny absolute part is what remains of the tolerance where want is 0, before the
        // input switches on.
        EXPECT_NEAR(r.rdata->x.at(it * nx), want, 1e-6 * want + 1e-19)
            << "t = " << ts[it];
    }
}

} // namespace
