/*
 * Checks a two-state DAE model, one differential and one algebraic equation, against closed forms
 * written out by hand. Points are wrapped by vec, passed to the model as KrvVector or as raw
 * N_Vector, and the results are compared with jacobian, jacobianB or formulas in the test. Many
 * output buffers are filled with an implausible number first, so that an entry left unwritten or
 * merely added to is noticed. Further tests count how often intermediate quantities are refreshed,
 * and check the errors of operations without an override, the folding of algebraic derivatives,
 * the solver type and cloning.
 */
#include "fixtures/dae_model.h"
#include "support/captured_warnings.h"

#include "kirvo/exception.h"
#include "kirvo/solver_idas.h"
#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kirvo;
using kirvo_test::DaeModel;
using kirvo_test::DaeModelWithoutMassMatrix;

// The vector length follows from the list, so the list must match the model's state count.
KrvVector vec(std::vector<double> const &values) {
    KrvVector v(static_cast<long>(values.size()));
    std::copy(values.begin(), values.end(), v.data());
    return v;
}

/** column-major dense copy of a dense, band or sparse 2 x 2 matrix */
std::vector<double> toDense(SUNMatrix A) {
    // Starts from zero because band and sparse storage may leave out entries, which then count as
    // zero.
    std::vector<double> out(4, 0.0);
    switch (SUNMatGetID(A)) {
    case SUNMATRIX_DENSE:
        std::copy_n(SUNDenseMatrix_Data(A), 4, out.begin());
        break;
    case SUNMATRIX_BAND:
        // Only positions inside the bandwidths are stored; SM_ELEMENT_B on others would address
        // memory that is not part of that column's band.
        for (sunindextype j = 0; j < 2; ++j)
            for (sunindextype i = 0; i < 2; ++i)
                if (i - j <= SUNBandMatrix_LowerBandwidth(A) &&
                    j - i <= SUNBandMatrix_UpperBandwidth(A))
                    out[i + 2 * j] = SM_ELEMENT_B(A, i, j);
        break;
    default: {
        // Read as compressed columns: ptr[j] to ptr[j + 1] bounds column j. The sparse matrices
        // here are created with CSC_MAT; row storage would come out transposed.
        auto const *ptr = SUNSparseMatrix_IndexPointers(A);
        auto const *rows = SUNSparseMatrix_IndexValues(A);
        auto const *data = SUNSparseMatrix_Data(A);
        for (sunindextype j = 0; j < 2; ++j)
            for (sunindextype n = ptr[j]; n < ptr[j + 1]; ++n)
                out[rows[n] + 2 * j] += data[n];
    }
    }
    return out;
}

// Overwrites the whole value storage, including the extra band rows that hold no matrix entry. For
// sparse matrices only the values are filled, up to the allocated capacity, while the index arrays
// stay as created.
void poison(SUNMatrix A) {
    switch (SUNMatGetID(A)) {
    case SUNMATRIX_DENSE:
        std::fill_n(SUNDenseMatrix_Data(A), SUNDenseMatrix_LData(A), 99.0);
        break;
    case SUNMATRIX_BAND:
        std::fill_n(SUNBandMatrix_Data(A),
                    SUNBandMatrix_LDim(A) * SUNBandMatrix_Columns(A), 99.0);
        break;
    default:
        std::fill_n(SUNSparseMatrix_Data(A), SUNSparseMatrix_NNZ(A), 99.0);
    }
}

// ---- a point and the closed forms of the fixture's equations ----

const double kP0 = 2.0, kP1 = 0.5;
// The point is deliberately off the solution: p1 x0^2 = 0.32 against x1 = 0.3, so the algebraic
// residual is 0.02 and not zero.
const std::vector<double> kX{0.8, 0.3};
const std::vector<double> kDx{-0.4, 0.7};
const std::vector<double> kXB{1.5, -0.5};
const std::vector<double> kDxB{0.25, 3.0};
// Differs from 1 so that a factor cj left out of a Jacobian changes the result.
const double kCj = 3.0;

