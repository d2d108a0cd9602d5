// Steady-state search: Newton, the integration fall-back, Newton again; the
// status, step counts and failures it records, on models with known steady
// states and steady-state sensitivities.

#include "fixtures/gaussian_objective.h"
#include "fixtures/linear_dae_model.h"
#include "fixtures/steadystate_models.h"
#include "support/captured_warnings.h"
#include "support/linear_solver_names.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/kirvo.h"
#include "kirvo/rdata.h"
#include "kirvo/solver_cvodes.h"
#include "kirvo/steadystate_problem.h"
#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using kirvo::IntegrationFailure;
using kirvo::KrvException;
using kirvo::KrvVector;
using kirvo::KrvVectorArray;
using kirvo::LinearSolver;
using kirvo::NewtonFailure;
using kirvo::SensitivityMethod;
using kirvo::SensitivityOrder;
using kirvo_steady::LinearSteadyModel;
using kirvo_steady::NonlinearSteadyModel;
using kirvo_steady::PowerModel;
using kirvo_test::kindName;
using kirvo_test::WarningCapture;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Options {
    LinearSolver linsol = LinearSolver::dense;
    int newtonMaxSteps = 10;
    int newtonMaxLinSteps = 20;
    SensitivityOrder sensi = SensitivityOrder::none;
    double atol = 1e-16;
    int maxsteps = 10000;
};

void configure(kirvo::Solver &solver, Options const &o) {
    solver.setLinearSolver(o.linsol);
    solver.setNewtonMaxSteps(o.newtonMaxSteps);
    solver.setNewtonMaxLinearSteps(o.newtonMaxLinSteps);
    solver.setSensitivityOrder(o.sensi);
    solver.setSensitivityMethod(SensitivityMethod::forward);
    solver.setAbsoluteTolerance(o.atol);
    solver.setMaxSteps(o.maxsteps);
}

/**
 * What the forward problem hands to a search: the run's solver set up at
 * the start time, its time, state and sensitivities, and the record.
 */
struct Search {
    Search(kirvo::Model &model, kirvo::Solver &solver)
        : model(model), solver(solver), rdata(solver, &model), t(model.t0()),
          x(model.nx), dx(model.nx), sx(model.nx, model.nplist()),
          sdx(model.nx, model.nplist()) {
        solver.setup(&x, &dx, &sx, &sdx, &model);
    }

    /** integrates the run's solver to tout, as before a later search */
    void integrateTo(double tout) { solver.solve(tout, &x, &dx, &t, 1); }

    void run(int it) {
        kirvo::SteadystateProblem problem(&t, &x, &sx);
        problem.workSteadyStateProblem(&rdata, &solver, &model, it);
    }

    kirvo::Model &model;
    kirvo::Solver &solver;
    kirvo::ReturnData rdata;
    double t;
    KrvVector x, dx;
    KrvVectorArray sx, sdx;
};

// ---- Newton alone ----

struct FirstTryCase {
    LinearSolver linsol;
    int it;
};

std::string firstTryName(FirstTryCase const &c) {
    return kindName(c.linsol) +
           (c.it == -1 ? "_preequilibration" : "_infiniteTime");
}

void PrintTo(FirstTryCase const &c, std::ostream *os) {
    *os << firstTryName(c);
}

class NewtonFirstTry : public ::testing::TestWithParam<FirstTryCase> {
  protected:
    Options options() const {
        Options o;
        o.linsol = GetParam().linsol;
        // the iterative kind has no sensitivities and an absolute stop test
        bool const iterative = o.linsol == LinearSolver::SPBCG;
        o.sensi = iterative ? SensitivityOrder::none : SensitivityOrder::first;
        o.atol = iterative ? 1e-12 : 1e-16;
        return o;
    }
    bool hasSensitivities() const {
        return GetParam().linsol != LinearSolver::SPBCG;
    }
    double expectedTime() const { return GetParam().it == -1 ? 0.5 : inf; }
};

// x' = -2 x + 4: one full Newton step from x0 = 1 reaches x = 2;
// dx/dp = (-p1/p0^2, 1/p0) = (-1, 0.5).
TEST_P(NewtonFirstTry, LinearModel) {
    LinearSteadyModel model(2.0, 4.0, 1.0);
    model.setT0(0.5);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    configure(solver, options());
    Search s(model, solver);
    s.run(GetParam().it);

    EXPECT_EQ(1, s.rdata.newton_status);
    EXPECT_EQ((std::vector<int>{1, 0}), s.rdata.newton_numsteps);
    EXPECT_NEAR(2.0, s.x.at(0), 1e-12);
    EXPECT_EQ(expectedTime(), s.t);
    EXPECT_GE(s.rdata.newton_time, 0.0);
    if (hasSensitivities()) {
        EXPECT_NEAR(-1.0, s.sx.at(0, 0), 1e-12);
        EXPECT_NEAR(0.5, s.sx.at(0, 1), 1e-12);
    }
}

// x0' = 4 - x0 x1, x1' = x0 - x1: x = (2, 2), both states with
// sensitivities (1/(2 sqrt(p0 p1)), -sqrt(p0)/(2 p1^1.5)) = (0.25, -1).
TEST_P(NewtonFirstTry, NonlinearModel) {
    NonlinearSteadyModel model(4.0, 1.0, 1.0, 1.0);
    model.setT0(0.5);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    configure(solver, options());
    Search s(model, solver);
    s.run(GetParam().it);

    EXPECT_EQ(1, s.rdata.newton_status);
    EXPECT_GT(s.rdata.newton_numsteps.at(0), 1);
    EXPECT_EQ(0, s.rdata.newton_numsteps.at(1));
    for (int ix = 0; ix < 2; ++ix) {
        EXPECT_NEAR(2.0, s.x.at(ix), 1e-8) << "state " << ix;
        if (hasSensitivities()) {
            EXPECT_NEAR(0.25, s.sx.at(ix, 0), 1e-8) << "state " << ix;
            EXPECT_NEAR(-1.0, s.sx.at(ix, 1), 1e-8) << "state " << ix;
        }
    }
    EXPECT_EQ(expectedTime(), s.t);
}

