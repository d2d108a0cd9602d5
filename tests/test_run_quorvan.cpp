// Whole runs of the base model through the driver, without a host: the
// trajectory and its sensitivities against an independent reference solver,
// the likelihood of data, adjoint against forward gradients, the parameter
// scales and the steady state at an infinite output time.

#include "Model_Quorvan.h"
#include "reference/quorvan_reference.h"
#include "test_run_quorvan_data.h"
#include "test_run_quorvan_support.h"


#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace ref = quorvan_reference;
using namespace runtest;

constexpr int nx = 8;
constexpr int np = 3;

std::vector<double> referenceParameters(int set) {
    return {ref::parameters[set], ref::parameters[set] + np};
}

std::unique_ptr<kirvo::Model> quorvan(int set, std::vector<double> const &times,
                                      ParameterScaling scale = ParameterScaling::none) {
    auto model = getModel();
    model->setParameterScale(scale);
    std::vector<double> theta = referenceParameters(set);
    for (auto &v : theta)
        v = toScale(v, scale);
    model->setParameters(theta);
    model->setTimepoints(times);
    return model;
}

// ---------------------------------------------------------------------------
// Trajectory, observable and forward sensitivities against the reference

struct TrajectoryCase {
    int set;
    LinearSolver linsol;
};

std::string trajectoryName(TrajectoryCase const &c) {
    return "set" + std::to_string(c.set) + "_" + linsolName(c.linsol);
}

void PrintTo(TrajectoryCase const &c, std::ostream *os) { *os << trajectoryName(c); }

class QuorvanReferenceRun : public testing::TestWithParam<TrajectoryCase> {};

TEST_P(QuorvanReferenceRun, StatesObservablesAndSensitivitiesMatchReference) {
    auto const c = GetParam();
    auto model = quorvan(c.set, referenceTimes());
    Settings s;
    s.linsol = c.linsol;
    s.sensi = SensitivityOrder::first;
    auto rdata = simulate(*model, s);

    ASSERT_EQ(rdata->nt, ref::nt);
    ASSERT_EQ(rdata->x.size(), static_cast<size_t>(ref::nt * nx));
    ASSERT_EQ(rdata->sx.size(), static_cast<size_t>(ref::nt * np * nx));
    double const rel = 1e-6, abs = 1e-7;
    for (int it = 0; it < ref::nt; ++it) {
        SCOPED_TRACE("t = " + std::to_string(ref::times[it]));
        EXPECT_EQ(rdata->ts[it], ref::times[it]);
        for (int ix = 0; ix < nx; ++ix)
            EXPECT_TRUE(close(rdata->x[it * nx + ix], ref::x[c.set][it][ix], rel, abs))
                << "x" << ix;
        EXPECT_TRUE(close(rdata->y[it], ref::y[c.set][it], rel, abs));
        EXPECT_EQ(rdata->sigmay[it], 1.0);
        for (int ip = 0; ip < np; ++ip) {
            for (int ix = 0; ix < nx; ++ix)
                EXPECT_TRUE(close(rdata->sx[(it * np + ip) * nx + ix], ref::sx[c.set][it][ip][ix],
                                  rel, abs))
                    << "sx" << ix << " by p" << ip;
            EXPECT_TRUE(close(rdata->sy[it * np + ip], ref::sy[c.set][it][ip], rel, abs))
                << "sy by p" << ip;
        }
    }
    for (int ix = 0; ix < nx; ++ix) {
        EXPECT_EQ(rdata->x0[ix], ref::x[c.set][0][ix]);
        for (int ip = 0; ip < np; ++ip)
            EXPECT_EQ(rdata->sx0[ip * nx + ix], ref::sx[c.set][0][ip][ix]);
    }
    // without data the likelihood is not defined
    EXPECT_TRUE(std::isnan(rdata->llh));
}

