// CVODES wrapper cases of its own; what both wrappers do alike is in
// test_solver_wrappers.cpp.

#include "test_solver_support.h"
#include "test_solver_wrappers.h"

#include "kirvo/edata.h"
#include "kirvo/kirvo.h"
#include "kirvo/rdata.h"

#include <gtest/gtest.h>

#include <cvodes/cvodes.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

// Records the parameter pointer that the solver hands to CVODES, then calls
// the library's routine (the tests link SUNDIALS as shared libraries).
static realtype *&lastSensParams() {
    // The static inside the function is one slot shared by the wrapper below, which writes it, and
    // the test that reads it back.
    static realtype *p = nullptr;
    return p;
}

// A definition with C linkage in the test program is found before the one in the shared library,
// so the solver's call arrives here. The signature has to match the library's, as the arguments
// are passed on unchanged.
extern "C" int CVodeSetSensParams(void *cvode_mem, realtype *p,
                                  realtype *pbar, int *plist) {
    using Routine = int (*)(void *, realtype *, realtype *, int *);
    // RTLD_NEXT searches the objects after this one and so yields the library's routine; an
    // ordinary lookup would find this function again and recurse without end. The static keeps the
    // address after the first call.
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

/** a CVODES wrapper whose memory a test can call directly */
class OpenCVodeSolver : public CVodeSolver {
  public:
    void *memory() const { return solverMemory.get(); }
};

TEST(CVodeSolver, FailureReportsTheTimeReachedNotTheOneAskedFor) {
    // Called directly towards the smallest subnormal, CVODES takes a step of
    // size 0 (the wrapper would not let it); the next call fails
    // interpolating at its tout after it wrote tout into the returned time.
    WarningCapture capture;
    for (bool adjoint : {false, true}) {
        kirvo_test::SimulationOf<AnalyticModel, OpenCVodeSolver> sim({0.0, 1.0});
        if (adjoint) {
            sim.solver.setSensitivityOrder(SensitivityOrder::first);
            sim.solver.setSensitivityMethod(SensitivityMethod::adjoint);
        }
        sim.setupWithoutRoots();
        double t = 0.0;
        int ncheck = 0;
        double const tiny = std::numeric_limits<double>::denorm_min();
        if (adjoint)
            CVodeF(sim.solver.memory(), tiny, sim.x.getNVector(), &t, CV_NORMAL, &ncheck);
        else
            CVode(sim.solver.memory(), tiny, sim.x.getNVector(), &t, CV_NORMAL);
        t = 0.0;
        try {
            if (adjoint)
                sim.solver.solveF(1.0, &sim.x, &sim.dx, &t, CV_NORMAL, &ncheck);
            else
                sim.solver.solve(1.0, &sim.x, &sim.dx, &t, CV_NORMAL);
            ADD_FAILURE() << "no exception, adjoint " << adjoint;
        } catch (IntegrationFailure const &e) {
            // CVode says the input is illegal, CVodeF that tout is
            EXPECT_EQ(e.error_code, adjoint ? CV_BAD_T : CV_ILL_INPUT)
                << adjoint;
            EXPECT_EQ(e.time, 0.0) << adjoint;
        }
    }
}

// Asks for sensitivities at three times outside the last step and checks that the refusal names
// the requested time and the limits of that step.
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
        // t is the input of getSens(): it selects the time at which the sensitivities are wanted.
        t = c.readAt;
        try {
            sim.solver.getSens(&t, &sim.sx);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (CvodeException const &e) {
            // -25 is CV_BAD_T, the CVODES code for a time outside the last step.
            EXPECT_NE(std::string(e.what()).find("CVodeGetSens failed with error code -25"),
                      std::string::npos)
                << e.what();
        }
        // Exactly one warning is expected, so a second message from the library about the same
        // refusal would fail the test.
        ASSERT_EQ(capture.warnings().size(), 1u) << c.name << "\n" << capture.text();
        // the window printed is the last step: it holds the time reached
        std::string const &text = capture.warnings()[0].text;
        auto const at = text.find("Illegal value for t. t = ");
        ASSERT_NE(at, std::string::npos) << text;
        double t_printed = NAN, from = NAN, to = NAN;
        // sscanf returns the number of values converted; 3 means that the requested time and both
        // limits were read.
        ASSERT_EQ(std::sscanf(text.c_str() + at,
                              "Illegal value for t. t = %lg is not between tcur - hu = %lg and tcur = %lg.",
                              &t_printed, &from, &to),
                  3)
            << text;
        EXPECT_EQ(t_printed, c.readAt) << c.name;
        // The last step may end beyond the requested time, because the result is interpolated.
        // After solving to 0.5 the window must contain 0.5 but need not end there; with no step
        // taken it must contain 0.
        EXPECT_LE(from, c.solveTo) << c.name;
        EXPECT_GE(to, c.solveTo) << c.name;
        EXPECT_TRUE(c.readAt < from || c.readAt > to) << c.name;
        EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:CVODES:CVodeGetSens:OTHER");
        // A refused request must leave the caller's time as it was.
        EXPECT_EQ(t, c.readAt) << c.name;
    }
}

