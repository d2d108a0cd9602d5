#include "test_solver_support.h"

#include "kirvo/rdata.h"

#include "../src/adjoint_checkpoints.h"

#include <gtest/gtest.h>

#include <cvodes/cvodes.h>
#include <dlfcn.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

// Records the parameter pointer that the solver hands to CVODES, then calls
// the library's routine (the tests link SUNDIALS as shared libraries).
static realtype *&lastSensParams() {
    static realtype *p = nullptr;
    return p;
}

extern "C" int CVodeSetSensParams(void *cvode_mem, realtype *p,
                                  realtype *pbar, int *plist) {
    using Routine = int (*)(void *, realtype *, realtype *, int *);
    static Routine const routine =
        reinterpret_cast<Routine>(dlsym(RTLD_NEXT, "CVodeSetSensParams"));
    lastSensParams() = p;
    return routine(cvode_mem, p, pbar, plist);
}

namespace {

using namespace kirvo;
using kirvo_test::AnalyticModel;
using kirvo_test::Simulation;
using kirvo_test::tol;
using kirvo_test::WarningCapture;

struct IntegratorChoice {
    LinearSolver linsol;
    StateOrdering ordering;
    NonlinearSolverIteration iter;
    InternalSensitivityMethod ism;
};

std::string describe(IntegratorChoice const &c) {
    std::ostringstream s;
    s << "linsol" << static_cast<int>(c.linsol) << "_ordering"
      << static_cast<int>(c.ordering) << "_iter" << static_cast<int>(c.iter)
      << "_ism" << static_cast<int>(c.ism);
    return s.str();
}

void PrintTo(IntegratorChoice const &c, std::ostream *os) { *os << describe(c); }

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

std::vector<IntegratorChoice> choices(bool withIsm) {
    struct LS {
        LinearSolver linsol;
        StateOrdering ordering;
    };
    std::vector<LS> const solvers = {
        {LinearSolver::dense, StateOrdering::AMD},
        {LinearSolver::band, StateOrdering::AMD},
        {LinearSolver::diag, StateOrdering::AMD},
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
        isms = {InternalSensitivityMethod::simultaneous,
                InternalSensitivityMethod::staggered,
                InternalSensitivityMethod::staggered1};
    std::vector<IntegratorChoice> out;
    for (auto const &ls : solvers)
        for (auto iter : {NonlinearSolverIteration::newton,
                          NonlinearSolverIteration::functional})
            for (auto ism : isms)
                out.push_back({ls.linsol, ls.ordering, iter, ism});
    return out;
}

class ForwardSensitivities
    : public ::testing::TestWithParam<IntegratorChoice> {};

TEST_P(ForwardSensitivities, MatchTheClosedForm) {
    Simulation sim({0.0, 1.5});
    configure(sim.solver, GetParam());
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.setupWithoutRoots();
    double t = 0.0;
    ASSERT_EQ(sim.solver.solve(1.5, &sim.x, &sim.dx, &t, CV_NORMAL), 0);
    EXPECT_EQ(t, 1.5);
    sim.solver.getSens(&t, &sim.sx);
    auto const x = sim.model.analyticX(1.5);
    EXPECT_NEAR(sim.x.at(0), x[0], tol(x[0]));
    EXPECT_NEAR(sim.x.at(1), x[1], tol(x[1]));
    for (int ip = 0; ip < 2; ++ip) {
        auto const s = sim.model.analyticSx(1.5, ip);
        EXPECT_NEAR(sim.sx.at(0, ip), s[0], tol(s[0], 1e-5)) << "ip " << ip;
        EXPECT_NEAR(sim.sx.at(1, ip), s[1], tol(s[1], 1e-5)) << "ip " << ip;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryLinearSolver, ForwardSensitivities,
    ::testing::ValuesIn(choices(true)),
    [](::testing::TestParamInfo<IntegratorChoice> const &info) {
        return describe(info.param);
    });

class AdjointQuadratures : public ::testing::TestWithParam<IntegratorChoice> {
};

TEST_P(AdjointQuadratures, MatchTheClosedForm) {
    double const T = 1.5;
    std::array<double, 2> const c = {0.3, 1.0};
    Simulation sim({0.0, T});
    configure(sim.solver, GetParam());
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.setupWithoutRoots();
    EXPECT_TRUE(sim.solver.getAdjMallocDone());
    double t = 0.0;
    int ncheck = 0;
    ASSERT_EQ(
        sim.solver.solveF(T, &sim.x, &sim.dx, &t, CV_NORMAL, &ncheck), 0);
    sim.setupBackward(T, c);
    EXPECT_EQ(sim.xB.at(0), c[0]);
    EXPECT_EQ(sim.xB.at(1), c[1]);
    sim.solver.solveB(0.0, CV_NORMAL);
    double tB = T;
    sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
    sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
    EXPECT_EQ(tB, 0.0);
    auto const xB0 = sim.model.analyticXB0(T, c);
    EXPECT_NEAR(sim.xB.at(0), xB0[0], tol(xB0[0], 1e-5));
    EXPECT_NEAR(sim.xB.at(1), xB0[1], tol(xB0[1], 1e-5));
    for (int ip = 0; ip < 2; ++ip) {
        double const q = sim.model.analyticQB0(T, c, ip);
        EXPECT_NEAR(sim.xQB.at(ip), q, tol(q, 1e-5)) << "ip " << ip;
    }
    ReturnData rdata(sim.solver, &sim.model);
    sim.solver.getDiagnosisB(0, &rdata, sim.which);
    EXPECT_GT(rdata.numstepsB.at(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLinearSolver, AdjointQuadratures, ::testing::ValuesIn(choices(false)),
    [](::testing::TestParamInfo<IntegratorChoice> const &info) {
        return describe(info.param);
    });

TEST(CVodeSolver, RootFindingStopsAtEachRootInTurn) {
    Simulation sim({0.0, 2.0});
    sim.setup();
    double t = 0.0;
    int roots[2] = {9, 9};

    ASSERT_EQ(sim.solver.solve(2.0, &sim.x, &sim.dx, &t, CV_NORMAL),
              CV_ROOT_RETURN);
    EXPECT_NEAR(t, 0.5, 1e-8); // g0 = t - k1 rises
    sim.solver.getRootInfo(roots);
    EXPECT_EQ(roots[0], 1);
    EXPECT_EQ(roots[1], 0);

    ASSERT_EQ(sim.solver.solve(2.0, &sim.x, &sim.dx, &t, CV_NORMAL),
              CV_ROOT_RETURN);
    EXPECT_NEAR(t, sim.model.rootTimeOfX0(), 1e-7); // g1 = x0 - k2 falls
    sim.solver.getRootInfo(roots);
    EXPECT_EQ(roots[0], 0);
    EXPECT_EQ(roots[1], -1);
    EXPECT_NEAR(sim.x.at(0), 0.25, 1e-7);

    ASSERT_EQ(sim.solver.solve(2.0, &sim.x, &sim.dx, &t, CV_NORMAL),
              CV_SUCCESS);
    EXPECT_EQ(t, 2.0);

    // a root return counts as a successful call
    ReturnData rdata(sim.solver, &sim.model);
    sim.solver.getDiagnosis(1, &rdata);
    EXPECT_GT(rdata.numsteps.at(1), 0);
}

TEST(CVodeSolver, NoRootsOnceRootFindingIsOff) {
    Simulation sim({0.0, 2.0});
    sim.setup();
    sim.solver.turnOffRootFinding();
    double t = 0.0;
    EXPECT_EQ(sim.solver.solve(2.0, &sim.x, &sim.dx, &t, CV_NORMAL),
              CV_SUCCESS);
    EXPECT_EQ(t, 2.0);
}

TEST(CVodeSolver, StopTimeIsReported) {
    Simulation sim({0.0, 2.0});
    sim.setup();
    sim.solver.turnOffRootFinding();
    sim.solver.setStopTime(0.3);
    double t = 0.0;
    EXPECT_EQ(sim.solver.solve(2.0, &sim.x, &sim.dx, &t, CV_NORMAL),
              CV_TSTOP_RETURN);
    EXPECT_EQ(t, 0.3);
    auto const x = sim.model.analyticX(0.3);
    EXPECT_NEAR(sim.x.at(0), x[0], tol(x[0]));
}

TEST(CVodeSolver, TooMuchWorkRaisesIntegrationFailureAndWarns) {
    WarningCapture capture;
    Simulation sim({0.0, 100.0});
    sim.solver.setMaxSteps(5);
    sim.setup();
    ReturnData rdata(sim.solver, &sim.model);
    double t = 0.0;
    try {
        sim.solver.solve(100.0, &sim.x, &sim.dx, &t, CV_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailure const &e) {
        EXPECT_EQ(e.error_code, CV_TOO_MUCH_WORK);
        EXPECT_GT(e.time, 0.0);
        EXPECT_LT(e.time, 100.0);
        EXPECT_EQ(e.time, t);
        EXPECT_STREQ(e.what(), "KIRVO failed to integrate the forward problem");
    }
    ASSERT_TRUE(capture.has("KIRVO:mex:CVODES:CVode:TOO_MUCH_WORK"));
    for (auto const &w : capture.warnings())
        if (w.id == "KIRVO:mex:CVODES:CVode:TOO_MUCH_WORK") {
            EXPECT_EQ(w.text.rfind(
                          "KIRVO ERROR: in module CVODES in function CVode : ",
                          0),
                      0u);
        }
    // a failed call does not count as a call: the record stays untouched
    sim.solver.getDiagnosis(1, &rdata);
    EXPECT_EQ(rdata.numsteps.at(1), 0);
}

TEST(CVodeSolver, FailureReportsTheTimeReachedNotTheOneAskedFor) {
    // An output time of the smallest subnormal makes CVODES take a step of
    // size 0; the next call fails interpolating at its tout after it wrote
    // tout into the returned time.
    WarningCapture capture;
    for (bool adjoint : {false, true}) {
        Simulation sim({0.0, 1.0});
        if (adjoint) {
            sim.solver.setSensitivityOrder(SensitivityOrder::first);
            sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        }
        sim.setup();
        sim.solver.turnOffRootFinding();
        double t = 0.0;
        int ncheck = 0;
        auto solve = [&](double tout) {
            return adjoint ? sim.solver.solveF(tout, &sim.x, &sim.dx, &t,
                                               CV_NORMAL, &ncheck)
                           : sim.solver.solve(tout, &sim.x, &sim.dx, &t,
                                              CV_NORMAL);
        };
        solve(std::numeric_limits<double>::denorm_min());
        try {
            solve(1.0);
            ADD_FAILURE() << "no exception, adjoint " << adjoint;
        } catch (IntegrationFailure const &e) {
            // CVode says the input is illegal, CVodeF that tout is
            EXPECT_EQ(e.error_code, adjoint ? CV_BAD_T : CV_ILL_INPUT)
                << adjoint;
            EXPECT_EQ(e.time, 0.0) << adjoint;
        }
    }
}

TEST(CVodeSolver, SensitivitiesAtATimeOutsideTheLastStepAreRefusedWithItsValues) {
    // CVODES would refuse these with a message formatted from arguments it
    // does not pass (garbage numbers, uninitialised reads).
    struct Case {
        const char *name;
        double solveTo; // 0: no step taken
        double readAt;
    };
    for (auto const &c : {Case{"before_any_step", 0.0, 1.0},
                          Case{"beyond_the_last_step", 0.5, 2.0},
                          Case{"before_the_last_step", 0.5, 0.0}}) {
        WarningCapture capture;
        Simulation sim({0.0, 2.0});
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::forward);
        sim.setupWithoutRoots();
        double t = 0.0;
        if (c.solveTo > 0.0)
            sim.solver.solve(c.solveTo, &sim.x, &sim.dx, &t, CV_NORMAL);
        t = c.readAt;
        try {
            sim.solver.getSens(&t, &sim.sx);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (CvodeException const &e) {
            EXPECT_NE(std::string(e.what()).find("CVodeGetSens failed with error code -25"),
                      std::string::npos)
                << e.what();
        }
        ASSERT_EQ(capture.warnings().size(), 1u) << c.name << "\n" << capture.text();
        // the window printed is the last step: it holds the time reached
        std::string const &text = capture.warnings()[0].text;
        auto const at = text.find("Illegal value for t. t = ");
        ASSERT_NE(at, std::string::npos) << text;
        double t_printed = NAN, from = NAN, to = NAN;
        ASSERT_EQ(std::sscanf(text.c_str() + at,
                              "Illegal value for t. t = %lg is not between tcur - hu = %lg and tcur = %lg.",
                              &t_printed, &from, &to),
                  3)
            << text;
        EXPECT_EQ(t_printed, c.readAt) << c.name;
        EXPECT_LE(from, c.solveTo) << c.name;
        EXPECT_GE(to, c.solveTo) << c.name;
        EXPECT_TRUE(c.readAt < from || c.readAt > to) << c.name;
        EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:CVODES:CVodeGetSens:OTHER");
        EXPECT_EQ(t, c.readAt) << c.name;
    }
}

TEST(CVodeSolver, BackwardFailureRaisesIntegrationFailureB) {
    WarningCapture capture;
    Simulation sim({0.0, 50.0});
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
    sim.solver.setMaxStepsBackwardProblem(3);
    sim.setupWithoutRoots();
    double t = 0.0;
    int ncheck = 0;
    sim.solver.solveF(50.0, &sim.x, &sim.dx, &t, CV_NORMAL, &ncheck);
    sim.setupBackward(50.0, {1.0, 1.0});
    try {
        sim.solver.solveB(0.0, CV_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailureB const &e) {
        EXPECT_LT(e.error_code, 0);
        EXPECT_EQ(e.time, 0.0);
    }
    EXPECT_FALSE(capture.warnings().empty());
}

TEST(CVodeSolver, ReintegrationLongerThanTheForwardPassFailsTheBackwardRun) {
    // The backward solve integrates the forward problem again from each
    // checkpoint into a store sized by the steps between checkpoints; the
    // step sequence need not repeat (here the decay rate is raised after the
    // forward pass), and a stretch that takes more steps must fail the
    // backward run, not overrun the store.
    for (bool faster : {false, true}) {
        WarningCapture capture;
        Simulation sim({0.0, 10.0});
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        sim.solver.setMaxSteps(50);
        sim.solver.setRelativeTolerance(1e-6);
        sim.solver.setAbsoluteTolerance(1e-8);
        sim.setupWithoutRoots();
        double t = 0.0;
        int ncheck = 0;
        for (int i = 1; i <= 40; ++i)
            sim.solver.solveF(0.25 * i, &sim.x, &sim.dx, &t, CV_NORMAL, &ncheck);
        ASSERT_GT(ncheck, 2);
        sim.setupBackward(10.0, {1.0, 1.0});
        if (faster)
            sim.model.setParameters({10.0, 0.5});
        try {
            sim.solver.solveB(0.0, CV_NORMAL);
            EXPECT_FALSE(faster) << "no exception";
            double tB = 10.0;
            sim.solver.getQuadB(sim.which, &tB, &sim.xQB);
            EXPECT_NEAR(sim.xQB.at(0), sim.model.analyticQB0(10.0, {1.0, 1.0}, 0),
                        tol(sim.model.analyticQB0(10.0, {1.0, 1.0}, 0), 1e-5));
        } catch (IntegrationFailureB const &e) {
            EXPECT_TRUE(faster) << capture.text();
            EXPECT_LT(e.error_code, 0);
            // a refusal of the guard, which the driver reports or retries; the
            // integrator's own error message stays silent
            auto const *refusal = dynamic_cast<detail::ReintegrationFailure const *>(&e);
            ASSERT_NE(refusal, nullptr);
            EXPECT_EQ(refusal->interval, 50);
            EXPECT_EQ(capture.text().find("CVodeB"), std::string::npos) << capture.text();
            EXPECT_EQ(capture.text().find("IDASolveB"), std::string::npos) << capture.text();
        }
    }
}

TEST(CVodeSolver, StateQueriesWithoutMemory) {
    CVodeSolver s;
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
    }    // a backward solve without memory is a misuse, not a failed integration
    try {
        s.solveB(0.0, CV_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailureB const &) {
        ADD_FAILURE() << "reported as an integration failure";
    } catch (CvodeException const &e) {
        EXPECT_STREQ(e.what(), "Cvode routine CVodeGetUserData failed with error code -21");
    }
}

TEST(CVodeSolver, IntegratorRoutineFailuresNameTheRoutine) {
    {
        WarningCapture capture; // CVODES reports the refusal as well
        Simulation sim;
        sim.setup();
        int which = 0;
        try {
            sim.solver.allocateSolverB(&which);
            ADD_FAILURE() << "no exception";
        } catch (CvodeException const &e) {
            EXPECT_STREQ(e.what(),
                         "Cvode routine CVodeCreateB failed with error code "
                         "-101");
        }
        // no backward problem was made, so none is looked up
        EXPECT_EQ(capture.text().find("CVodeGetAdjCVodeBmem"), std::string::npos)
            << capture.text();
    }
    {
        WarningCapture capture;
        Simulation sim;
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.setup();
        double const atol[2] = {1e-8, 1e-8};
        try {
            sim.solver.setSensSStolerances(-1.0, atol);
            ADD_FAILURE() << "no exception";
        } catch (CvodeException const &e) {
            EXPECT_STREQ(e.what(), "Cvode routine CVodeSensSStolerances "
                                   "failed with error code -22");
        }
        EXPECT_TRUE(capture.has(
            "KIRVO:mex:CVODES:CVodeSensSStolerances:OTHER"));
    }
}

// ---- callbacks, called directly ----

void *userData(AnalyticModel &model) {
    return static_cast<Model *>(&model);
}

TEST(CVodeSolverCallbacks, NaNInTheRightHandSideIsARecoverableFailure) {
    WarningCapture capture;
    AnalyticModel model(2.0, std::numeric_limits<double>::quiet_NaN());
    KrvVector x(2), xdot(2);
    x.at(0) = 1.0;
    EXPECT_EQ(CVodeSolver::fxdot(0.0, x.getNVector(), xdot.getNVector(),
                                 userData(model)),
              1);
    ASSERT_FALSE(capture.warnings().empty());
    EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:NaN");
    EXPECT_EQ(capture.warnings()[0].text,
              "KIRVO encountered a NaN value at index 1 of 2 in residual "
              "function! Trying to recover ... ");

    AnalyticModel finite;
    std::size_t const before = capture.warnings().size();
    EXPECT_EQ(CVodeSolver::fxdot(0.0, x.getNVector(), xdot.getNVector(),
                                 userData(finite)),
              0);
    EXPECT_EQ(capture.warnings().size(), before);
    EXPECT_EQ(xdot.at(0), -2.0);
    EXPECT_EQ(xdot.at(1), 2.0);
}

TEST(CVodeSolverCallbacks, DenseJacobianIsScannedBeyondItsFirstColumn) {
    WarningCapture capture;
    // p1 = NaN touches only J(1, 1), outside the first column
    AnalyticModel model(2.0, std::numeric_limits<double>::quiet_NaN());
    KrvVector x(2), xdot(2);
    SUNMatrix J = SUNDenseMatrix(2, 2, sunContext());
    EXPECT_EQ(CVodeSolver::fJ(0.0, x.getNVector(), xdot.getNVector(), J,
                              userData(model), nullptr, nullptr, nullptr),
              1);
    EXPECT_TRUE(capture.has("KIRVO:mex:NaN"));
    SUNMatDestroy(J);
}

TEST(CVodeSolverCallbacks, EveryJacobianCallbackScansEveryStoredEntry) {
    // p1 = NaN touches only the entry (1, 1) of J and of JB = -J^T; in every
    // storage it lies beyond the first N = 2 stored values
    AnalyticModel model(2.0, std::numeric_limits<double>::quiet_NaN());
    KrvVector x(2), xdot(2), xB(2);
    x.at(0) = 1.0;
    xB.at(1) = 1.0;
    N_Vector const vx = x.getNVector(), vxdot = xdot.getNVector(),
                   vxB = xB.getNVector();
    using Make = std::function<SUNMatrix()>;
    using Call = std::function<int(SUNMatrix)>;
    Make const dense = [] { return SUNDenseMatrix(2, 2, sunContext()); };
    Make const band = [] { return SUNBandMatrix(2, 0, 1, sunContext()); };
    Make const sparse = [] {
        return SUNSparseMatrix(2, 2, 3, CSC_MAT, sunContext());
    };
    void *const ud = userData(model);
    struct Case {
        const char *name;
        Make make;
        Call call;
    };
    std::vector<Case> const cases = {
        {"band", band,
         [&](SUNMatrix J) {
             return CVodeSolver::fJ(0.0, vx, vxdot, J, ud, nullptr,
                                        nullptr, nullptr);
         }},
        {"sparse", sparse,
         [&](SUNMatrix J) {
             return CVodeSolver::fJSparse(0.0, vx, vxdot, J, ud, nullptr,
                                          nullptr, nullptr);
         }},
        {"dense backward", dense,
         [&](SUNMatrix J) {
             return CVodeSolver::fJB(0.0, vx, vxB, vxdot, J, ud, nullptr,
                                     nullptr, nullptr);
         }},
        {"band backward", band,
         [&](SUNMatrix J) {
             return CVodeSolver::fJB(0.0, vx, vxB, vxdot, J, ud, nullptr,
                                         nullptr, nullptr);
         }},
        {"sparse backward", sparse,
         [&](SUNMatrix J) {
             return CVodeSolver::fJSparseB(0.0, vx, vxB, vxdot, J, ud,
                                           nullptr, nullptr, nullptr);
         }},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        WarningCapture capture;
        SUNMatrix J = c.make();
        EXPECT_EQ(c.call(J), 1);
        ASSERT_FALSE(capture.warnings().empty());
        EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:NaN");
        EXPECT_NE(capture.warnings()[0].text.find("in Jacobian!"),
                  std::string::npos);
        SUNMatDestroy(J);
    }
}

TEST(CVodeSolver, ParametersHandedToTheIntegratorOutliveTheSetUp) {
    // CVODES keeps the pointer it is given and reads the parameters through
    // it whenever it forms difference quotients
    lastSensParams() = nullptr;
    Simulation sim;
    sim.model.setParameterList({1});
    kirvo::KrvVectorArray sx(2, 1), sdx(2, 1);
    sim.solver.setSensitivityOrder(SensitivityOrder::first);
    sim.solver.setup(&sim.x, &sim.dx, &sx, &sdx, &sim.model);
    sim.solver.turnOffRootFinding();
    realtype const *const seen = lastSensParams();
    ASSERT_NE(seen, nullptr);
    // blocks freed during the set-up are handed out again here
    std::vector<std::vector<double>> reuse(16, std::vector<double>(2, -7.0));
    double t = 0.0;
    ASSERT_EQ(sim.solver.solve(1.0, &sim.x, &sim.dx, &t, CV_NORMAL),
              CV_SUCCESS);
    auto const &p = sim.model.getUnscaledParameters();
    // the integrator reads p[plist[is]]: entries 0 to 1 must hold the values
    EXPECT_EQ(seen[0], p[0]);
    EXPECT_EQ(seen[1], p[1]);
}

TEST(CVodeSolverCallbacks, InfiniteRootFunctionEndsTheIntegration) {
    WarningCapture capture;
    Simulation sim({0.0, 1.0});
    sim.setup();
    sim.model.setFixedParameters(
        {1.0, std::numeric_limits<double>::infinity(), 0.25});
    double t = 0.0;
    try {
        sim.solver.solve(1.0, &sim.x, &sim.dx, &t, CV_NORMAL);
        ADD_FAILURE() << "no exception";
    } catch (IntegrationFailure const &e) {
        EXPECT_EQ(e.error_code, CV_RTFUNC_FAIL);
    }
    EXPECT_TRUE(capture.has("KIRVO:mex:Inf"));
}

TEST(CVodeSolverCallbacks, BandJacobiansKeepOnlyTheBands) {
    AnalyticModel model(2.0, 0.5);
    KrvVector x(2), xdot(2), xB(2);
    x.at(0) = 1.0;
    struct Case {
        sunindextype mu, ml;
        bool backward;
        // expected (0,0), (1,0), (0,1), (1,1); NaN: not stored
        double e00, e10, e01, e11;
    };
    double const none = std::numeric_limits<double>::quiet_NaN();
    // J = [[-2, 0], [2, -0.5]], JB = -J^T = [[2, -2], [0, 0.5]]
    std::vector<Case> const cases = {
        {0, 1, false, -2.0, 2.0, 0.0, -0.5},
        {0, 0, false, -2.0, none, none, -0.5},
        {1, 0, false, -2.0, none, 0.0, -0.5},
        // the backward Jacobian's (0, 1) lies outside a lower band: dropped
        {0, 1, true, 2.0, 0.0, 0.0, 0.5},
        {1, 0, true, 2.0, none, -2.0, 0.5},
        {0, 0, true, 2.0, none, none, 0.5},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mu << " " << c.ml << " "
                                          << c.backward);
        SUNMatrix J = SUNBandMatrix(2, c.mu, c.ml, sunContext());
        // fill with a marker: every stored slot must be written or zeroed
        for (sunindextype i = 0; i < (SUNBandMatrix_LDim(J) * SUNBandMatrix_Columns(J)); ++i)
            SUNBandMatrix_Data(J)[i] = 42.0;
        int const status =
            c.backward
                ? CVodeSolver::fJB(0.0, x.getNVector(), xB.getNVector(),
                                       xdot.getNVector(), J, userData(model),
                                       nullptr, nullptr, nullptr)
                : CVodeSolver::fJ(0.0, x.getNVector(), xdot.getNVector(),
                                      J, userData(model), nullptr, nullptr,
                                      nullptr);
        EXPECT_EQ(status, 0);
        sunindextype const smu = SUNBandMatrix_StoredUpperBandwidth(J);
        double const expect[2][2] = {{c.e00, c.e01}, {c.e10, c.e11}};
        for (sunindextype i = 0; i < 2; ++i)
            for (sunindextype j = 0; j < 2; ++j) {
                bool const stored = i - j <= c.ml && j - i <= smu;
                double const e = expect[i][j];
                if (std::isnan(e)) {
                    EXPECT_FALSE(stored && j - i <= c.mu);
                } else if (stored) {
                    EXPECT_EQ(SM_ELEMENT_B(J, i, j), e) << i << "," << j;
                }
            }
        for (sunindextype k = 0; k < (SUNBandMatrix_LDim(J) * SUNBandMatrix_Columns(J)); ++k)
            EXPECT_NE(SUNBandMatrix_Data(J)[k], 42.0) << "slot " << k;
        SUNMatDestroy(J);
    }
}

TEST(CVodeSolverCallbacks, QuadratureAndSensitivityRightHandSides) {
    AnalyticModel model(2.0, 0.5);
    KrvVector x(2), xB(2), qB(2), sx(2), sxdot(2);
    x.at(0) = 0.8;
    x.at(1) = 0.3;
    xB.at(0) = 1.5;
    xB.at(1) = -0.5;
    EXPECT_EQ(CVodeSolver::fqBdot(0.0, x.getNVector(), xB.getNVector(),
                                  qB.getNVector(), userData(model)),
              0);
    // -xB^T df/dp: df/dp0 = (-x0, x0), df/dp1 = (0, -x1)
    EXPECT_DOUBLE_EQ(qB.at(0), 1.5 * 0.8 + 0.5 * 0.8);
    EXPECT_DOUBLE_EQ(qB.at(1), -0.5 * 0.3);
    sx.at(0) = 0.1;
    sx.at(1) = 0.2;
    for (int ip = 0; ip < 2; ++ip)
        EXPECT_EQ(CVodeSolver::fsxdot(2, 0.0, x.getNVector(), nullptr, ip,
                                      sx.getNVector(), sxdot.getNVector(),
                                      userData(model), nullptr, nullptr),
                  0);
    // J sx + df/dp1 for the last position
    EXPECT_DOUBLE_EQ(sxdot.at(0), -2.0 * 0.1);
    EXPECT_DOUBLE_EQ(sxdot.at(1), 2.0 * 0.1 - 0.5 * 0.2 - 0.3);
}

TEST(CVodeSolver, EveryLinearSolverSetsUpAndReleasesTwice) {
    // set-up, a second set-up on the same solver, and release, for a
    // forward and a backward problem (run under the address sanitizer)
    for (auto const &c : choices(false)) {
        SCOPED_TRACE(describe(c));
        Simulation sim({0.0, 1.0});
        configure(sim.solver, c);
        sim.solver.setSensitivityOrder(SensitivityOrder::first);
        sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        for (int round = 0; round < 2; ++round) {
            sim.setupWithoutRoots();
            double t = 0.0;
            int ncheck = 0;
            sim.solver.solveF(1.0, &sim.x, &sim.dx, &t, CV_NORMAL, &ncheck);
            sim.setupBackward(1.0, {1.0, 0.0});
            sim.solver.solveB(0.5, CV_NORMAL);
            double tB = 1.0;
            sim.solver.getB(sim.which, &tB, &sim.xB, &sim.dxB);
            // autonomous: the adjoint at 0.5 is the one at t0 for T = 0.5
            auto const xB = sim.model.analyticXB0(0.5, {1.0, 0.0});
            EXPECT_NEAR(sim.xB.at(0), xB[0], tol(xB[0], 1e-5)) << round;
        }
    }
}

} // namespace
