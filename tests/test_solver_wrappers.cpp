// What both integrator wrappers must do alike, run on each with its own
// fixture: closed-form states, sensitivities and adjoints for every linear
// solver, roots and stop times, failures and refusals, the callbacks.

#include "test_solver_wrappers.h"

#include "kirvo/edata.h"
#include "kirvo/kirvo.h"
#include "kirvo/rdata.h"

#include "../src/adjoint_checkpoints.h"
#include "../src/kept_exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

using namespace kirvo;
using kirvo_test::CallbackVectors;
using kirvo_test::CVodesKind;
using kirvo_test::IdasKind;
using kirvo_test::WarningCapture;

// ---- every linear solver against the closed forms ----

enum class Kind { cvodes, idas };

// One point of the test grid. addChoices builds it, configure applies it to a solver, and describe
// turns it into a test name. The ordering travels with the linear solver because each kind lists
// the two as pairs.
struct IntegratorChoice {
    Kind kind;
    LinearSolver linsol;
    StateOrdering ordering;
    NonlinearSolverIteration iter;
    InternalSensitivityMethod ism;
};

// The text serves as the generated test's suffix and as the trace label. GoogleTest needs unique
// names within a suite, so each field that varies for a kind has to appear here. Enumerators are
// written as numbers, so the name follows their values and not their spelling.
std::string describe(IntegratorChoice const &c) {
    std::ostringstream s;
    s << (c.kind == Kind::cvodes ? CVodesKind::name : IdasKind::name)
      << "_linsol" << static_cast<int>(c.linsol) << "_ordering"
      << static_cast<int>(c.ordering);
    // The nonlinear iteration is named for CVODES alone. If the IDAS kind listed more than one
    // iteration, two of its choices would get the same name, and the part would have to be written
    // for both.
    if (c.kind == Kind::cvodes)
        s << "_iter" << static_cast<int>(c.iter);
    s << "_ism" << static_cast<int>(c.ism);
    return s.str();
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IntegratorChoice. Without it a failing parameter would be printed as raw bytes.
void PrintTo(IntegratorChoice const &c, std::ostream *os) { *os << describe(c); }

// The tests call this after constructing the simulation and before its set-up, so that the set-up
// already works with the chosen options.
void configure(Solver &solver, IntegratorChoice const &c) {
    solver.setLinearSolver(c.linsol);
    solver.setStateOrdering(c.ordering);
    solver.setNonlinearSolverIteration(c.iter);
    solver.setInternalSensitivityMethod(c.ism);
    if (c.iter == NonlinearSolverIteration::functional) {
        // fixed-point iteration goes with the non-stiff method, which
        // refuses stability limit detection
        solver.setLinearMultistepMethod(LinearMultistepMethod::adams);
        solver.setStabilityLimitFlag(0);
    }
}

// Appends the product of the kind's linear solvers, iterations and sensitivity methods. A kind
// with 3 solver pairs, 2 iterations and 2 methods would add 3 * 2 * 2 = 12 choices, or 6 with
// withIsm false. Each entry added to one of K's lists therefore multiplies the number of tests.
template <typename K>
void addChoices(std::vector<IntegratorChoice> &out, Kind kind, bool withIsm) {
    std::vector<InternalSensitivityMethod> isms = K::isms();
    // Keeps the first method listed for the kind. The list must not be empty: resize would then
    // append a value-initialized method that the kind did not offer.
    if (!withIsm)
        isms.resize(1);
    for (auto const &ls : K::linearSolvers())
        for (auto iter : K::iterations())
            for (auto ism : isms)
                out.push_back({kind, ls.first, ls.second, iter, ism});
}

// Gives both parameterized suites and the repeated set-up test the same grid, with the CVODES
// choices ahead of the IDAS ones. Pass true where the internal sensitivity method matters, as it
// does for forward sensitivities.
std::vector<IntegratorChoice> choices(bool withIsm) {
    std::vector<IntegratorChoice> out;
    addChoices<CVodesKind>(out, Kind::cvodes, withIsm);
    addChoices<IdasKind>(out, Kind::idas, withIsm);
    return out;
}

/** calls f with the kind of the choice */
template <typename F> void withKind(Kind kind, F &&f) {
    // Turns the run-time kind into a compile-time type: f receives an empty tag object and
    // recovers the type with decltype. Both branches are compiled, so f has to be a generic
    // callable whose body is valid for either kind. A fatal ASSERT inside such a lambda leaves the
    // lambda, not the test around it.
    if (kind == Kind::cvodes)
        f(CVodesKind{});
    else
        f(IdasKind{});
}

// Passed to INSTANTIATE_TEST_SUITE_P, which calls it once for each parameter to name the test.
auto const choiceName = [](::testing::TestParamInfo<IntegratorChoice> const &info) {
    return describe(info.param);
};

class ForwardSensitivities : public ::testing::TestWithParam<IntegratorChoice> {};

// Integrates states and forward sensitivities together in one call up to T and compares both with
// the closed form. Root finding is off, so one call must reach T and return 0; with roots on, the
// call could come back earlier with the root code.
TEST_P(ForwardSensitivities, MatchTheClosedForm) {
    withKind(GetParam().kind, [&](auto kind) {
        using K = decltype(kind);
        double const T = 1.5;
        typename K::Simulation sim({0.0, T});
        configure(sim.solver, GetParam());
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.setupWithoutRoots();
        double t = 0.0;
        ASSERT_EQ(sim.solver.solve(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask), 0);
        // Exact equality is meant: in normal mode the integrator steps past the output time and
        // interpolates back, so the time it reports is the requested one and not the end of a
        // step.
        EXPECT_EQ(t, T);
        // solve hands out the states alone; the sensitivities are a separate query about the time
        // just reached, so it has to follow the solve.
        sim.solver.getSens(&t, &sim.sx);
        EXPECT_EQ(t, T);
        auto const x = sim.model.analyticX(T);
        EXPECT_NEAR(sim.x.at(0), x[0], K::tol(x[0]));
        EXPECT_NEAR(sim.x.at(1), x[1], K::tol(x[1]));
        // in the DAE the algebraic sensitivities start inconsistent
        for (int ip = 0; ip < 2; ++ip) {
            // The sensitivities get a relative tolerance of 1e-5, stated here and not left to the
            // default used for the states above.
            auto const s = sim.model.analyticSx(T, ip);
            EXPECT_NEAR(sim.sx.at(0, ip), s[0], K::tol(s[0], 1e-5)) << "ip " << ip;
            EXPECT_NEAR(sim.sx.at(1, ip), s[1], K::tol(s[1], 1e-5)) << "ip " << ip;
        }
    });
}

// Uses the full grid, as the internal sensitivity method decides how these sensitivities are
// solved along with the states.
INSTANTIATE_TEST_SUITE_P(EveryLinearSolver, ForwardSensitivities,
                         ::testing::ValuesIn(choices(true)), choiceName);

class AdjointQuadratures : public ::testing::TestWithParam<IntegratorChoice> {};

// Runs the whole adjoint path: forward pass with checkpoints, backward set-up at T, backward solve
// to 0, then the queries. The order is fixed, since the backward solve needs the stored forward
// trajectory and the backward problem needs its start values at T.
TEST_P(AdjointQuadratures, MatchTheClosedForm) {
    withKind(GetParam().kind, [&](auto kind) {
        using K = decltype(kind);
        double const T = 1.5;
        // The weights are dJ/dx at T. They go through the kind because a DAE needs 0 on its
        // algebraic state for the closed forms to hold, while an ODE may weight both states.
        auto const c = K::weights(0.3, 1.0);
        typename K::Simulation sim({0.0, T});
        configure(sim.solver, GetParam());
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        sim.setupWithoutRoots();
        // The adjoint memory has to exist before solveF, which stores its checkpoints there.
        // Choosing the adjoint method before the set-up is what brings it about.
        EXPECT_TRUE(sim.solver.getAdjMallocDone());
        double t = 0.0;
        int ncheck = 0;
        ASSERT_EQ(sim.solver.solveF(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask, &ncheck), 0);
        sim.setupBackward(T, c);
        K::expectBackwardStart(sim, T, c);
        sim.solver.solveB(0.0, kirvo_test::normalTask);
        // Starts at T, not at 0, so that the check for 0.0 below shows that the queries wrote the
        // time reached.
        double tB = T;
        sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
        sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
        EXPECT_EQ(tB, 0.0);
        auto const end = K::adjointAt(sim.model, 0.0, T, c);
        EXPECT_NEAR(sim.xB.at(0), end[0], K::tol(end[0], 1e-5));
        EXPECT_NEAR(sim.xB.at(1), end[1], K::tol(end[1], 1e-5));
        // The third value is the expected time derivative of the first adjoint state. NaN marks a
        // kind that has nothing to compare there; without this test the comparison would fail for
        // it, as no value is near NaN.
        if (!std::isnan(end[2])) {
            EXPECT_NEAR(sim.dxB.at(0), end[2], K::tol(end[2], 1e-4));
        }
        // The quadrature vector has one entry per parameter: the integral over the backward run,
        // which is the adjoint route to the gradient.
        for (int ip = 0; ip < 2; ++ip) {
            double const q = K::quadratureAtT0(sim.model, T, c, ip);
            EXPECT_NEAR(sim.xQB.at(ip), q, K::tol(q, 1e-5)) << "ip " << ip;
        }
        ReturnData rdata(sim.solver, &sim.model);
        // The counters are read for the backward problem numbered by which and filed under output
        // index 0. Positive step and evaluation counts show that they came from the backward
        // integration, as the record was created just before.
        sim.solver.getDiagnosisB(0, &rdata, sim.which);
        EXPECT_GT(rdata.numstepsB.at(0), 0);
        EXPECT_GT(rdata.numrhsevalsB.at(0), 0);
    });
}

// The internal sensitivity method belongs to forward sensitivities, so the grid keeps its first
// value and does not repeat the same adjoint run for the others.
INSTANTIATE_TEST_SUITE_P(EveryLinearSolver, AdjointQuadratures,
                         ::testing::ValuesIn(choices(false)), choiceName);

TEST(SolverWrappers, EveryLinearSolverSetsUpAndReleasesTwice) {
    // set-up, a second set-up on the same solver, and release, for a
    // forward and a backward problem (run under the address sanitizer)
    for (auto const &c : choices(false)) {
        SCOPED_TRACE(describe(c));
        withKind(c.kind, [&](auto kind) {
            using K = decltype(kind);
            auto const w = K::weights(1.0, 0.0);
            typename K::Simulation sim({0.0, 1.0});
            configure(sim.solver, c);
            sim.solver.setSensitivityOrder(SensitivityOrder::first);
            sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
            // The second round reuses the solver, the vectors and the backward index of the first
            // and must reach the same adjoint. Whatever the first round allocated has to be
            // replaced or released by the second set-up, and the rest when sim is destroyed.
            for (int round = 0; round < 2; ++round) {
                sim.setupWithoutRoots();
                double t = 0.0;
                int ncheck = 0;
                sim.solver.solveF(1.0, &sim.x, &sim.dx, &t, kirvo_test::normalTask, &ncheck);
                sim.setupBackward(1.0, w);
                sim.solver.calcICB(sim.which, 1.0, &sim.xB, &sim.dxB);
                // Stops halfway, so the next set-up or the destructor meets a backward problem
                // that has not run to its end. The expected adjoint is therefore taken at 0.5 as
                // well.
                sim.solver.solveB(0.5, kirvo_test::normalTask);
                double tB = 1.0;
                sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
                auto const xB = K::adjointAt(sim.model, 0.5, 1.0, w);
                EXPECT_NEAR(sim.xB.at(0), xB[0], K::tol(xB[0], 1e-5)) << round;
            }
        });
    }
}

// ---- one case on each wrapper ----

template <typename K> class SolverWrapper : public ::testing::Test {};

// GoogleTest calls GetName with the type and its index in the list. The index is ignored, so test
// names carry the kind's name and stay the same if the list is reordered.
struct KindNames {
    template <typename K> static std::string GetName(int) { return K::name; }
};

using Kinds = ::testing::Types<CVodesKind, IdasKind>;
// Each TYPED_TEST below runs once per kind; what differs between the wrappers (routine names,
// codes, closed forms) is asked of TypeParam.
TYPED_TEST_SUITE(SolverWrapper, Kinds, KindNames);

TYPED_TEST(SolverWrapper, RootFindingStopsAtEachRootInTurn) {
    using K = TypeParam;
    auto const ts = K::rootTimes();
    typename K::Simulation sim(ts);
    sim.setup();
    double const T = ts.back();
    double t = 0.0;
    // Prefilled with 9, which is no value of the root information (-1, 0 or 1). An entry that
    // getRootInfo left unwritten would thus fail the comparison with the expected roots.
    std::vector<int> roots(static_cast<std::size_t>(sim.model.ne), 9);
    // Each pass asks for the same end time T. The integrator comes back early at the next root,
    // and the following call goes on from there, so the expected returns must be listed in order
    // of time. Leaving one out would make the next comparison fail.
    for (auto const &r : K::rootReturns(sim.model)) {
        SCOPED_TRACE(r.t);
        ASSERT_EQ(sim.solver.solve(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask), kirvo_test::rootReturn);
        EXPECT_NEAR(t, r.t, r.tTolerance);
        sim.solver.getRootInfo(roots.data());
        EXPECT_EQ(roots, r.roots);
        // NaN as the expected state means that this return has no state to compare.
        if (!std::isnan(r.x0)) {
            EXPECT_NEAR(sim.x.at(0), r.x0, 1e-7);
        }
    }
    // One more call has to reach T with plain success, which proves that there was no further root
    // beyond those listed.
    ASSERT_EQ(sim.solver.solve(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask), kirvo_test::success);
    EXPECT_EQ(t, T);

    // a root return counts as a successful call
    ReturnData rdata(sim.solver, &sim.model);
    sim.solver.getDiagnosis(1, &rdata);
    EXPECT_GT(rdata.numsteps.at(1), 0);
}

// Shows that a stop time ends a call early with a code of its own, and that the roots passed on
// the way no longer do once root finding is off.
TYPED_TEST(SolverWrapper, StopTimeAndNoRootsOnceRootFindingIsOff) {
    using K = TypeParam;
    auto const ts = K::rootTimes();
    double const T = ts.back();
    typename K::Simulation sim(ts);
    sim.setup();
    sim.solver.turnOffRootFinding();
    // Set after the set-up, so it goes to the integrator already in place. It holds for one stop:
    // once the integrator has returned at 0.3 it drops the stop time, so the second call below can
    // run on to T without clearing it.
    sim.solver.setStopTime(0.3);
    double t = 0.0;
    EXPECT_EQ(sim.solver.solve(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask), kirvo_test::stopTimeReturn);
    // Unlike an ordinary output time, a stop time is not stepped over: the last step is shortened
    // to end at it. The time must again be exact.
    EXPECT_EQ(t, 0.3);
    auto x = sim.model.analyticX(0.3);
    EXPECT_NEAR(sim.x.at(0), x[0], K::tol(x[0]));
    EXPECT_NEAR(sim.x.at(1), x[1], K::tol(x[1]));
    // past every root of the fixture
    EXPECT_EQ(sim.solver.solve(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask), kirvo_test::success);
    EXPECT_EQ(t, T);
    x = sim.model.analyticX(T);
    EXPECT_NEAR(sim.x.at(0), x[0], K::tol(x[0]));
    EXPECT_NEAR(sim.x.at(1), x[1], K::tol(x[1]));
}

TYPED_TEST(SolverWrapper, TooMuchWorkRaisesIntegrationFailureAndWarns) {
    using K = TypeParam;
    WarningCapture capture;
    typename K::Simulation sim({0.0, 100.0});
    // Five steps are far too few for 100 time units at the tolerances set by the simulation, so
    // the limit is sure to be hit.
    sim.solver.setMaxSteps(5);
    sim.setupWithoutRoots();
    // Created before the failing call, so its step counts are still at their initial values when
    // the check at the end reads them.
    ReturnData rdata(sim.solver, &sim.model);
    double t = 0.0;
    try {
        sim.solver.solve(100.0, &sim.x, &sim.dx, &t, kirvo_test::normalTask);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailure const &e) {
        // The exception carries the integrator's code and the time reached, which lies strictly
        // inside the interval. The caller's t must agree with it, so t is written even when the
        // call ends in an exception.
        EXPECT_EQ(e.error_code, kirvo_test::tooMuchWork);
        EXPECT_GT(e.time, 0.0);
        EXPECT_LT(e.time, 100.0);
        EXPECT_EQ(e.time, t);
        EXPECT_STREQ(e.what(), "KIRVO failed to integrate the forward problem");
    }
    // the integrator's own diagnosis reaches the warnings
    std::string const id = kirvo_test::diagnosisId<K>(K::solveFunction) + K::stepLimitKind;
    ASSERT_TRUE(capture.has(id)) << capture.text();
    for (auto const &w : capture.warnings())
        if (w.id == id) {
            // Calling rfind with position 0 looks for a match at the beginning alone, so this is a
            // starts-with test: the result is 0 when the text opens with the expected prefix and
            // npos otherwise.
            EXPECT_EQ(w.text.rfind(std::string("KIRVO ERROR: in module ") + K::module +
                                       " in function " + K::solveFunction + " : ",
                                   0),
                      0u)
                << w.text;
            EXPECT_NE(w.text.find("mxstep"), std::string::npos) << w.text;
        }
    // a failed call does not count as a call: the record stays untouched
    sim.solver.getDiagnosis(1, &rdata);
    EXPECT_EQ(rdata.numsteps.at(1), 0);
}

// The forward pass has to succeed so that the failure belongs to the backward problem. That is why
// the backward step limit is lowered to 3 and the forward one left alone.
TYPED_TEST(SolverWrapper, BackwardFailureRaisesIntegrationFailureB) {
    using K = TypeParam;
    WarningCapture capture;
    typename K::Simulation sim({0.0, 50.0});
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.solver.setMaxStepsBackwardProblem(3);
    sim.setupWithoutRoots();
    double t = 0.0;
    int ncheck = 0;
    sim.solver.solveF(50.0, &sim.x, &sim.dx, &t, kirvo_test::normalTask, &ncheck);
    sim.setupBackward(50.0, K::weights(1.0, 1.0));
    try {
        sim.solver.solveB(0.0, kirvo_test::normalTask);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailureB const &e) {
        // The sign suffices here: negative codes are failures. The time in this exception is the
        // requested end of the backward solve, 0.0, whereas the forward exception reports how far
        // it got.
        EXPECT_LT(e.error_code, 0);
        EXPECT_EQ(e.time, 0.0);
    }
    EXPECT_FALSE(capture.warnings().empty());
}

TYPED_TEST(SolverWrapper, ReintegrationLongerThanTheForwardPassFailsTheBackwardRun) {
    // The backward solve integrates the forward problem again from each
    // checkpoint into a store sized by the steps between checkpoints; the
    // step sequence need not repeat (here the rate is raised after the
    // forward pass), and a stretch that takes more steps must fail the
    // backward run, not overrun the store.
    using K = TypeParam;
    auto const run = K::reintegrationRun();
    double const T = 10.0;
    auto const c = K::weights(1.0, 1.0);
    // The first pass is the control: the same run with an unchanged rate must succeed. Without it,
    // the failure of the second pass could come from the limits and tolerances alone and not from
    // the faster rate.
    for (bool faster : {false, true}) {
        SCOPED_TRACE(faster);
        WarningCapture capture;
        typename K::Simulation sim({0.0, T});
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        // This limit is also the number of steps between two checkpoints: the refusal examined
        // below reports the same value as its interval.
        sim.solver.setMaxSteps(run.maxsteps);
        sim.solver.setRelativeTolerance(run.rtol);
        sim.solver.setAbsoluteTolerance(run.atol);
        sim.setupWithoutRoots();
        double t = 0.0;
        int ncheck = 0;
        // The forward pass is split over several outputs because the step limit counts per call;
        // in one call a long run would exceed it before enough checkpoints were made.
        for (double tout : run.outputs)
            sim.solver.solveF(tout, &sim.x, &sim.dx, &t, kirvo_test::normalTask, &ncheck);
        // With more than two checkpoints the backward solve has to integrate stretches of the
        // forward problem again, which is what this test is about.
        ASSERT_GT(ncheck, 2);
        // Changed between the forward pass and the backward set-up, so the stored checkpoints
        // belong to the slower problem while the repeated integration follows the faster one and
        // needs more steps.
        if (faster)
            sim.model.setParameters({10.0, 0.5});
        sim.setupBackward(T, c);
        sim.solver.calcICB(sim.which, T, &sim.xB, &sim.dxB);
        try {
            sim.solver.solveB(0.0, kirvo_test::normalTask);
            // Reached when solveB did not throw, which is right for the control pass alone. The
            // handler below holds the opposite check, so each pass is judged whichever way it
            // ends.
            EXPECT_FALSE(faster) << "no exception";
            double tB = T;
            sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
            double const qB0 = K::quadratureAtT0(sim.model, T, c, 0);
            EXPECT_NEAR(sim.xQB.at(0), qB0, K::tol(qB0, run.quadratureTolerance));
        } catch (IntegrationFailureB const &e) {
            EXPECT_TRUE(faster) << capture.text();
            EXPECT_LT(e.error_code, 0);
            // a refusal of the guard, which the driver reports or retries; the
            // integrator's own error message stays silent
            auto const *refusal = dynamic_cast<detail::ReintegrationFailure const *>(&e);
            // The pointer form of dynamic_cast gives null for another type of failure, so a
            // backward run that failed for a different reason stops the test here.
            ASSERT_NE(refusal, nullptr);
            EXPECT_EQ(refusal->interval, run.maxsteps);
            EXPECT_EQ(capture.text().find("CVodeB"), std::string::npos) << capture.text();
            EXPECT_EQ(capture.text().find("IDASolveB"), std::string::npos) << capture.text();
        }
    }
}

TYPED_TEST(SolverWrapper, StateQueries) {
    using K = TypeParam;
    // A wrapper without any set-up: the queries must refuse to answer and not read from a model or
    // memory that is not there.
    typename K::Wrapper s;
    EXPECT_FALSE(s.getMallocDone());
    EXPECT_FALSE(s.getAdjMallocDone());
    std::vector<std::function<void()>> const queries = {
        [&] { s.nplist(); }, [&] { s.nx(); }, [&] { s.getModel(); }};
    for (auto const &q : queries) {
        try {
            q();
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), "Solver has not been allocated, "
                                   "information is not available");
        }
    }
    // a backward solve without memory is a misuse, not a failed integration
    try {
        // The two handlers tell the cases apart by type. The expected text names the routine that
        // fetches the user data, so the refusal is expected there, not from the backward
        // integration itself.
        s.solveB(0.0, kirvo_test::normalTask);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailureB const &) {
        ADD_FAILURE() << "reported as an integration failure";
    } catch (typename K::RoutineException const &e) {
        EXPECT_EQ(e.what(), kirvo_test::routineFailure<K>(K::getUserData, K::memNull));
    }

    typename K::Simulation sim;
    // one sensitivity for two states: the counts cannot stand in for each other
    sim.model.setParameterList({1});
    // The arrays inside sim were sized by its constructor, before the parameter list was
    // shortened. The set-up therefore gets arrays of its own, with 2 states and 1 parameter.
    kirvo::KrvVectorArray sx(2, 1), sdx(2, 1);
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setup(&sim.x, &sim.dx, &sx, &sdx, &sim.model);
    EXPECT_TRUE(sim.solver.getMallocDone());
    EXPECT_FALSE(sim.solver.getAdjMallocDone());
    EXPECT_EQ(sim.solver.nplist(), 1);
    EXPECT_EQ(sim.solver.nx(), 2);
    EXPECT_EQ(sim.solver.getModel(), &sim.model);
}

