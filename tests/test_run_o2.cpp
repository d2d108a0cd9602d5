// Whole runs of a second-order plug-in through the driver, without a
// host. Compiled once per plug-in: O2TEST_CLASS_HEADER names its class
// header, O2TEST_LOGP is 1 for the variant logp_o2 (input window from
// t = 1e-9 to 1, which from the start time 0 changes the trajectory by about
// 1e-9 only, so both compare with the base model's reference).
//
// The augmented states carry the base model's forward sensitivities (against
// the SciPy reference of the base model), the likelihood and its gradient
// are the base model's, and the second derivatives of the likelihood, by the
// forward and by the adjoint method, equal central differences of the
// gradient.

#include O2TEST_CLASS_HEADER
#include "reference/quorvan_reference.h"
#include "test_run_quorvan_data.h"
#include "test_run_quorvan_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

namespace ref = quorvan_reference;
using namespace runtest;

// 32 = 8 base states + 3 blocks of 8, one block per parameter. The derivative of base state ix by
// parameter j sits at 8 + 8 * j + ix, so d x2 / d p1 is state 8 + 8 + 2 = 18. The literals 8 in
// the tests below depend on this layout.
constexpr int nx = 32;
// Output 0 is the base model's observable; outputs 1 to 3 are its derivatives by p0, p1 and p2.
constexpr int ny = 4;
constexpr int np = 3;
// Fixed at compile time, so one binary tests one plug-in. It chooses the tolerance below and
// decides whether 1e-9 counts as an event time in O2Failures.
constexpr bool kLogp = O2TEST_LOGP;
// the variant's trajectory differs from the reference by about 1e-9
constexpr double kRel = kLogp ? 1e-7 : 1e-6;
constexpr double kAbs = kLogp ? 1e-7 : 1e-7;

// Takes p unscaled and converts it to the requested scale itself, so a caller that already holds
// scaled values must not pass them here (O2Scales sets its shifted models up by hand for that
// reason). Callers whose runs get measurements pass an empty time list, because the data object
// then carries the output times.
std::unique_ptr<kirvo::Model> o2Model(std::vector<double> const &p,
                                      std::vector<double> const &times,
                                      ParameterScaling scale = ParameterScaling::none) {
    auto model = getModel();
    // The scale goes in before the parameters, since the values handed over next are already on
    // it.
    model->setParameterScale(scale);
    std::vector<double> theta = p;
    for (auto &v : theta)
        v = toScale(v, scale);
    model->setParameters(theta);
    model->setTimepoints(times);
    return model;
}

std::vector<double> referenceParameters(int set) {
    // Two pointers in braces select the range constructor: a pointer does not convert to double,
    // so this is a copy of np values and not a list of two.
    return {ref::parameters[set], ref::parameters[set] + np};
}

// Default settings for checks by finite differences. Those divide by 2 * step, about 2e-4 for a
// parameter near 1, which magnifies integration errors some 5000 times: 1e-12 becomes about 5e-9,
// still well under the 1e-6 the comparisons allow. Loosening rtol or atol here eats into that
// margin.
Settings tight(LinearSolver linsol = LinearSolver::dense,
               SensitivityOrder sensi = SensitivityOrder::none,
               SensitivityMethod method = SensitivityMethod::forward) {
    Settings s;
    s.linsol = linsol;
    s.sensi = sensi;
    s.method = method;
    s.rtol = 1e-12;
    s.atol = 1e-14;
    // Tolerances this small force many short steps, hence the generous limit.
    s.maxsteps = 100000;
    return s;
}

// ---------------------------------------------------------------------------
// The augmented states are the base model's states and forward sensitivities

struct ReferenceCase {
    int set;
    LinearSolver linsol;
};

// Used as the test's name suffix, which googletest requires to be unique within an instantiation
// and made of letters, digits and underscores. All fields therefore go into the name; two cases
// that differ in a new field not named here would collide.
std::string referenceName(ReferenceCase const &c) {
    return "set" + std::to_string(c.set) + "_" + linsolName(c.linsol);
}

