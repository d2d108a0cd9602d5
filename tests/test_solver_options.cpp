/*
 * Tests the option setters and getters of the solver in two states: on a fresh CVodeSolver, where
 * a value is checked and stored, and on a Simulation after setup(), where a setter may be frozen
 * or may push its value on to the integrator. Refusals are table driven: a row pairs a setter with
 * a getter and the exact message, and the loop reads the option before and after the call. Pushes
 * are observed through return codes of CVODES or through what sim.solver records, such as
 * sensTolerancesCalls and quadTolerancesB. The order of calls matters throughout: adjoint options
 * go in before setup(), and setupBackward() comes after it.
 */
#include "test_solver_support.h"

#include <gtest/gtest.h>

#include <cvodes/cvodes.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace kirvo;
using kirvo_test::Simulation;

// Compares unequal to everything, itself included, so a stored NaN has to be checked with
// std::isnan and not with EXPECT_EQ.
double const NaN = std::numeric_limits<double>::quiet_NaN();
double const Inf = std::numeric_limits<double>::infinity();

TEST(SolverOptions, DefaultsOfANewSolver) {
    CVodeSolver s;
    EXPECT_EQ(s.getAbsoluteTolerance(), 1e-16);
    EXPECT_EQ(s.getRelativeTolerance(), 1e-8);
    EXPECT_EQ(s.getAbsoluteToleranceQuadratures(), 1e-12);
    EXPECT_EQ(s.getRelativeToleranceQuadratures(), 1e-8);
    EXPECT_EQ(s.getMaxSteps(), 10000);
    // Zero does not mean zero steps here. Backward set-up replaces it with 100 * maxsteps, so
    // these defaults give a backward limit of 1000000.
    EXPECT_EQ(s.getMaxStepsBackwardProblem(), 0);
    EXPECT_EQ(s.getLinearMultistepMethod(), LinearMultistepMethod::BDF);
    EXPECT_EQ(s.getNonlinearSolverIteration(), NonlinearSolverIteration::newton);
    EXPECT_EQ(s.getInterpolationType(), InterpolationType::hermite);
    EXPECT_EQ(s.getInternalSensitivityMethod(),
              InternalSensitivityMethod::simultaneous);
    EXPECT_EQ(s.getSensitivityOrder(), SensitivityOrder::none);
    EXPECT_EQ(s.getSensitivityMethod(), SensitivityMethod::forward);
    EXPECT_EQ(s.getStabilityLimitFlag(), 1);
    EXPECT_EQ(s.getLinearSolver(), LinearSolver::KLU);
    EXPECT_EQ(s.getStateOrdering(), StateOrdering::AMD);
    EXPECT_EQ(s.getNewtonMaxSteps(), 0);
    EXPECT_EQ(s.getNewtonMaxLinearSteps(), 0);
    EXPECT_FALSE(s.getNewtonPreequilibration());
    // Construction alone reports no integrator memory. The flag turns true in setup(), and clones
    // start with it false again.
    EXPECT_FALSE(s.getMallocDone());
    EXPECT_FALSE(s.getAdjMallocDone());
}

// One refused value. The message is compared as a whole string, so rewording an exception text
// means changing the row as well.
struct Refusal {
    const char *name;
    std::function<void(Solver &)> set;
    // Returns double so that tolerances and integer options such as maxsteps share one column; an
    // int converts to double without loss.
    std::function<double(Solver const &)> get;
    const char *message;
};

