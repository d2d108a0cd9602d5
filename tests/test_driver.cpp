// The simulation driver and the conversion of derivatives to the parameters' scale.

#include "fixtures/analytic_model.h"
#include "fixtures/gaussian_objective.h"
#include "support/captured_warnings.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/kirvo.h"
#include "kirvo/model_ode.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <gtest/gtest.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using kirvo::ParameterScaling;
using kirvo::ReturnData;
using kirvo::SecondOrderMode;
using kirvo::SensitivityMethod;
using kirvo::SensitivityOrder;
using kirvo_test::AnalyticModel;

// GoogleTest builds a new fixture for each test, so the captured warnings start empty and a test
// that expects none can simply check emptiness. Tests that start several runs share one capture
// and have to clear it between them.
class CapturedWarnings : public ::testing::Test {
  protected:
    kirvo_test::WarningCapture capture;
    // Bound to the list inside capture, so it shows what is recorded after construction too. It
    // must stay declared after capture: members are initialised in declaration order, and the
    // reference is taken from that object.
    std::vector<kirvo_test::CapturedWarning> const &warnings = capture.warnings();
};

/**
 * One state x' = -p0 x, x(0) = k0, with as many parameters and constants as asked; nx may be 0.
 * The right-hand side turns NaN after t = k[last] when the model has a "failure time".
 */
class TinyModel : public kirvo::Model_ODE {
  public:
    // All parameters start at 1.0, so tests that leave them alone can expect x(t) = k0 exp(-t).
    // The same nx is handed on for the state and the observable counts, which is why a model built
    // with 0 has neither.
    TinyModel(int nx, int np, std::vector<realtype> k, bool failLate = false)
        : Model_ODE(nx, nx, nx, nx, 0, 0, 0, 1, 0, 0, 0, nx, 0, 0, SecondOrderMode::none,
                    std::vector<realtype>(np, 1.0), std::move(k), {}, std::vector<realtype>(nx, 1.0),
                    {}),
          failLate(failLate) {}
    // Copies the concrete type, failLate included. A subclass has to override this again;
    // otherwise its clone would be a plain TinyModel and lose the behaviour the subclass adds.
    kirvo::Model *clone() const override { return new TinyModel(*this); }

    // The guard is for the model without states, whose x0 has no element to write.
    void fx0(realtype *x0, const realtype, const realtype *, const realtype *k) override {
        if (nx > 0)
            x0[0] = k[0];
    }
    void fxdot(realtype *xdot, realtype t, const realtype *x, const realtype *p, const realtype *k,
               const realtype *, const realtype *) override {
        xdot[0] = -p[0] * x[0];
        // The threshold is the last constant and the comparison is strict: with k = {1.0, 6.0} the
        // outputs at 0, 2 and 5 can be reached, while the integration towards 10 meets NaN. Since
        // the threshold is read from k, constants supplied with the data have to repeat it.
        if (failLate && t > k[nk() - 1])
            xdot[0] = std::numeric_limits<realtype>::quiet_NaN();
    }
    // Derivative of the right-hand side -p0 x by x, a single entry. It must agree with fxdot,
    // fJSparse and fsxdot, which spell out the same equation by hand.
    void fJ(realtype *J, realtype, const realtype *, const realtype *p, const realtype *,
            const realtype *, const realtype *, const realtype *) override {
        J[0] = -p[0];
    }
    // Compressed-column form of the 1x1 Jacobian: one value in row 0, and column pointers {0, 1},
    // whose last entry is the number of nonzeros. The structure is written along with the value,
    // so nothing depends on what the matrix held before.
    void fJSparse(SUNMatrix J, realtype, const realtype *, const realtype *p, const realtype *,
                  const realtype *, const realtype *, const realtype *) override {
        SUNSparseMatrix_Data(J)[0] = -p[0];
        SUNSparseMatrix_IndexValues(J)[0] = 0;
        SUNSparseMatrix_IndexPointers(J)[0] = 0;
        SUNSparseMatrix_IndexPointers(J)[1] = 1;
    }
    // The observable is the state itself, so tests can expect y to be NaN exactly where x is.
    void fy(realtype *y, const realtype, const realtype *x, const realtype *, const realtype *,
            const realtype *) override {
        y[0] = x[0];
    }
    void fsigmay(realtype *sigmay, const realtype, const realtype *, const realtype *) override {
        sigmay[0] = 1.0;
    }
    // The initial state is k0 and depends on no parameter. Nothing is written here, so the zero
    // derivative relies on the buffer being zeroed beforehand; the same holds for the empty fdydp
    // and fdsigmaydp.
    void fsx0(realtype *, const realtype, const realtype *, const realtype *, const realtype *,
              const int) override {}
    void fdxdotdp(realtype *dxdotdp, realtype, const realtype *x, const realtype *, const realtype *,
                  const realtype *, int ip, const realtype *, const realtype *) override {
        // Only p0 enters the right-hand side. For another parameter the entry keeps its previous
        // value, which has to be 0 for that sensitivity to stay 0.
        if (ip == 0)
            dxdotdp[0] = -x[0];
    }
    // Forward sensitivity equation s' = J s + df/dp, with the second term taken from dxdotdp, so
    // fdxdotdp must have run for the same parameter first. For p0 = 1 and s(0) = 0 the solution is
    // s(t) = -t k0 exp(-t), the closed form the failure test compares with.
    void fsxdot(realtype *sxdot, realtype, const realtype *, const realtype *p, const realtype *,
                const realtype *, int, const realtype *sx, const realtype *, const realtype *,
                const realtype *, const realtype *dxdotdp) override {
        sxdot[0] = -p[0] * sx[0] + dxdotdp[0];
    }
    void fdydx(realtype *dydx, const realtype, const realtype *, const realtype *, const realtype *,
               const realtype *) override {
        dydx[0] = 1.0;
    }
    void fdydp(realtype *, const realtype, const realtype *, const realtype *, const realtype *,
               const realtype *, const int) override {}
    void fdsigmaydp(realtype *, const realtype, const realtype *, const realtype *, const int) override {}
    // Gaussian negative log-likelihood of one measurement. The two derivatives below come from the
    // same helper header, and all three must describe the same function or the gradient would not
    // belong to the likelihood.
    void fJy(realtype *nllh, const int, const realtype *, const realtype *, const realtype *y,
             const realtype *sigmay, const realtype *my) override {
        nllh[0] = kirvo_test::gaussNllh(y[0], sigmay[0], my[0]);
    }
    void fdJydy(realtype *dJydy, const int, const realtype *, const realtype *, const realtype *y,
                const realtype *sigmay, const realtype *my) override {
        dJydy[0] = kirvo_test::gaussNllhDy(y[0], sigmay[0], my[0]);
    }
    void fdJydsigma(realtype *dJydsigma, const int, const realtype *, const realtype *, const realtype *y,
                    const realtype *sigmay, const realtype *my) override {
        dJydsigma[0] = kirvo_test::gaussNllhDsigma(y[0], sigmay[0], my[0]);
    }