/** dF/dx + cj dF/d(dx), column-major */
std::vector<double> jacobian(double cj) {
    // From F0 = -p0 x1 - dx0 and F1 = p1 x0^2 - x1. With cj = 3 this is {-3, 0.8, -2, -1}, the
    // first two entries being column 0.
    return {-cj, 2.0 * kP1 * kX[0], -kP0, -1.0};
}
/** backward residual's Jacobian, column-major */
std::vector<double> jacobianB(double cj) {
    // The transpose of dF/dx with +cj at (0, 0), where the forward matrix has -cj. With cj = 3 it
    // is {3, -2, 0.8, -1}.
    return {cj, -kP0, 2.0 * kP1 * kX[0], -1.0};
}

TEST(ModelDae, ResidualAndRootsReadTheDerivative) {
    // The arguments 0.5 and 0.05 reappear as the offsets in the first two roots below.
    DaeModel model(kP0, kP1, 1.0, 0.5, 0.05);
    KrvVector x = vec(kX), dx = vec(kDx), res(2);
    N_VConst(99.0, res.getNVector());
    model.fxdot(0.0, &x, &dx, &res);
    // Evaluates to -0.6 + 0.4 = -0.2, so both the state term and the derivative term have to be
    // there.
    EXPECT_DOUBLE_EQ(res.at(0), -kP0 * kX[1] - kDx[0]);
    EXPECT_DOUBLE_EQ(res.at(1), kP1 * kX[0] * kX[0] - kX[1]);
    double root[3] = {99.0, 99.0, 99.0};
    model.froot(0.25, &x, &dx, root);
    EXPECT_DOUBLE_EQ(root[0], 0.5 - kX[0]);
    // This root depends on dx and not on x: -0.4 + 0.05 = -0.35.
    EXPECT_DOUBLE_EQ(root[1], kDx[0] + 0.05);
    EXPECT_DOUBLE_EQ(root[2], 0.25 - 1e3);
    // the integrator forms give the same
    N_VConst(99.0, res.getNVector());
    // The buffer was filled again just before, so this value cannot be left over from the first
    // call.
    model.fxdot(0.0, x.getNVector(), dx.getNVector(), res.getNVector());
    EXPECT_DOUBLE_EQ(res.at(0), -kP0 * kX[1] - kDx[0]);
}

TEST(ModelDae, JacobiansInEveryStorage) {
    DaeModel model(kP0, kP1);
    KrvVector x = vec(kX), dx = vec(kDx), xB = vec(kXB), dxB = vec(kDxB);
    using Make = std::function<SUNMatrix()>;
    // make creates a fresh matrix, call fills it and expected is column-major whatever the
    // storage. The calls capture by reference, so the vectors above must outlive the table.
    struct Case {
        const char *name;
        Make make;
        std::function<void(SUNMatrix)> call;
        std::vector<double> expected;
    };
    Make const dense = [] { return SUNDenseMatrix(2, 2, sunContext()); };
    // Lower and upper bandwidth 1 cover a full 2 x 2 matrix, so the band form can hold the same
    // four entries as the dense one.
    Make const band = [] { return SUNBandMatrix(2, 1, 1, sunContext()); };
    // Room for four nonzeros, enough for the full matrix.
    Make const sparse = [] {
        return SUNSparseMatrix(2, 2, 4, CSC_MAT, sunContext());
    };
    N_Vector const vx = x.getNVector(), vdx = dx.getNVector(),
                   vxB = xB.getNVector(), vdxB = dxB.getNVector();
    std::vector<Case> const cases = {
        {"dense vector form", dense,
         [&](SUNMatrix J) { model.fJ(0.0, kCj, &x, &dx, nullptr, J); },
         jacobian(kCj)},
        {"sparse vector form", sparse,
         [&](SUNMatrix J) { model.fJSparse(0.0, kCj, &x, &dx, nullptr, J); },
         jacobian(kCj)},
        {"band", band,
         [&](SUNMatrix J) { model.fJ(0.0, kCj, vx, vdx, nullptr, J); },
         jacobian(kCj)},
        {"sparse", sparse,
         [&](SUNMatrix J) { model.fJSparse(0.0, kCj, vx, vdx, J); },
         jacobian(kCj)},
        {"dense backward", dense,
         [&](SUNMatrix J) { model.fJB(0.0, kCj, vx, vdx, vxB, vdxB, J); },
         jacobianB(kCj)},
        {"band backward", band,
         [&](SUNMatrix J) { model.fJB(0.0, kCj, vx, vdx, vxB, vdxB, J); },
         jacobianB(kCj)},
        {"sparse backward", sparse,
         [&](SUNMatrix J) {
             model.fJSparseB(0.0, kCj, vx, vdx, vxB, vdxB, J);
         },
         jacobianB(kCj)},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        SUNMatrix J = c.make();
        // Poisoning before the call shows whether the model sets entries or adds to old content.
        poison(J);
        c.call(J);
        std::vector<double> const got = toDense(J);
        // Non-fatal checks, so a mismatch still reaches the destroy call.
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(got[i], c.expected[i]) << "entry " << i;
        SUNMatDestroy(J);
    }
}

