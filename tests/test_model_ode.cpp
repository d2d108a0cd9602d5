/*
 * Checks how an ODE model evaluates its right-hand side, roots, Jacobians, sensitivities and
 * backward equations, in the integrator form on N_Vector and the form called through Model. Most
 * tests fill the output with a marker value, evaluate an OdeAdapterModel, copy the result into a
 * plain column-major array and compare it with a closed form from the fixture's static functions.
 * The fixture's counters show which of the caches w, dwdx and dwdp were refreshed, and its NaN
 * switches drive the finiteness checks. Sensitivity evaluations depend on call order: list
 * position 0 fills the caches that later positions read. A minimal second model, BareOdeModel,
 * shows what happens when an operation is not overridden.
 */
#include "fixtures/odeadapter_model.h"
#include "support/captured_warnings.h"

#include "kirvo/exception.h"
#include "kirvo/solver_cvodes.h"
#include "kirvo/symbolic_functions.h"
#include "kirvo/vector.h"

#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace kirvo;
using kirvo::test::OdeAdapterModel;
using kirvo_test::WarningCapture;

namespace {

// Number of states. Square matrices in these tests are flattened column by column, so entry (i, j)
// sits at i + j * kN; entry (2, 1) is at index 5.
constexpr int kN = 3;
constexpr double kT = 0.7;
// The two states differ in every component, so a result computed from values cached for kXa cannot
// pass as the result for kXb.
const std::vector<double> kXa{1.2, 0.4, -0.9};
const std::vector<double> kXb{0.3, 1.5, 2.0};
// Serves as the direction for Jacobian products and as the adjoint state xB. kSx below is the
// sensitivity vector and also the direction vB, so cases that take two vectors at once get
// different ones.
const std::vector<double> kV{1.0, -2.0, 0.5};
const std::vector<double> kSx{0.3, -0.7, 1.1};

SUNMatrixPtr makeDense() {
    return SUNMatrixPtr(SUNDenseMatrix(kN, kN, sunContext()));
}
SUNMatrixPtr makeBand(int mu, int ml) {
    return SUNMatrixPtr(SUNBandMatrix(kN, mu, ml, sunContext()));
}
// nnz is the capacity for entries, not the number in use; the last index pointer tells how many
// entries the model stored. CSC means the pointers delimit columns and the index array holds row
// numbers.
SUNMatrixPtr makeSparse(int nnz) {
    return SUNMatrixPtr(SUNSparseMatrix(kN, kN, nnz, CSC_MAT, sunContext()));
}

// Copies the values, so an evaluation that wrote to its input vector would not alter the shared
// constants.
KrvVector vec(std::vector<double> const &values) {
    KrvVector v(static_cast<long>(values.size()));
    std::copy(values.begin(), values.end(), v.data());
    return v;
}

// An entry that the evaluation fails to write, or adds to without clearing first, keeps the 99 and
// misses the expected value.
void poison(N_Vector v) { N_VConst(99.0, v); }

// Fills the whole storage of the matrix, not just the entries that belong to its pattern. A sparse
// matrix is unreadable afterwards until the model has written its index pointers, so toDense may
// only follow an evaluation.
void poison(SUNMatrix A) {
    switch (SUNMatGetID(A)) {
    case SUNMATRIX_DENSE:
        std::fill_n(SUNDenseMatrix_Data(A), SUNDenseMatrix_LData(A), 99.0);
        break;
    case SUNMATRIX_BAND:
        // The storage has LDim rows per column, which includes padding that corresponds to no
        // matrix entry. Filling it too lets the band test see whether the model clears the
        // padding.
        std::fill_n(SUNBandMatrix_Data(A),
                    SUNBandMatrix_LDim(A) * SUNBandMatrix_Columns(A), 99.0);
        break;
    default:
        std::fill_n(SUNSparseMatrix_Data(A), SUNSparseMatrix_NNZ(A), 99.0);
        // 99 is no valid row among three, so an index left over from here would stand out. CSC
        // storage has one more pointer than columns, hence kN + 1 below.
        std::fill_n(SUNSparseMatrix_IndexValues(A), SUNSparseMatrix_NNZ(A),
                    99);
        std::fill_n(SUNSparseMatrix_IndexPointers(A), kN + 1, 99);
    }
}

/** column-major dense copy of any of the three matrix kinds */
std::vector<double> toDense(SUNMatrix A) {
    // Starting from zero makes entries outside the band or absent from the sparse pattern read as
    // 0, so one closed form serves all three formats.
    std::vector<double> out(kN * kN, 0.0);
    switch (SUNMatGetID(A)) {
    case SUNMATRIX_DENSE:
        std::copy_n(SUNDenseMatrix_Data(A), kN * kN, out.begin());
        break;
    case SUNMATRIX_BAND: {
        auto const mu = SUNBandMatrix_UpperBandwidth(A);
        auto const ml = SUNBandMatrix_LowerBandwidth(A);
        // Column j stores rows j - mu to j + ml, clipped to the matrix. With mu = ml = 1, column 0
        // gives rows 0 and 1, and column 2 gives rows 1 and 2. Reading outside these bounds would
        // pick up padding or a neighbouring column.
        for (sunindextype j = 0; j < kN; ++j)
            for (sunindextype i = std::max<sunindextype>(0, j - mu);
                 i <= std::min<sunindextype>(kN - 1, j + ml); ++i)
                out[i + j * kN] = SM_ELEMENT_B(A, i, j);
        break;
    }
    default: {
        auto const *ptr = SUNSparseMatrix_IndexPointers(A);
        auto const *rows = SUNSparseMatrix_IndexValues(A);
        auto const *values = SUNSparseMatrix_Data(A);
        // Entries ptr[j] up to but excluding ptr[j + 1] belong to column j. Values are added
        // rather than assigned, so a row listed twice in a column shows up as a wrong sum instead
        // of being hidden.
        for (sunindextype j = 0; j < kN; ++j)
            for (sunindextype n = ptr[j]; n < ptr[j + 1]; ++n)
                out[rows[n] + j * kN] += values[n];
    }
    }
    return out;
}

// Returns a copy because the cases below read vectors that are local to their lambdas and gone
// once the lambda returns.
std::vector<double> nvValues(N_Vector v) {
    double const *d = N_VGetArrayPointer(v);
    return std::vector<double>(d, d + N_VGetLength(v));
}

// ---- closed forms from the model's equations, not from its caches ----

const double kP[2] = {0.5, 2.0};
const double kK[1] = {3.0};
// The closed form of the right-hand side takes these flags, while the model reads its own member
// h. Tests that compare the two therefore set model.h to the same 1 and 0 first.
const double kH[2] = {1.0, 0.0};

// The fixture returns the Jacobian row by row, and this reorders it by column. Entry (0, 1) moves
// from index 1 to index 3.
std::vector<double> denseJ(const double *x) {
    auto const Jr = OdeAdapterModel::jacobian(kT, x, kP);
    std::vector<double> out(kN * kN);
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
            out[i + j * kN] = Jr[i * kN + j];
    return out;
}

// No reordering is needed beyond the sign: index j * kN + i of the row-major J is entry (j, i),
// and the same index in column-major order is entry (i, j) of the transpose. So out[3], which is
// entry (0, 1), becomes -J(1, 0).
std::vector<double> denseMinusJT(const double *x) {
    auto const Jr = OdeAdapterModel::jacobian(kT, x, kP);
    std::vector<double> out(kN * kN);
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
            out[i + j * kN] = -Jr[j * kN + i];
    return out;
}

// Expects the column-major layout of toDense and denseJ; passing a row-major array would silently
// multiply by the transpose.
std::vector<double> matVec(std::vector<double> const &colMajor,
                           std::vector<double> const &v) {
    std::vector<double> out(kN, 0.0);
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
            out[i] += colMajor[i + j * kN] * v[j];
    return out;
}

// The size check uses ASSERT, which leaves this helper before the loop could index past the
// shorter vector, but does not end the calling test. The tolerance is absolute. A NaN in the
// result fails as well, since no comparison with NaN holds, and that is how a read from a poisoned
// cache is noticed.
void expectNear(std::vector<double> const &actual,
                std::vector<double> const &expected, const char *what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-12)
            << what << " entry " << i;
}

