// Forward problem and its events, on models with closed-form solutions.

#include "fixtures/dae_model.h"
#include "fixtures/problem_models.h"
#include "fixtures/problem_run.h"
#include "support/linear_solver_names.h"

#include "kirvo/edata.h"
#include "kirvo/kirvo.h"
#include "kirvo/solver_cvodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace kirvo {
namespace {

using problemfix::DecayModel;
using problemfix::RelaxModel;
using problemfix::simulate;
using problemfix::WarningCapture;

// As an output time, infinity asks for the steady state instead of a state at a finite time.
constexpr double inf = std::numeric_limits<double>::infinity();

// The tolerance is relative above 1 and absolute below it: with rel 1e-8, an expected 5 may be off
// by 5e-8 and an expected 0.02 by 1e-8. The time only serves the failure message.
void expectNear(double expected, double actual, double rel, const char *what,
                double t) {
    EXPECT_NEAR(expected, actual, rel * std::max(1.0, std::fabs(expected)))
        << what << " at t = " << t;
}

// With order none the method has no effect on sensitivities, so code that reads the case must look
// at both fields.
struct TrajectoryCase {
    const char *name;
    LinearSolver linsol;
    SensitivityOrder order;
    SensitivityMethod method;
};

// googletest finds this by argument-dependent lookup and prints the name; otherwise it would show
// the bytes of the struct.
void PrintTo(TrajectoryCase const &c, std::ostream *os) { *os << c.name; }

class DecayTrajectory : public ::testing::TestWithParam<TrajectoryCase> {};

// States (and forward sensitivities) across a jump at t = 1 and a falling
// root at t = 2, with a repeated output time and one at the start.
TEST_P(DecayTrajectory, MatchesClosedForm) {
    TrajectoryCase const &c = GetParam();
    DecayModel model;
    // The jump at 1 lies between the second and third output, the root at 2 between the fourth and
    // fifth, so each of the three phases of the solution is sampled.
    std::vector<realtype> const ts = {0.0, 0.5, 1.5, 1.5, 2.5, 4.0};
    model.setTimepoints(ts);
    CVodeSolver solver;
    problemfix::configure(solver, c.order, c.method, c.linsol);

    auto run = simulate(model, solver, nullptr);
    ReturnData const &rd = *run.rdata;
    // Only forward runs store state sensitivities; adjoint runs give the gradient without them, so
    // sx is not read there.
    bool const fsa = c.order != SensitivityOrder::none &&
                     c.method == SensitivityMethod::forward;

    for (std::size_t it = 0; it < ts.size(); ++it) {
        expectNear(model.xExact(ts[it]), rd.x.at(it), 1e-8, "x", ts[it]);
        if (fsa) {
            // One state and two parameters: sx holds two values per output time, so the fifth time
            // (it = 4) has dx/da at 8 and dx/db at 9.
            expectNear(model.dxdaExact(ts[it]), rd.sx.at(it * 2 + 0), 1e-7,
                       "dx/da", ts[it]);
            expectNear(model.dxdbExact(ts[it]), rd.sx.at(it * 2 + 1), 1e-7,
                       "dx/db", ts[it]);
        }
    }
    // the repeated output time is not integrated to again
    EXPECT_EQ(rd.x.at(2), rd.x.at(3));
    // the start time is not integrated to: its statistics stay 0
    EXPECT_EQ(0, rd.numsteps.at(0));
    // The first interval, from 0 to 0.5, is really integrated, so its step count must be positive.
    EXPECT_GT(rd.numsteps.at(1), 0);

    // one record per event, with its time and directions
    ForwardProblem const &fwd = *run.fwd;
    // The history holds three directions per event, one for each root function. The first record
    // {1, 0, 0} is the rising root at t = 1, the second {0, -1, 0} the falling one at t = 2.
    ASSERT_EQ(2, fwd.iroot);
    EXPECT_NEAR(1.0, fwd.eventTimes.at(0), 1e-9);
    EXPECT_NEAR(2.0, fwd.eventTimes.at(1), 1e-9);
    EXPECT_EQ((std::vector<int>{1, 0, 0, 0, -1, 0}),
              std::vector<int>(fwd.rootHistory.begin(),
                               fwd.rootHistory.begin() + 6));
    // after both events (the adjoint pass, if any, restores them)
    if (c.method != SensitivityMethod::adjoint ||
        c.order == SensitivityOrder::none)
        EXPECT_EQ((std::vector<realtype>{1.0, 0.0, 0.0}), model.h);
    else
        EXPECT_EQ((std::vector<realtype>{0.0, 1.0, 0.0}), model.h);

    // adjoint runs continue on a fresh integrator after every event
    bool const adjoint = c.order != SensitivityOrder::none &&
                         c.method == SensitivityMethod::adjoint;
    // Two events cut the adjoint run into the stretches before 1, from 1 to 2 and after 2. Other
    // runs keep a single integrator throughout.
    EXPECT_EQ(adjoint ? 3u : 1u, fwd.stretches.size());

    // without data the likelihood is not defined
    EXPECT_TRUE(std::isnan(rd.llh));
    EXPECT_TRUE(std::isnan(rd.chi2));
    // right-hand side and Jacobian at the final state (rate a after t = 2)
    expectNear(-0.7 * model.xExact(4.0), rd.xdot.at(0), 1e-8, "xdot", 4.0);
    // After t = 2 the equation is x' = -a x, so its derivative by x is -a = -0.7 whatever the
    // state is.
    EXPECT_DOUBLE_EQ(-0.7, rd.J.at(0));
}

// The names become the last part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Problems, DecayTrajectory,
    ::testing::Values(
        TrajectoryCase{"dense_forward", LinearSolver::dense,
                       SensitivityOrder::first, SensitivityMethod::forward},
        TrajectoryCase{"klu_forward", LinearSolver::KLU,
                       SensitivityOrder::first, SensitivityMethod::forward},
        TrajectoryCase{"klu_none", LinearSolver::KLU, SensitivityOrder::none,
                       SensitivityMethod::forward},
        TrajectoryCase{"dense_adjoint", LinearSolver::dense,
                       SensitivityOrder::first, SensitivityMethod::adjoint}),
    [](auto const &info) { return std::string(info.param.name); });