  private:
    bool failLate;
};

// ---- scale conversion ----

/** A record of a two-parameter model with every first-order array filled with 1 + index. */
ReturnData recordFor(AnalyticModel const &model, SensitivityOrder sensi, SecondOrderMode o2mode) {
    // The record is put together by hand, without a simulation, so the conversion can be tested on
    // known numbers. Dimensions and modes are set first because the array sizes further down are
    // computed from them.
    ReturnData r;
    r.np = model.np();
    r.nk = model.nk();
    r.nx = r.nxtrue = 2;
    r.ny = r.nytrue = 1;
    r.nz = r.nztrue = 0;
    r.nplist = model.nplist();
    // One objective plus, in full mode, one derivative per parameter: 1 + 2 = 3 for the
    // two-parameter model.
    r.nJ = o2mode == SecondOrderMode::full ? 1 + model.np() : 1;
    r.nt = 2;
    r.nmaxevent = 0;
    r.pscale = model.getParameterScale();
    r.o2mode = o2mode;
    r.sensi = sensi;
    r.sensi_meth = SensitivityMethod::forward;
    if (o2mode != SecondOrderMode::none) { // augmented states and observables
        // Block 0 holds the plain values, the further blocks their derivatives. With two true
        // states, full mode has 3 blocks and nx = 6, directional mode 2 blocks and nx = 4.
        int const blocks = o2mode == SecondOrderMode::full ? 1 + r.np : 2;
        r.nx = r.nxtrue * blocks;
        r.ny = r.nytrue * blocks;
    }
    // Values run 1, 2, 3, ..., so no entry is zero and no two entries of an array are equal. A
    // missing factor or a mixed-up index therefore changes a result instead of going unnoticed.
    auto fill = [](std::vector<realtype> &a, size_t n) {
        a.resize(n);
        for (size_t i = 0; i < n; ++i)
            a[i] = 1.0 + i;
    };
    fill(r.sllh, r.nplist);
    fill(r.FIM, r.nplist * r.nplist);
    fill(r.sx, r.nt * r.nplist * r.nx);
    fill(r.sy, r.nt * r.nplist * r.ny);
    fill(r.sx0, r.nplist * r.nx);
    // Sized with nytrue rather than ny: residuals belong to the true observables and get no
    // augmented blocks.
    fill(r.sres, r.nt * r.nytrue * r.nplist);
    // In full mode this is the 2 x 2 Hessian, nplist * (nJ - 1) = 4 entries; in directional mode
    // it is one entry per listed parameter. A first-order record without directional mode leaves
    // it empty.
    if (sensi == SensitivityOrder::second || o2mode == SecondOrderMode::directional)
        fill(r.s2llh, o2mode == SecondOrderMode::full ? r.nplist * (r.nJ - 1) : r.nplist);
    return r;
}

// The converted record is compared with a copy taken before the call. Exact equality is justified
// because an unscaled parameter has the factor 1, and multiplying by 1.0 changes no finite value.
TEST(ScaleConversion, AllScalesNoneKeepEveryArray) {
    for (auto o2mode : {SecondOrderMode::none, SecondOrderMode::full}) {
        AnalyticModel model(2.0, 0.5);
        auto sensi = o2mode == SecondOrderMode::full ? SensitivityOrder::second : SensitivityOrder::first;
        ReturnData r = recordFor(model, sensi, o2mode);
        ReturnData const before = r;
        r.applyChainRuleFactorToSimulationResults(&model);
        EXPECT_EQ(r.sllh, before.sllh);
        EXPECT_EQ(r.FIM, before.FIM);
        EXPECT_EQ(r.sx, before.sx);
        EXPECT_EQ(r.sy, before.sy);
        EXPECT_EQ(r.sx0, before.sx0);
        EXPECT_EQ(r.sres, before.sres);
        // No diagonal term dJ/dp on the Hessian for unscaled parameters.
        EXPECT_EQ(r.s2llh, before.s2llh) << "o2mode " << static_cast<int>(o2mode);
    }
}