// Four blocks, each with its own solver and warning capture so that no message carries over: an
// option changed after the set-up, then refusals by the linear solver, by the creation of a
// backward problem and by the sensitivity tolerances.
TYPED_TEST(SolverWrapper, OptionPushesAndRefusalsNameTheRoutine) {
    using K = TypeParam;
    {
        WarningCapture capture;
        typename K::Simulation sim({0.0, 10.0});
        sim.setupWithoutRoots();
        // Set after the set-up on purpose: the new limit has to reach the integrator that already
        // exists. One step cannot cover 10 time units, so the failure proves that it did.
        sim.solver.setMaxSteps(1);
        double t = 0.0;
        try {
            sim.solver.solve(10.0, &sim.x, &sim.dx, &t, kirvo_test::normalTask);
            ADD_FAILURE() << "no exception";
        } catch (IntegrationFailure const &e) {
            EXPECT_EQ(e.error_code, kirvo_test::tooMuchWork);
        }
    }
    {
        WarningCapture capture;
        typename K::Simulation sim;
        sim.setup(); // KLU by default
        try {
            // An ordering outside the range KLU accepts. As the linear solver is already built,
            // the setter passes the value on at once and the refusal surfaces from this call.
            sim.solver.setStateOrdering(static_cast<StateOrdering>(3));
            ADD_FAILURE() << "no exception";
        } catch (typename K::RoutineException const &e) {
            EXPECT_EQ(e.what(),
                      kirvo_test::routineFailure<K>("SUNLinSol_KLUSetOrdering", -802));
        }
        // The getter returns the refused value: the exception does not restore the earlier
        // ordering.
        EXPECT_EQ(static_cast<int>(sim.solver.getStateOrdering()), 3);
    }
    {
        WarningCapture capture; // the integrator reports the refusal as well
        typename K::Simulation sim;
        sim.setup();
        int which = 0;
        try {
            // No adjoint method was chosen, so the integrator has no adjoint memory and must
            // refuse to create a backward problem.
            sim.solver.allocateSolverB(&which);
            ADD_FAILURE() << "no exception";
        } catch (typename K::RoutineException const &e) {
            EXPECT_EQ(e.what(), kirvo_test::routineFailure<K>(K::createB, kirvo_test::noAdjointMemory));
        }
        // no backward problem was made, so none is looked up
        EXPECT_EQ(capture.text().find(K::backwardLookup), std::string::npos)
            << capture.text();
    }
    {
        WarningCapture capture;
        typename K::Simulation sim;
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.setup();
        // Valid absolute tolerances, one per parameter, so that the negative relative tolerance is
        // the sole reason for the refusal.
        double const atol[2] = {1e-8, 1e-8};
        try {
            sim.solver.setSensSStolerances(-1.0, atol);
            ADD_FAILURE() << "no exception";
        } catch (typename K::RoutineException const &e) {
            EXPECT_EQ(e.what(), kirvo_test::routineFailure<K>(K::sensTolerances, -22));
        }
        EXPECT_TRUE(capture.has(kirvo_test::diagnosisId<K>(K::sensTolerances) + "OTHER"))
            << capture.text();
    }
}

