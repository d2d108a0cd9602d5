/*
 * Checks ReturnData, the record of simulation results, from construction to the scan for
 * non-finite values. Most tests set up a model and a CVodeSolver first and then construct the
 * record from both, because the constructor fixes the array sizes from their settings.
 * Parameterized suites cover the sizes per sensitivity setting, the rows lost after a failure
 * time, and the warning raised for a planted NaN or Inf. Single tests cover the initial fills, the
 * reset of the objective, rows dropped by index, and dimensions too large to allocate. Result
 * arrays are flat with time as the slowest index, so element n belongs to time row n divided by
 * the elements per time.
 */
#include "fixtures/odeadapter_model.h"
#include "support/captured_warnings.h"
#include "test_model_fixture.h"

#include "kirvo/exception.h"
#include "kirvo/rdata.h"
#include "kirvo/solver_cvodes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

using namespace kirvo;
using kirvo::test::OdeAdapterModel;

namespace {

using Sizes = std::map<std::string, size_t>;

// The keys have to match those of expectedSizes: the shape test looks up each expected name with
// at(), which throws for a name that is absent here. An array listed here but not there would go
// uncompared.
Sizes sizesOf(ReturnData const &r) {
    return {{"ts", r.ts.size()},
            {"xdot", r.xdot.size()},
            {"J", r.J.size()},
            {"z", r.z.size()},
            {"sigmaz", r.sigmaz.size()},
            {"sz", r.sz.size()},
            {"ssigmaz", r.ssigmaz.size()},
            {"rz", r.rz.size()},
            {"srz", r.srz.size()},
            {"s2rz", r.s2rz.size()},
            {"x", r.x.size()},
            {"sx", r.sx.size()},
            {"y", r.y.size()},
            {"sigmay", r.sigmay.size()},
            {"sy", r.sy.size()},
            {"ssigmay", r.ssigmay.size()},
            {"res", r.res.size()},
            {"sres", r.sres.size()},
            {"FIM", r.FIM.size()},
            {"numsteps", r.numsteps.size()},
            {"numrhsevals", r.numrhsevals.size()},
            {"numerrtestfails", r.numerrtestfails.size()},
            {"numnonlinsolvconvfails", r.numnonlinsolvconvfails.size()},
            {"order", r.order.size()},
            {"numstepsB", r.numstepsB.size()},
            {"numrhsevalsB", r.numrhsevalsB.size()},
            {"numerrtestfailsB", r.numerrtestfailsB.size()},
            {"numnonlinsolvconvfailsB", r.numnonlinsolvconvfailsB.size()},
            {"newton_numsteps", r.newton_numsteps.size()},
            {"newton_numlinsteps", r.newton_numlinsteps.size()},
            {"x0", r.x0.size()},
            {"sx0", r.sx0.size()},
            {"sllh", r.sllh.size()},
            {"s2llh", r.s2llh.size()}};
}

// The fixture model: nx 3, ny = nytrue 1, nz = nztrue 3, np 2 (both listed).
// With nt time points, nmaxevent 10:
Sizes expectedSizes(int nt, bool S, bool F, bool A, size_t s2rz,
                    size_t s2llh, size_t linsteps) {
    // S marks sensitivity order one or higher, F that forward derivative arrays are present, and A
    // that the backward solver counters are present. The last three sizes are passed in directly
    // because they depend on further settings, such as nJ and the Newton step limit.
    size_t const T = static_cast<size_t>(nt);
    // Each size is a product of dimensions. For example, z is nmaxevent * nz = 10 * 3 = 30, sz is
    // nmaxevent * nplist * nz = 10 * 2 * 3 = 60, sx is nt * nplist * nx = 6 * T, and FIM is nplist
    // * nplist = 4. Event arrays are sized by nmaxevent, so they keep their size with no time
    // points.
    return {{"ts", T},
            {"xdot", 3},
            {"J", 9},
            {"z", 30},
            {"sigmaz", 30},
            {"sz", F ? 60u : 0u},
            {"ssigmaz", S ? 60u : 0u},
            {"rz", 30},
            {"srz", F ? 60u : 0u},
            {"s2rz", s2rz},
            {"x", 3 * T},
            {"sx", F ? 6 * T : 0u},
            {"y", T},
            {"sigmay", T},
            {"sy", F ? 2 * T : 0u},
            {"ssigmay", S ? 2 * T : 0u},
            {"res", T},
            {"sres", F ? 2 * T : 0u},
            {"FIM", F ? 4u : 0u},
            {"numsteps", T},
            {"numrhsevals", T},
            {"numerrtestfails", T},
            {"numnonlinsolvconvfails", T},
            {"order", T},
            {"numstepsB", A ? T : 0u},
            {"numrhsevalsB", A ? T : 0u},
            {"numerrtestfailsB", A ? T : 0u},
            {"numnonlinsolvconvfailsB", A ? T : 0u},
            {"newton_numsteps", 2},
            {"newton_numlinsteps", linsteps},
            {"x0", 3},
            {"sx0", S ? 6u : 0u},
            {"sllh", S ? 2u : 0u},
            {"s2llh", s2llh}};
}

// One solver and model configuration together with the array sizes it must lead to.
struct ShapeCase {
    const char *name;
    SensitivityOrder sensi;
    SensitivityMethod meth;
    int nt;
    // Enters the size of s2llh, which is (nJ - 1) * nplist: nJ 4 with two listed parameters gives
    // 6, and nJ 1 leaves it empty even at second order.
    int nJ;
    // newton_numlinsteps holds two entries per allowed step, so 5 gives 10 and 0 gives an empty
    // array, while newton_numsteps keeps its 2 entries in either case.
    int newtonMaxSteps;
    Sizes expected;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &os, ShapeCase const &c) {
    return os << c.name;
}

constexpr auto o0 = SensitivityOrder::none;
constexpr auto o1 = SensitivityOrder::first;
constexpr auto o2 = SensitivityOrder::second;
constexpr auto mNone = SensitivityMethod::none;
constexpr auto mFwd = SensitivityMethod::forward;
constexpr auto mAdj = SensitivityMethod::adjoint;

class ReturnDataShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ReturnDataShape, SizesFollowSensitivitySettings) {
    auto const &c = GetParam();
    OdeAdapterModel model(2, c.nJ);
    std::vector<double> ts;
    // Times are 0, 1, ..., nt - 1. With nt 0 the list stays empty and the arrays with one row per
    // time must be empty too.
    for (int it = 0; it < c.nt; ++it)
        ts.push_back(it);
    model.setTimepoints(ts);
    CVodeSolver solver;
    solver.setSensitivityOrder(c.sensi);
    solver.setSensitivityMethod(c.meth);
    solver.setNewtonMaxSteps(c.newtonMaxSteps);