// ---- one evaluation per case: refresh counts and closed form ----

struct EvalCase {
    // Becomes part of the test name, so it has to be unique in the list and consist of letters,
    // digits and underscores.
    std::string name;
    // Creates and poisons its own output, evaluates once at the given state and returns a flat
    // copy of the result. The test calls it twice with different states, so it must not keep
    // anything between calls.
    std::function<std::vector<double>(OdeAdapterModel &, KrvVector &)> run;
    // Takes just the state, since time, parameters, constants and flags are fixed by kT, kP, kK
    // and kH.
    std::function<std::vector<double>(const double *x)> expected;
    // The three counts are the refreshes of w, dwdx and dwdp expected from a single run. They are
    // compared exactly, so a needless refresh fails just like a missing one.
    int nfw;
    int nfdwdx;
    int nfdwdp;
};

// GoogleTest uses this to print the parameter of a failing case by name instead of dumping its
// bytes.
std::ostream &operator<<(std::ostream &os, EvalCase const &c) {
    return os << c.name;
}

std::vector<double> dxdotdpAt(const double *x) {
    // both list positions, one column after the other
    auto const c0 = OdeAdapterModel::dxdotdpColumn(x, 0);
    // The result has six entries, parameter 0 first and parameter 1 second, which matches
    // model.dxdotdp only while the parameter list is in that order.
    auto const c1 = OdeAdapterModel::dxdotdpColumn(x, 1);
    std::vector<double> out(c0.begin(), c0.end());
    out.insert(out.end(), c1.begin(), c1.end());
    return out;
}

// Forward sensitivity equation: the Jacobian times kSx plus the derivative with respect to one
// parameter. ip is the index of the model parameter, not a position in the parameter list.
std::vector<double> sxdotAt(const double *x, int ip) {
    auto out = matVec(denseJ(x), kSx);
    auto const col = OdeAdapterModel::dxdotdpColumn(x, ip);
    for (int i = 0; i < kN; ++i)
        out[i] += col[i];
    return out;
}

std::vector<double> qBdotAt(const double *x) {
    // -xB . dxdotdp(:, ip) for both list positions
    std::vector<double> out;
    for (int ip = 0; ip < 2; ++ip) {
        auto const col = OdeAdapterModel::dxdotdpColumn(x, ip);
        double q = 0.0;
        for (int i = 0; i < kN; ++i)
            q -= kV[i] * col[i];
        out.push_back(q);
    }
    return out;
}

