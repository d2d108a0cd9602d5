// The class of a second-order plug-in through the core's interface:
// dimensions and defaults, the operations it forwards, the empty ones, the
// integrator forms and clone. Compiled once per plug-in:
// O2TEST_CLASS_HEADER names its class header, O2TEST_NE its number of
// events, O2TEST_START_FLAGS its Heaviside flags at the start time 0, and
// the equations are reached under its names through QUORVAN_O2_EQ.

#include O2TEST_CLASS_HEADER

#include "kirvo/model_ode.h"
#include "kirvo/solver_cvodes.h"
#include "kirvo/vector.h"

#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Length of every state-sized buffer in these tests. It is 8 true states times nJ = 4, one block
// for the states themselves and one for each of the three parameters.
constexpr int nx = 32;
// Fill value for output buffers, so that an entry nobody wrote can be told from one set to zero.
// It is compared exactly, which works because 42.0 has an exact double representation.
constexpr double kSentinel = 42.0;
using Model = QUORVAN_O2_MODEL;

TEST(O2Model, FreshModelHasTheStatedDimensionsAndDefaults) {
    std::unique_ptr<kirvo::Model> model = getModel();
    // Also catches a null result: dynamic_cast of a null pointer gives null, and ASSERT leaves the
    // test before the next line dereferences model.
    ASSERT_NE(dynamic_cast<Model *>(model.get()), nullptr);
    const kirvo::Model &m = *model;
    EXPECT_EQ(m.nx, 32);
    EXPECT_EQ(m.nxtrue, 8);
    // Outputs are extended like the states: 1 true output times nJ = 4 gives 4, just as 8 times 4
    // gives nx = 32.
    EXPECT_EQ(m.ny, 4);
    EXPECT_EQ(m.nytrue, 1);
    EXPECT_EQ(m.nz, 0);
    EXPECT_EQ(m.nztrue, 0);
    EXPECT_EQ(m.ne, O2TEST_NE);
    EXPECT_EQ(m.nJ, 4);
    EXPECT_EQ(m.nw, 27);
    EXPECT_EQ(m.ndwdx, 23);
    EXPECT_EQ(m.ndwdp, 18);
    EXPECT_EQ(m.nnz, 89);
    EXPECT_EQ(m.ubw, 4);
    EXPECT_EQ(m.lbw, 27);
    EXPECT_EQ(m.o2mode, kirvo::SecondOrderMode::full);
    EXPECT_EQ(m.np(), 3);
    EXPECT_EQ(m.nk(), 4);
    EXPECT_EQ(m.nplist(), 3);
    // The extra parentheses are needed here and below: the preprocessor does not treat braces as
    // grouping, so the commas in the list would otherwise split the macro argument.
    EXPECT_EQ(m.getParameterList(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m.getParameters(), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(m.getFixedParameters(), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(m.getParameterScale(),
              std::vector<kirvo::ParameterScaling>(3, kirvo::ParameterScaling::none));
    EXPECT_EQ(m.idlist, std::vector<double>(32, 0.0));
    EXPECT_TRUE(m.z2event.empty());
    EXPECT_EQ(m.t0(), 0.0);
    EXPECT_EQ(m.nMaxEvent(), 10);
    // Fatal on purpose, since the two checks that follow read through this pointer.
    ASSERT_NE(m.J, nullptr);
    // This is the allocated capacity of the matrix, not a count of entries filled so far, so it
    // can be checked before any Jacobian has been evaluated.
    EXPECT_EQ(SUNSparseMatrix_NNZ(m.J.get()), 89);
    EXPECT_EQ(SUNSparseMatrix_Rows(m.J.get()), 32);
    EXPECT_FALSE(m.hasParameterNames());
    EXPECT_FALSE(m.hasStateIds());
    EXPECT_NE(dynamic_cast<kirvo::CVodeSolver *>(model->getSolver().get()), nullptr);
}

TEST(O2Model, InitialStateAndFlagsAtTheStart) {
    std::unique_ptr<kirvo::Model> model = getModel();
    // Only the first parameter leaves its default of 1, so a 1.6 in the state can only stem from
    // it, and a derivative of 1 cannot be mistaken for the parameter value.
    model->setParameters({1.6, 1, 1});
    kirvo::KrvVector x(nx), dx(nx);
    model->initialize(&x, &dx);
    // The macro follows the type name directly, so it has to expand to an initialiser such as a
    // braced list, with one value per event.
    EXPECT_EQ(model->h, (std::vector<double> O2TEST_START_FLAGS));
    for (int i = 0; i < nx; ++i) {
        // States 3 to 7 start at the first parameter. Entries 11 to 15 are the same states one
        // block of 8 further on (8 + 3 = 11) and hold their derivative by that parameter, which is
        // 1 whatever its value. The blocks for the other two parameters start at zero.
        const double expected = (i >= 3 && i < 8) ? 1.6 : (i >= 11 && i < 16) ? 1.0 : 0.0;
        EXPECT_EQ(x.at(i), expected) << i;
    }
}

TEST(O2Model, OperationsForAbsentQuantitiesLeaveTheirOutputAlone) {
    std::unique_ptr<kirvo::Model> model = getModel();
    kirvo::Model &m = *model;
    std::vector<double> xv(nx, 0.5), v(nx, 1.0);
    const double *xs = xv.data(), *vs = v.data();
    const double *p = m.getUnscaledParameters().data();
    const double *k = m.k();
    const double *h = m.h.data();
    std::vector<double> w(27, 0.0);
    const double stau = 0.3;
    // Wrapping each call in a lambda gives operations with different argument lists one common
    // signature, so a single loop can check them. The lambdas capture by reference and must
    // therefore run while the locals above are alive. The name only labels a failure.
    const std::vector<std::pair<const char *, std::function<void(double *)>>> ops = {
        {"fstau", [&](double *o) { m.fstau(o, 0, xs, p, k, h, vs, 0, 0); }},
        {"fdydp", [&](double *o) { m.fdydp(o, 0, xs, p, k, h, 0); }},
        {"fz", [&](double *o) { m.fz(o, 0, 0, xs, p, k, h); }},
        {"fsz", [&](double *o) { m.fsz(o, 0, 0, xs, p, k, h, vs, 0); }},
        {"frz", [&](double *o) { m.frz(o, 0, 0, xs, p, k, h); }},
        {"fsrz", [&](double *o) { m.fsrz(o, 0, 0, xs, p, k, h, vs, 0); }},
        {"fdzdp", [&](double *o) { m.fdzdp(o, 0, 0, xs, p, k, h, 0); }},
        {"fdzdx", [&](double *o) { m.fdzdx(o, 0, 0, xs, p, k, h); }},
        {"fdrzdp", [&](double *o) { m.fdrzdp(o, 0, 0, xs, p, k, h, 0); }},
        {"fdrzdx", [&](double *o) { m.fdrzdx(o, 0, 0, xs, p, k, h); }},
        {"fdeltax", [&](double *o) { m.fdeltax(o, 0, xs, p, k, h, 0, vs, xs); }},
        {"fdeltasx",
         [&](double *o) { m.fdeltasx(o, 1, xs, p, k, h, w.data(), 0, 0, vs, xs, vs, &stau); }},
        {"fdeltaxB", [&](double *o) { m.fdeltaxB(o, 0, xs, p, k, h, 0, vs, xs, vs); }},
        {"fdeltaqB", [&](double *o) { m.fdeltaqB(o, 0, xs, p, k, h, 0, 0, vs, xs, vs); }},
        {"fdsigmaydp", [&](double *o) { m.fdsigmaydp(o, 0, p, k, 0); }},
        {"fsigmaz", [&](double *o) { m.fsigmaz(o, 0, p, k); }},
        {"fdsigmazdp", [&](double *o) { m.fdsigmazdp(o, 0, p, k, 0); }},
        {"fJz", [&](double *o) { m.fJz(o, 0, p, k, vs, vs, xs); }},
        {"fJrz", [&](double *o) { m.fJrz(o, 0, p, k, vs, vs); }},
        {"fdJzdz", [&](double *o) { m.fdJzdz(o, 0, p, k, vs, vs, xs); }},
        {"fdJzdsigma", [&](double *o) { m.fdJzdsigma(o, 0, p, k, vs, vs, xs); }},
        {"fdJrzdz", [&](double *o) { m.fdJrzdz(o, 0, p, k, vs, vs); }},
        {"fdJrzdsigma", [&](double *o) { m.fdJrzdsigma(o, 0, p, k, vs, vs); }},
    };
    for (auto const &op : ops) {
        // A fresh buffer for each operation, so that a write by one of them is not blamed on the
        // next.
        std::vector<double> out(nx, kSentinel);
        // Both checks are needed: an operation that threw at once would also leave the buffer
        // untouched. The second check catches one that clears its output, since 0 differs from 42.
        EXPECT_NO_THROW(op.second(out.data())) << op.first;
        EXPECT_EQ(out, std::vector<double>(nx, kSentinel)) << op.first;
    }
}

/** a model with non-default parameters and constants, and flags set */
std::unique_ptr<kirvo::Model> changedModel() {
    std::unique_ptr<kirvo::Model> model = getModel();
    // Three different values, so that mixing up two parameters changes the results; with the
    // defaults of 1 it would go unseen. The constants on the next line differ from each other for
    // the same reason.
    model->setParameters({1.3, 0.7, 0.4});
    model->setFixedParameters({0.9, 1.1, 0.6, 1.4});
    model->setTimepoints({0.0, 0.5, 2.0});
    // Flags are written straight into h without calling initialize, so they need not match any
    // state. With four events the pattern is 1, 0, 0, 1, which covers both flag values; with three
    // or fewer only event 0 is set.
    for (int ie = 0; ie < model->ne; ++ie)
        model->h.at(ie) = (ie == 0 || ie == 3) ? 1.0 : 0.0;
    return model;
}

// A fixed evaluation point, identical on every call. The eight true states are positive, rising
// from 0.4 to 0.4 + 0.15 * 7 = 1.45, while the derivative blocks take mixed signs within 0.3 of
// zero.
std::vector<double> somePoint() {
    std::vector<double> x(nx);
    for (int i = 0; i < nx; ++i)
        x[i] = i < 8 ? 0.4 + 0.15 * i : 0.3 * std::sin(1.0 + i);
    return x;
}

// Each operation passes its arguments on unchanged to its free function.
TEST(O2Model, EveryBoundOperationForwardsToItsEquation) {
    std::unique_ptr<kirvo::Model> model = changedModel();
    auto &m = dynamic_cast<Model &>(*model);
    const std::vector<double> x = somePoint();
    std::vector<double> xB(nx), v(nx), sx(nx), Jq(89);
    // Three different patterns, so that swapping xB, v or sx in a forwarded call alters the
    // result. xB cycles through -0.2 to 0.2, v rises from -0.7 to 0.85 and sx falls from 0.3 to
    // -0.32.
    for (int i = 0; i < nx; ++i) {
        xB[i] = 0.1 * (i % 5) - 0.2;
        v[i] = 0.05 * i - 0.7;
        sx[i] = 0.3 - 0.02 * i;
    }
    // Arbitrary numbers stand in for the sparse Jacobian values. That is enough for a forwarding
    // check, because both sides receive the same array.
    for (int q = 0; q < 89; ++q)
        Jq[q] = 0.01 * q - 0.4;
    const double *xs = x.data(), *xBs = xB.data(), *vs = v.data(), *sxs = sx.data();
    const double *p = m.getUnscaledParameters().data();
    const double *k = m.k();
    const double *h = m.h.data();
    std::vector<double> w(27), dwdx(23), dwdp(18);
    // w has to be computed first, as the next two calls read it. These arrays are taken at time 0
    // while the operations below run at t = 0.7; they serve merely as common input to both sides,
    // so the times need not agree.
    QUORVAN_O2_EQ(w)(w.data(), 0.0, xs, p, k, h);
    QUORVAN_O2_EQ(dwdx)(dwdx.data(), 0.0, xs, p, k, h, w.data());
    QUORVAN_O2_EQ(dwdp)(dwdp.data(), 0.0, xs, p, k, h, w.data());
    const double *ws = w.data(), *dx = dwdx.data(), *dp = dwdp.data();
    // Four outputs but a single measurement, matching ny = 4 and nytrue = 1.
    const double y[4] = {0.3, 0.1, -0.2, 0.4}, sigma[4] = {1.7, 0, 0, 0}, my = -0.4;
    const double t = 0.7;
    // One operation called in two ways, through the model and as the free function, each writing
    // to the buffer it is given.
    struct Pair {
        const char *name;
        std::function<void(double *)> viaModel, direct;
    };
    // Both lambdas of a pair must pass identical arguments, or the comparison means nothing.
    // qBdot, dxdotdp and sxdot use position 1 or 2, so a forwarder that always passed 0 would be
    // noticed.
    const std::vector<Pair> pairs = {
        {"x0", [&](double *o) { m.fx0(o, t, p, k); },
         [&](double *o) { QUORVAN_O2_EQ(x0)
                          (o, t, p, k); }},
        {"sx0", [&](double *o) { m.fsx0(o, t, xs, p, k, 0); },
         [&](double *o) { QUORVAN_O2_EQ(sx0)
                          (o, t, xs, p, k, 0); }},
        {"y", [&](double *o) { m.fy(o, t, xs, p, k, h); },
         [&](double *o) { QUORVAN_O2_EQ(y)
                          (o, t, xs, p, k, h); }},
        {"dydx", [&](double *o) { m.fdydx(o, t, xs, p, k, h); },
         [&](double *o) { QUORVAN_O2_EQ(dydx)
                          (o, t, xs, p, k, h); }},
        {"sigmay", [&](double *o) { m.fsigmay(o, t, p, k); },
         [&](double *o) { QUORVAN_O2_EQ(sigmay)
                          (o, t, p, k); }},
        {"Jy", [&](double *o) { m.fJy(o, 0, p, k, y, sigma, &my); },
         [&](double *o) { QUORVAN_O2_EQ(Jy)
                          (o, 0, p, k, y, sigma, &my); }},
        {"dJydy", [&](double *o) { m.fdJydy(o, 0, p, k, y, sigma, &my); },
         [&](double *o) { QUORVAN_O2_EQ(dJydy)
                          (o, 0, p, k, y, sigma, &my); }},
        {"dJydsigma", [&](double *o) { m.fdJydsigma(o, 0, p, k, y, sigma, &my); },
         [&](double *o) { QUORVAN_O2_EQ(dJydsigma)
                          (o, 0, p, k, y, sigma, &my); }},
        {"w", [&](double *o) { m.fw(o, t, xs, p, k, h); },
         [&](double *o) { QUORVAN_O2_EQ(w)
                          (o, t, xs, p, k, h); }},
        {"dwdp", [&](double *o) { m.fdwdp(o, t, xs, p, k, h, ws); },
         [&](double *o) { QUORVAN_O2_EQ(dwdp)
                          (o, t, xs, p, k, h, ws); }},
        {"dwdx", [&](double *o) { m.fdwdx(o, t, xs, p, k, h, ws); },
         [&](double *o) { QUORVAN_O2_EQ(dwdx)
                          (o, t, xs, p, k, h, ws); }},
        {"J", [&](double *o) { m.fJ(o, t, xs, p, k, h, ws, dx); },
         [&](double *o) { QUORVAN_O2_EQ(J)
                          (o, t, xs, p, k, h, ws, dx); }},
        {"JB", [&](double *o) { m.fJB(o, t, xs, p, k, h, xBs, ws, dx); },
         [&](double *o) { QUORVAN_O2_EQ(JB)
                          (o, t, xs, p, k, h, xBs, ws, dx); }},
        {"JDiag", [&](double *o) { m.fJDiag(o, t, xs, p, k, h, ws, dx); },
         [&](double *o) { QUORVAN_O2_EQ(JDiag)
                          (o, t, xs, p, k, h, ws, dx); }},
        {"Jv", [&](double *o) { m.fJv(o, t, xs, p, k, h, vs, ws, dx); },
         [&](double *o) { QUORVAN_O2_EQ(Jv)
                          (o, t, xs, p, k, h, vs, ws, dx); }},
        {"JvB", [&](double *o) { m.fJvB(o, t, xs, p, k, h, xBs, vs, ws, dx); },
         [&](double *o) { QUORVAN_O2_EQ(JvB)
                          (o, t, xs, p, k, h, xBs, vs, ws, dx); }},
        {"root", [&](double *o) { m.froot(o, t, xs, p, k, h); },
         [&](double *o) { QUORVAN_O2_EQ(root)
                          (o, t, xs, p, k, h); }},
        {"xdot", [&](double *o) { m.fxdot(o, t, xs, p, k, h, ws); },
         [&](double *o) { QUORVAN_O2_EQ(xdot)
                          (o, t, xs, p, k, h, ws); }},
        {"xBdot", [&](double *o) { m.fxBdot(o, t, xs, p, k, h, xBs, ws, dx); },
         [&](double *o) { QUORVAN_O2_EQ(xBdot)
                          (o, t, xs, p, k, h, xBs, ws, dx); }},
        {"qBdot", [&](double *o) { m.fqBdot(o, 1, t, xs, p, k, h, xBs, ws, dp); },
         [&](double *o) { QUORVAN_O2_EQ(qBdot)
                          (o, 1, t, xs, p, k, h, xBs, ws, dp); }},
        {"dxdotdp", [&](double *o) { m.fdxdotdp(o, t, xs, p, k, h, 2, ws, dp); },
         [&](double *o) { QUORVAN_O2_EQ(dxdotdp)
                          (o, t, xs, p, k, h, 2, ws, dp); }},
        {"sxdot", [&](double *o) { m.fsxdot(o, t, xs, p, k, h, 1, sxs, ws, dx, Jq.data(), vs); },
         [&](double *o) {
             QUORVAN_O2_EQ(sxdot)(o, t, xs, p, k, h, 1, sxs, ws, dx, Jq.data(), vs);
         }},
    };
    for (auto const &pr : pairs) {
        // Sized for the largest output, a dense 32 by 32 Jacobian of 1024 entries; smaller outputs
        // leave the tail at the sentinel. As both buffers start alike, an entry written on one
        // side only shows up as a difference.
        std::vector<double> got(nx * nx, kSentinel), want(nx * nx, kSentinel);
        pr.viaModel(got.data());
        pr.direct(want.data());
        // Exact equality is right here: the same function run on the same input gives the same
        // bits, so no tolerance is needed.
        EXPECT_EQ(got, want) << pr.name;
        // Keeps the previous check from passing emptily when neither side wrote anything.
        EXPECT_NE(got, std::vector<double>(nx * nx, kSentinel)) << pr.name;
    }
    // The sparse Jacobians write into a SUNMatrix and not a plain array, so they do not fit the
    // table above and are compared here, forward first and then backward.
    for (bool backward : {false, true}) {
        kirvo::SUNMatrixPtr a(SUNSparseMatrix(nx, nx, 89, CSC_MAT, kirvo::sunContext()));
        kirvo::SUNMatrixPtr b(SUNSparseMatrix(nx, nx, 89, CSC_MAT, kirvo::sunContext()));
        if (backward) {
            m.fJSparseB(a.get(), t, xs, p, k, h, xBs, ws, dx);
            QUORVAN_O2_EQ(JSparseB)(b.get(), t, xs, p, k, h, xBs, ws, dx);
        } else {
            m.fJSparse(a.get(), t, xs, p, k, h, ws, dx);
            QUORVAN_O2_EQ(JSparse)(b.get(), t, xs, p, k, h, ws, dx);
        }
        // Values and row indices are compared together, since equal values in different rows would
        // be a different matrix.
        for (int q = 0; q < 89; ++q) {
            EXPECT_EQ(SUNSparseMatrix_Data(a.get())[q], SUNSparseMatrix_Data(b.get())[q]);
            EXPECT_EQ(SUNSparseMatrix_IndexValues(a.get())[q],
                      SUNSparseMatrix_IndexValues(b.get())[q]);
        }
    }
}

// Through the integrator forms: the sensitivity right-hand side of every
// list position reads the sparse Jacobian the model refreshed at position 0.
TEST(O2Model, IntegratorFormsGiveTheSensitivityEquationsOfEveryPosition) {
    std::unique_ptr<kirvo::Model> model = changedModel();
    auto &m = dynamic_cast<kirvo::Model_ODE &>(*model);
    const std::vector<double> xv = somePoint();
    kirvo::KrvVector x(nx), xdot(nx), sx(nx), sxdot(nx);
    for (int i = 0; i < nx; ++i) {
        x.at(i) = xv[i];
        // Not a true sensitivity, just a vector with varied entries. The right-hand side is linear
        // in sx, so any such vector tests it.
        sx.at(i) = 0.2 * std::cos(0.5 * i);
    }
    const double *p = model->getUnscaledParameters().data();
    const double *k = model->k();
    const double *h = model->h.data();
    // J starts at zero so that entries its equation does not write count as structural zeros in
    // the product below.
    std::vector<double> w(27), dwdx(23), dwdp(18), J(nx * nx, 0.0);
    QUORVAN_O2_EQ(w)(w.data(), 0.0, xv.data(), p, k, h);
    QUORVAN_O2_EQ(dwdx)(dwdx.data(), 0.0, xv.data(), p, k, h, w.data());
    QUORVAN_O2_EQ(dwdp)(dwdp.data(), 0.0, xv.data(), p, k, h, w.data());
    // The dense Jacobian serves as a reference that does not pass through the model's sparse
    // matrix, so an outdated or misplaced sparse entry cannot cancel out.
    QUORVAN_O2_EQ(J)(J.data(), 0.0, xv.data(), p, k, h, w.data(), dwdx.data());
    m.fxdot(0.0, x.getNVector(), xdot.getNVector());
    std::vector<double> f(nx, 0.0);
    QUORVAN_O2_EQ(xdot)(f.data(), 0.0, xv.data(), p, k, h, w.data());
    for (int i = 0; i < nx; ++i)
        EXPECT_EQ(xdot.at(i), f[i]) << "xdot " << i;

    // The order matters: position 0 has to come first for this state, because positions 1 and 2
    // reuse the Jacobian it leaves behind.
    for (int ip = 0; ip < 3; ++ip) {
        m.fsxdot(0.0, x.getNVector(), ip, sx.getNVector(), sxdot.getNVector());
        std::vector<double> ref(nx, 0.0);
        QUORVAN_O2_EQ(dxdotdp)(ref.data(), 0.0, xv.data(), p, k, h, ip, w.data(), dwdp.data());
        // Builds J * sx + dxdotdp for this position on top of the parameter derivative already in
        // ref. J is stored by column, so row 2 of column 3 sits at 2 + 32 * 3 = 98.
        for (int r = 0; r < nx; ++r)
            for (int c = 0; c < nx; ++c)
                ref[r] += J[r + nx * c] * sx.at(c);
        // The dense and sparse products may add their terms in a different order, so rounding can
        // differ. The bound is relative for large entries and absolute near zero: for a reference
        // of 2 it is 3e-13.
        for (int r = 0; r < nx; ++r)
            EXPECT_NEAR(sxdot.at(r), ref[r], 1e-13 * (1 + std::fabs(ref[r])))
                << "position " << ip << " row " << r;
    }
    // the four quadrature components of each position, position-major
    kirvo::KrvVector xB(nx), qBdot(4 * 3);
    for (int i = 0; i < nx; ++i)
        xB.at(i) = 0.1 * (i % 7) - 0.3;
    // A single call fills the quadratures of all three positions, whereas the free function below
    // handles one position at a time.
    m.fqBdot(0.0, x.getNVector(), xB.getNVector(), qBdot.getNVector());
    for (int ip = 0; ip < 3; ++ip) {
        double q[4] = {};
        // q is zeroed anew for each position. Component 1 of position 2, for example, is compared
        // with entry 2 * 4 + 1 = 9 of the model's vector.
        QUORVAN_O2_EQ(qBdot)(q, ip, 0.0, xv.data(), p, k, h, xB.data(), w.data(), dwdp.data());
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(qBdot.at(ip * 4 + j), q[j]) << "position " << ip << " component " << j;
    }
}

TEST(O2Model, CloneKeepsClassSettingsAndEquations) {
    std::unique_ptr<kirvo::Model> model = changedModel();
    // Set before cloning, so that the copy is taken from a model whose scaling is not the default
    // either.
    model->setParameterScale(kirvo::ParameterScaling::log10);
    std::unique_ptr<kirvo::Model> copy(model->clone());
    ASSERT_NE(copy, nullptr);
    // typeid of the dereferenced pointer gives the dynamic type, so this demands exactly Model; a
    // dynamic_cast would also accept a class derived from it.
    EXPECT_EQ(typeid(*copy), typeid(Model));
    EXPECT_TRUE(*copy == *model);
    // Compared with the source model and not with literals, so the check holds whether or not
    // changing the scale alters the reported values.
    EXPECT_EQ(copy->getParameters(), model->getParameters());
    EXPECT_EQ(copy->getFixedParameters(), (std::vector<double>{0.9, 1.1, 0.6, 1.4}));
    EXPECT_EQ(copy->getTimepoints(), (std::vector<double>{0.0, 0.5, 2.0}));
    EXPECT_EQ(copy->nx, 32);
    EXPECT_EQ(copy->ne, O2TEST_NE);

    const std::vector<double> xv = somePoint();
    kirvo::KrvVector x(nx), a(nx), b(nx);
    for (int i = 0; i < nx; ++i)
        x.at(i) = xv[i];
    // Evaluating both at the same state checks that the clone computes alike, not just that its
    // settings compare equal. The right-hand side is handed parameters, constants and flags, so a
    // difference in any of them that it uses would show here.
    dynamic_cast<kirvo::Model_ODE &>(*model).fxdot(0.0, x.getNVector(), a.getNVector());
    dynamic_cast<kirvo::Model_ODE &>(*copy).fxdot(0.0, x.getNVector(), b.getNVector());
    for (int i = 0; i < nx; ++i)
        EXPECT_EQ(a.at(i), b.at(i)) << i;

    // The two were equal above, so a difference now shows that the change stayed in the copy and
    // that they do not share parameter storage.
    copy->setParameters({0.1, 0.1, 0.1});
    EXPECT_NE(model->getParameters(), copy->getParameters());
    // destroying through the base pointer releases the sparse Jacobian too
    // (checked by the sanitizer build)
    model.reset();
    // Read after the source model is gone, so the copy must own a Jacobian of its own; a pointer
    // shared with the source would now refer to freed memory.
    EXPECT_EQ(SUNSparseMatrix_NNZ(copy->J.get()), 89);
}

} // namespace
