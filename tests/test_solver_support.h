#ifndef KIRVO_TESTS_TEST_SOLVER_SUPPORT_H
#define KIRVO_TESTS_TEST_SOLVER_SUPPORT_H

#include "fixtures/analytic_model.h"
#include "support/captured_warnings.h"
#include "support/case_names.h"
#include "support/linear_solver_names.h"

#include "kirvo/exception.h"
#include "kirvo/solver_cvodes.h"
#include "kirvo/vector.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace kirvo_test {

/**
 * CVodeSolver that records the arguments of a few operations (and forwards
 * every call), and opens the backward set-up on plain arrays.
 */
class RecordingSolver : public kirvo::CVodeSolver {
  public:
    using kirvo::CVodeSolver::setupBackwardProblem;

    // The vectors get one entry per call, in call order, and drop the problem index, so a test
    // with several backward problems has to know the order of its own calls.
    std::vector<long int> maxNumStepsB;
    std::vector<std::pair<double, double>> quadTolerancesB;
    std::vector<bool> quadErrConB;
    std::vector<double> calcICTimes;
    int sensInit1Calls = 0;
    int setSensParamsCalls = 0;
    int sensTolerancesCalls = 0;

    // Recording comes before forwarding, here and in the other overrides, so a call whose base
    // version throws is still noted.
    void setMaxNumStepsB(int which, long int mxstepsB) override {
        maxNumStepsB.push_back(mxstepsB);
        CVodeSolver::setMaxNumStepsB(which, mxstepsB);
    }
    void quadSStolerancesB(int which, realtype rtol, realtype atol) override {
        quadTolerancesB.emplace_back(rtol, atol);
        CVodeSolver::quadSStolerancesB(which, rtol, atol);
    }
    void setQuadErrConB(int which, bool flag) override {
        quadErrConB.push_back(flag);
        CVodeSolver::setQuadErrConB(which, flag);
    }
    void calcIC(realtype tout1, kirvo::KrvVector *x, kirvo::KrvVector *dx,
                kirvo::KrvVectorArray *sx,
                kirvo::KrvVectorArray *sdx) override {
        calcICTimes.push_back(tout1);
        CVodeSolver::calcIC(tout1, x, dx, sx, sdx);
    }
    void sensInit1(kirvo::KrvVectorArray *sx, kirvo::KrvVectorArray *sdx,
                   int nplist) override {
        ++sensInit1Calls;
        CVodeSolver::sensInit1(sx, sdx, nplist);
    }
    void setSensParams(const realtype *p, const realtype *pbar,
                       const int *plist) override {
        ++setSensParamsCalls;
        CVodeSolver::setSensParams(p, pbar, plist);
    }
    void setSensSStolerances(double rtol, const double *atol) override {
        ++sensTolerancesCalls;
        CVodeSolver::setSensSStolerances(rtol, atol);
    }

    void forceLinearSolver(kirvo::LinearSolver l) { linsol = l; }
};

/** a model, its state vectors and a solver, as a forward problem holds them */
template <typename ModelType, typename SolverType> struct SimulationOf {
    explicit SimulationOf(std::vector<double> ts = {0.0, 1.0}, ModelType m = ModelType())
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
    /**
     * backward problem at T with dJ/dx = c at the last output time; a DAE's
     * set-up makes the adjoint consistent (c[1], on its algebraic state,
     * must be 0 for the closed forms)
     */
    void setupBackward(double T, std::array<double, 2> c) {
        int const nt = model.nt();
        dJydx.assign(static_cast<std::size_t>(nt * model.nx * model.nJ), 0.0);
        dJydx.at(static_cast<std::size_t>((nt - 1) * model.nx)) = c[0];
        dJydx.at(static_cast<std::size_t>((nt - 1) * model.nx + 1)) = c[1];
        solver.setupBackwardProblem(T, dJydx, &xB, &dxB, &xQB, &which, &model);
    }
    /** backward problem at T with xB(T) = (c0, 0) */
    void setupBackward(double T, double c0) { setupBackward(T, {c0, 0.0}); }

    ModelType model;
    SolverType solver;
    kirvo::KrvVector x;
    kirvo::KrvVector dx;
    kirvo::KrvVectorArray sx;
    kirvo::KrvVectorArray sdx;
    kirvo::KrvVector xB{2};
    kirvo::KrvVector dxB{2};
    kirvo::KrvVector xQB{2};
    std::vector<double> dJydx;
    int which = 0;
};

/** the two-state chain, its state vectors and a recording CVODES solver */
using Simulation = SimulationOf<AnalyticModel, RecordingSolver>;

/** relative comparison with a small absolute floor */
inline double tol(double exact, double rel = 1e-6) {
    // The floor keeps the bound above zero when exact is 0: tol(0) is 1e-10 and tol(2) is
    // 2.0001e-6.
    return rel * std::fabs(exact) + 1e-10;
}

} // namespace kirvo_test

#endif // KIRVO_TESTS_TEST_SOLVER_SUPPORT_H