TYPED_TEST(SolverWrapper, InfiniteRootFunctionEndsTheIntegration) {
    using K = TypeParam;
    WarningCapture capture;
    typename K::Simulation sim({0.0, 1.0});
    sim.setup();
    // Changed after the set-up, which thus still runs with the ordinary constants; the infinite
    // root value first turns up during solve.
    sim.model.setFixedParameters(K::constantsWithAnInfiniteRoot());
    double t = 0.0;
    try {
        sim.solver.solve(1.0, &sim.x, &sim.dx, &t, kirvo_test::normalTask);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailure const &e) {
        EXPECT_EQ(e.error_code, K::rootFunctionFailure);
    }
    EXPECT_TRUE(capture.has("KIRVO:mex:Inf"));
}

// ---- output times the integrator cannot step to ----

struct UnreachableCase {
    // Labels the case in traces. tout lies so close after t0 that the integrator cannot take a
    // step between them; t0 is either the start of the run or the time of a restart.
    const char *name;
    double t0;
    double tout;
    /** integrate to t0 from t0 - 0.5 first and restart there */
    bool restart;
};

// The distances are tiny in absolute or in relative terms. The largest double gap here is
// relative: doubles from 2 to 4 are 2 * eps apart, so 2 + 32 * eps lies 16 of them past 2. Past
// 1.0 and 1.25 the next double is eps away. Near zero the gap is 1e-200 or a subnormal, and in the
// case with the negative start, -1e-290 + 1e-160 rounds to 1e-160, a target on the other side of
// zero.
std::vector<UnreachableCase> unreachableCases() {
    double const eps = std::numeric_limits<double>::epsilon();
    return {{"the smallest subnormal", 0.0, std::numeric_limits<double>::denorm_min(), false},
            {"a subnormal", 0.0, 1e-310, false},
            {"below the shortest step", 0.0, 1e-200, false},
            {"the shortest step past a negative start", -1e-290, -1e-290 + 1e-160, false},
            {"an ulp past the start", 1.0, std::nextafter(1.0, 2.0), false},
            {"sixteen units of rounding past the start", 2.0, 2.0 + 32.0 * eps, false},
            {"an ulp past a restart", 1.25, std::nextafter(1.25, 2.0), true},
            {"a subnormal past a restart at 0", 0.0, 1e-310, true}};
}

