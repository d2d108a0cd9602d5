// The plug-in entry point with the base model, against the substitute host.

#include "kirvo/exception.h"
#include "kirvo/vector.h"

#include "reference/quorvan_reference.h"

#include <gtest/gtest.h>

#include <mex.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// The entry points are declared here by hand because the tests call them directly, as the host
// would. The C linkage has to match that of the definitions, otherwise the names do not link.
extern "C" void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
extern "C" void mexfilerequiredapiversion(unsigned int *built_by_rel,
                                          unsigned int *target_api_ver);

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

mxArray *num(double v) { return substitute::scalar(v); }
mxArray *empty() { return substitute::doubleMatrix(0, 0); }

// Wraps name and value pairs in a KirvoOptions object. An empty list gives an object that sets
// nothing, which is what a default Call passes.
mxArray *options(std::vector<std::pair<std::string, mxArray *>> set) {
    return substitute::object("KirvoOptions", set);
}

std::vector<double> referenceTimes() {
    return {quorvan_reference::times, quorvan_reference::times + quorvan_reference::nt};
}

/** A data object for the reference time points: y of parameter set 0, sigma 1. */
mxArray *referenceData(double missingAt = -1) {
    const int nt = quorvan_reference::nt;
    // Copies row 0 of the reference, so the changes below leave the shared table untouched. The
    // term it % 3 - 1 runs through -1, 0, 1, so the values shift by -0.1, 0, +0.1 and repeat:
    // index 4 is unchanged and index 5 gains 0.1.
    std::vector<double> y(quorvan_reference::y[0], quorvan_reference::y[0] + nt);
    // a distortion so that the gradient does not vanish
    for (int it = 0; it < nt; ++it)
        y[it] += 0.1 * (it % 3 - 1);
    // A negative index, the default, means nothing is missing. Otherwise that one measurement
    // becomes NaN, so 3 blanks the fourth time point. The index must be below nt, as it is not
    // checked.
    if (missingAt >= 0)
        y[static_cast<size_t>(missingAt)] = nan;
    // The Z matrices have ten rows but zero columns, so they carry no values, while every Sigma_Y
    // entry is 1.
    return substitute::object(
        "KirvoData", {{"Y", substitute::doubleMatrix(nt, 1, y)},
                      {"Sigma_Y", substitute::doubleMatrix(nt, 1, std::vector<double>(nt, 1.0))},
                      {"Z", substitute::doubleMatrix(10, 0)},
                      {"Sigma_Z", substitute::doubleMatrix(10, 0)}});
}

// An argument list for the entry point, prefilled with seven inputs: times at 0, three parameters
// at 1, options at 3. The data object belongs at index 7 and is absent until a test sets it. The
// struct holds bare pointers and frees none of them, so a Call must not be used after the arrays
// it points to are released.
struct Call {
    std::vector<const mxArray *> prhs;
    Call() {
        auto t = referenceTimes();
        prhs = {substitute::doubleMatrix(static_cast<mwSize>(t.size()), 1, t),
                substitute::doubleMatrix(1, 3, {1, 1, 1}),
                substitute::doubleMatrix(1, 4, {1, 1, 1, 1}),
                options({}),
                empty(),
                empty(),
                empty()};
    }
    Call &set(size_t i, const mxArray *v) {
        // Grows the list only when needed: set(7, v) on the default seven inputs makes eight. Any
        // positions skipped on the way share one empty matrix.
        if (prhs.size() <= i)
            prhs.resize(i + 1, empty());
        prhs[i] = v;
        return *this;
    }
    // Asks for exactly one output and lets an error from the entry point pass through to the test.
    // Use failure() where an error is the expected result.
    mxArray *run() {
        mxArray *plhs[1] = {nullptr};
        mexFunction(1, plhs, static_cast<int>(prhs.size()), prhs.data());
        return plhs[0];
    }
};

std::vector<double> field(mxArray *s, const char *name) {
    // A missing field becomes an exception with the field's name, which fails the running test
    // with a readable message instead of passing a null array on.
    mxArray *f = mxGetField(s, 0, name);
    if (!f)
        throw std::runtime_error(std::string("field not written: ") + name);
    return substitute::values(f);
}

