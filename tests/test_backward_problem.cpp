// Backward (adjoint) problem: the gradient of the log-likelihood against the
// forward-sensitivity gradient and the closed-form one.

#include "fixtures/problem_models.h"
#include "fixtures/problem_run.h"

#include "kirvo/solver_cvodes.h"

#include "../src/adjoint_checkpoints.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <vector>

namespace kirvo {
namespace {

using problemfix::DecayModel;
using problemfix::LevelMarkerModel;
using problemfix::MarkerModel;
using problemfix::PulseModel;
using problemfix::RateSwitchModel;
using problemfix::SwitchedSourceDaeModel;
using problemfix::RelaxModel;
using problemfix::simulate;
using problemfix::WarningCapture;

// Stands for a missing measurement: exactObjective skips entries holding it, and the gradient test
// feeds one to both sensitivity methods.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// As an output time it asks for the steady state instead of a point on the trajectory.
constexpr double inf = std::numeric_limits<double>::infinity();

/** log-likelihood and its gradient from the closed-form decay solution */
struct ExactObjective {
    double llh = 0.0;
    double dllhda = 0.0;
    double dllhdb = 0.0;
};

// Reference values for the decay tests. The state is taken at tEval[i], not ts[i], because an
// output time before the start is handled at the start; ts supplies only the number of points, so
// m and tEval must be at least as long.
ExactObjective exactObjective(DecayModel const &model,
                              std::vector<double> const &ts,
                              std::vector<double> const &m, double sigma,
                              std::vector<double> const &tEval) {
    ExactObjective o;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        // Skipping the whole iteration also drops the normalisation term, so a missing point adds
        // nothing to llh either.
        if (std::isnan(m[i]))
            continue;
        double const t = tEval[i];
        double const r = (model.xExact(t) - m[i]) / sigma;
        // The log term can be negative, so llh may be positive: with sigma 0.3 and a zero
        // residual, a point adds about 0.285.
        o.llh -= 0.5 * std::log(2.0 * M_PI * sigma * sigma) + 0.5 * r * r;
        // r already holds one division by sigma, so r / sigma is (x - m) / sigma^2, the derivative
        // of the quadratic term by x. The normalisation term does not depend on a or b and drops
        // out.
        o.dllhda -= r / sigma * model.dxdaExact(t);
        o.dllhdb -= r / sigma * model.dxdbExact(t);
    }
    return o;
}

// The tolerance scales with the expected value, so the trusted reference goes first. An expected
// value of zero would demand exact equality; gradients that should vanish need EXPECT_NEAR with an
// absolute bound instead.
void expectRel(double expected, double actual, double rel, const char *what) {
    EXPECT_NEAR(expected, actual, rel * std::fabs(expected)) << what;
}

// The cases are built by position, so the order of the fields matters. The checkpoint count comes
// last with a default of 0, which turns its check off, so that short runs can leave it out.
struct GradientCase {
    const char *name;
    LinearSolver linsol;
    /** maxsteps; the steps between adjoint checkpoints are at most that */
    int maxsteps;
    /** output times 0.5, ... every dt up to tend */
    double dt;
    double tend;
    /** decay rate */
    double a;
    /** threshold of the third root (100: never reached) */
    double k3;
    /** the last stretch must take more than this many checkpoint intervals */
    int checkpointIntervals = 0;
};

// Found by the test framework through ADL, so a failing case prints its name instead of its bytes.
void PrintTo(GradientCase const &c, std::ostream *os) { *os << c.name; }

class DecayGradient : public ::testing::TestWithParam<GradientCase> {};

// Data before and after the jump at t = 1 and the falling root at t = 2,
// with one missing measurement before the jump.
TEST_P(DecayGradient, AdjointEqualsForwardAndClosedForm) {
    GradientCase const &c = GetParam();
    std::vector<double> ts, m;
    // The grid starts at 0.5 and need not hit tend: dt 0.4 with tend 3.0 gives 0.5, 0.9 and so on
    // up to 2.9. The small slack keeps an end point that rounding in the repeated addition has
    // pushed just past tend.
    for (double t = 0.5; t <= c.tend + 1e-12; t += c.dt) {
        ts.push_back(t);
        // The measurements lie between 0.2 and 0.8 and are not meant to fit the model; the
        // residuals they leave are what gives the gradient something to measure.
        m.push_back(std::sin(3.0 * t) * 0.3 + 0.5);
    }
    m.at(1) = nan; // t = 0.5 + dt, before the jump
    // Holds only for dt below 0.5, for example 0.5 + 0.45 = 0.95. A larger dt would move the
    // missing point to the jump or past it, and the case would no longer test what it is for.
    ASSERT_LT(ts.at(1), 1.0);
    // Must equal the second fixed parameter of the two models below, since the reference and the
    // simulation have to use the same noise level.
    double const sigma = 0.3;

    // Each run gets a fresh solver and data object. The model comes in by reference because its h
    // is read after the run.
    auto runWith = [&](SensitivityMethod method, DecayModel &model) {
        model.setTimepoints(ts);
        CVodeSolver solver;
        problemfix::configure(solver, SensitivityOrder::first, method,
                           c.linsol);
        solver.setMaxSteps(c.maxsteps);
        ExpData edata(model);
        edata.setObservedData(m);
        auto run = simulate(model, solver, &edata);
        return run;
    };

    // One model for each method, so that neither run starts from the state the other left behind,
    // and adjModel.h shows the adjoint run alone. fwdModel also supplies the closed-form solution.
    DecayModel fwdModel(c.a, 0.4, {2.0, 0.3, 2.0, c.k3}),
        adjModel(c.a, 0.4, {2.0, 0.3, 2.0, c.k3});
    auto fsa = runWith(SensitivityMethod::forward, fwdModel);
    auto asa = runWith(SensitivityMethod::adjoint, adjModel);
    ExactObjective const exact =
        exactObjective(fwdModel, ts, m, sigma, ts);

    expectRel(exact.llh, fsa.rdata->llh, 1e-9, "llh forward");
    expectRel(exact.llh, asa.rdata->llh, 1e-9, "llh adjoint");
    expectRel(exact.dllhda, fsa.rdata->sllh.at(0), 1e-7, "forward dllh/da");
    expectRel(exact.dllhdb, fsa.rdata->sllh.at(1), 1e-7, "forward dllh/db");
    // The adjoint gradient is compared with the forward one and, below, with the closed form. If
    // only the adjoint comparisons fail, the forward run and the reference agree and the backward
    // pass is the place to look.
    expectRel(fsa.rdata->sllh.at(0), asa.rdata->sllh.at(0), 1e-6,
              "adjoint dllh/da");
    expectRel(fsa.rdata->sllh.at(1), asa.rdata->sllh.at(1), 1e-6,
              "adjoint dllh/db");
    expectRel(exact.dllhda, asa.rdata->sllh.at(0), 1e-6, "adjoint vs exact");
    expectRel(exact.dllhdb, asa.rdata->sllh.at(1), 1e-6, "adjoint vs exact");

    // the backward pass undid both events
    EXPECT_EQ((std::vector<realtype>{0.0, 1.0, c.k3 < 2.0 ? 1.0 : 0.0}),
              adjModel.h);
    // Two events cut the run into three stretches. A third root with a threshold below 2.0, as in
    // the case with 1.2, adds two more.
    EXPECT_EQ(c.k3 < 2.0 ? 5u : 3u, asa.fwd->stretches.size());
    // long runs: the last stretch needs more steps than one checkpoint holds
    if (c.checkpointIntervals > 0) {
        // Takes the interval from the same function as the core, so the check follows a change
        // there. It fails if the run becomes too short to cross the wanted number of checkpoints,
        // even when the gradient is right.
        long const interval = detail::adjointCheckpointInterval(c.maxsteps);
        EXPECT_GT(asa.rdata->numsteps.at(ts.size() - 1),
                  c.checkpointIntervals * interval);
    }
    // Makes sure that the gradient came from a real backward integration.
    EXPECT_GT(asa.rdata->numstepsB.at(0), 0);
}

// The values after the solver kind are maxsteps, dt, tend, a and k3, then the optional checkpoint
// count. The long runs use the slow rate 0.05, and their output grids are long too: dt 0.37 up to
// 700 gives 1891 output times. The names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Problems, DecayGradient,
    ::testing::Values(GradientCase{"klu", LinearSolver::KLU, 10000, 0.45,
                                   3.5, 0.7, 100.0},
                      GradientCase{"dense", LinearSolver::dense, 10000, 0.4,
                                   3.0, 0.7, 100.0},
                      // maxsteps 0: the integrator's own step limit
                      GradientCase{"integrator_step_limit", LinearSolver::dense,
                                   0, 0.4, 3.0, 0.7, 100.0},
                      GradientCase{"secondary_events", LinearSolver::dense,
                                   10000, 0.4, 3.0, 0.7, 1.2},
                      GradientCase{"checkpoints", LinearSolver::dense, 80,
                                   0.2, 60.0, 0.05, 100.0, 3},
                      // the step limit far above the fixed interval
                      GradientCase{"checkpoints_fixed_interval",
                                   LinearSolver::KLU, 100000, 0.37, 700.0,
                                   0.05, 100.0, 2}),
    [](auto const &info) { return std::string(info.param.name); });