TYPED_TEST(SolverWrapper, AnOutputTimeItCannotStepToFromItsStartGetsTheStart) {
    // The state there is the start's, to rounding (as for an output time
    // equal to the start); the run goes on from the start. Forward: the
    // stop time is set at each output time first, as the forward problem
    // does. Adjoint: the backward pass ends at that output time, so its last
    // stretch back to the start cannot be stepped either.
    using K = TypeParam;
    for (auto const &c : unreachableCases()) {
        for (auto method : {SensitivityMethod::none, SensitivityMethod::forward,
                            SensitivityMethod::adjoint}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << kirvo_test::methodName(method));
            WarningCapture capture;
            // Far enough away for an ordinary integration after the critical output. For the
            // restart at 1.25 the times are start 0.75, t0 1.25, tout one double later and T 2.75;
            // without a restart, start and t0 coincide.
            double const T = c.t0 + 1.5;
            double const start = c.restart ? c.t0 - 0.5 : c.t0;
            typename K::Simulation sim({start, c.t0, c.tout, T});
            // The start must be in the model before the set-up, which hands the model to the
            // solver.
            sim.model.setT0(start);
            if (method != SensitivityMethod::none) {
                sim.solver.setSensitivityOrder(SensitivityOrder::first);
                sim.solver.setSensitivityMethod(method);
            }
            sim.setupWithoutRoots();
            bool const forward = method == SensitivityMethod::forward;
            bool const adjoint = method == SensitivityMethod::adjoint;
            double t = start;
            int ncheck = 0;
            // Shared by the three phases of a case: up to the restart, to the critical output, and
            // on to T. It captures t and ncheck by reference, so each call carries on with the
            // time left by the one before.
            auto solveTo = [&](double tout) {
                if (forward)
                    sim.solver.setStopTime(tout);
                return adjoint ? sim.solver.solveF(tout, &sim.x, &sim.dx, &t,
                                                   kirvo_test::normalTask, &ncheck)
                               : sim.solver.solve(tout, &sim.x, &sim.dx, &t,
                                                  kirvo_test::normalTask);
            };
            if (c.restart) {
                // The integrator first runs half a time unit and is then started again at t0 with
                // the state reached. For forward sensitivities getSens has to come first, because
                // sensReInit takes what is in sim.sx.
                ASSERT_EQ(solveTo(c.t0), kirvo_test::success);
                if (forward)
                    sim.solver.getSens(&t, &sim.sx);
                // the states of a DAE stay consistent: a restart as after an event
                sim.solver.reInit(c.t0, &sim.x, &sim.dx);
                if (forward)
                    sim.solver.sensReInit(&sim.sx, &sim.sdx);
            }
            // The state at the start, taken before the critical call. Without a restart it is the
            // initial state from the set-up, with one the state reached at t0.
            std::vector<double> const x0(sim.x.data(), sim.x.data() + 2);
            KrvVectorArray const sx0 = sim.sx;

            ASSERT_EQ(solveTo(c.tout), kirvo_test::success) << capture.text();
            // The reported time is the requested one although the state is still that of t0. A
            // caller looping over output times may therefore rely on t after success.
            EXPECT_EQ(t, c.tout);
            // Bitwise equality on purpose: no step was taken, so nothing may have changed the
            // state.
            EXPECT_EQ(std::vector<double>(sim.x.data(), sim.x.data() + 2), x0);
            if (forward) {
                double ts = c.tout;
                sim.solver.getSens(&ts, &sim.sx);
                EXPECT_EQ(ts, c.tout);
                for (int ip = 0; ip < 2; ++ip)
                    for (int ix = 0; ix < 2; ++ix)
                        EXPECT_EQ(sim.sx.at(ix, ip), sx0.at(ix, ip)) << ip << ix;
            }

            // and from there on as from the start
            ASSERT_EQ(solveTo(T), kirvo_test::success) << capture.text();
            EXPECT_EQ(t, T);
            auto const x = sim.model.analyticX(T);
            for (int ix = 0; ix < 2; ++ix)
                EXPECT_NEAR(sim.x.at(ix), x[ix], K::tol(x[ix], 1e-5)) << ix;
            if (forward) {
                sim.solver.getSens(&t, &sim.sx);
                for (int ip = 0; ip < 2; ++ip) {
                    auto const sx = sim.model.analyticSx(T, ip);
                    for (int ix = 0; ix < 2; ++ix)
                        EXPECT_NEAR(sim.sx.at(ix, ip), sx[ix], K::tol(sx[ix], 1e-4))
                            << ip << ix;
                }
            }
            if (!adjoint || c.restart)
                continue; // a restarted forward memory has no checkpoints before it
            auto const w = K::weights(1.0, 0.0);
            // The backward run starts from T and first covers the ordinary stretch down to tout;
            // the stretch that cannot be stepped comes last.
            sim.setupBackward(T, w);
            double tB = T;
            sim.solver.solveB(c.tout, kirvo_test::normalTask);
            sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
            sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
            EXPECT_EQ(tB, c.tout);
            // Starting the backward problem anew at tout, with the values just read, makes the
            // remaining stretch one from a fresh start, the counterpart of the forward case above.
            sim.solver.reInitB(sim.which, tB, &sim.xB, &sim.dxB);
            sim.solver.quadReInitB(sim.which, &sim.xQB);
            sim.solver.calcICB(sim.which, tB, &sim.xB, &sim.dxB);
            // Adjoint states and quadratures in one vector, so that a single comparison covers all
            // four values after the final stretch.
            std::vector<double> const atTout = {sim.xB.at(0), sim.xB.at(1), sim.xQB.at(0),
                                                sim.xQB.at(1)};
            // This call must neither throw nor change any value, yet the time read afterwards has
            // to be t0.
            ASSERT_NO_THROW(sim.solver.solveB(c.t0, kirvo_test::normalTask)) << capture.text();
            sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
            sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
            EXPECT_EQ(tB, c.t0);
            EXPECT_EQ((std::vector<double>{sim.xB.at(0), sim.xB.at(1), sim.xQB.at(0),
                                           sim.xQB.at(1)}),
                      atTout);
            auto const xB = K::adjointAt(sim.model, c.t0, T, w);
            EXPECT_NEAR(sim.xB.at(0), xB[0], K::tol(xB[0], 1e-5));
            for (int ip = 0; ip < 2; ++ip) {
                // The closed form is for the start of the run, which is c.t0 here because
                // restarted cases have already been skipped.
                double const q = K::quadratureAtT0(sim.model, T, w, ip);
                EXPECT_NEAR(sim.xQB.at(ip), q, K::tol(q, 1e-5)) << ip;
            }
        }
    }
}