    ReturnData rdata(solver, &model);
    auto const actual = sizesOf(rdata);
    // Every size is compared even after a mismatch, and the streamed name tells which array was
    // wrong.
    for (auto const &[name, size] : c.expected)
        EXPECT_EQ(actual.at(name), size) << name;
}

// The order decides before the method: "none" asks for forward sensitivities at order none and
// gets no derivative arrays. At first order the adjoint method brings the backward counters but no
// sx or sy, while at second order it brings both. s2rz appears with the forward method at second
// order, as nmaxevent * nplist * nplist * nztrue = 10 * 2 * 2 * 3 = 120.
INSTANTIATE_TEST_SUITE_P(
    Settings, ReturnDataShape,
    ::testing::Values(
        ShapeCase{"none", o0, mFwd, 3, 1, 0,
                  expectedSizes(3, false, false, false, 0, 0, 0)},
        ShapeCase{"first_forward", o1, mFwd, 3, 1, 0,
                  expectedSizes(3, true, true, false, 0, 0, 0)},
        ShapeCase{"first_adjoint", o1, mAdj, 3, 1, 0,
                  expectedSizes(3, true, false, true, 0, 0, 0)},
        ShapeCase{"first_no_method", o1, mNone, 3, 1, 0,
                  expectedSizes(3, true, false, false, 0, 0, 0)},
        ShapeCase{"second_adjoint", o2, mAdj, 3, 4, 0,
                  expectedSizes(3, true, true, true, 0, 6, 0)},
        ShapeCase{"second_forward_nJ1", o2, mFwd, 3, 1, 0,
                  expectedSizes(3, true, true, false, 120, 0, 0)},
        ShapeCase{"second_forward_nJ4", o2, mFwd, 3, 4, 0,
                  expectedSizes(3, true, true, false, 120, 6, 0)},
        ShapeCase{"no_timepoints_adjoint", o1, mAdj, 0, 1, 0,
                  expectedSizes(0, true, false, false, 0, 0, 0)},
        ShapeCase{"newton_steps", o0, mFwd, 3, 1, 5,
                  expectedSizes(3, false, false, false, 0, 0, 10)}),
    [](::testing::TestParamInfo<ShapeCase> const &info) {
        // GoogleTest accepts only letters, digits and underscores here, and the names must be
        // unique within the suite, so a new case name has to follow that form.
        return std::string(info.param.name);
    });