// An event found at exactly t = 0 counts as repeated (the previous event
// time starts at 0).
TEST(ForwardEvents, EventAtZeroIsStuck) {
    // The third constant places the falling root at t = 0, and the threshold of 100 stays above x,
    // which starts at 2. The start is moved to -1 below so that the integration runs into the
    // root.
    DecayModel model(0.7, 0.4, {2.0, 0.3, 0.0, 100.0});
    model.setT0(-1.0);
    model.setTimepoints({-1.0, 1.0});
    CVodeSolver solver;
    problemfix::configure(solver, SensitivityOrder::none,
                       SensitivityMethod::forward, LinearSolver::dense);
    try {
        simulate(model, solver, nullptr, false);
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_EQ(std::string("KIRVO is stuck in an event, as the "
                              "initialstep-size after the event is too "
                              "small. To fix this, increase absolute and "
                              "relative tolerances!"),
                  e.what());
    }
}

// Beyond the event limit the events still act (jump, flags and, with
// forward sensitivities, the sensitivity jump and restart) and warn.
TEST(ForwardEvents, TooManyEventsWarnAndStillJump) {
    for (auto order : {SensitivityOrder::none, SensitivityOrder::first}) {
        SCOPED_TRACE(order == SensitivityOrder::none ? "no sensitivities"
                                                     : "forward");
        DecayModel model;
        // The capacity is this limit times the number of root functions: 0 * 3 = 0, so both the
        // jump at 1 and the root at 2 are beyond it and each gives one warning.
        model.setNMaxEvent(0);
        std::vector<realtype> const ts = {0.0, 1.5, 3.0};
        model.setTimepoints(ts);
        CVodeSolver solver;
        problemfix::configure(solver, order, SensitivityMethod::forward,
                              LinearSolver::dense);
        WarningCapture warnings;
        auto run = simulate(model, solver, nullptr);
        ASSERT_EQ(2u, warnings.warnings().size());
        for (auto const &w : warnings.warnings()) {
            EXPECT_EQ("KIRVO:mex:TOO_MUCH_EVENT", w.id);
            EXPECT_EQ("Event was recorded but not reported as the number of "
                      "occured events exceeded (nmaxevents)*(number of "
                      "events in model definition)!",
                      w.text);
        }
        // This counts recorded events only, so it stays 0 although the flags checked next have
        // switched.
        EXPECT_EQ(0, run.fwd->iroot);
        EXPECT_EQ((std::vector<realtype>{1.0, 0.0, 0.0}), model.h);
        ReturnData const &rd = *run.rdata;
        // The first output is the start state; the later ones lie behind the jump and behind the
        // root, and would be wrong if either had not acted.
        for (std::size_t it = 1; it < ts.size(); ++it) {
            expectNear(model.xExact(ts[it]), rd.x.at(it), 1e-8, "x", ts[it]);
            if (order == SensitivityOrder::none)
                continue;
            expectNear(model.dxdaExact(ts[it]), rd.sx.at(it * 2 + 0), 1e-7,
                       "dx/da", ts[it]);
            expectNear(model.dxdbExact(ts[it]), rd.sx.at(it * 2 + 1), 1e-7,
                       "dx/db", ts[it]);
        }
    }
}

// A jump past the event limit that moves a root function across zero still
// triggers that event at the same time: otherwise the later crossing back
// would count against a flag that never switched.
TEST(ForwardEvents, JumpPastTheLimitStillTriggersSecondaryEvents) {
    // x falls below k3 = 1.2 at t = 0.73, jumps above it at t = 1 and falls
    // below it again at t = 1.107
    for (int nmaxevent : {0, 10}) {
        SCOPED_TRACE("nmaxevent " + std::to_string(nmaxevent));
        DecayModel model(0.7, 0.4, {2.0, 0.3, 2.0, 1.2});
        model.setNMaxEvent(nmaxevent);
        model.setTimepoints({0.0, 1.5});
        CVodeSolver solver;
        problemfix::configure(solver, SensitivityOrder::none,
                              SensitivityMethod::forward, LinearSolver::dense);
        WarningCapture warnings;
        auto run = simulate(model, solver, nullptr);
        // Four events occur before 1.5: the fall at 0.73, the jump at 1, the rise it causes and
        // the fall at 1.107. With a limit of 0 each warns; with 10 there is room for 10 * 3 = 30.
        EXPECT_EQ(nmaxevent == 0 ? 4u : 0u, warnings.warnings().size());
        // The second flag is still up because its root at t = 2 lies behind the last output. The
        // third has gone down, up and down again.
        EXPECT_EQ((std::vector<realtype>{1.0, 1.0, 0.0}), model.h);
        expectNear(model.xExact(1.5), run.rdata->x.at(1), 1e-8, "x", 1.5);
    }
}