TYPED_TEST(SolverWrapper, ARunWithOutputTimesItCannotStepToIsRightToTheTolerance) {
    // The whole run: states, likelihood and its gradient against the closed
    // forms, by either sensitivity method, with output times an integrator
    // cannot step to from the start.
    using K = TypeParam;
    // Outputs 1 and 2 cannot be reached by a step from 0, while 0.8 and 1.5 can. The checks below
    // pick the first two out by index, so changing this list means changing those indices too.
    std::vector<double> const ts = {0.0, std::numeric_limits<double>::denorm_min(), 1e-200,
                                    0.8, 1.5};
    auto const observed = K::observedStates();
    std::size_t const nt = ts.size(), ny = observed.size();
    // Stored time by time: the value for output it and observable iy is at it * ny + iy. With two
    // observables, output 3 and observable 1 land at index 7 with 0.3 + 0.1 * 4 = 0.7. The loop
    // that computes the reference reads them the same way.
    std::vector<double> measured;
    for (std::size_t it = 0; it < nt; ++it)
        for (std::size_t iy = 0; iy < ny; ++iy)
            measured.push_back(0.3 + 0.1 * static_cast<double>(it + iy));
    for (auto method :
         {SensitivityMethod::none, SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        SCOPED_TRACE(kirvo_test::methodName(method));
        WarningCapture capture;
        typename K::Model model;
        model.setTimepoints(ts);
        ExpData const data(static_cast<int>(ny), 0, 0, ts, measured,
                           std::vector<double>(nt * ny, 1.0), {}, {});
        std::unique_ptr<Solver> solver = model.getSolver();
        // The same tolerances as in the SimulationOf fixture, repeated because this solver comes
        // from the model.
        solver->setRelativeTolerance(1e-10);
        solver->setAbsoluteTolerance(1e-12);
        solver->setRelativeToleranceQuadratures(1e-10);
        solver->setAbsoluteToleranceQuadratures(1e-12);
        if (method != SensitivityMethod::none) {
            solver->setSensitivityOrder(SensitivityOrder::first);
            solver->setSensitivityMethod(method);
        }
        auto const rdata = runKirvoSimulation(*solver, &data, model);
        ASSERT_EQ(rdata->status, 0) << capture.text();
        EXPECT_TRUE(capture.empty()) << capture.text();
        // Reference values summed independently of the solver from the closed-form states and
        // sensitivities, over all outputs including the two close to the start.
        double llh = 0.0;
        double sllh[2] = {0.0, 0.0};
        for (std::size_t it = 0; it < nt; ++it) {
            auto const x = model.analyticX(ts[it]);
            for (std::size_t ix = 0; ix < 2; ++ix) {
                EXPECT_NEAR(rdata->x.at(it * 2 + ix), x[ix], K::tol(x[ix], 1e-6))
                    << "t " << ts[it] << " x" << ix;
                // at the start, to rounding: exactly the start's
                if (it == 1 || it == 2) {
                    EXPECT_EQ(rdata->x.at(it * 2 + ix), rdata->x.at(ix)) << it;
                }
            }
            for (std::size_t iy = 0; iy < ny; ++iy) {
                auto const ix = static_cast<std::size_t>(observed[iy]);
                double const r = x[ix] - measured[it * ny + iy];
                // Gaussian log-likelihood with a standard deviation of 1. A residual of 0.2, for
                // example, lowers it by 0.9189 + 0.5 * 0.04 = 0.9389. Its derivative by a
                // parameter is -r times the sensitivity of the state, which the next loop adds up.
                llh -= 0.5 * std::log(2.0 * M_PI) + 0.5 * r * r;
                for (int ip = 0; ip < 2; ++ip)
                    sllh[ip] -= r * model.analyticSx(ts[it], ip)[ix];
            }
        }
        EXPECT_NEAR(rdata->llh, llh, K::tol(llh, 1e-7));
        // Without sensitivities there is no gradient to compare.
        if (method == SensitivityMethod::none)
            continue;
        for (int ip = 0; ip < 2; ++ip)
            EXPECT_NEAR(rdata->sllh.at(static_cast<std::size_t>(ip)), sllh[ip],
                        K::tol(sllh[ip], 1e-5))
                << ip;
        // The state sensitivities are compared for the forward method alone; the adjoint method
        // gets the gradient without them.
        if (method != SensitivityMethod::forward)
            continue;
        // Two states times two parameters make four values per output, so entry k of output it is
        // at it * 4 + k. Outputs 1 and 2 must repeat those of output 0 exactly.
        for (std::size_t it = 1; it <= 2; ++it)
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_EQ(rdata->sx.at(it * 4 + k), rdata->sx.at(k)) << it;
    }
}

// ---- exceptions from inside the integrators ----

using kirvo_test::expectedRaise;
using kirvo_test::Raise;
using kirvo_test::Thrown;
using kirvo_test::whatRaises;

// Names the callback that is to throw, together with the linear solver and the sensitivity method
// that make the integrator call it.
struct RaiseCase {
    const char *name;
    Raise where;
    LinearSolver linsol;
    SensitivityMethod method; // none: no sensitivities
};

std::vector<RaiseCase> raiseCases() {
    using M = SensitivityMethod;
    // The pairing matters: a dense, band or sparse Jacobian is asked for by the matching direct
    // solver, and a product with a vector by the iterative SPGMR. The sensitivity callback needs
    // the forward method, the three backward ones the adjoint. With a wrong pairing the callback
    // would not run, nothing would be raised and the case would fail.
    return {{"right-hand side", Raise::rhs, LinearSolver::dense, M::none},
            {"dense Jacobian", Raise::jacobian, LinearSolver::dense, M::none},
            {"band Jacobian", Raise::jacobian, LinearSolver::band, M::none},
            {"sparse Jacobian", Raise::sparseJacobian, LinearSolver::KLU, M::none},
            {"Jacobian times a vector", Raise::jacobianTimesVector, LinearSolver::SPGMR,
             M::none},
            {"root function", Raise::root, LinearSolver::KLU, M::none},
            {"sensitivity right-hand side", Raise::sensitivity, LinearSolver::KLU, M::forward},
            {"backward right-hand side", Raise::backward, LinearSolver::KLU, M::adjoint},
            {"backward Jacobian", Raise::backwardJacobian, LinearSolver::dense, M::adjoint},
            {"quadratures", Raise::quadrature, LinearSolver::KLU, M::adjoint}};
}

const char *thrownName(Thrown what) {
    switch (what) {
    case Thrown::standard:
        return "a standard exception";
    case Thrown::foreign:
        return "an exception of no standard type";
    case Thrown::host:
        return "the host's error";
    }
    // Needed for a value outside the enumerators, for which the switch returns nothing.
    return "?";
}

/** a warning's identifier that the integrator made from a diagnosis of its own */
template <typename K> bool integratorReported(WarningCapture const &capture) {
    // Compares the beginning of each identifier with the first three characters of the module's
    // name, so a diagnosis from a related module whose name begins alike counts too.
    for (auto const &w : capture.warnings())
        if (w.id.rfind(std::string("KIRVO:mex:") + std::string(K::module).substr(0, 3), 0) == 0)
            return true;
    return false;
}

TYPED_TEST(SolverWrapper, AnExceptionInACallbackLeavesTheWrapperOnceTheIntegratorReturned) {
    // No exception may unwind through the integrator's C frames: the
    // callback keeps it, the integrator fails, the wrapper raises it as it
    // was (under the sanitizers: with nothing lost or left behind).
    using K = TypeParam;
    double const T = 1.5;
    for (auto const &c : raiseCases()) {
        for (Thrown what : {Thrown::standard, Thrown::foreign, Thrown::host}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << thrownName(what));
            WarningCapture capture;
            typename K::RaisingSimulation sim({0.0, 0.5, T});
            sim.solver.setLinearSolver(c.linsol);
            if (c.method != SensitivityMethod::none) {
                sim.solver.setSensitivityOrder(SensitivityOrder::first);
                sim.solver.setSensitivityMethod(c.method);
            }
            // Armed before the set-up, which therefore runs inside whatRaises as well: a callback
            // may already be evaluated there.
            sim.model.where = c.where;
            sim.model.what = what;
            auto const raised = whatRaises([&] {
                sim.setup();
                double t = 0.0;
                int ncheck = 0;
                // Root finding stays on so that the root callback is exercised. A call may then
                // return before T, and the loop asks again until T is reached.
                while (t < T) // roots on the way
                    c.method == SensitivityMethod::adjoint
                        ? sim.solver.solveF(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask,
                                            &ncheck)
                        : sim.solver.solve(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask);
                // Reached when the forward part raised nothing, which is expected for the three
                // cases whose callback belongs to the backward problem.
                sim.setupBackward(T, K::weights(1.0, 0.0));
                sim.solver.solveB(0.0, kirvo_test::normalTask);
            });
            auto const expected = expectedRaise(what);
            EXPECT_EQ(raised.type, expected.type);
            EXPECT_EQ(raised.text, expected.text);
            // the exception tells what went wrong, not the integrator
            EXPECT_FALSE(integratorReported<K>(capture)) << capture.text();

            // nothing of it stays with the solver: set up anew, it runs
            sim.model.where = Raise::none;
            // The same solver is set up again with its linear solver and method unchanged. A kept
            // exception that survived would come out of this run, which has to succeed and match
            // the closed form.
            sim.setupWithoutRoots();
            double t = 0.0;
            ASSERT_EQ(sim.solver.solve(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask),
                      kirvo_test::success);
            auto const x = sim.model.analyticX(T);
            EXPECT_NEAR(sim.x.at(0), x[0], K::tol(x[0]));
            EXPECT_NEAR(sim.x.at(1), x[1], K::tol(x[1]));
        }
    }
}