// Parameter 0 gets the scale under test and parameter 1 stays unscaled, so each array shows both
// an entry that must change and one that must not. For ln the factor is p = exp(theta) = 2; for
// log10 with theta = 2 it is p ln(10) = 100 * 2.302585 = 230.2585.
TEST(ScaleConversion, FirstOrderFactorsPerScale) {
    struct Case {
        ParameterScaling scale;
        double theta; // parameter 0 on its scale
        double factor; // dp/dθ
    };
    for (Case c : {Case{ParameterScaling::ln, std::log(2.0), 2.0},
                   Case{ParameterScaling::log10, 2.0, 230.25850929940458},
                   Case{ParameterScaling::none, 3.0, 1.0}}) {
        AnalyticModel model(2.0, 0.5);
        // The scale is set before the values so that theta is read on that scale. With log10 the
        // 2.0 passed next stands for p0 = 100.
        model.setParameterScale(std::vector<ParameterScaling>{c.scale, ParameterScaling::none});
        model.setParameters({c.theta, 0.5});
        ReturnData r = recordFor(model, SensitivityOrder::first, SecondOrderMode::none);
        ReturnData const before = r;
        r.applyChainRuleFactorToSimulationResults(&model);
        SCOPED_TRACE(static_cast<int>(c.scale));
        EXPECT_NEAR(r.sllh[0], before.sllh[0] * c.factor, 1e-12 * c.factor);
        EXPECT_EQ(r.sllh[1], before.sllh[1]);
        // The matrix has one factor per index: entry 0 belongs to (0, 0) and gets the factor
        // squared, entries 1 and 2 mix the parameters and get it once, entry 3 belongs to the
        // unscaled parameter alone. Tolerances grow with the factor to remain relative.
        EXPECT_NEAR(r.FIM[0], before.FIM[0] * c.factor * c.factor, 1e-10 * c.factor * c.factor);
        EXPECT_NEAR(r.FIM[1], before.FIM[1] * c.factor, 1e-12 * c.factor);
        EXPECT_NEAR(r.FIM[2], before.FIM[2] * c.factor, 1e-12 * c.factor);
        EXPECT_EQ(r.FIM[3], before.FIM[3]);
        for (int it = 0; it < r.nt; ++it)
            for (int ix = 0; ix < r.nx; ++ix) {
                // Layout of sx is (time * nplist + list entry) * nx + state. Time 1, entry 1,
                // state 0 is index (1 * 2 + 1) * 2 + 0 = 6.
                EXPECT_NEAR(r.sx[(it * 2 + 0) * 2 + ix], before.sx[(it * 2 + 0) * 2 + ix] * c.factor,
                            1e-12 * c.factor);
                EXPECT_EQ(r.sx[(it * 2 + 1) * 2 + ix], before.sx[(it * 2 + 1) * 2 + ix]);
            }
        // Index 1 is still list entry 0, namely its second state, so the factor applies.
        EXPECT_NEAR(r.sx0[1], before.sx0[1] * c.factor, 1e-12 * c.factor);
        EXPECT_NEAR(r.sres[2], before.sres[2] * c.factor, 1e-12 * c.factor); // row 1, entry 0
        EXPECT_EQ(r.sres[3], before.sres[3]);
    }
}

TEST(ScaleConversion, SecondOrderFullAddsTheScalesOwnSecondDerivative) {
    // p0 = 2 on ln scale, p1 unscaled: d²J/dθ0² = p0² d²J/dp0² + p0 dJ/dp0,
    // d²J/dθ0dp1 = p0 d²J/dp0dp1, d²J/dp1² unchanged.
    AnalyticModel model(2.0, 0.5);
    model.setParameterScale(std::vector<ParameterScaling>{ParameterScaling::ln, ParameterScaling::none});
    model.setParameters({std::log(2.0), 0.5});
    ReturnData r = recordFor(model, SensitivityOrder::second, SecondOrderMode::full);
    ReturnData const before = r;
    r.applyChainRuleFactorToSimulationResults(&model);
    // First-order derivative already on the new scale, 1 * 2 = 2. The diagonal Hessian entry needs
    // it as an extra term because p = exp(theta) has a second derivative of its own.
    double const dJ0 = before.sllh[0] * 2.0;
    // With s2llh filled as {1, 2, 3, 4} the expected result is {4 * 1 + 2, 2 * 2, 2 * 3, 4} = {6,
    // 4, 6, 4}. Only the entry with both indices at the scaled parameter gets the additive term.
    EXPECT_NEAR(r.s2llh[0], 4.0 * before.s2llh[0] + dJ0, 1e-12);
    EXPECT_NEAR(r.s2llh[1], 2.0 * before.s2llh[1], 1e-12);
    EXPECT_NEAR(r.s2llh[2], 2.0 * before.s2llh[2], 1e-12);
    EXPECT_EQ(r.s2llh[3], before.s2llh[3]);
    // state blocks: block of parameter 0 in the sensitivity by parameter 0 of time 0
    int const nxtrue = r.nxtrue, nx = r.nx;
    int const b = (0 * 2 + 0) * nx; // first-order value, ix 0
    // The same rule as for the Hessian, applied inside the augmented states. With nxtrue = 2,
    // block 1 begins at index 2 and should become 4 * 3 + 2 * 1 = 14; block 2 at index 4 is a
    // mixed derivative and becomes 2 * 5 = 10.
    EXPECT_NEAR(r.sx[b + nxtrue * 1], 4.0 * before.sx[b + nxtrue * 1] + 2.0 * before.sx[b], 1e-12);
    EXPECT_NEAR(r.sx[b + nxtrue * 2], 2.0 * before.sx[b + nxtrue * 2], 1e-12);
}

