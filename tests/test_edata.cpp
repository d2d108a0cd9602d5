// The experimental data record: construction, setters with their refusals,
// readers and the copy.

#include "fixtures/data_gauss_model.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kirvo {
namespace {

// Checks how an ExpData record takes in, refuses and hands back time points, measurements and
// standard deviations. Many tests start from filledRecord(), run a setter or reader, and compare
// the arrays with values worked out by hand. That works because the arrays are row-major: entry
// (it, iy) sits at it * nytrue + iy, and event entry (ie, iz) at ie * nztrue + iz. The refusal
// tables pair a callable with the message or exception type it must produce, and their loops build
// a fresh record per row, so one row can't influence the next.
const double NaN = std::nan("");
using Vec = std::vector<realtype>;

/** equality in which NaN equals NaN */
bool sameArray(Vec const &a, Vec const &b) {
    // Must come before the loop, which indexes b with a's length; a shorter b would be read past
    // its end.
    if (a.size() != b.size())
        return false;
    // NaN == NaN is false, so the second clause is what lets two unmeasured entries match. NaN
    // against a number still counts as a difference, while 0.0 and -0.0 count as equal.
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

// Compares the five arrays with non-fatal expectations, so one call can report several differing
// arrays under the same label. The counts, the fixed parameters and the presimulation time are not
// covered; the copy test checks those itself.
void expectSameRecord(ExpData const &a, ExpData const &b,
                      std::string const &what) {
    EXPECT_TRUE(sameArray(a.getTimepoints(), b.getTimepoints())) << what;
    EXPECT_TRUE(sameArray(a.getObservedData(), b.getObservedData())) << what;
    EXPECT_TRUE(sameArray(a.getObservedDataStdDev(), b.getObservedDataStdDev()))
        << what;
    EXPECT_TRUE(sameArray(a.getObservedEvents(), b.getObservedEvents())) << what;
    EXPECT_TRUE(
        sameArray(a.getObservedEventsStdDev(), b.getObservedEventsStdDev()))
        << what;
}

// Neighbouring values differ by 1, so a value stored at the wrong index shows up in a comparison.
// iota(4, 10.0) gives 10, 11, 12, 13.
Vec iota(size_t n, double start = 1.0) {
    Vec v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = start + static_cast<double>(i);
    return v;
}

/** nytrue 3, nztrue 2, nmaxevent 2, four time points, every array filled */
ExpData filledRecord() {
    // Lengths follow from the counts: 4 x 3 = 12 observations and 2 x 2 = 4 event outputs. Row 2
    // of the observations is therefore 7, 8, 9. The standard deviations run from 0.5 to 11.5 and
    // from 0.25 to 3.25, above zero because sigma <= 0 is refused.
    return ExpData(3, 2, 2, {0.0, 1.0, 2.0, 3.0}, iota(12), iota(12, 0.5),
                   iota(4, 10.0), iota(4, 0.25));
}

Vec withValue(size_t n, size_t at, double value) {
    Vec v(n, 1.0);
    // at has to be below n, as operator[] does not check it. The remaining entries are 1.0, valid
    // both as a value and as a sigma, so this single entry decides the outcome.
    v[at] = value;
    return v;
}

// ---- refusals with their messages ----

struct Refusal {
    const char *name;
    // Takes the record by reference, so that the loop can inspect the same object after the throw.
    std::function<void(ExpData &)> call;
    // Compared in full with what(), so the wording, the dimensions and the printed number all have
    // to match.
    const char *message;
};

TEST(ExpData, RefusalsNameTheProblemAndChangeNothing) {
    // The dimensions in the messages are those of filledRecord(): a full array holds 12 or 4
    // entries, a column 4 (time points) or 2 (occurrences). Sigmas are printed with six decimals
    // and their sign, which is why -0.0 appears as -0.000000. It is refused like 0.0, since -0.0
    // <= 0 holds.
    const std::vector<Refusal> cases = {
        {"decreasing time points",
         [](ExpData &e) { e.setTimepoints({0.0, 2.0, 1.0}); },
         "Encountered non-monotonic timepoints, please order timepoints such "
         "that they are monotonically increasing!"},
        {"observedData of wrong length",
         [](ExpData &e) { e.setObservedData(Vec(5, 1.0)); },
         "Input observedData did not match dimensions nt (4) x nytrue (3), was 5"},
        {"observedDataStdDev of wrong length",
         [](ExpData &e) { e.setObservedDataStdDev(Vec(13, 1.0)); },
         "Input observedDataStdDev did not match dimensions nt (4) x nytrue "
         "(3), was 13"},
        {"observedEvents of wrong length",
         [](ExpData &e) { e.setObservedEvents(Vec(3, 1.0)); },
         "Input observedEvents did not match dimensions nmaxevent (2) x "
         "nztrue (2), was 3"},
        {"observedEventsStdDev of wrong length",
         [](ExpData &e) { e.setObservedEventsStdDev(Vec(1, 1.0)); },
         "Input observedEventsStdDev did not match dimensions nmaxevent (2) x "
         "nztrue (2), was 1"},
        {"observedData column of wrong length",
         [](ExpData &e) { e.setObservedData(Vec(3, 1.0), 0); },
         "Input observedData did not match dimensions nt (4), was 3"},
        {"observedDataStdDev column of wrong length",
         [](ExpData &e) { e.setObservedDataStdDev(Vec(5, 1.0), 1); },
         "Input observedDataStdDev did not match dimensions nt (4), was 5"},
        {"observedEvents column of wrong length",
         [](ExpData &e) { e.setObservedEvents(Vec(1, 1.0), 0); },
         "Input observedEvents did not match dimensions nmaxevent (2), was 1"},
        {"observedEventsStdDev column of wrong length",
         [](ExpData &e) { e.setObservedEventsStdDev(Vec(3, 1.0), 1); },
         "Input observedEventsStdDev did not match dimensions nmaxevent (2), "
         "was 3"},
        {"zero standard deviation",
         [](ExpData &e) { e.setObservedDataStdDev(withValue(12, 5, 0.0)); },
         "Encountered sigma <= 0 in observedDataStdDev! value: 0.000000"},
        {"negative standard deviation",
         [](ExpData &e) { e.setObservedDataStdDev(withValue(12, 0, -1.0)); },
         "Encountered sigma <= 0 in observedDataStdDev! value: -1.000000"},
        {"negative zero standard deviation",
         [](ExpData &e) { e.setObservedDataStdDev(withValue(12, 11, -0.0)); },
         "Encountered sigma <= 0 in observedDataStdDev! value: -0.000000"},
        {"first bad standard deviation is reported",
         [](ExpData &e) {
             // Two bad entries in one array: the message must name -2.0 from index 3, not -3.0
             // from index 7, so the scan has to report the lowest index.
             Vec v(12, 1.0);
             v[3] = -2.0;
             v[7] = -3.0;
             e.setObservedDataStdDev(v);
         },
         "Encountered sigma <= 0 in observedDataStdDev! value: -2.000000"},
        {"scalar standard deviation",
         [](ExpData &e) { e.setObservedDataStdDev(0.0); },
         "Encountered sigma <= 0 in stdDev! value: 0.000000"},
        {"scalar standard deviation of a column",
         [](ExpData &e) { e.setObservedDataStdDev(-1.0, 1); },
         "Encountered sigma <= 0 in stdDev! value: -1.000000"},
        {"standard deviation column",
         [](ExpData &e) { e.setObservedDataStdDev(withValue(4, 2, -0.5), 2); },
         "Encountered sigma <= 0 in observedDataStdDev! value: -0.500000"},
        {"event standard deviations",
         [](ExpData &e) { e.setObservedEventsStdDev(withValue(4, 1, 0.0)); },
         "Encountered sigma <= 0 in observedEventsStdDev! value: 0.000000"},
        {"event standard deviation column",
         [](ExpData &e) { e.setObservedEventsStdDev(withValue(2, 1, -4.0), 0); },
         "Encountered sigma <= 0 in observedEventsStdDev! value: -4.000000"},
        {"scalar event standard deviation",
         [](ExpData &e) { e.setObservedEventsStdDev(-0.0); },
         "Encountered sigma <= 0 in stdDev! value: -0.000000"},
        {"scalar event standard deviation of a column",
         [](ExpData &e) { e.setObservedEventsStdDev(0.0, 1); },
         "Encountered sigma <= 0 in stdDev! value: 0.000000"},
    };
    for (auto const &c : cases) {
        // The reference record is built a second time rather than copied from e, so this test does
        // not depend on the copy constructor, which is tested further down.
        ExpData e = filledRecord();
        const ExpData before = filledRecord();
        try {
            c.call(e);
            // Reached when the call returns normally. Without it, a setter that accepts bad input
            // would slip through, because a try block without a throw raises no failure by itself.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (KrvException const &ex) {
            EXPECT_STREQ(ex.what(), c.message) << c.name;
        }
        // Runs after the catch, on the record as the throw left it. A setter that stored its
        // values first and tested them afterwards would fail here even with the right message.
        expectSameRecord(e, before, c.name);
    }
}

TEST(ExpData, FullConstructorTestsItsArrays) {
    // Each row has one faulty array and leaves the others empty, which is accepted. Vec(4, -1.0)
    // has the right length, 2 x 2, so it passes the length test and must be stopped by the test of
    // its values.
    const std::vector<std::pair<std::function<void()>, const char *>> cases = {
        {[] { ExpData(2, 1, 1, {0.0, 1.0}, Vec(3), {}, {}, {}); },
         "Input observedData did not match dimensions nt (2) x nytrue (2), was 3"},
        {[] { ExpData(2, 1, 1, {0.0, 1.0}, {}, Vec(4, -1.0), {}, {}); },
         "Encountered sigma <= 0 in observedDataStdDev! value: -1.000000"},
        {[] { ExpData(2, 1, 1, {0.0, 1.0}, {}, {}, Vec(2), {}); },
         "Input observedEvents did not match dimensions nmaxevent (1) x "
         "nztrue (1), was 2"},
    };
    for (auto const &[call, message] : cases) {
        try {
            call();
            ADD_FAILURE() << message << ": accepted";
        } catch (KrvException const &ex) {
            EXPECT_STREQ(ex.what(), message);
        }
    }
}

// ---- refused indices: out of range, nothing written ----

TEST(ExpData, IndicesOutsideTheirRangeAreRefusedBeforeAnyWrite) {
    // The column arrays have the right length, so the index alone can be at fault. The upper
    // limits are tried at the first invalid index: 3 for iy, 2 for iz, 4 for a time point. Testing
    // the flat offset would not be enough for the readers: (0, 3) gives 0 * 3 + 3 = 3 and (1, -1)
    // gives 2, both inside the 12 entries but in another row. Row and column therefore need their
    // own range tests.
    const std::vector<std::pair<const char *, std::function<void(ExpData &)>>>
        cases = {
            {"observable column iy == nytrue",
             [](ExpData &e) { e.setObservedData(Vec(4, 7.0), 3); }},
            {"observable column iy < 0",
             [](ExpData &e) { e.setObservedData(Vec(4, 7.0), -1); }},
            {"standard deviation column iy == nytrue",
             [](ExpData &e) { e.setObservedDataStdDev(Vec(4, 7.0), 3); }},
            {"standard deviation column iy < 0",
             [](ExpData &e) { e.setObservedDataStdDev(Vec(4, 7.0), -1); }},
            {"scalar standard deviation column iy == nytrue",
             [](ExpData &e) { e.setObservedDataStdDev(7.0, 3); }},
            {"scalar standard deviation column iy < 0",
             [](ExpData &e) { e.setObservedDataStdDev(7.0, -2); }},
            {"event column iz == nztrue",
             [](ExpData &e) { e.setObservedEvents(Vec(2, 7.0), 2); }},
            {"event column iz < 0",
             [](ExpData &e) { e.setObservedEvents(Vec(2, 7.0), -1); }},
            {"event standard deviation column iz == nztrue",
             [](ExpData &e) { e.setObservedEventsStdDev(Vec(2, 7.0), 2); }},
            {"scalar event standard deviation column iz < 0",
             [](ExpData &e) { e.setObservedEventsStdDev(7.0, -1); }},
            {"column of an emptied array",
             [](ExpData &e) {
                 // Column 0 is within nytrue, but after this call the array has no entries, so a
                 // column write would have no storage to go to.
                 e.setObservedData(Vec{});
                 e.setObservedData(Vec(4, 7.0), 0);
             }},
            {"time point past the end",
             [](ExpData &e) { e.getTimepoint(4); }},
            {"time point before the start",
             [](ExpData &e) { e.getTimepoint(-1); }},
            {"row past the end", [](ExpData &e) { e.getObservedDataPtr(4); }},
            {"row before the start",
             [](ExpData &e) { e.getObservedDataStdDevPtr(-1); }},
            {"occurrence past the end",
             [](ExpData &e) { e.getObservedEventsPtr(2); }},
            {"occurrence before the start",
             [](ExpData &e) { e.getObservedEventsStdDevPtr(-1); }},
            {"measured? observable past its row",
             [](ExpData &e) { e.isSetObservedData(0, 3); }},
            {"measured? negative observable",
             [](ExpData &e) { e.isSetObservedData(1, -1); }},
            {"measured? time point past the end",
             [](ExpData &e) { e.isSetObservedDataStdDev(4, 0); }},
            {"measured? negative time point",
             [](ExpData &e) { e.isSetObservedData(-1, 2); }},
            {"measured? event output past its row",
             [](ExpData &e) { e.isSetObservedEvents(0, 2); }},
            {"measured? occurrence past the end",
             [](ExpData &e) { e.isSetObservedEventsStdDev(2, 0); }},
        };
    for (auto const &[name, call] : cases) {
        ExpData e = filledRecord();
        ExpData before = filledRecord();
        // In this row the first of two calls succeeds and clears the observations before the
        // second one throws, so the reference has to be cleared as well. The row is found by its
        // text: renaming it in the table without changing it here makes the comparison fail.
        if (std::string(name) == "column of an emptied array")
            before.setObservedData(Vec{});
        // Bad indices are expected as std::out_of_range, not as the KrvException used for wrong
        // lengths. The type alone is checked here, not the message.
        EXPECT_THROW(call(e), std::out_of_range) << name;
        expectSameRecord(e, before, name);
    }
}

// ---- construction ----

TEST(ExpData, FromModelHoldsUnmeasuredRowsForItsTimePoints) {
    test::DataGaussModel model(1, 1, 1, {1.0, 2.0, 0.5}, {3.5});
    // The time points and nmaxevent are set before the record is built, because the record takes
    // both from the model: nt() must be 5 and nmaxevent 4 below.
    model.setTimepoints({0.0, 1.0, 2.0, 3.0, 4.0});
    model.setNMaxEvent(4);
    const ExpData e(model);
    EXPECT_EQ(e.nytrue, 1);
    EXPECT_EQ(e.nztrue, 1);
    EXPECT_EQ(e.nmaxevent, 4);
    EXPECT_EQ(e.nt(), 5);
    EXPECT_EQ(e.getTimepoint(4), 4.0);
    // ASSERT rather than EXPECT: the loop below indexes entries 0 to 4 with operator[], so the
    // test must stop here if the arrays are shorter.
    ASSERT_EQ(e.getObservedData().size(), 5u);
    ASSERT_EQ(e.getObservedDataStdDev().size(), 5u);
    for (int it = 0; it < 5; ++it) {
        EXPECT_TRUE(std::isnan(e.getObservedData()[it]));
        EXPECT_TRUE(std::isnan(e.getObservedDataStdDev()[it]));
        EXPECT_FALSE(e.isSetObservedData(it, 0));
        EXPECT_FALSE(e.isSetObservedDataStdDev(it, 0));
    }
    // Events are treated differently from observations: 4 x 1 entries would fit, yet the arrays
    // stay empty instead of being filled with NaN. Readers then give a null row pointer, and the
    // measured test answers false.
    EXPECT_TRUE(e.getObservedEvents().empty());
    EXPECT_TRUE(e.getObservedEventsStdDev().empty());
    EXPECT_EQ(e.getObservedEventsPtr(0), nullptr);
    EXPECT_FALSE(e.isSetObservedEvents(0, 0));
    EXPECT_EQ(e.fixedParameters, Vec{3.5});
    EXPECT_TRUE(e.fixedParametersPreequilibration.empty());
    EXPECT_TRUE(e.fixedParametersPresimulation.empty());
    EXPECT_EQ(e.presimulationTime, 0.0);
}

TEST(ExpData, FullConstructorTakesTimePointsWithoutOrderTest) {
    // The time points decrease, which setTimepoints() refuses, but this constructor is expected to
    // keep them in the order given.
    const ExpData e(1, 0, 0, {2.0, 1.0}, {5.0, 6.0}, {}, {}, {});
    EXPECT_EQ(e.getTimepoints(), (Vec{2.0, 1.0}));
    EXPECT_EQ(e.getObservedData(), (Vec{5.0, 6.0}));
    EXPECT_TRUE(e.getObservedDataStdDev().empty());
    // Leaving out the order test does not leave out the length test: one observation for 2 x 1
    // entries still throws.
    EXPECT_THROW(ExpData(1, 0, 0, {2.0, 1.0}, {5.0}, {}, {}, {}),
                 KrvException);
}

TEST(ExpData, CountConstructorsStartEmpty) {
    const ExpData plain;
    EXPECT_EQ(plain.nt(), 0);
    // Row 0 does not exist in a record without time points, yet the answer is a null pointer, not
    // an exception. The filled record, by contrast, throws for row 4.
    EXPECT_EQ(plain.getObservedDataPtr(0), nullptr);
    const ExpData counts(2, 1, 3);
    EXPECT_EQ(counts.nytrue, 2);
    EXPECT_EQ(counts.nmaxevent, 3);
    EXPECT_TRUE(counts.getObservedData().empty());
    const ExpData withTimes(2, 1, 3, {0.0, 1.0});
    // Once time points are given, the observations get 2 x 2 = 4 entries. The event array stays
    // empty, although nmaxevent x nztrue would be 3.
    EXPECT_EQ(withTimes.getObservedData().size(), 4u);
    EXPECT_TRUE(withTimes.getObservedEvents().empty());
}

// ---- time points ----

TEST(ExpData, NewTimePointsKeepTheRowsThatStay) {
    ExpData e(2, 0, 0, {0.0, 1.0, 2.0});
    e.setObservedData({1, 2, 3, 4, 5, 6});
    e.setObservedDataStdDev({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
    // Going from 3 to 5 time points appends 2 rows of 2 entries, hence four NaN at the end; the
    // six existing values keep their places.
    e.setTimepoints({0.0, 1.0, 2.0, 3.0, 4.0});
    EXPECT_TRUE(sameArray(e.getObservedData(),
                          {1, 2, 3, 4, 5, 6, NaN, NaN, NaN, NaN}));
    EXPECT_TRUE(sameArray(e.getObservedDataStdDev(),
                          {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, NaN, NaN, NaN, NaN}));
    // Rows stay by position, not by time value. The second time point changes from 1.0 to 0.5, yet
    // its row still holds 3 and 4; the rows beyond the new length are dropped.
    e.setTimepoints({0.0, 0.5});
    EXPECT_EQ(e.getObservedData(), (Vec{1, 2, 3, 4}));
    EXPECT_EQ(e.getObservedDataStdDev(), (Vec{0.1, 0.2, 0.3, 0.4}));
}

TEST(ExpData, TimePointOrderTest) {
    // Order is judged between neighbours, and equal neighbours pass, so time points may repeat. In
    // {0.0, NaN, -1.0} the drop from 0.0 to -1.0 goes unnoticed because NaN sits between the two.
    const std::vector<std::pair<Vec, bool>> cases = {
        {{0.0, 1.0, 1.0, 2.0}, true},
        {{0.0, NaN, -1.0}, true}, // a pair with NaN is never "greater"
        {{}, true},
        {{5.0}, true},
        {{0.0, 2.0, 1.0}, false},
        {{1.0, 0.0}, false},
    };
    for (auto const &[ts, accepted] : cases) {
        // Starts without time points, so a refused vector that had been stored anyway would show
        // as nt() different from 0.
        ExpData e(1, 0, 0);
        if (accepted) {
            EXPECT_NO_THROW(e.setTimepoints(ts));
            EXPECT_EQ(e.nt(), static_cast<int>(ts.size()));
        } else {
            EXPECT_THROW(e.setTimepoints(ts), KrvException);
            EXPECT_EQ(e.nt(), 0);
        }
    }
}

// ---- setters and readers ----

TEST(ExpData, EmptyArrayMeansNothingMeasured) {
    ExpData e = filledRecord();
    e.setObservedData(Vec{});
    EXPECT_TRUE(e.getObservedData().empty());
    EXPECT_EQ(e.getObservedDataPtr(0), nullptr);
    // Row 3 is a valid time point, so the null pointer means that no data is held, not that the
    // index is wrong.
    EXPECT_EQ(e.getObservedDataPtr(3), nullptr);
    // Valid indices on an emptied array answer false instead of throwing, so callers can ask
    // without testing for emptiness first.
    for (int it = 0; it < 4; ++it)
        for (int iy = 0; iy < 3; ++iy)
            EXPECT_FALSE(e.isSetObservedData(it, iy));
    // the standard deviations stay
    EXPECT_EQ(e.getObservedDataStdDev().size(), 12u);
}

TEST(ExpData, ColumnSettersWriteTheirColumnOnly) {
    ExpData e = filledRecord(); // nytrue 3, nt 4, nztrue 2, nmaxevent 2
    e.setObservedDataStdDev(2.0, 1);
    Vec expected = iota(12, 0.5);
    // Column 1 in rows of three: it * 3 + 1 for it = 0 to 3 gives 1, 4, 7 and 10.
    for (int i : {1, 4, 7, 10})
        expected[i] = 2.0;
    EXPECT_EQ(e.getObservedDataStdDev(), expected);

    e.setObservedData({-1.0, -2.0, -3.0, -4.0}, 2);
    expected = iota(12);
    // Column 2 takes entries 2, 5, 8 and 11; for it = 1, entry 5 becomes -2.0.
    for (int it = 0; it < 4; ++it)
        expected[it * 3 + 2] = -(it + 1.0);
    EXPECT_EQ(e.getObservedData(), expected);

    // NaN passes the sigma test because NaN <= 0 is false. Column 0 takes entries 0, 3, 6 and 9,
    // so NaN lands at 3 and 1.1 at 9.
    e.setObservedDataStdDev({0.7, NaN, 0.9, 1.1}, 0);
    EXPECT_DOUBLE_EQ(e.getObservedDataStdDev()[0], 0.7);
    EXPECT_TRUE(std::isnan(e.getObservedDataStdDev()[3]));
    EXPECT_DOUBLE_EQ(e.getObservedDataStdDev()[9], 1.1);

    // Event rows are two long, so column 1 is entries 1 and 3: 11 and 13 are replaced, while 10
    // and 12 remain from filledRecord().
    e.setObservedEvents({-5.0, -6.0}, 1);
    EXPECT_EQ(e.getObservedEvents(), (Vec{10.0, -5.0, 12.0, -6.0}));
    e.setObservedEventsStdDev({0.125, 0.5}, 0);
    EXPECT_EQ(e.getObservedEventsStdDev(), (Vec{0.125, 1.25, 0.5, 3.25}));
    // The scalar form fills entries 1 and 3 and must leave 0.125 and 0.5, written to column 0 just
    // before, as they are.
    e.setObservedEventsStdDev(4.0, 1);
    EXPECT_EQ(e.getObservedEventsStdDev(), (Vec{0.125, 4.0, 0.5, 4.0}));
}

TEST(ExpData, ScalarStandardDeviationFillsWhatIsHeld) {
    ExpData e = filledRecord();
    e.setObservedDataStdDev(0.5);
    EXPECT_EQ(e.getObservedDataStdDev(), Vec(12, 0.5));
    e.setObservedEventsStdDev(0.25);
    EXPECT_EQ(e.getObservedEventsStdDev(), Vec(4, 0.25));

    // Uses the full constructor because it keeps empty arrays empty, whereas the one that takes
    // time points alone allocates the observations. A scalar sigma must not make these arrays grow
    // to 6 or 4 entries, or "nothing measured" would turn into a set standard deviation.
    ExpData empty(3, 2, 2, {0.0, 1.0}, {}, {}, {}, {});
    empty.setObservedDataStdDev(0.5);
    empty.setObservedEventsStdDev(0.5);
    EXPECT_TRUE(empty.getObservedDataStdDev().empty());
    EXPECT_TRUE(empty.getObservedEventsStdDev().empty());
}

TEST(ExpData, NaNStandardDeviationIsAccepted) {
    ExpData e = filledRecord();
    EXPECT_NO_THROW(e.setObservedDataStdDev(Vec(12, NaN)));
    // Fills event entries 0 and 2 with NaN. Occurrence 1 therefore loses output 0 but still has
    // 3.25 for output 1.
    EXPECT_NO_THROW(e.setObservedEventsStdDev(NaN, 0));
    EXPECT_FALSE(e.isSetObservedDataStdDev(2, 1));
    EXPECT_FALSE(e.isSetObservedEventsStdDev(1, 0));
    EXPECT_TRUE(e.isSetObservedEventsStdDev(1, 1));
}

TEST(ExpData, ReadersAddressTheRowOfATimePoint) {
    ExpData e = filledRecord();
    // Entry 7 is row 2, column 1, as 2 * 3 + 1 = 7. Its neighbours in the row stay at 1.0, so a
    // query that is off by one column gives the wrong answer below.
    e.setObservedData(withValue(12, 7, NaN));
    ASSERT_NE(e.getObservedDataPtr(2), nullptr);
    EXPECT_EQ(e.getObservedDataPtr(2)[0], 1.0);
    // Compares addresses, not values: row 2 starts 2 * 3 = 6 entries in, and the pointer must lead
    // into the record's own storage. This also relies on getObservedData() returning a reference.
    EXPECT_EQ(e.getObservedDataPtr(2), e.getObservedData().data() + 6);
    // Entry 3 * 3 + 2 = 11 of a sequence starting at 0.5 is 11.5. In the same way, event entry 3
    // is 10 + 3 = 13, and event deviation 2 is 0.25 + 2 = 2.25.
    EXPECT_EQ(e.getObservedDataStdDevPtr(3)[2], 11.5);
    EXPECT_EQ(e.getObservedEventsPtr(1)[1], 13.0);
    EXPECT_EQ(e.getObservedEventsStdDevPtr(1)[0], 2.25);
    EXPECT_FALSE(e.isSetObservedData(2, 1));
    EXPECT_TRUE(e.isSetObservedData(2, 0));
    EXPECT_TRUE(e.isSetObservedData(2, 2));
}

TEST(ExpData, EventMeasurementsAreTestedForNaN) {
    ExpData e(1, 1, 2, {0.0});
    EXPECT_FALSE(e.isSetObservedEvents(0, 0));
    // The event array was empty before this call and now holds 2 x 1 entries. Occurrence 0 reads
    // as unmeasured in both states, first for lack of an array, then because of its NaN.
    e.setObservedEvents({NaN, 3.0});
    EXPECT_FALSE(e.isSetObservedEvents(0, 0));
    EXPECT_TRUE(e.isSetObservedEvents(1, 0));
}

// ---- copy ----

TEST(ExpData, CopyKeepsConstantsAndPresimulation) {
    ExpData e = filledRecord();
    e.fixedParameters = {1.0, 2.0};
    e.fixedParametersPreequilibration = {3.0};
    e.fixedParametersPresimulation = {4.0, 5.0};
    e.presimulationTime = 7.5;
    // The public fields were set beforehand because a copy rebuilt from the counts and arrays
    // alone would lose them without any error.
    const ExpData copy(e);
    expectSameRecord(copy, e, "copy");
    EXPECT_EQ(copy.nytrue, 3);
    EXPECT_EQ(copy.nztrue, 2);
    EXPECT_EQ(copy.nmaxevent, 2);
    EXPECT_EQ(copy.fixedParameters, (Vec{1.0, 2.0}));
    EXPECT_EQ(copy.fixedParametersPreequilibration, Vec{3.0});
    EXPECT_EQ(copy.fixedParametersPresimulation, (Vec{4.0, 5.0}));
    EXPECT_EQ(copy.presimulationTime, 7.5);
}

TEST(ExpData, CopyOfABrokenRecordFailsWithTheSettersErrors) {
    // The arrays are changed directly, past the setters, to reach states the setters refuse.
    // Copying must test them again: push_back leaves 13 observations instead of 12, pop_back 3
    // event outputs instead of 4, and the other two rows keep the length but plant a sigma <= 0.
    const std::vector<std::pair<std::function<void(ExpData &)>, const char *>>
        cases = {
            {[](ExpData &e) { e.observedData.push_back(1.0); },
             "Input observedData did not match dimensions nt (4) x nytrue (3), "
             "was 13"},
            {[](ExpData &e) { e.observedDataStdDev[4] = -1.0; },
             "Encountered sigma <= 0 in observedDataStdDev! value: -1.000000"},
            {[](ExpData &e) { e.observedEvents.pop_back(); },
             "Input observedEvents did not match dimensions nmaxevent (2) x "
             "nztrue (2), was 3"},
            {[](ExpData &e) { e.observedEventsStdDev[0] = 0.0; },
             "Encountered sigma <= 0 in observedEventsStdDev! value: 0.000000"},
        };
    for (auto const &[breakIt, message] : cases) {
        ExpData e = filledRecord();
        breakIt(e);
        try {
            ExpData copy(e);
            ADD_FAILURE() << message << ": copied";
        } catch (KrvException const &ex) {
            EXPECT_STREQ(ex.what(), message);
        }
    }
}

} // namespace
} // namespace kirvo