TEST(ModelDae, JacobianTimesVectorForms) {
    DaeModel model(kP0, kP1);
    KrvVector x = vec(kX), dx = vec(kDx), xB = vec(kXB), dxB = vec(kDxB);
    // Unequal components with different signs make a swap of rows and columns visible. With J =
    // {-3, 0.8, -2, -1} the product is (1, 2.8); with JB = {3, -2, 0.8, -1} it is (1.4, 0).
    KrvVector v = vec({1.0, -2.0}), out(2);
    auto const J = jacobian(kCj);
    auto const JB = jacobianB(kCj);
    N_VConst(99.0, out.getNVector());
    model.fJv(0.0, &x, &dx, nullptr, &v, &out, kCj);
    // J is column-major, so row 0 consists of elements 0 and 2.
    EXPECT_DOUBLE_EQ(out.at(0), J[0] * 1.0 + J[2] * -2.0);
    EXPECT_DOUBLE_EQ(out.at(1), J[1] * 1.0 + J[3] * -2.0);
    N_VConst(99.0, out.getNVector());
    model.fJvB(0.0, x.getNVector(), dx.getNVector(), xB.getNVector(),
               dxB.getNVector(), v.getNVector(), out.getNVector(), kCj);
    EXPECT_DOUBLE_EQ(out.at(0), JB[0] * 1.0 + JB[2] * -2.0);
    EXPECT_DOUBLE_EQ(out.at(1), JB[1] * 1.0 + JB[3] * -2.0);
}

TEST(ModelDae, DiagonalAlwaysWithoutTheDerivativeTerm) {
    DaeModel model(kP0, kP1);
    KrvVector x = vec(kX), dx = vec(kDx), diag(2);
    // cj 1.0 asked for, 0.0 evaluated: J(0,0) = -cj would read -1
    model.fJDiag(0.0, &diag, 1.0, &x, &dx);
    // An evaluation with cj = 0 may give negative zero, which compares equal to 0.0.
    EXPECT_EQ(diag.at(0), 0.0);
    EXPECT_EQ(diag.at(1), -1.0);

    struct NanDiag : DaeModel {
        using DaeModel::fJDiag;
        // Overrides the raw-pointer form that the vector form calls; the using declaration keeps
        // the vector form visible, as this override would otherwise hide it.
        void fJDiag(realtype *JDiag, realtype, const realtype *,
                    const realtype *, const realtype *, const realtype *,
                    realtype, const realtype *, const realtype *,
                    const realtype *) override {
            // Only the second entry is NaN, so the failure has to be found beyond the first one.
            JDiag[1] = std::numeric_limits<double>::quiet_NaN();
        }
    } nanModel;
    kirvo_test::WarningCapture quiet;
    try {
        nanModel.fJDiag(0.0, &diag, 0.0, &x, &dx);
        ADD_FAILURE() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_STREQ(e.what(), "Evaluation of fJDiag failed!");
    }
}

