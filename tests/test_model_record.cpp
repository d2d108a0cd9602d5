/*
 * Checks the model object as a record: the buffer lengths a constructor derives from the
 * dimensions, what a clone carries over, how the parameter list resizes buffers, and what equality
 * looks at. The shape tests run over several sets of dimensions, while the equality tests change
 * one member of a copy and compare in both directions. Two helpers hold the shared knowledge of
 * the buffers: one states each expected length, the other lists the same buffers by address for
 * loops over their contents. Because equality ignores work buffers, the clone test compares those
 * one by one.
 */
#include "test_model_fixture.h"
#include "support/case_names.h"

#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <sunmatrix/sunmatrix_sparse.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace kirvo;
using kirvo::test::BareModel;
using kirvo::test::Dims;
using kirvo::test::OtherBareModel;

namespace {

// A NaN compares unequal to everything, itself included, which the equality tests rely on.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives the expected lengths the type that size() returns, so the comparisons don't mix signed and
// unsigned. The argument must not be negative, or it wraps to a huge length.
size_t sz(long long n) { return static_cast<size_t>(n); }

/** Expected length of every buffer for dimensions d and nplist entries. */
void expectBufferLengths(Model const &m, Dims const &d, int nplist) {
    // Widened to long long so that the products with the int dimensions below are formed in 64
    // bits.
    long long const npl = nplist;
    EXPECT_EQ(m.sigmay.size(), sz(d.ny));
    EXPECT_EQ(m.dsigmaydp.size(), sz(d.ny * npl));
    EXPECT_EQ(m.sigmaz.size(), sz(d.nz));
    EXPECT_EQ(m.dsigmazdp.size(), sz(d.nz * npl));
    // Buffers with a factor npl follow the parameter list and change length with it; the others
    // depend on the dimensions alone.
    EXPECT_EQ(m.dJydp.size(), sz(d.nJ * npl));
    EXPECT_EQ(m.dJzdp.size(), sz(d.nJ * npl));
    EXPECT_EQ(m.deltax.size(), sz(d.nx));
    EXPECT_EQ(m.deltasx.size(), sz(d.nx * npl));
    EXPECT_EQ(m.deltaxB.size(), sz(d.nx));
    EXPECT_EQ(m.deltaqB.size(), sz(d.nJ * npl));
    EXPECT_EQ(m.dxdotdp.size(), sz(d.nx * npl));
    EXPECT_EQ(m.my.size(), sz(d.nytrue));
    EXPECT_EQ(m.mz.size(), sz(d.nztrue));
    // The leading 1LL makes the whole product long long, since it is evaluated from the left.
    EXPECT_EQ(m.dJydy.size(), sz(1LL * d.nJ * d.nytrue * d.ny));
    EXPECT_EQ(m.dJydsigma.size(), sz(1LL * d.nJ * d.nytrue * d.ny));
    EXPECT_EQ(m.dJzdz.size(), sz(1LL * d.nJ * d.nztrue * d.nz));
    EXPECT_EQ(m.dJzdsigma.size(), sz(1LL * d.nJ * d.nztrue * d.nz));
    EXPECT_EQ(m.dJrzdz.size(), sz(1LL * d.nJ * d.nztrue * d.nz));
    EXPECT_EQ(m.dJrzdsigma.size(), sz(1LL * d.nJ * d.nztrue * d.nz));
    EXPECT_EQ(m.dzdx.size(), sz(1LL * d.nz * d.nx));
    EXPECT_EQ(m.dzdp.size(), sz(d.nz * npl));
    EXPECT_EQ(m.drzdx.size(), sz(1LL * d.nz * d.nx));
    EXPECT_EQ(m.drzdp.size(), sz(d.nz * npl));
    EXPECT_EQ(m.dydp.size(), sz(d.ny * npl));
    EXPECT_EQ(m.dydx.size(), sz(1LL * d.ny * d.nx));
    EXPECT_EQ(m.w.size(), sz(d.nw));
    EXPECT_EQ(m.dwdx.size(), sz(d.ndwdx));
    EXPECT_EQ(m.dwdp.size(), sz(d.ndwdp));
    // M has room for a full nx by nx matrix, unlike the Jacobian J, which is sparse and checked
    // apart from these vectors.
    EXPECT_EQ(m.M.size(), sz(1LL * d.nx * d.nx));
    EXPECT_EQ(m.stau.size(), sz(npl));
    EXPECT_EQ(m.h.size(), sz(d.ne));
}

// Returns addresses in a fixed order, so entry i means the same member in two models and their
// lists can be compared by index. The pointers don't own anything and are good only while m lives.
// The list holds the 31 buffers whose lengths are checked above; a new buffer has to be added in
// both places.
std::vector<std::vector<realtype> const *> allBuffers(Model const &m) {
    return {&m.sigmay, &m.dsigmaydp, &m.sigmaz,    &m.dsigmazdp, &m.dJydp,
            &m.dJzdp,  &m.deltax,    &m.deltasx,   &m.deltaxB,   &m.deltaqB,
            &m.dxdotdp, &m.my,       &m.mz,        &m.dJydy,     &m.dJydsigma,
            &m.dJzdz,  &m.dJzdsigma, &m.dJrzdz,    &m.dJrzdsigma, &m.dzdx,
            &m.dzdp,   &m.drzdx,     &m.drzdp,     &m.dydp,      &m.dydx,
            &m.w,      &m.dwdx,      &m.dwdp,      &m.M,         &m.stau,
            &m.h};
}

// Runs its tests once for each set of dimensions in the table further down, which includes shapes
// with no parameters, no event outputs and no states.
class ModelShapes : public ::testing::TestWithParam<Dims> {};

} // namespace