// Builds one case per evaluation form. Forms that compute the same quantity, such as the
// integrator and the vector form or dense, band and sparse storage, share a closed form and the
// same expected counts.
std::vector<EvalCase> evalCases() {
    auto const rhs = [](const double *x) {
        auto r = OdeAdapterModel::rhs(kT, x, kP, kK, kH);
        return std::vector<double>(r.begin(), r.end());
    };
    // Adapts a call that fills a matrix to the signature of EvalCase::run. Each run gets a new
    // poisoned matrix, so nothing written for the first state can reach the second result. The
    // returned lambda outlives this function's arguments and therefore captures both by value.
    auto const withMatrix = [](std::function<SUNMatrixPtr()> make,
                               std::function<void(OdeAdapterModel &,
                                                  KrvVector &, SUNMatrix)>
                                   call) {
        return [make, call](OdeAdapterModel &m, KrvVector &x) {
            auto A = make();
            poison(A.get());
            call(m, x, A.get());
            return toDense(A.get());
        };
    };
    auto const dense = [] { return makeDense(); };
    // Bandwidths of 1 hold all seven entries the model can have on and next to the diagonal, so
    // the band result must equal the full closed form.
    auto const band = [] { return makeBand(1, 1); };
    // Room for all nine entries, two more than the model writes, so the result is right only if
    // the index pointers bound the used part.
    auto const sparse = [] { return makeSparse(9); };

    return {
        {"fxdot_integrator",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector xdot(kN);
             poison(xdot.getNVector());
             m.fxdot(kT, x.getNVector(), xdot.getNVector());
             return nvValues(xdot.getNVector());
         },
         rhs, 1, 0, 0},
        {"fxdot_vector",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector xdot(kN), dx(kN);
             poison(xdot.getNVector());
             // The call through the base class takes KrvVector pointers and a dx argument. It has
             // to give the same values and refresh counts as the integrator form above.
             static_cast<Model &>(m).fxdot(kT, &x, &dx, &xdot);
             return nvValues(xdot.getNVector());
         },
         rhs, 1, 0, 0},
        {"froot_integrator",
         [](OdeAdapterModel &m, KrvVector &x) {
             // The model has two root functions, each a state minus the time. At kXb they are 0.3
             // - 0.7 = -0.4 and 1.5 - 0.7 = 0.8. None of them reads w, so all expected counts are
             // 0.
             std::vector<double> root(2, 99.0);
             m.froot(kT, x.getNVector(), root.data());
             return root;
         },
         [](const double *x) {
             return std::vector<double>{x[0] - kT, x[1] - kT};
         },
         0, 0, 0},
        {"froot_vector",
         [](OdeAdapterModel &m, KrvVector &x) {
             std::vector<double> root(2, 99.0);
             KrvVector dx(kN);
             static_cast<Model &>(m).froot(kT, &x, &dx, root.data());
             return root;
         },
         [](const double *x) {
             return std::vector<double>{x[0] - kT, x[1] - kT};
         },
         0, 0, 0},
        {"fJ_integrator_dense",
         withMatrix(dense,
                    [](OdeAdapterModel &m, KrvVector &x, SUNMatrix A) {
                        // The third argument is null, so this form must work out the Jacobian
                        // without reading it.
                        m.fJ(kT, x.getNVector(), nullptr, A);
                    }),
         denseJ, 1, 1, 0},
        {"fJ_integrator_band",
         withMatrix(band,
                    [](OdeAdapterModel &m, KrvVector &x, SUNMatrix A) {
                        m.fJ(kT, x.getNVector(), nullptr, A);
                    }),
         denseJ, 1, 1, 0},
        {"fJ_vector",
         withMatrix(dense,
                    [](OdeAdapterModel &m, KrvVector &x, SUNMatrix A) {
                        KrvVector dx(kN), xdot(kN);
                        // The scalar 1.0 must leave the result alone: the expected matrix is the
                        // plain Jacobian, with no multiple of the identity added or subtracted.
                        static_cast<Model &>(m).fJ(kT, 1.0, &x, &dx, &xdot,
                                                   A);
                    }),
         denseJ, 1, 1, 0},
        {"fJSparse_integrator",
         withMatrix(sparse,
                    [](OdeAdapterModel &m, KrvVector &x, SUNMatrix A) {
                        m.fJSparse(kT, x.getNVector(), A);
                    }),
         denseJ, 1, 1, 0},
        {"fJSparse_vector",
         withMatrix(sparse,
                    [](OdeAdapterModel &m, KrvVector &x, SUNMatrix A) {
                        KrvVector dx(kN), xdot(kN);
                        static_cast<Model &>(m).fJSparse(kT, 1.0, &x, &dx,
                                                         &xdot, A);
                    }),
         denseJ, 1, 1, 0},
        {"fJDiag_integrator",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector d(kN);
             poison(d.getNVector());
             m.fJDiag(kT, d.getNVector(), x.getNVector());
             return nvValues(d.getNVector());
         },
         [](const double *x) {
             auto const J = denseJ(x);
             // Diagonal entries of a column-major 3 by 3 matrix lie at i + 3 * i, that is 0, 4 and
             // 8.
             return std::vector<double>{J[0], J[4], J[8]};
         },
         1, 1, 0},
        {"fJDiag_vector",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector d(kN), dx(kN);
             poison(d.getNVector());
             static_cast<Model &>(m).fJDiag(kT, &d, 1.0, &x, &dx);
             return nvValues(d.getNVector());
         },
         [](const double *x) {
             auto const J = denseJ(x);
             return std::vector<double>{J[0], J[4], J[8]};
         },
         1, 1, 0},
        {"fJv_integrator",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector v = vec(kV), Jv(kN);
             poison(Jv.getNVector());
             m.fJv(v.getNVector(), Jv.getNVector(), kT, x.getNVector());
             return nvValues(Jv.getNVector());
         },
         [](const double *x) { return matVec(denseJ(x), kV); }, 1, 1, 0},
        {"fJv_vector",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector v = vec(kV), Jv(kN), dx(kN), xdot(kN);
             poison(Jv.getNVector());
             static_cast<Model &>(m).fJv(kT, &x, &dx, &xdot, &v, &Jv, 1.0);
             return nvValues(Jv.getNVector());
         },
         [](const double *x) { return matVec(denseJ(x), kV); }, 1, 1, 0},
        {"fdxdotdp_integrator",
         [](OdeAdapterModel &m, KrvVector &x) {
             // There is no output argument here; the result goes into the model's member dxdotdp,
             // so the poison has to go there and the member is returned as a copy.
             std::fill(m.dxdotdp.begin(), m.dxdotdp.end(), 99.0);
             m.fdxdotdp(kT, x.getNVector());
             return m.dxdotdp;
         },
         [](const double *x) { return dxdotdpAt(x); },
         1, 0, 1},
        {"fdxdotdp_vector",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector dx(kN);
             std::fill(m.dxdotdp.begin(), m.dxdotdp.end(), 99.0);
             static_cast<Model &>(m).fdxdotdp(kT, &x, &dx);
             return m.dxdotdp;
         },
         [](const double *x) { return dxdotdpAt(x); },
         1, 0, 1},
        {"fsxdot_position0",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector sx = vec(kSx), sxdot(kN);
             poison(sxdot.getNVector());
             // Position 0 refreshes everything the sweep needs. The expected counts 2, 1, 1 are
             // the sum of those for fdxdotdp (1, 0, 1) and fJSparse (1, 1, 0), with w refreshed
             // once for each.
             m.fsxdot(kT, x.getNVector(), 0, sx.getNVector(),
                      sxdot.getNVector());
             return nvValues(sxdot.getNVector());
         },
         [](const double *x) { return sxdotAt(x, 0); }, 2, 1, 1},
        {"fJB_dense",
         withMatrix(dense,
                    [](OdeAdapterModel &m, KrvVector &x, SUNMatrix A) {
                        KrvVector xB = vec(kV);
                        // xB is passed because the signature has it; the expected matrix, the
                        // negative transpose of J, does not depend on it.
                        m.fJB(kT, x.getNVector(), xB.getNVector(), nullptr,
                              A);
                    }),
         denseMinusJT, 1, 1, 0},
        {"fJB_band",
         withMatrix(band,
                    [](OdeAdapterModel &m, KrvVector &x, SUNMatrix A) {
                        KrvVector xB = vec(kV);
                        m.fJB(kT, x.getNVector(), xB.getNVector(), nullptr,
                              A);
                    }),
         denseMinusJT, 1, 1, 0},
        {"fJSparseB",
         withMatrix(sparse,
                    [](OdeAdapterModel &m, KrvVector &x, SUNMatrix A) {
                        KrvVector xB = vec(kV);
                        m.fJSparseB(kT, x.getNVector(), xB.getNVector(),
                                    nullptr, A);
                    }),
         denseMinusJT, 1, 1, 0},
        {"fJvB",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector vB = vec(kSx), xB = vec(kV), JvB(kN);
             poison(JvB.getNVector());
             // vB and xB hold different values, and the expected product uses vB alone. Swapping
             // the two inside the model would give the product with kV instead.
             m.fJvB(vB.getNVector(), JvB.getNVector(), kT, x.getNVector(),
                    xB.getNVector());
             return nvValues(JvB.getNVector());
         },
         [](const double *x) { return matVec(denseMinusJT(x), kSx); }, 1, 1,
         0},
        {"fxBdot",
         [](OdeAdapterModel &m, KrvVector &x) {
             KrvVector xB = vec(kV), xBdot(kN);
             poison(xBdot.getNVector());
             m.fxBdot(kT, x.getNVector(), xB.getNVector(),
                      xBdot.getNVector());
             return nvValues(xBdot.getNVector());
         },
         [](const double *x) { return matVec(denseMinusJT(x), kV); }, 1, 1,
         0},
        {"fqBdot",
         [](OdeAdapterModel &m, KrvVector &x) {
             // One entry for each of the two parameters. The fixture's default model has a single
             // objective, so no further blocks follow.
             KrvVector xB = vec(kV), qBdot(2);
             poison(qBdot.getNVector());
             m.fqBdot(kT, x.getNVector(), xB.getNVector(),
                      qBdot.getNVector());
             return nvValues(qBdot.getNVector());
         },
         qBdotAt, 1, 0, 1},
    };
}