TEST(ScaleConversion, DirectionalTermOnlyForScaledParameters) {
    // direction v = the last nplist constants (k1, k2)
    AnalyticModel model(2.0, 0.5, 1.0, 0.3, 0.7);
    model.setParameterScale(std::vector<ParameterScaling>{ParameterScaling::log10, ParameterScaling::none});
    model.setParameters({std::log10(2.0), 0.5});
    ReturnData r = recordFor(model, SensitivityOrder::first, SecondOrderMode::directional);
    ReturnData const before = r;
    r.applyChainRuleFactorToSimulationResults(&model);
    double const pc0 = 2.0 * std::log(10.0);
    // The direction's component for parameter 0 is k1 = 0.3. With pc0 = 2 ln(10) = 4.60517 and
    // both stored values 1, the expected result is 4.60517 + 0.3 * 4.60517 / 2 = 5.29595.
    EXPECT_NEAR(r.s2llh[0], pc0 * before.s2llh[0] + 0.3 * (pc0 * before.sllh[0]) / 2.0, 1e-12);
    // The direction has a nonzero component for parameter 1 too, 0.7. An unchanged value therefore
    // shows that the extra term is left out because the parameter is unscaled, not because the
    // component vanishes.
    EXPECT_EQ(r.s2llh[1], before.s2llh[1]);
    int const b = (1 * 2 + 1) * r.nx; // time 1, entry 1 (unscaled)
    // nx is 4 here, so the index is (1 * 2 + 1) * 4 + 2 = 14, the first state of the directional
    // block.
    EXPECT_EQ(r.sx[b + r.nxtrue], before.sx[b + r.nxtrue]);
}

// The direction is read from the last nplist constants. Two listed parameters and one constant
// would make it start at index -1, so the call has to throw, and before it touches an array,
// because a caller could not tell a partly converted record from a finished one.
TEST(ScaleConversion, DirectionalModeNeedsEnoughConstants) {
    TinyModel model(1, 2, {1.0});
    ReturnData r;
    r.np = 2;
    r.nk = 1;
    r.nplist = 2;
    r.pscale = model.getParameterScale();
    r.o2mode = SecondOrderMode::directional;
    r.sensi = SensitivityOrder::first;
    r.sllh = {1.0, 2.0};
    r.s2llh = {3.0, 4.0};
    EXPECT_THROW(r.applyChainRuleFactorToSimulationResults(&model), kirvo::KrvException);
    EXPECT_EQ(r.sllh, (std::vector<realtype>{1.0, 2.0})); // nothing half-converted
}

// ---- driver ----

using Driver = CapturedWarnings;

// A wrong number of constants is a usage error: it reaches the caller as an exception, not as a
// failed status in a record. The text is compared as well, which is why the test catches by hand.
TEST_F(Driver, DataConstantsOfAnotherCountEndTheCallWithoutRecord) {
    AnalyticModel model;
    model.setTimepoints({0.0, 1.0});
    auto solver = model.getSolver();
    kirvo::ExpData edata(model);
    edata.fixedParameters = {1.0, 2.0};
    try {
        kirvo::runKirvoSimulation(*solver, &edata, model);
        FAIL() << "no exception";
    } catch (kirvo::KrvException const &ex) {
        EXPECT_STREQ(ex.what(), "Number of fixed parameters (3) in model does not match ExpData (2).");
    }
    // The refused call must leave the model's own constants in place.
    EXPECT_EQ(model.getFixedParameters(), (std::vector<realtype>{1.0, 0.5, 0.25}));
}

// Constants and time points in the data replace the model's for the length of one call. The second
// run on the same model and solver shows that nothing of the first is left behind.
TEST_F(Driver, DataConstantsAndTimepointsAreLentAndRestored) {
    AnalyticModel model;
    model.setTimepoints({0.0, 1.0});
    auto solver = model.getSolver();
    kirvo::ExpData edata(1, 0, 0, {0.0, 0.5, 2.0});
    edata.fixedParameters = {3.0, 0.5, 0.25};
    auto rdata = kirvo::runKirvoSimulation(*solver, &edata, model);
    ASSERT_EQ(rdata->status, 0);
    EXPECT_EQ(rdata->ts, (std::vector<realtype>{0.0, 0.5, 2.0}));
    ASSERT_EQ(rdata->x.size(), 6u);
    // Row 2, state 0, at t = 2: 3 exp(-4) = 0.0549. With the model's own k0 = 1 it would be a
    // third of that.
    EXPECT_NEAR(rdata->x[2 * 2 + 0], 3.0 * std::exp(-2.0 * 2.0), 1e-7); // run used k0 = 3
    EXPECT_EQ(model.getFixedParameters(), (std::vector<realtype>{1.0, 0.5, 0.25}));
    EXPECT_EQ(model.getTimepoints(), (std::vector<realtype>{0.0, 1.0}));

    kirvo::ExpData none(1, 0, 0); // no constants, no time points: the model's stay in force
    rdata = kirvo::runKirvoSimulation(*solver, &none, model);
    EXPECT_EQ(rdata->ts, (std::vector<realtype>{0.0, 1.0}));
    // Back to k0 = 1: exp(-2) = 0.1353 at t = 1.
    EXPECT_NEAR(rdata->x[1 * 2 + 0], std::exp(-2.0), 1e-7);
    EXPECT_TRUE(warnings.empty());
}

