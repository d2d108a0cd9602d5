// Input readers of the gateway (call set-up and data object), against the substitute host.

#include "edata_matlab.h"
#include "interface_matlab.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/model_ode.h"
#include "kirvo/solver_cvodes.h"

#include <gtest/gtest.h>

#include <mex.h>

#include <climits>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>

using namespace kirvo;

namespace {

// Lookup inside this unnamed namespace finds this constant before the C library function called
// nan, so code moved out of the namespace could meet an ambiguous name. NaN compares unequal to
// itself, so the tests below check for it with std::isnan and not with EXPECT_EQ.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

/**
 * Two states, two observables, one event output, two parameters, four
 * constants: enough columns and rows to tell a matrix from its transpose.
 */
class ShapeModel : public Model_ODE {
  public:
    // Later tests expect these values back. EmptyInputsMeanAbsent reads parameters {1, 2} and
    // constants {3, 4, 5, 6}, and the refused sizes quote the same counts ("must have 2 entries",
    // "must have 4 entries"). Changing a list or a dimension here means changing those
    // expectations as well.
    ShapeModel()
        : Model_ODE(2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 4, 1, 1,
                    SecondOrderMode::none, {1.0, 2.0}, {3.0, 4.0, 5.0, 6.0},
                    {}, {0.0, 0.0}, {1}) {}
    // Hands out a heap copy through a raw pointer, so whoever calls it has to delete the result.
    Model *clone() const override { return new ShapeModel(*this); }
    // The three callbacks leave their outputs untouched. That is enough here because the tests
    // only read inputs into the model and solver and do not integrate the system.
    void fJ(realtype *, realtype, const realtype *, const realtype *,
            const realtype *, const realtype *, const realtype *,
            const realtype *) override {}
    void fJSparse(SUNMatrix, realtype, const realtype *, const realtype *,
                  const realtype *, const realtype *, const realtype *,
                  const realtype *) override {}
    void fxdot(realtype *, realtype, const realtype *, const realtype *,
               const realtype *, const realtype *, const realtype *) override {}
};

// The names that options() can emit. A name missing from this list is dropped there without a
// message, so a new option has to be added here before a test can set it. Otherwise the object
// would simply lack the property and the readers would keep the default.
const std::vector<std::string> optionNames = {
    "atol", "rtol", "quad_atol", "quad_rtol", "maxsteps", "maxstepsB", "lmm",
    "iter", "interpType", "linsol", "sensi", "ism", "sensi_meth", "ordering",
    "stldet", "newton_preeq", "newton_maxsteps", "newton_maxlinsteps",
    "nmaxevent", "tstart", "pscale"};

/** An options object with every property declared ([]); the given ones set. */
mxArray *options(std::vector<std::pair<std::string, mxArray *>> set) {
    // Walks the full name list and not the given pairs, so the object has the same properties in
    // the same order whatever the test sets. Names not given keep a null value, which stands for
    // [].
    std::vector<std::pair<std::string, mxArray *>> props;
    for (auto const &name : optionNames) {
        mxArray *value = nullptr;
        // The search does not stop at the first match, so if a name is given twice the last value
        // wins.
        for (auto const &s : set)
            if (s.first == name)
                value = s.second;
        props.emplace_back(name, value);
    }
    return substitute::object("KirvoOptions", props);
}

// A real array with no elements, as opposed to a null pointer. AbsentDataObjectGivesNoRecord tries
// both forms for the data input.
mxArray *empty() { return substitute::doubleMatrix(0, 0); }

/** The eight inputs of a call: time points 0, 1, 2 and everything else empty. */
struct Call {
    // Holds plain pointers and frees nothing. The arrays belong to the substitute host, and the
    // fixtures call releaseAll after each test.
    std::vector<const mxArray *> prhs;
    // Positions count from 0: time points, parameters, constants, options, parameter list, then
    // the structure with x0 and sx0 at 6 and the data object at 7. Position 5 stays empty in all
    // tests here. The size of eight matches the count of 8 that the tests pass to the readers.
    Call() {
        prhs = {substitute::doubleMatrix(1, 3, {0, 1, 2}), empty(), empty(),
                empty(), empty(), empty(), empty(), empty()};
    }
    // Replaces one input and returns the call itself, so that several inputs can be chained. An
    // index of 8 or more throws std::out_of_range through at(); a negative one becomes a huge
    // size_t and throws as well.
    Call &set(int i, const mxArray *value) {
        prhs.at(static_cast<size_t>(i)) = value;
        return *this;
    }
    // The pointer stays valid as long as the Call lives, because set() overwrites elements in
    // place and does not resize the vector.
    const mxArray **data() { return prhs.data(); }
};

// GoogleTest builds a new fixture object for each test, so model and solver start from their
// constructed state and no setting leaks from one test into the next. The arrays live in the
// substitute host outside the fixture, which is why they need the explicit release.
class GatewayTest : public ::testing::Test {
  protected:
    void TearDown() override { substitute::releaseAll(); }
    ShapeModel model;
    CVodeSolver solver;
};

// ---------------------------------------------------------------- integer check

struct IntCase {
    // One input of dbl2int with its outcome. When ok is false the expected number is not looked
    // at, and the table fills in 0.
    double value;
    bool ok;
    int expected;
};

// GoogleTest finds this overload because it sits in the namespace of its argument type. With 17
// digits 1.0 + 1e-15 does not print as plain 1. The text is built in a separate stream so that the
// precision setting does not stick to the stream GoogleTest passes in.
void PrintTo(IntCase const &c, std::ostream *os) {
    std::ostringstream text;
    text << std::setprecision(17) << c.value;
    if (c.ok)
        text << " -> " << c.expected;
    else
        text << " refused";
    *os << text.str();
}

// No release after the test is needed, since dbl2int takes a plain double and no host array is
// created.
class IntegerCheck : public ::testing::TestWithParam<IntCase> {};

// Called without an option name, dbl2int gives the bare message. The refusals that come through
// the option readers extend the same text with the name and the value, as in "option pscale: 1.5".
TEST_P(IntegerCheck, AcceptsIntegralValuesInRangeOnly) {
    auto const &c = GetParam();
    if (c.ok) {
        EXPECT_EQ(dbl2int(c.value), c.expected);
    } else {
        // FAIL records the failure and returns from the test body; it does not throw, so the
        // handler below cannot swallow it. An exception of an unrelated type passes the handler
        // and is reported by GoogleTest as a failure.
        try {
            dbl2int(c.value);
            FAIL() << "accepted " << c.value;
        } catch (KrvException const &e) {
            EXPECT_STREQ(e.what(), "Invalid non-integer value for integer option");
        }
    }
}

// The range is tested on both sides of each limit: 2147483647 and -2147483648 pass, one step
// further out is refused. A double holds all four numbers exactly. 1.0 + 1e-15 is still distinct
// from 1, because doubles near 1 lie about 2.2e-16 apart, so a check with a tolerance would fail
// here. Test names come from the position in the list, so a case inserted in the middle renames
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerCheck,
    ::testing::Values(IntCase{3.0, true, 3}, IntCase{-2.0, true, -2},
                      IntCase{-0.0, true, 0},
                      IntCase{2147483647.0, true, INT_MAX},
                      IntCase{-2147483648.0, true, INT_MIN},
                      IntCase{2147483648.0, false, 0},
                      IntCase{-2147483649.0, false, 0}, IntCase{1e300, false, 0},
                      IntCase{0.5, false, 0}, IntCase{-1.5, false, 0},
                      IntCase{1.0 + 1e-15, false, 0}, IntCase{nan, false, 0},
                      IntCase{inf, false, 0}, IntCase{-inf, false, 0}),
    [](auto const &info) { return "value" + std::to_string(info.index); });

