// Whole runs of a user's own DAE model through the driver: a linear fixture
// whose states, event outputs and steady states are known in closed form.
// States and the likelihood are checked against the closed form, state
// sensitivities and the gradient against its central differences, for both
// sensitivity methods and every linear solver the IDAS wrapper allows.

#include "fixtures/linear_dae_model.h"
#include "support/linear_solver_names.h"

#include "kirvo/edata.h"
#include "kirvo/kirvo.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace kirvo;
using kirvo_test::LinearDaeModel;

double const NaN = std::numeric_limits<double>::quiet_NaN();

double tol(double exact, double rel) { return rel * std::fabs(exact) + 1e-9; }

struct LinearDaeRun {
    const char *name;
    bool withEvent;
    /** event time (constant k2) */
    double k2;
    std::vector<double> ts;
    /** measurements of y0 = x0 and y1 = x1, one row per output time */
    std::vector<double> my;
    /** measurements of z0 = x1 and z1 = x0, one row per occurrence */
    std::vector<double> mz;
    int nmaxevent;
    /** constants of a pre-equilibration (none when empty) */
    std::vector<double> preequilibration;
    double presimulation;
    /** constants of the pre-simulation (the run's own when empty) */
    std::vector<double> presimulationConstants;
    /** the case concerns what the adjoint pass adds */
    bool adjointOnly = false;
};

std::vector<LinearDaeRun> const kRuns = {
    // one measurement of the algebraic event output
    {"algebraicEventOutput", true, 0.75, {0.5, 1.0, 1.5},
     {NaN, NaN, NaN, NaN, NaN, NaN}, {0.3, NaN}, 1, {}, 0.0, {}, true},
    // outputs on both kinds of state, data at the output times as well;
    // the second occurrence is filled at the last output time, unmeasured
    {"eventOutputsOnBothKinds", true, 0.75, {0.5, 1.0, 1.5},
     {0.8, NaN, NaN, 0.6, 0.7, 0.35}, {0.3, 0.9, NaN, NaN}, 2, {}, 0.0, {},
     true},
    // the pre-phases run with k1 = 1.5: x1(t0) must follow the run's k1
    {"preequilibrationWithOtherConstants", false, 5.0, {0.0, 0.5, 1.5},
     {NaN, 0.5, NaN, 0.35, NaN, 0.3}, {}, 1, {1.0, 1.5, 5.0, 2.0}, 0.0, {}},
    {"presimulationWithOtherConstants", false, 5.0, {0.0, 0.5, 1.5},
     {NaN, 0.5, NaN, 0.35, NaN, 0.3}, {}, 1, {}, 0.5, {1.0, 1.5, 5.0, 2.0}},
    {"bothPrePhasesWithOtherConstants", false, 5.0, {0.0, 0.5, 1.5},
     {0.9, 0.5, NaN, 0.35, NaN, 0.3}, {}, 1, {1.0, 1.5, 5.0, 2.0}, 0.5,
     {1.0, 0.8, 5.0, 2.0}},
    {"eventOutputAfterPreequilibration", true, 0.75, {0.0, 0.5, 1.5},
     {NaN, 0.5, NaN, 0.35, NaN, 0.3}, {0.3, 0.9}, 1, {1.0, 1.5, 0.75, 2.0},
     0.0, {}},
};

std::vector<double> constants(LinearDaeRun const &c) {
    return {1.0, 0.5, c.k2, 2.0};
}

struct ClosedForm {
    std::array<double, 2> x0;
    std::vector<std::array<double, 2>> x;
    double llh;
    /** outputs of the event's own occurrence (NaN without one) */
    std::array<double, 2> z;
};

double gaussLlh(double y, double m) {
    return -0.5 * std::log(2.0 * M_PI) - 0.5 * (y - m) * (y - m);
}

