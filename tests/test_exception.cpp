/*
 * Checks the text an exception carries, its back-trace, the default warning and error printers,
 * and the search for non-finite numbers. The trace tests throw or capture through helper functions
 * whose frames have a known name, or none, then split the trace into lines and match frame number
 * and symbol. They therefore depend on the exact call depth: a helper that is inlined, cloned or
 * left by a tail call shifts the frames. The finiteness tests read warnings through a capture
 * owned by their fixture, while the printer tests redirect the standard streams themselves.
 */
#include "kirvo/exception.h"

#include "support/captured_warnings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace kirvo;

// Exported (not static, not inline) so that dladdr can name their frames in
// the back-trace. noipa, not just noinline: at -O3 the compiler otherwise
// clones them under local names (kirvoTestRaise.constprop.0) that dladdr
// cannot see.
__attribute__((noipa)) void kirvoTestRaise(int depth) {
    // Depth counts down to 0 before the throw, so a call with 20 leaves 21 frames of this function
    // on the stack, and a call with 0 throws from the first one.
    if (depth > 0) {
        kirvoTestRaise(depth - 1);
        asm volatile("" ::: "memory"); // not a tail call: keep every frame
        return;
    }
    throw KrvException("raised at depth %d", depth);
}

// Stands where the exception's constructor stands in a normal raise. The listing leaves out
// storeBacktrace and its direct caller, so this frame is dropped and frame 0 is the test body.
__attribute__((noipa)) void kirvoTestCapture(KrvException &e, int n) {
    e.storeBacktrace(n);
    asm volatile("" ::: "memory");
}

namespace {
// internal linkage: no exported symbol names this frame
__attribute__((noipa)) void kirvoTestRaiseUnnamed(int depth) {
    // Unlike in kirvoTestRaise, depth 0 throws here without recursion, so exactly one unnamed
    // frame lies above the exported caller.
    if (depth >= 0)
        throw KrvException("unnamed at depth %d", depth);
}
} // namespace

// exported under a name that begins with an underscore but is no mangled
// C++ name, so that demangling it fails
extern "C" __attribute__((noipa)) void _kirvoTestRawName(int depth) {
    // This call makes the raw-named function frame 1 of the trace, right behind the frame without
    // a symbol.
    kirvoTestRaiseUnnamed(depth);
    asm volatile("" ::: "memory"); // not a tail call
}