// Events past the limit are not reported, but the backward pass must still
// undo them.
TEST(BackwardEvents, EventsPastTheLimitKeepTheGradient) {
    std::vector<double> const ts = {0.5, 1.5, 2.5, 3.0};
    std::vector<double> const m = {1.2, 0.9, 0.3, 0.2};
    DecayModel model;
    // With a limit of 0 both events of the run are past it, hence the two warnings expected below.
    model.setNMaxEvent(0);
    model.setTimepoints(ts);
    CVodeSolver solver;
    problemfix::configure(solver, SensitivityOrder::first,
                       SensitivityMethod::adjoint, LinearSolver::dense);
    ExpData edata(model);
    edata.setObservedData(m);
    // Must exist before simulate, since it only keeps warnings raised while it lives.
    WarningCapture warnings;
    auto run = simulate(model, solver, &edata);
    EXPECT_EQ(2, warnings.count("KIRVO:mex:TOO_MUCH_EVENT"));
    // Both events are still counted although neither is reported; the backward pass needs them to
    // undo the jumps.
    EXPECT_EQ(2, run.fwd->iroot);
    ExactObjective const exact = exactObjective(model, ts, m, 0.3, ts);
    expectRel(exact.dllhda, run.rdata->sllh.at(0), 1e-6, "dllh/da");
    expectRel(exact.dllhdb, run.rdata->sllh.at(1), 1e-6, "dllh/db");
    // These are the values at the start of the run, so both events were undone in spite of the
    // limit.
    EXPECT_EQ((std::vector<realtype>{0.0, 1.0, 0.0}), model.h);
}