// An event exactly at an output time is handled there, before the data
// point, by every method; also when no integration follows it (the
// checkpointed integration of adjoint runs reports such a root only on a
// next call).
TEST(ForwardEvents, EventAtAnOutputTimeIsHandledThereByEveryMethod) {
    // In the first list the jump falls on the last output. In the second it falls on an inner one,
    // and the falling root at t = 2 on the last.
    std::vector<std::vector<realtype>> const timeLists = {{0.0, 0.5, 1.0},
                                                          {0.0, 1.0, 2.0}};
    for (auto const &ts : timeLists) {
        SCOPED_TRACE("last output time " + std::to_string(ts.back()));
        // what the run needs lives as long as its problems
        struct Result {
            // Members are destroyed in reverse order, so the run goes before the data, solver and
            // model it works on. The struct is returned by pointer, which keeps the addresses of
            // its members unchanged.
            std::unique_ptr<DecayModel> model = std::make_unique<DecayModel>();
            CVodeSolver solver;
            std::unique_ptr<ExpData> edata;
            problemfix::Run run;
            std::vector<realtype> h; // after the forward pass
        };
        auto runWith = [&](SensitivityOrder order, SensitivityMethod method) {
            auto r = std::make_unique<Result>();
            r->model->setTimepoints(ts);
            problemfix::configure(r->solver, order, method,
                                  LinearSolver::dense);
            r->edata = std::make_unique<ExpData>(*r->model);
            // The same measurement at each output, also in the forward run, so that a likelihood
            // and a gradient exist to compare.
            r->edata->setObservedData(std::vector<realtype>(ts.size(), 1.5));
            r->run = simulate(*r->model, r->solver, r->edata.get(), false);
            // The flags are copied before the backward pass starts, because an adjoint pass turns
            // them back to their values at the start.
            r->h = r->model->h;
            // The backward problem works on the finished forward problem, so that one has to be
            // complete and stay alive.
            r->run.bwd = std::make_unique<BackwardProblem>(r->run.fwd.get());
            r->run.bwd->workBackwardProblem();
            return r;
        };
        auto const fsa =
            runWith(SensitivityOrder::first, SensitivityMethod::forward);
        // xExact gives the value before the jump at exactly t = 1, hence the 0.4 added there. The
        // comparison with 1.0 is exact on purpose, as the times are literals.
        DecayModel const exact;
        // the row of t = 1 holds the state after the jump
        for (std::size_t it = 0; it < ts.size(); ++it)
            expectNear(exact.xExact(ts[it]) + (ts[it] == 1.0 ? 0.4 : 0.0),
                       fsa->run.rdata->x.at(it), 1e-8, "forward x", ts[it]);
        // Only the list that reaches 2 meets the second event.
        int const events = ts.back() >= 2.0 ? 2 : 1;
        ASSERT_EQ(events, fsa->run.fwd->iroot);

        // Both orders use the adjoint method, so the second run differs from the first only in
        // asking for a gradient.
        for (auto order : {SensitivityOrder::none, SensitivityOrder::first}) {
            SCOPED_TRACE(order == SensitivityOrder::none ? "no sensitivities"
                                                         : "adjoint");
            auto const other = runWith(order, SensitivityMethod::adjoint);
            ReturnData const &rd = *other->run.rdata;
            ForwardProblem const &fwd = *other->run.fwd;
            EXPECT_EQ(fsa->h, other->h);
            ASSERT_EQ(events, fwd.iroot);
            // Event times must agree exactly, not just within a tolerance, although the methods
            // integrate differently.
            for (int k = 0; k < events; ++k)
                EXPECT_EQ(fsa->run.fwd->eventTimes.at(k), fwd.eventTimes.at(k));
            EXPECT_EQ(std::vector<int>(fsa->run.fwd->rootHistory.begin(),
                                       fsa->run.fwd->rootHistory.begin() +
                                           3 * events),
                      std::vector<int>(fwd.rootHistory.begin(),
                                       fwd.rootHistory.begin() + 3 * events));
            for (std::size_t it = 0; it < ts.size(); ++it)
                expectNear(fsa->run.rdata->x.at(it), rd.x.at(it), 1e-8, "x",
                           ts[it]);
            expectNear(fsa->run.rdata->xdot.at(0), rd.xdot.at(0), 1e-8, "xdot",
                       ts.back());
            expectNear(fsa->run.rdata->llh, rd.llh, 1e-8, "llh", ts.back());
            if (order == SensitivityOrder::none)
                continue;
            // The parameter index takes the place of the time in the failure message.
            for (int ip = 0; ip < 2; ++ip)
                expectNear(fsa->run.rdata->sllh.at(ip), rd.sllh.at(ip), 1e-6,
                           "sllh", ip);
        }
    }
}