// Runs every entry of evalCases through the same two-pass check.
class ModelOdeEvaluation : public ::testing::TestWithParam<EvalCase> {};

// Each evaluation refreshes exactly the auxiliary arrays it reads for the
// given t and x, zero-fills its output and writes the closed form. Stale
// caches are poisoned with NaN, outputs with 99.
TEST_P(ModelOdeEvaluation, RefreshesCachesAndZeroFillsOutput) {
    auto const &c = GetParam();
    OdeAdapterModel model;
    model.h = {1.0, 0.0};
    KrvVector xa = vec(kXa), xb = vec(kXb);

    // The first pass leaves the caches filled for another state, as in a running integration. Its
    // result is not checked.
    c.run(model, xa);
    std::fill(model.w.begin(), model.w.end(), getNaN());
    std::fill(model.dwdx.begin(), model.dwdx.end(), getNaN());
    std::fill(model.dwdp.begin(), model.dwdp.end(), getNaN());
    // The counters are reset after the first pass, so the comparison at the end covers the second
    // one alone.
    model.nfw = model.nfdwdx = model.nfdwdp = 0;

    // Any cache that is read without being refreshed now contributes a NaN, which fails the
    // comparison even if the counts happen to fit.
    auto const out = c.run(model, xb);
    expectNear(out, c.expected(kXb.data()), c.name.c_str());
    EXPECT_EQ(model.nfw, c.nfw);
    EXPECT_EQ(model.nfdwdx, c.nfdwdx);
    EXPECT_EQ(model.nfdwdp, c.nfdwdp);
}

INSTANTIATE_TEST_SUITE_P(
    AllForms, ModelOdeEvaluation, ::testing::ValuesIn(evalCases()),
    [](::testing::TestParamInfo<EvalCase> const &info) {
        return info.param.name;
    });

// A sparse matrix with room for more entries than the model writes has every
// unwritten value and row index cleared, not left at old contents.
TEST(ModelOde, SparseJacobianClearsUnwrittenEntries) {
    OdeAdapterModel model;
    KrvVector x = vec(kXa);
    auto A = makeSparse(9);
    poison(A.get());
    model.fJSparse(kT, x.getNVector(), A.get());
    // The last index pointer equals the number of stored entries, 7, so positions 7 and 8 are the
    // unused ones that the loop inspects.
    EXPECT_EQ(SUNSparseMatrix_IndexPointers(A.get())[kN], 7);
    for (int n = 7; n < 9; ++n) {
        EXPECT_EQ(SUNSparseMatrix_Data(A.get())[n], 0.0);
        EXPECT_EQ(SUNSparseMatrix_IndexValues(A.get())[n], 0);
    }
}

