// IDAS wrapper cases of its own, and whole DAE runs; what both wrappers do
// alike is in test_solver_wrappers.cpp.

#include "test_solver_wrappers.h"
#include "support/captured_warnings.h"
#include "support/case_names.h"
#include "support/linear_solver_names.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/kirvo.h"
#include "kirvo/rdata.h"
#include "kirvo/solver_cvodes.h"
#include "kirvo/solver_idas.h"
#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <idas/idas.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kirvo;
using kirvo_test::DaeModel;
using kirvo_test::DaeSimulation;
using kirvo_test::WarningCapture;

// Relative bound with an absolute floor of 1e-9, so that an exact value of zero can still be
// compared. For exact = 0.5 and the default rel the result is 5e-7 + 1e-9 = 5.01e-7.
double tol(double exact, double rel = 1e-6) {
    return rel * std::fabs(exact) + 1e-9;
}

// ---- set-up ----

TEST(IDASolverSetup, ConsistentInitialValuesReplaceTheModelsOnes) {
    struct Case {
        // The output times given to the model, and the complete list of times calcIC must have
        // been called with, so a missing or a second call fails as well as a wrong time.
        std::vector<double> ts;
        std::vector<double> toutSeen;
        SensitivityOrder sensi;
    };
    // x1(t0) from fx0 is 0; only IDAS's initial value computation gives
    // p1 k0^2 = 0.5, with dx0 = -p0 p1 k0^2 = -1. Likewise for the
    // sensitivities (fsx0 gives 0.3): sx1 = 2 p1 x0 sx0 + [ip = 1] x0^2, and
    // sdx0 = -[ip = 0] x1 - p0 sx1.
    std::vector<Case> const cases = {
        {{0.0, 1.0}, {1.0}, SensitivityOrder::none},
        {{0.0, 1.0}, {1.0}, SensitivityOrder::first},
        // the second output time equals t0: IDAS would refuse it
        {{0.0, 0.0, 2.0}, {0.0}, SensitivityOrder::first},
        // no output time after t0 at all
        {{0.0}, {0.0}, SensitivityOrder::first},
        {{-1.0, 0.0}, {0.0}, SensitivityOrder::none},
        {{-1.0, 0.0}, {0.0}, SensitivityOrder::first},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.ts.size() << " time points, last " << c.ts.back()
                     << ", sensi " << static_cast<int>(c.sensi));
        // Each case gets a fresh simulation, because calcICTimes accumulates over the life of the
        // solver.
        DaeSimulation sim(c.ts);
        sim.solver.setSensitivityOrder(c.sensi);
        sim.setup();
        EXPECT_EQ(sim.solver.calcICTimes, c.toutSeen);
        // Compared exactly, unlike x1: the computation of consistent values solves for the
        // algebraic states and the derivatives of the differential ones, and leaves the
        // differential state x0 as it was given.
        EXPECT_EQ(sim.x.at(0), 1.0);
        EXPECT_NEAR(sim.x.at(1), 0.5, 1e-10);
        EXPECT_NEAR(sim.dx.at(0), -1.0, 1e-8);
        // root 1 = dx0 + 0.05 is 0.05 at the model's dx = 0, but negative
        // at the consistent one: its flag follows the latter
        EXPECT_EQ(sim.model.h.at(1), 0.0);
        if (c.sensi == SensitivityOrder::none)
            continue;
        // From the formulas above with x0 = 1, x1 = 0.5, p0 = 2 and sx0 = 0: for ip = 0, sx1 = 0
        // and sdx0 = -0.5 - 2 * 0 = -0.5; for ip = 1, sx1 = 1 and sdx0 = -2 * 1 = -2.
        double const sx1[2] = {0.0, 1.0};
        double const sdx0[2] = {-0.5, -2.0};
        for (int ip = 0; ip < 2; ++ip) {
            EXPECT_EQ(sim.sx.at(0, ip), 0.0) << ip;
            EXPECT_NEAR(sim.sx.at(1, ip), sx1[ip], 1e-10) << ip;
            EXPECT_NEAR(sim.sdx.at(0, ip), sdx0[ip], 1e-8) << ip;
        }
    }
}