// Output times an ulp or a few from the jump at t = 1 and the root at t = 2,
// or at the start time: the integrator refuses to start that close, the run
// takes the state at its time instead. An ulp before an event is before it.
TEST(ForwardEvents, OutputTimesWithinRoundingOfEventsTakeTheStateThere) {
    // The spacing of doubles is 1.1e-16 just below 1 and 2.2e-16 above it; around 2 it is 2.2e-16
    // below and 4.4e-16 above. These are the closest times that still differ from the events.
    realtype const below1 = std::nextafter(1.0, 0.0);
    realtype const above1 = std::nextafter(1.0, 2.0);
    realtype const below2 = std::nextafter(2.0, 0.0);
    realtype const above2 = std::nextafter(2.0, 3.0);
    // 1.0 + 8e-16 rounds to four steps above 1, and 2.0 + 4e-16 to one step above 2, the same
    // value as above2. A repeated time counts as a second measurement. The last two lists end
    // within rounding of an event.
    std::vector<std::vector<realtype>> const timeLists = {
        {0.0, 0.5, below1, above1, above1, 2.5},
        {0.0, 1.0, above1, 1.0 + 8e-16, below2, 2.0, above2, 3.0},
        {0.0, 0.5, 1.0, above1},
        {0.0, 0.5, above1, 2.0 + 4e-16}};
    realtype const m = 1.5;
    // The data get no standard deviations of their own, so this has to equal the sigma that the
    // model supplies.
    realtype const sigma = 0.3;
    for (auto const &ts : timeLists) {
        SCOPED_TRACE("output times up to " + std::to_string(ts.back()) +
                     ", " + std::to_string(ts.size()) + " of them");
        DecayModel const exact;
        // the gradient of the Gaussian likelihood from the closed form
        realtype sllh[2] = {0.0, 0.0};
        // Each point adds (m - x) / sigma^2 times dx/dp. At t = 1 the jump has just added b, so
        // dx/db is 1 there, while dx/da does not change. With x = 0.9932 + 0.4 = 1.3932 that point
        // adds 0.1068 / 0.09 = 1.187 to the derivative by b.
        for (realtype t : ts) {
            realtype const x = exact.xExact(t) + (t == 1.0 ? 0.4 : 0.0);
            sllh[0] += (m - x) / (sigma * sigma) * exact.dxdaExact(t);
            sllh[1] += (m - x) / (sigma * sigma) *
                       (t == 1.0 ? 1.0 : exact.dxdbExact(t));
        }
        for (auto method :
             {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
            for (auto order :
                 {SensitivityOrder::none, SensitivityOrder::first}) {
                bool const fsa = order == SensitivityOrder::first &&
                                 method == SensitivityMethod::forward;
                bool const asa = order == SensitivityOrder::first &&
                                 method == SensitivityMethod::adjoint;
                // Without sensitivities the method makes no difference to this test, so three
                // combinations remain: states, forward and adjoint.
                if (order == SensitivityOrder::none &&
                    method == SensitivityMethod::adjoint)
                    continue;
                SCOPED_TRACE(fsa ? "forward" : asa ? "adjoint" : "states");
                DecayModel model;
                model.setTimepoints(ts);
                CVodeSolver solver;
                problemfix::configure(solver, order, method,
                                      LinearSolver::dense);
                ExpData edata(model);
                edata.setObservedData(std::vector<realtype>(ts.size(), m));
                WarningCapture log;
                problemfix::Run run;
                // An exception is recorded as a failure together with the logged warnings, and the
                // loop goes on to the next combination instead of ending the test.
                try {
                    run = simulate(model, solver, &edata);
                } catch (std::exception const &e) {
                    ADD_FAILURE() << e.what() << "\n" << log.text();
                    continue;
                }
                // Staying at the current state must be silent: a warning from a refused start
                // counts as a failure.
                EXPECT_TRUE(log.empty()) << log.text();
                ReturnData const &rd = *run.rdata;
                EXPECT_EQ(ts.back() >= 2.0 ? 2 : 1, run.fwd->iroot);
                for (std::size_t it = 0; it < ts.size(); ++it) {
                    // Times one step from 1 do not compare equal to it, so below1 takes the closed
                    // form before the jump and above1 the one after it, with no correction.
                    realtype const t = ts[it];
                    expectNear(exact.xExact(t) + (t == 1.0 ? 0.4 : 0.0),
                               rd.x.at(it), 1e-8, "x", t);
                    if (!fsa)
                        continue;
                    expectNear(exact.dxdaExact(t), rd.sx.at(it * 2 + 0), 1e-7,
                               "dx/da", t);
                    expectNear(t == 1.0 ? 1.0 : exact.dxdbExact(t),
                               rd.sx.at(it * 2 + 1), 1e-7, "dx/db", t);
                }
                if (order == SensitivityOrder::none)
                    continue;
                for (int ip = 0; ip < 2; ++ip)
                    expectNear(sllh[ip], rd.sllh.at(ip), 1e-6, "sllh", ip);
            }
        }
    }
}

TEST(ForwardProblemSetup, FailureIsWrapped) {
    DecayModel model;
    model.setTimepoints({0.0, 1.0});
    CVodeSolver solver;
    // The value is accepted here, outside the try block, and must be refused only when the run
    // sets the solver up. The message then holds the inner one in parentheses under a heading
    // line.
    solver.setLinearSolver(static_cast<LinearSolver>(3));
    try {
        simulate(model, solver, nullptr, false);
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_EQ(std::string("KIRVO setup failed:\n(Solver currently not "
                              "supported!)"),
                  e.what());
    }
}

// A pre-simulation that crosses a root integrates on to the start time with
// the flag switched, and hands its sensitivities to the main run.
TEST(ForwardPresimulation, CrossesRootAndKeepsSensitivities) {
    // The third constant moves the falling root to t = 5, behind the last output, so the root at t
    // = 1 is the only one crossed. With the start at 1.5 and a length of 1.0, the pre-simulation
    // begins at 0.5.
    DecayModel model(0.7, 0.4, {2.0, 0.3, 5.0, 100.0});
    model.setT0(1.5);
    model.setTimepoints({1.5, 2.5});
    CVodeSolver solver;
    problemfix::configure(solver, SensitivityOrder::first,
                       SensitivityMethod::forward, LinearSolver::dense);
    ExpData edata(model);
    edata.presimulationTime = 1.0;

    auto run = simulate(model, solver, &edata);
    // rate a on [0.5, 1], 2a on [1, 1.5]; no jump: events are not handled
    double const a = 0.7;
    // The exponent is 0.5 a + 0.5 * 2a = 1.5 a, so the derivative by a is -1.5 x0. If the flag had
    // not switched, it would be 1.0 a.
    double const x0 = 2.0 * std::exp(-1.5 * a);
    expectNear(x0, run.rdata->x.at(0), 1e-8, "x", 1.5);
    expectNear(-1.5 * x0, run.rdata->sx.at(0), 1e-7, "dx/da", 1.5);
    expectNear(x0, run.rdata->x0.at(0), 1e-8, "x0", 1.5);
    // The main run keeps the doubled rate for one more unit of time, which brings the exponent to
    // 3.5 a and the derivative to -3.5 x1.
    double const x1 = x0 * std::exp(-2.0 * a);
    expectNear(x1, run.rdata->x.at(1), 1e-8, "x", 2.5);
    expectNear(-3.5 * x1, run.rdata->sx.at(2), 1e-7, "dx/da", 2.5);
    // The parameter b enters only through the jump. As that is not applied, the derivative is
    // exactly 0.
    EXPECT_EQ(0.0, run.rdata->sx.at(3));
    // The root was crossed before the main run, which records nothing, yet its switched flag
    // carries over, as the check of h shows.
    EXPECT_EQ(0, run.fwd->iroot);
    EXPECT_EQ((std::vector<realtype>{1.0, 1.0, 0.0}), model.h);
}

// The jump at t = 1 lifts x over the threshold 1.2 again: a secondary
// event at the same time, recorded next, with a single restart.
TEST(ForwardEvents, JumpTriggersSecondaryEvent) {
    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        DecayModel model(0.7, 0.4, {2.0, 0.3, 2.0, 1.2});
        std::vector<realtype> const ts = {0.5, 1.5, 3.0};
        model.setTimepoints(ts);
        CVodeSolver solver;
        problemfix::configure(solver, SensitivityOrder::first, method,
                           LinearSolver::dense);
        auto run = simulate(model, solver, nullptr, false);
        ForwardProblem const &fwd = *run.fwd;

        // The state just after the jump: 0.9932 + 0.4 = 1.3932, which is above the threshold of
        // 1.2.
        double const a = 0.7, x1 = 2.0 * std::exp(-a) + 0.4;
        // In numbers 0.730, 1, 1, 1.107 and 2. The fourth uses the doubled rate that holds between
        // 1 and 2: ln(1.3932 / 1.2) / 1.4 = 0.107.
        std::vector<double> const times = {
            std::log(2.0 / 1.2) / a, 1.0, 1.0,
            1.0 + std::log(x1 / 1.2) / (2 * a), 2.0};
        // Three entries per event: threshold falling, jump, threshold rising through the jump,
        // threshold falling again, root at 2 falling.
        std::vector<int> const dirs = {0, 0, -1, 1, 0, 0, 0, 0, 1,
                                       0, 0, -1, 0, -1, 0};
        // Five records but only four separate times: the secondary event shares the restart of the
        // jump, so an adjoint run has 4 + 1 = 5 stretches and not 6.
        ASSERT_EQ(5, fwd.iroot);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(times[k], fwd.eventTimes.at(k), 1e-8) << k;
        EXPECT_EQ(dirs, std::vector<int>(fwd.rootHistory.begin(),
                                         fwd.rootHistory.begin() + 15));
        // one new stretch per primary event in adjoint runs
        EXPECT_EQ(method == SensitivityMethod::adjoint ? 5u : 1u,
                  fwd.stretches.size());
        for (std::size_t it = 0; it < ts.size(); ++it) {
            expectNear(model.xExact(ts[it]), run.rdata->x.at(it), 1e-8, "x",
                       ts[it]);
            if (method == SensitivityMethod::forward)
                expectNear(model.dxdaExact(ts[it]), run.rdata->sx.at(2 * it),
                           1e-7, "dx/da", ts[it]);
        }
    }
}