// An event output at the crossing (its time) and, at the last output time,
// the root value of the slot left over: both objective terms move with the
// parameters, through the state at the crossing and at the end.
TEST(BackwardEvents, EventOutputsEnterTheGradient) {
    double const a = 0.7, b = 2.0, sy = 0.3, sz = 0.2, k2 = 0.8, tl = 4.0;
    std::vector<double> const ts = {0.5, 2.5, tl};
    std::vector<double> const my = {1.4, 0.4, 0.1};
    std::vector<double> const mz = {1.2, 3.9};
    // Negative log density of a normal distribution; the terms are therefore subtracted from llh.
    auto gauss = [](double v, double s, double m) {
        double const r = (v - m) / s;
        return 0.5 * std::log(2.0 * M_PI * s * s) + 0.5 * r * r;
    };
    // Solves b exp(-a t) = k2 for the crossing: ln(2.5) / 0.7 is about 1.309, well before the last
    // output time 4.
    double const te = std::log(b / k2) / a;
    double const xl = b * std::exp(-a * tl), rz = k2 - xl;
    // Three event terms: the crossing time against mz[0], the last output time in the slot left
    // over against mz[1], and the root value there against zero.
    double llh = -gauss(te, sz, mz[0]) - gauss(tl, sz, mz[1]) -
                 gauss(rz, sz, 0.0);
    // The crossing time has the derivative -ln(b / k2) / a^2 by a, and the root value k2 - b
    // exp(-a tl) has tl * xl. The term for mz[1] is missing because tl does not move with the
    // parameters.
    double ga = -(te - mz[0]) / (sz * sz) * (-std::log(b / k2) / (a * a)) -
                rz / (sz * sz) * (tl * xl);
    // The same two terms by b: the crossing time gives 1 / (a b), the root value gives -xl / b.
    double gb = -(te - mz[0]) / (sz * sz) / (a * b) -
                rz / (sz * sz) * (-xl / b);
    for (std::size_t i = 0; i < ts.size(); ++i) {
        double const x = b * std::exp(-a * ts[i]);
        llh -= gauss(x, sy, my[i]);
        ga -= (x - my[i]) / (sy * sy) * (-ts[i] * x);
        gb -= (x - my[i]) / (sy * sy) * (x / b);
    }

    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        const char *what =
            method == SensitivityMethod::adjoint ? "adjoint" : "forward";
        MarkerModel model(a, b, {sy, sz, k2});
        // One crossing and two slots leave a slot to be filled at the last output time.
        model.setNMaxEvent(2);
        model.setTimepoints(ts);
        CVodeSolver solver;
        problemfix::configure(solver, SensitivityOrder::first, method,
                              LinearSolver::dense);
        ExpData edata(model);
        edata.setObservedData(my);
        edata.setObservedEvents(mz);
        auto run = simulate(model, solver, &edata);
        ReturnData const &rd = *run.rdata;

        EXPECT_NEAR(te, rd.z.at(0), 1e-7) << what;
        // Compared exactly, because this slot takes the output time itself, while the crossing
        // above is only as exact as the root search.
        EXPECT_EQ(tl, rd.z.at(1)) << what;
        EXPECT_NEAR(rz, rd.rz.at(1), 1e-8) << what;
        // The event sensitivities are checked for the forward method only; for the adjoint one the
        // gradient has to show them.
        if (method == SensitivityMethod::forward) {
            EXPECT_NEAR(-std::log(b / k2) / (a * a), rd.sz.at(0), 1e-6);
            EXPECT_NEAR(1.0 / (a * b), rd.sz.at(1), 1e-6);
            // Two parameters per slot: indices 0 and 1 belong to the crossing, 2 and 3 to the slot
            // filled at the end, with a before b.
            EXPECT_NEAR(tl * xl, rd.srz.at(2), 1e-7);
            EXPECT_NEAR(-xl / b, rd.srz.at(3), 1e-7);
        }
        expectRel(llh, rd.llh, 1e-8, what);
        expectRel(ga, rd.sllh.at(0), 1e-6, what);
        expectRel(gb, rd.sllh.at(1), 1e-6, what);
    }
}

// Falling crossings: a pulse whose root falls again after its jump (only the
// rising crossing jumped), a threshold whose falling crossing halves the
// rate at a time that moves with the parameters, a jump that takes the
// state below that threshold (a falling secondary crossing), and a DAE whose
// source switches off when its algebraic state falls below a level. States,
// forward sensitivities and both gradients follow central differences of
// the closed form (observables y = x), and the backward pass restores the
// flags.
struct FallingCase {
    const char *name;
    std::function<std::unique_ptr<Model>(double a, double b)> make;
    /** closed-form state ix at t */
    std::function<double(double a, double b, double t, int ix)> exact;
    std::vector<double> ts;
    std::vector<realtype> initialFlags;
    double a, b;
    double sigma;
    /** pre-simulation time (the closed form's t0 is the start of it) */
    double presimulation = 0.0;
};

void PrintTo(FallingCase const &c, std::ostream *os) { *os << c.name; }

class FallingCrossing : public ::testing::TestWithParam<FallingCase> {};

