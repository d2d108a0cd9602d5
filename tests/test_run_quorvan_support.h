#ifndef KIRVO_TESTS_TEST_RUN_QUORVAN_SUPPORT_H
#define KIRVO_TESTS_TEST_RUN_QUORVAN_SUPPORT_H

// Helpers for the whole-run tests of the plug-ins' models: solver set-up,
// one run through the driver with its warnings captured, data records and
// the Gaussian likelihood written out by hand.

#include "support/captured_warnings.h"
#include "support/case_names.h"
#include "support/linear_solver_names.h"

#include "kirvo/defines.h"
#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/kirvo.h"
#include "kirvo/model.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace runtest {

using kirvo::LinearSolver;
using kirvo::ParameterScaling;
using kirvo::SensitivityMethod;
using kirvo::SensitivityOrder;

// NaN compares unequal to itself, so a missing value has to be found with std::isnan, not with ==.
constexpr double missing = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The switch has no default label, so a compiler that checks enum switches can point at an
// enumerator without a name here.
inline const char *linsolName(LinearSolver linsol) {
    switch (linsol) {
    case LinearSolver::dense:
        return "dense";
    case LinearSolver::band:
        return "band";
    case LinearSolver::diag:
        return "diag";
    case LinearSolver::SPGMR:
        return "SPGMR";
    case LinearSolver::SPBCG:
        return "SPBCG";
    case LinearSolver::SPTFQMR:
        return "SPTFQMR";
    case LinearSolver::KLU:
        return "KLU";
    }
    return "unknown";
}

inline const char *scaleName(ParameterScaling scale) {
    switch (scale) {
    case ParameterScaling::none:
        return "none";
    case ParameterScaling::ln:
        return "ln";
    case ParameterScaling::log10:
        return "log10";
    }
    return "unknown";
}

/** p on the given scale */
inline double toScale(double p, ParameterScaling scale) {
    // The logarithmic scales need p > 0: zero gives -infinity and a negative value NaN. For
    // example, p = 100 on log10 gives 2.
    switch (scale) {
    case ParameterScaling::ln:
        return std::log(p);
    case ParameterScaling::log10:
        return std::log10(p);
    case ParameterScaling::none:
        break;
    }
    return p;
}

/** dp/dtheta for theta = toScale(p) */
inline double scaleFactor(double p, ParameterScaling scale) {
    // p is the unscaled value, not theta. On log10, p = 10^theta, so dp/dtheta = p * ln(10), about
    // 230.26 for p = 100.
    switch (scale) {
    case ParameterScaling::ln:
        return p;
    case ParameterScaling::log10:
        return p * std::log(10.0);
    case ParameterScaling::none:
        break;
    }
    return 1.0;
}

struct Settings {
    LinearSolver linsol = LinearSolver::dense;
    SensitivityOrder sensi = SensitivityOrder::none;
    SensitivityMethod method = SensitivityMethod::forward;
    double rtol = 1e-10;
    double atol = 1e-12;
    int maxsteps = 10000;
    int newtonMaxSteps = 0;
    kirvo::InterpolationType interp = kirvo::InterpolationType::hermite;
};

// All fields of Settings are written to the solver, so its own defaults for these options never
// show through.
inline std::unique_ptr<kirvo::Solver> makeSolver(kirvo::Model &model, Settings const &s) {
    auto solver = model.getSolver();
    solver->setLinearSolver(s.linsol);
    solver->setSensitivityOrder(s.sensi);
    solver->setSensitivityMethod(s.method);
    solver->setRelativeTolerance(s.rtol);
    solver->setAbsoluteTolerance(s.atol);
    // quadratures (the adjoint gradient) as tight as the states
    solver->setRelativeToleranceQuadratures(s.rtol);
    solver->setAbsoluteToleranceQuadratures(s.atol);
    solver->setMaxSteps(s.maxsteps);
    solver->setNewtonMaxSteps(s.newtonMaxSteps);
    solver->setInterpolationType(s.interp);
    return solver;
}

using WarningLog = kirvo_test::WarningCapture;

/** One run through the driver; a failed run fails the calling test. */
inline std::unique_ptr<kirvo::ReturnData> simulate(kirvo::Model &model, Settings const &s,
                                                   const kirvo::ExpData *edata = nullptr) {
    // The capture is opened before the solver is made, so warnings from the set-up are collected
    // along with those of the run.
    WarningLog log;
    auto solver = makeSolver(model, s);
    auto rdata = kirvo::runKirvoSimulation(*solver, edata, model);
    // EXPECT lets the function go on and return rdata after a failure; the ASSERT macros need a
    // function that returns void.
    EXPECT_EQ(rdata->status, 0) << log.text();
    // A run with status 0 still fails the test if it raised a warning.
    EXPECT_TRUE(log.empty()) << log.text();
    return rdata;
}

/** Data of one observable at the model's time points, with standard deviations. */
inline std::unique_ptr<kirvo::ExpData> makeData(std::vector<double> const &ts,
                                                std::vector<double> const &measurements,
                                                std::vector<double> const &sigmas) {
    return std::make_unique<kirvo::ExpData>(1, 0, 0, ts, measurements, sigmas,
                                            std::vector<double>{}, std::vector<double>{});
}

/** -sum(0.5 log(2 pi sigma^2) + 0.5 ((m - y)/sigma)^2) over the measured points */
inline double gaussianLogLikelihood(std::vector<double> const &y, std::vector<double> const &m,
                                    std::vector<double> const &sigma) {
    // The loop runs over y, so m and sigma must be at least as long. One point with y = 1, m = 2,
    // sigma = 1 gives -(0.9189 + 0.5) = -1.4189.
    double llh = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (std::isnan(m[i]))
            continue;
        double const r = (m[i] - y[i]) / sigma[i];
        llh -= 0.5 * std::log(2.0 * M_PI * sigma[i] * sigma[i]) + 0.5 * r * r;
    }
    return llh;
}

/** |actual - expected| <= abs + rel*|expected| */
inline ::testing::AssertionResult close(double actual, double expected, double rel, double abs) {
    // With expected = 200, rel = 1e-3 and abs = 0.01 the bound is 0.21. A NaN on either side makes
    // the comparison false and is reported as a failure.
    double const bound = abs + rel * std::fabs(expected);
    if (std::fabs(actual - expected) <= bound)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual << " differs from " << expected << " by " << std::fabs(actual - expected)
           << " (bound " << bound << ")";
}

} // namespace runtest

#endif // KIRVO_TESTS_TEST_RUN_QUORVAN_SUPPORT_H
