/*
 * Checks what setting up a solver accepts, refuses and leaves behind, for the forward problem and
 * for the backward one that builds on it. A Simulation holds the model, the solver and the vectors
 * they share; a test sets options on it, calls setup() and, for adjoint runs, setupBackward()
 * after that. The solver in it records values and calls passed on to the integrator, such as step
 * limits and initial-condition times, and the tests read these records instead of inferring them
 * from results. The error handler tests at the end call a static function and need no Simulation.
 */
#include "test_solver_support.h"

#include "kirvo/rdata.h"

#include <gtest/gtest.h>

#include <cvodes/cvodes.h>

#include <string>

namespace {

using namespace kirvo;
using kirvo_test::Simulation;
using kirvo_test::tol;
using kirvo_test::WarningCapture;

// The linear solver is chosen after the integrator memory exists, so a refusal here still leaves
// getMallocDone() true, unlike the method codes further down. Codes 3 and 4 are refused as
// unsupported, 0 and 10 as no choice at all.
TEST(SolverSetup, UnsupportedAndInvalidLinearSolversFailAfterInit) {
    struct Case {
        int linsol;
        const char *message;
    };
    std::vector<Case> const cases = {
        {3, "Solver currently not supported!"},
        {4, "Solver currently not supported!"},
        {0, "Invalid choice of solver!"},
        {10, "Invalid choice of solver!"},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.linsol);
        Simulation sim;
        // The setter takes the code unchecked; it stands outside the try block, so an exception
        // from it would fail the test.
        sim.solver.setLinearSolver(static_cast<LinearSolver>(c.linsol));
        try {
            sim.setup();
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(sim.solver.getMallocDone());
    }
}

// The backward problem makes its own choice of linear solver, with its own text for code 0:
// "Invalid local Solver!" where the forward set-up says "Invalid choice of solver!".
TEST(SolverSetup, BackwardLinearSolverRefusals) {
    struct Case {
        int linsol;
        const char *message;
    };
    std::vector<Case> const cases = {
        {3, "Solver currently not supported!"},
        {0, "Invalid local Solver!"},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.linsol);
        Simulation sim;
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        sim.setup();
        // the forward set-up refuses these first, so change the option
        // behind the frozen setter
        sim.solver.forceLinearSolver(static_cast<LinearSolver>(c.linsol));
        try {
            sim.setupBackward(1.0, {1.0, 0.0});
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// These codes already make the creation of the integrator memory fail, so the solver must not
// count as allocated afterwards.
TEST(SolverSetup, InvalidMethodCodesGiveNoMemory) {
    std::vector<std::function<void(Solver &)>> const cases = {
        [](Solver &s) {
            s.setLinearMultistepMethod(static_cast<LinearMultistepMethod>(7));
        },
        [](Solver &s) {
            s.setNonlinearSolverIteration(
                static_cast<NonlinearSolverIteration>(0));
        },
    };
    for (auto const &c : cases) {
        Simulation sim;
        c(sim.solver);
        try {
            sim.setup();
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), "Failed to allocated solver memory!");
        }
        EXPECT_FALSE(sim.solver.getMallocDone());
    }
}

// No setup() call comes first, on purpose: the backward problem is attached to the forward
// integrator's memory, and the order has to be enforced with an exception.
TEST(SolverSetup, BackwardSetUpNeedsTheForwardProblem) {
    Simulation sim;
    try {
        sim.setupBackward(1.0, {1.0, 0.0});
        ADD_FAILURE() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_STREQ(e.what(),
                     "Solver for the forward problem must be setup first");
    }
}

// A backward limit of 0 stands for 100 times the forward limit: 10000 gives 1000000, while an
// explicit 500 is used as it is. For 30000000 the product is 3000000000, above the 32-bit maximum
// of 2147483647, so it has to be formed in long int.
TEST(SolverSetup, BackwardStepLimit) {
    struct Case {
        int maxsteps, maxstepsB;
        long int expected;
    };
    std::vector<Case> const cases = {
        {10000, 0, 1000000L},
        {10000, 500, 500L},
        // 100 * maxsteps leaves the int range here
        {30000000, 0, 3000000000L},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.maxsteps);
        Simulation sim;
        sim.solver.setMaxStepsBackwardProblem(c.maxstepsB);
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        sim.setup();
        // set after the checkpoint memory exists: its size follows maxsteps
        sim.solver.setMaxSteps(c.maxsteps);
        sim.setupBackward(1.0, {1.0, 0.0});
        // Fatal on purpose, because the index on the next line is unchecked.
        ASSERT_EQ(sim.solver.maxNumStepsB.size(), 1u);
        EXPECT_EQ(sim.solver.maxNumStepsB[0], c.expected);
    }
    // after set-up the stored value is pushed unchanged, 0 included
    Simulation sim;
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.setup();
    sim.setupBackward(1.0, {1.0, 0.0});
    sim.solver.setMaxStepsBackwardProblem(0);
    // The first entry comes from setupBackward(), the second from the setter, which after set-up
    // passes its value on at once. Only the set-up replaces 0 by the derived limit.
    ASSERT_EQ(sim.solver.maxNumStepsB.size(), 2u);
    EXPECT_EQ(sim.solver.maxNumStepsB[1], 0);
}