// The selected list must be 0 to np - 1 whatever list the dimensions carry: the second-order shape
// brings five entries, yet the model starts with one per parameter.
TEST_P(ModelShapes, ConstructionSelectsAllParametersAndSizesEveryBuffer) {
    Dims const d = GetParam();
    BareModel m(d);
    int const np = static_cast<int>(d.p.size());
    std::vector<int> all;
    for (int i = 0; i < np; ++i)
        all.push_back(i);
    EXPECT_EQ(m.getParameterList(), all);
    EXPECT_EQ(m.nplist(), np);
    EXPECT_EQ(m.np(), np);
    EXPECT_EQ(m.nk(), static_cast<int>(d.k.size()));
    // The lengths are checked with np, not with the size of the list in d, for the same reason.
    expectBufferLengths(m, d, np);
    for (auto const *buffer : allBuffers(m))
        for (double v : *buffer)
            EXPECT_EQ(v, 0.0);
    EXPECT_EQ(m.getParameterScale(),
              std::vector<ParameterScaling>(d.p.size(),
                                            ParameterScaling::none));
    // With no scaling, scaled and unscaled parameters are the same numbers.
    EXPECT_EQ(m.getParameters(), d.p);
    EXPECT_EQ(m.getUnscaledParameters(), d.p);
    EXPECT_EQ(m.getFixedParameters(), d.k);
    EXPECT_EQ(m.z2event, d.z2event);
    EXPECT_EQ(m.idlist, d.idlist);
    EXPECT_EQ(m.nt(), 0);
    EXPECT_TRUE(m.getInitialStates().empty());
    EXPECT_TRUE(m.getInitialStateSensitivities().empty());
    EXPECT_EQ(m.t0(), 0.0);
    EXPECT_EQ(m.nMaxEvent(), 10);
    EXPECT_EQ(m.steadyStateChoice(), 0);
    EXPECT_FALSE(m.reinitFromConstants());
    // the sparse Jacobian exists exactly when there are states
    if (d.nx > 0) {
        // Fatal, because the SUNDIALS accessors below would otherwise be handed a null matrix.
        ASSERT_TRUE(m.J);
        EXPECT_EQ(SUNSparseMatrix_Rows(m.J.get()), d.nx);
        EXPECT_EQ(SUNSparseMatrix_Columns(m.J.get()), d.nx);
        EXPECT_EQ(SUNSparseMatrix_NNZ(m.J.get()), d.nnz);
        EXPECT_EQ(SUNSparseMatrix_SparseType(m.J.get()), CSC_MAT);
        for (sunindextype i = 0; i < d.nnz; ++i)
            EXPECT_EQ(SUNSparseMatrix_Data(m.J.get())[i], 0.0);
    } else {
        EXPECT_FALSE(m.J);
    }
}