/** the same numbers, NaN for NaN */
bool sameBits(std::vector<double> const &a, std::vector<double> const &b) {
    // Sizes are compared first so that memcmp cannot read past the shorter vector. Comparing bytes
    // makes equal NaN patterns match, which == would not, and also tells 0.0 from -0.0.
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class EntryTest : public ::testing::Test {
  protected:
    // Runs after each test, also when a fatal assertion ended it early, so the arrays and host
    // settings of one test do not carry over to the next.
    void TearDown() override { substitute::releaseAll(); }

    /** Runs the call and returns the host error it ends with. */
    substitute::HostError failure(Call &call, int nlhs = 1) {
        // Two slots, because the argument count test claims two outputs and the array must be able
        // to hold them.
        mxArray *plhs[2] = {nullptr, nullptr};
        try {
            mexFunction(nlhs, plhs, static_cast<int>(call.prhs.size()), call.prhs.data());
        } catch (substitute::HostError const &e) {
            // A call that ends in an error must not have handed out a result.
            EXPECT_EQ(plhs[0], nullptr);
            return e;
        }
        // ADD_FAILURE does not leave the function, so an empty error is returned after it. The
        // caller's checks on the id then fail as well.
        ADD_FAILURE() << "the call succeeded";
        return {"", ""};
    }
};

} // namespace

TEST_F(EntryTest, ArgumentCounts) {
    struct Case {
        int nlhs;
        size_t nrhs;
        const char *message;
    };
    for (auto const &c : {Case{0, 7, "Incorrect number of output arguments (must be 1)!"},
                          Case{2, 8, "Incorrect number of output arguments (must be 1)!"},
                          Case{1, 6, "Incorrect number of input arguments (must be at least 7)!"},
                          Case{1, 0, "Incorrect number of input arguments (must be at least 7)!"}}) {
        Call call;
        // Resizing works in both directions: 6 drops the last default input, 8 appends an empty
        // one, 0 removes them all. The case with 6 inputs sits just below the minimum of 7.
        call.prhs.resize(c.nrhs, empty());
        auto e = failure(call, c.nlhs);
        EXPECT_EQ(e.id, "KIRVO:mex:setup");
        EXPECT_STREQ(e.what(), c.message);
    }
    // the message functions lead to the host's after a call
    EXPECT_EQ(kirvo::errMsgIdAndTxt, &mexErrMsgIdAndTxt);
    // The doubled percent sign shows that the text goes through formatting: the recorded message
    // is "seven 7%".
    kirvo::warnMsgIdAndTxt("KIRVO:test", "%s %d%%", "seven", 7);
    ASSERT_EQ(substitute::warnings().size(), 1u);
    EXPECT_EQ(substitute::warnings()[0].id, "KIRVO:test");
    EXPECT_EQ(substitute::warnings()[0].message, "seven 7%");
    // the host's error from a warning crosses the core as a HostException
    substitute::warningsAsErrors({"KIRVO:test"});
    try {
        kirvo::warnMsgIdAndTxt("KIRVO:test", "%s", "as an error");
        ADD_FAILURE() << "no exception";
    } catch (kirvo::HostException const &e) {
        try {
            e.rethrowHostError();
        } catch (substitute::HostError const &host) {
            EXPECT_EQ(host.id, "KIRVO:test");
            EXPECT_STREQ(host.what(), "as an error");
        }
    }
}