// Sensitivities and a parameter scale are requested although there is nothing to integrate, and
// the run must still end with status 0. The likelihood stays NaN since there are no data, so NaN
// in llh alone does not signal a failure.
TEST_F(Driver, ModelWithoutStatesReturnsStatusZero) {
    TinyModel model(0, 1, {1.0});
    model.setParameterScale(ParameterScaling::ln);
    model.setTimepoints({0.0, 1.0});
    auto solver = model.getSolver();
    solver->setSensitivityOrder(SensitivityOrder::first);
    auto rdata = kirvo::runKirvoSimulation(*solver, nullptr, model);
    EXPECT_EQ(rdata->status, 0);
    EXPECT_TRUE(std::isnan(rdata->llh));
    EXPECT_TRUE(std::isnan(rdata->chi2));
    EXPECT_EQ(rdata->ts, (std::vector<realtype>{0.0, 1.0}));
    EXPECT_TRUE(warnings.empty());
}

// The data set k0 = 2 and repeat the failure time 6. Rows at 0, 2 and 5 must therefore follow x =
// 2 exp(-t) and s = -2 t exp(-t), for example 0.2707 and -0.5413 at t = 2, while the row at 10 is
// never reached.
TEST_F(Driver, ForwardFailureKeepsEarlierRowsAndRestoresTheModel) {
    TinyModel model(1, 1, {1.0, 6.0}, /*failLate=*/true);
    model.setTimepoints({0.0, 2.0, 5.0, 10.0});
    auto solver = model.getSolver();
    solver->setSensitivityOrder(SensitivityOrder::first);
    kirvo::ExpData edata(1, 0, 0, {0.0, 2.0, 5.0, 10.0});
    edata.setObservedData({1.0, 0.2, 0.01, 0.0});
    edata.setObservedDataStdDev(1.0);
    edata.fixedParameters = {2.0, 6.0};
    auto rdata = kirvo::runKirvoSimulation(*solver, &edata, model);
    EXPECT_LT(rdata->status, 0);
    // -99 is the status for failures other than the integrator's, so this separates the two paths
    // through the driver.
    EXPECT_NE(rdata->status, -99); // the integrator's own flag
    for (int it = 0; it < 3; ++it) {
        EXPECT_NEAR(rdata->x[it], 2.0 * std::exp(-rdata->ts[it]), 1e-6) << it;
        EXPECT_NEAR(rdata->sx[it], -2.0 * rdata->ts[it] * std::exp(-rdata->ts[it]), 1e-5) << it;
        EXPECT_FALSE(std::isnan(rdata->y[it]));
    }
    EXPECT_TRUE(std::isnan(rdata->x[3]));
    EXPECT_TRUE(std::isnan(rdata->y[3]));
    EXPECT_TRUE(std::isnan(rdata->sx[3]));
    // Three of the four measurements could be evaluated, yet likelihood and gradient are NaN: a
    // partial sum would look like a valid result.
    EXPECT_TRUE(std::isnan(rdata->llh));
    EXPECT_TRUE(std::isnan(rdata->sllh[0]));
    ASSERT_FALSE(warnings.empty());
    auto const &last = warnings.back();
    EXPECT_EQ(last.id, "KIRVO:mex:simulation");
    // rfind with position 0 can match only at the beginning, so this is a prefix test. The failure
    // time that follows depends on the integrator's steps and is left unchecked.
    EXPECT_EQ(last.text.rfind("KIRVO forward simulation failed at t = ", 0), 0u) << last.text;
    EXPECT_NE(last.text.find("KIRVO failed to integrate the forward problem"), std::string::npos);
    EXPECT_EQ(model.getFixedParameters(), (std::vector<realtype>{1.0, 6.0}));
    EXPECT_EQ(model.getTimepoints(), (std::vector<realtype>{0.0, 2.0, 5.0, 10.0}));
}

/** Raises a plain core error once the run reaches t = 2. */
class ThrowingModel : public TinyModel {
  public:
    ThrowingModel() : TinyModel(1, 1, {1.0}) {}
    kirvo::Model *clone() const override { return new ThrowingModel(*this); }
    void fy(realtype *y, const realtype t, const realtype *x, const realtype *p, const realtype *k,
            const realtype *h) override {
        // The comparison includes 2.0, so the output row at exactly t = 2 triggers the error while
        // the rows at 0 and 1 are evaluated normally. %g prints the time as "2", which the
        // expected message relies on.
        if (t >= 2.0)
            throw kirvo::KrvException("observable failed at %g", t);
        TinyModel::fy(y, t, x, p, k, h);
    }
};