ClosedForm closedForm(LinearDaeRun const &c, double p0, double p1) {
    std::vector<double> const p = {p0, p1};
    LinearDaeModel const model(c.withEvent, p, constants(c));
    LinearDaeModel::Differential s = model.start();
    if (!c.preequilibration.empty())
        s = LinearDaeModel(false, p, c.preequilibration).steadyState();
    if (c.presimulation > 0.0) {
        LinearDaeModel const pre(false, p,
                                 c.presimulationConstants.empty()
                                     ? constants(c)
                                     : c.presimulationConstants);
        s = pre.advance(s, model.t0() - c.presimulation, model.t0());
    }
    ClosedForm out{model.states(s), {}, 0.0, {NaN, NaN}};
    for (std::size_t it = 0; it < c.ts.size(); ++it) {
        out.x.push_back(model.states(model.at(c.ts[it], s)));
        for (std::size_t iy = 0; iy < 2; ++iy)
            if (!std::isnan(c.my.at(2 * it + iy)))
                out.llh += gaussLlh(out.x.back()[iy], c.my.at(2 * it + iy));
    }
    // the table measures only the occurrence of the event itself
    if (c.withEvent && c.k2 < c.ts.back()) {
        out.z = model.eventOutputs(model.beforeEvent(s));
        for (std::size_t iz = 0; iz < 2; ++iz)
            if (!std::isnan(c.mz.at(iz)))
                out.llh += gaussLlh(out.z[iz], c.mz.at(iz));
    }
    return out;
}

/** central difference in p_ip of f(p0, p1) at p = (2, 0.6) */
template <typename F> double centralDifference(F f, int ip) {
    double const p[2] = {2.0, 0.6};
    double const h = 1e-5 * p[ip];
    double const up = ip == 0 ? f(p[0] + h, p[1]) : f(p[0], p[1] + h);
    double const down = ip == 0 ? f(p[0] - h, p[1]) : f(p[0], p[1] - h);
    return (up - down) / (2.0 * h);
}

struct RunChoice {
    std::size_t icase;
    SensitivityMethod method;
    LinearSolver linsol;
};

std::string runName(RunChoice const &r) {
    return std::string(kRuns.at(r.icase).name) +
           (r.method == SensitivityMethod::forward ? "_forward_"
                                                   : "_adjoint_") +
           kirvo_test::kindName(r.linsol);
}

void PrintTo(RunChoice const &r, std::ostream *os) { *os << runName(r); }

std::vector<RunChoice> runChoices() {
    LinearSolver const solvers[] = {LinearSolver::dense,   LinearSolver::band,
                                    LinearSolver::SPGMR,   LinearSolver::SPBCG,
                                    LinearSolver::SPTFQMR, LinearSolver::KLU};
    // the pre-equilibration runs with the direct solvers the Newton search
    // of a steady state takes
    auto newtonTakes = [](LinearSolver ls) {
        return ls == LinearSolver::dense || ls == LinearSolver::KLU;
    };
    std::vector<RunChoice> out;
    for (std::size_t ic = 0; ic < kRuns.size(); ++ic)
        for (auto method :
             {SensitivityMethod::forward, SensitivityMethod::adjoint})
            for (auto linsol : solvers)
                if ((kRuns[ic].preequilibration.empty() ||
                     newtonTakes(linsol)) &&
                    !(kRuns[ic].adjointOnly &&
                      method == SensitivityMethod::forward))
                    out.push_back({ic, method, linsol});
    return out;
}

class LinearDaeRuns : public ::testing::TestWithParam<RunChoice> {};

