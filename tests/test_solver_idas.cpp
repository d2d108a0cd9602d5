#include "fixtures/dae_model.h"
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

#include "../src/adjoint_checkpoints.h"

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
using kirvo_test::WarningCapture;

/** IDASolver that opens the backward set-up and records calcIC times */
class OpenIDASolver : public IDASolver {
  public:
    using IDASolver::setupBackwardProblem;
    std::vector<double> calcICTimes;
    void calcIC(realtype tout1, KrvVector *x, KrvVector *dx,
                KrvVectorArray *sx, KrvVectorArray *sdx) override {
        calcICTimes.push_back(tout1);
        IDASolver::calcIC(tout1, x, dx, sx, sdx);
    }
};

struct DaeSimulation {
    explicit DaeSimulation(std::vector<double> ts = {0.0, 1.0},
                           DaeModel m = DaeModel())
        : model(m), x(model.nx), dx(model.nx), sx(model.nx, model.nplist()),
          sdx(model.nx, model.nplist()) {
        model.setTimepoints(ts);
        solver.setRelativeTolerance(1e-10);
        solver.setAbsoluteTolerance(1e-12);
        solver.setRelativeToleranceQuadratures(1e-10);
        solver.setAbsoluteToleranceQuadratures(1e-12);
    }

    void setup() { solver.setup(&x, &dx, &sx, &sdx, &model); }
    void setupWithoutRoots() {
        setup();
        solver.turnOffRootFinding();
    }
    /** backward problem at T with xB(T) = (c0, 0) */
    void setupBackward(double T, double c0) {
        int const nt = model.nt();
        dJydx.assign(static_cast<std::size_t>(nt * model.nx * model.nJ), 0.0);
        dJydx.at(static_cast<std::size_t>((nt - 1) * model.nx)) = c0;
        solver.setupBackwardProblem(T, dJydx, &xB, &dxB, &xQB, &which,
                                    &model);
    }

    DaeModel model;
    OpenIDASolver solver;
    KrvVector x;
    KrvVector dx;
    KrvVectorArray sx;
    KrvVectorArray sdx;
    KrvVector xB{2};
    KrvVector dxB{2};
    KrvVector xQB{2};
    std::vector<double> dJydx;
    int which = 0;
};

double tol(double exact, double rel = 1e-6) {
    return rel * std::fabs(exact) + 1e-9;
}

struct Choice {
    LinearSolver linsol;
    StateOrdering ordering;
    InternalSensitivityMethod ism;
};

std::string describe(Choice const &c) {
    std::ostringstream s;
    s << "linsol" << static_cast<int>(c.linsol) << "_ordering"
      << static_cast<int>(c.ordering) << "_ism" << static_cast<int>(c.ism);
    return s.str();
}

void PrintTo(Choice const &c, std::ostream *os) { *os << describe(c); }

std::vector<Choice> choices(bool withIsm) {
    std::vector<std::pair<LinearSolver, StateOrdering>> const solvers = {
        {LinearSolver::dense, StateOrdering::AMD},
        {LinearSolver::band, StateOrdering::AMD},
        {LinearSolver::SPGMR, StateOrdering::AMD},
        {LinearSolver::SPBCG, StateOrdering::AMD},
        {LinearSolver::SPTFQMR, StateOrdering::AMD},
        {LinearSolver::KLU, StateOrdering::AMD},
        {LinearSolver::KLU, StateOrdering::COLAMD},
        {LinearSolver::KLU, StateOrdering::natural},
    };
    std::vector<InternalSensitivityMethod> isms = {
        InternalSensitivityMethod::simultaneous};
    if (withIsm)
        isms.push_back(InternalSensitivityMethod::staggered);
    std::vector<Choice> out;
    for (auto const &ls : solvers)
        for (auto ism : isms)
            out.push_back({ls.first, ls.second, ism});
    return out;
}

void configure(Solver &solver, Choice const &c) {
    solver.setLinearSolver(c.linsol);
    solver.setStateOrdering(c.ordering);
    solver.setInternalSensitivityMethod(c.ism);
}

auto const choiceName = [](::testing::TestParamInfo<Choice> const &info) {
    return describe(info.param);
};

// ---- set-up ----