// ---- callbacks, called directly ----

void *userData(AnalyticModel &model) {
    // The model is converted to its base class before it becomes a void pointer. A void pointer
    // may be cast back only to the type it was made from, and a base class can have a different
    // address than the derived object.
    return static_cast<Model *>(&model);
}

TEST(CVodeSolver, ParametersHandedToTheIntegratorOutliveTheSetUp) {
    // CVODES keeps the pointer it is given and reads the parameters through
    // it whenever it forms difference quotients
    lastSensParams() = nullptr;
    Simulation sim;
    // Only parameter 1 is selected, so the sensitivity arrays have one column. The integrator
    // still indexes the parameters by their original number and needs entry 1, not just as many
    // entries as there are sensitivities.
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
    // If the pointer led to memory released during the set-up, the entries could read -7 from the
    // blocks above instead of the model's values.
    auto const &p = sim.model.getUnscaledParameters();
    // the integrator reads p[plist[is]]: entries 0 to 1 must hold the values
    EXPECT_EQ(seen[0], p[0]);
    EXPECT_EQ(seen[1], p[1]);
}

TEST(CVodeSolver, TheHostsErrorInsideASteadyStateSearchReachesTheCaller) {
    // Newton's own evaluation of the right-hand side, and the simulation it
    // falls back to (inside the integrator)
    for (int passBefore : {0, 1}) {
        SCOPED_TRACE(passBefore);
        WarningCapture capture;
        kirvo_test::RaisingAnalyticModel model;
        std::vector<double> const ts = {std::numeric_limits<double>::infinity()};
        model.setTimepoints(ts);
        std::unique_ptr<Solver> solver = model.getSolver();
        ASSERT_EQ(solver->getNewtonMaxSteps(), 0); // straight to the simulation
        model.where = kirvo_test::Raise::rhs;
        model.what = kirvo_test::Thrown::host;
        model.passBefore = passBefore;
        auto const raised = kirvo_test::whatRaises([&] { runKirvoSimulation(*solver, nullptr, model); });
        EXPECT_EQ(raised.type, "host");
        EXPECT_EQ(raised.text, "the host stopped the run");
        EXPECT_FALSE(capture.has("KIRVO:mex:simulation")) << capture.text();
        // and the steady state without it
        auto const rdata = runKirvoSimulation(*solver, nullptr, model);
        ASSERT_EQ(rdata->status, 0);
        EXPECT_NEAR(rdata->x.at(1), 0.0, 1e-6);
    }
}