TEST(IDASolverSetup, IntegratesTheClosedForm) {
    DaeSimulation sim({0.0, 1.0, 3.0});
    sim.setupWithoutRoots();
    double t = 0.0;
    // The second solve carries on from where the first one stopped. With a = p0 p1 = 1 and k0 = 1,
    // x0 = 1 / (1 + t), so t = 1 gives x0 = 0.5, x1 = 0.5 * 0.25 = 0.125 and dx0 = -0.25.
    for (double tout : {1.0, 3.0}) {
        ASSERT_EQ(sim.solver.solve(tout, &sim.x, &sim.dx, &t, IDA_NORMAL), 0);
        EXPECT_EQ(t, tout);
        auto const x = sim.model.analyticX(tout);
        EXPECT_NEAR(sim.x.at(0), x[0], tol(x[0]));
        EXPECT_NEAR(sim.x.at(1), x[1], tol(x[1]));
        // dx0 = -a x0^2
        EXPECT_NEAR(sim.dx.at(0), -x[0] * x[0], tol(x[0] * x[0], 1e-5));
    }
    ReturnData rdata(sim.solver, &sim.model);
    sim.solver.getDiagnosis(0, &rdata);
    // Each step evaluates the residual at least once in its nonlinear solve, so the evaluation
    // count checked below has to exceed the step count as soon as any step needs a second one.
    EXPECT_GT(rdata.numsteps.at(0), 0);
    // residual evaluations
    EXPECT_GT(rdata.numrhsevals.at(0), rdata.numsteps.at(0));
}

// Two set-ups that must throw. The diagonal solver is turned down by the wrapper itself with a
// plain KrvException, while the staggered1 method is passed on and turned down by IDAS, which
// yields an IDAException naming the routine and a warning.
TEST(IDASolverSetup, RefusalsOfTheIntegrator) {
    {
        WarningCapture capture;
        DaeSimulation sim;
        sim.solver.setLinearSolver(LinearSolver::diag);
        try {
            sim.setup();
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), "Diag Solver was not implemented for DAEs");
        }
        // the refusal comes after the memory was initialised
        EXPECT_TRUE(sim.solver.getMallocDone());
    }
    {
        WarningCapture capture;
        DaeSimulation sim;
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        // IDAS offers the simultaneous and staggered methods only; staggered1 belongs to CVODES,
        // although the option type is shared by both solvers.
        sim.solver.setInternalSensitivityMethod(
            InternalSensitivityMethod::staggered1);
        try {
            sim.setup();
            ADD_FAILURE() << "no exception";
        } catch (IDAException const &e) {
            EXPECT_STREQ(e.what(), "IDA routine IDASensInit failed with "
                                   "error code -22");
        }
        EXPECT_TRUE(capture.has("KIRVO:mex:IDAS:IDASensInit:OTHER"));
    }
}

TEST(IDASolverSetup, StabilityLimitFlagIsStoredAndNotPushed) {
    DaeSimulation sim;
    sim.setup();
    // Stability limit detection is a CVODES feature without a counterpart in IDAS. The option must
    // still be accepted on a live solver and must not disturb the solve that follows.
    EXPECT_NO_THROW(sim.solver.setStabilityLimitFlag(0));
    EXPECT_EQ(sim.solver.getStabilityLimitFlag(), 0);
    double t = 0.0;
    sim.solver.turnOffRootFinding();
    EXPECT_EQ(sim.solver.solve(1.0, &sim.x, &sim.dx, &t, IDA_NORMAL), 0);
}

TEST(IDASolverSetup, FailingSetIdNamesTheRoutine) {
    DaeModel model;
    IDASolver fresh; // no memory: IDAS refuses
    try {
        fresh.setId(&model);
        ADD_FAILURE() << "no exception";
    } catch (IDAException const &e) {
        EXPECT_STREQ(e.what(),
                     "IDA routine IDASetId failed with error code -20");
    }
    // a flag list shorter than the states is refused before any view exists
    model.idlist.resize(1);
    // The solver still has no memory, so reaching IDAS would raise the IDAException seen above.
    // Getting std::out_of_range instead shows that the length of the list is checked first.
    EXPECT_THROW(fresh.setId(&model), std::out_of_range);
}

