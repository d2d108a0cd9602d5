// Whole runs of the variant logp through the driver, without a host. Its
// input acts between t = 1e-9 and t = 1 instead of while t < 1, so from the
// start time 0 it loses the input for the first 1e-9 time units only: its
// trajectory, sensitivities and likelihood are the base model's (the
// reference) to about 1e-8. From an earlier start time the two differ: the
// base model's input is on from the start time, the variant's only after
// 1e-9 (see EarlyStart below).

#include "Model_Quorvan_logp.h"
#include "reference/quorvan_reference.h"
#include "test_run_quorvan_data.h"
#include "test_run_quorvan_support.h"

#include "kirvo/backwardproblem.h"
#include "kirvo/forwardproblem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace ref = quorvan_reference;
using namespace runtest;

constexpr int nx = 8;
constexpr int np = 3;
constexpr int ne = 4;

std::unique_ptr<kirvo::Model> logp(int set, std::vector<double> const &times) {
    auto model = getModel();
    model->setParameters({ref::parameters[set], ref::parameters[set] + np});
    model->setTimepoints(times);
    return model;
}

Settings tight(LinearSolver linsol, SensitivityMethod method = SensitivityMethod::forward) {
    Settings s;
    s.linsol = linsol;
    s.sensi = SensitivityOrder::first;
    s.method = method;
    s.rtol = 1e-12;
    s.atol = 1e-14;
    return s;
}

// ---------------------------------------------------------------------------
// Trajectory and sensitivities: the base model's reference to about 1e-8

struct LogpCase {
    int set;
    LinearSolver linsol;
};

std::string logpName(LogpCase const &c) {
    return "set" + std::to_string(c.set) + "_" + linsolName(c.linsol);
}

void PrintTo(LogpCase const &c, std::ostream *os) { *os << logpName(c); }

class LogpReferenceRun : public testing::TestWithParam<LogpCase> {};

TEST_P(LogpReferenceRun, AgreesWithTheBaseModelAfterTheWindowOpens) {
    auto const c = GetParam();
    auto model = logp(c.set, referenceTimes());
    auto rdata = simulate(*model, tight(c.linsol));

    for (int it = 0; it < ref::nt; ++it) {
        SCOPED_TRACE("t = " + std::to_string(ref::times[it]));
        for (int ix = 0; ix < nx; ++ix) {
            EXPECT_TRUE(close(rdata->x[it * nx + ix], ref::x[c.set][it][ix], 1e-8, 1e-8))
                << "x" << ix;
            for (int ip = 0; ip < np; ++ip)
                EXPECT_TRUE(close(rdata->sx[(it * np + ip) * nx + ix],
                                  ref::sx[c.set][it][ip][ix], 1e-8, 1e-8))
                    << "sx" << ix << " by p" << ip;
        }
        EXPECT_TRUE(close(rdata->y[it], ref::y[c.set][it], 1e-8, 1e-8));
        for (int ip = 0; ip < np; ++ip)
            EXPECT_TRUE(close(rdata->sy[it * np + ip], ref::sy[c.set][it][ip], 1e-8, 1e-8));
    }
}

INSTANTIATE_TEST_SUITE_P(LinearSolvers, LogpReferenceRun,
                         testing::ValuesIn(std::vector<LogpCase>{{0, LinearSolver::dense},
                                                                 {1, LinearSolver::dense},
                                                                 {2, LinearSolver::dense},
                                                                 {1, LinearSolver::band},
                                                                 {0, LinearSolver::SPGMR},
                                                                 {2, LinearSolver::SPGMR},
                                                                 {0, LinearSolver::KLU},
                                                                 {1, LinearSolver::KLU}}),
                         [](auto const &info) { return logpName(info.param); });

// ---------------------------------------------------------------------------
// Both switching times are found and handled as events

struct EventCase {
    SensitivityMethod method;
    double t0;
};

std::string eventName(EventCase const &c) {
    return std::string(c.method == SensitivityMethod::adjoint ? "adjoint" : "forward") +
           (c.t0 < 0 ? "_earlyStart" : "_startZero");
}

void PrintTo(EventCase const &c, std::ostream *os) { *os << eventName(c); }

class LogpEvents : public testing::TestWithParam<EventCase> {};