TEST(SolverSetup, AdjointStartValueIsTheLastOutputTimeBlock) {
    Simulation sim({0.0, 0.5, 1.0});
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.setup();
    // Three output times with two states each, stored time by time. The last block starts at 2 * 2
    // = 4, so xB must become 30 and 31.
    sim.dJydx = {10, 11, 20, 21, 30, 31};
    // Nonzero values beforehand, so that the zeros expected below prove that the set-up clears
    // these vectors.
    sim.xQB.at(0) = 5.0;
    sim.dxB.at(1) = 5.0;
    sim.solver.setupBackwardProblem(1.0, sim.dJydx, &sim.xB, &sim.dxB,
                                    &sim.xQB, &sim.which, &sim.model);
    EXPECT_EQ(sim.xB.at(0), 30.0);
    EXPECT_EQ(sim.xB.at(1), 31.0);
    EXPECT_EQ(sim.xQB.at(0), 0.0);
    EXPECT_EQ(sim.dxB.at(1), 0.0);
    EXPECT_EQ(sim.which, 0);

    // Four values cover only two of the three output times. The last block would start at index 4,
    // one past the end, and the access has to throw instead of reading beyond the vector.
    std::vector<double> tooShort = {1, 2, 3, 4};
    Simulation other({0.0, 0.5, 1.0});
    other.solver.setSensitivityOrder(SensitivityOrder::first);
    other.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    other.setup();
    EXPECT_THROW(other.solver.setupBackwardProblem(1.0, tooShort, &other.xB,
                                                   &other.dxB, &other.xQB,
                                                   &other.which, &other.model),
                 std::out_of_range);
}

// Comparing with a one-element vector also checks that the initial conditions were computed
// exactly once per set-up. With the times 0, 0.75 and 2 the call gets 0.75; with the single time 2
// it gets the start time 0.
TEST(SolverSetup, ConsistentInitialValuesWhateverTheOutputTimes) {
    // the second output time where there is one, else the start time (the
    // IDAS wrapper then picks a first-step time of its own)
    Simulation two({0.0, 0.75, 2.0});
    two.setup();
    EXPECT_EQ(two.solver.calcICTimes, std::vector<double>{0.75});

    Simulation one({2.0});
    one.setup();
    EXPECT_EQ(one.solver.calcICTimes, std::vector<double>{0.0});
}

TEST(SolverSetup, EmptyParameterListSkipsIntegratorSensitivities) {
    Simulation sim;
    sim.model.setParameterList({});
    // Arrays without any parameter column, to match the empty list. First order is still requested
    // below, so only the empty list can explain the zero call counts.
    kirvo::KrvVectorArray sx(2, 0), sdx(2, 0);
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setup(&sim.x, &sim.dx, &sx, &sdx, &sim.model);
    EXPECT_EQ(sim.solver.sensInit1Calls, 0);
    EXPECT_EQ(sim.solver.setSensParamsCalls, 0);
    EXPECT_EQ(sim.solver.sensTolerancesCalls, 0);
    EXPECT_EQ(sim.solver.nplist(), 0);
}

