// Synthetic noisy data made from a result record: layout of values and
// standard deviations, the noise's distribution, and the refusals.

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/rdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kirvo {
namespace {

// Serves both as a simulated value that is absent and as a sigma that is unknown; the tests expect
// isSet checks to be false for either.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
using Vec = std::vector<realtype>;

// far below any value difference in the records, far above a tiny sigma's noise
const double kTiny = 1e-12;
// Wide enough that a draw practically cannot land within 1e-6 of the simulated value, which is how
// expectNoiseOfScale recognises a large sigma.
const double kHuge = 1e3;

/**
 * A result record with distinct values: observable (it, iy) is
 * 100 it + iy + 1, event output (ie, iz) is -(100 ie + iz + 1). Rows are ny
 * (nz) long, of which the first nytrue (nztrue) are measured.
 */
ReturnData record(int nt, int ny, int nytrue, int nmaxevent = 0, int nz = 0,
                  int nztrue = 0) {
    // The loops fill y and z row by row with the full widths ny and nz. With ny 3 and nytrue 2,
    // entry (1, 0) sits at index 3 and holds 101; a reader stepping by nytrue would land on index
    // 2 and get 3. Observables are positive and event outputs negative, so mixing up the two
    // arrays shows as well. The scheme keeps values distinct as long as a row has at most 100
    // columns.
    ReturnData r;
    r.nt = nt;
    r.ny = ny;
    r.nytrue = nytrue;
    r.nz = nz;
    r.nztrue = nztrue;
    r.nmaxevent = nmaxevent;
    for (int it = 0; it < nt; ++it) {
        // Time points increase strictly from 0 in steps of 0.5, so a record passes the ordering
        // check unless a test overwrites ts.
        r.ts.push_back(0.5 * it);
        for (int iy = 0; iy < ny; ++iy)
            r.y.push_back(100.0 * it + iy + 1);
    }
    for (int ie = 0; ie < nmaxevent; ++ie)
        for (int iz = 0; iz < nz; ++iz)
            r.z.push_back(-(100.0 * ie + iz + 1));
    return r;
}

// The row stride is ny, not nytrue, because the record keeps its unmeasured columns, while the
// arrays of ExpData are packed by nytrue. Tests therefore use two different index formulas for the
// same entry. at() throws if the index runs past the array, but a column beyond ny would silently
// read the next row.
double simulatedY(ReturnData const &r, int it, int iy) {
    return r.y.at(static_cast<size_t>(it * r.ny + iy));
}
double simulatedZ(ReturnData const &r, int ie, int iz) {
    return r.z.at(static_cast<size_t>(ie * r.nz + iz));
}

/**
 * tiny where the entry index is a multiple of 3, huge elsewhere, and no two
 * alike, so that a sigma stored at the wrong entry shows
 */
Vec patternedSigmas(size_t n) {
    Vec s;
    // Entry 3 gets 1.3e-12 and entry 4 gets 1400. The period of 3 does not divide the two measured
    // columns used by the caller, so the pattern shifts from row to row: in a 4 by 2 layout entry
    // (1, 1) is tiny at row-major index 3 but would be huge at column-major index 5.
    for (size_t i = 0; i < n; ++i)
        s.push_back((i % 3 == 0 ? kTiny : kHuge) * (1.0 + 0.1 * i));
    return s;
}

/** a measured value next to its simulated one, judged by its sigma */
void expectNoiseOfScale(double measured, double simulated, double sigma,
                        std::string const &where) {
    // The threshold lies between the two sigma scales and also serves as the tolerance, hundreds
    // of standard deviations wide for a tiny sigma. A NaN measurement fails in both branches,
    // since comparisons with NaN are false.
    if (sigma < 1e-9)
        EXPECT_NEAR(measured, simulated, 1e-9) << where;
    else
        // |N(0, 1e3)| < 1e-6 has probability below 1e-9
        EXPECT_GT(std::fabs(measured - simulated), 1e-6) << where;
}

TEST(ExpDataSynthetic, TakesDimensionsAndTimepointsFromTheRecord) {
    // Full and measured widths differ (3 against 2) for both arrays, so the sizes below tell them
    // apart: 4 * 2 = 8 observables where the record holds 12, and 3 * 2 = 6 event outputs where it
    // holds 9.
    const ReturnData r = record(4, 3, 2, 3, 3, 2);
    const ExpData e(r, 0.5, 0.25);
    EXPECT_EQ(e.nytrue, 2);
    EXPECT_EQ(e.nztrue, 2);
    EXPECT_EQ(e.nmaxevent, 3);
    EXPECT_EQ(e.getTimepoints(), r.ts);
    EXPECT_EQ(e.getObservedData().size(), 8u);
    // A scalar sigma is spread over all entries, so the getter returns a full-length array and not
    // a single number.
    EXPECT_EQ(e.getObservedDataStdDev(), Vec(8, 0.5));
    EXPECT_EQ(e.getObservedEvents().size(), 6u);
    EXPECT_EQ(e.getObservedEventsStdDev(), Vec(6, 0.25));
    EXPECT_TRUE(e.fixedParameters.empty());
    EXPECT_TRUE(e.fixedParametersPreequilibration.empty());
    EXPECT_TRUE(e.fixedParametersPresimulation.empty());
    EXPECT_EQ(e.presimulationTime, 0.0);
}

// Rows of the record are longer than the measured part (second-order
// blocks), and per-entry sigmas tell row-major from column-major reading.
TEST(ExpDataSynthetic, EachEntryHasItsOwnValueAndSigma) {
    const int nt = 4, ny = 3, nytrue = 2, nmaxevent = 3, nz = 3, nztrue = 2;
    const ReturnData r = record(nt, ny, nytrue, nmaxevent, nz, nztrue);
    const Vec sigmaY = patternedSigmas(nt * nytrue);
    const Vec sigmaZ = patternedSigmas(nmaxevent * nztrue);
    const ExpData e(r, sigmaY, sigmaZ);

    EXPECT_EQ(e.getObservedDataStdDev(), sigmaY);
    EXPECT_EQ(e.getObservedEventsStdDev(), sigmaZ);
    for (int it = 0; it < nt; ++it)
        for (int iy = 0; iy < nytrue; ++iy) {
            // The result is packed with stride nytrue, whereas simulatedY looks up the same entry
            // with stride ny.
            const int i = it * nytrue + iy;
            expectNoiseOfScale(e.getObservedData()[i], simulatedY(r, it, iy),
                               sigmaY[i],
                               "y(" + std::to_string(it) + ", " + std::to_string(iy) + ")");
            EXPECT_TRUE(e.isSetObservedData(it, iy));
        }
    for (int ie = 0; ie < nmaxevent; ++ie)
        for (int iz = 0; iz < nztrue; ++iz) {
            const int i = ie * nztrue + iz;
            expectNoiseOfScale(e.getObservedEvents()[i], simulatedZ(r, ie, iz),
                               sigmaZ[i],
                               "z(" + std::to_string(ie) + ", " + std::to_string(iz) + ")");
        }
}

TEST(ExpDataSynthetic, OneSigmaPerObservableServesEveryTimepoint) {
    struct Case {
        int nt;
        int nmaxevent;
    };
    // nt 1 (nmaxevent 1): the per-observable and per-entry readings coincide
    for (auto const &c : {Case{5, 4}, Case{1, 1}}) {
        // For nt 5 and nmaxevent 4 the two sigmas can only be per column, as per-entry arrays
        // would need 10 and 8 values. The tiny and huge sigmas are in opposite order for
        // observables and events, so swapping the two arguments would be noticed.
        const ReturnData r = record(c.nt, 3, 2, c.nmaxevent, 2, 2);
        const ExpData e(r, Vec{kTiny, kHuge}, Vec{kHuge, kTiny});
        for (int it = 0; it < c.nt; ++it) {
            const std::string at = "nt " + std::to_string(c.nt) + ", it " + std::to_string(it);
            EXPECT_EQ(e.getObservedDataStdDev()[it * 2], kTiny) << at;
            EXPECT_EQ(e.getObservedDataStdDev()[it * 2 + 1], kHuge) << at;
            expectNoiseOfScale(e.getObservedData()[it * 2], simulatedY(r, it, 0), kTiny, at);
            expectNoiseOfScale(e.getObservedData()[it * 2 + 1], simulatedY(r, it, 1), kHuge, at);
        }
        for (int ie = 0; ie < c.nmaxevent; ++ie) {
            const std::string at = "nmaxevent " + std::to_string(c.nmaxevent) + ", ie " + std::to_string(ie);
            EXPECT_EQ(e.getObservedEventsStdDev()[ie * 2], kHuge) << at;
            EXPECT_EQ(e.getObservedEventsStdDev()[ie * 2 + 1], kTiny) << at;
            expectNoiseOfScale(e.getObservedEvents()[ie * 2 + 1], simulatedZ(r, ie, 1), kTiny, at);
        }
    }
}

/** standardised residuals must look like draws of N(0, 1) */
void expectStandardNormal(Vec const &residuals, std::string const &what) {
    // Kept as a double so that withinOne / n below is not an integer division. At least two
    // residuals are needed because the variance divides by n - 1.
    const double n = static_cast<double>(residuals.size());
    double mean = 0.0;
    for (double r : residuals)
        mean += r;
    mean /= n;
    double var = 0.0;
    int withinOne = 0;
    for (double r : residuals) {
        var += (r - mean) * (r - mean);
        withinOne += std::fabs(r) < 1.0 ? 1 : 0;
    }
    var /= n - 1;
    // six standard errors each: a sound generator fails with probability ~1e-8
    EXPECT_LT(std::fabs(mean), 6.0 / std::sqrt(n)) << what;
    // For normal draws the standard error of the variance is about sqrt(2 / n). With n = 2000 the
    // limits are roughly 0.13 for the mean, 0.19 for the variance and 0.06 for the share within
    // one.
    EXPECT_LT(std::fabs(var - 1.0), 6.0 * std::sqrt(2.0 / n)) << what;
    // Probability that a standard normal draw lies within one standard deviation. This checks the
    // shape, which mean and variance cannot: uniform noise of variance 1 would have a share of
    // about 0.577 and miss the limit.
    const double p = 0.682689492137086;
    EXPECT_LT(std::fabs(withinOne / n - p), 6.0 * std::sqrt(p * (1 - p) / n)) << what;
}

TEST(ExpDataSynthetic, NoiseIsNormalWithTheGivenSigma) {
    const int nt = 2000, nmaxevent = 2000;
    const ReturnData r = record(nt, 2, 2, nmaxevent, 1, 1);
    // Neither sigma equals its own square, so using it as a variance would show: 2.5 would give
    // residuals of variance 0.4, and 0.04 residuals of variance 25.
    const double sigmaY = 2.5, sigmaZ = 0.04;
    const ExpData e(r, sigmaY, sigmaZ);
    Vec first, second, events;
    for (int it = 0; it < nt; ++it) {
        // Each column is collected separately, so that opposite offsets in the two observables
        // cannot cancel in a pooled mean.
        first.push_back((e.getObservedData()[it * 2] - simulatedY(r, it, 0)) / sigmaY);
        second.push_back((e.getObservedData()[it * 2 + 1] - simulatedY(r, it, 1)) / sigmaY);
    }
    for (int ie = 0; ie < nmaxevent; ++ie)
        events.push_back((e.getObservedEvents()[ie] - simulatedZ(r, ie, 0)) / sigmaZ);
    expectStandardNormal(first, "observable 0");
    expectStandardNormal(second, "observable 1");
    expectStandardNormal(events, "event output 0");
}

TEST(ExpDataSynthetic, EveryConstructionDrawsFreshNoise) {
    const ReturnData r = record(6, 1, 1, 2, 1, 1);
    const ExpData a(r, 1.0, 1.0);
    // Built from the same record and sigmas, so a generator restarted with a fixed seed on each
    // construction would reproduce the values of the first object and fail below.
    const ExpData b(r, 1.0, 1.0);
    EXPECT_EQ(a.getObservedDataStdDev(), b.getObservedDataStdDev());
    EXPECT_EQ(a.getObservedEventsStdDev(), b.getObservedEventsStdDev());
    for (size_t i = 0; i < a.getObservedData().size(); ++i)
        EXPECT_NE(a.getObservedData()[i], b.getObservedData()[i]) << "entry " << i;
    for (size_t i = 0; i < a.getObservedEvents().size(); ++i)
        EXPECT_NE(a.getObservedEvents()[i], b.getObservedEvents()[i]) << "event " << i;
}

TEST(ExpDataSynthetic, UnsimulatedValueStaysUnmeasured) {
    ReturnData r = record(3, 1, 1, 2, 1, 1);
    // With one column, index 1 is time point 1. Only the value becomes unset there: its sigma
    // remains available, and the neighbouring entries are still drawn.
    r.y[1] = kNaN;
    r.z[0] = kNaN;
    const ExpData e(r, 1.0, 1.0);
    EXPECT_TRUE(e.isSetObservedData(0, 0));
    EXPECT_FALSE(e.isSetObservedData(1, 0));
    EXPECT_TRUE(e.isSetObservedData(2, 0));
    EXPECT_TRUE(e.isSetObservedDataStdDev(1, 0));
    EXPECT_FALSE(e.isSetObservedEvents(0, 0));
    EXPECT_TRUE(e.isSetObservedEvents(1, 0));
}

// A NaN sigma cannot parameterise a normal distribution; the entry is left
// unmeasured with its sigma, the other entries are drawn as usual.
TEST(ExpDataSynthetic, NaNSigmaLeavesItsEntryUnmeasured) {
    const ReturnData r = record(3, 2, 2, 2, 1, 1);
    // The two arrays are read differently. Two sigma_y values for two observables apply per
    // column, so observable 0 is unset at all three time points; two sigma_z values for one output
    // and two events apply per entry, so only event 1 is unset. Unlike zero, negative or infinite
    // sigmas, NaN does not throw.
    const ExpData e(r, Vec{kNaN, kTiny}, Vec{kTiny, kNaN});
    for (int it = 0; it < 3; ++it) {
        EXPECT_FALSE(e.isSetObservedData(it, 0)) << it;
        EXPECT_FALSE(e.isSetObservedDataStdDev(it, 0)) << it;
        EXPECT_NEAR(e.getObservedData()[it * 2 + 1], simulatedY(r, it, 1), 1e-9) << it;
    }
    EXPECT_NEAR(e.getObservedEvents()[0], simulatedZ(r, 0, 0), 1e-9);
    EXPECT_FALSE(e.isSetObservedEvents(1, 0));
    EXPECT_FALSE(e.isSetObservedEventsStdDev(1, 0));
}

TEST(ExpDataSynthetic, EmptyArraysAcceptAnySigma) {
    // nothing to draw: the scalar form's arrays are empty, so no value is tested
    const ReturnData noTimepoints = record(0, 1, 1, 2, 1, 1);
    // The same -1.0 is refused in the table of refusals once the record has time points.
    const ExpData a(noTimepoints, -1.0, 1.0);
    EXPECT_TRUE(a.getObservedData().empty());
    EXPECT_EQ(a.getObservedDataPtr(0), nullptr);

    // no event outputs, as in a model without them
    const ReturnData noEvents = record(3, 1, 1, 10, 0, 0);
    const ExpData b(noEvents, 1.0, -1.0);
    EXPECT_TRUE(b.getObservedEvents().empty());
    EXPECT_TRUE(b.getObservedEventsStdDev().empty());
    EXPECT_EQ(b.getObservedEventsPtr(0), nullptr);
    EXPECT_EQ(b.getObservedData().size(), 3u);
}

struct Refusal {
    const char *name;
    // Construction is deferred into a callable so that the exception is raised inside the loop's
    // try block and not while the table is being built.
    std::function<void()> build;
    const char *message; // null: the standard out-of-range exception
};

TEST(ExpDataSynthetic, RefusalsNameTheProblem) {
    // The two lengths in a message are the per-column and per-entry sizes, e.g. 2 and 3 * 2 = 6.
    // The combined cases fix the order of checks: both lengths come before any value, and sigma_y
    // before sigma_z. Minus infinity is reported as <= 0, not as infinite, and negative zero
    // counts as zero but keeps its sign in the text. Records without event outputs take an empty
    // sigma_z, as both allowed lengths are then 0.
    const std::vector<Refusal> cases = {
        {"sigma_y neither per observable nor per entry",
         [] { ExpData(record(5, 1, 1), Vec{1.0, 1.0}, Vec{}); },
         "Dimension of sigma_y must be 1 or 5, was 2"},
        {"sigma_y one longer than per observable",
         [] { ExpData(record(3, 2, 2), Vec{1.0, 1.0, 1.0}, Vec{}); },
         "Dimension of sigma_y must be 2 or 6, was 3"},
        {"sigma_y empty",
         [] { ExpData(record(3, 2, 2), Vec{}, Vec{}); },
         "Dimension of sigma_y must be 2 or 6, was 0"},
        {"sigma_z neither per output nor per entry",
         [] { ExpData(record(2, 1, 1, 3, 2, 2), Vec{1.0}, Vec(4, 1.0)); },
         "Dimension of sigma_z must be 2 or 6, was 4"},
        {"both lengths wrong: sigma_y first",
         [] { ExpData(record(2, 1, 1, 3, 2, 2), Vec(3, 1.0), Vec(4, 1.0)); },
         "Dimension of sigma_y must be 1 or 2, was 3"},
        {"lengths before values",
         [] { ExpData(record(2, 1, 1, 3, 2, 2), Vec{-1.0}, Vec(4, 1.0)); },
         "Dimension of sigma_z must be 2 or 6, was 4"},
        {"negative sigma_y",
         [] { ExpData(record(3, 1, 1), Vec{1.0, -1.0, 1.0}, Vec{}); },
         "Encountered sigma <= 0 in sigma_y! value: -1.000000"},
        {"negative zero sigma_y",
         [] { ExpData(record(3, 1, 1), Vec{-0.0}, Vec{}); },
         "Encountered sigma <= 0 in sigma_y! value: -0.000000"},
        {"zero sigma_z",
         [] { ExpData(record(2, 1, 1, 2, 1, 1), Vec{1.0}, Vec{0.0}); },
         "Encountered sigma <= 0 in sigma_z! value: 0.000000"},
        {"both values wrong: sigma_y first",
         [] { ExpData(record(2, 1, 1, 2, 1, 1), Vec{-2.0}, Vec{0.0}); },
         "Encountered sigma <= 0 in sigma_y! value: -2.000000"},
        {"scalar sigma_y",
         [] { ExpData(record(3, 1, 1), -1.0, 1.0); },
         "Encountered sigma <= 0 in sigma_y! value: -1.000000"},
        {"scalar sigma_z",
         [] { ExpData(record(3, 1, 1, 2, 1, 1), 1.0, -0.5); },
         "Encountered sigma <= 0 in sigma_z! value: -0.500000"},
        {"infinite sigma_y",
         [] { ExpData(record(3, 1, 1), Vec{1.0, kInf, 1.0}, Vec{}); },
         "Encountered infinite sigma in sigma_y! value: inf"},
        {"infinite scalar sigma_z",
         [] { ExpData(record(2, 1, 1, 2, 1, 1), 1.0, kInf); },
         "Encountered infinite sigma in sigma_z! value: inf"},
        {"minus infinite sigma_y",
         [] { ExpData(record(2, 1, 1), -kInf, 1.0); },
         "Encountered sigma <= 0 in sigma_y! value: -inf"},
        {"decreasing time points",
         [] {
             ReturnData r = record(3, 1, 1);
             r.ts = {0.0, 2.0, 1.0};
             ExpData(r, 1.0, 1.0);
         },
         "Encountered non-monotonic timepoints, please order timepoints such "
         "that they are monotonically increasing!"},
        {"observables shorter than the counts",
         [] {
             ReturnData r = record(3, 2, 2);
             // Leaves 5 of 6 values, so only the last entry (2, 1) is missing.
             r.y.pop_back();
             ExpData(r, 1.0, 1.0);
         },
         nullptr},
        {"no observables simulated",
         [] {
             ReturnData r = record(3, 1, 1);
             r.y.clear();
             ExpData(r, 1.0, 1.0);
         },
         nullptr},
        {"event outputs shorter than the counts",
         [] {
             ReturnData r = record(2, 1, 1, 3, 2, 1);
             // Four of six values remain. That is more than the 3 * 1 measured outputs, yet row 2
             // starts at index 2 * 2 = 4, so the last event cannot be read. Comparing the length
             // with the measured count alone would miss this.
             r.z.resize(4);
             ExpData(r, 1.0, 1.0);
         },
         nullptr},
    };
    for (auto const &c : cases) {
        if (c.message) {
            try {
                c.build();
                // Reached only when construction did not throw. The failure is non-fatal, so the
                // remaining cases still run.
                ADD_FAILURE() << c.name << ": accepted";
            } catch (KrvException const &ex) {
                EXPECT_STREQ(ex.what(), c.message) << c.name;
            }
        } else {
            // Only the type is checked, because the text of a standard out_of_range exception
            // depends on the library implementation.
            EXPECT_THROW(c.build(), std::out_of_range) << c.name;
        }
    }
}

} // namespace
} // namespace kirvo