// All Jacobian forms agree with central differences of the right-hand side.
TEST(ModelOde, JacobianFormsAgreeWithFiniteDifferences) {
    OdeAdapterModel model;
    model.h = {1.0, 0.0};
    KrvVector x = vec(kXa);

    std::vector<double> fd(kN * kN);
    // For central differences the truncation error shrinks with the square of the step, while
    // rounding grows as about 1e-16 / 1e-6 = 1e-10. Both stay well below the 1e-8 allowed in the
    // comparisons.
    double const step = 1e-6;
    // Moving state j up and down by the step gives column j of the Jacobian. The right-hand side
    // must refresh its caches on each call, as the two states alternate.
    for (int j = 0; j < kN; ++j) {
        KrvVector xp = vec(kXa), xm = vec(kXa), fp(kN), fm(kN);
        xp.at(j) += step;
        xm.at(j) -= step;
        model.fxdot(kT, xp.getNVector(), fp.getNVector());
        model.fxdot(kT, xm.getNVector(), fm.getNVector());
        for (int i = 0; i < kN; ++i)
            fd[i + j * kN] = (fp.at(i) - fm.at(i)) / (2 * step);
    }

    auto dense = makeDense();
    auto band = makeBand(1, 1);
    // Capacity for exactly the seven entries the model writes, with no spare room, in contrast to
    // the nine used elsewhere.
    auto sparse = makeSparse(7);
    model.fJ(kT, x.getNVector(), nullptr, dense.get());
    model.fJ(kT, x.getNVector(), nullptr, band.get());
    model.fJSparse(kT, x.getNVector(), sparse.get());
    for (auto *A : {dense.get(), band.get(), sparse.get()}) {
        auto const J = toDense(A);
        for (int n = 0; n < kN * kN; ++n)
            EXPECT_NEAR(J[n], fd[n], 1e-8) << "matrix id " << SUNMatGetID(A)
                                            << " entry " << n;
    }

    // The product is compared with the product of the difference matrix, so it is checked without
    // relying on the model's own assembled Jacobian.
    KrvVector v = vec(kV), Jv(kN);
    model.fJv(v.getNVector(), Jv.getNVector(), kT, x.getNVector());
    auto const fdv = matVec(fd, kV);
    for (int i = 0; i < kN; ++i)
        EXPECT_NEAR(Jv.at(i), fdv[i], 1e-8);

    // backward forms are -J^T
    auto denseB = makeDense();
    KrvVector xB = vec(kV);
    model.fJB(kT, x.getNVector(), xB.getNVector(), nullptr, denseB.get());
    auto const JB = toDense(denseB.get());
    // The indices are swapped on the right: entry (i, j) of the backward Jacobian belongs to entry
    // (j, i) of the differences.
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
            EXPECT_NEAR(JB[i + j * kN], -fd[j + i * kN], 1e-8);
}

// ---- band storage, checked against the storage layout itself ----

struct BandCase {
    // mu is the number of stored diagonals above the main one and ml the number below it.
    int mu;
    int ml;
};

// Used both for test names and for printing, so BandCase{0, 1} appears as mu0_ml1 in each place.
std::string bandName(BandCase const &c) {
    return "mu" + std::to_string(c.mu) + "_ml" + std::to_string(c.ml);
}

void PrintTo(BandCase const &c, std::ostream *os) { *os << bandName(c); }

class ModelOdeBand : public ::testing::TestWithParam<BandCase> {};

// Reads the raw band storage instead of going through toDense, so values written to the wrong
// place or into the padding are caught. Bandwidths narrower than the Jacobian's pattern require
// the entries outside the band to be dropped rather than written into neighbouring storage.
TEST_P(ModelOdeBand, StoresExactlyTheInBandEntries) {
    auto const [mu, ml] = GetParam();
    OdeAdapterModel model;
    KrvVector x = vec(kXa), xB = vec(kV);
    auto const J = denseJ(kXa.data());
    auto const JB = denseMinusJT(kXa.data());

    // The bandwidths apply to the matrix being stored. With mu = 0 and ml = 1 the backward pass
    // keeps the subdiagonal of -J^T, which comes from the superdiagonal of J.
    for (bool backward : {false, true}) {
        auto A = makeBand(mu, ml);
        poison(A.get());
        if (backward)
            model.fJB(kT, x.getNVector(), xB.getNVector(), nullptr, A.get());
        else
            model.fJ(kT, x.getNVector(), nullptr, A.get());
        auto const &src = backward ? JB : J;

        // column j starts at j*ldim; entry (i, j) sits at row i - j + smu
        auto const ldim = SUNBandMatrix_LDim(A.get());
        // SUNDIALS reserves extra upper diagonals for factorisation, so smu can exceed mu. For mu
        // = ml = 1 and three columns, smu is min(2, 1 + 1) = 2 and ldim is 2 + 1 + 1 = 4. Entry
        // (0, 1) then sits at 1 * 4 + (0 - 1 + 2) = 5.
        auto const smu = SUNBandMatrix_StoredUpperBandwidth(A.get());
        std::vector<double> expected(ldim * kN, 0.0);
        for (int j = 0; j < kN; ++j)
            for (int i = 0; i < kN; ++i)
                if (i >= j - mu && i <= j + ml)
                    expected[j * ldim + (i - j + smu)] = src[i + j * kN];
        double const *data = SUNBandMatrix_Data(A.get());
        // Covers the padding too, where 0 is expected although the matrix was filled with 99. For
        // bandwidths of 1 that is five of twelve slots.
        for (sunindextype n = 0; n < ldim * kN; ++n)
            EXPECT_EQ(data[n], expected[n])
                << (backward ? "JB" : "J") << " storage " << n;
    }
}

// The pairs cover the exact tridiagonal shape, each side missing, the diagonal alone, and a band
// wide enough for the full matrix.
INSTANTIATE_TEST_SUITE_P(Bandwidths, ModelOdeBand,
                         ::testing::Values(BandCase{1, 1}, BandCase{0, 1},
                                           BandCase{1, 0}, BandCase{0, 0},
                                           BandCase{2, 2}),
                         [](auto const &info) { return bandName(info.param); });

// ---- finiteness of Jacobians: a NaN anywhere in the stored entries ----