INSTANTIATE_TEST_SUITE_P(
    LinearSolvers, QuorvanReferenceRun,
    testing::ValuesIn(std::vector<TrajectoryCase>{
        {0, LinearSolver::dense},   {1, LinearSolver::dense},   {2, LinearSolver::dense},
        {0, LinearSolver::band},    {1, LinearSolver::band},    {2, LinearSolver::band},
        {0, LinearSolver::SPGMR},   {1, LinearSolver::SPGMR},   {2, LinearSolver::SPGMR},
        {0, LinearSolver::SPBCG},   {1, LinearSolver::SPTFQMR}, {2, LinearSolver::diag},
        {0, LinearSolver::KLU},     {1, LinearSolver::KLU},     {2, LinearSolver::KLU}}),
    [](auto const &info) { return trajectoryName(info.param); });

// A start time before 0 keeps the input on from there until t = 1.
TEST(QuorvanEarlyStart, InputActsFromTheStartTimeUntilOne) {
    auto model = quorvan(1, referenceTimes());
    model->setT0(ref::t0_early);
    Settings s;
    s.sensi = SensitivityOrder::first;
    auto rdata = simulate(*model, s);
    for (int it = 0; it < ref::nt; ++it) {
        SCOPED_TRACE("t = " + std::to_string(ref::times[it]));
        for (int ix = 0; ix < nx; ++ix)
            EXPECT_TRUE(close(rdata->x[it * nx + ix], ref::x_early[1][it][ix], 1e-6, 1e-7));
        for (int ip = 0; ip < np; ++ip)
            EXPECT_TRUE(close(rdata->sy[it * np + ip], ref::sy_early[1][it][ip], 1e-6, 1e-7));
    }
}

// ---------------------------------------------------------------------------
// Forward sensitivities against central differences of the run's own states

class QuorvanFiniteDifferences : public testing::TestWithParam<int> {};