TEST_F(EntryTest, AWarningTurnedIntoAnErrorEndsTheCallWithIt) {
    // the host's error reaches the caller as it is, from inside the
    // integrator (the step limit) or from the driver's report of a failure
    struct Case {
        const char *id;
        const char *endOfMessage;
        // A function pointer rather than a finished list, so each call builds new arrays. The test
        // releases everything between runs, and stored pointers would not outlive that. The
        // lambdas must stay free of captures to convert to this type.
        std::vector<std::pair<std::string, mxArray *>> (*options)();
        bool withData;
    };
    auto const fewSteps = [] {
        return std::vector<std::pair<std::string, mxArray *>>{{"maxsteps", num(5)}};
    };
    auto const fewStepsAdjoint = [] {
        return std::vector<std::pair<std::string, mxArray *>>{
            {"maxsteps", num(5)}, {"sensi", num(1)}, {"sensi_meth", num(2)}};
    };
    auto const fewBackwardSteps = [] {
        return std::vector<std::pair<std::string, mxArray *>>{
            {"maxstepsB", num(5)}, {"sensi", num(1)}, {"sensi_meth", num(2)}};
    };
    // The first and last cases use the same options. They differ in which warning is made an
    // error: the integrator's own, raised during the run, or the driver's report once the run has
    // failed.
    for (auto const &c : {Case{"KIRVO:mex:CVODES:CVode:TOO_MUCH_WORK",
                               "mxstep steps taken before reaching tout. ", fewSteps, false},
                          Case{"KIRVO:mex:CVODEA:CVodeF:TOO_MUCH_WORK",
                               "mxstep steps taken before reaching tout. ", fewStepsAdjoint, true},
                          Case{"KIRVO:mex:CVODES:CVode:TOO_MUCH_WORK",
                               "mxstep steps taken before reaching tout. ", fewBackwardSteps,
                               true},
                          Case{"KIRVO:mex:simulation", "KIRVO failed to integrate the forward problem\n",
                               fewSteps, false}}) {
        SCOPED_TRACE(c.id);
        auto makeCall = [&c] {
            Call call;
            call.set(3, options(c.options()));
            if (c.withData)
                call.set(7, referenceData());
            return call;
        };
        // Declared outside the block because it is compared with the third run, after the arrays
        // it was read from have been released. field() returns a copy of the numbers.
        std::vector<double> fresh;
        {
            // as the host has it: warnings reported, the run a failed status
            mxArray *out = makeCall().run();
            ASSERT_NE(out, nullptr);
            EXPECT_LT(field(out, "status")[0], 0);
            fresh = field(out, "x");
            ASSERT_FALSE(fresh.empty());
        }
        substitute::releaseAll();
        // Set after the release and only for this case's id, so other warnings of the same run are
        // still just recorded.
        substitute::warningsAsErrors({c.id});
        Call call = makeCall();
        auto const e = failure(call);
        EXPECT_EQ(e.id, c.id);
        std::string const message = e.what();
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(message.rfind("KIRVO ", 0), 0u) << message;
        // This has to be a fatal assertion: with a shorter message the unsigned subtraction below
        // would wrap and substr would throw.
        ASSERT_GE(message.size(), std::strlen(c.endOfMessage)) << message;
        EXPECT_EQ(message.substr(message.size() - std::strlen(c.endOfMessage)), c.endOfMessage);
        // no report of a failed run besides the error
        for (auto const &w : substitute::warnings())
            EXPECT_NE(w.id, "KIRVO:mex:simulation") << w.message;
        // what the run made is released (the sanitizer run sees the rest)
        EXPECT_EQ(substitute::undestroyedCopies(), 0);

        // and the next call is as the first
        substitute::releaseAll();
        // This run is expected to return a result again, so the release before it must also have
        // ended the treatment of the warning as an error.
        mxArray *out = makeCall().run();
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(sameBits(field(out, "x"), fresh));
        substitute::releaseAll();
    }
}

TEST_F(EntryTest, AdjointWithoutDataIsRefused) {
    // Null stands for a call with only seven inputs, the empty matrix for an eighth input given as
    // []. Both must be refused alike. The cast gives the two list elements one type, which the
    // deduction needs.
    for (auto *data : {static_cast<mxArray *>(nullptr), empty()}) {
        Call call;
        call.set(3, options({{"sensi", num(1)}, {"sensi_meth", num(2)}}));
        if (data)
            call.set(7, data);
        auto e = failure(call);
        EXPECT_EQ(e.id, "KIRVO:mex:setup");
        EXPECT_STREQ(e.what(), "No data provided!");
    }
}

TEST_F(EntryTest, UnreadableDataObjectIsReported) {
    struct Case {
        mxArray *(*data)();
        const char *message;
    };
    // In the first case the object has the property Y but no value in it, which counts as zero
    // observables against the model's one. The other two inputs are no objects, and the message
    // names the class that was received.
    for (auto const &c :
         {Case{[] { return substitute::object("KirvoData", {{"Y", nullptr}}); },
               "Failed to read experimental data:\nNumber of observables in data "
               "matrix (0) does not match model ny (1)"},
          // fields are no properties: a structure would read as nothing at all
          Case{[] { return substitute::structure({{"Y", num(0)}}); },
               "Failed to read experimental data:\nInput 7 (data, the eighth argument) "
               "must be an object with the properties Y, Sigma_Y, Z and Sigma_Z, such as "
               "KirvoData(), or [], not a struct"},
          Case{[] { return num(1); },
               "Failed to read experimental data:\nInput 7 (data, the eighth argument) "
               "must be an object with the properties Y, Sigma_Y, Z and Sigma_Z, such as "
               "KirvoData(), or [], not a double"}}) {
        Call call;
        call.set(7, c.data());
        auto e = failure(call);
        EXPECT_EQ(e.id, "KIRVO:mex:setup");
        EXPECT_STREQ(e.what(), c.message);
    }
}