TEST_P(LogpEvents, WindowOpensAtOneNanoAndClosesAtOne) {
    auto const c = GetParam();
    auto model = logp(0, {});
    model->setT0(c.t0);
    std::vector<double> ts;
    for (double t : ref::times)
        ts.push_back(t);
    auto edata = makeData(ts, std::vector<double>(ts.size(), 0.0), {});
    model->setTimepoints(ts);

    WarningLog log;
    auto solver = makeSolver(*model, tight(LinearSolver::dense, c.method));
    auto rdata = std::make_unique<kirvo::ReturnData>(*solver, model.get());
    kirvo::ForwardProblem fwd(rdata.get(), edata.get(), model.get(), solver.get());
    fwd.workForwardProblem();
    // after both events the input term h0 - h1 is off again
    EXPECT_EQ(model->h, (std::vector<double>{0.0, 0.0, 1.0, 1.0}));
    kirvo::BackwardProblem bwd(&fwd);
    bwd.workBackwardProblem();
    EXPECT_TRUE(log.empty()) << log.text();
    // the adjoint pass undoes both events on its way back to the start time
    if (c.method == SensitivityMethod::adjoint) {
        EXPECT_EQ(model->h, (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
    }

    // one record per switching time; each has the pair of roots that cross there
    ASSERT_EQ(fwd.iroot, 2);
    // located to the integrator's root tolerance, far below the window's width
    EXPECT_NEAR(fwd.eventTimes[0], 1e-9, 1e-12);
    EXPECT_NEAR(fwd.eventTimes[1], 1.0, 1e-12);
    std::vector<int> const opening(fwd.rootHistory.begin(), fwd.rootHistory.begin() + ne);
    std::vector<int> const closing(fwd.rootHistory.begin() + ne, fwd.rootHistory.begin() + 2 * ne);
    EXPECT_EQ(opening, (std::vector<int>{0, -1, 0, 1}));
    EXPECT_EQ(closing, (std::vector<int>{-1, 0, 1, 0}));
    for (double sl : rdata->sllh)
        EXPECT_TRUE(std::isfinite(sl));
}

INSTANTIATE_TEST_SUITE_P(Methods, LogpEvents,
                         testing::ValuesIn(std::vector<EventCase>{
                             {SensitivityMethod::forward, 0.0},
                             {SensitivityMethod::adjoint, 0.0},
                             {SensitivityMethod::forward, ref::t0_early},
                             {SensitivityMethod::adjoint, ref::t0_early}}),
                         [](auto const &info) { return eventName(info.param); });

// ---------------------------------------------------------------------------
// Likelihood and gradients

class LogpLikelihood : public testing::TestWithParam<LogpCase> {};

TEST_P(LogpLikelihood, LikelihoodIsTheBaseModelsAndAdjointGradientEqualsForward) {
    auto const c = GetParam();
    std::vector<double> const m = measurementsFor(c.set);
    auto edata = makeData(referenceTimes(), m, dataSigmas);
    double const expected =
        gaussianLogLikelihood({ref::y[c.set], ref::y[c.set] + ref::nt}, m, dataSigmas);

    auto model = logp(c.set, {});
    auto fwd = simulate(*model, tight(c.linsol), edata.get());
    auto adj = simulate(*model, tight(c.linsol, SensitivityMethod::adjoint), edata.get());

    EXPECT_TRUE(close(fwd->llh, expected, 1e-8, 1e-8));
    EXPECT_TRUE(close(adj->llh, expected, 1e-8, 1e-8));
    // the gradient of the hand-written sum, with dy/dp from the reference
    for (int ip = 0; ip < np; ++ip) {
        double grad = 0.0;
        for (int it = 0; it < ref::nt; ++it)
            if (!std::isnan(m[it]))
                grad += (m[it] - ref::y[c.set][it]) / (dataSigmas[it] * dataSigmas[it]) *
                        ref::sy[c.set][it][ip];
        EXPECT_TRUE(close(fwd->sllh[ip], grad, 1e-7, 1e-8)) << "p" << ip;
        EXPECT_TRUE(close(adj->sllh[ip], fwd->sllh[ip], 1e-6, 1e-9)) << "p" << ip;
    }
}

INSTANTIATE_TEST_SUITE_P(DataAndSolvers, LogpLikelihood,
                         testing::ValuesIn(std::vector<LogpCase>{{0, LinearSolver::dense},
                                                                 {1, LinearSolver::KLU},
                                                                 {2, LinearSolver::SPGMR},
                                                                 {1, LinearSolver::band}}),
                         [](auto const &info) { return logpName(info.param); });

// No room for event records: both switching times lie beyond the limit. The
// adjoint run must still give the forward gradient, or fail visibly.
TEST(LogpEventLimit, AdjointGradientWithEventsBeyondTheLimit) {
    auto edata = makeData(referenceTimes(), measurementsFor(0), dataSigmas);
    auto model = logp(0, {});
    auto fwd = simulate(*model, tight(LinearSolver::dense), edata.get());

    model->setNMaxEvent(0);
    WarningLog log;
    auto solver = makeSolver(*model, tight(LinearSolver::dense, SensitivityMethod::adjoint));
    auto adj = kirvo::runKirvoSimulation(*solver, edata.get(), *model);
    if (adj->status == 0) {
        for (int ip = 0; ip < np; ++ip)
            EXPECT_TRUE(close(adj->sllh[ip], fwd->sllh[ip], 1e-6, 1e-9)) << "p" << ip;
    } else {
        EXPECT_EQ(adj->status, -99);
        EXPECT_FALSE(log.empty());
        for (double v : adj->sllh)
            EXPECT_TRUE(std::isnan(v));
    }
}

// ---------------------------------------------------------------------------
// An earlier start time: where the two input windows differ
//
// From t0 = -1 the roots are (2, 1 + 1e-9, -2, -1 - 1e-9), so h = (1, 1, 0, 0)
// and the variant's input h0 - h1 is off until 1e-9. Its initial state is at
// rest without input (x0 = 0 gives (p0/x7)^0.144543 = 1 with the whole chain
// at p0), so it stays there until 1e-9 and then follows the trajectory from 0.
// The base model's input (h0 alone) is on from -1 to 1 instead: two time
// units. So the variant matches the reference from 0, and not the reference
// of the base model from -1.

class LogpEarlyStart : public testing::TestWithParam<int> {};

TEST_P(LogpEarlyStart, StaysAtRestUntilTheWindowOpens) {
    int const set = GetParam();
    auto model = logp(set, referenceTimes());
    model->setT0(ref::t0_early);
    auto rdata = simulate(*model, tight(LinearSolver::KLU));

    for (int it = 0; it < ref::nt; ++it) {
        SCOPED_TRACE("t = " + std::to_string(ref::times[it]));
        for (int ix = 0; ix < nx; ++ix) {
            EXPECT_TRUE(close(rdata->x[it * nx + ix], ref::x[set][it][ix], 1e-8, 1e-8))
                << "x" << ix;
            for (int ip = 0; ip < np; ++ip)
                EXPECT_TRUE(close(rdata->sx[(it * np + ip) * nx + ix], ref::sx[set][it][ip][ix],
                                  1e-8, 1e-8))
                    << "sx" << ix << " by p" << ip;
        }
    }
    // and clearly not the base model's trajectory from the same start
    for (int it : {0, 1, 2}) {
        SCOPED_TRACE("t = " + std::to_string(ref::times[it]));
        EXPECT_GT(std::fabs(rdata->x[it * nx + 0] - ref::x_early[set][it][0]), 0.05);
        EXPECT_GT(std::fabs(rdata->x[it * nx + 2] - ref::x_early[set][it][2]), 0.05);
    }

    // the likelihood follows: the base model's from 0, not from -1
    std::vector<double> const m = measurementsFor(set);
    auto edata = makeData(referenceTimes(), m, dataSigmas);
    auto withData = simulate(*model, tight(LinearSolver::KLU), edata.get());
    double const fromZero =
        gaussianLogLikelihood({ref::y[set], ref::y[set] + ref::nt}, m, dataSigmas);
    double const baseEarly =
        gaussianLogLikelihood({ref::y_early[set], ref::y_early[set] + ref::nt}, m, dataSigmas);
    EXPECT_TRUE(close(withData->llh, fromZero, 1e-8, 1e-8));
    EXPECT_GT(std::fabs(withData->llh - baseEarly), 0.01);
}

INSTANTIATE_TEST_SUITE_P(ParameterSets, LogpEarlyStart, testing::Values(0, 1, 2),
                         [](auto const &info) { return "set" + std::to_string(info.param); });

} // namespace