TEST_P(QuorvanFiniteDifferences, SensitivitiesMatchCentralDifferencesOfStates) {
    int const set = GetParam();
    Settings s;
    s.rtol = 1e-12;
    s.atol = 1e-14;
    s.sensi = SensitivityOrder::first;
    auto model = quorvan(set, referenceTimes());
    auto rdata = simulate(*model, s);

    Settings plain = s;
    plain.sensi = SensitivityOrder::none;
    for (int ip = 0; ip < np; ++ip) {
        std::vector<double> p = referenceParameters(set);
        double const h = 3e-4 * p[ip];
        p[ip] += h;
        auto up = getModel();
        up->setParameters(p);
        up->setTimepoints(referenceTimes());
        p[ip] -= 2 * h;
        auto down = getModel();
        down->setParameters(p);
        down->setTimepoints(referenceTimes());
        auto rUp = simulate(*up, plain);
        auto rDown = simulate(*down, plain);
        for (int it = 1; it < ref::nt; ++it) {
            SCOPED_TRACE("p" + std::to_string(ip) + ", t = " + std::to_string(ref::times[it]));
            for (int ix = 0; ix < nx; ++ix) {
                double const fd = (rUp->x[it * nx + ix] - rDown->x[it * nx + ix]) / (2 * h);
                EXPECT_TRUE(close(rdata->sx[(it * np + ip) * nx + ix], fd, 1e-5, 1e-6))
                    << "x" << ix;
            }
            double const fdy = (rUp->y[it] - rDown->y[it]) / (2 * h);
            EXPECT_TRUE(close(rdata->sy[it * np + ip], fdy, 1e-5, 1e-6));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ParameterSets, QuorvanFiniteDifferences, testing::Values(0, 1, 2),
                         [](auto const &info) { return "set" + std::to_string(info.param); });

// ---------------------------------------------------------------------------
// Likelihood of data, and the adjoint gradient against the forward one

std::vector<double> referenceObservable(int set) { return {ref::y[set], ref::y[set] + ref::nt}; }

struct LikelihoodCase {
    int set;
    LinearSolver linsol;
    bool sigmaFromData; // otherwise the model's sigma 1 is used
};

std::string likelihoodName(LikelihoodCase const &c) {
    return "set" + std::to_string(c.set) + "_" + linsolName(c.linsol) +
           (c.sigmaFromData ? "_dataSigma" : "_modelSigma");
}

void PrintTo(LikelihoodCase const &c, std::ostream *os) { *os << likelihoodName(c); }

class QuorvanLikelihood : public testing::TestWithParam<LikelihoodCase> {};

TEST_P(QuorvanLikelihood, LikelihoodIsGaussianSumAndAdjointGradientEqualsForward) {
    auto const c = GetParam();
    std::vector<double> const m = measurementsFor(c.set);
    std::vector<double> const sigma =
        c.sigmaFromData ? dataSigmas : std::vector<double>(ref::nt, 1.0);
    auto edata = makeData(referenceTimes(), m,
                          c.sigmaFromData ? dataSigmas : std::vector<double>{});
    double const expected = gaussianLogLikelihood(referenceObservable(c.set), m, sigma);

    Settings s;
    s.linsol = c.linsol;
    s.sensi = SensitivityOrder::first;
    auto model = quorvan(c.set, {});
    auto fwd = simulate(*model, s, edata.get());
    s.method = SensitivityMethod::adjoint;
    auto adj = simulate(*model, s, edata.get());

    EXPECT_TRUE(close(fwd->llh, expected, 1e-7, 1e-7));
    EXPECT_TRUE(close(adj->llh, expected, 1e-7, 1e-7));
    // the data's time points reached the record; the model got its own back
    EXPECT_EQ(fwd->ts, referenceTimes());
    EXPECT_TRUE(model->getTimepoints().empty());
    ASSERT_EQ(adj->sllh.size(), static_cast<size_t>(np));
    for (int ip = 0; ip < np; ++ip) {
        EXPECT_TRUE(std::isfinite(fwd->sllh[ip]));
        EXPECT_TRUE(close(adj->sllh[ip], fwd->sllh[ip], 1e-6, 1e-9)) << "p" << ip;
    }
    // chi2: the sum of squared weighted residuals of the measured points
    double chi2 = 0.0;
    for (int it = 0; it < ref::nt; ++it)
        if (!std::isnan(m[it]))
            chi2 += std::pow((m[it] - ref::y[c.set][it]) / sigma[it], 2);
    EXPECT_TRUE(close(fwd->chi2, chi2, 1e-6, 1e-7));
}

INSTANTIATE_TEST_SUITE_P(
    DataAndSolvers, QuorvanLikelihood,
    testing::ValuesIn(std::vector<LikelihoodCase>{{0, LinearSolver::dense, true},
                                                  {1, LinearSolver::dense, true},
                                                  {2, LinearSolver::dense, false},
                                                  {0, LinearSolver::band, false},
                                                  {1, LinearSolver::SPGMR, true},
                                                  {2, LinearSolver::KLU, true},
                                                  {1, LinearSolver::KLU, false}}),
    [](auto const &info) { return likelihoodName(info.param); });

// Many output times, a small step limit per call: the adjoint run stores
// several checkpoints in the stretch after the event.
struct CheckpointCase {
    LinearSolver linsol;
    kirvo::InterpolationType interp;
    double tend;
};

std::string checkpointName(CheckpointCase const &c) {
    return std::string(linsolName(c.linsol)) +
           (c.interp == kirvo::InterpolationType::hermite ? "_hermite" : "_polynomial") +
           "_tend" + std::to_string(static_cast<int>(c.tend));
}

void PrintTo(CheckpointCase const &c, std::ostream *os) { *os << checkpointName(c); }

class QuorvanCheckpoints : public testing::TestWithParam<CheckpointCase> {};

TEST_P(QuorvanCheckpoints, AdjointGradientEqualsForwardOverManyCheckpoints) {
    auto const c = GetParam();
    std::vector<double> ts, m;
    for (double t = 0.0; t <= c.tend + 1e-12; t += 0.25) {
        ts.push_back(t);
        m.push_back(-0.3 + 0.2 * std::sin(t));
    }
    m[6] = missing;
    auto edata = makeData(ts, m, std::vector<double>(ts.size(), 0.7));

    Settings s;
    s.linsol = c.linsol;
    s.interp = c.interp;
    s.sensi = SensitivityOrder::first;
    auto model = quorvan(1, {});
    auto fwd = simulate(*model, s, edata.get());
    s.method = SensitivityMethod::adjoint;
    s.maxsteps = 100; // also the checkpoint spacing
    auto adj = simulate(*model, s, edata.get());

    // the stretch after the event alone takes several times the checkpoint spacing
    ASSERT_FALSE(adj->numsteps.empty());
    EXPECT_GT(adj->numsteps.back(), 3 * s.maxsteps);
    EXPECT_TRUE(close(adj->llh, fwd->llh, 1e-9, 1e-9));
    for (int ip = 0; ip < np; ++ip)
        EXPECT_TRUE(close(adj->sllh[ip], fwd->sllh[ip], 1e-6, 1e-9)) << "p" << ip;
}

INSTANTIATE_TEST_SUITE_P(
    SmallStepLimit, QuorvanCheckpoints,
    testing::ValuesIn(std::vector<CheckpointCase>{
        {LinearSolver::dense, kirvo::InterpolationType::hermite, 40.0},
        {LinearSolver::KLU, kirvo::InterpolationType::polynomial, 40.0},
        {LinearSolver::dense, kirvo::InterpolationType::polynomial, 150.0}}),
    [](auto const &info) { return checkpointName(info.param); });

// A pre-simulation from 0.5 to the start time 2 crosses the event at t = 1:
// the run must equal a run started at 0.5, with the input on until 1, in
// states, sensitivities, likelihood and gradient (forward and adjoint).
class QuorvanPresimulation : public testing::TestWithParam<SensitivityMethod> {};

TEST_P(QuorvanPresimulation, EqualsARunFromThePresimulationStart) {
    std::vector<double> const ts = {2.0, 3.0, 5.0, 10.0, 20.0};
    std::vector<double> const m = {-0.9, missing, -0.4, -0.2, -0.1};
    std::vector<double> const sigma = {0.5, 0.5, 0.8, 1.0, 0.6};
    auto presimData = makeData(ts, m, sigma);
    presimData->presimulationTime = 1.5;
    auto directData = makeData(ts, m, sigma);

    Settings s;
    s.sensi = SensitivityOrder::first;
    auto direct = quorvan(1, {});
    direct->setT0(0.5);
    auto expected = simulate(*direct, s, directData.get());

    s.method = GetParam();
    auto model = quorvan(1, {});
    model->setT0(2.0);
    auto rdata = simulate(*model, s, presimData.get());

    for (int ix = 0; ix < nx; ++ix) {
        // the state at the start time is the pre-simulation's end
        EXPECT_TRUE(close(rdata->x0[ix], expected->x[ix], 1e-7, 1e-9)) << "x0 " << ix;
        for (int ip = 0; ip < np; ++ip)
            EXPECT_TRUE(close(rdata->sx0[ip * nx + ix], expected->sx[ip * nx + ix], 1e-6, 1e-8))
                << "sx0 " << ix << " by p" << ip;
    }
    for (size_t i = 0; i < ts.size() * nx; ++i)
        EXPECT_TRUE(close(rdata->x[i], expected->x[i], 1e-7, 1e-9)) << "x " << i;
    if (GetParam() == SensitivityMethod::forward) {
        for (size_t i = 0; i < rdata->sx.size(); ++i)
            EXPECT_TRUE(close(rdata->sx[i], expected->sx[i], 1e-6, 1e-8)) << "sx " << i;
    }
    EXPECT_TRUE(close(rdata->llh, expected->llh, 1e-8, 1e-9));
    for (int ip = 0; ip < np; ++ip)
        EXPECT_TRUE(close(rdata->sllh[ip], expected->sllh[ip], 1e-6, 1e-9)) << "p" << ip;
}

INSTANTIATE_TEST_SUITE_P(Methods, QuorvanPresimulation,
                         testing::Values(SensitivityMethod::forward, SensitivityMethod::adjoint),
                         [](testing::TestParamInfo<SensitivityMethod> const &info) {
                             return std::string(info.param == SensitivityMethod::forward
                                                    ? "forward"
                                                    : "adjoint");
                         });

// Output times before the start time hold the initial state; an adjoint run
// must then succeed like the forward run and give its gradient.
TEST(QuorvanOutputsBeforeStart, AdjointGradientEqualsForward) {
    std::vector<double> const ts = {0.0, 0.25, 0.5, 1.0, 2.0, 5.0};
    auto edata = makeData(ts, {0.2, 0.1, -0.1, missing, -0.5, -0.3},
                          std::vector<double>(ts.size(), 0.6));
    Settings s;
    s.sensi = SensitivityOrder::first;
    auto model = quorvan(1, {});
    model->setT0(0.5);
    auto fwd = simulate(*model, s, edata.get());
    s.method = SensitivityMethod::adjoint;
    auto adj = simulate(*model, s, edata.get());
    for (int it = 0; it < 3; ++it)
        for (int ix = 0; ix < nx; ++ix)
            EXPECT_EQ(fwd->x[it * nx + ix], ref::x[1][0][ix]) << "t = " << ts[it];
    EXPECT_TRUE(close(adj->llh, fwd->llh, 1e-9, 1e-9));
    for (int ip = 0; ip < np; ++ip)
        EXPECT_TRUE(close(adj->sllh[ip], fwd->sllh[ip], 1e-6, 1e-9)) << "p" << ip;
}

// With no room for event records every event lies beyond the limit: an
// adjoint run must still give the forward gradient, or fail visibly.
TEST(QuorvanEventLimit, AdjointGradientWithEventsBeyondTheLimit) {
    auto edata = makeData(referenceTimes(), measurementsFor(1), dataSigmas);
    Settings s;
    s.sensi = SensitivityOrder::first;
    auto model = quorvan(1, {});
    auto fwd = simulate(*model, s, edata.get());

    model->setNMaxEvent(0);
    s.method = SensitivityMethod::adjoint;
    WarningLog log;
    auto solver = makeSolver(*model, s);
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
// Output times within rounding of the event at t = 1 (or of the start time):
// grids built by summation land one ulp off, and a run must still succeed
// with the state there, for states only, forward and adjoint, and a gradient
// that matches a central difference of llh.

struct NearEventCase {
    const char *name;
    std::vector<double> ts;
    double t0;
    double presimulation = 0.0; // from t0 - presimulation to t0
};

std::string nearEventName(testing::TestParamInfo<NearEventCase> const &info) {
    return info.param.name;
}

void PrintTo(NearEventCase const &c, std::ostream *os) { *os << c.name; }

std::vector<double> summedGrid(double step, int n) {
    std::vector<double> ts;
    double t = 0.0;
    for (int k = 0; k <= n; ++k, t += step)
        ts.push_back(t);
    return ts;
}

class QuorvanNearEventTimes : public testing::TestWithParam<NearEventCase> {};

TEST_P(QuorvanNearEventTimes, RunSucceedsWithTheStateThereAndTheGradientOfLlh) {
    auto const c = GetParam();
    int const set = 1;
    std::vector<double> m;
    for (double t : c.ts)
        m.push_back(-0.3 + 0.4 * std::sin(3 * t));
    auto edata = makeData(c.ts, m, std::vector<double>(c.ts.size(), 0.6));
    edata->presimulationTime = c.presimulation;
    auto model = quorvan(set, {});
    model->setT0(c.t0);

    Settings s;
    s.rtol = 1e-12;
    s.atol = 1e-14;
    auto plain = simulate(*model, s, edata.get());
    s.sensi = SensitivityOrder::first;
    auto fwd = simulate(*model, s, edata.get());
    s.method = SensitivityMethod::adjoint;
    auto adj = simulate(*model, s, edata.get());
    ASSERT_EQ(plain->status, 0);
    ASSERT_EQ(fwd->status, 0);
    ASSERT_EQ(adj->status, 0);

    // an output within rounding of a reference time holds the state there
    // (the event only switches the input: the states are continuous)
    for (std::size_t it = 0; it < c.ts.size(); ++it) {
        for (int ir = 0; ir < ref::nt; ++ir) {
            if (c.t0 != 0.0 || std::fabs(c.ts[it] - ref::times[ir]) > 1e-12)
                continue;
            SCOPED_TRACE("t = " + std::to_string(c.ts[it]));
            for (int ix = 0; ix < nx; ++ix) {
                EXPECT_TRUE(close(plain->x[it * nx + ix], ref::x[set][ir][ix], 1e-7, 1e-9));
                EXPECT_TRUE(close(fwd->x[it * nx + ix], ref::x[set][ir][ix], 1e-7, 1e-9));
                EXPECT_TRUE(close(adj->x[it * nx + ix], ref::x[set][ir][ix], 1e-7, 1e-9));
                for (int ip = 0; ip < np; ++ip)
                    EXPECT_TRUE(close(fwd->sx[(it * np + ip) * nx + ix],
                                      ref::sx[set][ir][ip][ix], 1e-6, 1e-8))
                        << "sx" << ix << " by p" << ip;
            }
        }
    }
    EXPECT_TRUE(close(fwd->llh, plain->llh, 1e-9, 1e-9));
    EXPECT_TRUE(close(adj->llh, plain->llh, 1e-9, 1e-9));
    if (c.presimulation > 0) {
        // the pre-simulation continues into the run: as a run from its start
        auto direct = quorvan(set, {});
        direct->setT0(c.t0 - c.presimulation);
        auto directData = makeData(c.ts, m, edata->getObservedDataStdDev());
        Settings sd = s;
        sd.sensi = SensitivityOrder::none;
        auto expected = simulate(*direct, sd, directData.get());
        for (std::size_t i = 0; i < expected->x.size(); ++i) {
            EXPECT_TRUE(close(plain->x[i], expected->x[i], 1e-8, 1e-10)) << "x[" << i << "]";
            EXPECT_TRUE(close(adj->x[i], expected->x[i], 1e-8, 1e-10)) << "x[" << i << "]";
        }
    }

    Settings noSensis = s;
    noSensis.sensi = SensitivityOrder::none;
    std::vector<double> const p = referenceParameters(set);
    for (int ip = 0; ip < np; ++ip) {
        double const h = 1e-4 * p[ip];
        std::vector<double> shifted = p;
        shifted[ip] = p[ip] + h;
        model->setParameters(shifted);
        double const llhUp = simulate(*model, noSensis, edata.get())->llh;
        shifted[ip] = p[ip] - h;
        model->setParameters(shifted);
        double const llhDown = simulate(*model, noSensis, edata.get())->llh;
        model->setParameters(p);
        double const fd = (llhUp - llhDown) / (2 * h);
        EXPECT_TRUE(close(fwd->sllh[ip], fd, 1e-5, 1e-7)) << "forward, p" << ip;
        EXPECT_TRUE(close(adj->sllh[ip], fd, 1e-5, 1e-7)) << "adjoint, p" << ip;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, QuorvanNearEventTimes,
    testing::ValuesIn(std::vector<NearEventCase>{
        {"ulpBelow", {0.0, 0.5, std::nextafter(1.0, 0.0), 2.0}, 0.0},
        {"ulpAbove", {0.0, 0.5, std::nextafter(1.0, 2.0), 2.0}, 0.0},
        {"belowAtAbove",
         {0.0, 0.5, std::nextafter(1.0, 0.0), 1.0, std::nextafter(1.0, 2.0), 2.0},
         0.0},
        {"fewUlpsAbove", {0.0, 0.5, 1.0, 1.0 + 4e-16, 1.0 + 9e-16, 2.0}, 0.0},
        {"repeatedAtEvent", {0.0, 0.5, 1.0, 1.0, 1.0, 2.0}, 0.0},
        {"repeatedAboveEvent",
         {0.0, 0.5, std::nextafter(1.0, 2.0), std::nextafter(1.0, 2.0), 2.0},
         0.0},
        {"summedTenths", summedGrid(0.1, 20), 0.0},
        {"lastUlpAboveEvent", {0.0, 0.5, 1.0, std::nextafter(1.0, 2.0)}, 0.0},
        {"ulpAboveThenSteadyState", {0.0, 0.5, std::nextafter(1.0, 2.0), infinity}, 0.0},
        {"ulpAfterStart", {0.5, std::nextafter(0.5, 1.0), 1.0, 2.0}, 0.5},
        {"presimulationEndsAnUlpAfterEvent",
         {std::nextafter(1.0, 2.0), 2.0, 5.0},
         std::nextafter(1.0, 2.0),
         0.5}}),
    nearEventName);

// ---------------------------------------------------------------------------
// Derivatives on the parameters' scale

struct ScaleCase {
    int set;
    ParameterScaling scale;
};

std::string scaleCaseName(ScaleCase const &c) {
    return "set" + std::to_string(c.set) + "_" + scaleName(c.scale);
}

void PrintTo(ScaleCase const &c, std::ostream *os) { *os << scaleCaseName(c); }

class QuorvanScales : public testing::TestWithParam<ScaleCase> {};

TEST_P(QuorvanScales, DerivativesMatchFiniteDifferencesOnTheScale) {
    auto const c = GetParam();
    auto edata = makeData(referenceTimes(), measurementsFor(c.set), dataSigmas);
    Settings s;
    s.rtol = 1e-12;
    s.atol = 1e-14;
    s.sensi = SensitivityOrder::first;
    auto model = quorvan(c.set, referenceTimes(), c.scale);
    auto fwd = simulate(*model, s, edata.get());
    Settings sa = s;
    sa.method = SensitivityMethod::adjoint;
    auto adj = simulate(*model, sa, edata.get());

    Settings plain = s;
    plain.sensi = SensitivityOrder::none;
    std::vector<double> const theta = model->getParameters();
    for (int ip = 0; ip < np; ++ip) {
        SCOPED_TRACE("p" + std::to_string(ip));
        double const h = 1e-4 * std::max(1.0, std::fabs(theta[ip]));
        std::vector<double> shifted = theta;
        shifted[ip] = theta[ip] + h;
        auto up = quorvan(c.set, referenceTimes(), c.scale);
        up->setParameters(shifted);
        shifted[ip] = theta[ip] - h;
        auto down = quorvan(c.set, referenceTimes(), c.scale);
        down->setParameters(shifted);
        auto rUp = simulate(*up, plain, edata.get());
        auto rDown = simulate(*down, plain, edata.get());

        double const fdllh = (rUp->llh - rDown->llh) / (2 * h);
        EXPECT_TRUE(close(fwd->sllh[ip], fdllh, 1e-5, 1e-7));
        EXPECT_TRUE(close(adj->sllh[ip], fwd->sllh[ip], 1e-6, 1e-9));
        double const factor = scaleFactor(ref::parameters[c.set][ip], c.scale);
        for (int it = 1; it < ref::nt; ++it) {
            SCOPED_TRACE("t = " + std::to_string(ref::times[it]));
            for (int ix = 0; ix < nx; ++ix) {
                double const sxScaled = fwd->sx[(it * np + ip) * nx + ix];
                double const fd = (rUp->x[it * nx + ix] - rDown->x[it * nx + ix]) / (2 * h);
                EXPECT_TRUE(close(sxScaled, fd, 1e-5, 1e-6)) << "x" << ix;
                EXPECT_TRUE(close(sxScaled, factor * ref::sx[c.set][it][ip][ix], 1e-6, 1e-7))
                    << "x" << ix;
            }
            EXPECT_TRUE(close(fwd->sy[it * np + ip], factor * ref::sy[c.set][it][ip], 1e-6, 1e-7));
        }
        // the initial sensitivities are converted too
        EXPECT_TRUE(close(fwd->sx0[ip * nx + 7], factor * ref::sx[c.set][0][ip][7], 1e-12, 0.0));
    }
    // states, observables and the likelihood itself are never rescaled
    EXPECT_TRUE(close(fwd->x[2 * nx + 7], ref::x[c.set][2][7], 1e-6, 1e-7));
    EXPECT_TRUE(close(fwd->llh, adj->llh, 1e-9, 1e-9));
}

INSTANTIATE_TEST_SUITE_P(Scales, QuorvanScales,
                         testing::ValuesIn(std::vector<ScaleCase>{
                             {0, ParameterScaling::none},
                             {1, ParameterScaling::none},
                             {1, ParameterScaling::ln},
                             {2, ParameterScaling::ln},
                             {1, ParameterScaling::log10},
                             {2, ParameterScaling::log10}}),
                         [](auto const &info) { return scaleCaseName(info.param); });

// ---------------------------------------------------------------------------
// Steady state at an infinite output time
//
// After t = 1 the input is off: states 0..2 decay to 0 (their block loses mass
// at rate k2/k3), and with x0 = 0 the chain is at rest exactly when
// (p0/x7)^0.144543 = 1 with all chain states equal, so the steady state is
// (0, 0, 0, p0, p0, p0, p0, p0). There the Jacobian is regular (the chain's
// determinant is -0.144543 (4/p1)^5), and J sx = -dxdotdp gives
// sx = (0, 0, 0, 1, 1, 1, 1, 1) for p0 and 0 for p1 and p2.
// Newton's method from the state at t = 20 converges at once (status 1). From
// the state at t = 2 (chain near 0.2, far below p0 = 2.5) its damped steps head
// for the degenerate rest state with the whole chain at 0 and do not converge
// within 40 trials, so the integration decides (status 2), as it does when
// Newton's method is switched off.

struct SteadyStateCase {
    LinearSolver linsol;
    int newtonMaxSteps;
    int before;         // index of the reference time before the infinite one
    int expectedStatus; // the search's newton_status
};

std::string steadyName(SteadyStateCase const &c) {
    return std::string(linsolName(c.linsol)) + "_newton" +
           std::to_string(c.newtonMaxSteps) + "_from" +
           std::to_string(static_cast<int>(ref::times[c.before]));
}

void PrintTo(SteadyStateCase const &c, std::ostream *os) { *os << steadyName(c); }

class QuorvanSteadyState : public testing::TestWithParam<SteadyStateCase> {};

TEST_P(QuorvanSteadyState, InfiniteOutputTimeReachesTheRestingState) {
    auto const c = GetParam();
    int const set = 1;
    double const p0 = ref::parameters[set][0];
    auto model = quorvan(set, {0.0, ref::times[c.before], infinity});
    Settings s;
    s.linsol = c.linsol;
    s.sensi = SensitivityOrder::first;
    s.newtonMaxSteps = c.newtonMaxSteps;
    auto rdata = simulate(*model, s);

    EXPECT_EQ(rdata->newton_status, c.expectedStatus);
    // the finite time point before it is the ordinary trajectory
    for (int ix = 0; ix < nx; ++ix)
        EXPECT_TRUE(close(rdata->x[nx + ix], ref::x[set][c.before][ix], 1e-6, 1e-7));
    int const it = 2;
    for (int ix = 0; ix < nx; ++ix) {
        double const expected = ix < 3 ? 0.0 : p0;
        EXPECT_TRUE(close(rdata->x[it * nx + ix], expected, 1e-6, 1e-8)) << "x" << ix;
        for (int ip = 0; ip < np; ++ip) {
            double const sexpected = (ip == 0 && ix >= 3) ? 1.0 : 0.0;
            EXPECT_TRUE(close(rdata->sx[(it * np + ip) * nx + ix], sexpected, 1e-5, 1e-6))
                << "sx" << ix << " by p" << ip;
        }
    }
    EXPECT_TRUE(close(rdata->y[it], std::log(p0), 1e-6, 1e-8));
    EXPECT_TRUE(close(rdata->sy[it * np + 0], 1.0 / p0, 1e-5, 1e-6));
    EXPECT_TRUE(close(rdata->sy[it * np + 1], 0.0, 0.0, 1e-6));
    EXPECT_TRUE(close(rdata->sy[it * np + 2], 0.0, 0.0, 1e-6));
}

INSTANTIATE_TEST_SUITE_P(NewtonAndSimulation, QuorvanSteadyState,
                         testing::ValuesIn(std::vector<SteadyStateCase>{
                             {LinearSolver::dense, 0, 3, 2},
                             {LinearSolver::KLU, 0, 3, 2},
                             {LinearSolver::dense, 40, 3, 2},
                             {LinearSolver::dense, 40, 6, 1},
                             {LinearSolver::KLU, 40, 6, 1}}),
                         [](auto const &info) { return steadyName(info.param); });

} // namespace
