// Observables, standard deviations, residuals and objective terms of Model,
// checked against hand-computed sums and central finite differences of the
// fixture's own values.

#include "fixtures/data_gauss_model.h"

#include "kirvo/edata.h"
#include "kirvo/rdata.h"
#include "kirvo/symbolic_functions.h"
#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace kirvo::test {
namespace {

// In data lists NaN marks a missing measurement, and in lists of standard deviations it means that
// the model's own sigma applies. It compares unequal even to itself, so the tests look for it with
// std::isnan.
const double NaN = std::nan("");
constexpr double kTwoPi = 6.283185307179586;
// Three time points, the last at 2.0. The event tests use kTs.back() to decide whether the root
// value term Jrz belongs to the objective.
const std::vector<realtype> kTs = {0.5, 1.0, 2.0};

// States as explicit functions of the parameters, so that their sensitivities
// are known in closed form and the whole chain rule can be differenced.
std::vector<double> xAt(double t, std::vector<double> const &p) {
    // State 0 depends on p0 and p1 and state 1 on p2, so every parameter moves exactly one state.
    // At t = 2 and p = (0.7, 1.3, 0.6) this gives x0 = 2.3 exp(-1.4) = 0.567 and x1 = 1.7.
    return {(1.0 + p[1]) * std::exp(-p[0] * t), p[2] * t + 0.5};
}

/** d x_ix / d p_j */
double sxAt(double t, std::vector<double> const &p, int ix, int j) {
    // These are the derivatives of xAt worked out by hand. A change to xAt has to be repeated
    // here, or the finite differences, which call xAt, no longer agree with the analytic
    // sensitivities.
    if (ix == 0) {
        if (j == 0)
            return -t * (1.0 + p[1]) * std::exp(-p[0] * t);
        if (j == 1)
            return std::exp(-p[0] * t);
        return 0.0;
    }
    return j == 2 ? t : 0.0;
}

/** a record sized like the forward problem sizes it, states from xAt */
ReturnData makeRecord(Model const &m, std::vector<double> const &p,
                      SensitivityMethod meth, int nmaxevent = 2) {
    ReturnData rd;
    rd.ts = kTs;
    rd.nt = static_cast<int>(kTs.size());
    rd.nx = m.nx;
    rd.ny = m.ny;
    rd.nytrue = m.nytrue;
    rd.nz = m.nz;
    rd.nztrue = m.nztrue;
    rd.nJ = m.nJ;
    // The parameter list fixes the size of every sensitivity array below, so setParameterList has
    // to run on the model before the record is made.
    rd.nplist = m.nplist();
    rd.nmaxevent = nmaxevent;
    rd.sensi_meth = meth;
    const auto nt = static_cast<size_t>(rd.nt);
    const auto npl = static_cast<size_t>(rd.nplist);
    rd.x.resize(nt * m.nx);
    // Sensitivities are ordered by time point, then list position, then state: entry (it * nplist
    // + ip) * nx + ix. With nplist = 3 and nx = 2, it = 1, ip = 2, ix = 1 is entry 11.
    rd.sx.resize(nt * npl * m.nx);
    for (size_t it = 0; it < nt; ++it) {
        auto x = xAt(kTs[it], p);
        for (int ix = 0; ix < m.nx; ++ix) {
            rd.x[it * m.nx + ix] = x[ix];
            // ip is a position in the parameter list, while sxAt wants the parameter's own number,
            // hence the lookup. For the list {2, 0}, position 0 holds the derivatives by p2.
            for (size_t ip = 0; ip < npl; ++ip)
                rd.sx[(it * npl + ip) * m.nx + ix] =
                    sxAt(kTs[it], p, ix, m.plist(static_cast<int>(ip)));
        }
    }
    // Outputs start at zero because llh, chi2 and the gradients are built up by adding, and
    // because entries of missing measurements are expected to read 0 afterwards.
    rd.y.assign(nt * m.ny, 0.0);
    rd.sigmay.assign(nt * m.ny, 0.0);
    rd.sy.assign(nt * npl * m.ny, 0.0);
    rd.ssigmay.assign(nt * npl * m.ny, 0.0);
    rd.res.assign(nt * m.nytrue, 0.0);
    // Unlike sy, sres has the parameter as its fastest index: entry (it * nytrue + iy) * nplist +
    // ip.
    rd.sres.assign(nt * m.nytrue * npl, 0.0);
    rd.FIM.assign(npl * npl, 0.0);
    const auto nme = static_cast<size_t>(nmaxevent);
    rd.z.assign(nme * m.nz, 0.0);
    rd.rz.assign(nme * m.nz, 0.0);
    rd.sigmaz.assign(nme * m.nz, 0.0);
    rd.sz.assign(nme * npl * m.nz, 0.0);
    rd.srz.assign(nme * npl * m.nz, 0.0);
    rd.ssigmaz.assign(nme * npl * m.nz, 0.0);
    rd.sllh.assign(npl, 0.0);
    // s2llh holds the components after the first, nJ - 1 per parameter. The test with nJ = 0 also
    // comes through here; without the guard, -1 would turn into a huge unsigned size.
    rd.s2llh.assign(npl * static_cast<size_t>(m.nJ > 0 ? m.nJ - 1 : 0), 0.0);
    return rd;
}

/** measurements m(it, iy) = 1 + 0.3 it - 0.2 iy, one missing, one measured sigma */
ExpData makeData(int nytrue) {
    ExpData ed(nytrue, 1, 2, kTs);
    std::vector<double> data;
    for (size_t it = 0; it < kTs.size(); ++it)
        for (int iy = 0; iy < nytrue; ++iy)
            data.push_back(1.0 + 0.3 * it - 0.2 * iy);
    // Observable 0 of the middle time point is missing. With nytrue = 2 the list becomes 1.0, 0.8,
    // NaN, 1.1, 1.6, 1.4.
    data[1 * nytrue + 0] = NaN;
    ed.setObservedData(data);
    std::vector<double> sd(kTs.size() * nytrue, NaN);
    // The measured sigma sits at observable 0 of the last time point, the observable whose model
    // sigma depends on p2. There the derivative by p2 has to drop from 1 to 0.
    sd[2 * nytrue + 0] = 0.8;
    ed.setObservedDataStdDev(sd);
    // The first occurrence of the event is measured and the second is not. eventComponents repeats
    // the value 0.7, so the two have to change together.
    ed.setObservedEvents({0.7, NaN});
    return ed;
}

// Model dimensions and parameter list of a case, filled by position in braces: {4, 1, 4, {2, 0}}
// is ny = 4, nytrue = 1, nJ = 4 and the list p2, p0. When ny exceeds nytrue, the extra entries
// follow the measured observables in each time row.
struct Setup {
    int ny, nytrue, nJ;
    std::vector<int> plist;
};

// Each call builds a fresh model, so the buffers one evaluation fills cannot leak into the next
// evaluation of a finite difference.
std::unique_ptr<DataGaussModel> makeModel(Setup const &s,
                                          std::vector<double> const &p) {
    auto m = std::make_unique<DataGaussModel>(s.ny, s.nytrue, s.nJ, p);
    m->setParameterList(s.plist);
    return m;
}

/**
 * Sum over the measured observables of time point `only` (all when -1) of
 * each objective component, with the states of the record at `pStates`.
 */
std::vector<double> objectiveComponents(Setup const &s,
                                        std::vector<double> const &p,
                                        std::vector<double> const &pStates,
                                        ExpData const &ed, int only = -1,
                                        int dxIndex = -1, double dx = 0.0) {
    // p goes into the model and pStates into the states. Passing the same shifted vector for both
    // differences the total derivative; holding pStates fixed leaves just the explicit dependence
    // on the parameters.
    auto model = makeModel(s, p);
    Model &m = *model;
    ReturnData rd = makeRecord(m, pStates, SensitivityMethod::forward);
    std::vector<double> total(s.nJ, 0.0), nllh(s.nJ);
    for (int it = 0; it < rd.nt; ++it) {
        if (only >= 0 && it != only)
            continue;
        // The state is shifted before fy runs, so the change reaches the objective through the
        // observables. This is how dJydx is differenced.
        if (dxIndex >= 0)
            rd.x[it * m.nx + dxIndex] += dx;
        // fy, fsigmay and getmy fill the observables, m.sigmay and m.my that the term below reads,
        // so they have to come first for each time point.
        m.fy(it, &rd);
        m.fsigmay(it, &rd, &ed);
        m.getmy(it, &ed);
        for (int iy = 0; iy < m.nytrue; ++iy) {
            if (std::isnan(m.my[iy]))
                continue;
            // Cleared for every observable, so that no component carries over a value from the one
            // before.
            std::fill(nllh.begin(), nllh.end(), 0.0);
            m.fJy(nllh.data(), iy, model->p(), model->kc(), m.gety(it, &rd),
                  m.sigmay.data(), m.my.data());
            // The terms are negative log-likelihoods. Callers flip the sign before comparing with
            // llh, sllh and s2llh.
            for (int iJ = 0; iJ < s.nJ; ++iJ)
                total[iJ] += nllh[iJ];
        }
    }
    return total;
}

/** the per-time-point sequence of the forward problem, with sensitivities */
void timePointPass(Model &m, int it, ReturnData &rd, ExpData const *ed,
                   std::vector<realtype> &dJydx) {
    // The order matters: observables and sigmas come first, then the objective, then the partial
    // derivatives, and last the chain rule that combines them. fchi2 sums the residuals fres has
    // just written.
    m.fy(it, &rd);
    m.fsigmay(it, &rd, ed);
    m.fJy(it, &rd, ed);
    m.fres(it, &rd, ed);
    m.fchi2(it, &rd);
    m.fdydx(it, &rd);
    m.fdydp(it, &rd);
    m.fdsigmaydp(it, &rd, ed);
    m.fdJydy(it, &rd, ed);
    m.fdJydsigma(it, &rd, ed);
    // Fills the block of this time point from the derivatives computed above. fsJy takes the
    // result as input, so it has to run later.
    m.fdJydx(&dJydx, it, ed, &rd);
    m.fdJydp(it, ed, &rd);
    // For the adjoint method the pass ends before the state sensitivities enter, and sllh holds
    // the explicit parameter part alone.
    if (rd.sensi_meth == SensitivityMethod::forward) {
        // This repeats the call made above. The tests expect ssigmay to be exactly 1.0 afterwards,
        // so the function has to overwrite its entries and not add to them.
        m.fdsigmaydp(it, &rd, ed);
        m.fsy(it, &rd);
        m.fsJy(it, dJydx, &rd);
        m.fsres(it, &rd, ed);
        // The FIM is built from sres, so it needs the fsres call before it.
        m.fFIM(it, &rd);
    }
}

double centralDiff(std::function<double(double)> const &f, double x0) {
    // The step is relative for large arguments and absolute near zero: 1.3e-6 at x0 = 1.3 and 1e-6
    // at x0 = 0, where a purely relative step would vanish. Truncation error falls with h squared,
    // while round-off grows as 1/h, about 1e-10 here for values near 1.
    const double h = 1e-6 * std::max(1.0, std::fabs(x0));
    return (f(x0 + h) - f(x0 - h)) / (2.0 * h);
}

void expectClose(double actual, double expected, const std::string &what) {
    // The tolerance is absolute near zero and relative for large values: 1e-6 for an expected 0
    // and 1e-5 for an expected 9. It leaves room for the error of centralDiff.
    EXPECT_NEAR(actual, expected, 1e-6 * (1.0 + std::fabs(expected))) << what;
}

// ---- the likelihood of a small data set ----

TEST(Objective, LikelihoodSkipsTheMissingMeasurement) {
    DataGaussModel model(2, 2, 1, {1.0, 2.0, 0.5});
    Model &m = model;
    ReturnData rd = makeRecord(m, {1.0, 2.0, 0.5}, SensitivityMethod::none);
    // rows chosen so that y = (1, 4), (3, 7), (4, 6); sigma = (0.5, 0.75)
    rd.x = {1.0, 0.0, 2.0, 1.0, 0.0, 2.0};
    ExpData ed(2, 0, 0, kTs);
    // Values go time point by time point. The NaN removes observable 0 at the second time point,
    // so sigma 0.5 enters two terms and sigma 0.75 three.
    ed.setObservedData({1.5, 4.0, NaN, 6.25, 3.0, 5.25});
    for (int it = 0; it < 3; ++it) {
        m.fy(it, &rd);
        m.fsigmay(it, &rd, &ed);
        m.fJy(it, &rd, &ed);
        m.fres(it, &rd, &ed);
        m.fchi2(it, &rd);
    }
    // residuals -1, 0 | (missing), 1 | 2, 1: five Gaussian terms
    const double expected =
        -(2 * 0.5 * std::log(kTwoPi * 0.25) +
          3 * 0.5 * std::log(kTwoPi * 0.5625) + 0.5 * (1 + 0 + 1 + 4 + 1));
    // The log terms give 2 * 0.2258 + 3 * 0.6313 = 2.3454 and half the squared residuals 3.5,
    // together 5.8454 with the sign turned. The literal below guards against a mistake shared by
    // the formula and the model.
    EXPECT_NEAR(rd.llh, expected, 1e-12);
    EXPECT_NEAR(rd.llh, -5.84535209, 1e-8);
    EXPECT_NEAR(rd.chi2, 7.0, 1e-12);
    // Residuals are (y - m) / sigma, for example (1 - 1.5) / 0.5 = -1 and (4 - 3) / 0.5 = 2. The
    // missing measurement keeps its slot with a 0, so later positions do not shift.
    const std::vector<double> res = {-1.0, 0.0, 0.0, 1.0, 2.0, 1.0};
    for (size_t i = 0; i < res.size(); ++i)
        EXPECT_NEAR(rd.res[i], res[i], 1e-12) << "res " << i;
    EXPECT_DOUBLE_EQ(rd.sigmay[0], 0.5);
    EXPECT_DOUBLE_EQ(rd.sigmay[1], 0.75);
}

TEST(Objective, Chi2AddsTheSquaresOfBothResiduals) {
    DataGaussModel model(2, 2, 1);
    Model &m = model;
    ReturnData rd = makeRecord(m, {1.0, 2.0, 0.5}, SensitivityMethod::none);
    rd.res = {0.0, 0.0, 1.0, 2.0, 0.0, 0.0};
    // chi2 starts above zero to show that fchi2 adds to it: time point 1 brings 1 + 4 on top of
    // 0.5.
    rd.chi2 = 0.5;
    m.fchi2(1, &rd);
    EXPECT_DOUBLE_EQ(rd.chi2, 5.5);
}

TEST(Objective, WithoutDataNothingEntersTheObjective) {
    DataGaussModel model(2, 2, 1);
    Model &m = model;
    ReturnData rd = makeRecord(m, {1.0, 2.0, 0.5}, SensitivityMethod::forward);
    // The marker 99 shows whether fres and fsres leave their arrays untouched without data; a zero
    // start could not tell that from writing zeros.
    rd.res.assign(rd.res.size(), 99.0);
    rd.sres.assign(rd.sres.size(), 99.0);
    std::vector<realtype> dJydx(rd.nt * m.nJ * m.nx, 0.0);
    for (int it = 0; it < rd.nt; ++it)
        timePointPass(m, it, rd, nullptr, dJydx);
    EXPECT_EQ(rd.llh, 0.0);
    EXPECT_EQ(rd.chi2, 3 * 2 * 99.0 * 99.0); // fchi2 sums what fres left
    for (double r : rd.res)
        EXPECT_EQ(r, 99.0);
    for (double r : rd.sres)
        EXPECT_EQ(r, 99.0);
    for (double g : rd.sllh)
        EXPECT_EQ(g, 0.0);
    for (double d : dJydx)
        EXPECT_EQ(d, 0.0);
    for (double v : m.my)
        EXPECT_TRUE(std::isnan(v));
    // the observables themselves are still evaluated
    EXPECT_NE(rd.y[0], 0.0);
}

TEST(Objective, DataWithoutEventMeasurementsLeavesEventsOut) {
    DataGaussModel model(2, 2, 1);
    Model &m = model;
    ReturnData rd = makeRecord(m, {1.0, 2.0, 0.5}, SensitivityMethod::forward);
    ExpData ed(2, 1, 2, kTs);
    ed.setObservedData(std::vector<double>(6, 1.0));
    // Filled with numbers first, so that the NaN found afterwards must have been written by fJz.
    m.mz.assign(m.mz.size(), 3.0);
    m.fJz(0, &rd, &ed);
    for (double v : m.mz)
        EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(rd.llh, 0.0);
}

// ---- standard deviations ----

TEST(Objective, MeasuredSigmaReplacesTheModelsAndHasNoDerivative) {
    DataGaussModel model(2, 2, 1);
    Model &m = model;
    ReturnData rd = makeRecord(m, {1.0, 2.0, 0.5}, SensitivityMethod::forward);
    ExpData ed(2, 0, 0, kTs);
    // Index 2 is time point 1, observable 0, as there are two observables per time point. All
    // other entries are NaN and keep the model's sigma.
    ed.setObservedDataStdDev({NaN, NaN, 2.0, NaN, NaN, NaN});
    for (int it = 0; it < 3; ++it) {
        m.fsigmay(it, &rd, &ed);
        m.fdsigmaydp(it, &rd, &ed);
    }
    const int np = m.nplist();
    for (int it = 0; it < 3; ++it) {
        const bool measured = (it == 1);
        EXPECT_DOUBLE_EQ(rd.sigmay[it * 2 + 0], measured ? 2.0 : 0.5);
        EXPECT_DOUBLE_EQ(rd.sigmay[it * 2 + 1], 0.75);
        for (int ip = 0; ip < np; ++ip) {
            // the model's sigma_0 = p2 has derivative 1 by p2
            const double model_d = (ip == 2) ? 1.0 : 0.0;
            // ssigmay is ordered by time point, list position and observable. For it = 1, ip = 2
            // and observable 0 this is entry (1 * 3 + 2) * 2 = 10, where the measured sigma leaves
            // a derivative of 0.
            EXPECT_DOUBLE_EQ(rd.ssigmay[(it * np + ip) * 2 + 0],
                             measured ? 0.0 : model_d)
                << "it " << it << " ip " << ip;
            EXPECT_DOUBLE_EQ(rd.ssigmay[(it * np + ip) * 2 + 1], 0.0);
        }
    }
}

TEST(Objective, SigmaOfAugmentedRowWritesOnlyMeasuredEntries) {
    // Four observables of which one is measured: a time row has four entries, so time point 1
    // starts at 4. The three augmented entries behind it have to keep the marker 99.
    DataGaussModel model(4, 1, 4);
    Model &m = model;
    ReturnData rd = makeRecord(m, {1.0, 2.0, 0.5}, SensitivityMethod::forward);
    rd.sigmay.assign(rd.sigmay.size(), 99.0);
    m.fsigmay(1, &rd, nullptr);
    for (int i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ(rd.sigmay[i], i == 4 ? 0.5 : 99.0) << i;
}

// ---- derivatives against finite differences ----

struct SensCase {
    const char *name;
    Setup setup;
    SensitivityMethod meth;
};

void PrintTo(SensCase const &c, std::ostream *os) { *os << c.name; }

// Runs the whole per-time-point sequence once and compares its results with differences of
// objectiveComponents, which uses no derivative code of the model.
class ObjectiveSensitivities : public ::testing::TestWithParam<SensCase> {};

TEST_P(ObjectiveSensitivities, MatchFiniteDifferences) {
    const SensCase &c = GetParam();
    const std::vector<double> p = {0.7, 1.3, 0.6};
    auto model = makeModel(c.setup, p);
    Model &m = *model;
    ExpData ed = makeData(c.setup.nytrue);
    ReturnData rd = makeRecord(m, p, c.meth);
    std::vector<realtype> dJydx(rd.nt * m.nJ * m.nx, 0.0);
    for (int it = 0; it < rd.nt; ++it)
        timePointPass(m, it, rd, &ed, dJydx);

    const bool forward = c.meth == SensitivityMethod::forward;
    EXPECT_NEAR(rd.llh, -objectiveComponents(c.setup, p, p, ed)[0], 1e-12);

    const int np = m.nplist(), nJ = m.nJ;
    for (int ip = 0; ip < np; ++ip) {
        // The list position addresses the results and j the parameter to shift. The two differ for
        // the reordered list, where position 0 is p2.
        const int j = m.plist(ip);
        // forward: total derivative (states move with p); adjoint: explicit part only
        auto component = [&](int iJ) {
            // iJ is captured by value because the returned function outlives the call that made
            // it; a reference to that parameter would dangle.
            return [&, iJ](double pj) {
                auto q = p;
                q[j] = pj;
                return objectiveComponents(c.setup, q, forward ? q : p,
                                           ed)[iJ];
            };
        };
        expectClose(rd.sllh[ip], -centralDiff(component(0), p[j]),
                    "sllh " + std::to_string(ip));
        // Component 0 went into sllh, so component iJ is stored at iJ - 1. With nJ = 4, ip = 1 and
        // iJ = 2 the entry is 1 * 3 + 1 = 4.
        for (int iJ = 1; iJ < nJ; ++iJ)
            expectClose(rd.s2llh[ip * (nJ - 1) + iJ - 1],
                        -centralDiff(component(iJ), p[j]),
                        "s2llh ip " + std::to_string(ip) + " iJ " +
                            std::to_string(iJ));
    }

    // state derivative of each time point's objective, nJ x nx per block
    for (int it = 0; it < rd.nt; ++it)
        for (int ix = 0; ix < m.nx; ++ix)
            for (int iJ = 0; iJ < nJ; ++iJ) {
                auto f = [&](double dx) {
                    return objectiveComponents(c.setup, p, p, ed, it, ix,
                                               dx)[iJ];
                };
                // dJydx is the derivative of the negative log-likelihood, so no sign is turned
                // here, unlike for sllh. The component is the fastest index: with nJ = 4 and nx =
                // 2, it = 1, ix = 1, iJ = 2 is entry 8 + 4 + 2 = 14.
                expectClose(dJydx[it * nJ * m.nx + ix * nJ + iJ],
                            centralDiff(f, 0.0),
                            "dJydx it " + std::to_string(it));
            }

    // The adjoint pass skips fsy, fsres and fFIM, so their arrays are still zero and there is
    // nothing to compare.
    if (!forward)
        return;
    // observable sensitivities, their standard deviations, residual sensitivities, FIM
    std::vector<double> fim(np * np, 0.0);
    for (int it = 0; it < rd.nt; ++it)
        for (int ip = 0; ip < np; ++ip) {
            const int j = m.plist(ip);
            for (int iy = 0; iy < m.ny; ++iy) {
                auto yOf = [&](double pj) {
                    auto q = p;
                    q[j] = pj;
                    auto mq = makeModel(c.setup, q);
                    ReturnData r = makeRecord(*mq, q, c.meth);
                    // The call goes through Model because a function declared in a derived class
                    // hides base overloads of the same name.
                    static_cast<Model &>(*mq).fy(it, &r);
                    return r.y[it * m.ny + iy];
                };
                expectClose(rd.sy[(it * np + ip) * m.ny + iy],
                            centralDiff(yOf, p[j]), "sy");
            }
            for (int iy = 0; iy < m.nytrue; ++iy) {
                const bool measured = ed.isSetObservedData(it, iy);
                const double sigma = rd.sigmay[it * m.ny + iy];
                const double sres = rd.sres[(it * m.nytrue + iy) * np + ip];
                // sres is sy / sigma and has no term for a sigma that itself depends on the
                // parameter, even for observable 0 with sigma p2. A missing measurement gives 0
                // and so drops out of the FIM as well.
                EXPECT_DOUBLE_EQ(sres,
                                 measured ? rd.sy[(it * np + ip) * m.ny + iy] /
                                                sigma
                                          : 0.0);
                const bool sigmaMeasured =
                    ed.isSetObservedDataStdDev(it, iy);
                // Of the sigmas, the one of observable 0 is p2 itself, so its derivative is 1 by
                // p2 and 0 by the others. The measured value at the last time point is a constant
                // and makes it 0 there.
                const double dsigma =
                    (iy == 0 && j == 2 && !sigmaMeasured) ? 1.0 : 0.0;
                EXPECT_DOUBLE_EQ(rd.ssigmay[(it * np + ip) * m.ny + iy],
                                 dsigma);
            }
        }
    for (int it = 0; it < rd.nt; ++it)
        for (int iy = 0; iy < m.nytrue; ++iy)
            for (int ip = 0; ip < np; ++ip)
                for (int jp = 0; jp < np; ++jp)
                    fim[ip + jp * np] +=
                        rd.sres[(it * m.nytrue + iy) * np + ip] *
                        rd.sres[(it * m.nytrue + iy) * np + jp];
    for (int i = 0; i < np * np; ++i)
        EXPECT_NEAR(rd.FIM[i], fim[i], 1e-12 * (1 + std::fabs(fim[i])));
}

// The reordered lists leave p1 out and put p2 before p0, which exposes any mix-up of list position
// and parameter number. The augmented cases do the same for ny and nytrue.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectiveSensitivities,
    ::testing::Values(
        SensCase{"forward_one_component", {2, 2, 1, {0, 1, 2}},
                 SensitivityMethod::forward},
        SensCase{"forward_four_components", {2, 2, 4, {0, 1, 2}},
                 SensitivityMethod::forward},
        SensCase{"forward_augmented_row", {4, 1, 4, {0, 1, 2}},
                 SensitivityMethod::forward},
        SensCase{"forward_reordered_list", {2, 2, 4, {2, 0}},
                 SensitivityMethod::forward},
        SensCase{"adjoint_one_component", {2, 2, 1, {0, 1, 2}},
                 SensitivityMethod::adjoint},
        SensCase{"adjoint_augmented_reordered", {4, 1, 4, {2, 0}},
                 SensitivityMethod::adjoint}),
    [](auto const &info) { return std::string(info.param.name); });

// ---- event outputs ----

/** the model's event derivative buffers at (t, x), as the event handling fills them */
void fillEventDerivatives(DataGaussModel &model, double t,
                          std::vector<double> const &x) {
    Model &m = model;
    // Cleared first, so that entries the model functions do not write read as zero and not as the
    // values of an earlier event.
    std::fill(m.dzdp.begin(), m.dzdp.end(), 0.0);
    std::fill(m.drzdp.begin(), m.drzdp.end(), 0.0);
    std::fill(m.dzdx.begin(), m.dzdx.end(), 0.0);
    std::fill(m.drzdx.begin(), m.drzdx.end(), 0.0);
    for (int ip = 0; ip < m.nplist(); ++ip) {
        // Each parameter has its own block of nz entries, addressed by list position, while the
        // last argument is the parameter's number.
        m.fdzdp(&m.dzdp[ip * m.nz], 0, t, x.data(), model.p(), model.kc(),
                m.h.data(), m.plist(ip));
        m.fdrzdp(&m.drzdp[ip * m.nz], 0, t, x.data(), model.p(), model.kc(),
                 m.h.data(), m.plist(ip));
    }
    m.fdzdx(m.dzdx.data(), 0, t, x.data(), model.p(), model.kc(), m.h.data());
    m.fdrzdx(m.drzdx.data(), 0, t, x.data(), model.p(), model.kc(),
             m.h.data());
}

/** event output and root value of occurrence kz into the record */
void recordEvent(DataGaussModel &model, ReturnData &rd, int kz, double t,
                 std::vector<double> const &x) {
    Model &m = model;
    m.fz(&rd.z[kz * m.nz], 0, t, x.data(), model.p(), model.kc(), m.h.data());
    m.frz(&rd.rz[kz * m.nz], 0, t, x.data(), model.p(), model.kc(),
          m.h.data());
}

/** Jz (and at the last time point Jrz) components at parameters p */
std::vector<double> eventComponents(int nJ, std::vector<double> const &p,
                                    double t, bool last) {
    DataGaussModel model(2, 2, nJ, p);
    std::vector<double> total(nJ, 0.0), nllh(nJ);
    const double mz = 0.7;
    double sigma = 0.0, z = 0.0, rz = 0.0;
    model.fsigmaz(&sigma, t, model.p(), model.kc());
    // The states are recomputed from the shifted parameters, so differencing this function gives
    // the total derivative, including the path through the states.
    auto x = xAt(t, p);
    model.fz(&z, 0, t, x.data(), model.p(), model.kc(), nullptr);
    model.frz(&rz, 0, t, x.data(), model.p(), model.kc(), nullptr);
    model.fJz(nllh.data(), 0, model.p(), model.kc(), &z, &sigma, &mz);
    // The copy frees nllh as scratch space for Jrz. That needs fJrz to overwrite every component,
    // or Jz would be counted twice.
    total = nllh;
    if (last) {
        model.fJrz(nllh.data(), 0, model.p(), model.kc(), &rz, &sigma);
        for (int iJ = 0; iJ < nJ; ++iJ)
            total[iJ] += nllh[iJ];
    }
    return total;
}

struct EventCase {
    const char *name;
    int nJ;
    double t;
};

void PrintTo(EventCase const &c, std::ostream *os) { *os << c.name; }

class ObjectiveEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(ObjectiveEvents, SensitivitiesMatchFiniteDifferences) {
    const EventCase &c = GetParam();
    const std::vector<double> p = {0.7, 1.3, 0.6};
    // True at the last time point and beyond: t = 2.0 and t = 2.5 take the Jrz terms, while 0.25
    // and 1.5 do not.
    const bool last = !(c.t < kTs.back());
    DataGaussModel model(2, 2, c.nJ, p);
    Model &m = model;
    ExpData ed = makeData(2);
    ReturnData rd = makeRecord(m, p, SensitivityMethod::forward);
    const int np = m.nplist();
    auto x = xAt(c.t, p);
    KrvVectorArray sx(m.nx, np);
    for (int ip = 0; ip < np; ++ip)
        for (int ix = 0; ix < m.nx; ++ix)
            sx.at(ix, ip) = sxAt(c.t, p, ix, ip);
    std::vector<realtype> dJzdx(rd.nmaxevent * m.nJ * m.nx, 0.0);
    // Number of the occurrence for each event; fsigmaz and fdsigmazdp use it to pick the row of
    // the record. The fJz family gets that number directly as its first argument, so the two must
    // agree.
    const int eventCounts[1] = {0};