TEST(ModelDae, ParameterDerivativesAndQuadraturesPerPosition) {
    DaeModel model(kP0, kP1);
    // position 0 is parameter 1, position 1 is parameter 0
    model.setParameterList({1, 0});
    KrvVector x = vec(kX), dx = vec(kDx), xB = vec(kXB), dxB = vec(kDxB);
    std::fill(model.dxdotdp.begin(), model.dxdotdp.end(), 99.0);
    model.fdxdotdp(0.0, &x, &dx);
    // One column of two entries per position in the parameter list. Position 0, parameter 1, gives
    // {0, 0.64} and position 1, parameter 0, gives {-0.3, 0}.
    std::vector<double> const dxdotdp = {0.0, kX[0] * kX[0], -kX[1], 0.0};
    EXPECT_EQ(model.dxdotdp, dxdotdp);

    KrvVector qB(2);
    N_VConst(99.0, qB.getNVector());
    model.fqBdot(0.0, x.getNVector(), dx.getNVector(), xB.getNVector(),
                 dxB.getNVector(), qB.getNVector());
    // nJ = 1: position i at element i
    EXPECT_DOUBLE_EQ(qB.at(0), -kXB[1] * kX[0] * kX[0]);
    EXPECT_DOUBLE_EQ(qB.at(1), kXB[0] * kX[1]);

    KrvVector res(2);
    model.fxBdot(0.0, x.getNVector(), dx.getNVector(), xB.getNVector(),
                 dxB.getNVector(), res.getNVector());
    // Gives 0.25 - 0.4 = -0.15. The second component of dxB enters neither line, because the
    // second equation contains no derivative.
    EXPECT_DOUBLE_EQ(res.at(0), kDxB[0] + 2.0 * kP1 * kX[0] * kXB[1]);
    EXPECT_DOUBLE_EQ(res.at(1), -kP0 * kXB[0] - kXB[1]);
}

TEST(ModelDae, SensitivityResidualWithAndWithoutMassMatrix) {
    // dF/dx sx - M sdx + dF/dp at a point where every term counts
    std::vector<double> const sx = {0.3, -0.7}, sdx = {1.1, 2.0};
    // Taken with cj = 0, since the derivative part is applied separately through the mass matrix.
    auto const J0 = jacobian(0.0);
    // m00 is the one mass matrix entry that can be nonzero; it is 0 for the model without fM,
    // which removes the sdx term from the expected value.
    struct Case {
        bool mass;
        double m00;
    };
    for (Case const c : {Case{true, 1.0}, Case{false, 0.0}}) {
        SCOPED_TRACE(c.mass ? "fM" : "no fM");
        std::unique_ptr<DaeModel> model =
            c.mass ? std::make_unique<DaeModel>(kP0, kP1)
                   : std::make_unique<DaeModelWithoutMassMatrix>(kP0, kP1);
        KrvVector x = vec(kX), dx = vec(kDx), s = vec(sx), sd = vec(sdx),
                  out(2);
        // Old content that the model must replace, checked after the loop.
        std::fill(model->M.begin(), model->M.end(), 7.0);
        Model_DAE &dae = *model;
        // Position 0 has to come first: it refreshes the shared derivatives, and position 1 reuses
        // them, as the refresh counts further down show.
        for (int ip = 0; ip < 2; ++ip) {
            N_VConst(99.0, out.getNVector());
            dae.fsxdot(0.0, x.getNVector(), dx.getNVector(), ip,
                       s.getNVector(), sd.getNVector(), out.getNVector());
            std::vector<double> const dFdp =
                ip == 0 ? std::vector<double>{-kX[1], 0.0}
                        : std::vector<double>{0.0, kX[0] * kX[0]};
            // For ip = 1 with mass matrix this is 1.4 - 1.1 = 0.3, without it 1.4. The second row,
            // 0.24 + 0.7 + 0.64 = 1.58, has no mass term.
            EXPECT_DOUBLE_EQ(out.at(0), J0[0] * sx[0] + J0[2] * sx[1] -
                                            c.m00 * sdx[0] + dFdp[0])
                << ip;
            EXPECT_DOUBLE_EQ(out.at(1),
                             J0[1] * sx[0] + J0[3] * sx[1] + dFdp[1])
                << ip;
        }
        // Column-major and zero apart from the first entry; the 7.0 values must be gone in both
        // variants.
        std::vector<double> const M = {c.m00, 0.0, 0.0, 0.0};
        EXPECT_EQ(model->M, M);
    }
}