// The flag chooses which of the two lists of constants in the data gets the wrong length.
struct MismatchCase {
    const char *name;
    bool preequilibration;
    const char *message;
};

void PrintTo(MismatchCase const &c, std::ostream *os) { *os << c.name; }

class ForwardConstantsMismatch
    : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(ForwardConstantsMismatch, Refused) {
    MismatchCase const &c = GetParam();
    RelaxModel model;
    model.setTimepoints({0.0, 1.0});
    CVodeSolver solver;
    ExpData edata(model);
    if (c.preequilibration) {
        // The model has two constants. This list is one short, and the one for the pre-simulation
        // is one too long, so both directions of a mismatch are refused.
        edata.fixedParametersPreequilibration = {1.0};
    } else {
        edata.fixedParametersPresimulation = {1.0, 2.0, 3.0};
        edata.presimulationTime = 1.0;
    }
    // Copied before the run, to show below that a refused run leaves the model's constants as they
    // were.
    std::vector<realtype> const k = model.getFixedParameters();
    try {
        simulate(model, solver, &edata, false);
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_EQ(std::string(c.message), e.what());
    }
    EXPECT_EQ(k, model.getFixedParameters());
}

INSTANTIATE_TEST_SUITE_P(
    Problems, ForwardConstantsMismatch,
    ::testing::Values(
        MismatchCase{"preequilibration", true,
                     "Number of fixed parameters (2) in model does not match "
                     "preequilibration parameters in ExpData (1)."},
        MismatchCase{"presimulation", false,
                     "Number of fixed parameters (2) in model does not match "
                     "presimulation parameters in ExpData (3)."}),
    [](auto const &info) { return std::string(info.param.name); });

class RelaxSteadyState : public ::testing::TestWithParam<LinearSolver> {};

// x' = p0 k0 - p1 x has the steady state p0 k0 / p1.
TEST_P(RelaxSteadyState, InfiniteOutputTime) {
    double const p0 = 1.5, p1 = 0.8, k0 = 2.0;
    RelaxModel model(p0, p1, {k0, 0.5});
    // The last output is the steady state. The finite one before it checks that ordinary
    // integration still works in the same run.
    model.setTimepoints({0.0, 1.0, inf});
    CVodeSolver solver;
    problemfix::configure(solver, SensitivityOrder::first,
                       SensitivityMethod::forward, GetParam());

    auto run = simulate(model, solver, nullptr);
    ReturnData const &rd = *run.rdata;
    // 1.5 * 2 / 0.8 = 3.75. The state starts at 0, so at t = 1 it has reached 3.75 (1 - exp(-0.8))
    // = 2.065.
    double const xs = p0 * k0 / p1;
    expectNear(xs * (1 - std::exp(-p1)), rd.x.at(1), 1e-8, "x", 1.0);
    expectNear(xs, rd.x.at(2), 1e-8, "x", inf);
    // Third output time with two parameters each, so the indices are 4 and 5. The derivatives of
    // p0 k0 / p1 are 2 / 0.8 = 2.5 and -3 / 0.64 = -4.6875.
    expectNear(k0 / p1, rd.sx.at(4), 1e-7, "dx/dp0", inf);
    expectNear(-p0 * k0 / (p1 * p1), rd.sx.at(5), 1e-7, "dx/dp1", inf);
    EXPECT_TRUE(std::isinf(run.fwd->t));
    EXPECT_GT(rd.newton_status, 0);
}

