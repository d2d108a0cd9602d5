// A model run with a solver of the other kind: CVODES integrates ODE models,
// IDAS DAE models. The set-up refuses the pair instead of crashing or
// solving the wrong equations.

#include "fixtures/analytic_model.h"
#include "fixtures/linear_dae_model.h"
#include "support/captured_warnings.h"

#include "kirvo/exception.h"
#include "kirvo/kirvo.h"
#include "kirvo/rdata.h"
#include "kirvo/solver_cvodes.h"
#include "kirvo/solver_idas.h"
#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace kirvo;

// The two function members are factories, so a test builds its own model and solver and no set-up
// state carries over from another test. The message is the whole expected text.
struct KindCase {
    const char *name;
    std::function<std::unique_ptr<Model>()> model;
    std::function<std::unique_ptr<Solver>()> solver;
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KindCase; without it a failure would show the struct as raw bytes.
void PrintTo(KindCase const &c, std::ostream *os) { *os << c.name; }

KindCase const kCases[] = {
    {"daeModelWithCvodes",
     [] { return std::make_unique<kirvo_test::LinearDaeModel>(); },
     [] { return std::make_unique<CVodeSolver>(); },
     "A DAE model cannot be integrated by a CVODES solver, which integrates "
     "ODE models: use an IDAS solver (the model's getSolver())"},
    {"odeModelWithIdas",
     [] { return std::make_unique<kirvo_test::AnalyticModel>(); },
     [] { return std::make_unique<IDASolver>(); },
     "An ODE model cannot be integrated by an IDAS solver, which integrates "
     "DAE models: use a CVODES solver (the model's getSolver())"},
};

class SolverOfTheOtherKind : public ::testing::TestWithParam<KindCase> {};

// One solver goes through both forms in turn, so the first refusal has to leave it without
// integrator memory, or the second pass would not start from a clean state.
TEST_P(SolverOfTheOtherKind, SetUpRefusesNamingBothKinds) {
    KindCase const &c = GetParam();
    std::unique_ptr<Model> model = c.model();
    model->setTimepoints({0.5, 1.0});
    std::unique_ptr<Solver> solver = c.solver();
    KrvVector x(model->nx);
    KrvVector dx(model->nx);
    KrvVectorArray sx(model->nx, model->nplist());
    KrvVectorArray sdx(model->nx, model->nplist());
    // the start-time form too: the steady-state search and the adjoint
    // stretches set up their own solvers with it
    for (bool atStartTime : {false, true}) {
        SCOPED_TRACE(atStartTime ? "with a start time" : "plain");
        try {
            if (atStartTime)
                solver->setup(&x, &dx, &sx, &sdx, model.get(), 0.0);
            else
                solver->setup(&x, &dx, &sx, &sdx, model.get());
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_FALSE(solver->getMallocDone());
    }
}

// Unlike the direct set-up above, a whole run must not throw: the refusal comes back as a status,
// with NaN states and the message as a warning.
TEST_P(SolverOfTheOtherKind, RunEndsWithAFailureStatus) {
    KindCase const &c = GetParam();
    std::unique_ptr<Model> model = c.model();
    model->setTimepoints({0.5, 1.0});
    for (auto method :
         {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
        SCOPED_TRACE(method == SensitivityMethod::forward ? "forward"
                                                          : "adjoint");
        std::unique_ptr<Solver> solver = c.solver();
        solver->setSensitivityOrder(SensitivityOrder::first);
        solver->setSensitivityMethod(method);
        // Made before the run and anew for each method, so the text found below belongs to this
        // pass.
        kirvo_test::WarningCapture warnings;
        auto rdata = runKirvoSimulation(*solver, nullptr, *model);
        EXPECT_EQ(rdata->status, -99);
        for (double x : rdata->x)
            EXPECT_TRUE(std::isnan(x)) << "a state was reported";
        // A substring search, since the warning may carry more text around the message; the set-up
        // test compares the whole text.
        EXPECT_NE(warnings.text().find(c.message), std::string::npos)
            << warnings.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SolverOfTheOtherKind, ::testing::ValuesIn(kCases),
    [](::testing::TestParamInfo<KindCase> const &info) {
        // GoogleTest accepts only letters, digits and underscores here and needs unique names,
        // which limits what a new entry in kCases may be called.
        return std::string(info.param.name);
    });

} // namespace