// Fills the source with recognisable contents, clones it, compares all storage, then writes to the
// clone and checks that the source stays as it was.
TEST_P(ModelShapes, CopyEqualsSourceAndIsIndependent) {
    Dims const d = GetParam();
    BareModel src(d);
    // give every buffer distinct contents
    double value = 1.0;
    // The counter runs on from one buffer to the next, so no two elements share a value and a
    // buffer copied into the wrong member would show. The const_cast is legitimate since src
    // itself is not const.
    for (auto const *buffer : allBuffers(src))
        for (double &v : const_cast<std::vector<realtype> &>(*buffer))
            v = value++;
    // Element 1 is written, so at least two nonzeros must be allocated. A compressed column matrix
    // has nx + 1 column pointers, which makes index d.nx the last valid one.
    if (src.J && d.nnz >= 2) {
        SUNSparseMatrix_Data(src.J.get())[1] = 7.5;
        SUNSparseMatrix_IndexValues(src.J.get())[1] = 2;
        SUNSparseMatrix_IndexPointers(src.J.get())[d.nx] = 3;
    }
    src.setTimepoints({0.0, 1.0, 5.0});
    src.setT0(-1.0);
    src.setNMaxEvent(4);
    src.setSteadyStateChoice(1);
    src.setReinitFromConstants(true);

    // The unique_ptr takes charge of the clone and deletes it through the base class.
    std::unique_ptr<Model> copy(src.clone());
    ASSERT_TRUE(copy);
    // Equality covers settings and not work buffers, so the loop below has to look at the buffers
    // itself.
    EXPECT_TRUE(*copy == src);
    auto const srcBuffers = allBuffers(src);
    auto const copyBuffers = allBuffers(*copy);
    for (size_t i = 0; i < srcBuffers.size(); ++i) {
        EXPECT_EQ(*copyBuffers[i], *srcBuffers[i]) << "buffer " << i;
        // Empty vectors may both return a null data pointer, so distinct addresses can be asked
        // for only where there are elements.
        if (!srcBuffers[i]->empty()) {
            EXPECT_NE(copyBuffers[i]->data(), srcBuffers[i]->data());
        }
    }
    // The source had 1 and true in these settings, so 0 and false in the clone are the
    // constructor's defaults.
    auto const &c = static_cast<BareModel const &>(*copy);
    // these two are not copied
    EXPECT_EQ(c.steadyStateChoice(), 0);
    EXPECT_FALSE(c.reinitFromConstants());

    if (src.J) {
        ASSERT_TRUE(copy->J);
        EXPECT_NE(copy->J.get(), src.J.get());
        for (sunindextype i = 0; i < d.nnz; ++i) {
            EXPECT_EQ(SUNSparseMatrix_Data(copy->J.get())[i],
                      SUNSparseMatrix_Data(src.J.get())[i]);
            EXPECT_EQ(SUNSparseMatrix_IndexValues(copy->J.get())[i],
                      SUNSparseMatrix_IndexValues(src.J.get())[i]);
        }
        // Runs up to and including d.nx, because there is one more column pointer than there are
        // columns.
        for (sunindextype j = 0; j <= d.nx; ++j)
            EXPECT_EQ(SUNSparseMatrix_IndexPointers(copy->J.get())[j],
                      SUNSparseMatrix_IndexPointers(src.J.get())[j]);
        if (d.nnz >= 2) {
            SUNSparseMatrix_Data(copy->J.get())[1] = -1.0;
            EXPECT_EQ(SUNSparseMatrix_Data(src.J.get())[1], 7.5);
        }
    } else {
        EXPECT_FALSE(copy->J);
    }

    // later changes reach only the object changed
    if (!src.h.empty()) {
        // A shape without events would have no h to write to.
        double const before = src.h[0];
        copy->h[0] = -5.0;
        EXPECT_EQ(src.h[0], before);
    }
    copy->setTimepoints({2.0});
    EXPECT_EQ(src.getTimepoints(), (std::vector<realtype>{0.0, 1.0, 5.0}));
}