enum class Kind { dense, band, sparse, denseB, bandB, sparseB };

struct NanCase {
    // Selects both the storage format and whether the forward or the backward Jacobian is
    // evaluated.
    Kind kind;
    int position; // dense column-major index, or sparse value index
};

std::ostream &operator<<(std::ostream &os, NanCase const &c) {
    return os << static_cast<int>(c.kind) << "/" << c.position;
}

// Gives 46 cases: nine positions each for the two dense kinds and seven each for the two band and
// two sparse kinds.
std::vector<NanCase> nanCases() {
    std::vector<NanCase> cases;
    for (int n = 0; n < kN * kN; ++n) {
        cases.push_back({Kind::dense, n});
        cases.push_back({Kind::denseB, n});
        // Splits the column-major index into row and column. Index 5 is entry (2, 1) and lies in
        // the band; index 6 is entry (0, 2) and is skipped, because a NaN there would never be
        // stored.
        int const i = n % kN, j = n / kN;
        if (std::abs(i - j) <= 1) { // stored by a tridiagonal band matrix
            cases.push_back({Kind::band, n});
            cases.push_back({Kind::bandB, n});
        }
    }
    for (int n = 0; n < 7; ++n) {
        cases.push_back({Kind::sparse, n});
        cases.push_back({Kind::sparseB, n});
    }
    return cases;
}

class ModelOdeJacobianFinite : public ::testing::TestWithParam<NanCase> {};