TEST(CVodeSolverCallbacks, QuadratureAndSensitivityRightHandSides) {
    AnalyticModel model(2.0, 0.5);
    KrvVector x(2), xB(2), qB(2), sx(2), sxdot(2);
    x.at(0) = 0.8;
    x.at(1) = 0.3;
    xB.at(0) = 1.5;
    xB.at(1) = -0.5;
    // By hand, qB0 = 1.5 * 0.8 + 0.5 * 0.8 = 1.6 and qB1 = -0.5 * 0.3 = -0.15.
    EXPECT_EQ(CVodeSolver::fqBdot(0.0, x.getNVector(), xB.getNVector(),
                                  qB.getNVector(), userData(model)),
              0);
    // -xB^T df/dp: df/dp0 = (-x0, x0), df/dp1 = (0, -x1)
    EXPECT_DOUBLE_EQ(qB.at(0), 1.5 * 0.8 + 0.5 * 0.8);
    EXPECT_DOUBLE_EQ(qB.at(1), -0.5 * 0.3);
    sx.at(0) = 0.1;
    sx.at(1) = 0.2;
    // Both calls write to the same vector, so afterwards it holds the result for ip = 1. A
    // callback that added to its output instead of replacing it would fail the checks below.
    for (int ip = 0; ip < 2; ++ip)
        EXPECT_EQ(CVodeSolver::fsxdot(2, 0.0, x.getNVector(), nullptr, ip,
                                      sx.getNVector(), sxdot.getNVector(),
                                      userData(model), nullptr, nullptr),
                  0);
    // J sx + df/dp1 for the last position
    EXPECT_DOUBLE_EQ(sxdot.at(0), -2.0 * 0.1);
    // 0.2 from the first state, -0.1 from the decay of the second and -0.3 from df/dp1 add up to
    // -0.2.
    EXPECT_DOUBLE_EQ(sxdot.at(1), 2.0 * 0.1 - 0.5 * 0.2 - 0.3);
}

// The analytic model, checking every forward state a backward callback reads
// against the closed form.
class TrajectoryProbe : public AnalyticModel {
  public:
    kirvo::Model *clone() const override { return new TrajectoryProbe(*this); }

    int reads = 0;
    /** largest error of a state read, in units of tol(exact, 1e-6) */
    double worst = 0.0;
    double worstTime = 0.0;

    void fxBdot(realtype *xBdot, realtype t, const realtype *x, const realtype *p,
                const realtype *k, const realtype *h, const realtype *xB,
                const realtype *w, const realtype *dwdx) override {
        read(t, x);
        AnalyticModel::fxBdot(xBdot, t, x, p, k, h, xB, w, dwdx);
    }
    void fqBdot(realtype *qBdot, int ip, realtype t, const realtype *x,
                const realtype *p, const realtype *k, const realtype *h,
                const realtype *xB, const realtype *w,
                const realtype *dwdp) override {
        read(t, x);
        AnalyticModel::fqBdot(qBdot, ip, t, x, p, k, h, xB, w, dwdp);
    }
    void fJB(realtype *JB, realtype t, const realtype *x, const realtype *p,
             const realtype *k, const realtype *h, const realtype *xB,
             const realtype *w, const realtype *dwdx) override {
        read(t, x);
        AnalyticModel::fJB(JB, t, x, p, k, h, xB, w, dwdx);
    }
    void fJSparseB(SUNMatrix JB, realtype t, const realtype *x, const realtype *p,
                   const realtype *k, const realtype *h, const realtype *xB,
                   const realtype *w, const realtype *dwdx) override {
        read(t, x);
        AnalyticModel::fJSparseB(JB, t, x, p, k, h, xB, w, dwdx);
    }
    void fJvB(realtype *JvB, realtype t, const realtype *x, const realtype *p,
              const realtype *k, const realtype *h, const realtype *xB,
              const realtype *vB, const realtype *w,
              const realtype *dwdx) override {
        read(t, x);
        AnalyticModel::fJvB(JvB, t, x, p, k, h, xB, vB, w, dwdx);
    }

  private:
    void read(realtype t, const realtype *x) {
        ++reads;
        auto const exact = analyticX(t);
        for (int i = 0; i < 2; ++i) {
            double const e = std::fabs(x[i] - exact[i]) / tol(exact[i]);
            if (e > worst) {
                worst = e;
                worstTime = t;
            }
        }
    }
};

struct TrajectoryCase {
    LinearSolver linsol;
    InterpolationType interp;
    /** output times the forward pass stops at; few steps per call and
     *  a small checkpoint spacing give many checkpoints */
    int outputs;
    int maxsteps;
};