TEST_P(FallingCrossing, ForwardAndAdjointFollowTheClosedForm) {
    FallingCase const &c = GetParam();
    int const nx = c.make(c.a, c.b)->nx;
    auto const unx = static_cast<std::size_t>(nx);
    std::vector<double> m;
    for (double t : c.ts)
        for (int ix = 0; ix < nx; ++ix)
            m.push_back(0.4 + 0.3 * std::cos(2.0 * t) + 0.1 * ix);
    auto llh = [&](double a, double b) {
        double sum = 0.0;
        for (std::size_t i = 0; i < m.size(); ++i) {
            double const r = (c.exact(a, b, c.ts[i / unx],
                                      static_cast<int>(i % unx)) -
                              m[i]) /
                             c.sigma;
            sum -= 0.5 * std::log(2.0 * M_PI * c.sigma * c.sigma) +
                   0.5 * r * r;
        }
        return sum;
    };
    double const ha = 1e-5 * c.a, hb = 1e-5 * c.b;
    double const fd[2] = {
        (llh(c.a + ha, c.b) - llh(c.a - ha, c.b)) / (2.0 * ha),
        (llh(c.a, c.b + hb) - llh(c.a, c.b - hb)) / (2.0 * hb)};

    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        bool const adjoint = method == SensitivityMethod::adjoint;
        SCOPED_TRACE(adjoint ? "adjoint" : "forward");
        std::unique_ptr<Model> model = c.make(c.a, c.b);
        model->setTimepoints(c.ts);
        std::unique_ptr<Solver> solver = model->getSolver();
        problemfix::configure(*solver, SensitivityOrder::first, method,
                              LinearSolver::dense);
        ExpData edata(*model);
        edata.setObservedData(m);
        edata.presimulationTime = c.presimulation;
        auto run = simulate(*model, *solver, &edata);
        ReturnData const &rd = *run.rdata;

        for (std::size_t i = 0; i < m.size(); ++i) {
            double const t = c.ts[i / unx];
            int const ix = static_cast<int>(i % unx);
            EXPECT_NEAR(c.exact(c.a, c.b, t, ix), rd.x.at(i), 1e-8)
                << "x" << ix << " at " << t;
            if (adjoint)
                continue;
            double const s[2] = {(c.exact(c.a + ha, c.b, t, ix) -
                                  c.exact(c.a - ha, c.b, t, ix)) /
                                     (2.0 * ha),
                                 (c.exact(c.a, c.b + hb, t, ix) -
                                  c.exact(c.a, c.b - hb, t, ix)) /
                                     (2.0 * hb)};
            for (std::size_t ip = 0; ip < 2; ++ip)
                EXPECT_NEAR(s[ip],
                            rd.sx.at(((i / unx) * 2 + ip) * unx +
                                     static_cast<std::size_t>(ix)),
                            1e-6 * std::fabs(s[ip]) + 1e-9)
                    << "dx" << ix << "/dp" << ip << " at " << t;
        }
        expectRel(llh(c.a, c.b), rd.llh, 1e-9, "llh");
        expectRel(fd[0], rd.sllh.at(0), 1e-6, "dllh/dp0");
        expectRel(fd[1], rd.sllh.at(1), 1e-6, "dllh/dp1");
        if (adjoint) {
            EXPECT_EQ(c.initialFlags, model->h);
        }
    }
}

/** the pulse model's case, k3 the threshold of its third root */
FallingCase pulseCase(const char *name, double k3,
                      std::vector<realtype> flags) {
    std::vector<realtype> const k = {2.0, 0.3, 2.5, k3};
    return {name,
            [k](double a, double b) -> std::unique_ptr<Model> {
                return std::make_unique<PulseModel>(a, b, k);
            },
            [k](double a, double b, double t, int) {
                return PulseModel(a, b, k).xExact(t);
            },
            {0.5, 1.5, 2.0, 3.0, 4.0},
            std::move(flags),
            0.7,
            0.4,
            0.3};
}

/** the rate switch model's case with levels k2, k3 and jump k4 b, after a
 *  pre-simulation of presim */
FallingCase rateSwitchCase(const char *name, double k2, double k3, double k4,
                           std::vector<double> ts, double presim = 0.0) {
    std::vector<realtype> const k = {0.0, 0.3, k2, k3, k4};
    // the threshold is crossed in the pre-simulation or in the run
    std::vector<realtype> flags = {presim > 0.0 ? 0.0 : 1.0, 1.0, 0.0};
    return {name,
            [k](double a, double b) -> std::unique_ptr<Model> {
                return std::make_unique<RateSwitchModel>(a, b, k);
            },
            [k, presim](double a, double b, double t, int) {
                return RateSwitchModel(a, b, k).xExact(t + presim);
            },
            std::move(ts),
            std::move(flags),
            0.6,
            2.0,
            0.3,
            presim};
}

/** the DAE whose source switches off, after a pre-simulation of presim */
FallingCase switchedSourceCase(const char *name, double presim) {
    std::vector<realtype> const k = {1.0, 0.5, 1.0, 2.0};
    return {name,
            [k](double p0, double p1) -> std::unique_ptr<Model> {
                return std::make_unique<SwitchedSourceDaeModel>(p0, p1, k);
            },
            [k, presim](double p0, double p1, double t, int ix) {
                return SwitchedSourceDaeModel(p0, p1, k).xExact(t + presim,
                                                                ix);
            },
            {0.3, 0.6, 1.0, 1.5, 2.5},
            {presim > 0.0 ? 0.0 : 1.0},
            2.0,
            0.6,
            1.0,
            presim};
}