TYPED_TEST(SolverWrapper, ARunGoesOnAfterAnExceptionAsIfNothingHadHappened) {
    // The integrator, not the exception, ends the failed step: it puts its
    // state back as it was before the step, so that going on from there
    // repeats what an undisturbed run does. An exception unwinding through
    // it would leave the step half done.
    using K = TypeParam;
    double const T = 3.0;
    // The local t starts at 0 each time, but it just receives the time reached; the integrator
    // goes on from its own internal time. A second call on the same simulation therefore resumes
    // the interrupted run.
    auto solveToT = [&](typename K::RaisingSimulation &sim) {
        double t = 0.0;
        return sim.solver.solve(T, &sim.x, &sim.dx, &t, kirvo_test::normalTask);
    };
    typename K::RaisingSimulation undisturbed({0.0, T});
    undisturbed.setupWithoutRoots();
    ASSERT_EQ(solveToT(undisturbed), kirvo_test::success);
    // The exception strikes at several points of the run, so the result does not hang on one
    // particular step.
    for (int passBefore : {5, 20, 40, 60}) {
        SCOPED_TRACE(passBefore);
        typename K::RaisingSimulation sim({0.0, T});
        sim.setupWithoutRoots();
        // Set after the set-up, so evaluations made there do not use up the count.
        sim.model.where = Raise::rhs; // once, after passBefore evaluations
        sim.model.passBefore = passBefore;
        auto const raised = whatRaises([&] { solveToT(sim); });
        EXPECT_EQ(raised.text, "the model failed");
        ASSERT_EQ(solveToT(sim), kirvo_test::success);
        for (int ix = 0; ix < 2; ++ix) {
            // A kind that repeats a failed step exactly must give the very same doubles as the
            // undisturbed run; the other may differ by a relative 1e-8.
            if (K::retriesAFailedStepExactly) {
                EXPECT_EQ(sim.x.at(ix), undisturbed.x.at(ix)) << ix;
            } else {
                EXPECT_NEAR(sim.x.at(ix), undisturbed.x.at(ix),
                            1e-8 * std::fabs(undisturbed.x.at(ix)))
                    << ix;
            }
        }
    }
}