TEST(IDASolverSetup, ModelHandsOutADefaultIDASolver) {
    DaeModel model;
    std::unique_ptr<Solver> solver = model.getSolver();
    ASSERT_NE(dynamic_cast<IDASolver *>(solver.get()), nullptr);
    IDASolver const fresh;
    // Equality compares options and the kind of solver. The default of the model's solver must
    // match a newly built IDASolver, while a CVodeSolver must differ even with all options at
    // their defaults.
    EXPECT_TRUE(*solver == fresh);
    EXPECT_FALSE(solver->getMallocDone());
    EXPECT_EQ(solver->getLinearSolver(), LinearSolver::KLU);
    EXPECT_EQ(solver->getRelativeTolerance(), 1e-8);
    // the same options on the other integrator make another solver
    CVodeSolver const cvodes;
    EXPECT_FALSE(*solver == cvodes);
    auto const clone = fresh.clone();
    EXPECT_NE(dynamic_cast<IDASolver *>(clone.get()), nullptr);
    EXPECT_TRUE(*clone == fresh);
}

// ---- forward sensitivities ----

// ---- adjoint ----

TEST(IDASolverAdjoint, ConsistentValuesOnTheWayUseTheForwardSolution) {
    // the backward residual depends on x0, and xB0 != x0 at tm: handing the
    // adjoint state to IDAS as the forward solution gives another dxB0
    double const T = 2.0, tm = 1.0, c0 = 0.7;
    DaeSimulation sim({0.0, tm, T});
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.setupWithoutRoots();
    double t = 0.0;
    int ncheck = 0;
    sim.solver.solveF(T, &sim.x, &sim.dx, &t, IDA_NORMAL, &ncheck);
    sim.setupBackward(T, c0);
    sim.solver.calcICB(sim.which, T, &sim.xB, &sim.dxB);
    sim.solver.solveB(tm, IDA_NORMAL);
    double tB = T;
    sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
    sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
    ASSERT_EQ(tB, tm);

    // a jump leaves the algebraic component inconsistent
    sim.xB.at(1) = 5.0;
    sim.dxB.at(0) = 0.0;
    sim.solver.reInitB(sim.which, tm, &sim.xB, &sim.dxB);
    // The quadratures restart from the value gathered between T and tm, not from zero, so the
    // final comparison covers the whole interval from T to 0.
    sim.solver.quadReInitB(sim.which, &sim.xQB);
    sim.solver.calcICB(sim.which, tm, &sim.xB, &sim.dxB);
    auto const mid = sim.model.analyticXB(tm, T, c0);
    EXPECT_NEAR(sim.xB.at(0), mid[0], tol(mid[0], 1e-5));
    EXPECT_NEAR(sim.xB.at(1), mid[1], tol(mid[1], 1e-5));
    EXPECT_NEAR(sim.dxB.at(0), mid[2], tol(mid[2], 1e-5));

    sim.solver.solveB(0.0, IDA_NORMAL);
    sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
    for (int ip = 0; ip < 2; ++ip) {
        double const q = sim.model.analyticQB0(T, c0, ip);
        EXPECT_NEAR(sim.xQB.at(ip), q, tol(q, 1e-5)) << "ip " << ip;
    }
}

TEST(IDASolverAdjoint, NoBackwardProblemBeforeAForwardStep) {
    // IDAS cannot free adjoint memory that stored no forward step, nor a
    // backward problem it refused to initialise (run under the address
    // sanitizer): the adjoint memory starts with the first solveF
    WarningCapture capture;
    {
        // A single output time at t0 means no forward step is ever taken, although the adjoint
        // method is selected and its memory reported as ready.
        DaeSimulation sim({0.0});
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        sim.setupWithoutRoots();
        EXPECT_TRUE(sim.solver.getAdjMallocDone());
        int which = 0;
        try {
            sim.solver.allocateSolverB(&which);
            ADD_FAILURE() << "no exception";
        } catch (IDAException const &e) {
            // This code differs from the one expected for a solver without adjoint memory: here
            // the memory exists, but it holds no forward pass to go back over.
            EXPECT_STREQ(e.what(), "IDA routine IDACreateB failed with error "
                                   "code -102");
        }
    }
    DaeSimulation sim({0.0, 1.0});
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.setupWithoutRoots();
    double t = 0.0;
    int ncheck = 0;
    sim.solver.solveF(1.0, &sim.x, &sim.dx, &t, IDA_NORMAL, &ncheck);
    // The counterpart of the block above: after one forward solve the same set-up must go through.
    EXPECT_NO_THROW(sim.setupBackward(1.0, 1.0));
}