INSTANTIATE_TEST_SUITE_P(
    Problems, FallingCrossing,
    ::testing::Values(
        pulseCase("pulse", 100.0, {0.0, 1.0, 0.0}),
        // the jump lifts x over k3 (a rising secondary crossing), and x
        // falls below it again before the pulse ends
        pulseCase("pulse_with_threshold", 1.2, {0.0, 1.0, 1.0}),
        rateSwitchCase("threshold_then_jump", 0.5, 1.2, -0.05,
                       {0.2, 0.8, 1.5, 2.5, 3.5}),
        rateSwitchCase("jump_below_threshold", 1.2, 1.0, -0.25,
                       {0.2, 0.8, 1.5, 2.5}),
        // the threshold at 0.43 in a pre-simulation from -1, the jump at 0.89
        rateSwitchCase("threshold_in_presimulation", 0.5, 1.2, -0.05,
                       {0.2, 0.8, 1.5, 2.5}, 1.0),
        switchedSourceCase("dae_source_off", 0.0),
        // the switch at 0.72 in a pre-simulation from -1
        switchedSourceCase("dae_source_off_in_presimulation", 1.0)),
    [](auto const &info) { return std::string(info.param.name); });

// Two events jump in one stop, the second by the state the first made:
// the backward pass undoes them in the reverse order.
TEST(BackwardEvents, JumpsOfOneStopAreUndoneInReverse) {
    std::vector<double> const ts = {0.5, 1.5, 2.5};
    std::vector<double> const m = {1.0, 0.1, 0.9, 1.1, 0.5, 0.4};
    double const a = 0.7, b = 1.2, sigma = 0.3;
    auto llh = [&](double pa, double pb) {
        problemfix::TwinEventModel const exact(pa, pb);
        double sum = 0.0;
        for (std::size_t it = 0; it < ts.size(); ++it)
            for (int ix = 0; ix < 2; ++ix) {
                double const r =
                    (exact.xExact(ts[it], ix) - m[2 * it + ix]) / sigma;
                sum -= 0.5 * std::log(2.0 * M_PI * sigma * sigma) +
                       0.5 * r * r;
            }
        return sum;
    };
    double const h = 1e-5;
    double const fd[2] = {(llh(a + h, b) - llh(a - h, b)) / (2.0 * h),
                          (llh(a, b + h) - llh(a, b - h)) / (2.0 * h)};
    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        SCOPED_TRACE(method == SensitivityMethod::adjoint ? "adjoint"
                                                          : "forward");
        problemfix::TwinEventModel model(a, b);
        model.setTimepoints(ts);
        CVodeSolver solver;
        problemfix::configure(solver, SensitivityOrder::first, method,
                              LinearSolver::dense);
        ExpData edata(model);
        edata.setObservedData(m);
        auto run = simulate(model, solver, &edata);
        ASSERT_EQ(1, run.fwd->iroot);
        EXPECT_EQ((std::vector<int>{1, 1, 0}),
                  std::vector<int>(run.fwd->rootHistory.begin(),
                                   run.fwd->rootHistory.begin() + 3));
        expectRel(llh(a, b), run.rdata->llh, 1e-9, "llh");
        expectRel(fd[0], run.rdata->sllh.at(0), 1e-6, "dllh/da");
        expectRel(fd[1], run.rdata->sllh.at(1), 1e-6, "dllh/db");
    }
}

// Events that have not occurred by the last output time get their outputs
// filled there, and measurements of them count in the llh: there an output
// is a plain function of the state at that time. A crossing time (fixed at
// that time), a rate times the state, and a DAE's outputs on an algebraic
// and a differential state: both gradients follow central differences of
// the closed form.
struct FillCase {
    const char *name;
    std::function<std::unique_ptr<Model>(double a, double b)> make;
    std::function<double(double a, double b)> llh;
    std::vector<double> ts, my, mz;
    double a, b;
};

void PrintTo(FillCase const &c, std::ostream *os) { *os << c.name; }

class LastOutputFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(LastOutputFill, GradientFollowsTheClosedForm) {
    FillCase const &c = GetParam();
    double const ha = 1e-5 * c.a, hb = 1e-5 * c.b;
    double const fd[2] = {
        (c.llh(c.a + ha, c.b) - c.llh(c.a - ha, c.b)) / (2.0 * ha),
        (c.llh(c.a, c.b + hb) - c.llh(c.a, c.b - hb)) / (2.0 * hb)};
    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        SCOPED_TRACE(method == SensitivityMethod::adjoint ? "adjoint"
                                                          : "forward");
        std::unique_ptr<Model> model = c.make(c.a, c.b);
        model->setTimepoints(c.ts);
        model->setNMaxEvent(1);
        std::unique_ptr<Solver> solver = model->getSolver();
        problemfix::configure(*solver, SensitivityOrder::first, method,
                              LinearSolver::dense);
        ExpData edata(*model);
        edata.setObservedData(c.my);
        edata.setObservedEvents(c.mz);
        auto run = simulate(*model, *solver, &edata);
        ASSERT_EQ(0, run.fwd->iroot);
        expectRel(c.llh(c.a, c.b), run.rdata->llh, 1e-9, "llh");
        expectRel(fd[0], run.rdata->sllh.at(0), 1e-6, "dllh/dp0");
        expectRel(fd[1], run.rdata->sllh.at(1), 1e-6, "dllh/dp1");
    }
}