/** a warning sink that raises from the step limit's diagnosis, as a host may */
struct RaisingSink {
    // The sink is a plain function pointer and can carry no object, so its state lives in
    // function-local statics. It outlasts a test, so each user has to reset it first.
    static int &calls() {
        static int n = 0;
        return n;
    }
    static std::string &raiseFor() {
        static std::string id;
        return id;
    }
    static void sink(const char *id, const char * /*format*/, ...) {
        ++calls();
        // The null test has to come first, because comparing a std::string with a null pointer is
        // undefined. The call is counted before this line, so a call that throws counts as well.
        if (id && raiseFor() == id)
            throw std::runtime_error("the warning was turned into an error");
    }
};

TYPED_TEST(SolverWrapper, AnExceptionFromADiagnosisLeavesTheWrapperOnceTheIntegratorReturned) {
    using K = TypeParam;
    WarningCapture capture; // puts the sink back afterwards
    RaisingSink::calls() = 0;
    RaisingSink::raiseFor() = kirvo_test::diagnosisId<K>(K::solveFunction) + K::stepLimitKind;
    // Installed after the capture was constructed, since its destructor restores the sink that was
    // in place before.
    kirvo::warnMsgIdAndTxt = &RaisingSink::sink;
    typename K::Simulation sim({0.0, 100.0});
    sim.solver.setMaxSteps(5);
    sim.setupWithoutRoots();
    double t = 0.0;
    auto const raised = whatRaises(
        [&] { sim.solver.solve(100.0, &sim.x, &sim.dx, &t, kirvo_test::normalTask); });
    EXPECT_EQ(raised.type, typeid(std::runtime_error).name());
    EXPECT_EQ(raised.text, "the warning was turned into an error");
    // once it is kept, the integrator's further words on it are not passed on
    EXPECT_EQ(RaisingSink::calls(), 1);

    // called directly, with no slot to keep it in, the handler lets it pass
    RaisingSink::raiseFor() = kirvo_test::diagnosisId<K>(K::solveFunction) + "OTHER";
    // A writable array, because the handler takes a non-const char pointer as C callbacks do.
    char message[] = "a diagnosis";
    EXPECT_THROW(Solver::wrapErrHandlerFn(0, K::module, K::solveFunction, message, nullptr),
                 std::runtime_error);
    std::exception_ptr slot;
    // With a slot as its last argument the handler stores the exception there and returns
    // normally, so that nothing unwinds through the C code that would call it.
    EXPECT_NO_THROW(Solver::wrapErrHandlerFn(0, K::module, K::solveFunction, message, &slot));
    EXPECT_TRUE(slot != nullptr);
}

TYPED_TEST(SolverWrapper, ARunWhoseModelThrowsFailsCleanlyAndTheNextRunIsAsAFreshOne) {
    // Through the driver: a failure of the model is a failed status with a
    // warning, the host's own error passes to the caller untouched; either
    // way the next run of the same model and solver equals a run of new ones.
    using K = TypeParam;
    using RaisingModel = decltype(std::declval<typename K::RaisingSimulation>().model);
    std::vector<double> const ts = {0.5, 1.0, 1.5};
    auto makeData = [&](RaisingModel const &model) {
        std::size_t const n = ts.size() * static_cast<std::size_t>(model.nytrue);
        return ExpData(model.nytrue, 0, 0, ts, std::vector<double>(n, 0.2),
                       std::vector<double>(n, 1.0), {}, {});
    };
    // Order and method are set on every run, so a reused solver and a new one enter the simulation
    // with the same settings and their results can be compared.
    auto run = [&](RaisingModel &model, Solver &solver, SensitivityMethod method) {
        solver.setSensitivityOrder(SensitivityOrder::first);
        solver.setSensitivityMethod(method);
        ExpData const data = makeData(model);
        return runKirvoSimulation(solver, &data, model);
    };
    struct Case {
        Raise where;
        SensitivityMethod method;
    };
    for (auto const &c : {Case{Raise::rhs, SensitivityMethod::forward},
                          Case{Raise::quadrature, SensitivityMethod::adjoint}}) {
        for (Thrown what : {Thrown::standard, Thrown::foreign, Thrown::host}) {
            SCOPED_TRACE(::testing::Message()
                         << (c.where == Raise::rhs ? "right-hand side" : "quadratures") << ", "
                         << thrownName(what));
            RaisingModel model;
            model.setTimepoints(ts);
            std::unique_ptr<Solver> solver = model.getSolver();
            model.where = c.where;
            model.what = what;
            {
                WarningCapture capture;
                // The host's error must come out of runKirvoSimulation as it is, with no
                // simulation warning. The other two kinds are turned into a status, so there the
                // call returns a result to inspect.
                if (what == Thrown::host) {
                    auto const raised = whatRaises([&] { run(model, *solver, c.method); });
                    EXPECT_EQ(raised.type, "host");
                    EXPECT_EQ(raised.text, "the host stopped the run");
                    EXPECT_FALSE(capture.has("KIRVO:mex:simulation")) << capture.text();
                } else {
                    auto const rdata = run(model, *solver, c.method);
                    EXPECT_EQ(rdata->status, -99);
                    if (what == Thrown::standard) {
                        EXPECT_TRUE(capture.has("KIRVO:mex:simulation"));
                        EXPECT_NE(capture.text().find("the model failed"), std::string::npos)
                            << capture.text();
                    } else {
                        // the set-up (where a DAE evaluates its residual) or the run
                        EXPECT_TRUE(capture.text().find("Unknown internal error occured") !=
                                        std::string::npos ||
                                    capture.text().find("failed due to an unknown error") !=
                                        std::string::npos)
                            << capture.text();
                    }
                }
                EXPECT_FALSE(integratorReported<K>(capture)) << capture.text();
                // The failed run must leave the model's output times as they were, or the next run
                // would use others.
                EXPECT_EQ(model.getTimepoints(), ts);
            }
            model.where = Raise::none;
            // The reused pair is compared with a new model and solver by exact equality, so even a
            // small remnant of the failed run in either would show.
            auto const again = run(model, *solver, c.method);
            RaisingModel freshModel;
            freshModel.setTimepoints(ts);
            std::unique_ptr<Solver> freshSolver = freshModel.getSolver();
            auto const fresh = run(freshModel, *freshSolver, c.method);
            ASSERT_EQ(again->status, 0);
            ASSERT_EQ(fresh->status, 0);
            EXPECT_EQ(again->x, fresh->x);
            EXPECT_EQ(again->llh, fresh->llh);
            EXPECT_EQ(again->sllh, fresh->sllh);
        }
    }
}