// ---- roots and failures ----

TEST(IDASolver, FailureReportsTheTimeReachedNotTheOneAskedFor) {
    // A residual that turns NaN once the set-up is done fails IDAS's first
    // step at the start; the failure names the start, not the output time,
    // in the forward and the adjoint pass.
    WarningCapture capture;
    for (bool adjoint : {false, true}) {
        DaeSimulation sim({0.0, 1.0});
        if (adjoint) {
            sim.solver.setSensitivityOrder(SensitivityOrder::first);
            sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        }
        sim.setupWithoutRoots();
        sim.model.setParameters({std::numeric_limits<double>::quiet_NaN(), 0.5});
        double t = 0.0;
        int ncheck = 0;
        try {
            if (adjoint)
                sim.solver.solveF(1.0, &sim.x, &sim.dx, &t, IDA_NORMAL, &ncheck);
            else
                sim.solver.solve(1.0, &sim.x, &sim.dx, &t, IDA_NORMAL);
            ADD_FAILURE() << "no exception, adjoint " << adjoint;
        } catch (IntegrationFailure const &e) {
            EXPECT_LT(e.error_code, 0) << adjoint;
            EXPECT_EQ(e.time, 0.0) << adjoint;
        }
    }
}

// ---- whole runs ----

TEST(IDASolverRun, EventJumpsAndConsistentRestarts) {
    // a = 1: x0 = 1 / (1 + t) rises g0 = 0.5 - x0 at t = 1, and the bolus
    // k3 = 0.5 puts x0 back to 1, so the event recurs at t = 2, 3, ...; the
    // algebraic x1 must follow every jump, and every restart needs
    // consistent values at the event time
    DaeModel model(2.0, 0.5, 1.0, 0.5, 1e-6, 0.5);
    // The first point lies before any event, the others after one or two of them. Root 1 stays
    // quiet throughout: dx0 is never closer to zero than -0.25, far below the threshold of 1e-6.
    std::vector<double> const ts = {0.5, 1.5, 2.5, 2.75};
    model.setTimepoints(ts);
    std::unique_ptr<Solver> solver = model.getSolver();
    solver->setRelativeTolerance(1e-10);
    solver->setAbsoluteTolerance(1e-12);
    auto rdata = runKirvoSimulation(*solver, nullptr, model);
    ASSERT_EQ(rdata->status, 0);
    for (std::size_t it = 0; it < ts.size(); ++it) {
        // Each jump returns x0 to 1, so the solution repeats with period 1 and only the time since
        // the last whole number counts. For t = 2.75 this gives 1 / 1.75 = 0.571.
        double const x0 = 1.0 / (1.0 + ts[it] - std::floor(ts[it]));
        EXPECT_NEAR(rdata->x.at(it * 2), x0, tol(x0, 1e-6)) << ts[it];
        EXPECT_NEAR(rdata->x.at(it * 2 + 1), 0.5 * x0 * x0,
                    tol(0.5 * x0 * x0, 1e-6))
            << ts[it];
    }
}

// One table of whole runs, each checked against the closed form of the
// fixture (states) and central differences of that closed form (state
// sensitivities and the gradient of the likelihood), for both sensitivity
// methods and every linear solver the wrapper allows.

double const NaN = std::numeric_limits<double>::quiet_NaN();