TEST_F(EntryTest, SetupErrorsEndTheCallAsHostErrors) {
    struct Case {
        const char *option;
        mxArray *(*value)();
        const char *message;
    };
    for (auto const &c :
         {Case{"pscale", [] { return num(0.5); },
               "Invalid non-integer value for integer option pscale: 0.5"},
          Case{"stldet", [] { return num(3); }, "Invalid stldet flag, valid values are 1 or 0"},
          Case{"sensi", [] { return num(3); },
               "Option sensi must be 0 (none), 1 (first order) or 2 (second order), was 3"},
          Case{"rtol", [] { return num(1e10); }, "rtol must be a finite number less than 1"},
          Case{"tstart", [] { return substitute::structure({}); },
               "Option tstart must be a real numeric value!"}}) {
        // A new Call for each case, so only one option is wrong at a time and the message can be
        // matched exactly.
        Call call;
        call.set(3, options({{c.option, c.value()}}));
        auto e = failure(call);
        EXPECT_EQ(e.id, "KIRVO:mex:setup");
        EXPECT_STREQ(e.what(), c.message);
    }
    // options that are not an object would all be ignored
    Call call;
    call.set(3, substitute::structure({{"sensi", num(1)}}));
    auto e = failure(call);
    EXPECT_EQ(e.id, "KIRVO:mex:setup");
    EXPECT_STREQ(e.what(), "Input 3 (options, the fourth argument) must be an options object "
                           "such as KirvoOptions(), or [], not a struct");
}

TEST_F(EntryTest, SimulatesTheBaseModel) {
    Call call;
    mxArray *out = call.run();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(field(out, "status"), std::vector<double>{0});
    auto y = field(out, "y");
    ASSERT_EQ(y.size(), static_cast<size_t>(quorvan_reference::nt));
    for (int it = 0; it < quorvan_reference::nt; ++it)
        EXPECT_NEAR(y[it], quorvan_reference::y[0][it], 1e-5) << "t = " << referenceTimes()[it];
    // The states come back column by column, one column per state, while the reference is indexed
    // by time and then state. State 2 at time 1 is therefore at 1 + 2 * nt.
    auto x = field(out, "x");
    for (int it = 0; it < quorvan_reference::nt; ++it)
        for (int ix = 0; ix < 8; ++ix)
            EXPECT_NEAR(x[it + quorvan_reference::nt * ix], quorvan_reference::x[0][it][ix], 1e-5);
    EXPECT_TRUE(substitute::warnings().empty());
}

TEST_F(EntryTest, ForwardAndAdjointGradientsAgreeWithAMissingMeasurement) {
    std::vector<double> gradients[2];
    for (int method : {1, 2}) {
        Call call;
        // Uses parameter set 1 while the data derive from set 0, so model and measurements differ
        // by more than the small distortion.
        call.set(1, substitute::doubleMatrix(1, 3, {quorvan_reference::parameters[1][0],
                                                    quorvan_reference::parameters[1][1],
                                                    quorvan_reference::parameters[1][2]}))
            .set(3, options({{"sensi", num(1)}, {"sensi_meth", num(method)},
                             {"rtol", num(1e-10)}, {"atol", num(1e-12)}}))
            .set(7, referenceData(3));
        mxArray *out = call.run();
        EXPECT_EQ(field(out, "status"), std::vector<double>{0});
        gradients[method - 1] = field(out, "sllh");
        // The state sensitivities are an output of the forward method only; the adjoint run must
        // leave the field out.
        EXPECT_EQ(mxGetField(out, 0, "sx") != nullptr, method == 1);
    }
    ASSERT_EQ(gradients[0].size(), 3u);
    for (int ip = 0; ip < 3; ++ip) {
        // Two zero gradients would agree without proving anything, and the tolerance below scales
        // with this value: a gradient of 2 allows a difference of 2e-5. A NaN leaking in from the
        // missing measurement would fail the comparison too.
        EXPECT_NE(gradients[0][ip], 0.0);
        EXPECT_NEAR(gradients[1][ip], gradients[0][ip], 1e-5 * std::abs(gradients[0][ip]));
    }
}