    recordEvent(model, rd, 0, c.t, x);
    m.fsigmaz(c.t, 0, eventCounts, &rd, &ed);
    m.fJz(0, &rd, &ed);
    if (last)
        m.fJrz(0, &rd, &ed);
    // The output derivatives by state and parameter have to be in the model's buffers before
    // fdJzdx and fdJzdp apply the chain rule. Those for the root value are filled before the last
    // time point too and must not affect the gradient there.
    fillEventDerivatives(model, c.t, x);
    m.fsigmaz(c.t, 0, eventCounts, &rd, &ed);
    m.fdsigmazdp(c.t, 0, eventCounts, &rd, &ed);
    m.fdJzdz(0, &rd, &ed);
    m.fdJzdsigma(0, &rd, &ed);
    if (last) {
        m.fdJrzdz(0, &rd, &ed);
        m.fdJrzdsigma(0, &rd, &ed);
    }
    m.fdJzdx(&dJzdx, 0, c.t, &ed, &rd);
    m.fdJzdp(0, c.t, &ed, &rd);
    // Combines dJzdx with the state sensitivities, so it has to come after fdJzdx.
    m.fsJz(0, dJzdx, &sx, &rd);

    // the log-likelihood by hand: sigma_z = p1, z = x0 + p0 x1, rz = x0 - p1 x1
    const double s = p[1];
    // At t = 2 the output is z = 0.567 + 0.7 * 1.7 = 1.757, so d = (1.757 - 0.7) / 1.3 = 0.813.
    // The root value is 0.567 - 1.3 * 1.7 = -1.643, which gives q = -1.264.
    const double d = (x[0] + p[0] * x[1] - 0.7) / s;
    const double q = (x[0] - p[1] * x[1]) / s;
    double expected = -(0.5 * std::log(kTwoPi * s * s) + 0.5 * d * d);
    if (last)
        expected -= 0.5 * std::log(kTwoPi * s * s) + 0.5 * q * q;
    EXPECT_NEAR(rd.llh, expected, 1e-12);
    EXPECT_DOUBLE_EQ(rd.sigmaz[0], s);