TEST_F(GatewayTest, ArrayToVectorCopiesTheFirstValues) {
    // Values are given column by column, so this is the matrix with rows (1, 3) and (2, 4). The
    // first three in storage order are the whole first column and the top of the second.
    auto *a = substitute::doubleMatrix(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(mxArrayToVector(a, 3), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(mxArrayToVector(a, 0).empty());
    // no data are read for n == 0, so any array will do
    EXPECT_TRUE(mxArrayToVector(substitute::object("C", {}), 0).empty());
    // The two refusals have different types: a negative count raises std::length_error, while an
    // array of the wrong class raises KrvException. Code that calls the function with a computed
    // count has to reckon with both.
    EXPECT_THROW(mxArrayToVector(a, -1), std::length_error);
    EXPECT_THROW(mxArrayToVector(substitute::typedMatrix(mxINT32_CLASS, 1, 2, {1, 2}), 2),
                 KrvException);
}

// ---------------------------------------------------------------- options reach their target

struct OptionCase {
    // Name of the property to set. It must occur in optionNames, and it also forms the first part
    // of the test name.
    const char *name;
    // A function and not a finished array, because the table is built once before the tests run,
    // while releaseAll is called after each of them. Creating the array inside the test body ties
    // it to that one test.
    std::function<mxArray *()> value;
    // Receives both targets, so that one table serves options of the model and of the solver. The
    // test calls it twice, before and after the readers run, so it must only look and not change
    // anything.
    std::function<bool(ShapeModel const &, Solver const &)> applied;
};

// Prints the option name in failure reports; GoogleTest would otherwise show the raw bytes of the
// structure.
void PrintTo(OptionCase const &c, std::ostream *os) { *os << c.name; }

// Parameterised tests derive from TestWithParam and not from GatewayTest, so the release is
// repeated here and the test body creates its own model and solver.
class OptionReachesTarget : public ::testing::TestWithParam<OptionCase> {
  protected:
    void TearDown() override { substitute::releaseAll(); }
};

TEST_P(OptionReachesTarget, SetsTheModelOrSolver) {
    auto const &c = GetParam();
    ShapeModel model;
    CVodeSolver solver;
    // Guards the meaning of the final check. If the chosen value were already the default, the
    // test would pass even with a reader that ignores the option. For example, nmaxevent is tested
    // with 3 because the model starts at 10.
    ASSERT_FALSE(c.applied(model, solver)) << "the default already matches";
    Call call;
    call.set(3, options({{c.name, c.value()}}));
    // Both readers get the same options object. nmaxevent, tstart and pscale arrive in the model,
    // the remaining options in the solver, and each reader has to pass over the properties meant
    // for the other one.
    setModelData(call.data(), 8, model);
    setSolverOptions(call.data(), 8, solver);
    EXPECT_TRUE(c.applied(model, solver));
    // Reading a property of an object yields a copy that the reader must destroy. A count above
    // zero means that one of the two readers kept a copy.
    EXPECT_EQ(substitute::undestroyedCopies(), 0);
}

// Wraps a plain number as a one-element array, the usual form of an option value.
mxArray *num(double v) { return substitute::scalar(v); }

// The tolerances are compared exactly. This works because the same literal stands on both sides
// and the number is only stored, not computed with. Each value must differ from the default, or
// the first assertion of the test stops the case. newton_preeq is a flag: the integer 2 switches
// it on just as a logical 1 does.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionReachesTarget,
    ::testing::Values(
        OptionCase{"atol", [] { return num(1e-6); },
                   [](auto const &, auto const &s) { return s.getAbsoluteTolerance() == 1e-6; }},
        OptionCase{"rtol", [] { return num(1e-5); },
                   [](auto const &, auto const &s) { return s.getRelativeTolerance() == 1e-5; }},
        OptionCase{"quad_atol", [] { return num(1e-4); },
                   [](auto const &, auto const &s) {
                       return s.getAbsoluteToleranceQuadratures() == 1e-4;
                   }},
        OptionCase{"quad_rtol", [] { return num(1e-3); },
                   [](auto const &, auto const &s) {
                       return s.getRelativeToleranceQuadratures() == 1e-3;
                   }},
        OptionCase{"maxsteps", [] { return num(123); },
                   [](auto const &, auto const &s) { return s.getMaxSteps() == 123; }},
        // any real numeric class is read by value
        OptionCase{"maxsteps",
                   [] { return substitute::typedMatrix(mxINT32_CLASS, 1, 1, {77}); },
                   [](auto const &, auto const &s) { return s.getMaxSteps() == 77; }},
        OptionCase{"maxstepsB", [] { return num(45); },
                   [](auto const &, auto const &s) {
                       return s.getMaxStepsBackwardProblem() == 45;
                   }},
        OptionCase{"lmm", [] { return num(1); },
                   [](auto const &, auto const &s) {
                       return s.getLinearMultistepMethod() == LinearMultistepMethod::adams;
                   }},
        OptionCase{"iter", [] { return num(1); },
                   [](auto const &, auto const &s) {
                       return s.getNonlinearSolverIteration() ==
                              NonlinearSolverIteration::functional;
                   }},
        OptionCase{"interpType", [] { return num(2); },
                   [](auto const &, auto const &s) {
                       return s.getInterpolationType() == InterpolationType::polynomial;
                   }},
        OptionCase{"linsol", [] { return num(1); },
                   [](auto const &, auto const &s) {
                       return s.getLinearSolver() == LinearSolver::dense;
                   }},
        OptionCase{"sensi", [] { return num(2); },
                   [](auto const &, auto const &s) {
                       return s.getSensitivityOrder() == SensitivityOrder::second;
                   }},
        OptionCase{"ism", [] { return num(3); },
                   [](auto const &, auto const &s) {
                       return s.getInternalSensitivityMethod() ==
                              InternalSensitivityMethod::staggered1;
                   }},
        OptionCase{"sensi_meth", [] { return num(2); },
                   [](auto const &, auto const &s) {
                       return s.getSensitivityMethod() == SensitivityMethod::adjoint;
                   }},
        OptionCase{"ordering", [] { return num(2); },
                   [](auto const &, auto const &s) {
                       return s.getStateOrdering() == StateOrdering::natural;
                   }},
        OptionCase{"stldet", [] { return num(0); },
                   [](auto const &, auto const &s) { return s.getStabilityLimitFlag() == 0; }},
        OptionCase{"newton_preeq", [] { return num(2); },
                   [](auto const &, auto const &s) { return s.getNewtonPreequilibration(); }},
        OptionCase{"newton_preeq",
                   [] { return substitute::typedMatrix(mxLOGICAL_CLASS, 1, 1, {1}); },
                   [](auto const &, auto const &s) { return s.getNewtonPreequilibration(); }},
        OptionCase{"newton_maxsteps", [] { return num(7); },
                   [](auto const &, auto const &s) { return s.getNewtonMaxSteps() == 7; }},
        OptionCase{"newton_maxlinsteps", [] { return num(8); },
                   [](auto const &, auto const &s) { return s.getNewtonMaxLinearSteps() == 8; }},
        OptionCase{"nmaxevent", [] { return num(3); },
                   [](auto const &m, auto const &) { return m.nMaxEvent() == 3; }},
        OptionCase{"tstart", [] { return num(-2.5); },
                   [](auto const &m, auto const &) { return m.t0() == -2.5; }},
        // a value given as a matrix counts by its first element
        OptionCase{"tstart", [] { return substitute::doubleMatrix(1, 2, {4.0, 9.0}); },
                   [](auto const &m, auto const &) { return m.t0() == 4.0; }},
        OptionCase{"pscale", [] { return num(2); },
                   [](auto const &m, auto const &) {
                       // A single code applies to all parameters, so the scalar 2 becomes {log10,
                       // log10}. The parentheses matter: this form of the constructor makes two
                       // equal entries.
                       return m.getParameterScale() ==
                              std::vector<ParameterScaling>(2, ParameterScaling::log10);
                   }},
        OptionCase{"pscale", [] { return substitute::doubleMatrix(1, 2, {1, 2}); },
                   [](auto const &m, auto const &) {
                       // A list assigns one code per parameter in order: 1 gives ln for the first
                       // and 2 gives log10 for the second.
                       return m.getParameterScale() ==
                              std::vector<ParameterScaling>{ParameterScaling::ln,
                                                            ParameterScaling::log10};
                   }},
        OptionCase{"pscale", [] { return substitute::doubleMatrix(2, 1, {2, 0}); },
                   [](auto const &m, auto const &) {
                       // A column is read like a row, here 2 and 0 as {log10, none}. The order
                       // differs from the case before, so a reversed list would be noticed.
                       return m.getParameterScale() ==
                              std::vector<ParameterScaling>{ParameterScaling::log10,
                                                            ParameterScaling::none};
                   }}),
    [](auto const &info) {
        // The index keeps the names unique, as GoogleTest requires, because several options occur
        // more than once. The two maxsteps cases become maxsteps_4 and maxsteps_5.
        return std::string(info.param.name) + "_" + std::to_string(info.index);
    });

TEST_F(GatewayTest, UnsetOptionsKeepEveryDefault) {
    // every property [] (pscale included), and an object of a class with
    // none of the properties
    for (auto *object : {options({}), substitute::object("OtherClass", {})}) {
        // Model and solver are created anew for each object; otherwise the second pass could hide
        // or inherit a change made by the first.
        ShapeModel model;
        // Sets the scale explicitly, so that the comparison at the end of the loop shows that the
        // reader left it alone and does not rest on what the constructor chose.
        model.setParameterScale(ParameterScaling::none);
        CVodeSolver solver;
        Call call;
        call.set(3, object);
        setModelData(call.data(), 8, model);
        setSolverOptions(call.data(), 8, solver);
        EXPECT_EQ(substitute::undestroyedCopies(), 0);
        // An untouched solver serves as the reference, so the test does not have to list the
        // default of each solver option. It is as thorough as the comparison operator of the
        // solver.
        CVodeSolver fresh;
        EXPECT_TRUE(solver == fresh);
        EXPECT_EQ(model.nMaxEvent(), 10);
        EXPECT_EQ(model.t0(), 0.0);
        EXPECT_EQ(model.getParameterScale(),
                  std::vector<ParameterScaling>(2, ParameterScaling::none));
    }
}

// Complements OptionReachesTarget, which cannot take a code that equals the default. Here each
// listed code is accepted and read back, whether or not it is the default.
TEST_F(GatewayTest, EveryAllowedCodeOfAnEnumeratedOptionIsAccepted) {
    struct Codes {
        const char *name;
        std::vector<int> codes;
        std::function<int(Solver const &)> get;
    };
    // The getters cast the enumerators to int, so the test also pins their numeric values to the
    // option codes: linsol 9 must come back as 9. The linsol codes have a gap, and RefusedInput
    // checks that 3, which lies in it, is refused.
    std::vector<Codes> const table = {
        {"lmm", {1, 2}, [](Solver const &s) { return static_cast<int>(s.getLinearMultistepMethod()); }},
        {"iter", {1, 2}, [](Solver const &s) { return static_cast<int>(s.getNonlinearSolverIteration()); }},
        {"interpType", {1, 2}, [](Solver const &s) { return static_cast<int>(s.getInterpolationType()); }},
        {"linsol", {1, 2, 5, 6, 7, 8, 9}, [](Solver const &s) { return static_cast<int>(s.getLinearSolver()); }},
        {"sensi", {0, 1, 2}, [](Solver const &s) { return static_cast<int>(s.getSensitivityOrder()); }},
        {"ism", {1, 2, 3}, [](Solver const &s) { return static_cast<int>(s.getInternalSensitivityMethod()); }},
        {"sensi_meth", {1, 2}, [](Solver const &s) { return static_cast<int>(s.getSensitivityMethod()); }},
        {"ordering", {0, 1, 2}, [](Solver const &s) { return static_cast<int>(s.getStateOrdering()); }},
    };
    for (auto const &option : table)
        for (int code : option.codes) {
            // Adds option and code to a failure message, since all the combinations run inside one
            // test.
            SCOPED_TRACE(std::string(option.name) + " " + std::to_string(code));
            // A new solver for each code, so that a value left by the previous code cannot satisfy
            // the comparison.
            CVodeSolver solver;
            Call call;
            call.set(3, options({{option.name, num(code)}}));
            // The macro catches a refusal and records it without leaving the test, so the
            // remaining codes are still tried.
            EXPECT_NO_THROW(setSolverOptions(call.data(), 8, solver));
            EXPECT_EQ(option.get(solver), code);
        }
}

TEST_F(GatewayTest, BoundaryValuesOfCountsAndTolerancesAreAccepted) {
    Call call;
    // Zero is the lowest permitted count and absolute tolerance. The quadrature tolerances are
    // laxer than the main ones: NaN is accepted for quad_rtol, where it means "use rtol", and
    // infinity for quad_atol, while RefusedInput shows that rtol refuses NaN and atol refuses
    // infinity.
    call.set(3, options({{"nmaxevent", num(0)},
                         {"maxsteps", num(0)},
                         {"maxstepsB", num(0)},
                         {"rtol", num(0.5)},
                         {"atol", num(0)},
                         {"quad_rtol", num(nan)},
                         {"quad_atol", num(inf)}}));
    setModelData(call.data(), 8, model);
    setSolverOptions(call.data(), 8, solver);
    EXPECT_EQ(model.nMaxEvent(), 0);
    EXPECT_EQ(solver.getMaxSteps(), 0);
    EXPECT_EQ(solver.getRelativeTolerance(), 0.5);
    // The getter returns the stored NaN itself; it does not put the value of rtol in its place.
    EXPECT_TRUE(std::isnan(solver.getRelativeToleranceQuadratures()));
    EXPECT_EQ(solver.getAbsoluteToleranceQuadratures(), inf);
}

TEST_F(GatewayTest, ScaledParametersAreUnscaledWithTheOptionsScale) {
    Call call;
    // Scale and parameter values come in the same call, and the values must be interpreted with
    // the new scale and not with the one the model had before. The reader therefore cannot unscale
    // the parameters for good before it knows pscale.
    call.set(3, options({{"pscale", substitute::doubleMatrix(1, 2, {1, 2})}}))
        .set(1, substitute::doubleMatrix(2, 1, {0.5, -1.0}));
    setModelData(call.data(), 8, model);
    auto const &u = model.getUnscaledParameters();
    // The first parameter has scale ln, so 0.5 becomes exp(0.5), about 1.65. The second has scale
    // log10, so -1 becomes 10 to the power -1, which is 0.1.
    EXPECT_DOUBLE_EQ(u.at(0), std::exp(0.5));
    EXPECT_DOUBLE_EQ(u.at(1), 0.1);
}

// ---------------------------------------------------------------- inputs

TEST_F(GatewayTest, InputsOfTheRightSizeReachTheModel) {
    Call call;
    // For time points, parameters, constants and the parameter list only the number of elements
    // counts, so a square, a row and a column are mixed on purpose. The 2 x 2 matrix of time
    // points is read in storage order as 0, 1, 5, 7.
    call.set(0, substitute::doubleMatrix(2, 2, {0, 1, 5, 7}))
        .set(1, substitute::doubleMatrix(1, 2, {8, 9}))
        .set(2, substitute::doubleMatrix(4, 1, {1, 2, 3, 4}))
        .set(4, substitute::doubleMatrix(1, 2, {1.7, -0.5}))
        .set(6, substitute::structure(
                    {{"x0", substitute::doubleMatrix(2, 1, {0.25, 0.5})},
                     {"sx0", substitute::doubleMatrix(2, 2, {1, 2, 3, 4})}}));
    setModelData(call.data(), 8, model);
    EXPECT_EQ(model.getTimepoints(), (std::vector<double>{0, 1, 5, 7}));
    EXPECT_EQ(model.getParameters(), (std::vector<double>{8, 9}));
    EXPECT_EQ(model.getFixedParameters(), (std::vector<double>{1, 2, 3, 4}));
    // truncated toward zero
    ASSERT_EQ(model.nplist(), 2);
    // 1.7 becomes index 1 and -0.5 becomes index 0. Rounding down would turn -0.5 into -1, which
    // is not a valid index. Integer options are stricter and refuse fractions altogether.
    EXPECT_EQ(model.plist(0), 1);
    EXPECT_EQ(model.plist(1), 0);
    EXPECT_EQ(model.getInitialStates(), (std::vector<double>{0.25, 0.5}));
    // The sensitivities keep the column order of the host: 1 and 2 belong to the two states for
    // the first listed parameter, 3 and 4 to those for the second. The matrices of the data
    // object, in contrast, are turned into row order.
    EXPECT_EQ(model.getInitialStateSensitivities(),
              (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(GatewayTest, EmptyInputsMeanAbsent) {
    // The list and the time points are set to something other than what the call would give, so
    // that "kept" and "reset" can be told apart afterwards. The time points must survive, whereas
    // the list of one entry must grow back to both parameters.
    model.setParameterList({1});
    model.setTimepoints({0.0, 3.0});
    Call call;
    // An input counts as empty as soon as one dimension is 0. Shapes such as 1 x 0 and 4 x 0 must
    // therefore not run into the length checks, which would otherwise complain about 0 entries.
    call.set(0, substitute::doubleMatrix(1, 0))
        .set(1, substitute::doubleMatrix(0, 2))
        .set(2, substitute::doubleMatrix(4, 0))
        .set(4, substitute::doubleMatrix(0, 0))
        .set(6, substitute::structure({{"x0", substitute::doubleMatrix(0, 1)},
                                       {"sx0", nullptr}}));
    setModelData(call.data(), 8, model);
    EXPECT_EQ(model.getTimepoints(), (std::vector<double>{0.0, 3.0}));
    EXPECT_EQ(model.getParameters(), (std::vector<double>{1, 2}));
    EXPECT_EQ(model.getFixedParameters(), (std::vector<double>{3, 4, 5, 6}));
    // an empty parameter list asks for every parameter
    EXPECT_EQ(model.nplist(), 2);
    // An empty vector means that no initial states were set; the 0 x 1 field must not be refused
    // for having the wrong number of states.
    EXPECT_TRUE(model.getInitialStates().empty());
}

TEST_F(GatewayTest, StructureWithoutInitialValueFieldsIsAccepted) {
    Call call;
    // Both x0 and sx0 are optional, and a field with another name is passed over without an error.
    call.set(6, substitute::structure({{"other", num(1)}}));
    EXPECT_NO_THROW(setModelData(call.data(), 8, model));
    EXPECT_TRUE(model.getInitialStates().empty());
}

TEST_F(GatewayTest, EmptyStructureArrayIsNotRead) {
    Call call;
    // The array has the class of a structure and declares x0, but has no element from which the
    // field could be read. It has to be treated like an empty input before a field is fetched.
    call.set(6, substitute::structArray(0, 0, {"x0"}));
    EXPECT_NO_THROW(setModelData(call.data(), 8, model));
}

TEST_F(GatewayTest, InitialSensitivitiesFollowTheParameterListOfTheCall) {
    Call call;
    // One listed parameter makes the expected shape of sx0 two states by one column. The reader
    // must apply the list before it checks sx0; against the full list of two parameters this
    // matrix would be refused. The case sx0ForTheCallsParameterList tests the opposite direction.
    call.set(4, num(1))
        .set(6, substitute::structure({{"sx0", substitute::doubleMatrix(2, 1, {5, 6})}}));
    setModelData(call.data(), 8, model);
    EXPECT_EQ(model.getInitialStateSensitivities(), (std::vector<double>{5, 6}));
}

// ---------------------------------------------------------------- refused inputs

struct BadInput {
    // Serves both as the label in reports and as the test name, so it must be unique and may
    // contain only letters, digits and underscores.
    const char *name;
    // Changes a default call into the faulty one. It runs inside the test body, so its arrays are
    // created after the previous release.
    std::function<void(Call &)> prepare;
    // Compared as a whole text, so any change to the wording in a reader has to be repeated here.
    const char *message;
};

// Keeps failure reports to the case name, since the function object has no readable form.
void PrintTo(BadInput const &c, std::ostream *os) { *os << c.name; }

// Needs its own release for the same reason as OptionReachesTarget: it does not derive from
// GatewayTest.
class RefusedInput : public ::testing::TestWithParam<BadInput> {
  protected:
    void TearDown() override { substitute::releaseAll(); }
};

TEST_P(RefusedInput, RaisesAClearError) {
    ShapeModel model;
    CVodeSolver solver;
    Call call;
    GetParam().prepare(call);
    try {
        // The refusal may come from either reader. setModelData runs first, so a call with faults
        // in both a model and a solver option would report the model's; for that reason a case
        // should contain a single fault.
        setModelData(call.data(), 8, model);
        setSolverOptions(call.data(), 8, solver);
        FAIL() << "accepted";
    } catch (KrvException const &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    // property copies are released on the way out too
    EXPECT_EQ(substitute::undestroyedCopies(), 0);
}


// Replaces the whole options input with an object that has just this one property set. A second
// call on the same Call discards the first option and does not add to it.
void opt(Call &c, const char *name, mxArray *v) { c.set(3, options({{name, v}})); }

// The cases follow the order of the checks. A value must first be an integer in the range of int,
// then lie in the range of the option: 2.5 for nmaxevent fails the first test, -1 the second, and
// 1e10 is integral but too large for int. For the parameter list, index 2 is refused with two
// parameters, so 0 and 1 are the valid ones.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInput,
    ::testing::Values(
        // options that are not an object would be ignored as a whole
        BadInput{"optionsStructure",
                 [](Call &c) { c.set(3, substitute::structure({{"sensi", num(1)}})); },
                 "Input 3 (options, the fourth argument) must be an options object such as "
                 "KirvoOptions(), or [], not a struct"},
        BadInput{"optionsNumber", [](Call &c) { c.set(3, num(1)); },
                 "Input 3 (options, the fourth argument) must be an options object such as "
                 "KirvoOptions(), or [], not a double"},
        BadInput{"optionsCell",
                 [](Call &c) { c.set(3, substitute::typedMatrix(mxCELL_CLASS, 1, 1, {0})); },
                 "Input 3 (options, the fourth argument) must be an options object such as "
                 "KirvoOptions(), or [], not a cell"},
        BadInput{"optionsText",
                 [](Call &c) { c.set(3, substitute::typedMatrix(mxCHAR_CLASS, 1, 2, {97, 98})); },
                 "Input 3 (options, the fourth argument) must be an options object such as "
                 "KirvoOptions(), or [], not a char"},
        BadInput{"optionsFunctionHandle",
                 [](Call &c) { c.set(3, substitute::typedMatrix(mxFUNCTION_CLASS, 1, 1, {0})); },
                 "Input 3 (options, the fourth argument) must be an options object such as "
                 "KirvoOptions(), or [], not a function_handle"},
        BadInput{"pscaleFraction", [](Call &c) { opt(c, "pscale", num(1.5)); },
                 "Invalid non-integer value for integer option pscale: 1.5"},
        BadInput{"pscaleNaN", [](Call &c) { opt(c, "pscale", num(nan)); },
                 "Invalid non-integer value for integer option pscale: nan"},
        BadInput{"pscaleInf", [](Call &c) { opt(c, "pscale", num(inf)); },
                 "Invalid non-integer value for integer option pscale: inf"},
        BadInput{"pscaleListFraction",
                 [](Call &c) { opt(c, "pscale", substitute::doubleMatrix(1, 2, {0, 0.5})); },
                 "Invalid non-integer value for integer option pscale: 0.5"},
        BadInput{"pscaleSquare",
                 [](Call &c) { opt(c, "pscale", substitute::doubleMatrix(2, 2, {0, 0, 0, 0})); },
                 "Provided pscale has invalid dimensions!"},
        BadInput{"pscaleTooLong",
                 [](Call &c) { opt(c, "pscale", substitute::doubleMatrix(1, 3, {0, 0, 0})); },
                 "Provided pscale has invalid dimensions!"},
        BadInput{"pscaleUnknownScale", [](Call &c) { opt(c, "pscale", num(3)); },
                 "Invalid value 3 for pscale, valid values are 0 (none), 1 (ln) and 2 (log10)!"},
        BadInput{"pscaleNegativeScaleInList",
                 [](Call &c) { opt(c, "pscale", substitute::doubleMatrix(1, 2, {0, -1})); },
                 "Invalid value -1 for pscale, valid values are 0 (none), 1 (ln) and 2 (log10)!"},
        BadInput{"pscaleListInt32",
                 [](Call &c) {
                     // A single option value may have any real numeric class, as the int32 case of
                     // maxsteps shows, but a list must be of class double. The length and the
                     // codes are valid here, so the class alone causes the refusal.
                     opt(c, "pscale", substitute::typedMatrix(mxINT32_CLASS, 1, 2, {1, 1}));
                 },
                 "Option pscale must be a real double array!"},
        BadInput{"nmaxeventFraction", [](Call &c) { opt(c, "nmaxevent", num(2.5)); },
                 "Invalid non-integer value for integer option nmaxevent: 2.5"},
        BadInput{"tstartNaN", [](Call &c) { opt(c, "tstart", num(nan)); },
                 "Option tstart must be a finite number, was nan"},
        BadInput{"tstartInf", [](Call &c) { opt(c, "tstart", num(-inf)); },
                 "Option tstart must be a finite number, was -inf"},
        BadInput{"nmaxeventNegative", [](Call &c) { opt(c, "nmaxevent", num(-1)); },
                 "Option nmaxevent must be a non-negative integer, was -1"},
        BadInput{"maxstepsBeyondInt", [](Call &c) { opt(c, "maxsteps", num(1e10)); },
                 "Invalid non-integer value for integer option maxsteps: 1e+10 is outside "
                 "the range of int"},
        BadInput{"maxstepsBNegative", [](Call &c) { opt(c, "maxstepsB", num(-1)); },
                 "maxsteps must be a non-negative number (maxstepsB)"},
        BadInput{"maxstepsBFraction", [](Call &c) { opt(c, "maxstepsB", num(0.5)); },
                 "Invalid non-integer value for integer option maxstepsB: 0.5"},
        BadInput{"newtonPreeqFraction", [](Call &c) { opt(c, "newton_preeq", num(0.5)); },
                 "Invalid non-integer value for integer option newton_preeq: 0.5"},
        BadInput{"stldetTwo", [](Call &c) { opt(c, "stldet", num(2)); },
                 "Invalid stldet flag, valid values are 1 or 0"},
        // enumerated options outside their codes
        BadInput{"sensiThree", [](Call &c) { opt(c, "sensi", num(3)); },
                 "Option sensi must be 0 (none), 1 (first order) or 2 (second order), was 3"},
        BadInput{"sensiMethZero", [](Call &c) { opt(c, "sensi_meth", num(0)); },
                 "Option sensi_meth must be 1 (forward) or 2 (adjoint), was 0"},
        BadInput{"sensiMethThree", [](Call &c) { opt(c, "sensi_meth", num(3)); },
                 "Option sensi_meth must be 1 (forward) or 2 (adjoint), was 3"},
        BadInput{"interpTypeThree", [](Call &c) { opt(c, "interpType", num(3)); },
                 "Option interpType must be 1 (Hermite) or 2 (polynomial), was 3"},
        BadInput{"ismFour", [](Call &c) { opt(c, "ism", num(4)); },
                 "Option ism must be 1 (simultaneous), 2 (staggered) or 3 (staggered1), was 4"},
        BadInput{"linsolTen", [](Call &c) { opt(c, "linsol", num(10)); },
                 "Option linsol must be 1 (dense), 2 (band), 5 (diag), 6 (SPGMR), 7 (SPBCG), "
                 "8 (SPTFQMR) or 9 (KLU), was 10"},
        BadInput{"linsolThree", [](Call &c) { opt(c, "linsol", num(3)); },
                 "Option linsol must be 1 (dense), 2 (band), 5 (diag), 6 (SPGMR), 7 (SPBCG), "
                 "8 (SPTFQMR) or 9 (KLU), was 3"},
        BadInput{"lmmThree", [](Call &c) { opt(c, "lmm", num(3)); },
                 "Option lmm must be 1 (Adams) or 2 (BDF), was 3"},
        BadInput{"iterThree", [](Call &c) { opt(c, "iter", num(3)); },
                 "Option iter must be 1 (functional) or 2 (Newton), was 3"},
        BadInput{"orderingThree", [](Call &c) { opt(c, "ordering", num(3)); },
                 "Option ordering must be 0 (AMD), 1 (COLAMD) or 2 (natural), was 3"},
        BadInput{"orderingFraction", [](Call &c) { opt(c, "ordering", num(0.5)); },
                 "Invalid non-integer value for integer option ordering: 0.5"},
        // tolerances that leave the integrator stuck inside one step
        BadInput{"rtolHuge", [](Call &c) { opt(c, "rtol", num(1e10)); },
                 "rtol must be a finite number less than 1"},
        BadInput{"rtolNaN", [](Call &c) { opt(c, "rtol", num(nan)); },
                 "rtol must be a finite number less than 1"},
        BadInput{"atolInf", [](Call &c) { opt(c, "atol", num(inf)); },
                 "atol must be a finite number"},
        BadInput{"atolNegative", [](Call &c) { opt(c, "atol", num(-1)); },
                 "atol must be a non-negative number"},
        BadInput{"quadRtolOne", [](Call &c) { opt(c, "quad_rtol", num(1)); },
                 "quad_rtol must be a finite number less than 1, or NaN to use rtol"},
        BadInput{"quadRtolNegative", [](Call &c) { opt(c, "quad_rtol", num(-1)); },
                 "rtol must be a non-negative number (quad_rtol)"},
        BadInput{"quadAtolNegative", [](Call &c) { opt(c, "quad_atol", num(-inf)); },
                 "atol must be a non-negative number (quad_atol)"},
        BadInput{"optionText",
                 [](Call &c) { opt(c, "rtol", substitute::typedMatrix(mxCHAR_CLASS, 1, 1, {97})); },
                 "Option rtol must be a real numeric value!"},
        BadInput{"optionComplex",
                 [](Call &c) { opt(c, "atol", substitute::complexMatrix(1, 1, {1})); },
                 "Option atol must be a real numeric value!"},
        BadInput{"optionStructure",
                 [](Call &c) { opt(c, "maxsteps", substitute::structure({{"a", num(1)}})); },
                 "Option maxsteps must be a real numeric value!"},
        BadInput{"timepointsInt32",
                 [](Call &c) { c.set(0, substitute::typedMatrix(mxINT32_CLASS, 1, 2, {0, 1})); },
                 "Input 0 (time points) must be a real double array!"},
        BadInput{"timepointsSingle",
                 [](Call &c) { c.set(0, substitute::typedMatrix(mxSINGLE_CLASS, 1, 2, {0, 1})); },
                 "Input 0 (time points) must be a real double array!"},
        BadInput{"parametersComplex",
                 [](Call &c) { c.set(1, substitute::complexMatrix(1, 2, {1, 1})); },
                 "Input 1 (parameters) must be a real double array!"},
        BadInput{"parametersObject",
                 [](Call &c) { c.set(1, substitute::object("KirvoData", {})); },
                 "Input 1 (parameters) must be a real double array!"},
        // a wrong length is no reason to run with the defaults
        BadInput{"parametersShort", [](Call &c) { c.set(1, num(7)); },
                 "p must have 2 entries (one per parameter), has 1"},
        BadInput{"parametersLong",
                 [](Call &c) { c.set(1, substitute::doubleMatrix(3, 1, {7, 8, 9})); },
                 "p must have 2 entries (one per parameter), has 3"},
        BadInput{"constantsShort",
                 [](Call &c) { c.set(2, substitute::doubleMatrix(1, 3, {7, 8, 9})); },
                 "k must have 4 entries (one per constant), has 3"},
        BadInput{"constantsLong",
                 [](Call &c) { c.set(2, substitute::doubleMatrix(1, 5, {7, 8, 9, 10, 11})); },
                 "k must have 4 entries (one per constant), has 5"},
        BadInput{"constantsSparse",
                 [](Call &c) { c.set(2, substitute::sparseMatrix(1, 4, {1, 0, 0, 1})); },
                 "Input 2 (constants) must be a real double array!"},
        BadInput{"constantsLogical",
                 [](Call &c) {
                     // The length of four is right, so only the class is at fault. A logical value
                     // is accepted for a single option such as newton_preeq, but not for an input
                     // vector.
                     c.set(2, substitute::typedMatrix(mxLOGICAL_CLASS, 1, 4, {1, 0, 0, 1}));
                 },
                 "Input 2 (constants) must be a real double array!"},
        BadInput{"plistInt32",
                 [](Call &c) { c.set(4, substitute::typedMatrix(mxINT32_CLASS, 1, 1, {0})); },
                 "Input 4 (parameter list) must be a real double array!"},
        BadInput{"plistNaN", [](Call &c) { c.set(4, num(nan)); },
                 "Indices in plist must be in [0..np]"},
        BadInput{"plistInf", [](Call &c) { c.set(4, num(-inf)); },
                 "Indices in plist must be in [0..np]"},
        BadInput{"plistBeyondInt", [](Call &c) { c.set(4, num(1e12)); },
                 "Indices in plist must be in [0..np]"},
        BadInput{"plistNp", [](Call &c) { c.set(4, num(2)); },
                 "Indices in plist must be in [0..np]"},
        BadInput{"initialValuesNotAStructure", [](Call &c) { c.set(6, num(1)); },
                 "Input 6 must be a structure with the optional fields x0 and sx0!"},
        BadInput{"x0Row",
                 [](Call &c) {
                     // A 1 x 2 array is wrong in both dimensions. The expected message is the one
                     // about not being a single column, so that check has to come before the
                     // comparison with the number of states.
                     c.set(6, substitute::structure({{"x0", substitute::doubleMatrix(1, 2)}}));
                 },
                 "Number of rows in x0 field must be equal to 1! Field x0 of input 6 must be "
                 "a column of 2 initial states (2 x 1), was 1 x 2"},
        BadInput{"x0TooShort",
                 [](Call &c) {
                     // One column passes the first check; the single entry then fails against the
                     // two states of the model.
                     c.set(6, substitute::structure({{"x0", substitute::doubleMatrix(1, 1)}}));
                 },
                 "Number of columns in x0 field does not agree with number of model states! "
                 "Field x0 of input 6 must be 2 x 1, was 1 x 1"},
        BadInput{"x0Single",
                 [](Call &c) {
                     // The shape 2 x 1 is correct, so the refusal depends on the class single
                     // alone.
                     c.set(6, substitute::structure(
                                  {{"x0", substitute::typedMatrix(mxSINGLE_CLASS, 2, 1, {1, 2})}}));
                 },
                 "Field x0 of input 6 must be a real double array!"},
        BadInput{"sx0WrongParameterCount",
                 [](Call &c) {
                     // The two rows fit the states, but there are three columns for the two
                     // parameters of the list.
                     c.set(6, substitute::structure({{"sx0", substitute::doubleMatrix(2, 3)}}));
                 },
                 "Number of rows in sx0 field does not agree with number of model parameters! "
                 "Field sx0 of input 6 must be 2 x 2 (states x parameters of the parameter "
                 "list), was 2 x 3"},
        BadInput{"sx0WrongStateCount",
                 [](Call &c) {
                     // The reverse of the case before: the columns fit the parameter list, and
                     // three rows meet two states.
                     c.set(6, substitute::structure({{"sx0", substitute::doubleMatrix(3, 2)}}));
                 },
                 "Number of columns in sx0 field does not agree with number of model states! "
                 "Field sx0 of input 6 must be 2 x 2 (states x parameters of the parameter "
                 "list), was 3 x 2"},
        BadInput{"sx0ForTheCallsParameterList",
                 [](Call &c) {
                     // The list of this call names one parameter, so sx0 must be 2 x 1. A 2 x 2
                     // matrix would fit the full list, and a reader that checked it against that
                     // list would accept it wrongly.
                     c.set(4, num(0)).set(
                         6, substitute::structure({{"sx0", substitute::doubleMatrix(2, 2)}}));
                 },
                 "Number of rows in sx0 field does not agree with number of model parameters! "
                 "Field sx0 of input 6 must be 2 x 1 (states x parameters of the parameter "
                 "list), was 2 x 2"}),
    [](auto const &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- data object

mxArray *dataObject(std::vector<std::pair<std::string, mxArray *>> props) {
    // Only the properties given are declared, unlike options(), which fills in the missing names.
    // The cases for missing properties depend on this.
    return substitute::object("KirvoData", props);
}

/** A valid data object for ShapeModel with 3 time points and 2 events. */
std::vector<std::pair<std::string, mxArray *>> validData() {
    // The values are written column by column: the first column of Y is 1, 3, 5 and the second 2,
    // 4, NaN, which read by rows gives 1, 2, 3, 4, 5, NaN. Rows are time points and columns
    // observables; in Z the rows are the events up to nmaxevent. Each call creates new arrays, so
    // callers can alter their result freely.
    return {{"Y", substitute::doubleMatrix(3, 2, {1, 3, 5, 2, 4, nan})},
            {"Sigma_Y", substitute::doubleMatrix(3, 2, {0.1, 0.3, 0.5, 0.2, 0.4, 0.6})},
            {"Z", substitute::doubleMatrix(2, 1, {7, 8})},
            {"Sigma_Z", substitute::doubleMatrix(2, 1, {0.7, 0.8})},
            {"conditionPreequilibration", nullptr}};
}

// Works on its own copy of the list, so calls can be nested to change several properties, as the
// test of NaN standard deviations does.
std::vector<std::pair<std::string, mxArray *>>
with(std::vector<std::pair<std::string, mxArray *>> props, std::string const &name,
     mxArray *value) {
    for (auto &p : props)
        if (p.first == name) {
            // Only the pointer is exchanged. The array it replaces stays with the substitute host
            // until the release after the test.
            p.second = value;
            return props;
        }
    // Reached only if no property has this name; the new one is then added at the end.
    props.emplace_back(name, value);
    return props;
}

// Removes the property itself, which differs from giving it an empty value. A missing Z is
// reported as "not specified", whereas an empty Z is refused for its size.
std::vector<std::pair<std::string, mxArray *>>
without(std::vector<std::pair<std::string, mxArray *>> props, std::string const &name) {
    std::vector<std::pair<std::string, mxArray *>> kept;
    for (auto &p : props)
        if (p.first != name)
            kept.push_back(p);
    return kept;
}

class DataObjectTest : public GatewayTest {
  protected:
    // The data reader takes the expected sizes from the model and not from the other inputs of the
    // call, so the model has to be prepared to fit validData(). Without the second line the limit
    // would stay at 10, and the two rows of Z would be refused.
    void SetUp() override {
        model.setTimepoints({0, 1, 2});
        model.setNMaxEvent(2);
    }
};

// Traces one valid object through the reader. The host is called four times, once for each of Y,
// Sigma_Y, Z and Sigma_Z, so the preequilibration constants must do without a transposition.
TEST_F(DataObjectTest, MatricesArriveRowMajorWithNaNKept) {
    Call call;
    call.set(7, dataObject(validData()));
    auto edata = expDataFromMatlabCall(call.data(), model);
    // Ends the test if no record came back, since the lines below dereference the pointer.
    ASSERT_NE(edata, nullptr);
    auto const &y = edata->getObservedData();
    ASSERT_EQ(y.size(), 6u);
    // The values rise from 1 to 5 only if the matrix was turned into row order. Without that step
    // y[1] would be 3, the second time point of the first observable.
    EXPECT_EQ(y[0], 1);
    EXPECT_EQ(y[1], 2);
    EXPECT_EQ(y[2], 3);
    EXPECT_EQ(y[3], 4);
    EXPECT_EQ(y[4], 5);
    EXPECT_TRUE(std::isnan(y[5]));
    EXPECT_EQ(edata->getObservedDataStdDev(),
              (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
    EXPECT_EQ(edata->getObservedEvents(), (std::vector<double>{7, 8}));
    EXPECT_EQ(edata->getObservedEventsStdDev(), (std::vector<double>{0.7, 0.8}));
    // The property was present but unset, which gives an empty vector and not an error.
    EXPECT_TRUE(edata->fixedParametersPreequilibration.empty());
    // Constants and time points do not come from the data object; the record takes them over from
    // the model.
    EXPECT_EQ(edata->fixedParameters, model.getFixedParameters());
    EXPECT_EQ(edata->getTimepoints(), model.getTimepoints());
    // each matrix is transposed by the host; every copy handed out is released
    EXPECT_EQ(substitute::hostCalls(), 4);
    EXPECT_EQ(substitute::undestroyedCopies(), 0);
}

TEST_F(DataObjectTest, NaNStandardDeviationsMeanTheModelsOwn) {
    Call call;
    // The NaN entries are the first and the last in storage: time point 0 of observable 0, and
    // time point 2 of observable 1. In the event matrix both rows are NaN.
    call.set(7, dataObject(with(with(validData(), "Sigma_Y",
                                     substitute::doubleMatrix(3, 2, {nan, 1, 1, 1, 1, nan})),
                                "Sigma_Z", substitute::doubleMatrix(2, 1, {nan, nan}))));
    auto edata = expDataFromMatlabCall(call.data(), model);
    ASSERT_NE(edata, nullptr);
    // The arguments are the time point and then the observable, both counted from 0. An entry that
    // is not set leaves the standard deviation to the model; the NaN must therefore pass the check
    // that refuses values of 0 or less.
    EXPECT_FALSE(edata->isSetObservedDataStdDev(0, 0));
    EXPECT_TRUE(edata->isSetObservedDataStdDev(0, 1));
    EXPECT_FALSE(edata->isSetObservedDataStdDev(2, 1));
    EXPECT_FALSE(edata->isSetObservedEventsStdDev(1, 0));
}

TEST_F(DataObjectTest, AbsentDataObjectGivesNoRecord) {
    Call call;
    // The default call holds a 0 x 0 matrix in the data position, the line after the next puts a
    // null pointer there. Both mean "no data", and the reader answers with a null pointer and no
    // exception, so callers have to test the result.
    EXPECT_EQ(expDataFromMatlabCall(call.data(), model), nullptr);
    call.set(7, nullptr);
    EXPECT_EQ(expDataFromMatlabCall(call.data(), model), nullptr);
}

TEST_F(DataObjectTest, PreequilibrationConstantsAsRowOrColumn) {
    // Four constants are accepted in either orientation and arrive in the same order. Both arrays
    // exist before the loop starts, and there is no release between the passes.
    for (auto *value : {substitute::doubleMatrix(1, 4, {9, 8, 7, 6}),
                        substitute::doubleMatrix(4, 1, {9, 8, 7, 6})}) {
        Call call;
        call.set(7, dataObject(with(validData(), "conditionPreequilibration", value)));
        auto edata = expDataFromMatlabCall(call.data(), model);
        EXPECT_EQ(edata->fixedParametersPreequilibration,
                  (std::vector<double>{9, 8, 7, 6}));
    }
}

struct BadData {
    const char *name;
    // Builds the property list anew on each call, inside the test body. The test may call it
    // twice, and each call returns separate arrays.
    std::function<std::vector<std::pair<std::string, mxArray *>>()> props;
    const char *message;
    /** the properties as fields of a structure instead of an object */
    bool asStructure = false;
};

// Prints only the case name, as for the other parameter types.
void PrintTo(BadData const &c, std::ostream *os) { *os << c.name; }

// Takes the values as a copy and overwrites one of them. The last parameter hides the constant of
// the same name, so that a case can pass either inf or -inf.
mxArray *withInf(mwSize rows, mwSize cols, std::vector<double> values, size_t at, double inf) {
    // The position counts from 0 down the columns, while the messages count rows and columns from
    // 1. In a 3 x 2 matrix position 4 is the second entry of the second column, reported as "row
    // 2, column 2". A position beyond the list throws std::out_of_range.
    values.at(at) = inf;
    return substitute::doubleMatrix(rows, cols, values);
}

// Uses the array interface of the host directly, because doubleMatrix takes only rows and columns.
// The elements start at zero, and their values do not matter for these cases.
mxArray *threeDimensional(mwSize d0, mwSize d1, mwSize d2) {
    // The sizes are chosen so that folding would hide the fault: 3 x 1 x 2 counts as three rows
    // and two columns, exactly the shape wanted for Y. Only a test of the number of dimensions can
    // refuse it.
    const mwSize dims[] = {d0, d1, d2};
    return mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
}

class RefusedData : public ::testing::TestWithParam<BadData> {
  protected:
    void TearDown() override { substitute::releaseAll(); }
};

TEST_P(RefusedData, RaisesTheReadersMessage) {
    ShapeModel model;
    // Repeats the set-up of DataObjectTest, from which this fixture does not derive. Without it a
    // case could fail on a size that it does not mean to test.
    model.setTimepoints({0, 1, 2});
    model.setNMaxEvent(2);
    Call call;
    call.set(7, dataObject(GetParam().props()));
    // The same properties are offered as fields of a structure, which replaces the object set just
    // before. The content is valid, so the refusal rests on the kind of container alone.
    if (GetParam().asStructure)
        call.set(7, substitute::structure(GetParam().props()));
    try {
        expDataFromMatlabCall(call.data(), model);
        FAIL() << "accepted";
    } catch (KrvException const &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    // A refusal may come after some properties were already fetched. Their copies must be
    // destroyed while the exception leaves the reader, so the count has to be zero here as well.
    EXPECT_EQ(substitute::undestroyedCopies(), 0);
}

// Each case changes one property of a valid object, so the message shows which check has fired. An
// empty Z is refused because the model has an event output, although an empty data input as a
// whole is accepted. The 2x1x1 case expects the trailing 1 to be reported, so even a third
// dimension of size one makes the property more than a matrix.
INSTANTIATE_TEST_SUITE_P(
    Data, RefusedData,
    ::testing::Values(
        BadData{"structure", [] { return validData(); },
                "Input 7 (data, the eighth argument) must be an object with the properties Y, "
                "Sigma_Y, Z and Sigma_Z, such as KirvoData(), or [], not a struct",
                true},
        // infinite measurements or standard deviations make the likelihood infinite
        BadData{"yInf",
                [] { return with(validData(), "Y", withInf(3, 2, {1, 3, 5, 2, 4, 6}, 4, inf)); },
                "Data property Y holds inf at row 2, column 2: measurements and standard "
                "deviations must be finite, or NaN where not measured"},
        BadData{"yMinusInf",
                [] { return with(validData(), "Y", withInf(3, 2, {1, 3, 5, 2, 4, 6}, 0, -inf)); },
                "Data property Y holds -inf at row 1, column 1: measurements and standard "
                "deviations must be finite, or NaN where not measured"},
        BadData{"sigmaYInf",
                [] {
                    // Position 2 is the last entry of the first column, hence "row 3, column 1".
                    // The other entries are valid standard deviations, so nothing else can cause
                    // the refusal.
                    return with(validData(), "Sigma_Y",
                                withInf(3, 2, {1, 1, 1, 1, 1, 1}, 2, inf));
                },
                "Data property Sigma_Y holds inf at row 3, column 1: measurements and standard "
                "deviations must be finite, or NaN where not measured"},
        BadData{"zInf", [] { return with(validData(), "Z", withInf(2, 1, {7, 8}, 1, -inf)); },
                "Data property Z holds -inf at row 2, column 1: measurements and standard "
                "deviations must be finite, or NaN where not measured"},
        BadData{"sigmaZInf",
                [] { return with(validData(), "Sigma_Z", withInf(2, 1, {1, 1}, 0, inf)); },
                "Data property Sigma_Z holds inf at row 1, column 1: measurements and standard "
                "deviations must be finite, or NaN where not measured"},
        BadData{"missingY", [] { return without(validData(), "Y"); },
                "Field Y not specified as field in data struct!"},
        BadData{"yColumns",
                [] { return with(validData(), "Y", substitute::doubleMatrix(3, 3)); },
                "Number of observables in data matrix (3) does not match model ny (2)"},
        // columns are tested before rows
        BadData{"yColumnsAndRows",
                [] { return with(validData(), "Y", substitute::doubleMatrix(4, 1)); },
                "Number of observables in data matrix (1) does not match model ny (2)"},
        BadData{"yRows",
                [] { return with(validData(), "Y", substitute::doubleMatrix(2, 2)); },
                "Number of time-points in data matrix does (2) not match provided time "
                "vector (3)"},
        BadData{"yInt32",
                [] {
                    // The shape 3 x 2 is right, which leaves the class as the only reason.
                    return with(validData(), "Y",
                                substitute::typedMatrix(mxINT32_CLASS, 3, 2, {1, 2, 3, 4, 5, 6}));
                },
                "Data property Y must be a real double array!"},
        BadData{"missingSigmaY", [] { return without(validData(), "Sigma_Y"); },
                "Field Sigma_Y not specified as field in data struct!"},
        BadData{"sigmaYColumns",
                [] { return with(validData(), "Sigma_Y", substitute::doubleMatrix(3, 1, {1, 1, 1})); },
                "Number of observables in data-sigma matrix (1) does not match model ny (2)"},
        BadData{"sigmaYRows",
                [] {
                    // Two columns match the observables, so the check goes on to the rows and
                    // finds one where three time points are needed.
                    return with(validData(), "Sigma_Y", substitute::doubleMatrix(1, 2, {1, 1}));
                },
                "Number of time-points in data-sigma matrix (1) does not match provided "
                "time vector (3)"},
        BadData{"sigmaYZero",
                [] {
                    // A standard deviation must be greater than zero, and a single 0 among valid
                    // entries is enough for a refusal. NaN is the way to leave an entry open.
                    return with(validData(), "Sigma_Y",
                                substitute::doubleMatrix(3, 2, {1, 1, 1, 1, 0, 1}));
                },
                "Encountered sigma <= 0 in observedDataStdDev! value: 0.000000"},
        BadData{"missingZ", [] { return without(validData(), "Z"); },
                "Field Z not specified as field in data struct!"},
        BadData{"zColumns",
                [] { return with(validData(), "Z", substitute::doubleMatrix(2, 2)); },
                "Number of events in event matrix (2) does not match provided nz (1)"},
        BadData{"zEmpty", [] { return with(validData(), "Z", empty()); },
                "Number of events in event matrix (0) does not match provided nz (1)"},
        BadData{"zRows",
                [] { return with(validData(), "Z", substitute::doubleMatrix(3, 1)); },
                "Number of time-points in event matrix (3) does not match provided "
                "nmaxevent (2)"},
        BadData{"missingSigmaZ", [] { return without(validData(), "Sigma_Z"); },
                "Field Sigma_Z not specified as field in data struct!"},
        BadData{"sigmaZColumns",
                [] { return with(validData(), "Sigma_Z", substitute::doubleMatrix(2, 0)); },
                "Number of events in event-sigma matrix (0) does not match provided nz (1)"},
        BadData{"sigmaZRows",
                [] { return with(validData(), "Sigma_Z", substitute::doubleMatrix(1, 1, {1})); },
                "Number of time-points in event-sigma matrix (1) does not match provided "
                "nmaxevent (2)"},
        BadData{"preequilibrationSquare",
                [] {
                    // Four elements would match the four constants of the model, but a square is
                    // neither a row nor a column and is refused despite the right count.
                    return with(validData(), "conditionPreequilibration",
                                substitute::doubleMatrix(2, 2, {1, 2, 3, 4}));
                },
                "Number of preequilibration parameters (2x2) does not match model (4)"},
        BadData{"preequilibrationShort",
                [] {
                    // A row is a permitted shape, so this case reaches the comparison of the
                    // lengths, three against four.
                    return with(validData(), "conditionPreequilibration",
                                substitute::doubleMatrix(1, 3, {1, 2, 3}));
                },
                "Number of preequilibration parameters (1x3) does not match model (4)"},
        // a third dimension folds into the columns and would reach the host's transpose
        BadData{"yThreeDimensional",
                [] { return with(validData(), "Y", threeDimensional(3, 1, 2)); },
                "Data property Y must be a matrix (rows x columns), has size 3x1x2"},
        BadData{"sigmaZThreeDimensional",
                [] { return with(validData(), "Sigma_Z", threeDimensional(2, 1, 1)); },
                "Data property Sigma_Z must be a matrix (rows x columns), has size 2x1x1"},
        BadData{"preequilibrationThreeDimensional",
                [] {
                    // Folded to two dimensions this would be a 1 x 4 row, just what the model
                    // needs, so the number of dimensions has to be tested before the length.
                    return with(validData(), "conditionPreequilibration",
                                threeDimensional(1, 1, 4));
                },
                "Data property conditionPreequilibration must be a matrix (rows x columns), "
                "has size 1x1x4"},
        BadData{"preequilibrationSparse",
                [] {
                    // Size and values would be accepted in a full matrix. A sparse one stores its
                    // elements differently and must not be read as a plain array of four doubles.
                    return with(validData(), "conditionPreequilibration",
                                substitute::sparseMatrix(1, 4, {1, 2, 3, 4}));
                },
                "Data property conditionPreequilibration must be a real double array!"}),
    [](auto const &info) { return std::string(info.param.name); });

} // namespace