TEST_P(LinearDaeRuns, MatchTheClosedFormAndCentralDifferences) {
    LinearDaeRun const &c = kRuns.at(GetParam().icase);
    bool const forward = GetParam().method == SensitivityMethod::forward;
    LinearDaeModel model(c.withEvent, {2.0, 0.6}, constants(c));
    model.setTimepoints(c.ts);
    model.setNMaxEvent(c.nmaxevent);
    ExpData edata(model);
    edata.setObservedData(c.my);
    if (c.withEvent)
        edata.setObservedEvents(c.mz);
    edata.fixedParametersPreequilibration = c.preequilibration;
    edata.presimulationTime = c.presimulation;
    edata.fixedParametersPresimulation = c.presimulationConstants;

    std::unique_ptr<Solver> solver = model.getSolver();
    solver->setSensitivityOrder(SensitivityOrder::first);
    solver->setSensitivityMethod(GetParam().method);
    solver->setLinearSolver(GetParam().linsol);
    solver->setRelativeTolerance(1e-10);
    solver->setAbsoluteTolerance(1e-12);
    solver->setRelativeToleranceQuadratures(1e-10);
    solver->setAbsoluteToleranceQuadratures(1e-12);
    solver->setNewtonMaxSteps(40);
    auto rdata = runKirvoSimulation(*solver, &edata, model);
    ASSERT_EQ(rdata->status, 0);

    ClosedForm const exact = closedForm(c, 2.0, 0.6);
    for (std::size_t ix = 0; ix < 2; ++ix)
        EXPECT_NEAR(rdata->x0.at(ix), exact.x0[ix], tol(exact.x0[ix], 1e-7))
            << "x" << ix << "(t0)";
    for (std::size_t it = 0; it < c.ts.size(); ++it)
        for (std::size_t ix = 0; ix < 2; ++ix)
            EXPECT_NEAR(rdata->x.at(2 * it + ix), exact.x[it][ix],
                        tol(exact.x[it][ix], 1e-7))
                << "t " << c.ts[it] << " x" << ix;
    EXPECT_NEAR(rdata->llh, exact.llh, tol(exact.llh, 1e-7));
    bool const event = !std::isnan(exact.z[0]);
    for (std::size_t iz = 0; event && iz < 2; ++iz)
        EXPECT_NEAR(rdata->z.at(iz), exact.z[iz], tol(exact.z[iz], 1e-7))
            << "z" << iz;

    for (int ip = 0; ip < 2; ++ip) {
        auto const uip = static_cast<std::size_t>(ip);
        double const sllh = centralDifference(
            [&](double p0, double p1) { return closedForm(c, p0, p1).llh; },
            ip);
        EXPECT_NEAR(rdata->sllh.at(uip), sllh, tol(sllh, 1e-5)) << "ip " << ip;
        // adjoint runs report sx0 only after a pre-equilibration
        if (forward || !c.preequilibration.empty()) {
            for (std::size_t ix = 0; ix < 2; ++ix) {
                double const sx0 = centralDifference(
                    [&](double p0, double p1) {
                        return closedForm(c, p0, p1).x0[ix];
                    },
                    ip);
                EXPECT_NEAR(rdata->sx0.at(uip * 2 + ix), sx0, tol(sx0, 1e-5))
                    << "ip " << ip << " x" << ix << "(t0)";
            }
        }
        if (!forward)
            continue;
        for (std::size_t it = 0; it < c.ts.size(); ++it) {
            for (std::size_t ix = 0; ix < 2; ++ix) {
                double const sx = centralDifference(
                    [&](double p0, double p1) {
                        return closedForm(c, p0, p1).x[it][ix];
                    },
                    ip);
                EXPECT_NEAR(rdata->sx.at((it * 2 + uip) * 2 + ix), sx,
                            tol(sx, 1e-5))
                    << "t " << c.ts[it] << " ip " << ip << " x" << ix;
            }
        }
        for (std::size_t iz = 0; event && iz < 2; ++iz) {
            double const sz = centralDifference(
                [&](double p0, double p1) {
                    return closedForm(c, p0, p1).z[iz];
                },
                ip);
            EXPECT_NEAR(rdata->sz.at(uip * 2 + iz), sz, tol(sz, 1e-5))
                << "ip " << ip << " z" << iz;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinearDaeRuns, ::testing::ValuesIn(runChoices()),
    [](::testing::TestParamInfo<RunChoice> const &info) {
        return runName(info.param);
    });

} // namespace