// Unlike an integrator failure, which keeps the rows before it, an exception from elsewhere in the
// run discards them. The row at t = 1 was reached without trouble here and still has to be NaN.
TEST_F(Driver, OtherFailuresGiveStatusMinus99AndInvalidateFromTheStart) {
    ThrowingModel model;
    model.setTimepoints({0.0, 1.0, 2.0});
    auto solver = model.getSolver();
    auto rdata = kirvo::runKirvoSimulation(*solver, nullptr, model);
    EXPECT_EQ(rdata->status, -99);
    for (int it = 1; it < 3; ++it)
        EXPECT_TRUE(std::isnan(rdata->x[it])) << it; // every row after the start time
    EXPECT_FALSE(std::isnan(rdata->x[0]));           // the start time itself stays
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].id, "KIRVO:mex:simulation");
    EXPECT_EQ(warnings[0].text.rfind("KIRVO simulation failed:\nobservable failed at 2\nError occured in:\n", 0),
              0u)
        << warnings[0].text;
}

/** A run that meets non-finite results where the integrator reported success. */
struct NonFiniteCase {
    const char *name;
    realtype k0; // the initial state
    std::vector<realtype> ts;
    std::vector<realtype> measured; // empty: no data
    SensitivityMethod meth;
    int validRows; // rows before the failure, which keep their values
    // Name the warning has to give for the offending array, matched together with the words around
    // it.
    const char *quantity;
};

// GoogleTest uses this to show a failing case by its name instead of a dump of its bytes.
std::ostream &operator<<(std::ostream &os, NonFiniteCase const &c) {
    return os << c.name;
}

class DriverNonFinite : public ::testing::TestWithParam<NonFiniteCase> {
  protected:
    kirvo_test::WarningCapture capture;
};

// The integrator reports success in these cases, so the failure has to come from the driver's own
// finiteness checks. Each row is tested both ways: rows before the failure hold the closed form,
// later ones NaN, so no row is left with a value nobody computed.
TEST_P(DriverNonFinite, FailsWithTheFinitenessWarningAndNoUnwrittenRow) {
    auto const &c = GetParam();
    TinyModel model(1, 1, {c.k0});
    model.setTimepoints(c.ts);
    auto solver = model.getSolver();
    if (c.meth != SensitivityMethod::none) {
        solver->setSensitivityOrder(SensitivityOrder::first);
        solver->setSensitivityMethod(c.meth);
    }
    kirvo::ExpData edata(1, 0, 0, c.ts);
    if (!c.measured.empty()) {
        edata.setObservedData(c.measured);
        edata.setObservedDataStdDev(1.0);
    }
    // Cases without measurements pass no data at all, which leaves the model's own time points in
    // force.
    auto rdata = kirvo::runKirvoSimulation(*solver, c.measured.empty() ? nullptr : &edata, model);
    EXPECT_LT(rdata->status, 0);
    int const nt = static_cast<int>(c.ts.size());
    for (int it = 0; it < nt; ++it) {
        bool const valid = it < c.validRows;
        EXPECT_EQ(std::isnan(rdata->x[it]), !valid) << it;
        EXPECT_EQ(std::isnan(rdata->y[it]), !valid) << it;
        if (valid) {
            EXPECT_NEAR(rdata->x[it], c.k0 * std::exp(-c.ts[it]), 1e-6) << it;
        }
        // An adjoint run may have no state sensitivities by output time, and indexing an empty
        // vector would be out of bounds.
        if (!rdata->sx.empty()) {
            EXPECT_EQ(std::isnan(rdata->sx[it]), !valid) << it;
        }
    }
    EXPECT_TRUE(std::isnan(rdata->llh));
    // At least two warnings are needed: one that names the non-finite quantity and the closing one
    // about the failed simulation.
    ASSERT_GE(capture.warnings().size(), 2u) << capture.text();
    auto const finiteness = std::find_if(capture.warnings().begin(), capture.warnings().end(),
                                         [](auto const &w) { return w.id == "KIRVO:mex:NaN" || w.id == "KIRVO:mex:Inf"; });
    ASSERT_NE(finiteness, capture.warnings().end()) << capture.text();
    // The surrounding " in " and "!" make the match exact; without the exclamation mark the
    // quantity "x" would also be found in a warning about "x0".
    EXPECT_NE(finiteness->text.find(std::string(" in ") + c.quantity + "!"), std::string::npos)
        << finiteness->text;
    EXPECT_EQ(capture.warnings().back().id, "KIRVO:mex:simulation");
}

// A measurement of 1e200 gives a squared residual near 1e400, beyond the largest double of about
// 1.8e308, so the likelihood becomes infinite at row 1 and only row 0 stays valid. The case
// without output times has no rows to loop over and rests on the likelihood and warning checks.
// Names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, DriverNonFinite,
    ::testing::Values(
        // no step is taken before a start-time row, so no callback sees the NaN
        NonFiniteCase{"nan_state_at_repeated_start_times", NAN, {0.0, 0.0, 1.0}, {}, SensitivityMethod::forward, 0, "x"},
        NonFiniteCase{"nan_initial_state_without_output_times", NAN, {}, {}, SensitivityMethod::forward, 0, "x0"},
        // finite inputs whose squared residual overflows
        NonFiniteCase{"overflowing_likelihood", 1.0, {0.0, 1.0, 2.0}, {1.0, 1e200, 0.1}, SensitivityMethod::forward, 1, "llh"},
        NonFiniteCase{"overflowing_likelihood_adjoint", 1.0, {0.0, 1.0, 2.0}, {1.0, 1e200, 0.1}, SensitivityMethod::adjoint, 1, "llh"}),
    [](::testing::TestParamInfo<NonFiniteCase> const &info) { return std::string(info.param.name); });