// x' = -sqrt|x| sign(x) from 4: the full step lands on -4 with the same
// residual and is rejected; a quarter step to 2 is accepted, then half a
// step (gamma doubled) reaches 0 exactly: three trials. The iterative kind
// solves each 1 x 1 system in its first half step.
TEST_P(NewtonFirstTry, EqualResidualIsRejected) {
    PowerModel model(0.5, 4.0);
    model.setT0(0.5);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o = options();
    o.sensi = SensitivityOrder::none;
    o.newtonMaxSteps = 6;
    configure(solver, o);
    Search s(model, solver);
    s.run(GetParam().it);

    EXPECT_EQ(1, s.rdata.newton_status);
    EXPECT_EQ(3, s.rdata.newton_numsteps.at(0));
    EXPECT_EQ(0.0, s.x.at(0));
    if (GetParam().linsol == LinearSolver::SPBCG) {
        // new directions at trials 0 and 2 only
        EXPECT_EQ((std::vector<int>{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                  s.rdata.newton_numlinsteps);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NewtonFirstTry,
    ::testing::Values(FirstTryCase{LinearSolver::dense, -1},
                      FirstTryCase{LinearSolver::KLU, -1},
                      FirstTryCase{LinearSolver::SPBCG, -1},
                      FirstTryCase{LinearSolver::dense, 0},
                      FirstTryCase{LinearSolver::KLU, 0},
                      FirstTryCase{LinearSolver::SPBCG, 0}),
    [](auto const &info) { return firstTryName(info.param); });

/** smallest n with ((2/3)^n)^2 < rtol: Newton on x' = -x^3 from 1 */
int cubicNewtonSteps(double rtol) {
    int n = 0;
    while (std::pow(2.0 / 3.0, 2 * n) >= rtol)
        ++n;
    return n;
}

// x' = -x^3: every Newton step is 2x/3 and always accepted, so gamma must
// stay at 1 (doubling it would overshoot); convergence by the relative
// residual |f/x| = x^2 < rtol.
TEST(NewtonDamping, FactorNeverExceedsOne) {
    PowerModel model(3.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.newtonMaxSteps = 100;
    configure(solver, o);
    Search s(model, solver);
    s.run(0);

    int const n = cubicNewtonSteps(solver.getRelativeTolerance());
    EXPECT_EQ(1, s.rdata.newton_status);
    EXPECT_EQ(n, s.rdata.newton_numsteps.at(0));
    EXPECT_NEAR(std::pow(2.0 / 3.0, n), s.x.at(0), 1e-12);
}

TEST(NewtonFirstTry, SteadyStartTakesNoStep) {
    LinearSteadyModel model(2.0, 4.0, 2.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.newtonMaxSteps = 0;
    configure(solver, o);
    Search s(model, solver);
    s.run(0);
    EXPECT_EQ(1, s.rdata.newton_status);
    EXPECT_EQ((std::vector<int>{0, 0}), s.rdata.newton_numsteps);
    EXPECT_EQ(2.0, s.x.at(0));
}

/** milliseconds of processor time between two clock readings */
double cpuMilliseconds(std::clock_t start, std::clock_t end) {
    return 1000.0 * static_cast<double>(end - start) / CLOCKS_PER_SEC;
}

/** Spends a known amount of processor time in the residual and in the
 *  parameter derivative, and adds up what it spent. */
class SlowLinearModel : public LinearSteadyModel {
  public:
    using LinearSteadyModel::LinearSteadyModel;
    kirvo::Model *clone() const override { return new SlowLinearModel(*this); }
    using LinearSteadyModel::fdxdotdp;
    using LinearSteadyModel::fxdot;
    void fxdot(realtype t, KrvVector *x, KrvVector *dx,
               KrvVector *xdot) override {
        residualMs += burn(5.0);
        LinearSteadyModel::fxdot(t, x, dx, xdot);
    }
    void fdxdotdp(realtype t, KrvVector *x, KrvVector *dx) override {
        sensitivityMs += burn(40.0);
        LinearSteadyModel::fdxdotdp(t, x, dx);
    }
    double residualMs = 0.0;
    double sensitivityMs = 0.0;

  private:
    static double burn(double ms) {
        std::clock_t const start = std::clock();
        std::clock_t now = start;
        while (cpuMilliseconds(start, now) < ms)
            now = std::clock();
        return cpuMilliseconds(start, now);
    }
};

// newton_time is the processor time of the search in milliseconds, without
// the sensitivity computation.
TEST(NewtonTime, MillisecondsOfSearchWithoutSensitivities) {
    SlowLinearModel model(2.0, 4.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.sensi = SensitivityOrder::first;
    configure(solver, o);
    Search s(model, solver);
    std::clock_t const start = std::clock();
    s.run(-1);
    double const totalMs = cpuMilliseconds(start, std::clock());

    ASSERT_EQ(1, s.rdata.newton_status);
    ASSERT_GE(model.residualMs, 10.0);
    ASSERT_GE(model.sensitivityMs, 40.0);
    // the clock's resolution and the work around the model calls
    double const slack = 1.0;
    EXPECT_GE(s.rdata.newton_time, model.residualMs - slack);
    EXPECT_LE(s.rdata.newton_time, totalMs - model.sensitivityMs + slack);
}

// ---- the fall-back ----

class ReachedBySimulation : public ::testing::TestWithParam<LinearSolver> {};

// With no Newton step allowed the integration decides (status 2); the
// sensitivities then come from the Newton solver at the simulated state.
TEST_P(ReachedBySimulation, LinearModelPreequilibration) {
    LinearSteadyModel model(2.0, 4.0, 1.0);
    model.setTimepoints({0.0, 1.0});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = GetParam();
    o.newtonMaxSteps = 0;
    o.sensi = SensitivityOrder::first;
    configure(solver, o);
    Search s(model, solver);
    s.run(-1);

    EXPECT_EQ(2, s.rdata.newton_status);
    EXPECT_EQ((std::vector<int>{0, 0}), s.rdata.newton_numsteps);
    // the loop stops at |x'| / |x| < rtol
    EXPECT_NEAR(2.0, s.x.at(0), 1e-7);
    EXPECT_NEAR(-1.0, s.sx.at(0, 0), 1e-7);
    EXPECT_NEAR(0.5, s.sx.at(0, 1), 1e-12);
    EXPECT_EQ(0.0, s.t);
}

TEST_P(ReachedBySimulation, NonlinearModelInfiniteTime) {
    NonlinearSteadyModel model(4.0, 1.0, 1.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = GetParam();
    o.newtonMaxSteps = 0;
    o.sensi = SensitivityOrder::first;
    configure(solver, o);
    Search s(model, solver);
    s.run(0);

    EXPECT_EQ(2, s.rdata.newton_status);
    for (int ix = 0; ix < 2; ++ix) {
        EXPECT_NEAR(2.0, s.x.at(ix), 1e-7) << "state " << ix;
        EXPECT_NEAR(0.25, s.sx.at(ix, 0), 1e-6) << "state " << ix;
        EXPECT_NEAR(-1.0, s.sx.at(ix, 1), 1e-6) << "state " << ix;
    }
    EXPECT_EQ(inf, s.t);
}

// A later infinite time continues on the run's integrator from the previous
// output time (whose forward sensitivities it also reads).
TEST_P(ReachedBySimulation, LaterTimePointContinuesRunIntegrator) {
    LinearSteadyModel model(2.0, 4.0, 1.0);
    model.setTimepoints({0.0, 1.0, inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = GetParam();
    o.newtonMaxSteps = 0;
    o.sensi = SensitivityOrder::first;
    configure(solver, o);
    Search s(model, solver);
    s.integrateTo(1.0);
    ASSERT_NEAR(2.0 - std::exp(-2.0), s.x.at(0), 1e-7);
    s.run(2);

    EXPECT_EQ(2, s.rdata.newton_status);
    EXPECT_NEAR(2.0, s.x.at(0), 1e-7);
    EXPECT_NEAR(-1.0, s.sx.at(0, 0), 1e-7);
    EXPECT_NEAR(0.5, s.sx.at(0, 1), 1e-12);
    EXPECT_EQ(inf, s.t);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReachedBySimulation,
                         ::testing::Values(LinearSolver::dense,
                                           LinearSolver::KLU),
                         [](auto const &info) { return kindName(info.param); });

/** Counts the sensitivity evaluations of the Newton solver. */
class CountingLinearModel : public LinearSteadyModel {
  public:
    using LinearSteadyModel::LinearSteadyModel;
    kirvo::Model *clone() const override {
        return new CountingLinearModel(*this);
    }
    using LinearSteadyModel::fdxdotdp;
    void fdxdotdp(realtype t, KrvVector *x, KrvVector *dx) override {
        ++calls;
        LinearSteadyModel::fdxdotdp(t, x, dx);
    }
    int calls = 0;
};

// Choice 1: a steady state reached by integration takes the forward
// sensitivities of that integration; the Newton solver computes none.
TEST(ReachedBySimulation, SensitivitiesFromIntegrationWhenChosen) {
    for (int choice : {0, 1}) {
        CountingLinearModel model(2.0, 4.0, 1.0);
        model.setSteadyStateSensitivityChoice(choice);
        model.setTimepoints({inf});
        kirvo::CVodeSolver solver;
        Options o;
        o.newtonMaxSteps = 0;
        o.sensi = SensitivityOrder::first;
        configure(solver, o);
        Search s(model, solver);
        s.run(-1);

        EXPECT_EQ(2, s.rdata.newton_status) << "choice " << choice;
        EXPECT_EQ(choice == 1 ? 0 : 1, model.calls) << "choice " << choice;
        EXPECT_NEAR(-1.0, s.sx.at(0, 0), 1e-5) << "choice " << choice;
        EXPECT_NEAR(0.5, s.sx.at(0, 1), 1e-5) << "choice " << choice;
    }
}

// The iterative kind has no fall-back integrator: the second try continues
// from where the first stopped. x' = -x^3 needs n trials in all; the first
// try may make 12.
TEST(NewtonAfterSimulation, SecondTryContinuesFirst) {
    PowerModel model(3.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = LinearSolver::SPBCG;
    o.newtonMaxSteps = 12;
    configure(solver, o);
    Search s(model, solver);
    s.run(-1);

    int const n = cubicNewtonSteps(solver.getRelativeTolerance());
    ASSERT_GT(n, 12);
    ASSERT_LE(n, 24);
    EXPECT_EQ(3, s.rdata.newton_status);
    EXPECT_EQ((std::vector<int>{12, n - 12}), s.rdata.newton_numsteps);
    EXPECT_NEAR(std::pow(2.0 / 3.0, n), s.x.at(0), 1e-12);
    EXPECT_EQ(0.0, s.t);
}

class AfterStepLimit : public ::testing::TestWithParam<LinearSolver> {};

// x' = -x^3 from 1 needs n Newton trials; one fewer are allowed. The
// integration is too slow for 200 steps. It restarts from the initial value,
// so the second try starts where the integration stopped: closer than 1
// (fewer than n - 1 trials), but not where the first try stopped (1 trial).
TEST_P(AfterStepLimit, SecondTryConverges) {
    PowerModel model(3.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    int const n = cubicNewtonSteps(solver.getRelativeTolerance());
    Options o;
    o.linsol = GetParam();
    o.newtonMaxSteps = n - 1;
    o.maxsteps = 200;
    configure(solver, o);
    Search s(model, solver);
    s.run(0);

    EXPECT_EQ(3, s.rdata.newton_status);
    EXPECT_EQ(n - 1, s.rdata.newton_numsteps.at(0));
    EXPECT_GT(s.rdata.newton_numsteps.at(1), 1);
    EXPECT_LT(s.rdata.newton_numsteps.at(1), n - 1);
    EXPECT_LT(std::fabs(s.x.at(0)), 1e-4);
    EXPECT_EQ(inf, s.t);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AfterStepLimit,
                         ::testing::Values(LinearSolver::dense,
                                           LinearSolver::KLU),
                         [](auto const &info) { return kindName(info.param); });

// A converged iterate with a negative entry is set to 0 and iterated on;
// x' = -x - 1 (steady state -1) therefore never converges by Newton, and
// the integration finds it.
TEST(NewtonClamp, NegativeSteadyStateLeftToIntegration) {
    LinearSteadyModel model(1.0, -1.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.newtonMaxSteps = 8;
    configure(solver, o);
    Search s(model, solver);
    s.run(0);
    EXPECT_EQ(2, s.rdata.newton_status);
    EXPECT_EQ(8, s.rdata.newton_numsteps.at(0));
    EXPECT_NEAR(-1.0, s.x.at(0), 1e-7);
}

struct ClampCase {
    const char *name;
    /** how many of the two states are the model's own */
    int nxtrue;
    /** x' = p - x: the steady state is p */
    std::vector<double> p;
    std::vector<double> steadyState;
};

void PrintTo(ClampCase const &c, std::ostream *os) { *os << c.name; }

class NewtonClampCases : public ::testing::TestWithParam<ClampCase> {};

// One full step from 0 lands on p. Only a negative entry among the model's
// own states is clamped, and a clamped state whose residual still meets the
// tolerance is the result of the first try.
TEST_P(NewtonClampCases, ClampedStateThatIsSteadyConverges) {
    ClampCase const c = GetParam();
    kirvo_steady::AffineModel model(2, c.nxtrue, {-1.0, 0.0, 0.0, -1.0}, c.p);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    configure(solver, o);
    Search s(model, solver);
    s.run(0);

    EXPECT_EQ(1, s.rdata.newton_status);
    EXPECT_EQ((std::vector<int>{1, 0}), s.rdata.newton_numsteps);
    EXPECT_EQ(c.steadyState.at(0), s.x.at(0));
    EXPECT_EQ(c.steadyState.at(1), s.x.at(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewtonClampCases,
    ::testing::Values(
        // the state stands in for a sensitivity: negative and left alone
        ClampCase{"augmentedStateKeepsItsSign", 1, {1.0, -1.0}, {1.0, -1.0}},
        // below 0 by far less than the tolerance: 0 is as steady
        ClampCase{"roundOffBelowZero", 2, {-1e-20, 1.0}, {0.0, 1.0}}),
    [](auto const &info) { return std::string(info.param.name); });

// A failing step ends the try: its count is the trials made before it.
// From (4, -1) on x0' = 4 - x0 x1, x1' = x0 - x1 one trial lands on (0, 0),
// where the Jacobian is singular; the integration finds (2, 2).
TEST_P(ReachedBySimulation, StepFailureCountsTheTrialsMade) {
    NonlinearSteadyModel model(4.0, 1.0, 4.0, -1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = GetParam();
    configure(solver, o);
    Search s(model, solver);
    s.run(0);

    EXPECT_EQ(2, s.rdata.newton_status);
    EXPECT_EQ((std::vector<int>{1, 0}), s.rdata.newton_numsteps);
    EXPECT_NEAR(2.0, s.x.at(0), 1e-7);
}

// ---- only a state the run tends to ----

struct TendsToCase {
    const char *name;
    /** of the cubic x' = -(x - r0)(x - r1)(x - r2) */
    std::vector<double> roots;
    /** the model's initial value and the state the search starts from
     *  (a pre-phase may have moved it) */
    double x0, start;
    /** the root the run from start tends to */
    int root;
    /** uncoupled copies: beyond 200 a simulation decides the stability */
    int copies;
    LinearSolver linsol;
};

void PrintTo(TendsToCase const &c, std::ostream *os) { *os << c.name; }

class TendsTo : public ::testing::TestWithParam<TendsToCase> {
  protected:
    /** the search from start; checks the state, the sensitivities (at a
     *  root r_k d x / d p_k = 1, 0 otherwise) and returns newton_status */
    int search(double x0, double start, int root) {
        TendsToCase const c = GetParam();
        kirvo_steady::CubicModel model(c.roots, x0, c.copies);
        model.setTimepoints({inf});
        kirvo::CVodeSolver solver;
        Options o;
        o.linsol = c.linsol;
        o.newtonMaxSteps = 20;
        o.sensi = SensitivityOrder::first;
        configure(solver, o);
        Search s(model, solver);
        for (int i = 0; i < model.nx; ++i)
            s.x.at(i) = start;
        s.run(0);
        double const r = c.roots.at(static_cast<std::size_t>(root));
        for (int i = 0; i < model.nx; ++i) {
            EXPECT_NEAR(r, s.x.at(i), 1e-7)
                << "start " << start << ", state " << i;
            for (int ip = 0; ip < 3; ++ip)
                EXPECT_NEAR(ip == root ? 1.0 : 0.0, s.sx.at(i, ip), 1e-6)
                    << "start " << start << ", state " << i << ", parameter "
                    << ip;
        }
        return s.rdata.newton_status;
    }
};

// Newton from near the middle root converges to it, but every trajectory
// leaves it: the fall-back follows the run from where the search started to
// an outer root. From near a non-negative outer root Newton's result stands
// (a negative one is clamped).
TEST_P(TendsTo, NewtonResultOnlyWhereTheRunGoes) {
    TendsToCase const c = GetParam();
    EXPECT_EQ(2, search(c.x0, c.start, c.root));
    double const outer = c.roots.at(static_cast<std::size_t>(c.root));
    double const middle = c.roots.at(1);
    if (outer >= 0.0) {
        EXPECT_EQ(1, search(c.x0, outer + 0.1 * (outer - middle), c.root));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, TendsTo,
    ::testing::Values(
        TendsToCase{"unstableRootDense", {0.0, 1.0, 2.0}, 1.05, 1.05, 2, 1, LinearSolver::dense},
        TendsToCase{"unstableRootKlu", {0.0, 1.0, 2.0}, 1.05, 1.05, 2, 1, LinearSolver::KLU},
        // the initial value lies below the middle root, the search's start
        // above it
        TendsToCase{"fromWhereTheSearchStarted", {0.0, 1.0, 2.0}, 0.5, 1.05, 2, 1, LinearSolver::dense},
        // Newton converges to -1; clamped to 0 it would be at another
        // stable root, which the run from -0.9 never reaches
        TendsToCase{"clampedOntoAnotherRoot", {-1.0, -0.5, 0.0}, -0.9, -0.9, 0, 1, LinearSolver::dense},
        TendsToCase{"largeModel", {0.0, 1.0, 2.0}, 1.05, 1.05, 2, 250, LinearSolver::KLU}),
    [](auto const &info) { return std::string(info.param.name); });
// clang-format on

// ---- convergence in floating point ----

/**
 * x0' = s/2 - 0.7 x0 + 0.2 x1, x1' = 0.8 s + 0.3 x0 - 1.1 x1,
 * x2' = 1.3 (x0 - x1) - 0.9 x2 with s = 1000/3: x0 = x1 = s and x2 = 0.
 * In floating point x0 and x1 differ in their last digits, so the residuals
 * stay at the rounding of their terms (about 1e-13), and so do the third
 * state and its residual: neither the absolute test (1e-16) nor the
 * relative one (x2' / x2 of order 1) can pass, though the state is at rest.
 */
constexpr double roundOffS = 1000.0 / 3.0;

kirvo_steady::AffineModel roundOffModel() {
    return kirvo_steady::AffineModel(
        3, {-0.7, 0.2, 0.0, 0.3, -1.1, 0.0, 1.3, -1.3, -0.9},
        {0.5 * roundOffS, 0.8 * roundOffS, 0.0});
}

struct RoundOffCase {
    LinearSolver linsol;
    int newtonMaxSteps;
};

std::string roundOffName(RoundOffCase const &c) {
    return kindName(c.linsol) +
           (c.newtonMaxSteps > 0 ? "_newton" : "_fallBack");
}

void PrintTo(RoundOffCase const &c, std::ostream *os) {
    *os << roundOffName(c);
}

class RoundOffConvergence : public ::testing::TestWithParam<RoundOffCase> {};

// Newton's one step from 0 solves the system up to round-off and is done;
// the fall-back stops once its state is at rest in floating point.
TEST_P(RoundOffConvergence, StateAtRestInFloatingPointConverges) {
    RoundOffCase const c = GetParam();
    kirvo_steady::AffineModel model = roundOffModel();
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = c.linsol;
    o.newtonMaxSteps = c.newtonMaxSteps;
    o.sensi = SensitivityOrder::first;
    configure(solver, o);
    Search s(model, solver);
    s.run(0);

    bool const newton = c.newtonMaxSteps > 0;
    EXPECT_EQ(newton ? 1 : 2, s.rdata.newton_status);
    EXPECT_EQ(newton ? 1 : 0, s.rdata.newton_numsteps.at(0));
    double const tol = (newton ? 1e-13 : 1e-7) * roundOffS;
    EXPECT_NEAR(roundOffS, s.x.at(0), tol);
    EXPECT_NEAR(roundOffS, s.x.at(1), tol);
    EXPECT_NEAR(0.0, s.x.at(2), tol);
    // x = -A^(-1) p: d x / d p = -A^(-1), with det of the leading block 0.71
    double const sxExpected[3][3] = {
        {1.1 / 0.71, 0.2 / 0.71, 0.0},
        {0.3 / 0.71, 0.7 / 0.71, 0.0},
        {1.3 * 0.8 / 0.71 / 0.9, -1.3 * 0.5 / 0.71 / 0.9, 1.0 / 0.9}};
    for (int ix = 0; ix < 3; ++ix)
        for (int ip = 0; ip < 3; ++ip)
            EXPECT_NEAR(sxExpected[ix][ip], s.sx.at(ix, ip), 1e-13)
                << "state " << ix << ", parameter " << ip;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundOffConvergence,
    ::testing::Values(RoundOffCase{LinearSolver::dense, 10},
                      RoundOffCase{LinearSolver::KLU, 10},
                      RoundOffCase{LinearSolver::dense, 0}),
    [](auto const &info) { return roundOffName(info.param); });

// The steady state as computed in floating point is at rest (no Newton step
// needed); moved by a millionth it is not, whatever the entries at
// round-off: the fall-back has to decide.
TEST(RoundOffConvergence, OnlyEntriesAtRoundOffAreLeftOut) {
    for (double const moved : {0.0, 1e-6}) {
        kirvo_steady::AffineModel model = roundOffModel();
        model.setTimepoints({inf});
        kirvo::CVodeSolver solver;
        Options o;
        o.newtonMaxSteps = 0;
        configure(solver, o);
        Search s(model, solver);
        s.x.at(0) = roundOffS;
        s.x.at(1) = roundOffS * (1.0 + moved);
        s.x.at(2) = s.x.at(0) - s.x.at(1);
        s.run(0);
        EXPECT_EQ(moved == 0.0 ? 1 : 2, s.rdata.newton_status)
            << "moved " << moved;
        EXPECT_NEAR(roundOffS, s.x.at(1), 1e-7 * roundOffS)
            << "moved " << moved;
    }
}

// ---- the fall-back stops at the steady state, not at a slow rate ----

struct DistanceCase {
    LinearSolver linsol;
    int it;
};

std::string distanceName(DistanceCase const &c) {
    return kindName(c.linsol) + (c.it == -1  ? "_preequilibration"
                                 : c.it == 0 ? "_infiniteTime"
                                             : "_laterInfiniteTime");
}

void PrintTo(DistanceCase const &c, std::ostream *os) {
    *os << distanceName(c);
}

class FallBackDistance : public ::testing::TestWithParam<DistanceCase> {};

// x0' = 1 - x0, x1' = x0 / 2 - x1 / 1000: steady state (1, 500), with a
// mode a thousand times slower than the other. Where the relative rate of
// x1 falls below rtol it is still rtol x1 * 1000 (a thousand times the
// tolerance) from rest; the fall-back goes on until the state is within the
// tolerances of the steady state. dx/dp = -A^(-1). A later infinite time
// continues on the run's integrator, whatever its linear solver (the
// iterative kind has no sensitivities).
TEST_P(FallBackDistance, SlowModeEndsWithinTheTolerances) {
    DistanceCase const c = GetParam();
    kirvo_steady::AffineModel model(2, {-1.0, 0.0, 0.5, -1e-3}, {1.0, 0.0});
    model.setTimepoints(c.it >= 1 ? std::vector<double>{1.0, inf}
                                  : std::vector<double>{inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = c.linsol;
    o.newtonMaxSteps = 0;
    bool const direct = c.linsol != LinearSolver::SPBCG;
    o.sensi = direct ? SensitivityOrder::first : SensitivityOrder::none;
    configure(solver, o);
    Search s(model, solver);
    if (c.it >= 1)
        s.integrateTo(1.0);
    s.run(c.it);
    EXPECT_EQ(2, s.rdata.newton_status);
    double const expected[2] = {1.0, 500.0};
    for (int i = 0; i < 2; ++i) {
        double const tolerance = o.atol + solver.getRelativeTolerance() *
                                              expected[i];
        EXPECT_LE(std::fabs(s.x.at(i) - expected[i]), 1.5 * tolerance)
            << "state " << i << ": " << s.x.at(i);
    }
    if (!direct)
        return;
    double const sxExpected[2][2] = {{1.0, 0.0}, {500.0, 1000.0}};
    for (int ix = 0; ix < 2; ++ix)
        for (int ip = 0; ip < 2; ++ip)
            EXPECT_NEAR(sxExpected[ix][ip], s.sx.at(ix, ip),
                        1e-7 * std::fabs(sxExpected[ix][ip]) + 1e-12)
                << "state " << ix << ", parameter " << ip;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallBackDistance,
    ::testing::Values(DistanceCase{LinearSolver::dense, -1},
                      DistanceCase{LinearSolver::KLU, 0},
                      DistanceCase{LinearSolver::dense, 1},
                      DistanceCase{LinearSolver::SPBCG, 1}),
    [](auto const &info) { return distanceName(info.param); });

// ---- failures ----

/** x0' = x1, x1' = 1 - x0, x2' = 0: circles for ever; the Jacobian's third
 *  column is zero. */
kirvo_steady::AffineModel oscillator() {
    return kirvo_steady::AffineModel(
        3, {0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
}

struct FailureCase {
    const char *name;
    bool oscillating;
    /** p0 of the linear model when not oscillating */
    double p0;
    LinearSolver linsol;
    int newtonMaxSteps;
    int newtonMaxLinSteps;
    int code;
    /** what the message says about the fall-back and about Newton */
    const char *fallBackAdvice;
    const char *newtonAdvice;
    /** another model than those two */
    std::function<kirvo::Model *()> model = {};
    int maxsteps = 50;
    /** what the message must not say */
    const char *notSaid = nullptr;
};

void PrintTo(FailureCase const &c, std::ostream *os) { *os << c.name; }

class SearchFailure : public ::testing::TestWithParam<FailureCase> {
  protected:
    // the finiteness checks of the model warn about the NaN case
    kirvo_test::WarningCapture quiet_;
};

// Every attempt fails: the code of the second Newton try, as an
// IntegrationFailure. A pre-equilibration simulated no output time, so the
// failure carries -inf and every row of the run is invalidated. Neither try
// gets to a trial (its first step fails, or no step is allowed): both
// counts are 0.
TEST_P(SearchFailure, PreequilibrationReportsSecondTry) {
    FailureCase const c = GetParam();
    std::unique_ptr<kirvo::Model> model(
        c.model         ? c.model()
        : c.oscillating ? oscillator().clone()
                        : LinearSteadyModel(c.p0, 4.0, 1.0).clone());
    model->setTimepoints({0.0, 1.0, 100.0});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = c.linsol;
    o.newtonMaxSteps = c.newtonMaxSteps;
    o.newtonMaxLinSteps = c.newtonMaxLinSteps;
    o.maxsteps = c.maxsteps;
    configure(solver, o);
    Search s(*model, solver);
    try {
        s.run(-1);
        FAIL() << "steady state found";
    } catch (IntegrationFailure const &ex) {
        EXPECT_EQ(c.code, ex.error_code);
        EXPECT_EQ(-inf, ex.time);
        // the run's one warning: the failure, then why and what to change
        std::string const message = ex.what();
        EXPECT_EQ(0u, message.find("KIRVO failed to integrate the forward "
                                   "problem\nNo steady state: "))
            << message;
        EXPECT_NE(std::string::npos, message.find(c.fallBackAdvice)) << message;
        EXPECT_NE(std::string::npos, message.find(c.newtonAdvice)) << message;
        if (c.notSaid) {
            EXPECT_EQ(std::string::npos, message.find(c.notSaid)) << message;
        }
    }
    EXPECT_EQ(0, s.rdata.newton_status);
    EXPECT_EQ(0.0, s.rdata.newton_time);
    EXPECT_EQ((std::vector<int>{0, 0}), s.rdata.newton_numsteps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFailure,
    ::testing::Values(
        // dense LU: first zero pivot in column 3; KLU: KLU_SINGULAR
        FailureCase{"singularDense", true, 0.0, LinearSolver::dense, 5, 0, 3,
                    "not at rest after maxsteps (50) steps", "DenseGETRF"},
        FailureCase{"singularKlu", true, 0.0, LinearSolver::KLU, 5, 0, 1,
                    "not at rest after maxsteps (50) steps", "klu_factor"},
        FailureCase{"stepLimit", true, 0.0, LinearSolver::dense, 0, 0, -4,
                    "raise maxsteps", "newton_maxsteps 0"},
        // no linear iteration allowed; no fall-back integrator either
        FailureCase{"iterativeNoIterations", false, 2.0, LinearSolver::SPBCG, 5,
                    0, -4, "needs the dense (1) or KLU (9) linear solver",
                    "linsolveSPBCG"},
        // a NaN Jacobian diagonal is no Newton failure of its own: -99
        FailureCase{"stepNotComputable", false, kNaN, LinearSolver::SPBCG, 5,
                    10, -99, "needs the dense (1) or KLU (9) linear solver",
                    "Evaluation of fJDiag failed!"},
        // A state that decays to 0 where the right-hand side is not defined
        // cannot be followed to its end: the integration breaks down near
        // it, whatever the step limit. One that decays where it is defined
        // only needs more steps.
        FailureCase{"decaysWhereUndefined", false, 0.0, LinearSolver::dense, 0,
                    0, -4,
                    "the trajectory decays to within atol of 0 in x[0], and "
                    "the right-hand side is not defined (not finite) with "
                    "them at 0",
                    "newton_maxsteps 0",
                    [] {
                        return new kirvo_steady::UndefinedAtZeroModel(
                            1.0, 1.0, 1e-3, 0.5);
                    },
                    10000, "raise maxsteps"},
        FailureCase{"decaysWhereDefined", false, 0.0, LinearSolver::dense, 0,
                    0, -4, "not at rest after maxsteps (10) steps (t = ",
                    "newton_maxsteps 0",
                    [] { return new LinearSteadyModel(2.0, 0.0, 1.0); }, 10,
                    "decays"}),
    [](auto const &info) { return std::string(info.param.name); });

// Every Newton result must be a state the run tends to, the second try's
// too: from near the unstable middle root of the cubic the first try lands
// on it and is refused, the fall-back has too few steps to get away, and the
// second try lands on it again. There is no steady state to report.
TEST(SearchFailure, SecondTryRefusesAnEquilibriumTheRunLeaves) {
    kirvo_steady::CubicModel model({0.0, 1.0, 2.0}, 1.05);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.newtonMaxSteps = 20;
    o.maxsteps = 3;
    configure(solver, o);
    Search s(model, solver);
    try {
        s.run(0);
        FAIL() << "status " << s.rdata.newton_status << ", x " << s.x.at(0);
    } catch (IntegrationFailure const &ex) {
        std::string const message = ex.what();
        EXPECT_NE(std::string::npos,
                  message.find("Newton's method converged to an equilibrium "
                               "that the trajectories near it leave"))
            << message;
    }
    EXPECT_EQ(0, s.rdata.newton_status);
    EXPECT_GT(s.rdata.newton_numsteps.at(1), 0);
}

// At a later infinite time the failure carries the time the integration
// reached: the rows up to the previous output time stay valid.
TEST(SearchFailure, LaterTimePointReportsReachedTime) {
    kirvo_steady::AffineModel model = oscillator();
    model.setTimepoints({0.0, 1.0, inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.newtonMaxSteps = 0;
    configure(solver, o);
    Search s(model, solver);
    s.integrateTo(1.0);
    solver.setMaxSteps(50);
    try {
        s.run(2);
        FAIL() << "steady state found";
    } catch (IntegrationFailure const &ex) {
        EXPECT_EQ(-4, ex.error_code);
        EXPECT_EQ(s.t, ex.time);
        EXPECT_GT(ex.time, 1.0);
        EXPECT_LT(ex.time, inf);
    }
}

/**
 * The residual the search evaluates stays at 1e-10 while the integrator sees
 * x' = -x: the fall-back integration never ends by its residual, and its
 * steps grow without bound towards an infinite time.
 */
class NeverSteadyModel : public LinearSteadyModel {
  public:
    NeverSteadyModel() : LinearSteadyModel(1.0, 0.0, 1.0) {}
    kirvo::Model *clone() const override { return new NeverSteadyModel(*this); }
    using LinearSteadyModel::fxdot;
    void fxdot(realtype t, KrvVector *x, KrvVector *dx,
               KrvVector *xdot) override {
        ++residuals;
        latestTime = t;
        LinearSteadyModel::fxdot(t, x, dx, xdot);
        xdot->at(0) += 1e-10;
    }
    int residuals = 0;
    double latestTime = 0.0;
};

// A search that would hang fails its test instead of stalling the suite:
// the body runs in a child process that an alarm ends.
template <class Body> void inBoundedChild(Body body) {
    EXPECT_EXIT(
        {
            alarm(20);
            body();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Towards an infinite time a single integrator step never returns: the
// fall-back fails before its time or output time leaves the finite range
// (though far beyond any physical time scale), and the second try decides.
TEST(SearchFailure, FallBackStopsBeforeTimeOverflows) {
    inBoundedChild([] {
        NeverSteadyModel model;
        model.setTimepoints({inf});
        kirvo::CVodeSolver solver;
        Options o;
        o.newtonMaxSteps = 0;
        configure(solver, o);
        Search s(model, solver);
        try {
            s.run(0);
            ADD_FAILURE() << "steady state found";
        } catch (IntegrationFailure const &ex) {
            EXPECT_EQ(-4, ex.error_code);
            EXPECT_TRUE(std::isfinite(ex.time)) << ex.time;
        }
        EXPECT_TRUE(std::isfinite(model.latestTime)) << model.latestTime;
        EXPECT_GT(model.latestTime, 1e200);
        EXPECT_LT(model.residuals, o.maxsteps);
    });
}

// maxsteps bounds the fall-back as a whole, however its integrator calls
// go: one residual for each try, and one for each integrator step.
TEST(SearchFailure, FallBackStepsBoundedByMaxsteps) {
    inBoundedChild([] {
        NeverSteadyModel model;
        model.setTimepoints({inf});
        kirvo::CVodeSolver solver;
        Options o;
        o.newtonMaxSteps = 0;
        o.maxsteps = 50;
        configure(solver, o);
        Search s(model, solver);
        EXPECT_THROW(s.run(0), IntegrationFailure);
        EXPECT_EQ(2 + 50, model.residuals);
        EXPECT_TRUE(std::isfinite(model.latestTime));
    });
}

class NoNewtonKind : public ::testing::TestWithParam<LinearSolver> {};

// Refused before any try; nothing is recorded.
TEST_P(NoNewtonKind, FailsBeforeAnyTry) {
    LinearSteadyModel model(2.0, 4.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = GetParam();
    configure(solver, o);
    Search s(model, solver);
    double const x0 = s.x.at(0);
    try {
        s.run(0);
        FAIL() << "search ran";
    } catch (NewtonFailure const &ex) {
        EXPECT_EQ(-999, ex.error_code);
        EXPECT_STREQ(
            "NewtonSolver routine getSolver failed with error code -999",
            ex.what());
    }
    EXPECT_EQ(0, s.rdata.newton_status);
    EXPECT_EQ((std::vector<int>{0, 0}), s.rdata.newton_numsteps);
    EXPECT_EQ(x0, s.x.at(0));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NoNewtonKind,
                         ::testing::Values(LinearSolver::band,
                                           LinearSolver::diag,
                                           LinearSolver::SPGMR,
                                           LinearSolver::SPTFQMR),
                         [](auto const &info) { return kindName(info.param); });

// Sensitivities cannot come from the iterative kind: the search fails when
// it reaches them, after having found the state.
TEST(SearchFailure, IterativeKindWithSensitivities) {
    LinearSteadyModel model(2.0, 4.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.linsol = LinearSolver::SPBCG;
    o.sensi = SensitivityOrder::first;
    configure(solver, o);
    Search s(model, solver);
    try {
        s.run(0);
        FAIL() << "sensitivities from the iterative kind";
    } catch (NewtonFailure const &) {
        FAIL() << "not a Newton failure";
    } catch (KrvException const &ex) {
        EXPECT_STREQ("Linear solver SPBCG does not support sensitivity "
                     "computation for steady state problems.",
                     ex.what());
    }
    EXPECT_EQ(0, s.rdata.newton_status);
    EXPECT_NEAR(2.0, s.x.at(0), 1e-12);
}

// A first try that fails other than by a Newton failure (here: a record
// without room for the step counts) is an internal error.
TEST(SearchFailure, OtherFirstTryFailureIsInternalError) {
    LinearSteadyModel model(2.0, 4.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    configure(solver, o);
    Search s(model, solver);
    s.rdata.newton_numsteps.clear();
    try {
        s.run(0);
        FAIL() << "search succeeded";
    } catch (IntegrationFailure const &) {
        FAIL() << "not an integration failure";
    } catch (NewtonFailure const &) {
        FAIL() << "not a Newton failure";
    } catch (KrvException const &ex) {
        EXPECT_STREQ("Internal error in steady state problem", ex.what());
    }
}

/**
 * The residual the search evaluates turns NaN once the fall-back
 * integration has started (the integrator itself sees finite values).
 */
class NaNResidualModel : public LinearSteadyModel {
  public:
    using LinearSteadyModel::LinearSteadyModel;
    kirvo::Model *clone() const override { return new NaNResidualModel(*this); }
    using LinearSteadyModel::fxdot;
    void fxdot(realtype t, KrvVector *x, KrvVector *dx,
               KrvVector *xdot) override {
        ++searchCalls;
        LinearSteadyModel::fxdot(t, x, dx, xdot);
        if (rawCalls > searchCalls)
            xdot->at(0) = std::numeric_limits<double>::quiet_NaN();
    }
    void fxdot(realtype *xdot, realtype t, const realtype *x, const realtype *p,
               const realtype *k, const realtype *h,
               const realtype *w) override {
        ++rawCalls;
        LinearSteadyModel::fxdot(xdot, t, x, p, k, h, w);
    }
    int searchCalls = 0;
    int rawCalls = 0;
};

// A NaN residual is no steady state: that try fails and the second Newton
// try (no step allowed) ends the search.
TEST(SearchFailure, NaNResidualInIntegrationIsNoSteadyState) {
    NaNResidualModel model(2.0, 4.0, 1.0);
    model.setTimepoints({inf});
    kirvo::CVodeSolver solver;
    Options o;
    o.newtonMaxSteps = 0;
    configure(solver, o);
    Search s(model, solver);
    try {
        s.run(0);
        FAIL() << "reported status " << s.rdata.newton_status;
    } catch (IntegrationFailure const &ex) {
        EXPECT_EQ(-4, ex.error_code);
    }
    EXPECT_EQ(0, s.rdata.newton_status);
    EXPECT_EQ((std::vector<int>{0, 0}), s.rdata.newton_numsteps);
}

// ---- steady states of a DAE ----

// The linear DAE x0' = -lam x0 + k0, 0 = k1 x0 - x1 (lam = p0 - p1 k1) at
// p = (2, 0.6), k = (1, 0.5, 5, 2): the steady state x0 = k0 / lam,
// x1 = k1 x0 and its sensitivities are known in closed form.

struct DaeCase {
    /** {inf}: a new integrator from the start; {1, inf}: the run's;
     *  {0, 1} after a pre-equilibration: the steady state all along */
    std::vector<double> ts;
    LinearSolver linsol;
    SensitivityOrder sensi;
    bool preequilibration = false;
};

std::string daeName(DaeCase const &c) {
    return std::string(c.preequilibration ? "preequilibration_"
                       : c.ts.size() == 1 ? "fromStart_"
                                          : "afterOutput_") +
           kindName(c.linsol) +
           (c.sensi == SensitivityOrder::none ? "_noSensitivities" : "");
}

void PrintTo(DaeCase const &c, std::ostream *os) { *os << daeName(c); }

/** the record of a run of the linear DAE, whose steady state the fall-back
 *  finds (Newton may take no step); data (if any) at every output */
std::unique_ptr<kirvo::ReturnData>
runLinearDae(std::vector<double> const &p, std::vector<double> const &ts,
             LinearSolver linsol, SensitivityOrder sensi,
             SensitivityMethod method, kirvo::ExpData const *data = nullptr,
             bool preequilibration = false) {
    kirvo_test::LinearDaeModel model(false, p);
    model.setTimepoints(ts);
    std::unique_ptr<kirvo::Solver> solver = model.getSolver();
    solver->setLinearSolver(linsol);
    solver->setNewtonMaxSteps(0);
    solver->setNewtonPreequilibration(preequilibration);
    solver->setSensitivityOrder(sensi);
    solver->setSensitivityMethod(method);
    // tight enough for central differences of the fall-back's state
    solver->setRelativeTolerance(1e-12);
    solver->setAbsoluteTolerance(1e-14);
    return kirvo::runKirvoSimulation(*solver, data, model);
}

std::vector<double> const daeP = {2.0, 0.6};

class DaeSteadyState : public ::testing::TestWithParam<DaeCase> {};

// The search integrates the DAE with IDAS and measures rest by the residual
// with dx = 0: the state, and its sensitivities, are those of the closed
// form and of central differences of the state. The body runs in a child
// process, so that a crash inside an integrator fails this test only.
TEST_P(DaeSteadyState, StateAndSensitivities) {
    DaeCase const c = GetParam();
    inBoundedChild([&c] {
        kirvo_test::LinearDaeModel model(false, daeP);
        auto const closed = model.steadyState();
        auto const x = model.states(closed);
        auto rdata = runLinearDae(daeP, c.ts, c.linsol, c.sensi,
                                  SensitivityMethod::forward, nullptr,
                                  c.preequilibration);
        ASSERT_EQ(0, rdata->status);
        EXPECT_EQ(2, rdata->newton_status);
        std::size_t const last = c.ts.size() - 1;
        for (std::size_t ix = 0; ix < 2; ++ix) {
            EXPECT_NEAR(x[ix], rdata->x.at(2 * last + ix), 1e-10)
                << "state " << ix;
            if (c.preequilibration) {
                EXPECT_NEAR(x[ix], rdata->x0.at(ix), 1e-10) << "state " << ix;
            }
        }
        if (c.sensi == SensitivityOrder::none)
            return;
        double const h = 1e-5;
        for (int ip = 0; ip < 2; ++ip) {
            auto const sx = model.stateSensitivities(closed, ip);
            std::vector<double> pp = daeP, pm = daeP;
            pp[static_cast<std::size_t>(ip)] += h;
            pm[static_cast<std::size_t>(ip)] -= h;
            auto plus = runLinearDae(pp, c.ts, c.linsol, SensitivityOrder::none,
                                     SensitivityMethod::none, nullptr,
                                     c.preequilibration);
            auto minus = runLinearDae(
                pm, c.ts, c.linsol, SensitivityOrder::none,
                SensitivityMethod::none, nullptr, c.preequilibration);
            for (std::size_t ix = 0; ix < 2; ++ix) {
                std::size_t const at = 2 * last + ix;
                double const fd =
                    (plus->x.at(at) - minus->x.at(at)) / (2.0 * h);
                double const got = rdata->sx.at(
                    (last * 2 + static_cast<std::size_t>(ip)) * 2 + ix);
                EXPECT_NEAR(sx[ix], got, 1e-10)
                    << "state " << ix << ", parameter " << ip;
                EXPECT_NEAR(fd, got, 1e-6)
                    << "state " << ix << ", parameter " << ip;
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaeSteadyState,
    ::testing::Values(
        DaeCase{{inf}, LinearSolver::dense, SensitivityOrder::first},
        DaeCase{{inf}, LinearSolver::KLU, SensitivityOrder::first},
        DaeCase{{1.0, inf}, LinearSolver::dense, SensitivityOrder::first},
        DaeCase{{1.0, inf}, LinearSolver::KLU, SensitivityOrder::first},
        DaeCase{{0.0, 1.0}, LinearSolver::dense, SensitivityOrder::first, true},
        DaeCase{{0.0, 1.0}, LinearSolver::KLU, SensitivityOrder::first, true},
        // the iterative kind has no sensitivities and no integrator of its
        // own: the run's goes on
        DaeCase{{1.0, inf}, LinearSolver::SPBCG, SensitivityOrder::none}),
    [](auto const &info) { return daeName(info.param); });

class DaeNewton : public ::testing::TestWithParam<LinearSolver> {};

// Newton solves F(x, 0) = 0 in one step. With p = (2, 0.6) the equilibrium
// attracts (lam = 1.7) and stands, sensitivities included; with p0 = 0.2 and
// k0 = -1 it is x0 = 10 with lam = -0.1: the run from x0 = 2 runs away from
// it, and there is no steady state to report.
TEST_P(DaeNewton, OnlyAnAttractingEquilibriumStands) {
    for (bool const attracting : {true, false}) {
        std::vector<double> const p =
            attracting ? daeP : std::vector<double>{0.2, 0.6};
        std::vector<double> const k = {attracting ? 1.0 : -1.0, 0.5, 5.0, 2.0};
        kirvo_test::LinearDaeModel model(false, p, k);
        model.setTimepoints({inf});
        std::unique_ptr<kirvo::Solver> solver = model.getSolver();
        solver->setLinearSolver(GetParam());
        solver->setNewtonMaxSteps(10);
        solver->setMaxSteps(500);
        solver->setSensitivityOrder(SensitivityOrder::first);
        solver->setSensitivityMethod(SensitivityMethod::forward);
        WarningCapture quiet;
        auto rdata = kirvo::runKirvoSimulation(*solver, nullptr, model);
        auto const closed = model.steadyState();
        if (!attracting) {
            EXPECT_NE(0, rdata->status) << "x0 " << rdata->x.at(0);
            EXPECT_TRUE(std::isnan(rdata->x.at(0)));
            continue;
        }
        ASSERT_EQ(0, rdata->status);
        EXPECT_EQ(1, rdata->newton_status);
        EXPECT_EQ(1, rdata->newton_numsteps.at(0));
        auto const x = model.states(closed);
        for (std::size_t ix = 0; ix < 2; ++ix) {
            EXPECT_NEAR(x[ix], rdata->x.at(ix), 1e-14) << "state " << ix;
            for (int ip = 0; ip < 2; ++ip)
                EXPECT_NEAR(model.stateSensitivities(closed, ip)[ix],
                            rdata->sx.at(static_cast<std::size_t>(ip) * 2 + ix),
                            1e-14)
                    << "state " << ix << ", parameter " << ip;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DaeNewton,
                         ::testing::Values(LinearSolver::dense,
                                           LinearSolver::KLU),
                         [](auto const &info) { return kindName(info.param); });

/** -llh of the closed form with data m at t = 1 and at the steady state */
double closedFormNllh(std::vector<double> const &p,
                      std::array<double, 4> const &m) {
    kirvo_test::LinearDaeModel model(false, p);
    model.setTimepoints({1.0, inf});
    auto const at1 = model.states(model.at(1.0));
    auto const atInf = model.states(model.steadyState());
    double const y[4] = {at1[0], at1[1], atInf[0], atInf[1]};
    double nllh = 0.0;
    for (std::size_t i = 0; i < 4; ++i)
        nllh += kirvo_test::gaussNllh(y[i], 1.0, m[i]);
    return nllh;
}

struct DaeGradientCase {
    LinearSolver linsol;
    SensitivityMethod method;
};

std::string daeGradientName(DaeGradientCase const &c) {
    return kindName(c.linsol) +
           (c.method == SensitivityMethod::adjoint ? "_adjoint" : "_forward");
}

void PrintTo(DaeGradientCase const &c, std::ostream *os) {
    *os << daeGradientName(c);
}

class DaeSteadyStateGradient
    : public ::testing::TestWithParam<DaeGradientCase> {};

// Data on both states at t = 1 and at the steady state: the gradient, by
// forward and adjoint sensitivities, equals central differences of the
// closed form's likelihood, and the likelihood the closed form's.
TEST_P(DaeSteadyStateGradient, MatchesCentralDifferences) {
    DaeGradientCase const c = GetParam();
    inBoundedChild([&c] {
        std::array<double, 4> const m = {0.3, 0.2, 0.5, 0.4};
        kirvo::ExpData data(2, 0, 0, {1.0, inf});
        data.setObservedData({m[0], m[1], m[2], m[3]});
        data.setObservedDataStdDev(1.0);
        auto rdata = runLinearDae(daeP, {1.0, inf}, c.linsol,
                                  SensitivityOrder::first, c.method, &data);
        ASSERT_EQ(0, rdata->status);
        EXPECT_NEAR(-closedFormNllh(daeP, m), rdata->llh, 1e-10);
        double const h = 1e-6;
        for (std::size_t ip = 0; ip < 2; ++ip) {
            std::vector<double> pp = daeP, pm = daeP;
            pp[ip] += h;
            pm[ip] -= h;
            double const fd =
                -(closedFormNllh(pp, m) - closedFormNllh(pm, m)) / (2.0 * h);
            EXPECT_NEAR(fd, rdata->sllh.at(ip), 1e-7) << "parameter " << ip;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaeSteadyStateGradient,
    ::testing::Values(
        DaeGradientCase{LinearSolver::dense, SensitivityMethod::forward},
        DaeGradientCase{LinearSolver::KLU, SensitivityMethod::forward},
        DaeGradientCase{LinearSolver::dense, SensitivityMethod::adjoint},
        DaeGradientCase{LinearSolver::KLU, SensitivityMethod::adjoint}),
    [](auto const &info) { return daeGradientName(info.param); });

} // namespace