// The lambdas are called on the spot, each returning the default dimensions with a few changes.
// Fields that depend on each other have to change together, such as nx, nnz and idlist.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ModelShapes,
    ::testing::Values(
        Dims{},
        // no parameters: empty list and list buffers
        [] {
            Dims d;
            d.p = {};
            d.plist = {};
            return d;
        }(),
        // no event outputs
        [] {
            Dims d;
            d.nz = d.nztrue = 0;
            d.z2event = {};
            return d;
        }(),
        // no states: there is no Jacobian, and copying must not touch one
        [] {
            Dims d;
            // Without states there can be no nonzeros and no entries in idlist, so these go to
            // zero as well.
            d.nx = d.nxtrue = 0;
            d.nnz = 0;
            d.idlist = {};
            return d;
        }(),
        // second-order shape, plist argument longer than np
        [] {
            Dims d;
            // Twelve states are the three true ones times nJ = 4, and idlist below gets one entry
            // for each of the twelve.
            d.nx = 12;
            d.nxtrue = 3;
            d.ny = 8;
            d.nJ = 4;
            d.nnz = 20;
            d.o2mode = SecondOrderMode::full;
            d.idlist.assign(12, 0.0);
            d.plist = {0, 1, 2, 0, 1};
            return d;
        }()),
    [](auto const &info) { return kirvo::test::shapeName(info.param); });

// A length of -1 becomes an enormous size_t, more than a vector can hold, which the standard
// library reports as a length_error.
TEST(ModelRecord, NegativeDimensionIsALengthError) {
    Dims d;
    d.nw = -1;
    EXPECT_THROW(BareModel{d}, std::length_error);
}

// Values are kept by position, not by parameter. After {0, 1} becomes {2, 0, 1}, the 8 stored for
// parameter 0 stays in slot 0, which now belongs to parameter 2, and the new third slot is 0.
TEST(ModelRecord, ParameterListChangesResizeTheListBuffersKeepingValues) {
    Dims d;
    BareModel m(d);
    m.setParameterList({0, 1});
    expectBufferLengths(m, d, 2);
    for (size_t i = 0; i < m.dydp.size(); ++i)
        m.dydp[i] = 1.0 + static_cast<double>(i);
    m.stau = {8.0, 9.0};
    m.setParameterList({2, 0, 1});
    expectBufferLengths(m, d, 3);
    auto const ny = static_cast<size_t>(d.ny);
    // The two old blocks of ny entries keep their numbers; the block added for the third list
    // entry must be zero.
    for (size_t i = 0; i < 2 * ny; ++i)
        EXPECT_EQ(m.dydp[i], 1.0 + static_cast<double>(i));
    for (size_t i = 2 * ny; i < 3 * ny; ++i)
        EXPECT_EQ(m.dydp[i], 0.0);
    EXPECT_EQ(m.stau, (std::vector<realtype>{8.0, 9.0, 0.0}));
    // Shrinking cuts off the tail, so the first slot survives although the list now names another
    // parameter.
    m.setParameterList({1});
    expectBufferLengths(m, d, 1);
    EXPECT_EQ(m.dydp[0], 1.0);
    EXPECT_EQ(m.stau, (std::vector<realtype>{8.0}));
    m.requireSensitivitiesForAllParameters();
    EXPECT_EQ(m.getParameterList(), (std::vector<int>{0, 1, 2}));
    expectBufferLengths(m, d, 3);
}

// ---- equality ----

namespace {

// One change to a model and whether the result still equals the untouched model. The change is a
// plain function pointer, so the lambdas in the table can't capture anything.
struct EqualityCase {
    const char *what;
    void (*change)(BareModel &);
    bool equal;
};

// GoogleTest finds this by overload lookup and prints the name in place of the raw bytes of the
// struct.
void PrintTo(EqualityCase const &c, std::ostream *os) { *os << c.what; }

class ModelEquality : public ::testing::TestWithParam<EqualityCase> {};

} // namespace