// Pre-equilibration with the data's constants, then the main run with the
// model's own: x(t) = xs + (x0 - xs) exp(-p1 t).
TEST_P(RelaxSteadyState, Preequilibration) {
    double const p0 = 1.5, p1 = 0.8, k0 = 2.0, kpre = 4.0;
    RelaxModel model(p0, p1, {k0, 0.5});
    std::vector<realtype> const ts = {0.0, 0.5, 2.0};
    model.setTimepoints(ts);
    CVodeSolver solver;
    problemfix::configure(solver, SensitivityOrder::first,
                       SensitivityMethod::forward, GetParam());
    ExpData edata(model);
    // Only the first constant differs from the model's own, so the equilibrium before the run
    // (7.5) is twice the one the run then approaches (3.75).
    edata.fixedParametersPreequilibration = {kpre, 0.5};

    auto run = simulate(model, solver, &edata);
    ReturnData const &rd = *run.rdata;
    double const xs = p0 * k0 / p1, x0 = p0 * kpre / p1;
    // Derivatives of the two steady states: by p0 they are 2.5 and 5, by p1 -4.6875 and -9.375.
    // The sensitivities of the main run must start from those of the pre-equilibration, not from
    // 0.
    double const dxs0 = k0 / p1, dx00 = kpre / p1;
    double const dxs1 = -xs / p1, dx01 = -x0 / p1;
    expectNear(x0, rd.x0.at(0), 1e-8, "x0", 0.0);
    expectNear(dx00, rd.sx0.at(0), 1e-7, "sx0 p0", 0.0);
    expectNear(dx01, rd.sx0.at(1), 1e-7, "sx0 p1", 0.0);
    for (std::size_t it = 0; it < ts.size(); ++it) {
        double const e = std::exp(-p1 * ts[it]);
        expectNear(xs + (x0 - xs) * e, rd.x.at(it), 1e-8, "x", ts[it]);
        expectNear(dxs0 + (dx00 - dxs0) * e, rd.sx.at(2 * it), 1e-7, "dx/dp0",
                   ts[it]);
        // The parameter p1 also sits in the exponent, so the product rule adds the last term. It
        // is 0 at t = 0, where the result is just dx01.
        expectNear(dxs1 + (dx01 - dxs1) * e - ts[it] * (x0 - xs) * e,
                   rd.sx.at(2 * it + 1), 1e-7, "dx/dp1", ts[it]);
    }
    // The constants of the pre-equilibration are in force only for that phase; afterwards the
    // model has its own again.
    EXPECT_EQ((std::vector<realtype>{k0, 0.5}), model.getFixedParameters());
}

// The solver's newton_preeq alone runs a pre-equilibration with the model's
// own constants.
TEST_P(RelaxSteadyState, NewtonPreequilibrationWithoutData) {
    double const p0 = 1.5, p1 = 0.8, k0 = 2.0;
    RelaxModel model(p0, p1, {k0, 0.5});
    model.setTimepoints({0.0, 1.0});
    CVodeSolver solver;
    problemfix::configure(solver, SensitivityOrder::none,
                       SensitivityMethod::forward, GetParam());
    // Without this the state would start at 0. With it the run begins at the equilibrium 3.75 and
    // stays there, so both outputs are equal.
    solver.setNewtonPreequilibration(true);
    auto run = simulate(model, solver, nullptr);
    expectNear(p0 * k0 / p1, run.rdata->x.at(0), 1e-8, "x", 0.0);
    expectNear(p0 * k0 / p1, run.rdata->x.at(1), 1e-8, "x", 1.0);
}

INSTANTIATE_TEST_SUITE_P(Problems, RelaxSteadyState,
                         ::testing::Values(LinearSolver::dense,
                                           LinearSolver::KLU),
                         [](auto const &info) {
                             return kirvo_test::kindName(info.param);
                         });

// An output time exactly at an event with a state jump, for an ODE (jump at
// t = 1) and a DAE (jump of x0 at t = 1 by k5 p1): every method records the
// same state there, and the gradient is the central difference of the llh.
struct JumpAtOutputCase {
    const char *name;
    // A negative first argument asks for the model with its nominal parameters. Otherwise the two
    // arguments are the parameters themselves, which lets the test shift one at a time.
    std::function<std::unique_ptr<Model>(double, double)> make;
    int ny;
    /** closed-form first state at t = 1, after the jump */
    double x0AfterJump;
};

void PrintTo(JumpAtOutputCase const &c, std::ostream *os) { *os << c.name; }

class JumpAtOutput : public ::testing::TestWithParam<JumpAtOutputCase> {};