namespace {

// Newlines are dropped, and one at the end adds no empty entry: two terminated lines give two
// strings, and empty text gives none. A last line without its newline is still returned, so a test
// that cares about the ending must look at the raw text.
std::vector<std::string> lines(std::string const &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Each test gets a fresh fixture, so warnings of one test do not count in the next; within a test
// they add up until capture.clear().
class RecordWarnings : public ::testing::Test {
  protected:
    kirvo_test::WarningCapture capture;
    // Must be declared after capture, because members are initialised in declaration order. It
    // refers to the live list, so it shows new warnings and a clear() without being fetched again.
    std::vector<kirvo_test::CapturedWarning> const &warnings = capture.warnings();
};

// One frame line: number left-aligned in 3, address right-aligned in 18,
// then the symbol and its offset.
const std::regex symbolLine(R"(^(\d+) {1,3} *0x[0-9a-f]+ (.+) \+ (\d+)$)");

} // namespace

TEST(KrvException, MessageIsFormattedPrintfStyle) {
    KrvException e("value %d of %s is %.1f", 3, "x", 2.5);
    EXPECT_STREQ(e.what(), "value 3 of x is 2.5");
    EXPECT_STREQ(e.msg, "value 3 of x is 2.5");
}

TEST(KrvException, LongMessageIsCutTo499Characters) {
    std::string const longText(600, 'a');
    std::string const withTail = longText + "tail";
    // The long text is an argument, not the format, so the limit is tested on the formatted
    // result: of 604 characters the first 499 remain, and the tail is lost.
    KrvException e("%s", withTail.c_str());
    EXPECT_EQ(std::strlen(e.what()), 499u);
    EXPECT_EQ(std::string(e.what()), longText.substr(0, 499));
}

TEST(KrvException, SubclassMessagesAndMembers) {
    struct Case {
        // Held by value, so the subclass objects are sliced to their base part. The message must
        // survive that copy.
        KrvException e;
        const char *expected;
    };
    // The originals stay as named objects because error_code and time are read from them below;
    // the sliced copies in the table no longer have the subclass part.
    CvodeException cv(-3, "CVode");
    IDAException ida(-4, "IDASolve");
    NewtonFailure nf(5, "getStep");
    IntegrationFailure itf(-1, 5.0);
    IntegrationFailureB itfb(-22, 0.25);
    Case const cases[] = {
        {cv, "Cvode routine CVode failed with error code -3"},
        {ida, "IDA routine IDASolve failed with error code -4"},
        {nf, "NewtonSolver routine getStep failed with error code 5"},
        {itf, "KIRVO failed to integrate the forward problem"},
        {itfb, "KIRVO failed to integrate the backward problem"},
    };
    for (auto const &c : cases)
        EXPECT_STREQ(c.e.what(), c.expected);
    EXPECT_EQ(nf.error_code, 5);
    EXPECT_EQ(itf.error_code, -1);
    EXPECT_EQ(itf.time, 5.0);
    EXPECT_EQ(itfb.error_code, -22);
    EXPECT_EQ(itfb.time, 0.25);
}

TEST(KrvException, CaughtAsStandardException) {
    try {
        throw IntegrationFailure(-1, 1.0);
    } catch (std::exception const &e) {
        EXPECT_STREQ(e.what(), "KIRVO failed to integrate the forward problem");
    }
}

TEST(KrvException, TraceStartsAtTheRaisePoint) {
    try {
        // With depth 0 the function that throws is also the one called here, so it has to be frame
        // 0.
        kirvoTestRaise(0);
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        auto const l = lines(e.backtraceText());
        ASSERT_FALSE(l.empty());
        std::smatch m;
        // The groups are frame number, symbol and offset. The match is asserted because they are
        // read next, and they point into l[0], so l must outlive m.
        ASSERT_TRUE(std::regex_match(l[0], m, symbolLine)) << l[0];
        EXPECT_EQ(m[1], "0");
        // neither the capture nor the constructor is listed
        EXPECT_NE(m[2].str().find("kirvoTestRaise"), std::string::npos)
            << l[0];
        EXPECT_EQ(std::string(e.backtraceText()).find("storeBacktrace"),
                  std::string::npos);
    }
}

TEST(KrvException, FramesWithoutSymbolOrDemangledName) {
    volatile int depth = 0; // keeps the raise conditional for the optimiser
    try {
        _kirvoTestRawName(depth);
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        auto const l = lines(e.backtraceText());
        ASSERT_GE(l.size(), 2u) << e.backtraceText();
        // no symbol: the description of backtrace_symbols, and no offset
        std::regex const described(
            R"(^0 +0x[0-9a-f]+ \S*\(\+0x[0-9a-f]+\) \[0x[0-9a-f]+\]$)");
        EXPECT_TRUE(std::regex_match(l[0], described)) << l[0];
        // a name that cannot be demangled stands unchanged, with the offset
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[1], m, symbolLine)) << l[1];
        EXPECT_EQ(m[1], "1");
        EXPECT_EQ(m[2], "_kirvoTestRawName");
    }
}

TEST(KrvException, SubclassTraceStartsAtItsConstructor) {
    CvodeException e(-1, "CVode");
    auto const l = lines(e.backtraceText());
    ASSERT_FALSE(l.empty());
    // Only the base constructor is left out of the listing, so a subclass constructor remains as
    // frame 0, ahead of the code that created the object.
    EXPECT_NE(l[0].find("kirvo::CvodeException::CvodeException"),
              std::string::npos)
        << l[0];
}

TEST(KrvException, DeepStackListsAtMostTenFramesWithin499Characters) {
    try {
        kirvoTestRaise(20);
        FAIL() << "no exception";
    } catch (KrvException const &e) {
        std::string const trace = e.backtraceText();
        EXPECT_LE(trace.size(), 499u);
        auto const l = lines(trace);
        int numbered = 0;
        for (size_t i = 0; i < l.size(); ++i) {
            // The marker carries no frame number, so it must not advance the count.
            if (l[i] == "[truncated]")
                continue;
            std::string const number = std::to_string(numbered) + " ";
            // the last line may be cut by the 499-character limit
            bool const cut = i + 1 == l.size() && trace.back() != '\n';
            // A cut last line may be too short to hold its number and the space: "9" alone cannot
            // be compared with "9 ", so it is only counted.
            if (!cut || l[i].size() >= number.size()) {
                EXPECT_EQ(l[i].rfind(number, 0), 0u) << l[i];
            }
            ++numbered;
        }
        EXPECT_GE(numbered, 1);
        EXPECT_LE(numbered, 10);
        // twenty frames of kirvoTestRaise: every listed frame is one of them
        for (size_t i = 0; i + 1 < l.size(); ++i)
            EXPECT_NE(l[i].find("kirvoTestRaise"), std::string::npos) << l[i];
    }
}