// An empty vector yields false, so an array that was never allocated cannot pass as filled with
// NaN.
bool allNaN(std::vector<double> const &v) {
    for (double d : v)
        if (!std::isnan(d))
            return false;
    return !v.empty();
}

// An empty vector yields true, unlike in allNaN. A NaN differs from 0.0, so it makes the result
// false.
bool allZero(std::vector<double> const &v) {
    for (double d : v)
        if (d != 0.0)
            return false;
    return true;
}

TEST(ReturnData, FillsAndCopiedSettings) {
    OdeAdapterModel model(2, 4);
    model.setTimepoints({0.0, 1.0, 4.0});
    // Listing one of the two parameters separates nplist 1 from np 2, so a size computed from the
    // wrong one shows up.
    model.setParameterList({1});
    model.setNMaxEvent(4);
    // The scale has one entry per model parameter, not per listed one, and is copied into the
    // record in full.
    model.setParameterScale({ParameterScaling::log10, ParameterScaling::ln});
    CVodeSolver solver;
    solver.setSensitivityOrder(o2);
    solver.setSensitivityMethod(mFwd);
    solver.setNewtonMaxSteps(3);

    ReturnData r(solver, &model);
    EXPECT_EQ(r.ts, (std::vector<double>{0.0, 1.0, 4.0}));
    // Right after construction these hold NaN, while the per-time and per-event results checked
    // below hold 0. Order two and nJ 4 make sx0, sllh and s2llh non-empty, as allNaN requires.
    for (auto const *v : {&r.xdot, &r.J, &r.x0, &r.sx0, &r.sllh, &r.s2llh})
        EXPECT_TRUE(allNaN(*v));
    EXPECT_TRUE(std::isnan(r.llh));
    EXPECT_TRUE(std::isnan(r.chi2));
    for (auto const *v : {&r.z, &r.sigmaz, &r.sz, &r.ssigmaz, &r.rz, &r.srz,
                          &r.s2rz, &r.x, &r.sx, &r.y, &r.sigmay, &r.sy,
                          &r.ssigmay, &r.res, &r.sres, &r.FIM})
        EXPECT_TRUE(allZero(*v));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.newton_status, 0);
    // Two entries for each of the 3 allowed Newton steps.
    EXPECT_EQ(r.newton_numlinsteps, std::vector<int>(6, 0));

    EXPECT_EQ(r.z.size(), 4u * 3u); // nmaxevent * nz
    // nt * nplist * nx, with nplist 1 rather than np 2.
    EXPECT_EQ(r.sx.size(), 3u * 1u * 3u);
    // nplist * (nJ - 1), so the first of the nJ outputs has no place in this array.
    EXPECT_EQ(r.s2llh.size(), 1u * 3u);
    EXPECT_EQ(r.np, 2);
    EXPECT_EQ(r.nk, 1);
    EXPECT_EQ(r.nx, 3);
    EXPECT_EQ(r.ny, 1);
    EXPECT_EQ(r.nz, 3);
    EXPECT_EQ(r.ne, 2);
    EXPECT_EQ(r.nJ, 4);
    EXPECT_EQ(r.nplist, 1);
    EXPECT_EQ(r.nmaxevent, 4);
    EXPECT_EQ(r.nt, 3);
    EXPECT_EQ(r.newton_maxsteps, 3);
    EXPECT_EQ(r.pscale, (std::vector<ParameterScaling>{
                            ParameterScaling::log10, ParameterScaling::ln}));
    // The second-order mode is a field apart from the requested order: it is none here although
    // sensi is second.
    EXPECT_EQ(r.o2mode, SecondOrderMode::none);
    EXPECT_EQ(r.sensi, o2);
    EXPECT_EQ(r.sensi_meth, mFwd);
}

// ---- invalidate ----

struct InvalidateCase {
    const char *name;
    double t;
    int firstInvalid; // first time index whose rows become NaN
};

std::ostream &operator<<(std::ostream &os, InvalidateCase const &c) {
    return os << c.name;
}