// The copy must be equal before the change, or a later inequality would prove nothing. Both
// operand orders are tried so that a one-sided comparison is noticed.
TEST_P(ModelEquality, ComparesTheListedMembersOnly) {
    BareModel a;
    BareModel b(a);
    ASSERT_TRUE(a == b);
    GetParam().change(b);
    EXPECT_EQ(a == b, GetParam().equal) << GetParam().what;
    EXPECT_EQ(b == a, GetParam().equal) << GetParam().what;
}

// Rows with false name members that equality takes into account; rows with true name work storage,
// or a change in representation that leaves the value equal.
INSTANTIATE_TEST_SUITE_P(
    Members, ModelEquality,
    ::testing::Values(
        EqualityCase{"h", [](BareModel &m) { m.h[1] = 1.0; }, false},
        EqualityCase{"parameters",
                     [](BareModel &m) { m.setParameters({1.0, 2.0, 4.0}); },
                     false},
        EqualityCase{"scale",
                     [](BareModel &m) {
                         // same unscaled value 1 for parameter 0, other scale
                         m.setParameters({0.0, 2.0, 3.0});
                         m.setParameterScale(std::vector<ParameterScaling>{
                             ParameterScaling::ln, ParameterScaling::none,
                             ParameterScaling::none});
                     },
                     false},
        EqualityCase{"constants",
                     [](BareModel &m) { m.setFixedParameters({4.0, 6.0}); },
                     false},
        EqualityCase{"plist",
                     [](BareModel &m) { m.setParameterList({0, 1}); }, false},
        EqualityCase{"x0",
                     [](BareModel &m) { m.setInitialStates({1, 2, 3}); },
                     false},
        EqualityCase{"sx0",
                     [](BareModel &m) {
                         // Nine values are three states times three listed parameters; another
                         // length would be refused before the comparison.
                         m.setInitialStateSensitivities(
                             std::vector<realtype>(9, 1.0));
                     },
                     false},
        EqualityCase{"ts", [](BareModel &m) { m.setTimepoints({1.0}); },
                     false},
        EqualityCase{"nmaxevent", [](BareModel &m) { m.setNMaxEvent(3); },
                     false},
        EqualityCase{"tstart", [](BareModel &m) { m.setT0(2.0); }, false},
        EqualityCase{"z2event", [](BareModel &m) { m.z2event[0] = 2; },
                     false},
        EqualityCase{"idlist", [](BareModel &m) { m.idlist[2] = 1.0; },
                     false},
        EqualityCase{"dydx", [](BareModel &m) { m.dydx[0] = 3.0; }, true},
        EqualityCase{"w", [](BareModel &m) { m.w[1] = 3.0; }, true},
        EqualityCase{"J",
                     [](BareModel &m) {
                         SUNSparseMatrix_Data(m.J.get())[0] = 1.0;
                     },
                     true},
        EqualityCase{"negative zero",
                     [](BareModel &m) {
                         // Negative zero equals zero in floating point but has other bits, so this
                         // row fails if equality compares memory.
                         m.setT0(-0.0);
                     },
                     true}),
    [](auto const &info) { return kirvo_test::caseName(info.param.what); });

// The third model shows that two objects of the other class are equal, so the inequality above
// comes from the type.
TEST(ModelEquality, DynamicTypeMustAgree) {
    BareModel a;
    OtherBareModel b;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(b == a);
    OtherBareModel c;
    EXPECT_TRUE(b == c);
}

// Rules out a shortcut that returns true when both sides are the same object.
TEST(ModelEquality, ANaNMakesAModelUnequalToItself) {
    BareModel a;
    a.setParameters({1.0, kNaN, 3.0});
    EXPECT_FALSE(a == a);
    BareModel b;
    b.setT0(kNaN);
    EXPECT_FALSE(b == b);
}

// The field ubw enters none of the buffer lengths checked above, so equality has to compare the
// dimension itself.
TEST(ModelEquality, DimensionsMustAgree) {
    Dims d;
    d.ubw = 2;
    EXPECT_FALSE(BareModel() == BareModel(d));
}