TEST_F(EntryTest, FailedRunIsAStatusAndAWarning) {
    Call call;
    call.set(3, options({{"maxsteps", num(3)}}));
    mxArray *out = call.run();
    ASSERT_NE(out, nullptr);
    EXPECT_LT(field(out, "status")[0], 0);
    // Fatal, because back() on an empty list is undefined. Only the last warning is checked, as
    // the integrator may have reported its own before it.
    ASSERT_FALSE(substitute::warnings().empty());
    EXPECT_EQ(substitute::warnings().back().id, "KIRVO:mex:simulation");
}

TEST_F(EntryTest, UnloadingReleasesWhatTheCoreKeepsAndTheNextLoadRunsTheSame) {
    // forward and adjoint runs leave blocks kept for the integrators' clones
    auto run = [] {
        Call call;
        call.set(3, options({{"sensi", num(1)}, {"sensi_meth", num(2)}})).set(7, referenceData());
        mxArray *out = call.run();
        return std::vector<std::vector<double>>{field(out, "status"), field(out, "llh"),
                                                field(out, "sllh"), field(out, "x")};
    };
    auto const first = run();
    EXPECT_EQ(first[0], std::vector<double>{0});
    // Taken before unloading to show that there is something to release; without it the zero
    // counts afterwards could hold trivially.
    auto const loaded = kirvo::detail::threadResourceUse();
    EXPECT_TRUE(loaded.context);
    EXPECT_GT(loaded.blocks, 0u);
    ASSERT_TRUE(substitute::unloadPlugin()) << "no function given to mexAtExit";
    auto const unloaded = kirvo::detail::threadResourceUse();
    EXPECT_FALSE(unloaded.context);
    EXPECT_EQ(unloaded.blocks, 0u);
    // the same computation from scratch: the same numbers
    EXPECT_EQ(run(), first);
}

TEST_F(EntryTest, AnOutputTimeTheIntegratorCannotStepToGetsTheStatesAtTheStart) {
    // the smallest subnormal after t = 0: the start's states there, and the
    // run goes on as without that output time
    double const tiny = std::numeric_limits<double>::denorm_min();
    for (double sensi : {0.0, 1.0}) {
        SCOPED_TRACE(sensi);
        auto run = [&](std::vector<double> const &t) {
            Call call;
            call.set(0, substitute::doubleMatrix(static_cast<mwSize>(t.size()), 1, t))
                .set(3, options({{"sensi", num(sensi)}}));
            mxArray *out = call.run();
            EXPECT_EQ(field(out, "status"), std::vector<double>{0});
            std::vector<std::vector<double>> columns;
            // The sensitivities are read only when they were requested, since field() throws for a
            // field that is not there.
            for (const char *name : {"x", "sx"})
                if (sensi > 0 || std::string(name) == "x")
                    columns.push_back(field(out, name));
            return columns;
        };
        auto const with = run({0.0, tiny, 1.0});
        auto const without = run({0.0, 1.0});
        EXPECT_TRUE(substitute::warnings().empty());
        for (std::size_t f = 0; f < with.size(); ++f) {
            // column-major: 3 rows against 2
            std::size_t const cols = with[f].size() / 3;
            ASSERT_EQ(without[f].size(), 2 * cols);
            for (std::size_t c = 0; c < cols; ++c) {
                // For column 2, entry 7 must equal entry 6, the start. The next two checks pair
                // entry 6 with 4 and entry 8 with 5 of the shorter run. Equality is exact, so the
                // extra time must not alter the integration at all.
                EXPECT_EQ(with[f][3 * c + 1], with[f][3 * c]) << f << " " << c;
                EXPECT_EQ(with[f][3 * c], without[f][2 * c]) << f << " " << c;
                EXPECT_EQ(with[f][3 * c + 2], without[f][2 * c + 1]) << f << " " << c;
            }
        }
    }
}

TEST_F(EntryTest, ReportsTheRequiredInterfaceVersion) {
    // Both start at values other than the expected ones, so a function that wrote nothing would
    // fail the checks.
    unsigned int release = 0, api = 1;
    mexfilerequiredapiversion(&release, &api);
    EXPECT_EQ(release, 0x2017bu);
    EXPECT_EQ(api, 0u);
}