std::string describe(TrajectoryCase const &c) {
    return std::string(kirvo_test::kindName(c.linsol)) +
           (c.interp == InterpolationType::hermite ? "_hermite" : "_polynomial") +
           "_outputs" + std::to_string(c.outputs) + "_maxsteps" +
           std::to_string(c.maxsteps);
}

void PrintTo(TrajectoryCase const &c, std::ostream *os) { *os << describe(c); }

class BackwardReads : public ::testing::TestWithParam<TrajectoryCase> {};

// Every forward state the backward callbacks read lies on the trajectory,
// with either interpolation, also at the first time of each checkpoint's
// data, where every backward solve stops and reads it more than once. The run
// starts at 1, not 0: the backward steps the integrator cuts to end there
// land on it exactly, and cover many of the short first forward steps.
TEST_P(BackwardReads, ForwardStatesAreTheTrajectory) {
    TrajectoryCase const c = GetParam();
    double const t0 = 1.0;
    double const T = 2.5;
    std::array<double, 2> const weights = {0.3, 1.0};
    TrajectoryProbe model;
    model.setT0(t0);
    model.setTimepoints({t0, T});
    KrvVector x(model.nx), dx(model.nx), xB(2), dxB(2), xQB(2);
    KrvVectorArray sx(model.nx, model.nplist()), sdx(model.nx, model.nplist());
    kirvo_test::RecordingSolver solver;
    solver.setRelativeTolerance(1e-10);
    solver.setAbsoluteTolerance(1e-12);
    solver.setRelativeToleranceQuadratures(1e-10);
    solver.setAbsoluteToleranceQuadratures(1e-12);
    solver.setLinearSolver(c.linsol);
    solver.setInterpolationType(c.interp);
    solver.setMaxSteps(c.maxsteps);
    solver.setSensitivityOrder(SensitivityOrder::first);
    solver.setSensitivityMethod(SensitivityMethod::adjoint);
    solver.setup(&x, &dx, &sx, &sdx, &model);
    solver.turnOffRootFinding();
    double t = t0;
    int ncheck = 0;
    for (int i = 1; i <= c.outputs; ++i)
        solver.solveF(t0 + (T - t0) * i / c.outputs, &x, &dx, &t, CV_NORMAL, &ncheck);
    if (c.maxsteps < 100) {
        EXPECT_GT(ncheck, 2);
    }
    std::vector<double> dJydx(static_cast<std::size_t>(2 * model.nx * model.nJ), 0.0);
    dJydx.at(static_cast<std::size_t>(model.nx)) = weights[0];
    dJydx.at(static_cast<std::size_t>(model.nx + 1)) = weights[1];
    int which = 0;
    solver.setupBackwardProblem(T, dJydx, &xB, &dxB, &xQB, &which, &model);
    model.reads = 0;
    solver.solveB(t0, CV_NORMAL);
    double tB = T;
    solver.getQuadB(which, &tB, &xQB);

    EXPECT_GT(model.reads, 0);
    EXPECT_LE(model.worst, 1.0) << "worst state read at t = " << model.worstTime;
    for (int ip = 0; ip < 2; ++ip) {
        double const q = model.analyticQB0(T, weights, ip);
        EXPECT_NEAR(xQB.at(ip), q, tol(q, 1e-6)) << "ip " << ip;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Interpolations, BackwardReads,
    ::testing::ValuesIn(std::vector<TrajectoryCase>{
        {LinearSolver::dense, InterpolationType::hermite, 1, 10000},
        {LinearSolver::dense, InterpolationType::polynomial, 1, 10000},
        {LinearSolver::KLU, InterpolationType::polynomial, 1, 10000},
        {LinearSolver::SPGMR, InterpolationType::polynomial, 1, 10000},
        {LinearSolver::dense, InterpolationType::hermite, 30, 50},
        {LinearSolver::KLU, InterpolationType::polynomial, 30, 50}}),
    [](::testing::TestParamInfo<TrajectoryCase> const &info) {
        return describe(info.param);
    });

} // namespace