// One row of the table, filled by position, so fields left out at the end keep their defaults.
// These switch both events off: x0 stays positive and never falls to k1 = 0, and k4 = 1e3 lies
// beyond the output times used. A NaN measurement means that there is no data for that observable
// at that time.
struct DaeRunCase {
    const char *name;
    std::vector<double> ts;
    /** measurements of y0 = x0 (differential) and y1 = x1 (algebraic) */
    std::vector<double> my0, my1;
    /** k1 threshold of the state event, k3 its jump (x0 back up by k3 from
     *  k1); k4 time of the time event, k5 its jump (x0 += k5 p1) */
    double k1 = 0.0, k3 = 0.0, k4 = 1e3, k5 = 0.0;
    // True leaves the case out of the adjoint runs.
    bool forwardOnly = false;
    /** pre-simulation before t0 = 0 (the closed form then starts there) */
    double presimulation = 0.0;
};

// In the state event cases x0 jumps from 0.5 to 0.9 at t = 1. In bothEvents the time event then
// lifts it from 0.735 to 1.035 at t = 1.25, and the state event returns at about t = 2.28, still
// before the last output. The jump of the time event is k5 p1, so it adds a direct dependence on a
// parameter, which the jump of the state event lacks.
std::vector<DaeRunCase> const kDaeRunCases = {
    {"differential", {0.5, 1.0, 1.5}, {0.4, 0.55, 0.3}, {NaN, NaN, NaN}},
    // the adjoint jump of data on x1 lies on the algebraic state
    {"algebraic", {0.5, 1.0, 1.5}, {NaN, NaN, NaN}, {0.12, 0.05, 0.02}},
    // the data point at t0 takes the consistent initial sensitivities
    {"outputAtT0", {0.0, 0.5, 1.5}, {0.8, 0.4, NaN}, {0.4, NaN, 0.02}},
    // nothing is integrated: every point sees the consistent values at t0
    {"onlyBeforeT0", {-1.0, 0.0}, {0.9, 1.1}, {0.3, 0.45}},
    {"timeEvent", {0.5, 1.0, 1.5}, {0.4, 0.6, 0.4}, {0.1, 0.1, 0.05},
     0.0, 0.0, 0.75, 0.8},
    // an ulp on either side of the time event: the later one sees the jump
    {"ulpAroundTimeEvent",
     {0.5, std::nextafter(0.75, 0.0), std::nextafter(0.75, 1.0), 1.0, 1.5},
     {0.4, 0.5, 0.6, 0.6, 0.4}, {0.1, 0.1, 0.1, 0.1, 0.05}, 0.0, 0.0, 0.75,
     0.8},
    // x0 = 1 / (1 + t) reaches 0.5 at t = 1 and again at t = 17 / 9
    {"stateEvent", {0.5, 1.5, 2.0}, {0.6, 0.6, 0.5}, {0.1, 0.2, 0.15}, 0.5,
     0.4},
    {"bothEvents", {0.5, 1.5, 2.5}, {0.6, 0.7, 0.5}, {0.2, 0.2, 0.1}, 0.5,
     0.4, 1.25, 0.6},
    // the adjoint pass starts on a very short last stretch
    {"justBeforeLastOutput", {0.5, 1.0, 1.5}, {0.4, 0.6, 0.5},
     {0.1, 0.1, 0.05}, 0.0, 0.0, 1.5 - 1e-7, 0.8},
    // The data point at the event time sees the state after the jump and
    // the consistent sensitivities of the restart, for either method.
    {"eventAtOutputTime", {0.5, 1.0, 1.5}, {0.4, 0.6, 0.4}, {0.1, 0.1, 0.05},
     0.0, 0.0, 1.0, 0.8, false},
    {"presimulation", {0.0, 0.5, 1.0}, {0.6, 0.4, NaN}, {0.2, NaN, 0.05},
     0.0, 0.0, 1e3, 0.0, false, 0.5},
};

struct DaeRun {
    // Index into kDaeRunCases, which keeps the parameter small and lets the run be named after its
    // case.
    int icase;
    SensitivityMethod method;
    LinearSolver linsol;
};

// Must give each run its own name: case, method and solver number together are unique, provided
// that no two rows of the table share a name.
std::string runName(DaeRun const &r) {
    auto const ic = static_cast<std::size_t>(r.icase);
    return std::string(kDaeRunCases.at(ic).name) +
           (r.method == SensitivityMethod::forward ? "_forward" : "_adjoint") + "_linsol" +
           std::to_string(static_cast<int>(r.linsol));
}