class ReturnDataInvalidate : public ::testing::TestWithParam<InvalidateCase> {
};

TEST_P(ReturnDataInvalidate, RowsAfterTheFailureTimeBecomeMissing) {
    auto const &c = GetParam();
    OdeAdapterModel model;
    model.setTimepoints({0.0, 2.0, 5.0, 10.0});
    CVodeSolver solver;
    solver.setSensitivityOrder(o1);
    solver.setSensitivityMethod(mFwd);
    ReturnData r(solver, &model);
    // The value 1.0 differs both from NaN and from the initial 0. Filling sllh matters most,
    // because it starts out as NaN and would otherwise pass the check without invalidate doing
    // anything.
    for (auto *v : {&r.x, &r.y, &r.sx, &r.sy, &r.sigmay, &r.res, &r.sllh})
        std::fill(v->begin(), v->end(), 1.0);
    r.llh = r.chi2 = 1.0;

    r.invalidate(c.t);

    // The objective and its gradient are lost in every case, even when t lies after the last time
    // point and no row is dropped.
    EXPECT_TRUE(std::isnan(r.llh));
    EXPECT_TRUE(std::isnan(r.chi2));
    EXPECT_TRUE(allNaN(r.sllh));
    // Pairs an array with its number of elements per time point, for instance nplist * nx = 2 * 3
    // = 6 for sx.
    struct Block {
        std::vector<double> const *v;
        int perTime;
    };
    for (auto const &[v, perTime] :
         {Block{&r.x, 3}, Block{&r.y, 1}, Block{&r.sx, 6}, Block{&r.sy, 2}}) {
        for (int n = 0; n < static_cast<int>(v->size()); ++n) {
            // Integer division turns the flat index into the time row. With firstInvalid 2,
            // element 11 of sx is in row 1 and must stay, while element 12 is in row 2 and must be
            // NaN.
            bool const invalid = n / perTime >= c.firstInvalid;
            EXPECT_EQ(std::isnan((*v)[n]), invalid) << "element " << n;
        }
    }
    // these do not depend on the integration after t
    EXPECT_EQ(r.sigmay, std::vector<double>(4, 1.0));
    EXPECT_EQ(r.res, std::vector<double>(4, 1.0));
}

// A row is kept when its time is at most t. So t = 5 keeps rows 0 to 2 and drops row 3, t = 3
// drops from row 2 on, and a firstInvalid of 4, the number of rows, means that none is dropped.
INSTANTIATE_TEST_SUITE_P(
    Times, ReturnDataInvalidate,
    ::testing::Values(InvalidateCase{"at_a_time_point", 5.0, 3},
                      InvalidateCase{"between_time_points", 3.0, 2},
                      InvalidateCase{"at_the_first", 0.0, 1},
                      InvalidateCase{"before_the_first", -1.0, 0},
                      InvalidateCase{"after_the_last", 11.0, 4}),
    [](::testing::TestParamInfo<InvalidateCase> const &info) {
        return std::string(info.param.name);
    });

// Covers arrays that are empty, either because no sensitivities were requested or because there
// are no time points; invalidate has to leave them empty and still handle the rest.
TEST(ReturnData, InvalidateWithoutSensitivitiesOrTimePoints) {
    OdeAdapterModel model;
    CVodeSolver solver;
    {
        model.setTimepoints({0.0, 2.0});
        ReturnData r(solver, &model);
        r.invalidate(1.0);
        EXPECT_TRUE(r.sx.empty());
        // x has three states per row, so index 2 ends the row of time 0 and index 3 begins the row
        // of time 2, which lies after t = 1.
        EXPECT_FALSE(std::isnan(r.x[2]));
        EXPECT_TRUE(std::isnan(r.x[3]));
        EXPECT_TRUE(std::isnan(r.y[1]));
    }
    {
        model.setTimepoints({});
        ReturnData r(solver, &model);
        // llh is NaN after construction, so it gets a finite value first; otherwise the check
        // below would prove nothing.
        r.llh = 0.0;
        r.invalidate(1.0);
        EXPECT_TRUE(std::isnan(r.llh));
        EXPECT_TRUE(r.x.empty());
    }
}