double gaussLlh(double v, double sigma, double m) {
    double const r = (v - m) / sigma;
    return -0.5 * std::log(2.0 * M_PI * sigma * sigma) - 0.5 * r * r;
}

/** the marker models before their crossing: data on x at 0.5 and 1, on z
 *  and (against 0) rz = k2 - x at 1; z = t or a x */
double markerLlh(double a, double b, bool level) {
    double const sy = 0.3, sz = 0.2, k2 = 0.8;
    double const x05 = b * std::exp(-0.5 * a), x1 = b * std::exp(-a);
    return gaussLlh(x05, sy, 1.4) + gaussLlh(x1, sy, 0.8) +
           gaussLlh(level ? a * x1 : 1.0, sz, 0.5) +
           gaussLlh(k2 - x1, sz, 0.0);
}

/** a marker model's case: z = t, or a x for the level marker */
FillCase markerCase(const char *name, bool level) {
    return {name,
            [level](double a, double b) -> std::unique_ptr<Model> {
                std::vector<realtype> const k = {0.3, 0.2, 0.8};
                if (level)
                    return std::make_unique<LevelMarkerModel>(a, b, k);
                return std::make_unique<MarkerModel>(a, b, k);
            },
            [level](double a, double b) { return markerLlh(a, b, level); },
            {0.5, 1.0},
            {1.4, 0.8},
            {0.5},
            0.7,
            2.0};
}

std::vector<realtype> const fillDaeConstants = {1.0, 0.5, 5.0, 2.0};

/** the linear DAE before its event at 5: data on both states, on
 *  z = (x1, x0) and rz = (t - 5, t - 5) at the last output time 1.5 */
double fillDaeLlh(double p0, double p1) {
    kirvo_test::LinearDaeModel const model(true, {p0, p1}, fillDaeConstants);
    std::vector<double> const ts = {0.5, 1.0, 1.5};
    std::vector<double> const my = {0.8, 0.4, 0.7, 0.35, 0.65, 0.3};
    double llh = 0.0;
    std::array<double, 2> x{};
    for (std::size_t it = 0; it < ts.size(); ++it) {
        x = model.states(model.at(ts[it]));
        for (std::size_t ix = 0; ix < 2; ++ix)
            llh += gaussLlh(x[ix], 1.0, my[2 * it + ix]);
    }
    return llh + gaussLlh(x[1], 1.0, 0.3) + gaussLlh(x[0], 1.0, 0.9) +
           2.0 * gaussLlh(1.5 - 5.0, 1.0, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, LastOutputFill,
    ::testing::Values(
        markerCase("crossing_time", false),
        markerCase("rate_times_state", true),
        FillCase{"dae_states",
                 [](double p0, double p1) -> std::unique_ptr<Model> {
                     return std::make_unique<kirvo_test::LinearDaeModel>(
                         true, std::vector<double>{p0, p1},
                         fillDaeConstants);
                 },
                 fillDaeLlh,
                 {0.5, 1.0, 1.5},
                 {0.8, 0.4, 0.7, 0.35, 0.65, 0.3},
                 {0.3, 0.9},
                 2.0,
                 0.6}),
    [](auto const &info) { return std::string(info.param.name); });

// Output times before the start time are handled at the start time.
TEST(BackwardDataPoints, OutputTimesBeforeTheStart) {
    std::vector<double> const ts = {0.2, 0.5, 1.5, 3.0};
    std::vector<double> const m = {1.5, 1.7, 0.9, 0.2};
    // The output time 0.2 lies before the start 0.5 and is evaluated there, so two different
    // measurements, 1.5 and 1.7, both enter at the start time.
    std::vector<double> const tEval = {0.5, 0.5, 1.5, 3.0};
    DecayModel model;
    model.setT0(0.5);
    model.setTimepoints(ts);
    CVodeSolver solver;
    problemfix::configure(solver, SensitivityOrder::first,
                       SensitivityMethod::adjoint, LinearSolver::dense);
    ExpData edata(model);
    edata.setObservedData(m);
    auto run = simulate(model, solver, &edata);
    ExactObjective const exact = exactObjective(model, ts, m, 0.3, tEval);
    expectRel(exact.llh, run.rdata->llh, 1e-9, "llh");
    expectRel(exact.dllhda, run.rdata->sllh.at(0), 1e-6, "dllh/da");
    expectRel(exact.dllhdb, run.rdata->sllh.at(1), 1e-6, "dllh/db");
}

// The pre-simulation (crossing the root at t = 1) moves x(t0) with a; the
// adjoint gradient must see that through the sensitivities at t0.
TEST(BackwardPresimulation, GradientIncludesThePresimulation) {
    std::vector<double> const ts = {1.5, 2.5, 3.5};
    std::vector<double> const m = {0.6, 0.2, 0.1};
    double const a = 0.7, sigma = 0.3, k0 = 2.0;
    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        DecayModel model(a, 0.4, {k0, sigma, 5.0, 100.0});
        // Together with the pre-simulation time of 1.0 this makes the pre-simulation run from 0.5
        // to 1.5, across the root at t = 1.
        model.setT0(1.5);
        model.setTimepoints(ts);
        CVodeSolver solver;
        problemfix::configure(solver, SensitivityOrder::first, method,
                           LinearSolver::dense);
        ExpData edata(model);
        edata.setObservedData(m);
        edata.presimulationTime = 1.0;
        auto run = simulate(model, solver, &edata);

        // x = k0 exp(-a (0.5 + 2 (t - 1))) from t = 0.5 on, no jump
        double dllhda = 0.0;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            // Time weighted by the decay rate: half a unit at rate a up to t = 1, then twice the
            // rate. At t = 1.5 this is 0.5 + 2 * 0.5 = 1.5, so x there is k0 exp(-1.5 a) and its
            // derivative by a is -e x.
            double const e = 0.5 + 2.0 * (ts[i] - 1.0);
            double const x = k0 * std::exp(-a * e);
            dllhda -= (x - m[i]) / (sigma * sigma) * (-e * x);
        }
        expectRel(dllhda, run.rdata->sllh.at(0), 1e-6,
                  method == SensitivityMethod::adjoint ? "adjoint"
                                                       : "forward");
        // The closed form does not contain b, so the expected value is zero and the bound has to
        // be absolute.
        EXPECT_NEAR(0.0, run.rdata->sllh.at(1), 1e-10);
    }
}