void PrintTo(DaeRun const &r, std::ostream *os) { *os << runName(r); }

// Builds all combinations of case, method and linear solver, 11 * 2 * 6 = 132 runs, less the
// adjoint ones of cases marked forwardOnly. The table is defined earlier in this file and is
// therefore initialised by the time it is read here.
std::vector<DaeRun> daeRuns() {
    std::vector<DaeRun> out;
    LinearSolver const solvers[] = {LinearSolver::dense,   LinearSolver::band,
                                    LinearSolver::SPGMR,   LinearSolver::SPBCG,
                                    LinearSolver::SPTFQMR, LinearSolver::KLU};
    for (int ic = 0; ic < static_cast<int>(kDaeRunCases.size()); ++ic)
        for (auto method :
             {SensitivityMethod::forward, SensitivityMethod::adjoint})
            for (auto linsol : solvers)
                if (method == SensitivityMethod::forward ||
                    !kDaeRunCases[static_cast<std::size_t>(ic)].forwardOnly)
                    out.push_back({ic, method, linsol});
    return out;
}

// The default parameters are the point at which the simulations run; the closed form passes
// shifted ones to obtain derivatives. With k2 = -1e3, root 1 is x0' - 1000 and stays negative.
DaeModel caseModel(DaeRunCase const &c, double p0 = 2.0, double p1 = 0.5) {
    // root 1 (x0' + k2) stays out of reach: it reads dx, which the first,
    // tiny steps resolve only to atol / h
    DaeModel m(p0, p1, 1.0, c.k1, -1e3, c.k3, c.k4, c.k5);
    m.setTimepoints(c.ts);
    return m;
}

/** the closed-form states of the case, pre-simulation included */
std::vector<std::array<double, 2>> closedForm(DaeRunCase const &c, double p0,
                                              double p1) {
    DaeModel m = caseModel(c, p0, p1);
    // The closed form has no separate pre-simulation: starting it earlier has the same effect,
    // because both stretches follow the same equations. With 0.5 and a = 1, x0 at t = 0 is already
    // 1 / 1.5 = 0.667.
    m.setT0(-c.presimulation);
    return m.analyticRun(c.ts);
}

/** the likelihood of the case's data from the closed form */
double closedFormLlh(DaeRunCase const &c, double p0, double p1) {
    auto const x = closedForm(c, p0, p1);
    double llh = 0.0;
    for (std::size_t it = 0; it < c.ts.size(); ++it) {
        double const m[2] = {c.my0[it], c.my1[it]};
        for (int iy = 0; iy < 2; ++iy) {
            // A missing measurement contributes nothing at all, not even the constant term, so the
            // sum depends on how many points carry data.
            if (std::isnan(m[iy]))
                continue;
            double const r = x[it][static_cast<std::size_t>(iy)] - m[iy];
            // The negative log density of a normal distribution with standard deviation 1, which
            // matches the sigma vector given to the simulation.
            llh -= 0.5 * std::log(2.0 * M_PI) + 0.5 * r * r;
        }
    }
    return llh;
}

/** central difference in p_ip of f(p0, p1) */
template <typename F> double centralDifference(F f, int ip) {
    // The same values as the defaults of caseModel; the two must change together, or the
    // derivatives would belong to another point than the simulation.
    double const p[2] = {2.0, 0.5};
    // The step is relative, 2e-5 for p0 and 5e-6 for p1, and its error is of second order. It
    // shifts a state event by about 1e-5 in time, so outputs must keep a larger distance from such
    // events, or a difference would straddle the jump. The table does so.
    double const h = 1e-5 * p[ip];
    double const up = ip == 0 ? f(p[0] + h, p[1]) : f(p[0], p[1] + h);
    double const down = ip == 0 ? f(p[0] - h, p[1]) : f(p[0], p[1] - h);
    return (up - down) / (2.0 * h);
}

class DaeRuns : public ::testing::TestWithParam<DaeRun> {};