// The values for one parameter lie together, state by state: state ix of list position ip is at ix
// + 2 * ip, so 0.3 at index 2 is state 0 of position 1. Exact comparison is right because the
// values are copied, not computed.
TEST(SolverSetup, UserInitialSensitivitiesAreCopiedPositionMajor) {
    Simulation sim;
    sim.model.setInitialStateSensitivities({0.1, 0.2, 0.3, 0.4});
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.setup();
    EXPECT_EQ(sim.sx.at(0, 0), 0.1);
    EXPECT_EQ(sim.sx.at(1, 0), 0.2);
    EXPECT_EQ(sim.sx.at(0, 1), 0.3);
    EXPECT_EQ(sim.sx.at(1, 1), 0.4);
    EXPECT_EQ(sim.solver.sensInit1Calls, 1);
    EXPECT_EQ(sim.solver.nplist(), 2);
    EXPECT_EQ(sim.solver.nx(), 2);
    EXPECT_EQ(sim.solver.getModel(), &sim.model);
}

TEST(SolverSetup, InitialSensitivitiesGivenForAnotherListStayWithTheirParameters) {
    Simulation sim;
    sim.model.setInitialStateSensitivities({0.1, 0.2, 0.3, 0.4}); // for plist {0, 1}
    sim.model.setParameterList({1});
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.setup();
    // The second index of sx is a position in the current list, not a parameter number. Position 0
    // now means parameter 1, so it must receive that parameter's block, 0.3 and 0.4, and not the
    // first one.
    EXPECT_EQ(sim.sx.at(0, 0), 0.3);
    EXPECT_EQ(sim.sx.at(1, 0), 0.4);

    // a parameter they were not given for: never the model's own or another's
    Simulation other;
    other.model.setParameterList({0});
    // The list in force at this call decides whom the values belong to, here parameter 0 alone.
    // Widening the list afterwards leaves parameter 1 without values, and the set-up must refuse.
    other.model.setInitialStateSensitivities({0.1, 0.2});
    other.model.setParameterList({0, 1});
    other.solver.setSensitivityOrder(SensitivityOrder::first);
    EXPECT_THROW(other.setup(), KrvException);
}

TEST(SolverSetup, StartTimeOverloadContinuesFromTheGivenState) {
    // a fresh solver started at t = 0.4 from the exact state there must
    // reproduce the closed-form solution at t = 1
    Simulation sim;
    auto const x04 = sim.model.analyticX(0.4);
    // With a start time the caller supplies the state and its sensitivities, so both have to be
    // filled in before setup().
    sim.x.at(0) = x04[0];
    sim.x.at(1) = x04[1];
    for (int ip = 0; ip < 2; ++ip) {
        auto const s = sim.model.analyticSx(0.4, ip);
        sim.sx.at(0, ip) = s[0];
        sim.sx.at(1, ip) = s[1];
    }
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setup(&sim.x, &sim.dx, &sim.sx, &sim.sdx, &sim.model, 0.4);
    // A root found on the way would make the integrator return early with a nonzero status, and
    // the solve below expects to reach t = 1 in one call.
    sim.solver.turnOffRootFinding();
    EXPECT_EQ(sim.x.at(0), x04[0]); // initial values not re-evaluated
    double t = 0.4;
    ASSERT_EQ(sim.solver.solve(1.0, &sim.x, &sim.dx, &t, CV_NORMAL), 0);
    // The solve call advances the sensitivities along with the states but hands out only the
    // states; they have to be fetched separately afterwards.
    sim.solver.getSens(&t, &sim.sx);
    auto const x1 = sim.model.analyticX(1.0);
    EXPECT_NEAR(sim.x.at(0), x1[0], tol(x1[0]));
    EXPECT_NEAR(sim.x.at(1), x1[1], tol(x1[1]));
    for (int ip = 0; ip < 2; ++ip) {
        auto const s = sim.model.analyticSx(1.0, ip);
        EXPECT_NEAR(sim.sx.at(0, ip), s[0], tol(s[0], 1e-5));
        EXPECT_NEAR(sim.sx.at(1, ip), s[1], tol(s[1], 1e-5));
    }
}