TEST(SolverOptions, InvalidValuesAreRefusedAndNotStored) {
    // The rows also fix which check speaks first. A negative value gets the sign message even when
    // it is infinite: atol -Inf is "non-negative", atol +Inf is "finite". NaN < 0 is false, so NaN
    // would slip past a plain sign comparison, and its rows expect the finite message instead. For
    // the quadrature tolerances NaN is a legal value, hence they have no NaN row.
    std::vector<Refusal> const cases = {
        {"newton_maxsteps", [](Solver &s) { s.setNewtonMaxSteps(-1); },
         [](Solver const &s) { return s.getNewtonMaxSteps(); },
         "newton_maxsteps must be a non-negative number"},
        {"newton_maxlinsteps", [](Solver &s) { s.setNewtonMaxLinearSteps(-1); },
         [](Solver const &s) { return s.getNewtonMaxLinearSteps(); },
         "newton_maxlinsteps must be a non-negative number"},
        {"rtol", [](Solver &s) { s.setRelativeTolerance(-1e-3); },
         [](Solver const &s) { return s.getRelativeTolerance(); },
         "rtol must be a non-negative number"},
        {"atol", [](Solver &s) { s.setAbsoluteTolerance(-1e-3); },
         [](Solver const &s) { return s.getAbsoluteTolerance(); },
         "atol must be a non-negative number"},
        // tolerances that leave the integrator stuck inside one step
        {"rtol 1", [](Solver &s) { s.setRelativeTolerance(1); },
         [](Solver const &s) { return s.getRelativeTolerance(); },
         "rtol must be a finite number less than 1"},
        {"rtol 1e10", [](Solver &s) { s.setRelativeTolerance(1e10); },
         [](Solver const &s) { return s.getRelativeTolerance(); },
         "rtol must be a finite number less than 1"},
        {"rtol Inf", [](Solver &s) { s.setRelativeTolerance(Inf); },
         [](Solver const &s) { return s.getRelativeTolerance(); },
         "rtol must be a finite number less than 1"},
        {"rtol NaN", [](Solver &s) { s.setRelativeTolerance(NaN); },
         [](Solver const &s) { return s.getRelativeTolerance(); },
         "rtol must be a finite number less than 1"},
        {"atol Inf", [](Solver &s) { s.setAbsoluteTolerance(Inf); },
         [](Solver const &s) { return s.getAbsoluteTolerance(); },
         "atol must be a finite number"},
        {"atol NaN", [](Solver &s) { s.setAbsoluteTolerance(NaN); },
         [](Solver const &s) { return s.getAbsoluteTolerance(); },
         "atol must be a finite number"},
        {"atol -Inf", [](Solver &s) { s.setAbsoluteTolerance(-Inf); },
         [](Solver const &s) { return s.getAbsoluteTolerance(); },
         "atol must be a non-negative number"},
        // the quadrature and backward setters name their own option
        {"quad_rtol", [](Solver &s) { s.setRelativeToleranceQuadratures(-1); },
         [](Solver const &s) { return s.getRelativeToleranceQuadratures(); },
         "rtol must be a non-negative number (quad_rtol)"},
        {"quad_rtol 1", [](Solver &s) { s.setRelativeToleranceQuadratures(1); },
         [](Solver const &s) { return s.getRelativeToleranceQuadratures(); },
         "quad_rtol must be a finite number less than 1, or NaN to use rtol"},
        {"quad_rtol Inf", [](Solver &s) { s.setRelativeToleranceQuadratures(Inf); },
         [](Solver const &s) { return s.getRelativeToleranceQuadratures(); },
         "quad_rtol must be a finite number less than 1, or NaN to use rtol"},
        {"quad_atol", [](Solver &s) { s.setAbsoluteToleranceQuadratures(-1); },
         [](Solver const &s) { return s.getAbsoluteToleranceQuadratures(); },
         "atol must be a non-negative number (quad_atol)"},
        {"quad_atol -Inf", [](Solver &s) { s.setAbsoluteToleranceQuadratures(-Inf); },
         [](Solver const &s) { return s.getAbsoluteToleranceQuadratures(); },
         "atol must be a non-negative number (quad_atol)"},
        {"maxsteps", [](Solver &s) { s.setMaxSteps(-1); },
         [](Solver const &s) { return s.getMaxSteps(); },
         "maxsteps must be a non-negative number"},
        {"maxstepsB", [](Solver &s) { s.setMaxStepsBackwardProblem(-5); },
         [](Solver const &s) { return s.getMaxStepsBackwardProblem(); },
         "maxsteps must be a non-negative number (maxstepsB)"},
        {"stldet 2", [](Solver &s) { s.setStabilityLimitFlag(2); },
         [](Solver const &s) { return s.getStabilityLimitFlag(); },
         "Invalid stldet flag, valid values are 1 or 0"},
        {"stldet -1", [](Solver &s) { s.setStabilityLimitFlag(-1); },
         [](Solver const &s) { return s.getStabilityLimitFlag(); },
         "Invalid stldet flag, valid values are 1 or 0"},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        // A new solver for each row, so that "before" is the default and not something left by an
        // earlier row.
        CVodeSolver s;
        double const before = c.get(s);
        try {
            c.set(s);
            // Reached when the setter returns normally. ADD_FAILURE records the failure and
            // carries on, so the stored value is still compared below. An exception of an
            // unrelated type is not caught here and ends the whole test, leaving later rows
            // unchecked.
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Catches a setter that stores first and checks second. For "rtol 1" the default 1e-8 must
        // still be there and not 1; a stored NaN would fail too, as it equals nothing.
        EXPECT_EQ(c.get(s), before);
    }
}

TEST(SolverOptions, BoundaryValuesAreAccepted) {
    CVodeSolver s;
    // Zero is the lower end of the accepted range for rtol. The upper end is open: 1 is refused in
    // the table above, 0.5 passes.
    s.setRelativeTolerance(0.0);
    EXPECT_EQ(s.getRelativeTolerance(), 0.0);
    s.setRelativeTolerance(0.5);
    EXPECT_EQ(s.getRelativeTolerance(), 0.5);
    // -0.0 < 0 is false, so negative zero passes the sign check. The comparison with 0.0 holds for
    // both zeros and does not tell which one is stored.
    s.setAbsoluteTolerance(-0.0);
    EXPECT_EQ(s.getAbsoluteTolerance(), 0.0);
    // Apart from being finite, atol has no upper bound, unlike rtol, which must stay below 1.
    s.setAbsoluteTolerance(1e300);
    EXPECT_EQ(s.getAbsoluteTolerance(), 1e300);
    s.setAbsoluteToleranceQuadratures(0.0);
    EXPECT_EQ(s.getAbsoluteToleranceQuadratures(), 0.0);
    // NaN quadrature tolerances stand for rtol and atol, +Inf switches the
    // quadratures' error control off
    s.setRelativeToleranceQuadratures(NaN);
    EXPECT_TRUE(std::isnan(s.getRelativeToleranceQuadratures()));
    s.setAbsoluteToleranceQuadratures(NaN);
    EXPECT_TRUE(std::isnan(s.getAbsoluteToleranceQuadratures()));
    // The same value is refused by setAbsoluteTolerance, so the two absolute tolerances cannot
    // share one range check.
    s.setAbsoluteToleranceQuadratures(Inf);
    EXPECT_EQ(s.getAbsoluteToleranceQuadratures(), Inf);
    s.setMaxSteps(0);
    EXPECT_EQ(s.getMaxSteps(), 0);
    s.setMaxStepsBackwardProblem(0);
    EXPECT_EQ(s.getMaxStepsBackwardProblem(), 0);
    s.setStabilityLimitFlag(0);
    EXPECT_EQ(s.getStabilityLimitFlag(), 0);
    s.setStabilityLimitFlag(1);
    EXPECT_EQ(s.getStabilityLimitFlag(), 1);
    // no range check on a fresh solver, not even for unknown codes
    s.setLinearSolver(static_cast<LinearSolver>(3));
    // The code is kept as given. The refusal comes later, from setup(), which reports code 3 as a
    // solver that is not supported.
    EXPECT_EQ(static_cast<int>(s.getLinearSolver()), 3);
    s.setLinearMultistepMethod(LinearMultistepMethod::adams);
    EXPECT_EQ(s.getLinearMultistepMethod(), LinearMultistepMethod::adams);
    s.setInterpolationType(InterpolationType::polynomial);
    EXPECT_EQ(s.getInterpolationType(), InterpolationType::polynomial);
}

// Counterpart of Refusal for enumerated options: the values themselves are valid, and it is the
// moment of the call that makes the setter throw.
struct Frozen {
    const char *name;
    std::function<void(Solver &)> set;
    // The getters cast the enumerators to int, so that options of different enum types fit one
    // column.
    std::function<int(Solver const &)> get;
    const char *message;
};

TEST(SolverOptions, IntegratorChoicesAreFrozenOnceSetUp) {
    // These choices are used while setup() builds the integrator and its linear solver, so a later
    // change would leave the stored option at odds with the memory already in use.
    std::vector<Frozen> const cases = {
        {"linsol", [](Solver &s) { s.setLinearSolver(LinearSolver::dense); },
         [](Solver const &s) { return static_cast<int>(s.getLinearSolver()); },
         "Solver object was already set up, the linear solver can no longer "
         "be changed!"},
        {"lmm",
         [](Solver &s) {
             s.setLinearMultistepMethod(LinearMultistepMethod::adams);
         },
         [](Solver const &s) {
             return static_cast<int>(s.getLinearMultistepMethod());
         },
         "Solver instance was already set up, the linear system multistep "
         "method can no longer be changed!"},
        {"iter",
         [](Solver &s) {
             s.setNonlinearSolverIteration(
                 NonlinearSolverIteration::functional);
         },
         [](Solver const &s) {
             return static_cast<int>(s.getNonlinearSolverIteration());
         },
         "Solver instance was already set up, the nonlinear system solution "
         "method can no longer be changed!"},
        {"ism",
         [](Solver &s) {
             s.setInternalSensitivityMethod(
                 InternalSensitivityMethod::staggered);
         },
         [](Solver const &s) {
             return static_cast<int>(s.getInternalSensitivityMethod());
         },
         "Solver object was already set up, the sensitivity method can no "
         "longer be changed!"},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        Simulation sim;
        // Must come before the setter: on a solver that is not set up, the same calls succeed, as
        // the equality test further down relies on.
        sim.setup();
        int const before = c.get(sim.solver);
        try {
            c.set(sim.solver);
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The frozen check has to run before the assignment. Compare the stability flag below,
        // which is stored first and keeps the new value although the call throws.
        EXPECT_EQ(c.get(sim.solver), before);
    }
}

TEST(SolverOptions, InterpolationTypeIsFrozenOnlyByABackwardProblem) {
    Simulation sim;
    // Adjoint mode needs both options, and both before setup(), so that the forward problem is
    // prepared for the backward one created below.
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.setup();
    // Accepted although setup() has run: no backward problem exists yet, and that is what freezes
    // this option, not the forward memory.
    sim.solver.setInterpolationType(InterpolationType::polynomial);
    EXPECT_EQ(sim.solver.getInterpolationType(),
              InterpolationType::polynomial);
    sim.setupBackward(1.0, {1.0, 0.0});
    try {
        // Hermite differs from the stored polynomial, so the final check would notice if the
        // refused value had been kept.
        sim.solver.setInterpolationType(InterpolationType::hermite);
        ADD_FAILURE() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_STREQ(e.what(), "Adjoint solver object was already set up, the "
                               "interpolation type can no longer be changed!");
    }
    EXPECT_EQ(sim.solver.getInterpolationType(),
              InterpolationType::polynomial);
}

TEST(SolverOptions, MaxStepsIsPushedIntoTheRunningIntegrator) {
    Simulation sim;
    sim.setup();
    // Set after setup() on purpose: the integrator already holds the earlier limit, so a value
    // that was merely stored would have no effect on solve().
    sim.solver.setMaxSteps(1);
    double t = 0.0;
    try {
        // CV_NORMAL lets CVODES take as many internal steps as it needs to reach t = 1. One step
        // is not enough, so the limit of 1 ends the call with CV_TOO_MUCH_WORK.
        sim.solver.solve(1.0, &sim.x, &sim.dx, &t, CV_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailure const &e) {
        EXPECT_EQ(e.error_code, CV_TOO_MUCH_WORK);
    }
}

TEST(SolverOptions, StabilityFlagIsStoredBeforeThePushFails) {
    // the integrator refuses stability limit detection for Adams
    Simulation sim;
    sim.solver.setLinearMultistepMethod(LinearMultistepMethod::adams);
    // The default is 1, so the flag is cleared before set-up. The refusal is then raised by the
    // setter below and not by setup().
    sim.solver.setStabilityLimitFlag(0);
    sim.setup();
    try {
        sim.solver.setStabilityLimitFlag(1);
        ADD_FAILURE() << "no exception";
    } catch (CvodeException const &e) {
        // -22 is CV_ILL_INPUT in CVODES. The exception text carries the routine's name and the
        // code, so both are pinned here.
        EXPECT_STREQ(e.what(),
                     "Cvode routine CVodeSetStabLimDet failed with error "
                     "code -22");
    }
    // The new value stays stored although the integrator turned it down. After this exception the
    // getter no longer mirrors what the integrator uses.
    EXPECT_EQ(sim.solver.getStabilityLimitFlag(), 1);
}

TEST(SolverOptions, OrderingIsPushedOnlyIntoTheSparseSolver) {
    {
        Simulation sim; // KLU
        sim.setup();
        try {
            // KLU orderings run from 0 to 2, so SUNDIALS rejects 3. The setter has no range check
            // of its own; the error is the one returned by the push.
            sim.solver.setStateOrdering(static_cast<StateOrdering>(3));
            ADD_FAILURE() << "no exception";
        } catch (CvodeException const &e) {
            EXPECT_STREQ(e.what(), "Cvode routine SUNLinSol_KLUSetOrdering "
                                   "failed with error code -802");
        }
        // As with the stability flag, the value is stored before the push and remains after the
        // failure.
        EXPECT_EQ(static_cast<int>(sim.solver.getStateOrdering()), 3);
        // A valid ordering still goes through afterwards, so the failed push has not made the
        // linear solver unusable.
        sim.solver.setStateOrdering(StateOrdering::COLAMD);
        EXPECT_EQ(sim.solver.getStateOrdering(), StateOrdering::COLAMD);
    }
    {
        Simulation sim;
        sim.solver.setLinearSolver(LinearSolver::dense);
        sim.setup();
        // The dense solver has no ordering to set, so the code that failed above is stored without
        // a push. An exception here would fail the test.
        sim.solver.setStateOrdering(static_cast<StateOrdering>(3));
        EXPECT_EQ(static_cast<int>(sim.solver.getStateOrdering()), 3);
    }
}

TEST(SolverOptions, TolerancePushesReachForwardSensitivities) {
    Simulation sim;
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.setup();
    // Taken after setup(), which may apply sensitivity tolerances itself; the test counts the
    // pushes made from here on.
    int const before = sim.solver.sensTolerancesCalls;
    sim.solver.setRelativeTolerance(1e-9);
    sim.solver.setAbsoluteTolerance(1e-11);
    // The order is already "first", yet setting it again pushes once more: there is no shortcut
    // for an unchanged value. With one push each for rtol, atol and the order, the counter rises
    // by 3.
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    EXPECT_EQ(sim.solver.sensTolerancesCalls, before + 3);
}

TEST(SolverOptions, CloneCopiesOptionsOnly) {
    Simulation sim;
    sim.solver.setMaxSteps(1234);
    sim.solver.setLinearSolver(LinearSolver::dense);
    sim.setup();
    // Cloned after setup(), when the source owns integrator memory. The options travel with the
    // clone, the memory does not, which is why its setters are open again. typeid on the
    // dereferenced pointer yields the dynamic type, since Solver is polymorphic.
    std::unique_ptr<Solver> copy = sim.solver.clone();
    // the clone is a plain CVodeSolver, the recording subclass is not
    EXPECT_NE(typeid(*copy), typeid(sim.solver));
    EXPECT_EQ(copy->getMaxSteps(), 1234);
    EXPECT_FALSE(copy->getMallocDone());
    copy->setLinearSolver(LinearSolver::band); // no memory: not frozen
    EXPECT_EQ(copy->getLinearSolver(), LinearSolver::band);

    // Equality is tested on a plain solver because == also compares the type: the clone of the
    // recording subclass above would be unequal whatever its options.
    CVodeSolver plain;
    plain.setMaxSteps(77);
    std::unique_ptr<Solver> plainCopy = plain.clone();
    EXPECT_TRUE(*plainCopy == plain);
}

TEST(SolverOptions, EqualityComparesEveryOption) {
    // A row moves one option away from its default, for example maxsteps from 10000 to 5. An
    // option added to the solver needs a row here, or its absence from operator== goes unnoticed.
    std::vector<std::pair<const char *, std::function<void(Solver &)>>> const
        changes = {
            {"ism",
             [](Solver &s) {
                 s.setInternalSensitivityMethod(
                     InternalSensitivityMethod::staggered1);
             }},
            {"lmm",
             [](Solver &s) {
                 s.setLinearMultistepMethod(LinearMultistepMethod::adams);
             }},
            {"iter",
             [](Solver &s) {
                 s.setNonlinearSolverIteration(
                     NonlinearSolverIteration::functional);
             }},
            {"interpType",
             [](Solver &s) {
                 s.setInterpolationType(InterpolationType::polynomial);
             }},
            {"maxsteps", [](Solver &s) { s.setMaxSteps(5); }},
            {"sensi_meth",
             [](Solver &s) {
                 s.setSensitivityMethod(SensitivityMethod::adjoint);
             }},
            {"stldet", [](Solver &s) { s.setStabilityLimitFlag(0); }},
            {"ordering",
             [](Solver &s) { s.setStateOrdering(StateOrdering::natural); }},
            {"newton_maxsteps", [](Solver &s) { s.setNewtonMaxSteps(3); }},
            {"newton_maxlinsteps",
             [](Solver &s) { s.setNewtonMaxLinearSteps(3); }},
            {"newton_preeq",
             [](Solver &s) { s.setNewtonPreequilibration(true); }},
            {"linsol",
             [](Solver &s) { s.setLinearSolver(LinearSolver::SPGMR); }},
            {"atol", [](Solver &s) { s.setAbsoluteTolerance(1e-3); }},
            {"rtol", [](Solver &s) { s.setRelativeTolerance(1e-3); }},
            {"quad_atol",
             [](Solver &s) { s.setAbsoluteToleranceQuadratures(1e-3); }},
            {"quad_rtol",
             [](Solver &s) { s.setRelativeToleranceQuadratures(1e-3); }},
            {"maxstepsB",
             [](Solver &s) { s.setMaxStepsBackwardProblem(7); }},
            {"sensi",
             [](Solver &s) { s.setSensitivityOrder(SensitivityOrder::second); }},
        };
    CVodeSolver reference;
    EXPECT_TRUE(reference == CVodeSolver());
    for (auto const &c : changes) {
        SCOPED_TRACE(c.first);
        // Starts from the defaults for each row. If changes piled up on one solver, an earlier
        // difference would hide an option that the comparison leaves out.
        CVodeSolver changed;
        c.second(changed);
        EXPECT_FALSE(reference == changed);
        // The reversed operands check that the comparison is symmetric.
        EXPECT_FALSE(changed == reference);
    }
}

TEST(SolverOptions, EqualityNeedsTheSameKindAndRejectsNaN) {
    CVodeSolver plain;
    kirvo_test::RecordingSolver derived;
    // The cast makes both operands plain Solver references. The result is still false because the
    // objects differ in their dynamic type.
    EXPECT_FALSE(static_cast<Solver &>(plain) == derived);

    CVodeSolver nanTolerance;
    nanTolerance.setRelativeToleranceQuadratures(NaN);
    // NaN never equals NaN, so a solver whose quadrature tolerance falls back to rtol differs even
    // from its own clone. Code that uses == to detect changed options sees a difference each time.
    EXPECT_FALSE(*nanTolerance.clone() == nanTolerance);
}

TEST(SolverOptions, TolerancesCannotBeAppliedBeforeSetUp) {
    // The pair holds the call first and the message second. The two ASA calls take the index of a
    // backward problem, and with none present they must throw before index 0 is used.
    std::vector<std::pair<std::function<void(Solver &)>, const char *>> const
        cases = {
            {[](Solver &s) { s.applyTolerances(); },
             "Solver instance was not yet set up, the tolerances cannot be "
             "applied yet!"},
            {[](Solver &s) { s.applyTolerancesFSA(); },
             "Solver instance was not yet set up, the tolerances cannot be "
             "applied yet!"},
            {[](Solver &s) { s.applyTolerancesASA(0); },
             "Adjoint solver instance was not yet set up, the tolerances "
             "cannot be applied yet!"},
            {[](Solver &s) { s.applyQuadTolerancesASA(0); },
             "Adjoint solver instance was not yet set up, the tolerances "
             "cannot be applied yet!"},
        };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.second);
        CVodeSolver s;
        try {
            c.first(s);
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), c.second);
        }
    }
}