// ---- callbacks, called directly ----

TYPED_TEST(SolverWrapper, NaNInTheRightHandSideIsARecoverableFailure) {
    using K = TypeParam;
    WarningCapture capture;
    auto model = K::modelWithANaN();
    CallbackVectors v;
    v.x.at(0) = 1.0;
    // In SUNDIALS a positive return is a recoverable failure, after which the integrator may retry
    // with a smaller step; 0 is success and a negative value is final.
    EXPECT_EQ(K::rhs(model, v), 1);
    ASSERT_FALSE(capture.warnings().empty());
    EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:NaN");
    EXPECT_EQ(capture.warnings()[0].text,
              "KIRVO encountered a NaN value at index " + std::to_string(K::nanIndex) +
                  " of 2 in residual function! Trying to recover ... ");

    typename K::Model finite;
    K::setRhsPoint(v);
    // The capture still holds the warning from the NaN model, so the finite one is judged by the
    // count not growing.
    std::size_t const before = capture.warnings().size();
    EXPECT_EQ(K::rhs(finite, v), 0);
    EXPECT_EQ(capture.warnings().size(), before);
    auto const expected = K::rhsAtPoint();
    EXPECT_DOUBLE_EQ(v.res.at(0), expected[0]);
    EXPECT_DOUBLE_EQ(v.res.at(1), expected[1]);
}

TYPED_TEST(SolverWrapper, ACallbackThatThrowsInsideAnIntegratorCallFailsUnrecoverably) {
    // A recoverable failure would have the integrator try again with a
    // smaller step, calling it again.
    using K = TypeParam;
    decltype(std::declval<typename K::RaisingSimulation>().model) model;
    model.where = Raise::rhs;
    CallbackVectors v;
    K::setRhsPoint(v);
    std::exception_ptr slot;
    {
        // While this object lives, an exception in a callback goes to the slot and the callback
        // returns a code. The braces end its life before the last check, where the same call has
        // to throw.
        detail::IntegratorCallScope const scope(slot);
        EXPECT_EQ(K::rhs(model, v), -1);
    }
    ASSERT_TRUE(slot != nullptr);
    // Rethrowing from the slot shows that the original exception was kept, text included, and not
    // replaced by a general one.
    EXPECT_EQ(whatRaises([&] { std::rethrow_exception(slot); }).text, "the model failed");
    // outside any integrator call nothing keeps it
    EXPECT_THROW(K::rhs(model, v), std::runtime_error);
}

TYPED_TEST(SolverWrapper, EveryJacobianCallbackScansEveryStoredEntry) {
    // The NaN parameter touches one entry of J, and of JB = -J^T, that lies
    // beyond the first N = 2 stored values of a dense or band matrix.
    using K = TypeParam;
    auto model = K::modelWithANaN();
    CallbackVectors v;
    v.x.at(0) = 1.0;
    v.xB.at(1) = 1.0;
    v.v.at(1) = 1.0;
    for (auto const &c : K::jacobianCalls(model, v)) {
        SCOPED_TRACE(c.name);
        WarningCapture capture;
        // Some callbacks fill no matrix, such as a product with a vector; they have no make
        // function, get null here and leave nothing to destroy.
        SUNMatrix J = c.make ? c.make() : nullptr;
        EXPECT_EQ(c.call(J), 1);
        ASSERT_FALSE(capture.warnings().empty());
        EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:NaN");
        EXPECT_NE(capture.warnings()[0].text.find("in Jacobian!"), std::string::npos);
        if (J)
            SUNMatDestroy(J);
    }
}

TYPED_TEST(SolverWrapper, BandJacobiansHoldTheDenseEntriesInTheBandOnly) {
    // the dense Jacobian's column-major values do not fit band storage:
    // every in-band element must be the dense one, every other stored one 0
    using K = TypeParam;
    typename K::Model model;
    CallbackVectors v;
    K::setBandPoint(v);
    struct Case {
        // The upper and lower bandwidth: element (i, j) is in the band when j - i <= mu and i - j
        // <= ml.
        sunindextype mu, ml;
    };
    for (bool backward : {false, true}) {
        auto const dense = K::denseJacobian(backward);
        // For a 2 by 2 matrix these four pairs cover every band: full, lower triangular, upper
        // triangular and diagonal.
        for (auto const &c : {Case{1, 1}, Case{0, 1}, Case{1, 0}, Case{0, 0}}) {
            SCOPED_TRACE(::testing::Message() << c.mu << " " << c.ml << " " << backward);
            SUNMatrix A = SUNBandMatrix(2, c.mu, c.ml, sunContext());
            // Counts all allocated slots, which can be more than the matrix elements. With mu 0
            // and ml 1 the stored upper bandwidth is 1, so each column has 1 + 1 + 1 = 3 slots and
            // the two columns 6.
            sunindextype const slots = SUNBandMatrix_LDim(A) * SUNBandMatrix_Columns(A);
            // a marker: every stored slot must be written or zeroed
            std::fill_n(SUNBandMatrix_Data(A), slots, 42.0);
            EXPECT_EQ(K::bandJacobian(model, v, A, backward), 0);
            sunindextype const smu = SUNBandMatrix_StoredUpperBandwidth(A);
            for (sunindextype i = 0; i < 2; ++i)
                for (sunindextype j = 0; j < 2; ++j) {
                    // Storage reaches above the band, leaving room for fill-in during the
                    // factorization. With mu 0 and ml 1, element (0, 1) is stored but out of the
                    // band, so it must be 0, while (1, 0) must equal the dense entry. Elements
                    // beyond the storage have to be skipped, as accessing them would hit a foreign
                    // slot.
                    if (i - j > c.ml || j - i > smu)
                        continue; // not stored
                    bool const inBand = j - i <= c.mu;
                    EXPECT_EQ(SM_ELEMENT_B(A, i, j),
                              inBand ? dense[static_cast<std::size_t>(i)]
                                            [static_cast<std::size_t>(j)]
                                     : 0.0)
                        << i << "," << j;
                }
            // Also covers the slots that belong to no matrix element, which the loop above cannot
            // reach. The dense entries must differ from 42, or a correct value would be taken for
            // the marker.
            for (sunindextype k = 0; k < slots; ++k)
                EXPECT_NE(SUNBandMatrix_Data(A)[k], 42.0) << "slot " << k;
            SUNMatDestroy(A);
        }
    }
}

} // namespace