// One output time, no events: integrate straight down to the start.
TEST(BackwardProblemPaths, SingleOutputTime) {
    double const p0 = 1.5, p1 = 0.8, k0 = 2.0, sigma = 0.5, t = 2.0,
                 mval = 1.0;
    RelaxModel model(p0, p1, {k0, sigma});
    model.setTimepoints({t});
    CVodeSolver solver;
    problemfix::configure(solver, SensitivityOrder::first,
                       SensitivityMethod::adjoint, LinearSolver::KLU);
    ExpData edata(model);
    edata.setObservedData({mval});
    auto run = simulate(model, solver, &edata);
    // The closed form rises from zero to xs = 1.5 * 2 / 0.8 = 3.75; at t = 2 it has reached about
    // 2.99.
    double const e = std::exp(-p1 * t), xs = p0 * k0 / p1;
    double const x = xs * (1 - e);
    double const dxdp0 = k0 / p1 * (1 - e);
    // p1 acts twice: it lowers the steady state xs, which gives the first term, and speeds up the
    // approach to it, which gives the second.
    double const dxdp1 = -xs / p1 * (1 - e) + xs * t * e;
    // Already divided by sigma squared, so it multiplies the state derivatives directly.
    double const r = (x - mval) / (sigma * sigma);
    expectRel(-r * dxdp0, run.rdata->sllh.at(0), 1e-6, "dllh/dp0");
    expectRel(-r * dxdp1, run.rdata->sllh.at(1), 1e-6, "dllh/dp1");
}

struct SteadyStateCase {
    const char *name;
    /** 0: Newton fails at once and the simulation finds the steady state */
    int newtonMaxSteps;
    std::vector<double> ts;
};

void PrintTo(SteadyStateCase const &c, std::ostream *os) { *os << c.name; }

class BackwardSteadyState : public ::testing::TestWithParam<SteadyStateCase> {
};

// Data at infinite output times enter the gradient through the steady-state
// sensitivities; the backward pass runs from the last finite output time.
TEST_P(BackwardSteadyState, AdjointEqualsClosedForm) {
    SteadyStateCase const &c = GetParam();
    double const p0 = 1.5, p1 = 0.8, k0 = 2.0, sigma = 0.5;
    double const xs = p0 * k0 / p1;
    std::vector<double> m;
    // Every point gets its own value, 0.7, 1.6, 2.5 and so on, so repeated infinite output times
    // have different residuals and a point counted twice or left out would show.
    for (std::size_t i = 0; i < c.ts.size(); ++i)
        m.push_back(0.7 + 0.9 * static_cast<double>(i));

    double llh = 0.0, g0 = 0.0, g1 = 0.0;
    for (std::size_t i = 0; i < c.ts.size(); ++i) {
        double const e = std::isinf(c.ts[i]) ? 0.0 : std::exp(-p1 * c.ts[i]);
        // The limit of t exp(-p1 t) is zero, but computing it at infinity would multiply infinity
        // by zero and give NaN.
        double const te = std::isinf(c.ts[i]) ? 0.0 : c.ts[i] * e;
        double const x = xs * (1 - e);
        double const r = (x - m[i]) / sigma;
        llh -= 0.5 * std::log(2.0 * M_PI * sigma * sigma) + 0.5 * r * r;
        g0 -= r / sigma * (k0 / p1 * (1 - e));
        g1 -= r / sigma * (-xs / p1 * (1 - e) + xs * te);
    }

    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        RelaxModel model(p0, p1, {k0, sigma});
        model.setTimepoints(c.ts);
        CVodeSolver solver;
        problemfix::configure(solver, SensitivityOrder::first, method,
                              LinearSolver::dense);
        solver.setNewtonMaxSteps(c.newtonMaxSteps);
        ExpData edata(model);
        edata.setObservedData(m);
        auto run = simulate(model, solver, &edata);
        const char *what =
            method == SensitivityMethod::adjoint ? "adjoint" : "forward";
        expectRel(llh, run.rdata->llh, 1e-8, what);
        expectRel(g0, run.rdata->sllh.at(0), 1e-6, what);
        expectRel(g1, run.rdata->sllh.at(1), 1e-6, what);
        // The status tells which way the steady state was found: 1 for Newton, 2 for the
        // simulation after Newton had no steps to use. Without this check a case could pass by the
        // wrong route.
        EXPECT_EQ(c.newtonMaxSteps > 0 ? 1 : 2, run.rdata->newton_status)
            << what;
    }
}