TEST_P(ModelOdeJacobianFinite, NaNAnywhereIsReported) {
    auto const c = GetParam();
    OdeAdapterModel model;
    // The check also looks at the time points, so they are set to finite values to keep them from
    // adding a warning.
    model.setTimepoints({0.0, 1.0});
    KrvVector x = vec(kXa), xB = vec(kV);
    bool const sparse = c.kind == Kind::sparse || c.kind == Kind::sparseB;
    // The capacity of seven matches the sparse positions 0 to 6 from nanCases, so each stored
    // value is hit once.
    SUNMatrixPtr A = sparse ? makeSparse(7)
                     : (c.kind == Kind::band || c.kind == Kind::bandB)
                         ? makeBand(1, 1)
                         : makeDense();

    // Captures by reference, so the second call sees the NaN position that is set on the model in
    // between.
    auto evaluate = [&] {
        switch (c.kind) {
        case Kind::dense:
        case Kind::band:
            model.fJ(kT, x.getNVector(), nullptr, A.get());
            break;
        case Kind::sparse:
            model.fJSparse(kT, x.getNVector(), A.get());
            break;
        case Kind::denseB:
        case Kind::bandB:
            model.fJB(kT, x.getNVector(), xB.getNVector(), nullptr, A.get());
            break;
        case Kind::sparseB:
            model.fJSparseB(kT, x.getNVector(), xB.getNVector(), nullptr,
                            A.get());
            break;
        }
    };

    {
        // The block ends this capture before the second one starts. The finite run shows that the
        // later warning comes from the injected NaN and not from the setup.
        WarningCapture capture;
        evaluate();
        EXPECT_EQ(model.checkFinite(A.get(), "Jacobian"), 0);
        EXPECT_TRUE(capture.warnings().empty());
    }

    (sparse ? model.nanInSparse : model.nanInDense) = c.position;
    WarningCapture capture;
    evaluate();
    // A return value of 1 reports the non-finite entry, where the finite matrix above gave 0.
    EXPECT_EQ(model.checkFinite(A.get(), "Jacobian"), 1);
    // ts, k, p and w are finite: exactly one warning, for the Jacobian
    ASSERT_EQ(capture.warnings().size(), 1u);
    EXPECT_EQ(capture.warnings()[0].id, "KIRVO:mex:NaN");
    EXPECT_NE(capture.warnings()[0].text.find("in Jacobian!"),
              std::string::npos);
    // For dense storage the position is also the index into the data, so the whole message can be
    // predicted. The other kinds are checked only for the name of the quantity.
    if (c.kind == Kind::dense || c.kind == Kind::denseB) {
        EXPECT_EQ(capture.warnings()[0].text,
                  "KIRVO encountered a NaN value at index " +
                      std::to_string(c.position) +
                      " of 9 in Jacobian! Trying to recover ... ");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStoredEntry, ModelOdeJacobianFinite,
                         ::testing::ValuesIn(nanCases()), [](auto const &info) {
                             Kind const k = info.param.kind;
                             std::string const kind =
                                 k == Kind::dense    ? "dense"
                                 : k == Kind::band   ? "band"
                                 : k == Kind::sparse ? "sparse"
                                 : k == Kind::denseB ? "denseB"
                                 : k == Kind::bandB  ? "bandB"
                                                     : "sparseB";
                             // Kind and position together keep the names unique, for example
                             // bandB_at3 for entry (0, 1) of the backward band matrix.
                             return kind + "_at" + std::to_string(info.param.position);
                         });

TEST(ModelOde, JacobianCheckAlsoReportsNonFiniteInputs) {
    OdeAdapterModel model;
    // The infinite time point is a second, independent fault next to the NaN in the Jacobian, and
    // is not used as the evaluation time.
    model.setTimepoints({0.0, std::numeric_limits<double>::infinity()});
    model.nanInDense = 5;
    KrvVector x = vec(kXa);
    auto A = makeDense();
    WarningCapture capture;
    model.fJ(kT, x.getNVector(), nullptr, A.get());
    EXPECT_EQ(model.checkFinite(A.get(), "Jacobian"), 1);
    // The Jacobian does not end the check early: the inputs are examined as well, and their
    // warning comes second. The assertion also guards the access to index 1 below.
    ASSERT_EQ(capture.warnings().size(), 2u);
    EXPECT_EQ(capture.warnings()[1].id, "KIRVO:mex:Inf");
    EXPECT_NE(capture.warnings()[1].text.find("in ts!"), std::string::npos);
}

// ---- vector fJDiag checks its own result ----

TEST(ModelOde, VectorJDiagRaisesOnNonFiniteDiagonal) {
    OdeAdapterModel model;
    KrvVector x = vec(kXa), dx(kN), d(kN);
    {
        // With finite values the call must neither throw nor warn; the inner scope keeps this
        // capture apart from the next.
        WarningCapture capture;
        EXPECT_NO_THROW(static_cast<Model &>(model).fJDiag(kT, &d, 0.0, &x, &dx));
        EXPECT_TRUE(capture.warnings().empty());
    }
    // For the diagonal this position counts diagonal entries, as the expected text names index 1
    // of 3.
    model.nanInDense = 1;
    WarningCapture capture;
    try {
        static_cast<Model &>(model).fJDiag(kT, &d, 0.0, &x, &dx);
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_STREQ(e.what(), "Evaluation of fJDiag failed!");
    }
    // Guards the access to the first warning. The warning has to be issued before the exception,
    // since it names the entry and the exception does not.
    ASSERT_FALSE(capture.warnings().empty());
    EXPECT_EQ(capture.warnings()[0].text,
              "KIRVO encountered a NaN value at index 1 of 3 in Jacobian! "
              "Trying to recover ... ");
}

// ---- the sensitivity right-hand side caches per sweep ----

TEST(ModelOde, SensitivityRhsRefreshesOnlyAtPositionZero) {
    OdeAdapterModel model;
    KrvVector xa = vec(kXa), xb = vec(kXb), sx = vec(kSx), sxdot(kN);

    model.fsxdot(kT, xa.getNVector(), 0, sx.getNVector(),
                 sxdot.getNVector());
    // The counts after position 0 are the baseline; position 1 must leave all four unchanged while
    // still giving the right values for its own parameter.
    int const fw = model.nfw, fdwdx = model.nfdwdx, fdwdp = model.nfdwdp;
    int const fJSparse = model.nfJSparse;
    EXPECT_EQ(fJSparse, 1);

    model.fsxdot(kT, xa.getNVector(), 1, sx.getNVector(),
                 sxdot.getNVector());
    expectNear(nvValues(sxdot.getNVector()), sxdotAt(kXa.data(), 1),
               "position 1 after 0");
    EXPECT_EQ(model.nfw, fw);
    EXPECT_EQ(model.nfdwdx, fdwdx);
    EXPECT_EQ(model.nfdwdp, fdwdp);
    EXPECT_EQ(model.nfJSparse, fJSparse);

    // position 1 on its own uses what position 0 left for xa, not xb
    model.fsxdot(kT, xb.getNVector(), 1, sx.getNVector(),
                 sxdot.getNVector());
    // xb is passed, yet the result for xa is expected, because the state enters only through
    // cached quantities. A caller must therefore evaluate position 0 first whenever the time or
    // state changes.
    expectNear(nvValues(sxdot.getNVector()), sxdotAt(kXa.data(), 1),
               "stale caches");
}

// ---- parameter loops follow the parameter list ----

TEST(ModelOde, ParameterLoopsUseListEntriesAndBlocks) {
    OdeAdapterModel model(2, 2); // nJ = 2
    model.setParameterList({1, 0});
    // Four entries: two list positions times two objectives.
    KrvVector x = vec(kXa), xB = vec(kV), qBdot(4);

    // Column blocks follow the order of the list, so parameter 1 comes first and parameter 0
    // second.
    model.fdxdotdp(kT, x.getNVector());
    auto const c1 = OdeAdapterModel::dxdotdpColumn(kXa.data(), 1);
    auto const c0 = OdeAdapterModel::dxdotdpColumn(kXa.data(), 0);
    std::vector<double> expected(c1.begin(), c1.end());
    expected.insert(expected.end(), c0.begin(), c0.end());
    expectNear(model.dxdotdp, expected, "dxdotdp blocks");

    poison(qBdot.getNVector());
    model.fqBdot(kT, x.getNVector(), xB.getNVector(), qBdot.getNVector());
    auto const q = qBdotAt(kXa.data()); // q[ip] for model parameter ip
    // Each list position owns a block of two consecutive entries, one per objective. In this
    // fixture the second objective's entry is twice the first, which reveals a loop that mixes up
    // blocks and objectives.
    expectNear(nvValues(qBdot.getNVector()),
               {q[1], 2 * q[1], q[0], 2 * q[0]}, "qBdot blocks");

    // the raw sensitivity rhs gets the list entry and that entry's block
    KrvVector sx = vec(kSx), sxdot(kN);
    // Position 0 has to come first, since it fills the caches for position 1. With the list {1,
    // 0}, position 0 stands for model parameter 1, so the two kinds of index differ at each step
    // and a mix-up cannot go unnoticed.
    for (int pos = 0; pos < 2; ++pos) {
        model.fsxdot(kT, x.getNVector(), pos, sx.getNVector(),
                     sxdot.getNVector());
        int const ip = model.plist(pos);
        EXPECT_EQ(model.lastSxdotIp, ip);
        expectNear(nvValues(sxdot.getNVector()), sxdotAt(kXa.data(), ip),
                   "fsxdot of a list position");
    }
}

TEST(ModelOde, EmptyParameterListOnlyRefreshes) {
    OdeAdapterModel model;
    model.setParameterList({});
    // A zero-length qBdot is valid here, because without parameters there is nothing to write.
    KrvVector x = vec(kXa), xB = vec(kV), qBdot(0);
    model.fdxdotdp(kT, x.getNVector());
    model.fqBdot(kT, x.getNVector(), xB.getNVector(), qBdot.getNVector());
    EXPECT_TRUE(model.dxdotdp.empty());
    // One refresh of dwdp and one of w come from each of the two calls: the refresh happens before
    // the parameter loop and does not depend on the loop having any entries.
    EXPECT_EQ(model.nfdwdp, 2);
    EXPECT_EQ(model.nfw, 2);
}

// With zero events both forms still reach the model's raw root function, once each, and the output
// must stay untouched.
TEST(ModelOde, RootFunctionWithoutEventsIsStillCalled) {
    OdeAdapterModel model(0);
    KrvVector x = vec(kXa), dx(kN);
    double sentinel = 99.0;
    model.froot(kT, x.getNVector(), &sentinel);
    static_cast<Model &>(model).froot(kT, &x, &dx, &sentinel);
    EXPECT_EQ(model.nfroot, 2);
    EXPECT_EQ(sentinel, 99.0);
}

// ---- defaults of the raw operations ----

/** overrides only what a Model_ODE must have */
class BareOdeModel : public Model_ODE {
  public:
    BareOdeModel()
        : Model_ODE(1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0,
                    SecondOrderMode::none, {1.0}, {}, {0}, {0.0}, {}) {}
    // Returns a raw pointer to a new copy, which the caller has to take over and delete.
    Model *clone() const override { return new BareOdeModel(*this); }
    using Model_ODE::fJ;
    using Model_ODE::fJSparse;
    using Model_ODE::fxdot;
    using Model_ODE::fdxdotdp;
    // Overriding one overload hides the others of that name in the base class. The using
    // declarations above bring them back, so that calls such as fdxdotdp(0.0, x) still compile.
    void fJ(realtype *, realtype, const realtype *, const realtype *,
            const realtype *, const realtype *, const realtype *,
            const realtype *) override {}
    void fJSparse(SUNMatrix, realtype, const realtype *, const realtype *,
                  const realtype *, const realtype *, const realtype *,
                  const realtype *) override {}
    void fxdot(realtype *, realtype, const realtype *, const realtype *,
               const realtype *, const realtype *, const realtype *) override {
    }
    /** lets fsxdot reach its own raw default */
    bool haveDxdotdp = false;
    // Forwards to the base default, which raises, unless haveDxdotdp is set. With the flag set it
    // does nothing and leaves the output as it is.
    void fdxdotdp(realtype *dxdotdp, realtype t, const realtype *x,
                  const realtype *p, const realtype *k, const realtype *h,
                  int ip, const realtype *w, const realtype *dwdp) override {
        if (!haveDxdotdp)
            Model_ODE::fdxdotdp(dxdotdp, t, x, p, k, h, ip, w, dwdp);
    }
};

// The name is compared with the one in the exception text, so it must spell the operation exactly
// as the model reports it.
struct DefaultCase {
    const char *name;
    std::function<void(BareOdeModel &, N_Vector x, SUNMatrix dense,
                       SUNMatrix sparse)>
        call;
};

std::ostream &operator<<(std::ostream &os, DefaultCase const &c) {
    return os << c.name;
}

class ModelOdeDefaults : public ::testing::TestWithParam<DefaultCase> {};

// Calls each operation through its public integrator form, which ends in the raw default of
// Model_ODE. The complete message is compared, so an exception from a different operation on the
// way does not pass.
TEST_P(ModelOdeDefaults, RaiseNamingTheOperation) {
    auto const &c = GetParam();
    BareOdeModel model;
    KrvVector x(1), y(1);
    // One state suffices, as the calls are expected to raise before any result matters.
    SUNMatrixPtr dense(SUNDenseMatrix(1, 1, sunContext()));
    SUNMatrixPtr sparse(SUNSparseMatrix(1, 1, 1, CSC_MAT, sunContext()));
    try {
        c.call(model, x.getNVector(), dense.get(), sparse.get());
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Requested functionality is not supported as ") +
                      c.name + " is not implemented for this model!");
    }
}