    // Before the last time point the gradient is that of Jz; at it, that of
    // Jz and Jrz together (both outputs move with the state there).
    for (int ip = 0; ip < np; ++ip)
        for (int iJ = 0; iJ < c.nJ; ++iJ) {
            auto f = [&](double pj) {
                auto qv = p;
                // ip serves directly as the parameter number, as it does for sx above, because
                // this test sets no parameter list of its own. With a reordered list both places
                // would need plist(ip).
                qv[ip] = pj;
                return eventComponents(c.nJ, qv, c.t, last)[iJ];
            };
            const double g = -centralDiff(f, p[ip]);
            const double actual = iJ == 0
                                      ? rd.sllh[ip]
                                      : rd.s2llh[ip * (c.nJ - 1) + iJ - 1];
            expectClose(actual, g,
                        "ip " + std::to_string(ip) + " iJ " +
                            std::to_string(iJ));
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectiveEvents,
    ::testing::Values(EventCase{"before_last_time_point", 1, 1.5},
                      EventCase{"before_last_four_components", 4, 0.25},
                      EventCase{"at_last_time_point", 1, 2.0},
                      EventCase{"after_last_four_components", 4, 2.5}),
    [](auto const &info) { return std::string(info.param.name); });

TEST(Objective, MeasuredEventSigmaReplacesTheModelsAtItsOccurrence) {
    const std::vector<double> p = {0.7, 1.3, 0.6};
    DataGaussModel model(2, 2, 1, p);
    Model &m = model;
    ReturnData rd = makeRecord(m, p, SensitivityMethod::forward, 3);
    ExpData ed(2, 1, 3, kTs);
    ed.setObservedEvents({0.7, 0.1, 0.2});
    // One measured sigma between two missing ones shows that the replacement hits its own
    // occurrence and does not carry over to the next.
    ed.setObservedEventsStdDev({NaN, 0.4, NaN});
    const int np = m.nplist();
    const double t = 1.0;
    auto x = xAt(t, p);
    for (int kz = 0; kz < 3; ++kz) {
        const int eventCounts[1] = {kz};
        recordEvent(model, rd, kz, t, x);
        m.fsigmaz(t, 0, eventCounts, &rd, &ed);
        // llh adds up over the occurrences, so the value before the call is kept and the
        // difference checked.
        const double llhBefore = rd.llh;
        m.fJz(kz, &rd, &ed);
        m.fdsigmazdp(t, 0, eventCounts, &rd, &ed);

        const bool measured = (kz == 1);
        // the model's sigma_z is p1, with derivative 1 by p1
        const double sigma = measured ? 0.4 : p[1];
        EXPECT_DOUBLE_EQ(rd.sigmaz[kz * m.nz], sigma) << "kz " << kz;
        // At t = 1 the output is 1.142 + 0.7 * 1.1 = 1.912. Occurrence 1 then has d = (1.912 -
        // 0.1) / 0.4 = 4.53, where the model's sigma of 1.3 would give 1.39.
        const double d = (x[0] + p[0] * x[1] - ed.getObservedEvents()[kz]) /
                         sigma;
        EXPECT_NEAR(rd.llh - llhBefore,
                    -(0.5 * std::log(kTwoPi * sigma * sigma) + 0.5 * d * d),
                    1e-12)
            << "kz " << kz;
        for (int ip = 0; ip < np; ++ip)
            EXPECT_DOUBLE_EQ(rd.ssigmaz[(kz * np + ip) * m.nz],
                             (!measured && ip == 1) ? 1.0 : 0.0)
                << "kz " << kz << " ip " << ip;
    }
}

TEST(Objective, UnmeasuredOccurrenceAddsNothing) {
    const std::vector<double> p = {0.7, 1.3, 0.6};
    DataGaussModel model(2, 2, 1, p);
    Model &m = model;
    ExpData ed = makeData(2); // occurrence 1 is NaN
    ReturnData rd = makeRecord(m, p, SensitivityMethod::forward);
    auto x = xAt(1.0, p);
    KrvVectorArray sx(m.nx, m.nplist());
    // A nonzero state sensitivity, so that a wrongly filled dJzdx would show up in sllh instead of
    // being multiplied by zero.
    sx.at(0, 0) = 1.0;
    std::vector<realtype> dJzdx(rd.nmaxevent * m.nJ * m.nx, 0.0);
    const int eventCounts[1] = {1};
    recordEvent(model, rd, 1, 1.0, x);
    fillEventDerivatives(model, 1.0, x);
    m.fsigmaz(1.0, 0, eventCounts, &rd, &ed);
    m.fJz(1, &rd, &ed);
    m.fdsigmazdp(1.0, 0, eventCounts, &rd, &ed);
    m.fdJzdz(1, &rd, &ed);
    m.fdJzdsigma(1, &rd, &ed);
    m.fdJzdx(&dJzdx, 1, 1.0, &ed, &rd);
    m.fdJzdp(1, 1.0, &ed, &rd);
    m.fsJz(1, dJzdx, &sx, &rd);
    EXPECT_EQ(rd.llh, 0.0);
    for (double g : rd.sllh)
        EXPECT_EQ(g, 0.0);
    for (double v : dJzdx)
        EXPECT_EQ(v, 0.0);
    EXPECT_DOUBLE_EQ(rd.sigmaz[1], p[1]); // the model's sigma is still recorded
}

// ---- refused indices ----

TEST(Objective, IndicesOutsideTheRecordAreRefused) {
    const std::vector<double> p = {1.0, 2.0, 0.5};
    struct Case {
        const char *name;
        std::function<void(Model &, ReturnData &, ExpData &)> call;
    };
    // Sized for three time points, one component and two states, so the fsJy case has a valid
    // dJydx and just sx is lacking.
    std::vector<realtype> dJydx(3 * 1 * 2, 0.0);
    const std::vector<Case> cases = {
        {"fy past the last time point",
         [](Model &m, ReturnData &rd, ExpData &) { m.fy(3, &rd); }},
        {"fy before the first time point",
         [](Model &m, ReturnData &rd, ExpData &) { m.fy(-1, &rd); }},
        {"fsy without sx",
         [](Model &m, ReturnData &rd, ExpData &) {
             rd.sx.clear();
             m.fsy(0, &rd);
         }},
        {"fsJy without sx",
         [&](Model &m, ReturnData &rd, ExpData &) {
             rd.sx.clear();
             m.fsJy(0, dJydx, &rd);
         }},
        {"fdJzdp without time points",
         [](Model &m, ReturnData &rd, ExpData &ed) {
             rd.ts.clear();
             m.fdJzdp(0, 1.0, &ed, &rd);
         }},
        {"fdJzdx without time points",
         [](Model &m, ReturnData &rd, ExpData &ed) {
             rd.ts.clear();
             // Four entries are the full size for two occurrences, one component and two states,
             // so the refusal comes from the empty list of time points and not from a short
             // buffer.
             std::vector<realtype> dJzdx(4, 0.0);
             m.fdJzdx(&dJzdx, 0, 1.0, &ed, &rd);
         }},
        {"fJy with data for a time point the data lack",
         [](Model &m, ReturnData &rd, ExpData &ed) {
             // The record gets a fourth row in ts, x and y, while the data still end at index 2.
             rd.ts.push_back(3.0);
             rd.x.resize(rd.x.size() + 2);
             rd.y.resize(rd.y.size() + 2);
             m.fJy(3, &rd, &ed);
         }},
        {"fdJydx into a block past the end",
         [](Model &m, ReturnData &rd, ExpData &ed) {
             // Room for one block of nJ * nx = 2 entries. The block of time point 1 starts at
             // entry 2, just past the end.
             std::vector<realtype> small(2, 0.0);
             m.fdydx(1, &rd);
             m.fdJydy(1, &rd, &ed);
             m.fdJydx(&small, 1, &ed, &rd);
         }},
    };
    for (auto const &c : cases) {
        // The calls change the record they are given, so each case starts from a new model, record
        // and data set.
        DataGaussModel model(2, 2, 1, p);
        ReturnData rd = makeRecord(model, p, SensitivityMethod::forward);
        ExpData ed = makeData(2);
        Model &m = model;
        // Preparation stays outside EXPECT_THROW, so an exception from here fails the test and
        // cannot pass for the refusal under test.
        m.fy(0, &rd);
        m.fsigmay(0, &rd, &ed);
        EXPECT_THROW(c.call(m, rd, ed), std::out_of_range) << c.name;
    }
}

TEST(Objective, NoObjectiveComponentsIsRefusedBeforeEvaluation) {
    DataGaussModel model(2, 2, 0);
    Model &m = model;
    ReturnData rd = makeRecord(m, {1.0, 2.0, 0.5}, SensitivityMethod::none);
    ExpData ed = makeData(2);
    m.fy(0, &rd);
    m.fsigmay(0, &rd, &ed);
    // With nJ = 0 there is no room for even the first component, so fJy has to throw before the
    // model writes its term.
    EXPECT_THROW(m.fJy(0, &rd, &ed), std::out_of_range);
    // without measurements there is nothing to evaluate and nothing to refuse
    EXPECT_NO_THROW(m.fJy(0, &rd, nullptr));
}

} // namespace
} // namespace kirvo::test
