// Result structure writer, run against the substitute host.

#include "returndata_matlab.h"

#include "kirvo/exception.h"
#include "kirvo/rdata.h"

#include <gtest/gtest.h>

#include <mex.h>

#include <functional>
#include <numeric>
#include <set>
#include <string>

using namespace kirvo;

namespace {

// Consecutive values make each element identify its own index: with start 100, element 13 holds
// 113, so a wrongly permuted read shows up as a wrong number. A length of 0 gives an empty vector.
std::vector<double> ramp(size_t n, double start) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// Integer form of ramp for the counter arrays of the record.
std::vector<int> intRamp(size_t n, int start) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// One row of the parameter table: the sizes and modes put into the record, then the names expected
// to be non-null in the result and in its diagnosis structure. sensi and sensi_meth are plain ints
// here and are cast to the enums in makeRecord.
struct Settings {
    const char *name;
    int sensi;
    int sensi_meth;
    int nz;
    int ne;
    int nx;
    int ny;
    std::set<std::string> filled;
    std::set<std::string> diagnosisFilled;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(Settings const &c, std::ostream *os) { *os << c.name; }

/** A record sized like one of a run, every array holding distinct values. */
ReturnData makeRecord(Settings const &s) {
    ReturnData r;
    r.nt = 3;
    r.nx = s.nx;
    r.ny = s.ny;
    r.nz = s.nz;
    r.nztrue = s.nz;
    r.ne = s.ne;
    r.nJ = 4;
    r.nplist = 2;
    r.nmaxevent = 2;
    r.newton_maxsteps = 3;
    r.sensi = static_cast<SensitivityOrder>(s.sensi);
    r.sensi_meth = static_cast<SensitivityMethod>(s.sensi_meth);
    // The local ne is the event slot count, equal to nmaxevent, and not s.ne. With s.ne = 0 the
    // event arrays are therefore still full, so a test expecting no event fields checks the
    // writer's selection and not the absence of data.
    const size_t nt = 3, nx = s.nx, ny = s.ny, nz = s.nz, np = 2, ne = 2;
    // Start values lie 100 apart and the longest array, J with 8 * 8 = 64 elements, stays below
    // that gap, so for the sizes used here no two of the double ramps from x to J share a value.
    r.ts = ramp(nt, 0);
    r.x = ramp(nt * nx, 100);
    r.sx = ramp(nt * np * nx, 200);
    r.y = ramp(nt * ny, 300);
    r.sy = ramp(nt * np * ny, 400);
    r.sigmay = ramp(nt * ny, 500);
    r.ssigmay = ramp(nt * np * ny, 600);
    r.z = ramp(ne * nz, 700);
    r.sz = ramp(ne * np * nz, 800);
    r.sigmaz = ramp(ne * nz, 900);
    r.ssigmaz = ramp(ne * np * nz, 1000);
    r.rz = ramp(ne * nz, 1100);
    r.srz = ramp(ne * np * nz, 1200);
    r.s2rz = ramp(ne * np * nz * np, 1300);
    r.x0 = ramp(nx, 1400);
    r.sx0 = ramp(np * nx, 1500);
    r.sllh = ramp(np, 1600);
    // Row-major with 3 columns per parameter: parameter 1, column 2 is element 1 * 3 + 2 = 5 and
    // holds 1705.
    r.s2llh = ramp(np * 3, 1700);
    r.llh = -1.5;
    r.chi2 = 2.5;
    r.status = -3;
    r.xdot = ramp(nx, 1800);
    r.J = ramp(nx * nx, 1900);
    r.numsteps = intRamp(nt, 1);
    r.numrhsevals = intRamp(nt, 11);
    r.numerrtestfails = intRamp(nt, 21);
    r.numnonlinsolvconvfails = intRamp(nt, 31);
    r.order = intRamp(nt, 41);
    r.numstepsB = intRamp(nt, 51);
    r.numrhsevalsB = intRamp(nt, 61);
    r.numerrtestfailsB = intRamp(nt, 71);
    r.numnonlinsolvconvfailsB = intRamp(nt, 81);
    r.newton_status = 2;
    r.newton_time = 0.25;
    r.newton_numsteps = {4, 5};
    // Two tries of newton_maxsteps = 3 entries each, stored try by try: 90 to 92 belong to try 0
    // and 93 to 95 to try 1.
    r.newton_numlinsteps = intRamp(2 * 3, 90);
    return r;
}

// Collects the names whose value is non-null. An attached array with a zero extent still counts as
// filled, which is why sx can be expected for a record without states.
std::set<std::string> filledFields(mxArray const *s) {
    std::set<std::string> filled;
    for (auto const &name : s->fieldNames)
        if (mxGetField(s, 0, name.c_str()))
            filled.insert(name);
    return filled;
}

// Expected in each row of the table below, even with no states and no observables.
const std::set<std::string> alwaysDiagnosis = {
    "numsteps", "numrhsevals", "numerrtestfails", "numnonlinsolvconvfails",
    "order"};
// Expected in the rows with nx = 8 and absent in the row with nx = 0.
const std::set<std::string> stateDiagnosis = {
    "xdot", "J", "newton_status", "newton_numsteps", "newton_numlinsteps",
    "newton_time"};
// Expected only in the two rows with sensi_meth 2.
const std::set<std::string> backwardDiagnosis = {
    "numstepsB", "numrhsevalsB", "numerrtestfailsB", "numnonlinsolvconvfailsB"};

// Union of the given sets; a name present in several of them is kept once.
std::set<std::string> join(std::initializer_list<std::set<std::string>> sets) {
    std::set<std::string> all;
    for (auto const &s : sets)
        all.insert(s.begin(), s.end());
    return all;
}

// Tests do not free the arrays they create. TearDown also runs after a failed ASSERT has left the
// test body early, so the release belongs here and not at the end of each test.
class WriterTest : public ::testing::Test {
  protected:
    void TearDown() override { substitute::releaseAll(); }
};

// Same cleanup as WriterTest, repeated because a TEST_P fixture has to derive from TestWithParam.
class FieldSelection : public ::testing::TestWithParam<Settings> {
  protected:
    void TearDown() override { substitute::releaseAll(); }
};

// Filled in each row that has states and observables, whatever the sensitivity settings. The row
// without them lists its names by hand, as x, x0, y and sigmay drop out there.
const std::set<std::string> basic = {"status", "llh", "chi2", "t", "x", "x0",
                                     "y", "sigmay", "diagnosis"};

} // namespace

// The result has the same 22 names for each setting; the settings decide only which of them get a
// value. Comparing whole sets catches a field that is filled without need as well as one left
// null.
TEST_P(FieldSelection, WritesExactlyTheFieldsTheSettingsProduce) {
    auto const &s = GetParam();
    ReturnData r = makeRecord(s);
    mxArray *out = getReturnDataMatlabFromKirvoCall(&r);
    ASSERT_TRUE(mxIsStruct(out));
    ASSERT_EQ(out->fieldNames.size(), 22u);
    EXPECT_EQ(out->fieldNames.front(), "status");
    EXPECT_EQ(out->fieldNames.back(), "diagnosis");
    EXPECT_EQ(filledFields(out), s.filled);
    mxArray *diagnosis = mxGetField(out, 0, "diagnosis");
    // Fatal on purpose: the next lines dereference the pointer.
    ASSERT_NE(diagnosis, nullptr);
    EXPECT_EQ(diagnosis->fieldNames.size(), 15u);
    EXPECT_EQ(filledFields(diagnosis), s.diagnosisFilled);
}

// After the name, the numbers are sensi, sensi_meth, nz, ne, nx and ny. Rows differ in few
// settings so that a change can be traced: going from forward to adjoint drops sx and sy and adds
// the four backward counters, while ssigmay stays.
INSTANTIATE_TEST_SUITE_P(
    Settings, FieldSelection,
    ::testing::Values(
        Settings{"none", 0, 1, 0, 2, 8, 1, basic,
                 join({alwaysDiagnosis, stateDiagnosis})},
        Settings{"noneWithEvents", 0, 1, 1, 2, 8, 1,
                 join({basic, {"z", "rz", "sigmaz"}}),
                 join({alwaysDiagnosis, stateDiagnosis})},
        Settings{"eventOutputsWithoutEvents", 1, 1, 1, 0, 8, 1,
                 join({basic, {"sllh", "sx0", "sx", "sy", "ssigmay"}}),
                 join({alwaysDiagnosis, stateDiagnosis})},
        Settings{"forward", 1, 1, 0, 2, 8, 1,
                 join({basic, {"sllh", "sx0", "sx", "sy", "ssigmay"}}),
                 join({alwaysDiagnosis, stateDiagnosis})},
        Settings{"adjoint", 1, 2, 0, 2, 8, 1,
                 join({basic, {"sllh", "sx0", "ssigmay"}}),
                 join({alwaysDiagnosis, stateDiagnosis, backwardDiagnosis})},
        Settings{"forwardSecondOrderWithEvents", 2, 1, 1, 2, 8, 1,
                 join({basic,
                       {"sllh", "sx0", "sx", "sy", "ssigmay", "z", "rz",
                        "sigmaz", "sz", "srz", "s2rz", "ssigmaz", "s2llh"}}),
                 join({alwaysDiagnosis, stateDiagnosis})},
        Settings{"adjointSecondOrderWithEvents", 2, 2, 1, 2, 8, 1,
                 join({basic,
                       {"sllh", "sx0", "ssigmay", "z", "rz", "sigmaz",
                        "ssigmaz", "s2llh"}}),
                 join({alwaysDiagnosis, stateDiagnosis, backwardDiagnosis})},
        Settings{"noStatesNoObservables", 1, 1, 0, 2, 0, 0,
                 {"status", "llh", "chi2", "t", "sllh", "sx0", "sx",
                  "diagnosis"},
                 alwaysDiagnosis}),
    [](auto const &info) { return std::string(info.param.name); });

TEST_F(WriterTest, PermutesRecordArraysIntoHostLayout) {
    // Second order, forward and with events, so that sx, s2rz and s2llh are all written. The
    // expected-name sets stay empty because this test does not read them.
    Settings s{"forward", 2, 1, 1, 2, 8, 1, {}, {}};
    ReturnData r = makeRecord(s);
    mxArray *out = getReturnDataMatlabFromKirvoCall(&r);
    const int nt = 3, nx = 8, np = 2, ne = 2, nz = 1;

    auto sx = mxGetField(out, 0, "sx");
    EXPECT_EQ(substitute::dimensions(sx), (std::vector<mwSize>{nt, nx, np}));
    // The record runs over time, parameter, state with the state fastest; the host array is
    // column-major with time fastest. For it = 1, ix = 2, ip = 1 the host index is 1 + 3 * (2 + 8
    // * 1) = 31 and the record index (1 * 2 + 1) * 8 + 2 = 26, value 226.
    auto sxv = substitute::values(sx);
    for (int it = 0; it < nt; ++it)
        for (int ix = 0; ix < nx; ++ix)
            for (int ip = 0; ip < np; ++ip)
                EXPECT_EQ(sxv[it + nt * (ix + nx * ip)],
                          r.sx[(it * np + ip) * nx + ix]);

    auto s2rz = mxGetField(out, 0, "s2rz");
    EXPECT_EQ(substitute::dimensions(s2rz),
              (std::vector<mwSize>{ne, nz, np, np}));
    // Both parameter axes have length 2, so the dimensions cannot tell them apart and only the
    // values can. For ie = 1, ip = 0, iz = 0, jp = 1 host element 3 must equal record element 5,
    // value 1305.
    auto s2rzv = substitute::values(s2rz);
    for (int ie = 0; ie < ne; ++ie)
        for (int ip = 0; ip < np; ++ip)
            for (int iz = 0; iz < nz; ++iz)
                for (int jp = 0; jp < np; ++jp)
                    EXPECT_EQ(s2rzv[ie + ne * (iz + nz * (jp + np * ip))],
                              r.s2rz[((ie * np + ip) * nz + iz) * np + jp]);

    auto x = mxGetField(out, 0, "x");
    EXPECT_EQ(substitute::dimensions(x), (std::vector<mwSize>{nt, nx}));
    // Time 1, state 5: host index 16, record index 13, value 113.
    EXPECT_EQ(substitute::values(x)[1 + nt * 5], r.x[1 * nx + 5]);

    // sx0 is written transposed: nx x nplist with (ix, ip) = record[ip * nx + ix]
    auto sx0 = mxGetField(out, 0, "sx0");
    EXPECT_EQ(substitute::dimensions(sx0), (std::vector<mwSize>{nx, np}));
    // Both indices are 11, since the state runs fastest in the record as well as in the
    // column-major host array; the flat order does not change.
    EXPECT_EQ(substitute::values(sx0)[3 + nx * 1], r.sx0[1 * nx + 3]);

    // a non-symmetric J shows the orientation: host J(i, j) = record J[i * nx + j]
    auto J = mxGetField(mxGetField(out, 0, "diagnosis"), 0, "J");
    // Host element 59 must be record element 31, value 1931. The next check takes the mirrored
    // entry, 1959, so a transposed J fails both.
    EXPECT_EQ(substitute::values(J)[3 + nx * 7], r.J[3 * nx + 7]);
    EXPECT_EQ(substitute::values(J)[7 + nx * 3], r.J[7 * nx + 3]);

    auto s2llh = mxGetField(out, 0, "s2llh");
    EXPECT_EQ(substitute::dimensions(s2llh), (std::vector<mwSize>{np, 3}));
    EXPECT_EQ(substitute::values(s2llh)[1 + np * 2], r.s2llh[1 * 3 + 2]);

    auto status = mxGetField(out, 0, "status");
    EXPECT_EQ(substitute::dimensions(status), (std::vector<mwSize>{1, 1}));
    // The integer status arrives as a double in a 1 x 1 array.
    EXPECT_EQ(substitute::values(status)[0], -3.0);
    EXPECT_EQ(substitute::values(mxGetField(out, 0, "llh"))[0], -1.5);
    EXPECT_EQ(substitute::values(mxGetField(out, 0, "t")),
              (std::vector<double>{0, 1, 2}));
}

TEST_F(WriterTest, DiagnosisCountersAndNewtonLayout) {
    Settings s{"adjoint", 1, 2, 0, 2, 8, 1, {}, {}};
    ReturnData r = makeRecord(s);
    // Builds the diagnosis structure directly, without the surrounding result. The adjoint setting
    // is needed for the backward counters read next.
    mxArray *d = initMatlabDiagnosisFields(&r);
    EXPECT_EQ(substitute::values(mxGetField(d, 0, "numrhsevalsB")),
              (std::vector<double>{61, 62, 63}));
    EXPECT_EQ(substitute::dimensions(mxGetField(d, 0, "order")),
              (std::vector<mwSize>{3, 1}));
    EXPECT_EQ(substitute::values(mxGetField(d, 0, "newton_status"))[0], 2.0);
    EXPECT_EQ(substitute::values(mxGetField(d, 0, "newton_time"))[0], 0.25);
    // (step, try) of the host array = record[try * maxsteps + step]
    auto lin = mxGetField(d, 0, "newton_numlinsteps");
    // Steps are the rows and tries the columns. Step 2 of try 1 is element 2 + 3 * 1 = 5 on both
    // sides, value 95.
    EXPECT_EQ(substitute::dimensions(lin), (std::vector<mwSize>{3, 2}));
    auto linv = substitute::values(lin);
    for (int step = 0; step < 3; ++step)
        for (int ntry = 0; ntry < 2; ++ntry)
            EXPECT_EQ(linv[step + 3 * ntry],
                      r.newton_numlinsteps[ntry * 3 + step]);
}

TEST_F(WriterTest, EmptyDimensionsGiveEmptyArraysOfTheRightShape) {
    Settings s{"none", 0, 1, 0, 2, 8, 1, {}, {}};
    ReturnData r = makeRecord(s);
    // The sizes and the vectors have to shrink together, because the writers raise on a length
    // that differs from the product of the dimensions. The sensitivity arrays can keep their old
    // length, as sensi 0 leaves those fields unwritten.
    r.nt = 0;
    r.ts.clear();
    r.x.clear();
    r.y.clear();
    r.sigmay.clear();
    for (auto *v : {&r.numsteps, &r.numrhsevals, &r.numerrtestfails,
                    &r.numnonlinsolvconvfails, &r.order})
        v->clear();
    // With zero steps the two tries remain as the second dimension, giving 0 x 2 and not 0 x 0.
    r.newton_maxsteps = 0;
    r.newton_numlinsteps.clear();
    mxArray *out = getReturnDataMatlabFromKirvoCall(&r);
    EXPECT_EQ(substitute::dimensions(mxGetField(out, 0, "t")),
              (std::vector<mwSize>{0, 1}));
    EXPECT_EQ(substitute::dimensions(mxGetField(out, 0, "x")),
              (std::vector<mwSize>{0, 8}));
    EXPECT_EQ(substitute::dimensions(mxGetField(
                  mxGetField(out, 0, "diagnosis"), 0, "newton_numlinsteps")),
              (std::vector<mwSize>{0, 2}));
}

TEST_F(WriterTest, TwoByThreeExample) {
    // [a b c; d e f] stored row-major as a b c d e f
    mxArray *s = mxCreateStructMatrix(1, 1, 2,
                                      std::vector<const char *>{"same", "flipped"}.data());
    // The identity permutation keeps the 2 x 3 shape, yet the flat order changes from row-major to
    // column-major: 1 4 2 5 3 6.
    writeMatlabField2(s, "same", std::vector<double>{1, 2, 3, 4, 5, 6}, 2, 3,
                      {0, 1});
    // Host dimension 0 takes record dimension 1, so the shape becomes 3 x 2. Column-major storage
    // of the transpose equals row-major storage of the source, hence the unchanged sequence.
    writeMatlabField2(s, "flipped", std::vector<double>{1, 2, 3, 4, 5, 6}, 2,
                      3, {1, 0});
    EXPECT_EQ(substitute::dimensions(mxGetField(s, 0, "same")),
              (std::vector<mwSize>{2, 3}));
    EXPECT_EQ(substitute::values(mxGetField(s, 0, "same")),
              (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(substitute::dimensions(mxGetField(s, 0, "flipped")),
              (std::vector<mwSize>{3, 2}));
    // [a d; b e; c f]
    EXPECT_EQ(substitute::values(mxGetField(s, 0, "flipped")),
              (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

namespace {
// One failing call and the exact text it must raise. The call receives a structure with the single
// unset field f and may ignore it.
struct WriterError {
    const char *name;
    std::function<void(mxArray *)> call;
    const char *message;
};

void PrintTo(WriterError const &c, std::ostream *os) { *os << c.name; }
} // namespace

class WriterErrors : public ::testing::TestWithParam<WriterError> {
  protected:
    void TearDown() override { substitute::releaseAll(); }
};

TEST_P(WriterErrors, RaisesTheWritersMessage) {
    const char *names[] = {"f"};
    mxArray *s = mxCreateStructMatrix(1, 1, 1, names);
    // A try block and not EXPECT_THROW, since the message is compared too. FAIL returns from the
    // test, so the null check at the end is reached only after a KrvException.
    try {
        GetParam().call(s);
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    // nothing was attached before the check failed
    EXPECT_EQ(mxGetField(s, 0, "f"), nullptr);
}

// The rank cases pass a vector one element short of the product of the dimensions, for example 5
// for 2 x 3. Messages are compared exactly, including the exclamation mark that only the rank 4
// mismatch text carries.
INSTANTIATE_TEST_SUITE_P(
    Errors, WriterErrors,
    ::testing::Values(
        WriterError{"rank1",
                    [](mxArray *s) { writeMatlabField1(s, "f", std::vector<int>{1, 2}, 3); },
                    "Dimension mismatch when writing rdata->f to matlab results"},
        WriterError{"rank2",
                    [](mxArray *s) {
                        writeMatlabField2(s, "f", std::vector<double>(5), 2, 3, {0, 1});
                    },
                    "Dimension mismatch when writing rdata->f to matlab results"},
        WriterError{"rank3",
                    [](mxArray *s) {
                        writeMatlabField3(s, "f", std::vector<double>(7), 2, 2, 2, {0, 2, 1});
                    },
                    "Dimension mismatch when writing rdata->f to matlab results"},
        WriterError{"rank4",
                    [](mxArray *s) {
                        writeMatlabField4(s, "f", std::vector<double>(15), 2, 2, 2, 2,
                                          {0, 2, 3, 1});
                    },
                    "Dimension mismatch when writing rdata->f to matlab results!"},
        WriterError{"permutationLength",
                    [](mxArray *s) {
                        // Eight elements match 2 x 2 x 2, so the data length is right and only the
                        // permutation, two entries for three dimensions, is at odds.
                        writeMatlabField3(s, "f", std::vector<double>(8), 2, 2, 2, {0, 1});
                    },
                    "Dimension mismatch when applying permutation!"},
        WriterError{"permutationEntryOutOfRange",
                    [](mxArray *s) {
                        // Valid entries for rank 2 are 0 and 1.
                        writeMatlabField2(s, "f", std::vector<double>(4), 2, 2, {0, 2});
                    },
                    "Input dimension mismatch!"},
        WriterError{"permutationEntryRepeated",
                    [](mxArray *s) {
                        // Each entry is in range, but using dimension 0 twice would describe 2 x 2
                        // x 2 = 8 elements for 12 values.
                        writeMatlabField3(s, "f", std::vector<double>(12), 2, 3, 2, {0, 2, 0});
                    },
                    "Input dimension mismatch!"},
        WriterError{"missingField",
                    [](mxArray *s) { writeMatlabField0(s, "g", 1.0); },
                    "Trying to access non-existent field 'g'!"},
        WriterError{"notAStructure",
                    [](mxArray *) {
                        // Hands over a scalar in place of the structure, so the field f of the
                        // test's own structure stays null.
                        initAndAttachArray(substitute::scalar(1.0), "f", {1, 1});
                    },
                    "Passing non-struct mxArray to initAndAttachArray!"},
        WriterError{"reorderLengths",
                    [](mxArray *) { reorder(std::vector<uint64_t>{1, 2}, {0}); },
                    "Input dimension mismatch!"},
        WriterError{"nullFieldName",
                    [](mxArray *) {
                        // The null lies inside the count of 2 and must be reported; the last test
                        // of this group passes the same array with a count of 1.
                        const char *names[] = {"a", nullptr};
                        checkFieldNames(names, 2);
                    },
                    "Incorrect field name allocation, number of fields is "
                    "smaller than fieldCount!"}),
    [](auto const &info) { return std::string(info.param.name); });

TEST_F(WriterTest, FieldNameCheckLooksOnlyAtTheFirstCountEntries) {
    const char *names[] = {"a", nullptr};
    // The null at index 1 lies outside the count, so it must not be looked at.
    EXPECT_NO_THROW(checkFieldNames(names, 1));
}