// The case with only an infinite output time leaves the backward pass no finite one to start from;
// its whole gradient comes from the steady state.
INSTANTIATE_TEST_SUITE_P(
    Problems, BackwardSteadyState,
    ::testing::Values(
        SteadyStateCase{"newton", 20, {0.5, 2.0, inf}},
        SteadyStateCase{"newton_repeated", 20, {0.5, 2.0, inf, inf}},
        SteadyStateCase{"newton_only_infinite", 20, {inf}},
        SteadyStateCase{"simulation", 0, {0.5, 2.0, inf}}),
    [](auto const &info) { return std::string(info.param.name); });

// The pre-equilibration sets the start state and its sensitivities: the
// adjoint gradient takes them from there (x(t) = xs + (x0 - xs) exp(-p1 t)).
TEST(BackwardPreequilibration, GradientIncludesTheSteadyStartState) {
    double const p0 = 1.5, p1 = 0.8, k0 = 2.0, kpre = 4.0, sigma = 0.5;
    std::vector<double> const ts = {0.0, 0.5, 2.0};
    std::vector<double> const m = {6.0, 5.2, 4.3};
    // The pre-equilibration uses kpre in place of k0, so the run starts at 7.5 and relaxes to
    // 3.75.
    double const xs = p0 * k0 / p1, x0 = p0 * kpre / p1;
    double g0 = 0.0, g1 = 0.0;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        double const e = std::exp(-p1 * ts[i]);
        double const x = xs + (x0 - xs) * e;
        // At t = 0 this is kpre / p1 = 5, the sensitivity of the start state alone; with time it
        // goes over to k0 / p1 = 2.5.
        double const d0 = k0 / p1 + (kpre / p1 - k0 / p1) * e;
        // The first two terms move from -x0 / p1 to -xs / p1 in the same way; the last one comes
        // from p1 in the exponent.
        double const d1 = -xs / p1 + (-x0 / p1 + xs / p1) * e -
                          ts[i] * (x0 - xs) * e;
        double const r = (x - m[i]) / (sigma * sigma);
        g0 -= r * d0;
        g1 -= r * d1;
    }
    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        RelaxModel model(p0, p1, {k0, sigma});
        model.setTimepoints(ts);
        CVodeSolver solver;
        problemfix::configure(solver, SensitivityOrder::first, method,
                              LinearSolver::KLU);
        solver.setNewtonMaxSteps(20);
        ExpData edata(model);
        edata.setObservedData(m);
        // Laid out like the model's own fixed parameters {k0, sigma}, so sigma is repeated and
        // only the first value differs.
        edata.fixedParametersPreequilibration = {kpre, sigma};
        auto run = simulate(model, solver, &edata);
        const char *what =
            method == SensitivityMethod::adjoint ? "adjoint" : "forward";
        expectRel(g0, run.rdata->sllh.at(0), 1e-6, what);
        expectRel(g1, run.rdata->sllh.at(1), 1e-6, what);
    }
}

struct NoWorkCase {
    const char *name;
    SensitivityOrder order;
    SensitivityMethod method;
    bool emptyParameterList;
};

void PrintTo(NoWorkCase const &c, std::ostream *os) { *os << c.name; }

class BackwardNoWork : public ::testing::TestWithParam<NoWorkCase> {};

// Only adjoint runs with a parameter list have a backward pass.
TEST_P(BackwardNoWork, LeavesTheGradientAlone) {
    NoWorkCase const &c = GetParam();
    DecayModel model;
    model.setTimepoints({0.5, 1.5});
    if (c.emptyParameterList)
        model.setParameterList({});
    CVodeSolver solver;
    problemfix::configure(solver, c.order, c.method, LinearSolver::dense);
    ExpData edata(model);
    edata.setObservedData({1.0, 0.5});
    auto run = simulate(model, solver, &edata, false);
    std::vector<realtype> const before = run.rdata->sllh;
    BackwardProblem bwd(run.fwd.get());
    bwd.workBackwardProblem();
    EXPECT_EQ(before, run.rdata->sllh);
    for (long i = 0; i < bwd.xB.getLength(); ++i)
        EXPECT_EQ(0.0, bwd.xB.at(i));
    // runs without adjoint work make no event snapshots
    if (c.order == SensitivityOrder::none ||
        c.method != SensitivityMethod::adjoint) {
        EXPECT_TRUE(run.fwd->x_disc.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Problems, BackwardNoWork,
    ::testing::Values(NoWorkCase{"forward", SensitivityOrder::first,
                                 SensitivityMethod::forward, false},
                      NoWorkCase{"none", SensitivityOrder::none,
                                 SensitivityMethod::adjoint, false},
                      NoWorkCase{"empty_plist", SensitivityOrder::first,
                                 SensitivityMethod::adjoint, true}),
    [](auto const &info) { return std::string(info.param.name); });

} // namespace
} // namespace kirvo