/** counts the raw refreshes of w, dwdx and dwdp */
class CountingDaeModel : public DaeModel {
  public:
    using DaeModel::fdwdp;
    using DaeModel::fdwdx;
    using DaeModel::fw;
    // Keyed by quantity. A name that was not called reads as 0, because operator[] inserts a zero
    // count.
    std::map<std::string, int> calls;
    // This and the two overrides below only count and leave their output untouched, so results
    // computed through this class carry no meaning.
    void fw(realtype *, realtype, const realtype *, const realtype *,
            const realtype *, const realtype *) override {
        ++calls["w"];
    }
    void fdwdx(realtype *, realtype, const realtype *, const realtype *,
               const realtype *, const realtype *, const realtype *) override {
        ++calls["dwdx"];
    }
    void fdwdp(realtype *, realtype, const realtype *, const realtype *,
               const realtype *, const realtype *, const realtype *) override {
        ++calls["dwdp"];
    }
};

TEST(ModelDae, EveryFormRefreshesWhatItReads) {
    CountingDaeModel model;
    // Through the base type, name lookup starts in Model_DAE, so overloads hidden in a derived
    // class stay callable.
    Model_DAE &dae = model;
    KrvVector x = vec(kX), dx = vec(kDx), xB = vec(kXB), dxB = vec(kDxB),
              out(2), v = vec({1.0, 1.0});
    N_Vector const vx = x.getNVector(), vdx = dx.getNVector(),
                   vxB = xB.getNVector(), vdxB = dxB.getNVector(),
                   vout = out.getNVector();
    SUNMatrixPtr dense(SUNDenseMatrix(2, 2, sunContext()));
    SUNMatrixPtr sparse(SUNSparseMatrix(2, 2, 4, CSC_MAT, sunContext()));
    double root[3];
    // The three numbers are the expected calls of fw, fdwdx and fdwdp for one call of the named
    // form. For fsxdot at position 0, w is counted twice, once through each derivative refresh; at
    // position 1 nothing is refreshed, so a caller must have evaluated position 0 for the same
    // state before.
    struct Case {
        const char *name;
        std::function<void()> call;
        int w, dwdx, dwdp;
    };
    // fdwdx and fdwdp refresh w first
    std::vector<Case> const cases = {
        {"fxdot", [&] { dae.fxdot(0.0, vx, vdx, vout); }, 1, 0, 0},
        {"froot", [&] { dae.froot(0.0, vx, vdx, root); }, 0, 0, 0},
        {"fJ", [&] { dae.fJ(0.0, 1.0, vx, vdx, nullptr, dense.get()); }, 1,
         1, 0},
        {"fJSparse", [&] { dae.fJSparse(0.0, 1.0, vx, vdx, sparse.get()); },
         1, 1, 0},
        {"fJv",
         [&] { dae.fJv(0.0, vx, vdx, v.getNVector(), vout, 1.0); }, 1, 1, 0},
        {"fJB",
         [&] { dae.fJB(0.0, 1.0, vx, vdx, vxB, vdxB, dense.get()); }, 1, 1,
         0},
        {"fJSparseB",
         [&] { dae.fJSparseB(0.0, 1.0, vx, vdx, vxB, vdxB, sparse.get()); },
         1, 1, 0},
        {"fJvB",
         [&] {
             dae.fJvB(0.0, vx, vdx, vxB, vdxB, v.getNVector(), vout, 1.0);
         },
         1, 1, 0},
        {"fxBdot", [&] { dae.fxBdot(0.0, vx, vdx, vxB, vdxB, vout); }, 1, 1,
         0},
        {"fqBdot", [&] { dae.fqBdot(0.0, vx, vdx, vxB, vdxB, vout); }, 1, 0,
         1},
        {"fdxdotdp", [&] { dae.fdxdotdp(0.0, vx, vdx); }, 1, 0, 1},
        {"fM", [&] { dae.fM(0.0, vx); }, 0, 0, 0},
        {"fsxdot at position 0",
         [&] { dae.fsxdot(0.0, vx, vdx, 0, vx, vdx, vout); }, 2, 1, 1},
        {"fsxdot at position 1",
         [&] { dae.fsxdot(0.0, vx, vdx, 1, vx, vdx, vout); }, 0, 0, 0},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        // Counts are reset per case, otherwise each row would include the refreshes of the rows
        // before it.
        model.calls.clear();
        c.call();
        EXPECT_EQ(model.calls["w"], c.w);
        EXPECT_EQ(model.calls["dwdx"], c.dwdx);
        EXPECT_EQ(model.calls["dwdp"], c.dwdp);
    }
}