TEST_F(Driver, DerivativesThatOverflowOnTheParametersScaleFailTheRun) {
    // p1 = exp(1e300) does not enter the right-hand side: its sensitivities
    // are 0 until the conversion multiplies them by p1
    TinyModel model(1, 2, {1.0});
    model.setParameterScale(ParameterScaling::ln);
    // On the ln scale the first parameter is exp(0) = 1, while exp(1e300) overflows to infinity.
    // The conversion then computes 0 * infinity, which is NaN, so the first warning expected below
    // is the NaN one and not the Inf one.
    model.setParameters({0.0, 1e300});
    model.setTimepoints({0.0, 1.0});
    auto solver = model.getSolver();
    solver->setSensitivityOrder(SensitivityOrder::first);
    auto rdata = kirvo::runKirvoSimulation(*solver, nullptr, model);
    EXPECT_EQ(rdata->status, -99);
    // The state itself was finite at t = 1. It is invalidated all the same, because the run as a
    // whole counts as failed.
    EXPECT_TRUE(std::isnan(rdata->x[1]));
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front().id, "KIRVO:mex:NaN");
    EXPECT_EQ(warnings.back().id, "KIRVO:mex:simulation");
    EXPECT_NE(warnings.back().text.find("derivatives not finite on the parameters' scale"), std::string::npos);
}

/** Runs out of memory once the run passes t = 1.5: in the right-hand side (inside the
 *  integrator) or in the observable (between integrator calls). */
class ExhaustedModel : public TinyModel {
  public:
    explicit ExhaustedModel(bool inRhs) : TinyModel(1, 1, {1.0}), inRhs(inRhs) {}
    kirvo::Model *clone() const override { return new ExhaustedModel(*this); }
    void fxdot(realtype *xdot, realtype t, const realtype *x, const realtype *p, const realtype *k,
               const realtype *h, const realtype *w) override {
        // The threshold lies between the output times 1 and 2, so a run gets past one output
        // before memory runs out. Here the exception starts in a callback called by the integrator
        // and has to be carried through it to the driver.
        if (inRhs && t > 1.5)
            throw std::bad_alloc();
        TinyModel::fxdot(xdot, t, x, p, k, h, w);
    }
    void fy(realtype *y, const realtype t, const realtype *x, const realtype *p, const realtype *k,
            const realtype *h) override {
        // Same threshold, but raised when the driver evaluates the output at t = 2, with no
        // integrator call in between.
        if (!inRhs && t > 1.5)
            throw std::bad_alloc();
        TinyModel::fy(y, t, x, p, k, h);
    }

  private:
    bool inRhs;
};

// Covers both places of failure with both sensitivity methods, four runs in all. Each must end as
// a record with status -99 and NaN results; an escaping std::bad_alloc would fail the test.
TEST_F(Driver, AllocationFailureInsideARunIsAFailedStatus) {
    for (bool inRhs : {true, false}) {
        for (SensitivityMethod method : {SensitivityMethod::forward, SensitivityMethod::adjoint}) {
            SCOPED_TRACE(std::string(inRhs ? "right-hand side" : "observable") +
                         (method == SensitivityMethod::adjoint ? ", adjoint" : ", forward"));
            ExhaustedModel model(inRhs);
            model.setTimepoints({0.0, 1.0, 2.0});
            auto solver = model.getSolver();
            solver->setSensitivityOrder(SensitivityOrder::first);
            solver->setSensitivityMethod(method);
            kirvo::ExpData edata(1, 0, 0, {0.0, 1.0, 2.0});
            edata.setObservedData({1.0, 0.5, 0.2});
            edata.setObservedDataStdDev(1.0);
            // The capture outlives the loop body. Without clearing, a warning from an earlier
            // combination could satisfy the checks of this one.
            capture.clear();
            // Declared outside the macro because a variable declared in its statement would go out
            // of scope with it.
            std::unique_ptr<ReturnData> rdata;
            ASSERT_NO_THROW(rdata = kirvo::runKirvoSimulation(*solver, &edata, model));
            EXPECT_EQ(rdata->status, -99);
            EXPECT_TRUE(std::isnan(rdata->x[2]));
            EXPECT_TRUE(std::isnan(rdata->llh));
            EXPECT_TRUE(std::isnan(rdata->sllh[0]));
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings.back().id, "KIRVO:mex:simulation");
            EXPECT_EQ(model.getTimepoints(), (std::vector<realtype>{0.0, 1.0, 2.0}));
        }
    }
}

TEST_F(Driver, DecreasingDataTimepointsReachTheCallerWithTheModelRestored) {
    AnalyticModel model;
    model.setTimepoints({0.0, 1.0});
    auto solver = model.getSolver();
    kirvo::ExpData edata(1, 0, 0);
    // Assigned to the member directly, so the decreasing order from 2.0 to 1.0 is first met inside
    // the run call.
    edata.ts = {0.0, 2.0, 1.0};
    edata.fixedParameters = {3.0, 0.5, 0.25};
    // Unsuitable time points throw to the caller instead of giving a failed status. The constants
    // sent along differ from the model's, so the checks that follow would notice if they had been
    // left in the model.
    EXPECT_THROW(kirvo::runKirvoSimulation(*solver, &edata, model), kirvo::KrvException);
    EXPECT_EQ(model.getFixedParameters(), (std::vector<realtype>{1.0, 0.5, 0.25}));
    EXPECT_EQ(model.getTimepoints(), (std::vector<realtype>{0.0, 1.0}));
}