// Simulates one case and compares the states, the likelihood and its gradient with the closed
// form. Forward runs also have their state sensitivities checked, at the outputs and at t0.
TEST_P(DaeRuns, MatchTheClosedFormAndCentralDifferences) {
    DaeRunCase const &c =
        kDaeRunCases.at(static_cast<std::size_t>(GetParam().icase));
    bool const forward = GetParam().method == SensitivityMethod::forward;
    DaeModel model = caseModel(c);
    std::size_t const nt = c.ts.size();
    std::vector<double> my, sigma(2 * nt, 1.0);
    for (std::size_t it = 0; it < nt; ++it) {
        // Measurements are interleaved by time point, y0 before y1, in the same order as the
        // states are read from the result below.
        my.push_back(c.my0[it]);
        my.push_back(c.my1[it]);
    }
    ExpData edata(2, 0, 0, c.ts, my, sigma, {}, {});
    // The model keeps its start at 0 and the run learns of the pre-simulation through the data,
    // whereas closedForm moves t0. Agreement thus shows that both descriptions mean the same.
    edata.presimulationTime = c.presimulation;
    std::unique_ptr<Solver> solver = model.getSolver();
    solver->setSensitivityOrder(SensitivityOrder::first);
    solver->setSensitivityMethod(GetParam().method);
    solver->setLinearSolver(GetParam().linsol);
    solver->setRelativeTolerance(1e-10);
    solver->setAbsoluteTolerance(1e-12);
    solver->setRelativeToleranceQuadratures(1e-10);
    solver->setAbsoluteToleranceQuadratures(1e-12);
    auto rdata = runKirvoSimulation(*solver, &edata, model);
    ASSERT_EQ(rdata->status, 0);

    auto const x = closedForm(c, 2.0, 0.5);
    for (std::size_t it = 0; it < nt; ++it)
        for (std::size_t ix = 0; ix < 2; ++ix)
            EXPECT_NEAR(rdata->x.at(it * 2 + ix), x[it][ix],
                        tol(x[it][ix], 1e-6))
                << "t " << c.ts[it] << " x" << ix;
    double const llh = closedFormLlh(c, 2.0, 0.5);
    EXPECT_NEAR(rdata->llh, llh, tol(llh, 1e-7));

    for (int ip = 0; ip < 2; ++ip) {
        double const sllh = centralDifference(
            [&](double p0, double p1) { return closedFormLlh(c, p0, p1); },
            ip);
        EXPECT_NEAR(rdata->sllh.at(static_cast<std::size_t>(ip)), sllh,
                    tol(sllh, 1e-5))
            << "ip " << ip;
        // The adjoint method yields the gradient without the sensitivities of the states, so there
        // is nothing more to compare.
        if (!forward)
            continue;
        for (std::size_t it = 0; it < nt; ++it) {
            for (std::size_t ix = 0; ix < 2; ++ix) {
                double const sx = centralDifference(
                    [&](double p0, double p1) {
                        return closedForm(c, p0, p1)[it][ix];
                    },
                    ip);
                // The index runs over time point, then parameter, then state, with the state
                // varying fastest: it = 1, ip = 1, ix = 0 gives (2 + 1) * 2 + 0 = 6.
                std::size_t const at =
                    (it * 2 + static_cast<std::size_t>(ip)) * 2 + ix;
                EXPECT_NEAR(rdata->sx.at(at), sx, tol(sx, 1e-5))
                    << "t " << c.ts[it] << " ip " << ip << " x" << ix;
            }
        }
        // the consistent initial sensitivities (at t0 = 0)
        DaeRunCase atT0 = c;
        // The copy keeps the pre-simulation, so for that case the reference is the sensitivity
        // gathered by its end, not the one at its start.
        atT0.ts = {0.0};
        for (std::size_t ix = 0; ix < 2; ++ix) {
            double const sx0 = centralDifference(
                [&](double p0, double p1) {
                    return closedForm(atT0, p0, p1)[0][ix];
                },
                ip);
            EXPECT_NEAR(rdata->sx0.at(static_cast<std::size_t>(ip) * 2 + ix),
                        sx0, tol(sx0, 1e-5))
                << "ip " << ip << " x" << ix;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DaeRuns, ::testing::ValuesIn(daeRuns()),
    [](::testing::TestParamInfo<DaeRun> const &info) { return runName(info.param); });

// ---- callbacks, called directly ----

using kirvo_test::userData;

TEST(IDASolverCallbacks, SensitivityResidualsStopAtTheFirstNonFinite) {
    // p0 = NaN spoils position 0 only (dF0/dx1 = -p0)
    DaeModel model(std::numeric_limits<double>::quiet_NaN());
    KrvVector x(2), dx(2), res(2);
    x.at(0) = 1.0;
    x.at(1) = 0.5;
    KrvVectorArray sx(2, 2), sdx(2, 2), sres(2, 2);
    sx.at(1, 0) = 1.0;
    // Markers in the output of position 1. They survive only if the callback returns as soon as
    // position 0 turns out not to be finite.
    sres.at(0, 1) = 42.0;
    sres.at(1, 1) = 42.0;
    {
        WarningCapture capture;
        EXPECT_EQ(IDASolver::fsxdot(2, 0.0, x.getNVector(), dx.getNVector(),
                                    res.getNVector(), sx.getNVectorArray(),
                                    sdx.getNVectorArray(),
                                    sres.getNVectorArray(), userData(model),
                                    nullptr, nullptr, nullptr),
                  1);
        EXPECT_TRUE(capture.has("KIRVO:mex:NaN"));
    }
    // position 1 was not evaluated
    EXPECT_EQ(sres.at(0, 1), 42.0);
    EXPECT_EQ(sres.at(1, 1), 42.0);

    DaeModel finite;
    EXPECT_EQ(IDASolver::fsxdot(2, 0.0, x.getNVector(), dx.getNVector(),
                                res.getNVector(), sx.getNVectorArray(),
                                sdx.getNVectorArray(), sres.getNVectorArray(),
                                userData(finite), nullptr, nullptr, nullptr),
              0);
    // dF/dx sx + dF/dp: position 1 (p1) has sx = 0, dF1/dp1 = x0^2
    EXPECT_DOUBLE_EQ(sres.at(0, 1), 0.0);
    EXPECT_DOUBLE_EQ(sres.at(1, 1), 1.0);
    // position 0: sx = (0, 1): (-p0, -1) + dF/dp0 = (-x1, 0)
    EXPECT_DOUBLE_EQ(sres.at(0, 0), -2.0 - 0.5);
    EXPECT_DOUBLE_EQ(sres.at(1, 0), -1.0);
}

TEST(IDASolverCallbacks, BackwardResidualAndQuadratures) {
    DaeModel model;
    KrvVector x(2), dx(2), xB(2), dxB(2), res(2), qB(2);
    x.at(0) = 0.8;
    x.at(1) = 0.3;
    xB.at(0) = 1.5;
    xB.at(1) = -0.5;
    dxB.at(0) = 0.25;
    EXPECT_EQ(IDASolver::fxBdot(0.0, x.getNVector(), dx.getNVector(),
                                xB.getNVector(), dxB.getNVector(),
                                res.getNVector(), userData(model)),
              0);
    // The residual is (dxB0 + 2 p1 x0 xB1, -p0 xB0 - xB1), here 0.25 - 0.4 = -0.15 and -3 + 0.5 =
    // -2.5. Its second entry is the algebraic equation behind the consistent starts of the adjoint
    // tests.
    EXPECT_DOUBLE_EQ(res.at(0), 0.25 + 2.0 * 0.5 * 0.8 * -0.5);
    EXPECT_DOUBLE_EQ(res.at(1), -2.0 * 1.5 + 0.5);
    EXPECT_EQ(IDASolver::fqBdot(0.0, x.getNVector(), dx.getNVector(),
                                xB.getNVector(), dxB.getNVector(),
                                qB.getNVector(), userData(model)),
              0);
    // The integrand is -xB^T dF/dp. With dF0/dp0 = -x1 and dF1/dp1 = x0^2 this gives 1.5 * 0.3 =
    // 0.45 for p0 and 0.5 * 0.64 = 0.32 for p1.
    EXPECT_DOUBLE_EQ(qB.at(0), 1.5 * 0.3);
    EXPECT_DOUBLE_EQ(qB.at(1), 0.5 * 0.8 * 0.8);
}

} // namespace