INSTANTIATE_TEST_SUITE_P(
    RawOperations, ModelOdeDefaults,
    ::testing::Values(
        DefaultCase{"fJB",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix d, SUNMatrix) {
                        // The same vector stands in for state, adjoint and right-hand side,
                        // because no values are compared.
                        m.fJB(0.0, x, x, x, d);
                    }},
        DefaultCase{"fJSparseB",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix s) {
                        m.fJSparseB(0.0, x, x, x, s);
                    }},
        DefaultCase{"fJDiag",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix) {
                        m.fJDiag(0.0, x, x);
                    }},
        DefaultCase{"fJv",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix) {
                        m.fJv(x, x, 0.0, x);
                    }},
        DefaultCase{"fJvB",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix) {
                        m.fJvB(x, x, 0.0, x, x);
                    }},
        DefaultCase{"froot",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix) {
                        double root = 0.0;
                        m.froot(0.0, x, &root);
                    }},
        DefaultCase{"fxBdot",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix) {
                        m.fxBdot(0.0, x, x, x);
                    }},
        DefaultCase{"fqBdot",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix) {
                        m.fqBdot(0.0, x, x, x);
                    }},
        DefaultCase{"fdxdotdp",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix) {
                        m.fdxdotdp(0.0, x);
                    }},
        DefaultCase{"fsxdot",
                    [](BareOdeModel &m, N_Vector x, SUNMatrix, SUNMatrix) {
                        KrvVector sxdot(1);
                        // At position 0 fsxdot evaluates dxdotdp before its own equation. Without
                        // this flag the exception would name fdxdotdp instead of fsxdot.
                        m.haveDxdotdp = true;
                        m.fsxdot(0.0, x, 0, x, sxdot.getNVector());
                    }}),
    [](::testing::TestParamInfo<DefaultCase> const &info) {
        return std::string(info.param.name);
    });

TEST(ModelOde, GetSolverGivesDefaultCVodeSolver) {
    OdeAdapterModel model;
    auto solver = model.getSolver();
    // The cast gives a pointer that does not own the solver and is valid only while the variable
    // solver lives. It yields null for another solver type, which the assertion stops before the
    // dereference.
    auto const *cv = dynamic_cast<CVodeSolver const *>(solver.get());
    ASSERT_NE(cv, nullptr);
    // Equality with a default-constructed solver means that the model changes no settings, and the
    // next check that no solver memory has been set up yet.
    EXPECT_TRUE(*cv == CVodeSolver());
    EXPECT_FALSE(cv->getMallocDone());
}

} // namespace