/** only what a generated DAE class must provide */
class MinimalDaeModel : public Model_DAE {
  public:
    MinimalDaeModel()
        : Model_DAE(2, 2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 4, 1, 1,
                    SecondOrderMode::none, {1.0, 2.0}, {}, {0, 1}, {1.0, 0.0},
                    {}) {}
    // Returns a new object that the caller has to take over.
    Model *clone() const override { return new MinimalDaeModel(*this); }
    using Model_DAE::fJ;
    using Model_DAE::fJSparse;
    using Model_DAE::fxdot;
    // This override and the next two have empty bodies, so calls to them would leave the output as
    // it was; the test below uses only operations that are not overridden here.
    void fJ(realtype *, realtype, const realtype *, const realtype *,
            const realtype *, const realtype *, realtype, const realtype *,
            const realtype *, const realtype *) override {}
    void fJSparse(SUNMatrix, realtype, const realtype *, const realtype *,
                  const realtype *, const realtype *, realtype,
                  const realtype *, const realtype *,
                  const realtype *) override {}
    void fxdot(realtype *, realtype, const realtype *, const realtype *,
               const realtype *, const realtype *, const realtype *,
               const realtype *) override {}
};

TEST(ModelDae, OperationsWithoutAGeneratedOverride) {
    MinimalDaeModel model;
    Model_DAE &dae = model;
    KrvVector x(2), dx(2), out(2);
    N_Vector const vx = x.getNVector(), vdx = dx.getNVector(),
                   vout = out.getNVector();
    SUNMatrixPtr dense(SUNDenseMatrix(2, 2, sunContext()));
    SUNMatrixPtr sparse(SUNSparseMatrix(2, 2, 4, CSC_MAT, sunContext()));
    double root[1];
    struct Case {
        const char *name;
        std::function<void()> call;
    };
    // The name is part of the expected message, so it must match the operation exactly. For fJB
    // the text reads: Requested functionality is not supported as fJB is not implemented for this
    // model!
    std::vector<Case> const cases = {
        {"fJB", [&] { dae.fJB(0.0, 1.0, vx, vdx, vx, vdx, dense.get()); }},
        {"fJSparseB",
         [&] { dae.fJSparseB(0.0, 1.0, vx, vdx, vx, vdx, sparse.get()); }},
        {"fJDiag", [&] { dae.fJDiag(0.0, &out, 0.0, &x, &dx); }},
        {"fJv", [&] { dae.fJv(0.0, vx, vdx, vx, vout, 1.0); }},
        {"fJvB", [&] { dae.fJvB(0.0, vx, vdx, vx, vdx, vx, vout, 1.0); }},
        {"froot", [&] { dae.froot(0.0, vx, vdx, root); }},
        {"fxBdot", [&] { dae.fxBdot(0.0, vx, vdx, vx, vdx, vout); }},
        {"fqBdot", [&] { dae.fqBdot(0.0, vx, vdx, vx, vdx, vout); }},
        {"fdxdotdp", [&] { dae.fdxdotdp(0.0, vx, vdx); }},
        // position 0 refreshes dxdotdp first, which raises on its own
        {"fsxdot", [&] { dae.fsxdot(0.0, vx, vdx, 1, vx, vdx, vout); }},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only if the call returns normally. ADD_FAILURE is non-fatal, so the
            // remaining operations are still tried.
            ADD_FAILURE() << "no exception";
        } catch (KrvException const &e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Requested functionality is not supported "
                                  "as ") +
                          c.name + " is not implemented for this model!");
        }
    }
    // no mass matrix: all zeros
    std::fill(model.M.begin(), model.M.end(), 5.0);
    // Unlike the operations above, fM does not raise without an override, and it must clear the
    // old 5.0 values.
    dae.fM(0.0, vx);
    EXPECT_EQ(model.M, std::vector<double>(4, 0.0));
}