TEST(KrvException, FullCaptureEndsWithTruncatedMarker) {
    // the stack here is deeper than n, so the capture fills its array: n - 2
    // frame lines, then the marker
    KrvException e("x");
    // For n = 2 there is no frame line, just the marker; n = 5 gives three frame lines and the
    // marker. The same exception is used again, so each capture has to replace the previous trace.
    for (int n : {2, 3, 4, 5}) {
        kirvoTestCapture(e, n);
        std::string const trace = e.trace;
        auto const l = lines(trace);
        ASSERT_EQ(l.size(), static_cast<size_t>(n - 2 + 1)) << trace;
        EXPECT_EQ(l.back(), "[truncated]");
        // Eleven characters of marker plus the newline make 12. This is checked on the raw trace
        // because lines() removes the newline.
        EXPECT_EQ(trace.substr(trace.size() - 12), "[truncated]\n");
        for (int i = 0; i < n - 2; ++i)
            EXPECT_EQ(l[static_cast<size_t>(i)].rfind(std::to_string(i) + " ",
                                                      0),
                      0u)
                << l[static_cast<size_t>(i)];
        // For n = 2 the first line is the marker, not a frame.
        if (n > 2) {
            // frame 0 of the listing is the caller of kirvoTestCapture
            EXPECT_NE(l[0].find("TestBody"), std::string::npos) << l[0];
        }
    }
}

TEST(KrvException, CaptureOfTheWholeStackHasNoTruncatedMarker) {
    KrvException e("x");
    // 4096 is more than the depth of the stack here, so the array is not filled, which is what
    // would bring the marker. The text limit still applies.
    kirvoTestCapture(e, 4096);
    EXPECT_EQ(std::string(e.trace).find("[truncated]"), std::string::npos);
    EXPECT_LE(std::strlen(e.trace), 499u);
}

// ---- default printers ----

TEST(DefaultPrinters, WarningGoesToStandardOutput) {
    struct Case {
        const char *id;
        const char *expected;
    } const cases[] = {
        {"KIRVO:mex:NaN", "[Warning] KIRVO:mex:NaN: x 1 y\n"},
        {"", "[Warning] x 1 y\n"},
        {nullptr, "[Warning] x 1 y\n"},
    };
    for (auto const &c : cases) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // A null id and an empty one must both drop the id together with its colon.
        printWarnMsgIdAndTxt(c.id, "x %d %s", 1, "y");
        // The capture works below the stdio buffers, so both streams are flushed before they are
        // read.
        std::fflush(stdout);
        std::fflush(stderr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST(DefaultPrinters, ErrorGoesToStandardErrorAndReturns) {
    struct Case {
        const char *id;
        const char *expected;
    } const cases[] = {
        {"KIRVO:mex:setup", "[Error] KIRVO:mex:setup: bad 2.50\n"},
        {"", "[Error] bad 2.50\n"},
        {nullptr, "[Error] bad 2.50\n"},
    };
    for (auto const &c : cases) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The checks below are reached only if the printer returns normally instead of throwing or
        // ending the process.
        printErrMsgIdAndTxt(c.id, "bad %.2f", 2.5);
        std::fflush(stdout);
        std::fflush(stderr);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    }
}

// Reads global pointers, so a test that redirects one has to restore it, or the result here
// depends on the order of the tests.
TEST(DefaultPrinters, PointersStartAtThePrinters) {
    EXPECT_EQ(errMsgIdAndTxt, &printErrMsgIdAndTxt);
    EXPECT_EQ(warnMsgIdAndTxt, &printWarnMsgIdAndTxt);
}

// ---- finiteness check ----

TEST_F(RecordWarnings, CheckFiniteReportsTheFirstBadValue) {
    double const kNaN = std::numeric_limits<double>::quiet_NaN();
    double const kInf = std::numeric_limits<double>::infinity();
    // A null id marks input without a bad value, the empty array included. In {1, Inf, NaN} only
    // the Inf at index 1 is reported, and a negative infinity is reported as Inf too.
    struct Case {
        std::vector<double> values;
        const char *fun;
        int result;
        const char *id;
        const char *text;
    } const cases[] = {
        {{1, kInf, kNaN},
         "Jacobian",
         1,
         "KIRVO:mex:Inf",
         "KIRVO encountered an Inf value at index 1 of 3 in Jacobian! Trying "
         "to recover ... "},
        {{kNaN, kInf},
         "residual function",
         1,
         "KIRVO:mex:NaN",
         "KIRVO encountered a NaN value at index 0 of 2 in residual function! "
         "Trying to recover ... "},
        {{0, 1, 2, -kInf},
         "root function",
         1,
         "KIRVO:mex:Inf",
         "KIRVO encountered an Inf value at index 3 of 4 in root function! "
         "Trying to recover ... "},
        {{1, 2, 3}, "x", 0, nullptr, nullptr},
        {{}, "x", 0, nullptr, nullptr},
    };
    for (auto const &c : cases) {
        capture.clear();
        EXPECT_EQ(checkFinite(static_cast<int>(c.values.size()),
                              c.values.data(), c.fun),
                  c.result);
        // Leaves before the comparisons below, which need a recorded warning and a non-null
        // string.
        if (c.id == nullptr) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].id, c.id);
        EXPECT_EQ(warnings[0].text, c.text);
    }
}