TEST(SolverOptions, QuadratureToleranceFallbacksAndErrorControl) {
    // A NaN tolerance falls back to the forward one, and an infinite quad_atol turns error control
    // off. In the third row NaN becomes 1e-10, Inf is passed on as Inf, and errCon is false.
    struct Case {
        double quad_rtol, quad_atol;
        double expect_rtol, expect_atol;
        bool errCon;
    };
    // rtol 1e-10 and atol 1e-12 come from the Simulation fixture
    std::vector<Case> const cases = {
        {NaN, NaN, 1e-10, 1e-12, true},
        {1e-6, Inf, 1e-6, Inf, false},
        {NaN, Inf, 1e-10, Inf, false},
        {1e-5, 1e-7, 1e-5, 1e-7, true},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.quad_atol);
        // A new simulation per row keeps the recorded lists empty at the start, so the sizes
        // checked below count the calls of this row alone.
        Simulation sim;
        sim.solver.setRelativeToleranceQuadratures(c.quad_rtol);
        sim.solver.setAbsoluteToleranceQuadratures(c.quad_atol);
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        sim.setup();
        sim.setupBackward(1.0, {1.0, 0.0});
        // ASSERT and not EXPECT, because element 0 is read next and an empty list would make that
        // read invalid.
        ASSERT_EQ(sim.solver.quadTolerancesB.size(), 1u);
        EXPECT_EQ(sim.solver.quadTolerancesB[0].first, c.expect_rtol);
        EXPECT_EQ(sim.solver.quadTolerancesB[0].second, c.expect_atol);
        ASSERT_EQ(sim.solver.quadErrConB.size(), 1u);
        EXPECT_EQ(sim.solver.quadErrConB[0], c.errCon);
        // the setters push into the existing backward problem
        sim.solver.setAbsoluteToleranceQuadratures(1e-3);
        // The first entry came from setupBackward(), the second from the setter just called. A
        // setter that stored the value without pushing it would leave the size at 1.
        EXPECT_EQ(sim.solver.quadTolerancesB.size(), 2u);
    }
}

} // namespace