TEST(ModelDae, AlgebraicObjectiveDerivativesFoldOntoDifferentialStates) {
    // g = p1 x0^2 - x1: sx1 = 2 p1 x0 sx0 + [ip = 1] x0^2, so c0 sx0 + c1 sx1
    // = (c0 + 2 p1 x0 c1) sx0 + c1 x0^2 [ip = 1]
    struct Case {
        // Objective derivatives with respect to x0 and x1. The three cases try each alone and then
        // both together.
        double c0, c1;
    };
    for (auto const &c : {Case{0.7, 0.0}, Case{0.0, -1.3}, Case{0.7, -1.3}}) {
        SCOPED_TRACE(::testing::Message() << c.c0 << " " << c.c1);
        DaeModel model(kP0, kP1);
        KrvVector x = vec(kX), dx = vec(kDx);
        // Changed in place. With c0 = 0.7 and c1 = -1.3 the first entry becomes 0.7 - 0.8 * 1.3 =
        // -0.34 and the second exactly 0.
        double dJdx[2] = {c.c0, c.c1};
        double dJdp[2] = {0.25, 0.5}; // added to
        model.foldAlgebraicDerivatives(0.0, &x, &dx, dJdx, dJdp);
        EXPECT_DOUBLE_EQ(dJdx[0], c.c0 + 2.0 * kP1 * kX[0] * c.c1);
        EXPECT_EQ(dJdx[1], 0.0);
        // The algebraic equation does not contain p0, so the first parameter entry keeps its
        // starting value.
        EXPECT_DOUBLE_EQ(dJdp[0], 0.25);
        // For c1 = -1.3 this is 0.5 - 1.3 * 0.64 = -0.332.
        EXPECT_DOUBLE_EQ(dJdp[1], 0.5 + c.c1 * kX[0] * kX[0]);
    }
    // without a mass matrix the adjoint cannot carry the differential part
    DaeModelWithoutMassMatrix model(kP0, kP1);
    KrvVector x = vec(kX), dx = vec(kDx);
    // There is no algebraic part to fold here; the nonzero differential entry alone must raise.
    double dJdx[2] = {0.7, 0.0}, dJdp[2] = {0.0, 0.0};
    EXPECT_THROW(model.foldAlgebraicDerivatives(0.0, &x, &dx, dJdx, dJdp),
                 KrvException);
}

TEST(ModelDae, SolverIsIdas) {
    DaeModel model;
    auto solver = model.getSolver();
    // dynamic_cast gives null for a solver of another type, so this checks the actual class and
    // not just that a solver exists.
    EXPECT_NE(dynamic_cast<IDASolver *>(solver.get()), nullptr);
}

TEST(ModelDae, CopyKeepsTheScratchForBandJacobians) {
    DaeModel model(kP0, kP1);
    // clone returns a raw owning pointer, which the unique_ptr takes over at once.
    std::unique_ptr<Model> copy(model.clone());
    // The static type is Model; the cast is valid because the object is a copy of a DaeModel.
    auto &dae = static_cast<Model_DAE &>(*copy);
    KrvVector x = vec(kX), dx = vec(kDx);
    SUNMatrix J = SUNBandMatrix(2, 1, 1, sunContext());
    // Called on the copy, so the band path must work with what the copy itself holds.
    dae.fJ(0.0, kCj, x.getNVector(), dx.getNVector(), nullptr, J);
    EXPECT_EQ(toDense(J), jacobian(kCj));
    SUNMatDestroy(J);
}

} // namespace