// The second setup() replaces the integrator memory, and with it the backward problem made in
// between. No setupBackward() follows, so index 0 must not refer to anything, even after a
// successful forward run.
TEST(SolverSetup, SecondSetUpDropsTheOldBackwardHandles) {
    Simulation sim;
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.setup();
    sim.setupBackward(1.0, {1.0, 0.0});
    sim.setup();
    ReturnData rdata(sim.solver, &sim.model);
    double t = 0.0;
    int ncheck = 0;
    sim.solver.solveF(1.0, &sim.x, &sim.dx, &t, CV_NORMAL, &ncheck);
    // the handle of the freed memory is gone, not dangling
    EXPECT_THROW(sim.solver.getDiagnosisB(0, &rdata, 0), std::out_of_range);
    // Needs no expectation: an exception escaping from this call would fail the test.
    sim.solver.setInterpolationType(InterpolationType::polynomial);
}

// Output index 1 is asked for twice, before and after integrating, so the zeros of the first call
// show that no counters were written yet.
TEST(SolverSetup, DiagnosisBeforeAnyIntegrationLeavesTheRecord) {
    Simulation sim;
    sim.setup();
    ReturnData rdata(sim.solver, &sim.model);
    sim.solver.getDiagnosis(1, &rdata);
    EXPECT_EQ(rdata.numsteps.at(1), 0);
    EXPECT_EQ(rdata.order.at(1), 0);

    double t = 0.0;
    sim.solver.solve(1.0, &sim.x, &sim.dx, &t, CV_NORMAL);
    sim.solver.getDiagnosis(1, &rdata);
    EXPECT_GT(rdata.numsteps.at(1), 0);
    // Each step evaluates the right-hand side at least once, so this count cannot be below the
    // number of steps. The order bounds that follow are those of the BDF method, 1 to 5.
    EXPECT_GE(rdata.numrhsevals.at(1), rdata.numsteps.at(1));
    EXPECT_GE(rdata.order.at(1), 1);
    EXPECT_LE(rdata.order.at(1), 5);
    EXPECT_THROW(sim.solver.getDiagnosis(2, &rdata), std::out_of_range);
}

struct HandlerCase {
    int code;
    const char *suffix;
};

// The code selects only the last part of the warning id; codes without a name of their own, here
// -22 and 0, fall back to OTHER.
TEST(SolverSetup, ErrorHandlerTurnsDiagnosticsIntoWarnings) {
    std::vector<HandlerCase> const cases = {
        {99, "WARNING"},      {-1, "TOO_MUCH_WORK"}, {-2, "TOO_MUCH_ACC"},
        {-3, "ERR_FAILURE"},  {-4, "CONV_FAILURE"},  {-22, "OTHER"},
        {0, "OTHER"},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.code);
        WarningCapture capture;
        // A writable array, since the handler takes the message as a non-const char pointer. Used
        // as a format, the %s would read an argument that does not exist.
        char msg[] = "a %s b";
        Solver::wrapErrHandlerFn(c.code, "CVODES", "CVode", msg, nullptr);
        ASSERT_EQ(capture.warnings().size(), 1u);
        EXPECT_EQ(capture.warnings()[0].id,
                  std::string("KIRVO:mex:CVODES:CVode:") + c.suffix);
        // the message is an argument, never a format
        EXPECT_EQ(capture.warnings()[0].text,
                  "KIRVO ERROR: in module CVODES in function CVode : a %s b ");
    }
}

// Text and id are each cut at 255 characters. The text starts with 23 fixed characters, which
// leaves room for 232 of the 300 module letters, so the function name and the message are lost.
// The id has 10 fixed characters in front and loses its suffix in the same way.
TEST(SolverSetup, ErrorHandlerCutsLongTexts) {
    WarningCapture capture;
    std::string msg(300, 'm');
    std::string module(300, 'M');
    Solver::wrapErrHandlerFn(-1, module.c_str(), "CVode", &msg[0], nullptr);
    ASSERT_EQ(capture.warnings().size(), 1u);
    EXPECT_EQ(capture.warnings()[0].text.size(), 255u);
    EXPECT_EQ(capture.warnings()[0].id.size(), 255u);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(capture.warnings()[0].text.rfind("KIRVO ERROR: in module MMM", 0),
              0u);
}

} // namespace