// In long arrays the report names the first bad value wherever it lies:
// first, last or inside a stretch of finite values, and with later ones.
TEST_F(RecordWarnings, CheckFiniteFindsTheFirstBadValueOfALongArray) {
    double const kNaN = std::numeric_limits<double>::quiet_NaN();
    double const kInf = std::numeric_limits<double>::infinity();
    // 12293 values, a number repeated in the expected text. The positions lie on both sides of
    // multiples of 4096: 4095 and 4096, 8191, then 12288, the first of the five left over, and the
    // very last.
    std::size_t const n = 3 * 4096 + 5;
    for (std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{4096},
                           std::size_t{8191}, std::size_t{12288}, n - 1}) {
        std::vector<double> values(n, 1.0);
        values[at] = kInf;
        // Puts a later NaN behind the Inf that must win. When the Inf is itself the last value
        // this is skipped, as it would overwrite it.
        if (at + 1 < n)
            values.back() = kNaN;
        capture.clear();
        EXPECT_EQ(checkFinite(static_cast<std::ptrdiff_t>(n), values.data(), "x"), 1);
        ASSERT_EQ(warnings.size(), 1u) << at;
        EXPECT_EQ(warnings[0].id, "KIRVO:mex:Inf") << at;
        EXPECT_EQ(warnings[0].text, "KIRVO encountered an Inf value at index " + std::to_string(at) +
                                        " of 12293 in x! Trying to recover ... ");
    }
}

TEST(AllFinite, TellsEveryNonFiniteValueFromTheExtremesOfTheFiniteOnes) {
    using lim = std::numeric_limits<double>;
    // The fill loop below takes the index modulo 9, the length of this list, so both must change
    // together.
    double const finite[] = {0.0, -0.0, lim::max(), -lim::max(), lim::min(),
                             lim::denorm_min(), -lim::denorm_min(), 1e308, -1.0};
    double const nonFinite[] = {lim::infinity(), -lim::infinity(), lim::quiet_NaN(),
                                -lim::quiet_NaN(), lim::signaling_NaN(),
                                -lim::signaling_NaN()};
    // every position of arrays longer and shorter than a vector register
    for (int n : {1, 2, 3, 7, 8, 9, 17}) {
        std::vector<double> values(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            values[static_cast<size_t>(i)] = finite[i % 9];
        // Shows that the filling alone passes, so a failure below comes from the single bad value
        // put into a fresh copy.
        EXPECT_TRUE(allFinite(n, values.data())) << n;
        for (int at = 0; at < n; ++at)
            for (double bad : nonFinite) {
                std::vector<double> v = values;
                v[static_cast<size_t>(at)] = bad;
                EXPECT_FALSE(allFinite(n, v.data())) << n << " " << at << " " << bad;
            }
    }
}

TEST_F(RecordWarnings, CheckFiniteScansOnlyTheFirstNValues) {
    double const values[] = {1.0, 2.0, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(checkFinite(2, values, "x"), 0);
    // The pointer is at the NaN itself, so a count of 0 passes only if nothing is evaluated; a
    // negative count must behave the same way.
    EXPECT_EQ(checkFinite(0, values + 2, "x"), 0);
    EXPECT_EQ(checkFinite(-1, values + 2, "x"), 0);
    EXPECT_TRUE(warnings.empty());
}