TEST_P(JumpAtOutput, EveryMethodRecordsTheSameStateAndGradient) {
    JumpAtOutputCase const &c = GetParam();
    // the event between outputs, and at the last output (no integration
    // follows it, also when the last output is an ulp later)
    for (std::vector<realtype> const &ts :
         {std::vector<realtype>{0.0, 0.5, 1.0, 1.5},
          std::vector<realtype>{0.0, 0.5, 1.0},
          std::vector<realtype>{0.0, 0.5, 1.0, std::nextafter(1.0, 2.0)}}) {
    SCOPED_TRACE("last output time " + std::to_string(ts.back()));
    // Builds a new model, solver and data set per call, so that flags or states left by one run
    // cannot reach the next. This matters for the differences below, which compare separate runs.
    auto run = [&](double p0, double p1, SensitivityOrder order,
                   SensitivityMethod method) {
        std::unique_ptr<Model> model = c.make(p0, p1);
        model->setTimepoints(ts);
        std::vector<realtype> my;
        // Measurements are stored by time first and observable second. Each observable has its own
        // constant value, which keeps the residuals, and so the gradient, from vanishing.
        for (std::size_t it = 0; it < ts.size(); ++it)
            for (int iy = 0; iy < c.ny; ++iy)
                my.push_back(0.3 + 0.1 * static_cast<double>(iy));
        ExpData edata(*model);
        edata.setObservedData(my);
        edata.setObservedDataStdDev(
            std::vector<realtype>(my.size(), 0.5));
        std::unique_ptr<Solver> solver = model->getSolver();
        problemfix::configure(*solver, order, method, LinearSolver::dense);
        return runKirvoSimulation(*solver, &edata, *model);
    };
    // Serves only to read the nominal parameters and the number of states; it is not simulated.
    std::unique_ptr<Model> const base = c.make(-1.0, -1.0);
    std::vector<realtype> const p0 = base->getParameters();

    auto const plain =
        run(p0[0], p0[1], SensitivityOrder::none, SensitivityMethod::forward);
    ASSERT_EQ(plain->status, 0);
    // In each list the third time is exactly 1, so its first state sits at index 2 * nx.
    expectNear(c.x0AfterJump,
               plain->x.at(2 * static_cast<std::size_t>(base->nx)), 1e-8,
               "x0", 1.0);
    for (auto method : {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        SCOPED_TRACE(method == SensitivityMethod::forward ? "forward"
                                                          : "adjoint");
        auto const rd = run(p0[0], p0[1], SensitivityOrder::first, method);
        ASSERT_EQ(rd->status, 0);
        // States are stored in rows of nx per output time, so the integer division gives the row,
        // and with it the time for the message.
        for (std::size_t i = 0; i < plain->x.size(); ++i)
            expectNear(plain->x.at(i), rd->x.at(i), 1e-8, "x",
                       ts.at(i / static_cast<std::size_t>(base->nx)));
        for (std::size_t i = 0; i < plain->y.size(); ++i)
            expectNear(plain->y.at(i), rd->y.at(i), 1e-8, "y",
                       ts.at(i / static_cast<std::size_t>(c.ny)));
        expectNear(plain->llh, rd->llh, 1e-9, "llh", ts.back());
        for (int ip = 0; ip < 2; ++ip) {
            // The step scales with the parameter: 0.7 gives h = 7e-6. A parameter of 0 would give
            // h = 0 and a division by zero below, so the cases need nonzero ones.
            double const h = 1e-5 * std::fabs(p0[static_cast<std::size_t>(ip)]);
            // Both copies start from the nominal values and only entry ip moves, so the difference
            // is a partial derivative.
            double up[2] = {p0[0], p0[1]}, down[2] = {p0[0], p0[1]};
            up[ip] += h;
            down[ip] -= h;
            // Two runs without sensitivities give a reference that does not depend on the gradient
            // code. The errors of their likelihoods are divided by the small 2h, hence a wider
            // tolerance than for the likelihood itself.
            double const fd =
                (run(up[0], up[1], SensitivityOrder::none,
                     SensitivityMethod::forward)->llh -
                 run(down[0], down[1], SensitivityOrder::none,
                     SensitivityMethod::forward)->llh) /
                (2.0 * h);
            expectNear(fd, rd->sllh.at(static_cast<std::size_t>(ip)), 1e-5, "sllh", ip);
        }
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, JumpAtOutput,
    ::testing::Values(
        JumpAtOutputCase{"ode",
                         [](double a, double b) -> std::unique_ptr<Model> {
                             // The default model jumps by 0.4 at t = 1, which is why the expected
                             // state of this case is xExact(1.0) + 0.4.
                             if (a < 0)
                                 return std::make_unique<DecayModel>();
                             return std::make_unique<DecayModel>(a, b);
                         },
                         1, DecayModel().xExact(1.0) + 0.4},
        JumpAtOutputCase{
            "dae",
            [](double p0, double p1) -> std::unique_ptr<Model> {
                // only the time event at t = 1 (x0 += 0.8 p1) is in reach
                if (p0 < 0)
                    return std::make_unique<kirvo_test::DaeModel>(
                        2.0, 0.5, 1.0, 0.0, -1e3, 0.0, 1.0, 0.8);
                // Only p0 and p1 vary; the other arguments must stay equal to those of the nominal
                // model, or the differences would compare two distinct problems. At p1 = 0.5 the
                // jump is 0.8 * 0.5 = 0.4.
                return std::make_unique<kirvo_test::DaeModel>(
                    p0, p1, 1.0, 0.0, -1e3, 0.0, 1.0, 0.8);
            },
            2,
            kirvo_test::DaeModel(2.0, 0.5, 1.0, 0.0, -1e3, 0.0, 1.0, 0.8)
                .analyticRun({1.0})[0][0]}),
    [](::testing::TestParamInfo<JumpAtOutputCase> const &info) {
        return std::string(info.param.name);
    });

// ---- event cascades ----

std::vector<TrajectoryCase> const cascadeRuns = {
    {"states", LinearSolver::dense, SensitivityOrder::none,
     SensitivityMethod::forward},
    {"forward_dense", LinearSolver::dense, SensitivityOrder::first,
     SensitivityMethod::forward},
    {"forward_klu", LinearSolver::KLU, SensitivityOrder::first,
     SensitivityMethod::forward},
    {"adjoint_dense", LinearSolver::dense, SensitivityOrder::first,
     SensitivityMethod::adjoint},
    {"adjoint_klu", LinearSolver::KLU, SensitivityOrder::first,
     SensitivityMethod::adjoint}};

class EventCascade : public ::testing::TestWithParam<TrajectoryCase> {};

// Jumps whose roots re-arm one another at once: the run ends with a status
// and a message instead of recursing until the stack overflows.
TEST_P(EventCascade, ThatNeverSettlesFailsTheRun) {
    TrajectoryCase const &c = GetParam();
    problemfix::RunawayModel model;
    std::vector<realtype> const ts = {0.0, 0.5, 2.0};
    model.setTimepoints(ts);
    CVodeSolver solver;
    problemfix::configure(solver, c.order, c.method, c.linsol);
    ExpData edata(model);
    edata.setObservedData({0.1, 0.2, 0.3});
    WarningCapture log;
    auto rd = runKirvoSimulation(solver, &edata, model);
    EXPECT_EQ(-99, rd->status);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("KIRVO:mex:simulation", log.warnings().back().id);
    std::string const expected =
        "KIRVO simulation failed:\nKIRVO event cascade at t = 1 does not "
        "settle: the jumps triggered more than 30 further events at that "
        "time (10 per event of the model); a jump keeps re-arming a root\n";
    EXPECT_EQ(expected, log.warnings().back().text.substr(0, expected.size()))
        << log.warnings().back().text;
    // like every failure that is not the integrator's: no row after the
    // start time is a result
    EXPECT_EQ(-1.0, rd->x.at(0));
    EXPECT_TRUE(std::isnan(rd->x.at(1)));
    EXPECT_TRUE(std::isnan(rd->x.at(2)));
    EXPECT_TRUE(std::isnan(rd->llh));
    for (realtype g : rd->sllh)
        EXPECT_TRUE(std::isnan(g));
}

/** the Gaussian llh of the cascade model's closed form, data m at ts */
double cascadeLlh(double a, double b, std::vector<realtype> const &ts,
                  std::vector<realtype> const &m) {
    problemfix::CascadeModel const exact(a, b);
    double const sigma = 0.3;
    double llh = 0.0;
    for (std::size_t it = 0; it < ts.size(); ++it)
        for (int iy = 0; iy < 2; ++iy) {
            double const r =
                (exact.xExact(ts[it], iy) - m.at(2 * it + iy)) / sigma;
            llh -= 0.5 * std::log(2.0 * M_PI * sigma * sigma) + 0.5 * r * r;
        }
    return llh;
}

// A time event whose jump sets off two threshold events at the same time,
// the last of which sends the first back below its threshold: every stop is
// recorded in order, the integrator restarts once, and states,
// sensitivities and gradient follow the closed form across the cascade.
TEST_P(EventCascade, OfOrdinaryJumpsFollowsTheClosedForm) {
    TrajectoryCase const &c = GetParam();
    double const a = 0.7, b = 1.2;
    problemfix::CascadeModel model(a, b);
    std::vector<realtype> const ts = {0.0, 0.5, 1.5, 2.5};
    model.setTimepoints(ts);
    std::vector<realtype> const m = {1.0, 0.1, 0.8, 0.2,
                                     0.6, 1.4, 0.4, 0.9};
    ExpData edata(model);
    edata.setObservedData(m);
    CVodeSolver solver;
    problemfix::configure(solver, c.order, c.method, c.linsol);
    WarningCapture log;
    auto run = simulate(model, solver, &edata);
    EXPECT_TRUE(log.empty()) << log.text();
    ReturnData const &rd = *run.rdata;
    ForwardProblem const &fwd = *run.fwd;

    double const x1at1 = 1.2 * std::exp(-a) + b;
    double const fall = 1.0 + std::log(x1at1 / 1.2) / a;
    std::vector<double> const times = {1.0, 1.0, 1.0, 1.0, fall};
    std::vector<int> const dirs = {1, 0, 0, 0, 1, 0, 0, 0, 1,
                                   0, -1, 0, 0, 0, -1};
    ASSERT_EQ(5, fwd.iroot);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(times[k], fwd.eventTimes.at(k), 1e-9) << k;
    EXPECT_EQ(dirs, std::vector<int>(fwd.rootHistory.begin(),
                                     fwd.rootHistory.begin() + 15));
    bool const adjoint = c.order != SensitivityOrder::none &&
                         c.method == SensitivityMethod::adjoint;
    // one restart per primary event (a new stretch in adjoint runs)
    EXPECT_EQ(adjoint ? 3u : 1u, fwd.stretches.size());

    bool const fsa = c.order != SensitivityOrder::none &&
                     c.method == SensitivityMethod::forward;
    for (std::size_t it = 0; it < ts.size(); ++it)
        for (int ix = 0; ix < 2; ++ix) {
            expectNear(model.xExact(ts[it], ix), rd.x.at(2 * it + ix), 1e-8,
                       ix == 0 ? "x0" : "x1", ts[it]);
            if (!fsa)
                continue;
            for (int ip = 0; ip < 2; ++ip)
                expectNear(model.sxExact(ts[it], ix, ip),
                           rd.sx.at((it * 2 + ip) * 2 + ix), 1e-7,
                           ip == 0 ? "dx/da" : "dx/db", ts[it]);
        }
    expectNear(cascadeLlh(a, b, ts, m), rd.llh, 1e-8, "llh", ts.back());
    if (c.order == SensitivityOrder::none)
        return;
    double const h = 1e-5;
    double const fd[2] = {
        (cascadeLlh(a + h, b, ts, m) - cascadeLlh(a - h, b, ts, m)) / (2 * h),
        (cascadeLlh(a, b + h, ts, m) - cascadeLlh(a, b - h, ts, m)) / (2 * h)};
    for (int ip = 0; ip < 2; ++ip)
        expectNear(fd[ip], rd.sllh.at(ip), 1e-6, "sllh", ip);
}

INSTANTIATE_TEST_SUITE_P(Runs, EventCascade, ::testing::ValuesIn(cascadeRuns),
                         [](auto const &info) {
                             return std::string(info.param.name);
                         });

// The event output that the run fills at the last output time (the event
// has not occurred by then) is measured far off: its objective term
// overflows after the last data point. The run fails for that, with the
// states kept, whether a backward pass would follow or not.
TEST(ForwardObjective, NotFiniteAfterTheForwardPassHasItsOwnMessage) {
    struct Case {
        const char *name;
        SensitivityOrder order;
        SensitivityMethod method;
    } const cases[] = {
        {"states", SensitivityOrder::none, SensitivityMethod::forward},
        {"forward", SensitivityOrder::first, SensitivityMethod::forward},
        {"adjoint", SensitivityOrder::first, SensitivityMethod::adjoint}};
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        double const a = 0.7, b = 2.0;
        problemfix::MarkerModel model(a, b); // x < 0.8 only after t = 1.3
        model.setNMaxEvent(1);
        std::vector<realtype> const ts = {0.0, 0.5, 1.0};
        model.setTimepoints(ts);
        ExpData edata(model);
        edata.setObservedData({2.0, 1.4, 1.0});
        edata.setObservedEvents({1e200});
        CVodeSolver solver;
        problemfix::configure(solver, c.order, c.method, LinearSolver::dense);
        WarningCapture log;
        auto rd = runKirvoSimulation(solver, &edata, model);
        EXPECT_EQ(-99, rd->status);
        ASSERT_GE(log.warnings().size(), 2u) << log.text();
        EXPECT_EQ("KIRVO:mex:Inf", log.warnings().front().id) << log.text();
        EXPECT_NE(std::string::npos,
                  log.warnings().front().text.find(" in llh!"))
            << log.text();
        EXPECT_EQ("KIRVO:mex:simulation", log.warnings().back().id);
        EXPECT_EQ("KIRVO simulation failed:\nobjective function not finite "
                  "after the forward pass\n",
                  log.warnings().back().text);
        for (std::size_t it = 0; it < ts.size(); ++it)
            expectNear(b * std::exp(-a * ts[it]), rd->x.at(it), 1e-8, "x",
                       ts[it]);
        EXPECT_TRUE(std::isnan(rd->llh));
        for (realtype g : rd->sllh)
            EXPECT_TRUE(std::isnan(g));
    }
}

} // namespace
} // namespace kirvo