TEST(IDASolverSetup, ConsistentInitialValuesReplaceTheModelsOnes) {
    struct Case {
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
        DaeSimulation sim(c.ts);
        sim.solver.setSensitivityOrder(c.sensi);
        sim.setup();
        EXPECT_EQ(sim.solver.calcICTimes, c.toutSeen);
        EXPECT_EQ(sim.x.at(0), 1.0);
        EXPECT_NEAR(sim.x.at(1), 0.5, 1e-10);
        EXPECT_NEAR(sim.dx.at(0), -1.0, 1e-8);
        // root 1 = dx0 + 0.05 is 0.05 at the model's dx = 0, but negative
        // at the consistent one: its flag follows the latter
        EXPECT_EQ(sim.model.h.at(1), 0.0);
        if (c.sensi == SensitivityOrder::none)
            continue;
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
    EXPECT_GT(rdata.numsteps.at(0), 0);
    // residual evaluations
    EXPECT_GT(rdata.numrhsevals.at(0), rdata.numsteps.at(0));
}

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

TEST(IDASolverSetup, OptionPushesReachTheIntegrator) {
    {
        WarningCapture capture;
        DaeSimulation sim({0.0, 10.0});
        sim.setupWithoutRoots();
        sim.solver.setMaxSteps(1);
        double t = 0.0;
        try {
            sim.solver.solve(10.0, &sim.x, &sim.dx, &t, IDA_NORMAL);
            ADD_FAILURE() << "no exception";
        } catch (IntegrationFailure const &e) {
            EXPECT_EQ(e.error_code, IDA_TOO_MUCH_WORK);
        }
    }
    {
        WarningCapture capture;
        DaeSimulation sim;
        sim.setup(); // KLU by default
        try {
            sim.solver.setStateOrdering(static_cast<StateOrdering>(3));
            ADD_FAILURE() << "no exception";
        } catch (IDAException const &e) {
            EXPECT_STREQ(e.what(), "IDA routine SUNLinSol_KLUSetOrdering "
                                   "failed with error code -802");
        }
        EXPECT_EQ(static_cast<int>(sim.solver.getStateOrdering()), 3);
    }
    {
        WarningCapture capture; // IDAS reports the refusal as well
        DaeSimulation sim;
        sim.setup();
        int which = 0;
        try {
            sim.solver.allocateSolverB(&which);
            ADD_FAILURE() << "no exception";
        } catch (IDAException const &e) {
            EXPECT_STREQ(e.what(), "IDA routine IDACreateB failed with error "
                                   "code -101");
        }
        // no backward problem was made, so none is looked up
        EXPECT_EQ(capture.text().find("IDAGetAdjIDABmem"), std::string::npos)
            << capture.text();
    }
}

TEST(IDASolverSetup, StabilityLimitFlagIsStoredAndNotPushed) {
    DaeSimulation sim;
    sim.setup();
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
    EXPECT_THROW(fresh.setId(&model), std::out_of_range);
}

TEST(IDASolverSetup, StateQueries) {
    IDASolver s;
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
        s.solveB(0.0, IDA_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailureB const &) {
        ADD_FAILURE() << "reported as an integration failure";
    } catch (IDAException const &e) {
        EXPECT_STREQ(e.what(), "IDA routine IDAGetUserData failed with error code -20");
    }
    DaeSimulation sim;
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.setup();
    EXPECT_TRUE(sim.solver.getMallocDone());
    EXPECT_FALSE(sim.solver.getAdjMallocDone());
    EXPECT_EQ(sim.solver.nplist(), 2);
    EXPECT_EQ(sim.solver.nx(), 2);
    EXPECT_EQ(sim.solver.getModel(), &sim.model);
}

TEST(IDASolverSetup, ModelHandsOutADefaultIDASolver) {
    DaeModel model;
    std::unique_ptr<Solver> solver = model.getSolver();
    ASSERT_NE(dynamic_cast<IDASolver *>(solver.get()), nullptr);
    IDASolver const fresh;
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

class IdasForwardSensitivities : public ::testing::TestWithParam<Choice> {};

TEST_P(IdasForwardSensitivities, MatchTheClosedForm) {
    double const T = 1.5;
    DaeSimulation sim({0.0, T});
    configure(sim.solver, GetParam());
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.setupWithoutRoots();
    double t = 0.0;
    ASSERT_EQ(sim.solver.solve(T, &sim.x, &sim.dx, &t, IDA_NORMAL), 0);
    sim.solver.getSens(&t, &sim.sx);
    EXPECT_EQ(t, T);
    auto const x = sim.model.analyticX(T);
    EXPECT_NEAR(sim.x.at(0), x[0], tol(x[0]));
    EXPECT_NEAR(sim.x.at(1), x[1], tol(x[1]));
    // the algebraic sensitivities start inconsistent (0.3 instead of 0, k0^2)
    for (int ip = 0; ip < 2; ++ip) {
        auto const s = sim.model.analyticSx(T, ip);
        EXPECT_NEAR(sim.sx.at(0, ip), s[0], tol(s[0], 1e-5)) << "ip " << ip;
        EXPECT_NEAR(sim.sx.at(1, ip), s[1], tol(s[1], 1e-5)) << "ip " << ip;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLinearSolver, IdasForwardSensitivities,
                         ::testing::ValuesIn(choices(true)), choiceName);

// ---- adjoint ----

class IdasAdjointQuadratures : public ::testing::TestWithParam<Choice> {};

TEST_P(IdasAdjointQuadratures, MatchTheClosedForm) {
    double const T = 1.5;
    double const c0 = 0.7;
    DaeSimulation sim({0.0, T});
    configure(sim.solver, GetParam());
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.setupWithoutRoots();
    EXPECT_TRUE(sim.solver.getAdjMallocDone());
    double t = 0.0;
    int ncheck = 0;
    ASSERT_EQ(
        sim.solver.solveF(T, &sim.x, &sim.dx, &t, IDA_NORMAL, &ncheck), 0);
    // xB(T) = (c0, 0) does not satisfy the algebraic adjoint equation: the
    // set-up starts from consistent values
    sim.setupBackward(T, c0);
    auto const start = sim.model.analyticXB(T, T, c0);
    EXPECT_NEAR(sim.xB.at(0), start[0], tol(start[0]));
    EXPECT_NEAR(sim.xB.at(1), start[1], tol(start[1]));
    EXPECT_NEAR(sim.dxB.at(0), start[2], tol(start[2], 1e-5));

    sim.solver.solveB(0.0, IDA_NORMAL);
    double tB = T;
    sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
    sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
    EXPECT_EQ(tB, 0.0);
    auto const end = sim.model.analyticXB(0.0, T, c0);
    EXPECT_NEAR(sim.xB.at(0), end[0], tol(end[0], 1e-5));
    EXPECT_NEAR(sim.xB.at(1), end[1], tol(end[1], 1e-5));
    EXPECT_NEAR(sim.dxB.at(0), end[2], tol(end[2], 1e-4));
    for (int ip = 0; ip < 2; ++ip) {
        double const q = sim.model.analyticQB0(T, c0, ip);
        EXPECT_NEAR(sim.xQB.at(ip), q, tol(q, 1e-5)) << "ip " << ip;
    }
    ReturnData rdata(sim.solver, &sim.model);
    sim.solver.getDiagnosisB(0, &rdata, sim.which);
    EXPECT_GT(rdata.numstepsB.at(0), 0);
    EXPECT_GT(rdata.numrhsevalsB.at(0), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryLinearSolver, IdasAdjointQuadratures,
                         ::testing::ValuesIn(choices(false)), choiceName);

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
    EXPECT_NO_THROW(sim.setupBackward(1.0, 1.0));
}

TEST(IDASolverAdjoint, ReintegrationLongerThanTheForwardPassFailsTheBackwardRun) {
    // The backward solve integrates the forward problem again from each
    // checkpoint into a store sized by the steps between checkpoints; the
    // step sequence need not repeat (here the rate is raised after the
    // forward pass), and a stretch that takes more steps must fail the
    // backward run, not overrun the store.
    for (bool faster : {false, true}) {
        WarningCapture capture;
        DaeSimulation sim({0.0, 10.0});
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        sim.solver.setMaxSteps(20);
        sim.solver.setRelativeTolerance(1e-8);
        sim.solver.setAbsoluteTolerance(1e-10);
        sim.setupWithoutRoots();
        double t = 0.0;
        int ncheck = 0;
        // output times close enough for the step limit from the first step on
        for (int i = 0; i <= 100; ++i)
            sim.solver.solveF(1e-4 * std::pow(10.0, i / 20.0), &sim.x, &sim.dx, &t, IDA_NORMAL,
                              &ncheck);
        ASSERT_GT(ncheck, 2);
        if (faster)
            sim.model.setParameters({10.0, 0.5});
        sim.setupBackward(10.0, 1.0);
        sim.solver.calcICB(sim.which, 10.0, &sim.xB, &sim.dxB);
        try {
            sim.solver.solveB(0.0, IDA_NORMAL);
            EXPECT_FALSE(faster) << "no exception";
            double tB = 10.0;
            sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
            double const qB0 = sim.model.analyticQB0(10.0, 1.0, 0);
            EXPECT_NEAR(sim.xQB.at(0), qB0, tol(qB0, 1e-4));
        } catch (IntegrationFailureB const &e) {
            EXPECT_TRUE(faster) << capture.text();
            EXPECT_LT(e.error_code, 0);
            // a refusal of the guard, which the driver reports or retries; the
            // integrator's own error message stays silent
            auto const *refusal = dynamic_cast<detail::ReintegrationFailure const *>(&e);
            ASSERT_NE(refusal, nullptr);
            EXPECT_EQ(refusal->interval, 20);
            EXPECT_EQ(capture.text().find("CVodeB"), std::string::npos) << capture.text();
            EXPECT_EQ(capture.text().find("IDASolveB"), std::string::npos) << capture.text();
        }
    }
}

TEST(IDASolverAdjoint, BackwardFailureRaisesIntegrationFailureB) {
    WarningCapture capture;
    DaeSimulation sim({0.0, 50.0});
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.solver.setMaxStepsBackwardProblem(3);
    sim.setupWithoutRoots();
    double t = 0.0;
    int ncheck = 0;
    sim.solver.solveF(50.0, &sim.x, &sim.dx, &t, IDA_NORMAL, &ncheck);
    sim.setupBackward(50.0, 1.0);
    try {
        sim.solver.solveB(0.0, IDA_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailureB const &e) {
        EXPECT_LT(e.error_code, 0);
        EXPECT_EQ(e.time, 0.0);
    }
    EXPECT_FALSE(capture.warnings().empty());
}

// ---- roots and failures ----

TEST(IDASolver, RootFindingStopsAtEachRootInTurn) {
    // a = 1, k0 = 1: x0 = 1 / (1 + t); g0 = 0.5 - x0 rises at t = 1,
    // g1 = dx0 + 0.05 rises where x0^2 = 0.05
    DaeSimulation sim({0.0, 5.0}, DaeModel(2.0, 0.5, 1.0, 0.5, 0.05));
    sim.setup();
    double t = 0.0;
    int roots[3] = {9, 9, 9};
    ASSERT_EQ(sim.solver.solve(5.0, &sim.x, &sim.dx, &t, IDA_NORMAL),
              IDA_ROOT_RETURN);
    EXPECT_NEAR(t, 1.0, 1e-7);
    sim.solver.getRootInfo(roots);
    EXPECT_EQ(roots[0], 1);
    EXPECT_EQ(roots[1], 0);
    EXPECT_EQ(roots[2], 0);
    EXPECT_NEAR(sim.x.at(0), 0.5, 1e-7);

    ASSERT_EQ(sim.solver.solve(5.0, &sim.x, &sim.dx, &t, IDA_NORMAL),
              IDA_ROOT_RETURN);
    EXPECT_NEAR(t, sim.model.timeOfX0(std::sqrt(0.05)), 1e-6);
    sim.solver.getRootInfo(roots);
    EXPECT_EQ(roots[0], 0);
    EXPECT_EQ(roots[1], 1);

    ASSERT_EQ(sim.solver.solve(5.0, &sim.x, &sim.dx, &t, IDA_NORMAL), 0);
    EXPECT_EQ(t, 5.0);
}

TEST(IDASolver, StopTimeAndNoRootsOnceRootFindingIsOff) {
    DaeSimulation sim({0.0, 5.0});
    sim.setup();
    sim.solver.turnOffRootFinding();
    sim.solver.setStopTime(0.3);
    double t = 0.0;
    EXPECT_EQ(sim.solver.solve(5.0, &sim.x, &sim.dx, &t, IDA_NORMAL),
              IDA_TSTOP_RETURN);
    EXPECT_EQ(t, 0.3);
    EXPECT_EQ(sim.solver.solve(5.0, &sim.x, &sim.dx, &t, IDA_NORMAL), 0);
    EXPECT_EQ(t, 5.0);
    auto const x = sim.model.analyticX(5.0);
    EXPECT_NEAR(sim.x.at(1), x[1], tol(x[1]));
}

TEST(IDASolver, TooMuchWorkRaisesIntegrationFailureAndWarns) {
    WarningCapture capture;
    DaeSimulation sim({0.0, 100.0});
    sim.solver.setMaxSteps(5);
    sim.setupWithoutRoots();
    ReturnData rdata(sim.solver, &sim.model);
    double t = 0.0;
    try {
        sim.solver.solve(100.0, &sim.x, &sim.dx, &t, IDA_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailure const &e) {
        EXPECT_EQ(e.error_code, IDA_TOO_MUCH_WORK);
        EXPECT_GT(e.time, 0.0);
        EXPECT_LT(e.time, 100.0);
    }
    // the integrator's own diagnosis reaches the warnings
    bool reported = false;
    for (auto const &w : capture.warnings())
        reported |= w.id.rfind("KIRVO:mex:IDAS:IDASolve:", 0) == 0 &&
                    w.text.find("mxstep") != std::string::npos;
    EXPECT_TRUE(reported);
    // a failed call does not count as a call
    sim.solver.getDiagnosis(1, &rdata);
    EXPECT_EQ(rdata.numsteps.at(1), 0);
}

TEST(IDASolver, FailureReportsTheTimeReachedNotTheOneAskedFor) {
    // An output time of the smallest subnormal gives IDAS a first step of
    // size 0, which fails at the start; the failure names the start, not the
    // output time, in the forward and the adjoint pass.
    WarningCapture capture;
    for (bool adjoint : {false, true}) {
        DaeSimulation sim({0.0, 1.0});
        if (adjoint) {
            sim.solver.setSensitivityOrder(SensitivityOrder::first);
            sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        }
        sim.setupWithoutRoots();
        double t = 0.0;
        int ncheck = 0;
        try {
            if (adjoint)
                sim.solver.solveF(std::numeric_limits<double>::denorm_min(),
                                  &sim.x, &sim.dx, &t, IDA_NORMAL, &ncheck);
            else
                sim.solver.solve(std::numeric_limits<double>::denorm_min(),
                                 &sim.x, &sim.dx, &t, IDA_NORMAL);
            ADD_FAILURE() << "no exception, adjoint " << adjoint;
        } catch (IntegrationFailure const &e) {
            EXPECT_LT(e.error_code, 0) << adjoint;
            EXPECT_EQ(e.time, 0.0) << adjoint;
        }
    }
}

TEST(IDASolver, InfiniteRootFunctionEndsTheIntegration) {
    WarningCapture capture;
    DaeSimulation sim({0.0, 1.0});
    sim.setup();
    sim.model.setFixedParameters(
        {1.0, std::numeric_limits<double>::infinity(), 0.05, 0.0, 1e3, 0.0});
    double t = 0.0;
    try {
        sim.solver.solve(1.0, &sim.x, &sim.dx, &t, IDA_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailure const &e) {
        EXPECT_EQ(e.error_code, IDA_RTFUNC_FAIL);
    }
    EXPECT_TRUE(capture.has("KIRVO:mex:Inf"));
}

TEST(IDASolver, EveryLinearSolverSetsUpAndReleasesTwice) {
    // forward and backward problem, set up twice on one solver and released
    // (run under the address sanitizer)
    for (auto const &c : choices(false)) {
        SCOPED_TRACE(describe(c));
        DaeSimulation sim({0.0, 1.0});
        configure(sim.solver, c);
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        for (int round = 0; round < 2; ++round) {
            sim.setupWithoutRoots();
            double t = 0.0;
            int ncheck = 0;
            sim.solver.solveF(1.0, &sim.x, &sim.dx, &t, IDA_NORMAL, &ncheck);
            sim.setupBackward(1.0, 1.0);
            sim.solver.calcICB(sim.which, 1.0, &sim.xB, &sim.dxB);
            sim.solver.solveB(0.5, IDA_NORMAL);
            double tB = 1.0;
            sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
            auto const xB = sim.model.analyticXB(0.5, 1.0, 1.0);
            EXPECT_NEAR(sim.xB.at(0), xB[0], tol(xB[0], 1e-5)) << round;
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
    std::vector<double> const ts = {0.5, 1.5, 2.5, 2.75};
    model.setTimepoints(ts);
    std::unique_ptr<Solver> solver = model.getSolver();
    solver->setRelativeTolerance(1e-10);
    solver->setAbsoluteTolerance(1e-12);
    auto rdata = runKirvoSimulation(*solver, nullptr, model);
    ASSERT_EQ(rdata->status, 0);
    for (std::size_t it = 0; it < ts.size(); ++it) {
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

struct DaeRunCase {
    const char *name;
    std::vector<double> ts;
    /** measurements of y0 = x0 (differential) and y1 = x1 (algebraic) */
    std::vector<double> my0, my1;
    /** k1 threshold of the state event, k3 its jump (x0 back up by k3 from
     *  k1); k4 time of the time event, k5 its jump (x0 += k5 p1) */
    double k1 = 0.0, k3 = 0.0, k4 = 1e3, k5 = 0.0;
    bool forwardOnly = false;
    /** pre-simulation before t0 = 0 (the closed form then starts there) */
    double presimulation = 0.0;
};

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
    int icase;
    SensitivityMethod method;
    LinearSolver linsol;
};

std::string runName(DaeRun const &r) {
    auto const ic = static_cast<std::size_t>(r.icase);
    return std::string(kDaeRunCases.at(ic).name) +
           (r.method == SensitivityMethod::forward ? "_forward" : "_adjoint") + "_linsol" +
           std::to_string(static_cast<int>(r.linsol));
}

void PrintTo(DaeRun const &r, std::ostream *os) { *os << runName(r); }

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
            if (std::isnan(m[iy]))
                continue;
            double const r = x[it][static_cast<std::size_t>(iy)] - m[iy];
            llh -= 0.5 * std::log(2.0 * M_PI) + 0.5 * r * r;
        }
    }
    return llh;
}

/** central difference in p_ip of f(p0, p1) */
template <typename F> double centralDifference(F f, int ip) {
    double const p[2] = {2.0, 0.5};
    double const h = 1e-5 * p[ip];
    double const up = ip == 0 ? f(p[0] + h, p[1]) : f(p[0], p[1] + h);
    double const down = ip == 0 ? f(p[0] - h, p[1]) : f(p[0], p[1] - h);
    return (up - down) / (2.0 * h);
}

class DaeRuns : public ::testing::TestWithParam<DaeRun> {};

TEST_P(DaeRuns, MatchTheClosedFormAndCentralDifferences) {
    DaeRunCase const &c =
        kDaeRunCases.at(static_cast<std::size_t>(GetParam().icase));
    bool const forward = GetParam().method == SensitivityMethod::forward;
    DaeModel model = caseModel(c);
    std::size_t const nt = c.ts.size();
    std::vector<double> my, sigma(2 * nt, 1.0);
    for (std::size_t it = 0; it < nt; ++it) {
        my.push_back(c.my0[it]);
        my.push_back(c.my1[it]);
    }
    ExpData edata(2, 0, 0, c.ts, my, sigma, {}, {});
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
        if (!forward)
            continue;
        for (std::size_t it = 0; it < nt; ++it) {
            for (std::size_t ix = 0; ix < 2; ++ix) {
                double const sx = centralDifference(
                    [&](double p0, double p1) {
                        return closedForm(c, p0, p1)[it][ix];
                    },
                    ip);
                std::size_t const at =
                    (it * 2 + static_cast<std::size_t>(ip)) * 2 + ix;
                EXPECT_NEAR(rdata->sx.at(at), sx, tol(sx, 1e-5))
                    << "t " << c.ts[it] << " ip " << ip << " x" << ix;
            }
        }
        // the consistent initial sensitivities (at t0 = 0)
        DaeRunCase atT0 = c;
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

void *userData(DaeModel &model) { return static_cast<Model *>(&model); }

TEST(IDASolverCallbacks, NaNInTheResidualIsARecoverableFailure) {
    WarningCapture capture;
    DaeModel model(std::numeric_limits<double>::quiet_NaN());
    KrvVector x(2), dx(2), res(2);
    x.at(0) = 1.0;
    EXPECT_EQ(IDASolver::fxdot(0.0, x.getNVector(), dx.getNVector(),
                               res.getNVector(), userData(model)),
              1);
    ASSERT_FALSE(capture.warnings().empty());
    EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:NaN");
    EXPECT_EQ(capture.warnings()[0].text,
              "KIRVO encountered a NaN value at index 0 of 2 in residual "
              "function! Trying to recover ... ");

    DaeModel finite;
    x.at(1) = 0.25;
    dx.at(0) = -0.1;
    EXPECT_EQ(IDASolver::fxdot(0.0, x.getNVector(), dx.getNVector(),
                               res.getNVector(), userData(finite)),
              0);
    EXPECT_DOUBLE_EQ(res.at(0), -2.0 * 0.25 + 0.1);
    EXPECT_DOUBLE_EQ(res.at(1), 0.5 - 0.25);
}

TEST(IDASolverCallbacks, SensitivityResidualsStopAtTheFirstNonFinite) {
    // p0 = NaN spoils position 0 only (dF0/dx1 = -p0)
    DaeModel model(std::numeric_limits<double>::quiet_NaN());
    KrvVector x(2), dx(2), res(2);
    x.at(0) = 1.0;
    x.at(1) = 0.5;
    KrvVectorArray sx(2, 2), sdx(2, 2), sres(2, 2);
    sx.at(1, 0) = 1.0;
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

TEST(IDASolverCallbacks, BandJacobiansHoldTheDenseEntries) {
    // the dense Jacobian's column-major values do not fit band storage:
    // every in-band element must be the dense one
    DaeModel model;
    KrvVector x(2), dx(2), xB(2), res(2);
    x.at(0) = 0.8;
    double const cj = 3.0;
    // J = [[-cj, -p0], [2 p1 x0, -1]], JB = [[cj, 2 p1 x0], [-p0, -1]]
    double const J[2][2] = {{-cj, -2.0}, {0.8, -1.0}};
    double const JB[2][2] = {{cj, 0.8}, {-2.0, -1.0}};
    struct Case {
        sunindextype mu, ml;
        bool backward;
    };
    std::vector<Case> const cases = {{1, 1, false}, {0, 1, false},
                                     {1, 0, false}, {1, 1, true},
                                     {0, 1, true},  {1, 0, true}};
    for (auto const &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.mu << " " << c.ml << " " << c.backward);
        SUNMatrix A = SUNBandMatrix(2, c.mu, c.ml, sunContext());
        std::fill_n(SUNBandMatrix_Data(A),
                    SUNBandMatrix_LDim(A) * SUNBandMatrix_Columns(A), 42.0);
        int const status =
            c.backward
                ? IDASolver::fJB(0.0, cj, x.getNVector(), dx.getNVector(),
                                     xB.getNVector(), dx.getNVector(),
                                     res.getNVector(), A, userData(model),
                                     nullptr, nullptr, nullptr)
                : IDASolver::fJ(0.0, cj, x.getNVector(), dx.getNVector(),
                                    res.getNVector(), A, userData(model),
                                    nullptr, nullptr, nullptr);
        EXPECT_EQ(status, 0);
        for (sunindextype i = 0; i < 2; ++i)
            for (sunindextype j = 0; j < 2; ++j)
                if (i - j <= c.ml && j - i <= c.mu) {
                    EXPECT_EQ(SM_ELEMENT_B(A, i, j),
                              c.backward ? JB[i][j] : J[i][j])
                        << i << "," << j;
                }
        for (sunindextype k = 0;
             k < SUNBandMatrix_LDim(A) * SUNBandMatrix_Columns(A); ++k)
            EXPECT_NE(SUNBandMatrix_Data(A)[k], 42.0) << "slot " << k;
        SUNMatDestroy(A);
    }
}

TEST(IDASolverCallbacks, EveryJacobianCallbackScansEveryStoredEntry) {
    // p0 = NaN touches only (0, 1) of J and (1, 0) of JB: beyond the first
    // stored value of a dense or band matrix, and inside the sparse values
    DaeModel model(std::numeric_limits<double>::quiet_NaN());
    KrvVector x(2), dx(2), xB(2), res(2), v(2), Jv(2);
    x.at(0) = 1.0;
    v.at(0) = 0.0;
    v.at(1) = 1.0;
    N_Vector const vx = x.getNVector(), vdx = dx.getNVector(),
                   vxB = xB.getNVector(), vres = res.getNVector();
    void *const ud = userData(model);
    using Make = std::function<SUNMatrix()>;
    Make const dense = [] { return SUNDenseMatrix(2, 2, sunContext()); };
    Make const band = [] { return SUNBandMatrix(2, 1, 1, sunContext()); };
    Make const sparse = [] {
        return SUNSparseMatrix(2, 2, 4, CSC_MAT, sunContext());
    };
    struct Case {
        const char *name;
        Make make;
        std::function<int(SUNMatrix)> call;
    };
    std::vector<Case> const cases = {
        {"dense", dense,
         [&](SUNMatrix J) {
             return IDASolver::fJ(0.0, 1.0, vx, vdx, vres, J, ud, nullptr,
                                  nullptr, nullptr);
         }},
        {"band", band,
         [&](SUNMatrix J) {
             return IDASolver::fJ(0.0, 1.0, vx, vdx, vres, J, ud, nullptr,
                                      nullptr, nullptr);
         }},
        {"sparse", sparse,
         [&](SUNMatrix J) {
             return IDASolver::fJSparse(0.0, 1.0, vx, vdx, vres, J, ud,
                                        nullptr, nullptr, nullptr);
         }},
        {"dense backward", dense,
         [&](SUNMatrix J) {
             return IDASolver::fJB(0.0, 1.0, vx, vdx, vxB, vdx, vres, J, ud,
                                   nullptr, nullptr, nullptr);
         }},
        {"band backward", band,
         [&](SUNMatrix J) {
             return IDASolver::fJB(0.0, 1.0, vx, vdx, vxB, vdx, vres, J,
                                       ud, nullptr, nullptr, nullptr);
         }},
        {"sparse backward", sparse,
         [&](SUNMatrix J) {
             return IDASolver::fJSparseB(0.0, 1.0, vx, vdx, vxB, vdx, vres, J,
                                         ud, nullptr, nullptr, nullptr);
         }},
        {"times vector", nullptr,
         [&](SUNMatrix) {
             return IDASolver::fJv(0.0, vx, vdx, vres, v.getNVector(),
                                   Jv.getNVector(), 1.0, ud, nullptr,
                                   nullptr);
         }},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        WarningCapture capture;
        SUNMatrix J = c.make ? c.make() : nullptr;
        EXPECT_EQ(c.call(J), 1);
        ASSERT_FALSE(capture.warnings().empty());
        EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:NaN");
        EXPECT_NE(capture.warnings()[0].text.find("in Jacobian!"),
                  std::string::npos);
        if (J)
            SUNMatDestroy(J);
    }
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
    EXPECT_DOUBLE_EQ(res.at(0), 0.25 + 2.0 * 0.5 * 0.8 * -0.5);
    EXPECT_DOUBLE_EQ(res.at(1), -2.0 * 1.5 + 0.5);
    EXPECT_EQ(IDASolver::fqBdot(0.0, x.getNVector(), dx.getNVector(),
                                xB.getNVector(), dxB.getNVector(),
                                qB.getNVector(), userData(model)),
              0);
    EXPECT_DOUBLE_EQ(qB.at(0), 1.5 * 0.3);
    EXPECT_DOUBLE_EQ(qB.at(1), 0.5 * 0.8 * 0.8);
}

} // namespace