// Past 2^53 the time axis has no room for the adjoint states' decay before an
// output time: such times are refused for adjoint runs instead of giving a
// gradient without that data point.
TEST_F(Driver, AdjointRunsRefuseOutputTimesWhereTPlusOneIsT) {
    // All three lie far beyond 2^53, about 9.0e15. At 1e20 neighbouring doubles are 16384 apart,
    // so adding 1 returns the same number.
    for (realtype const tlast : {1e20, 1e100, 1e300}) {
        SCOPED_TRACE(tlast);
        AnalyticModel model;
        std::vector<realtype> const ts = {0.0, 1.0, tlast};
        model.setTimepoints(ts);
        auto solver = model.getSolver();
        solver->setSensitivityOrder(SensitivityOrder::first);
        solver->setSensitivityMethod(SensitivityMethod::adjoint);
        kirvo::ExpData edata(1, 0, 0, ts);
        edata.setObservedData({0.1, 0.2, 0.3});
        edata.setObservedDataStdDev(1.0);
        capture.clear();
        auto rdata = kirvo::runKirvoSimulation(*solver, &edata, model);
        EXPECT_EQ(rdata->status, -99);
        EXPECT_TRUE(std::isnan(rdata->llh));
        for (realtype g : rdata->sllh)
            EXPECT_TRUE(std::isnan(g));
        // Exactly one warning: the run is refused for the stated reason, without follow-up
        // messages.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].text.find("is too large for adjoint sensitivities (t + 1 == t)"),
                  std::string::npos)
            << warnings[0].text;
    }
}

// Given initial sensitivities belong to their parameters: after the list
// changes (shorter, reordered) a run starts each listed parameter from its
// own, s(t) = S(t) + Phi(t) s0 with S the model's own sensitivities and Phi
// the derivative of x(t) by x(0); a list with a parameter they were not
// given for refuses the run with a message that says so.
TEST_F(Driver, InitialSensitivitiesStayWithTheirParametersAcrossListChanges) {
    AnalyticModel model;
    model.setTimepoints({0.0, 1.0});
    // Stored per list entry, two states each: parameter 0 gets (5, 6) and parameter 1 gets (7, 8).
    model.setInitialStateSensitivities({5.0, 6.0, 7.0, 8.0}); // for plist {0, 1}
    auto solver = model.getSolver();
    solver->setSensitivityOrder(SensitivityOrder::first);
    solver->setSensitivityMethod(SensitivityMethod::forward);
    solver->setRelativeTolerance(1e-10);
    solver->setAbsoluteTolerance(1e-12);
    // Propagating a unit vector backwards from t = 1 to 0 gives one row of Phi(1), which avoids
    // writing the matrix down separately.
    auto const phi0 = model.analyticXB0(1.0, {1.0, 0.0}); // row 0 of Phi(1)
    auto const phi1 = model.analyticXB0(1.0, {0.0, 1.0});
    // One shorter list and one reordered list. Handing the stored values out by position would
    // give parameter 1 the pair (5, 6) in both.
    for (std::vector<int> const &plist : {std::vector<int>{1}, std::vector<int>{1, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(plist));
        model.setParameterList(plist);
        auto rdata = kirvo::runKirvoSimulation(*solver, nullptr, model);
        ASSERT_EQ(rdata->status, 0);
        std::size_t const n = plist.size();
        for (std::size_t pos = 0; pos < n; ++pos) {
            int const ip = plist[pos];
            // The pair belonging to the parameter itself, not to its place in the list: ip = 1
            // gives (7, 8) whether it comes first or alone.
            double const s0[2] = {5.0 + 2 * ip, 6.0 + 2 * ip};
            EXPECT_EQ(rdata->sx0.at(pos * 2 + 0), s0[0]);
            EXPECT_EQ(rdata->sx0.at(pos * 2 + 1), s0[1]);
            EXPECT_EQ(rdata->sx.at(pos * 2 + 0), s0[0]); // the row of t = 0
            EXPECT_EQ(rdata->sx.at(pos * 2 + 1), s0[1]);
            auto const own = model.analyticSx(1.0, ip);
            // n + pos addresses the second time row. For the list {1, 0}, parameter 0 at position
            // 1 is found at (2 + 1) * 2 = 6.
            EXPECT_NEAR(rdata->sx.at((n + pos) * 2 + 0),
                        own[0] + phi0[0] * s0[0] + phi0[1] * s0[1], 1e-7);
            EXPECT_NEAR(rdata->sx.at((n + pos) * 2 + 1),
                        own[1] + phi1[0] * s0[0] + phi1[1] * s0[1], 1e-7);
        }
    }
    EXPECT_TRUE(warnings.empty());

    // Order matters: the sensitivities are given while the list holds parameter 1 only, and the
    // list is widened afterwards. Parameter 0 then has no starting value, and the run must refuse
    // instead of assuming one.
    model.setParameterList({1});
    model.setInitialStateSensitivities({7.0, 8.0});
    model.setParameterList({0, 1});
    auto rdata = kirvo::runKirvoSimulation(*solver, nullptr, model);
    EXPECT_EQ(rdata->status, -99);
    EXPECT_TRUE(std::isnan(rdata->x.at(2)));
    // The earlier runs were checked to have left no warnings, so this single one comes from the
    // refused run.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].text.find("Initial state sensitivities were set for another parameter "
                                    "list, which lacks parameter 0 of the current one"),
              std::string::npos)
        << warnings[0].text;
}

} // namespace