// Found by argument-dependent lookup, so it has to stay in the namespace of the struct. Without it
// googletest prints the raw bytes of the case on a failure.
void PrintTo(ReferenceCase const &c, std::ostream *os) { *os << referenceName(c); }

class O2ReferenceRun : public testing::TestWithParam<ReferenceCase> {};

// Runs without solver sensitivities: the derivatives compared here are ordinary states of the
// augmented system. That checks the augmented equations by themselves, before later tests
// differentiate them once more.
TEST_P(O2ReferenceRun, BlocksAreTheBaseStatesAndTheirSensitivities) {
    auto const c = GetParam();
    auto model = o2Model(referenceParameters(c.set), referenceTimes());
    Settings s = tight(c.linsol);
    s.rtol = 1e-10;
    s.atol = 1e-12;
    auto rdata = simulate(*model, s);
    // ASSERT and not EXPECT: a wrong size ends the test here, before the flat indexing below can
    // read past the end of the arrays.
    ASSERT_EQ(rdata->x.size(), static_cast<size_t>(ref::nt * nx));
    ASSERT_EQ(rdata->y.size(), static_cast<size_t>(ref::nt * ny));
    for (int it = 0; it < ref::nt; ++it) {
        SCOPED_TRACE("t = " + std::to_string(ref::times[it]));
        for (int ix = 0; ix < 8; ++ix) {
            // Rows are output times and columns are states. For it = 2, j = 1, ix = 3 the
            // derivative below is read at 2 * 32 + 8 + 8 + 3 = 83.
            EXPECT_TRUE(close(rdata->x[it * nx + ix], ref::x[c.set][it][ix], kRel, kAbs))
                << "x" << ix;
            for (int j = 0; j < np; ++j)
                EXPECT_TRUE(close(rdata->x[it * nx + 8 + 8 * j + ix], ref::sx[c.set][it][j][ix],
                                  kRel, kAbs))
                    << "d x" << ix << " / d p" << j;
        }
        EXPECT_TRUE(close(rdata->y[it * ny], ref::y[c.set][it], kRel, kAbs));
        for (int j = 0; j < np; ++j)
            EXPECT_TRUE(close(rdata->y[it * ny + 1 + j], ref::sy[c.set][it][j], kRel, kAbs))
                << "d y / d p" << j;
        // No data are given in this run, so the sigma is the model's own, and it is compared
        // exactly. O2Likelihood relies on this value of 1 in its cases without data sigmas.
        EXPECT_EQ(rdata->sigmay[it * ny], 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(LinearSolvers, O2ReferenceRun,
                         testing::ValuesIn(std::vector<ReferenceCase>{{0, LinearSolver::dense},
                                                                      {1, LinearSolver::dense},
                                                                      {2, LinearSolver::dense},
                                                                      {1, LinearSolver::band},
                                                                      {2, LinearSolver::band},
                                                                      {0, LinearSolver::SPGMR},
                                                                      {1, LinearSolver::SPBCG},
                                                                      {2, LinearSolver::SPTFQMR},
                                                                      {0, LinearSolver::KLU},
                                                                      {1, LinearSolver::KLU},
                                                                      {2, LinearSolver::KLU}}),
                         [](auto const &info) { return referenceName(info.param); });

// States 3..7 are proportional to p0 (each starts at p0 and the equations are
// homogeneous in the chain through p0/x7): so d x_i / d p0 = x_i / p0 for
// i = 3..7, the input block does not depend on p0, and y1 = 1/p0 exactly.
TEST(O2Invariant, ChainIsProportionalToP0) {
    // These values need no reference table: the expected numbers follow from p0 alone. With p0 =
    // 1.3, y1 must be 0.76923 and its derivative by p0 -1/1.69 = -0.59172 at each output time.
    std::vector<double> const p = {1.3, 0.8, 0.6};
    auto model = o2Model(p, referenceTimes());
    model->setFixedParameters({1, 1, 0.7, 1.3});
    // Sensitivities are switched on because the last checks read sy, the derivatives of y1, which
    // is itself already a derivative.
    auto rdata = simulate(*model, tight(LinearSolver::dense, SensitivityOrder::second));
    for (int it = 0; it < ref::nt; ++it) {
        SCOPED_TRACE("t = " + std::to_string(ref::times[it]));
        const double *X = &rdata->x[it * nx];
        // The expected value is 0, where a relative tolerance means nothing, so the absolute one
        // alone decides.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(close(X[8 + i], 0.0, 0.0, 1e-10)) << i;
        for (int i = 3; i < 8; ++i)
            EXPECT_TRUE(close(X[8 + i], X[i] / p[0], 1e-8, 1e-10)) << i;
        EXPECT_TRUE(close(rdata->y[it * ny + 1], 1 / p[0], 1e-8, 1e-10));
        // and its sensitivities: -1/p0^2 by p0, nothing by p1 and p2
        EXPECT_TRUE(close(rdata->sy[(it * np + 0) * ny + 1], -1 / (p[0] * p[0]), 1e-7, 1e-9));
        EXPECT_TRUE(close(rdata->sy[(it * np + 1) * ny + 1], 0.0, 0.0, 1e-8));
        EXPECT_TRUE(close(rdata->sy[(it * np + 2) * ny + 1], 0.0, 0.0, 1e-8));
    }
}

// Sensitivities of the augmented system are the second derivatives of the
// base states: symmetric in the two parameters, and central differences of
// the first-order blocks.
TEST(O2SecondOrderStates, SensitivitiesOfTheBlocksAreSymmetricSecondDerivatives) {
    int const set = 1;
    std::vector<double> const p = referenceParameters(set);
    auto model = o2Model(p, referenceTimes());
    // First order on the augmented system is second order on the base model. This run uses KLU
    // while the shifted runs below use the dense solver, so the comparison also crosses two linear
    // solvers.
    auto rdata = simulate(*model, tight(LinearSolver::KLU, SensitivityOrder::first));
    ASSERT_EQ(rdata->sx.size(), static_cast<size_t>(ref::nt * np * nx));
    // Layout is time, then parameter, then state: ip is the parameter differentiated by last,
    // while the block inside ix says which came first.
    auto sx = [&](int it, int ip, int ix) { return rdata->sx[(it * np + ip) * nx + ix]; };
    for (int ip = 0; ip < np; ++ip) {
        std::vector<double> pu = p, pd = p;
        // The step is relative to the parameter, which keeps the truncation error of the central
        // difference near 1e-8 in relative terms. A parameter of 0 would make the step 0 and the
        // quotient NaN, so the chosen set must have none.
        double const step = 1e-4 * p[ip];
        pu[ip] += step;
        pd[ip] -= step;
        auto up = o2Model(pu, referenceTimes());
        auto down = o2Model(pd, referenceTimes());
        // The shifted runs need no sensitivities: the first derivatives to be differenced are
        // states.
        auto rUp = simulate(*up, tight());
        auto rDown = simulate(*down, tight());
        for (int it = 1; it < ref::nt; ++it) {
            SCOPED_TRACE("t = " + std::to_string(ref::times[it]) + ", p" + std::to_string(ip));
            for (int ix = 0; ix < 8; ++ix) {
                // block 0: the first-order sensitivities again
                EXPECT_TRUE(close(sx(it, ip, ix), ref::sx[set][it][ip][ix], 1e-6, 1e-7));
                for (int j = 0; j < np; ++j) {
                    // For ip = 0, j = 2, ix = 4 this is state 28, differentiated by p0. The
                    // symmetry check sets it against state 12 (block of p0) differentiated by p2,
                    // a different entry of sx. For j == ip both sides are the same entry.
                    int const ixj = 8 + 8 * j + ix;
                    double const fd =
                        (rUp->x[it * nx + ixj] - rDown->x[it * nx + ixj]) / (2 * step);
                    EXPECT_TRUE(close(sx(it, ip, ixj), fd, 1e-5, 1e-6))
                        << "d2 x" << ix << " / d p" << j << " d p" << ip;
                    EXPECT_TRUE(close(sx(it, ip, ixj), sx(it, j, 8 + 8 * ip + ix), 1e-6, 1e-8))
                        << "symmetry of x" << ix << " in p" << j << ", p" << ip;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Likelihood, gradient and second derivatives

/** sllh_ip = sum (m - y) / sigma^2 * dy/dp_ip, from the reference */
std::vector<double> referenceGradient(int set, std::vector<double> const &m,
                                      std::vector<double> const &sigma) {
    // The gradient is by the unscaled parameters; O2Scales multiplies in the chain-rule factor
    // itself.
    std::vector<double> g(np, 0.0);
    for (int it = 0; it < ref::nt; ++it) {
        // NaN marks a missing measurement. Adding a single one would turn the whole sum into NaN,
        // so the time point has to be skipped for all parameters.
        if (std::isnan(m[it]))
            continue;
        for (int ip = 0; ip < np; ++ip)
            g[ip] += (m[it] - ref::y[set][it]) / (sigma[it] * sigma[it]) * ref::sy[set][it][ip];
    }
    return g;
}

// sigmaFromData chooses whether the data object brings the noise levels or is given none, in which
// case the model's sigma of 1 applies.
struct LikelihoodCase {
    int set;
    LinearSolver linsol;
    SensitivityMethod method;
    bool sigmaFromData;
};

std::string likelihoodName(LikelihoodCase const &c) {
    return "set" + std::to_string(c.set) + "_" + linsolName(c.linsol) +
           (c.method == SensitivityMethod::adjoint ? "_adjoint" : "_forward") +
           (c.sigmaFromData ? "_dataSigma" : "_modelSigma");
}

void PrintTo(LikelihoodCase const &c, std::ostream *os) { *os << likelihoodName(c); }

// The instantiation prefix makes the parametrised suite DataSolversAndMethods/O2Likelihood. The
// plain TESTs further down under the name O2Likelihood form a suite of their own, so a filter of
// O2Likelihood.* selects those and not the cases of this fixture.
class O2Likelihood : public testing::TestWithParam<LikelihoodCase> {};

TEST_P(O2Likelihood, SecondDerivativesAreCentralDifferencesOfTheGradient) {
    auto const c = GetParam();
    std::vector<double> const m = measurementsFor(c.set);
    // Must mirror the choice made for edata just below: the expected likelihood and gradient are
    // computed with this vector, the run with the other.
    std::vector<double> const sigma =
        c.sigmaFromData ? dataSigmas : std::vector<double>(ref::nt, 1.0);
    auto edata =
        makeData(referenceTimes(), m, c.sigmaFromData ? dataSigmas : std::vector<double>{});
    std::vector<double> const p = referenceParameters(c.set);
    Settings const s = tight(c.linsol, SensitivityOrder::second, c.method);
    auto model = o2Model(p, {});
    auto rdata = simulate(*model, s, edata.get());

    std::vector<double> const y0(ref::y[c.set], ref::y[c.set] + ref::nt);
    EXPECT_TRUE(close(rdata->llh, gaussianLogLikelihood(y0, m, sigma), kRel, kAbs));
    std::vector<double> const g = referenceGradient(c.set, m, sigma);
    ASSERT_EQ(rdata->sllh.size(), static_cast<size_t>(np));
    // One row per parameter with three columns, 9 entries: of the 4 objective components the first
    // is the likelihood itself and the other 3 are its derivatives.
    ASSERT_EQ(rdata->s2llh.size(), static_cast<size_t>(np * (4 - 1)));
    for (int ip = 0; ip < np; ++ip)
        EXPECT_TRUE(close(rdata->sllh[ip], g[ip], 1e-6, 1e-7)) << "sllh " << ip;

    // the gradient at shifted parameters, from forward runs
    Settings const fd = tight(c.linsol, SensitivityOrder::second);
    // Forward runs supply the differences also when the case under test is adjoint, so an adjoint
    // result is measured against a gradient that the backward pass had no part in.
    for (int j = 0; j < np; ++j) {
        std::vector<double> pu = p, pd = p;
        double const step = 1e-4 * p[j];
        pu[j] += step;
        pd[j] -= step;
        auto up = o2Model(pu, {});
        auto down = o2Model(pd, {});
        auto rUp = simulate(*up, fd, edata.get());
        auto rDown = simulate(*down, fd, edata.get());
        for (int ip = 0; ip < np; ++ip) {
            double const h = (rUp->sllh[ip] - rDown->sllh[ip]) / (2 * step);
            // entry ip*(nJ-1) + (iJ-1): d sllh_ip / d p_(iJ-1)
            EXPECT_TRUE(close(rdata->s2llh[ip * 3 + j], h, 1e-5, 1e-6))
                << "d2 llh / d p" << ip << " d p" << j;
        }
    }
    // Compares the pairs below the diagonal with their mirror images: entries 3 and 1, 6 and 2, 7
    // and 5.
    for (int ip = 0; ip < np; ++ip)
        for (int j = 0; j < ip; ++j)
            EXPECT_TRUE(close(rdata->s2llh[ip * 3 + j], rdata->s2llh[j * 3 + ip], 1e-6, 1e-8))
                << "symmetry " << ip << ", " << j;
}

INSTANTIATE_TEST_SUITE_P(DataSolversAndMethods, O2Likelihood,
                         testing::ValuesIn(std::vector<LikelihoodCase>{
                             {0, LinearSolver::dense, SensitivityMethod::forward, true},
                             {0, LinearSolver::dense, SensitivityMethod::adjoint, true},
                             {1, LinearSolver::dense, SensitivityMethod::forward, false},
                             {1, LinearSolver::dense, SensitivityMethod::adjoint, false},
                             {2, LinearSolver::KLU, SensitivityMethod::forward, true},
                             {2, LinearSolver::KLU, SensitivityMethod::adjoint, true},
                             {1, LinearSolver::band, SensitivityMethod::adjoint, true},
                             {0, LinearSolver::SPGMR, SensitivityMethod::adjoint, false}}),
                         [](auto const &info) { return likelihoodName(info.param); });

// Numbers from an independent end-to-end computation (SciPy, forward
// sensitivities of the base model with second derivatives).
TEST(O2Likelihood, StatedNumbersByBothMethods) {
    // No sigmas are passed, so the model's 1 holds for all three measurements.
    std::vector<double> const ts = {0.5, 1.5, 3.0};
    auto edata = makeData(ts, {0.3, -0.2, 0.1}, {});
    double const llh = -3.011047958457117;
    double const sllh[np] = {0.55052135, -0.11407036, -1.05043531};
    // The p0 entry can be checked by hand. As dy/dp0 = 1/p0, sllh_0 is S / p0 with S the sum of
    // the residuals m - y, so S = 0.55052 * 1.3 = 0.71568. The second derivative is then -(3 + S)
    // / p0^2 = -3.71568 / 1.69 = -2.19863.
    double const s2llh[np][np] = {{-2.19862589, -0.83097063, 1.66622192},
                                  {-0.83097063, 2.86428041, 0.45360088},
                                  {1.66622192, 0.45360088, -2.85720439}};
    for (auto method : {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        SCOPED_TRACE(method == SensitivityMethod::adjoint ? "adjoint" : "forward");
        auto model = o2Model({1.3, 0.8, 0.6}, {});
        model->setFixedParameters({1, 1, 0.7, 1.3});
        auto rdata = simulate(*model, tight(LinearSolver::dense, SensitivityOrder::second, method),
                              edata.get());
        EXPECT_TRUE(close(rdata->llh, llh, 1e-7, 1e-8));
        for (int ip = 0; ip < np; ++ip) {
            EXPECT_TRUE(close(rdata->sllh[ip], sllh[ip], 1e-6, 1e-7)) << ip;
            for (int j = 0; j < np; ++j)
                EXPECT_TRUE(close(rdata->s2llh[ip * 3 + j], s2llh[ip][j], 1e-6, 1e-7))
                    << ip << ", " << j;
        }
    }
}

// On a logarithmic scale theta: d2 llh / d theta_i d theta_j is the
// derivative of the scaled gradient, by central differences over theta.
struct ScaleCase {
    ParameterScaling scale;
    SensitivityMethod method;
};

std::string scaleCaseName(ScaleCase const &c) {
    return std::string(scaleName(c.scale)) +
           (c.method == SensitivityMethod::adjoint ? "_adjoint" : "_forward");
}

void PrintTo(ScaleCase const &c, std::ostream *os) { *os << scaleCaseName(c); }

class O2Scales : public testing::TestWithParam<ScaleCase> {};

// On a scale the second derivative is more than the unscaled one times two factors. For ln the
// diagonal is p^2 * d2llh/dp^2 + p * dllh/dp, and the extra term comes from differentiating the
// factor. Differencing the scaled gradient over theta contains both parts, so an implementation
// that drops the second one fails on the diagonal.
TEST_P(O2Scales, SecondDerivativesOnTheScaleAreDifferencesOfTheScaledGradient) {
    auto const c = GetParam();
    int const set = 2;
    auto edata = makeData(referenceTimes(), measurementsFor(set), dataSigmas);
    std::vector<double> const p = referenceParameters(set);
    auto model = o2Model(p, {}, c.scale);
    auto rdata = simulate(*model, tight(LinearSolver::dense, SensitivityOrder::second, c.method),
                          edata.get());
    // Chain rule: dp/dtheta is p for ln and p * ln(10) for log10, applied to the unscaled
    // reference gradient.
    std::vector<double> const g = referenceGradient(set, measurementsFor(set), dataSigmas);
    for (int ip = 0; ip < np; ++ip)
        EXPECT_TRUE(close(rdata->sllh[ip], scaleFactor(p[ip], c.scale) * g[ip], 1e-6, 1e-7));

    std::vector<double> const theta = model->getParameters();
    Settings const fd = tight(LinearSolver::dense, SensitivityOrder::second);
    for (int j = 0; j < np; ++j) {
        // A purely relative step would vanish for theta near 0, which is where a parameter of 1
        // lands on a log scale. The floor keeps it at 1e-4: theta = -0.5 gives 1e-4, theta = 3
        // gives 3e-4.
        double const step = 1e-4 * std::max(1.0, std::fabs(theta[j]));
        std::vector<double> tu = theta, td = theta;
        tu[j] += step;
        td[j] -= step;
        // Built without o2Model, which would convert the already scaled values a second time.
        auto up = getModel();
        up->setParameterScale(c.scale);
        up->setParameters(tu);
        auto down = getModel();
        down->setParameterScale(c.scale);
        down->setParameters(td);
        auto rUp = simulate(*up, fd, edata.get());
        auto rDown = simulate(*down, fd, edata.get());
        for (int ip = 0; ip < np; ++ip)
            EXPECT_TRUE(close(rdata->s2llh[ip * 3 + j],
                              (rUp->sllh[ip] - rDown->sllh[ip]) / (2 * step), 1e-5, 1e-6))
                << "d2 llh / d theta" << ip << " d theta" << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, O2Scales,
                         testing::ValuesIn(std::vector<ScaleCase>{
                             {ParameterScaling::ln, SensitivityMethod::forward},
                             {ParameterScaling::ln, SensitivityMethod::adjoint},
                             {ParameterScaling::log10, SensitivityMethod::forward},
                             {ParameterScaling::log10, SensitivityMethod::adjoint}}),
                         [](auto const &info) { return scaleCaseName(info.param); });

// A parameter list shorter than the model's parameters keeps every second
// derivative of the listed parameters by all three.
TEST(O2Likelihood, ShortParameterListKeepsTheListedRows) {
    int const set = 1;
    auto edata = makeData(referenceTimes(), measurementsFor(set), dataSigmas);
    std::vector<double> const p = referenceParameters(set);
    auto full = o2Model(p, {});
    // The full run is the yardstick for both methods, so the adjoint pass with a short list is
    // also held to forward results.
    auto all = simulate(*full, tight(LinearSolver::dense, SensitivityOrder::second), edata.get());
    for (auto method : {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        auto part = o2Model(p, {});
        // Neither complete nor ascending, so rows mixed up between list position and parameter
        // index show. Position 0 is p2: its row, entries 0 to 2, must equal entries 6 to 8 of the
        // full run.
        part->setParameterList({2, 0});
        auto some = simulate(*part, tight(LinearSolver::dense, SensitivityOrder::second, method),
                             edata.get());
        // Rows shrink with the list, columns do not: the columns come from the augmented outputs,
        // which exist for all three parameters whatever is listed.
        ASSERT_EQ(some->s2llh.size(), 2u * 3u);
        int const listed[2] = {2, 0};
        for (int pos = 0; pos < 2; ++pos) {
            EXPECT_TRUE(close(some->sllh[pos], all->sllh[listed[pos]], 1e-7, 1e-9));
            for (int j = 0; j < np; ++j)
                EXPECT_TRUE(
                    close(some->s2llh[pos * 3 + j], all->s2llh[listed[pos] * 3 + j], 1e-6, 1e-8))
                    << "position " << pos << ", p" << j;
        }
    }
}

// ---------------------------------------------------------------------------
// Steady state of the augmented system at an infinite output time: the
// chain rests at p0 (base model), so its p0 block rests at 1 and the others
// at 0; by p0 only the chain's block 0 moves.

struct SteadyCase {
    LinearSolver linsol;
    // One case has 0 and the others 40; all are held to the same expected rest state.
    int newtonMaxSteps;
};

std::string steadyName(SteadyCase const &c) {
    return std::string(linsolName(c.linsol)) + "_newton" +
           std::to_string(c.newtonMaxSteps);
}

void PrintTo(SteadyCase const &c, std::ostream *os) { *os << steadyName(c); }

class O2SteadyState : public testing::TestWithParam<SteadyCase> {};

TEST_P(O2SteadyState, AugmentedSystemRestsAtTheBaseRestAndItsDerivatives) {
    auto const c = GetParam();
    int const set = 1;
    double const p0 = ref::parameters[set][0];
    auto model = o2Model(referenceParameters(set), {0.0, 20.0, infinity});
    Settings s = tight(c.linsol, SensitivityOrder::second);
    s.newtonMaxSteps = c.newtonMaxSteps;
    auto rdata = simulate(*model, s);
    // Index of the infinite output time, the last of the three; the two finite ones are not
    // compared.
    int const it = 2;
    for (int ix = 0; ix < nx; ++ix) {
        // States 3 to 7 are the chain itself, 11 to 15 are the same states in the block of p0 (8 +
        // 3 to 8 + 7), where d p0 / d p0 = 1. The input states and the blocks of p1 and p2 rest at
        // 0.
        double const expected = (ix >= 3 && ix < 8) ? p0 : (ix >= 11 && ix < 16) ? 1.0 : 0.0;
        EXPECT_TRUE(close(rdata->x[it * nx + ix], expected, 1e-6, 1e-7)) << "x" << ix;
        for (int ip = 0; ip < np; ++ip) {
            // The resting chain equals p0, so its derivative is 1. The p0 block rests at the
            // constant 1, and its own derivative is 0 again.
            double const sexpected = (ip == 0 && ix >= 3 && ix < 8) ? 1.0 : 0.0;
            EXPECT_TRUE(close(rdata->sx[(it * np + ip) * nx + ix], sexpected, 1e-5, 1e-6))
                << "sx" << ix << " by p" << ip;
        }
    }
    EXPECT_TRUE(close(rdata->y[it * ny], std::log(p0), 1e-6, 1e-8));
    EXPECT_TRUE(close(rdata->y[it * ny + 1], 1 / p0, 1e-6, 1e-8));
}

INSTANTIATE_TEST_SUITE_P(NewtonAndSimulation, O2SteadyState,
                         testing::ValuesIn(std::vector<SteadyCase>{{LinearSolver::dense, 0},
                                                                   {LinearSolver::dense, 40},
                                                                   {LinearSolver::KLU, 40}}),
                         [](auto const &info) { return steadyName(info.param); });

// ---------------------------------------------------------------------------
// Failures

/** a run expected to fail; returns its record and the warnings' text */
std::unique_ptr<kirvo::ReturnData> failingRun(kirvo::Model &model, Settings const &s,
                                              const kirvo::ExpData *edata, std::string &log) {
    WarningLog warnings;
    auto solver = makeSolver(model, s);
    auto rdata = kirvo::runKirvoSimulation(*solver, edata, model);
    // The text is copied out while the local log still exists; it is gone when the function
    // returns.
    log = warnings.text();
    return rdata;
}

TEST(O2Failures, StartExactlyAtAnEventTimeIsRefused) {
    // At t = 1 the input window closes in both plug-ins; the opening at 1e-9 is a switching time
    // of the variant alone. The output times lie after both starts, so the refusal is due to the
    // start time and not to an output time before it.
    std::vector<double> starts = {1.0};
    if (kLogp)
        starts.push_back(1e-9);
    for (double t0 : starts) {
        SCOPED_TRACE("t0 = " + std::to_string(t0));
        auto model = o2Model({1, 1, 1}, {2.0, 3.0});
        model->setT0(t0);
        std::string log;
        auto rdata = failingRun(*model, tight(), nullptr, log);
        EXPECT_NE(rdata->status, 0);
        EXPECT_NE(log.find("Simulation started in an event"), std::string::npos) << log;
        // A refused run must not leave numbers that look like a trajectory.
        for (double v : rdata->x)
            EXPECT_TRUE(std::isnan(v));
    }
}

// A first-order run of the augmented model gives the base model's
// likelihood and gradient; the second derivatives are not formed (s2llh
// stays empty), also when no measurement is present.
TEST(O2FirstOrder, LikelihoodAndGradientAreTheBaseModels) {
    std::vector<double> const m = measurementsFor(0);
    std::vector<double> const allMissing(ref::nt, std::nan(""));
    std::vector<double> const sigma(ref::nt, 1.0);
    std::vector<double> const y0(ref::y[0], ref::y[0] + ref::nt);
    // Loops over addresses, so the identity of the vector tells the two cases apart. Testing the
    // values would need a NaN check, as NaN compares unequal to itself.
    for (auto const *data : {&m, &allMissing})
        for (auto method : {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
            bool const missing = data == &allMissing;
            SCOPED_TRACE(std::string(missing ? "no measurements, " : "data, ") +
                         (method == SensitivityMethod::adjoint ? "adjoint" : "forward"));
            auto edata = makeData(referenceTimes(), *data, dataSigmas);
            auto model = o2Model(referenceParameters(0), {});
            auto rdata = simulate(
                *model, tight(LinearSolver::dense, SensitivityOrder::first, method), edata.get());
            // Checked for the run without measurements too: a data object of nothing but NaN is
            // valid input and has to succeed.
            ASSERT_EQ(rdata->status, 0);
            EXPECT_TRUE(rdata->s2llh.empty());
            // With no measurement the sums are empty, so likelihood and gradient are exactly 0 and
            // the absolute tolerances decide.
            std::vector<double> const g = missing ? std::vector<double>(np, 0.0)
                                                  : referenceGradient(0, *data, dataSigmas);
            double const llh = missing ? 0.0 : gaussianLogLikelihood(y0, *data, dataSigmas);
            EXPECT_TRUE(close(rdata->llh, llh, kRel, kAbs)) << rdata->llh;
            ASSERT_EQ(rdata->sllh.size(), static_cast<size_t>(np));
            for (int ip = 0; ip < np; ++ip)
                EXPECT_TRUE(close(rdata->sllh[ip], g[ip], 1e-6, 1e-7)) << "sllh " << ip;
        }
}

} // namespace