TEST(ReturnData, ObjectiveResetAndInvalidation) {
    OdeAdapterModel model(2, 3);
    model.setTimepoints({0.0, 2.0});
    CVodeSolver solver;
    solver.setSensitivityOrder(o2);
    solver.setSensitivityMethod(mAdj);
    ReturnData r(solver, &model);
    // nplist * (nJ - 1) = 2 * 2. An empty s2llh would make the later comparisons meaningless,
    // hence the ASSERT.
    ASSERT_EQ(r.s2llh.size(), 4u);

    // Turns the initial NaN into 0, so that contributions can be summed onto it. The two calls are
    // tested in this order so that each one has a visible change to make.
    r.initializeObjectiveFunction();
    EXPECT_EQ(r.llh, 0.0);
    EXPECT_EQ(r.chi2, 0.0);
    EXPECT_EQ(r.sllh, std::vector<double>(2, 0.0));
    EXPECT_EQ(r.s2llh, std::vector<double>(4, 0.0));
    EXPECT_EQ(r.x, std::vector<double>(6, 0.0));

    r.invalidateLLH();
    EXPECT_TRUE(std::isnan(r.llh));
    EXPECT_TRUE(std::isnan(r.chi2));
    EXPECT_TRUE(allNaN(r.sllh));
    EXPECT_TRUE(allNaN(r.s2llh));
    // invalidateLLH touches the objective and its derivatives but leaves the states alone, unlike
    // invalidate.
    EXPECT_EQ(r.x, std::vector<double>(6, 0.0));
}

TEST(ReturnData, InvalidateRowsFromAnIndexWhateverTheTimes) {
    // repeated times: rows equal in time to a written one still go
    OdeAdapterModel model;
    model.setTimepoints({0.0, 0.0, 0.0, 1.0});
    CVodeSolver solver;
    solver.setSensitivityOrder(o1);
    solver.setSensitivityMethod(mFwd);
    // The range goes past both ends: -1 and 0 each drop all four rows, and 4, the number of time
    // points, drops none. With 1, rows 1 and 2 go although they share time 0 with the kept row 0.
    for (int it0 : {-1, 0, 1, 3, 4}) {
        // Built anew for each index, since NaN rows left by an earlier pass would hide a row that
        // was not dropped.
        ReturnData r(solver, &model);
        for (auto *v : {&r.x, &r.y, &r.sx, &r.sy, &r.sigmay})
            std::fill(v->begin(), v->end(), 1.0);
        r.llh = 1.0;
        r.invalidateRows(it0);
        struct Block {
            std::vector<double> const *v;
            int perTime;
        };
        for (auto const &[v, perTime] : {Block{&r.x, 3}, Block{&r.y, 1},
                                         Block{&r.sx, 6}, Block{&r.sy, 2}})
            for (int n = 0; n < static_cast<int>(v->size()); ++n)
                EXPECT_EQ(std::isnan((*v)[n]), n / perTime >= it0)
                    << "from " << it0 << ", element " << n;
        EXPECT_EQ(r.sigmay, std::vector<double>(4, 1.0));
        // Dropping rows does not affect the objective; invalidate, by contrast, sets it to NaN.
        EXPECT_EQ(r.llh, 1.0);
    }
}

// One non-finite value planted in an otherwise finite record, with the warning it must cause.
struct FiniteCase {
    const char *name;
    std::vector<double> ReturnData::*array; // null: llh
    // Flat index into the array; the row follows from the elements per time. Element 4 of x is in
    // row 4 / 3 = 1, and element 6 of sx is in row 6 / (2 * 3) = 1.
    std::size_t element;
    double value;
    int row;            // row whose check must fail, -1 for the objective
    const char *id;
    const char *quantity;
};

std::ostream &operator<<(std::ostream &os, FiniteCase const &c) {
    return os << c.name;
}

class ReturnDataFinite : public ::testing::TestWithParam<FiniteCase> {};

TEST_P(ReturnDataFinite, FirstNonFiniteResultIsReportedForItsRowOnly) {
    auto const &c = GetParam();
    OdeAdapterModel model(2, 3); // nJ 3, so that s2llh exists
    model.setTimepoints({0.0, 2.0});
    CVodeSolver solver;
    solver.setSensitivityOrder(o2);
    solver.setSensitivityMethod(mFwd);
    ReturnData r(solver, &model);
    // llh, sllh and s2llh start out as NaN, so without this reset the objective check would fail
    // in every case and not just for the planted value.
    r.initializeObjectiveFunction();
    if (c.array)
        (r.*c.array).at(c.element) = c.value;
    else
        r.llh = c.value;

    kirvo_test::WarningCapture capture;
    // The checks return 1 for a non-finite value and 0 otherwise. Both rows are scanned, so a
    // value in one row must not make the other one fail.
    for (int it = 0; it < 2; ++it)
        EXPECT_EQ(r.checkFiniteRow(it, model), it == c.row ? 1 : 0) << it;
    EXPECT_EQ(r.checkFiniteObjective(model), c.row == -1 ? 1 : 0);
    ASSERT_FALSE(capture.empty());
    EXPECT_EQ(capture.warnings()[0].id, c.id);
    // The leading " in " and the closing "!" pin down the whole name; a search for "x" or "llh"
    // alone would also match "sx" or "sllh".
    EXPECT_NE(capture.warnings()[0].text.find(std::string(" in ") + c.quantity + "!"),
              std::string::npos)
        << capture.warnings()[0].text;
    // There are two time points, so row 2 is the first index out of range and has to be rejected
    // rather than read past the arrays.
    EXPECT_THROW(r.checkFiniteRow(2, model), std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReturnDataFinite,
    ::testing::Values(
        // x is nt*nx = 2*3, sx nt*nplist*nx = 2*2*3, sy nt*nplist*ny = 2*2*1
        FiniteCase{"state", &ReturnData::x, 4, NAN, 1, "KIRVO:mex:NaN", "x"},
        FiniteCase{"observable", &ReturnData::y, 0, INFINITY, 0, "KIRVO:mex:Inf", "y"},
        FiniteCase{"state_sensitivity", &ReturnData::sx, 6, -INFINITY, 1, "KIRVO:mex:Inf", "sx"},
        FiniteCase{"observable_sensitivity", &ReturnData::sy, 1, NAN, 0, "KIRVO:mex:NaN", "sy"},
        FiniteCase{"likelihood", nullptr, 0, NAN, -1, "KIRVO:mex:NaN", "llh"},
        FiniteCase{"gradient", &ReturnData::sllh, 1, INFINITY, -1, "KIRVO:mex:Inf", "sllh"},
        FiniteCase{"second_derivatives", &ReturnData::s2llh, 0, NAN, -1, "KIRVO:mex:NaN", "s2llh"}),
    [](::testing::TestParamInfo<FiniteCase> const &info) {
        return std::string(info.param.name);
    });

TEST(ReturnData, FiniteResultsPassSilently) {
    OdeAdapterModel model;
    model.setTimepoints({0.0, 2.0});
    CVodeSolver solver;
    solver.setSensitivityOrder(o1);
    solver.setSensitivityMethod(mAdj); // no sx, sy: nothing to scan there
    ReturnData r(solver, &model);
    // Needed for a clean scan, because the objective and its gradient are NaN after construction.
    r.initializeObjectiveFunction();
    kirvo_test::WarningCapture capture;
    EXPECT_EQ(r.checkFiniteRow(0, model), 0);
    EXPECT_EQ(r.checkFiniteRow(1, model), 0);
    EXPECT_EQ(r.checkFiniteObjective(model), 0);
    EXPECT_TRUE(capture.empty());
}

TEST(ReturnData, DefaultIsEmpty) {
    ReturnData r;
    EXPECT_TRUE(r.ts.empty());
    EXPECT_TRUE(r.x.empty());
    EXPECT_EQ(r.nx, 0);
    // A default-constructed record has llh 0, whereas one built from a solver and a model starts
    // with NaN.
    EXPECT_EQ(r.llh, 0.0);
    EXPECT_EQ(r.status, 0);
}

// ---- sizes beyond an int ----

/** One state, observable and event output, and np parameters (all listed):
 *  the record reads only the dimensions. */
kirvo::test::BareModel wideModel(int np) {
    kirvo::test::Dims d;
    d.nx = d.nxtrue = d.ny = d.nytrue = d.nz = d.nztrue = d.ne = 1;
    d.p.assign(static_cast<std::size_t>(np), 1.0);
    d.idlist = {0.0};
    d.z2event = {1};
    return kirvo::test::BareModel(d);
}

struct OversizeCase {
    const char *name;
    int np;
    int nmaxevent;
    const char *message;
};

// Arrays whose element count passes what can be addressed, or whose product
// of dimensions wraps around in size_t, are refused before any is made; the
// message names the array and its dimensions.
TEST(ReturnData, RefusesArraysLargerThanCanBeAddressed) {
    // The limit of 1152921504606846975 is 2^60 - 1, the most 8-byte doubles whose size in bytes
    // fits a signed 64-bit offset. The first case asks for (2^31 - 1) * 2^30 elements, which
    // exceeds it without wrapping. The second asks for 2^30 * 2^17 * 2^17 = 2^64, which is 0 in a
    // 64-bit size_t, so a test of the finished product alone would accept it.
    OversizeCase const cases[] = {
        {"beyond the largest array", 32768, 2147483647,
         "Result array s2rz of nmaxevent x nplist x nplist x nztrue = "
         "2147483647 x 32768 x 32768 x 1 elements is larger than can be "
         "addressed (1152921504606846975 elements at most)"},
        {"product wraps to 0", 131072, 1073741824,
         "Result array s2rz of nmaxevent x nplist x nplist x nztrue = "
         "1073741824 x 131072 x 131072 x 1 elements is larger than can be "
         "addressed (1152921504606846975 elements at most)"},
        {"negative event limit", 2, -1,
         "Result array z of nmaxevent x nz = -1 x 1 elements: a dimension is "
         "negative"},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        kirvo::test::BareModel model = wideModel(c.np);
        model.setNMaxEvent(c.nmaxevent);
        model.setTimepoints({0.0, 1.0});
        CVodeSolver solver;
        solver.setSensitivityOrder(o2);
        solver.setSensitivityMethod(mFwd);
        // Only KrvException is caught. An allocation that was really attempted and ended in
        // std::bad_alloc would leave the loop and fail the test.
        try {
            ReturnData r(solver, &model);
            ADD_FAILURE() << "accepted";
        } catch (KrvException const &e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

/**
 * n doubles of address space that read as 0 without taking memory (the
 * kernel maps untouched pages to its zero page), or none where the system
 * refuses to reserve that much.
 */
class ZeroArray {
  public:
    explicit ZeroArray(std::size_t n) : bytes_(n * sizeof(double)) {
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not a null pointer. Returning here leaves
        // data_ null, which callers must check before use.
        if (p == MAP_FAILED)
            return;
        madvise(p, bytes_, MADV_HUGEPAGE); // fewer page faults to read it
        data_ = static_cast<double *>(p);
    }
    // Unmaps just what was mapped; after a failed reservation there is nothing to release.
    ~ZeroArray() {
        if (data_)
            munmap(data_, bytes_);
    }
    // The object owns its mapping, and a copy would unmap the same range a second time.
    ZeroArray(ZeroArray const &) = delete;
    ZeroArray &operator=(ZeroArray const &) = delete;
    double *data() const { return data_; }

  private:
    std::size_t bytes_;
    double *data_ = nullptr;
};

// An array longer than an int can count is scanned to its end, and its
// index and length are reported in full (a length cast to int turns
// negative there and the scan checks nothing).
TEST(ReturnData, FinitenessCheckCoversArraysLongerThanAnInt) {
    // 2^31 + 3 = 2147483651 elements, about 16 GiB of address space. The shift is done in size_t
    // because 2^31 does not fit in an int.
    std::size_t const n = (std::size_t{1} << 31) + 3;
    ZeroArray array(n);
    if (!array.data())
        GTEST_SKIP() << "no address space for " << n << " doubles";
    // Index 2147483649 lies beyond the largest int, 2147483647, so the scan reaches it only if it
    // counts in a wider type. Writing it makes the system back that one page with memory.
    array.data()[n - 2] = NAN;
    OdeAdapterModel model;
    kirvo_test::WarningCapture capture;
    EXPECT_EQ(checkFinite(static_cast<std::ptrdiff_t>(n), array.data(), "sx"),
              1);
    EXPECT_EQ(model.checkFinite(static_cast<std::ptrdiff_t>(n), array.data(),
                                "sx"),
              1);
    // One warning from the free function and one from the model's method; the loop below requires
    // the same text from both.
    ASSERT_EQ(capture.count("KIRVO:mex:NaN"), 2) << capture.text();
    for (auto const &w : capture.warnings()) {
        if (w.id == "KIRVO:mex:NaN") {
            EXPECT_EQ("KIRVO encountered a NaN value at index 2147483649 of "
                      "2147483651 in sx! Trying to recover ... ",
                      w.text);
        }
    }
    // the part before the NaN is finite
    EXPECT_EQ(checkFinite(static_cast<std::ptrdiff_t>(n - 2), array.data(),
                          "sx"),
              0);
}

} // namespace
