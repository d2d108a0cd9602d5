#include "interface_matlab.h"

#include "host_services.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/solver.h"

#include <climits>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace kirvo {

namespace {

/** rows x columns of a host array as an int: its number of elements */
int elementCount(const mxArray *array) {
    return static_cast<int>(mxGetNumberOfElements(array));
}

/** A non-empty p or k must have one entry per model quantity. */
void requireLength(const mxArray *input, const char *name, int expected,
                   const char *perEntry) {
    const int n = elementCount(input);
    if (n != expected)
        throw KrvException("%s must have %d entries (one per %s), has %d", name,
                           expected, perEntry, n);
}

/** The integer check, with the option named in its refusal. */
int integerOption(double value, const char *name) {
    try {
        return dbl2int(value);
    } catch (KrvException const &) {
        // dbl2int refuses fractions and out-of-range values with one text; this test tells them
        // apart. 3e9 is whole and finite, so it gets the text about the range, while 2.5, NaN and
        // Inf fall through to the plain one.
        if (std::isfinite(value) && std::round(value) == value)
            throw KrvException("Invalid non-integer value for integer option "
                               "%s: %g is outside the range of int",
                               name, value);
        throw KrvException(
            "Invalid non-integer value for integer option %s: %g", name, value);
    }
}

/** One allowed code of an enumerated option and what it means. */
struct Choice {
    int code;
    const char *meaning;
};

/**
 * An enumerated option, after the integer check and a check against its
 * codes. The setters store any code; an unknown one would be ignored or
 * fail only deep inside the run.
 */
int choiceOption(double value, const char *name,
                 std::initializer_list<Choice> choices) {
    const int code = integerOption(value, name);
    std::string allowed;
    size_t i = 0;
    for (auto const &c : choices) {
        if (c.code == code)
            return code;
        // Builds the list for the message, with commas between codes and "or" before the last, as
        // in 1 (simultaneous), 2 (staggered) or 3 (staggered1). On a match the loop returns and
        // the text is dropped.
        if (i > 0)
            allowed += i + 1 == choices.size() ? " or " : ", ";
        allowed += std::to_string(c.code) + " (" + c.meaning + ")";
        ++i;
    }
    throw KrvException("Option %s must be %s, was %d", name, allowed.c_str(),
                       code);
}

/** A count that must not be negative. */
int countOption(double value, const char *name) {
    const int n = integerOption(value, name);
    if (n < 0)
        throw KrvException("Option %s must be a non-negative integer, was %d",
                           name, n);
    return n;
}

/**
 * The options object of a call, or null when input 3 is absent or empty.
 * Anything else has no option properties: reading it would silently run
 * with the defaults.
 */
const mxArray *optionsObject(const mxArray *prhs[]) {
    const mxArray *options = prhs[3];
    if (!isPresent(options))
        return nullptr;
    if (!isObject(options))
        throw KrvException("Input 3 (options, the fourth argument) must be an "
                           "options object such as KirvoOptions(), or [], "
                           "not a %s",
                           className(options));
    return options;
}

/**
 * A scale, after the integer check. Other values would leave the
 * parameters the equations see at their previous values without a word.
 */
ParameterScaling toParameterScaling(double value) {
    int scale = integerOption(value, "pscale");
    // The range test stands for a test of each code, which holds as long as the scales are
    // numbered without gaps: 3 and -1 stop here, 1.5 already in integerOption.
    if (scale < static_cast<int>(ParameterScaling::none) ||
        scale > static_cast<int>(ParameterScaling::log10))
        throw KrvException("Invalid value %d for pscale, valid values are 0 "
                           "(none), 1 (ln) and 2 (log10)!",
                           scale);
    return static_cast<ParameterScaling>(scale);
}

void setParameterScaleFromOption(const mxArray *pscale, Model &model) {
    const int np = model.np();
    const size_t rows = mxGetM(pscale), cols = mxGetN(pscale);
    // A 1 x 1 value is taken first, also when np is 1, and goes to the setter for a single scale.
    // realScalar accepts real numeric and logical classes here, whereas the vector branch below
    // insists on doubles.
    if (rows == 1 && cols == 1) {
        model.setParameterScale(
            toParameterScaling(realScalar(pscale, "Option pscale")));
    } else if (np > 0 && ((rows == 1 && cols == static_cast<size_t>(np)) ||
                          (cols == 1 && rows == static_cast<size_t>(np)))) {
        const double *values = realDoubleData(pscale, "Option pscale");
        std::vector<ParameterScaling> scales;
        scales.reserve(static_cast<size_t>(np));
        for (int ip = 0; ip < np; ++ip)
            scales.push_back(toParameterScaling(values[ip]));
        model.setParameterScale(scales);
    } else {
        // A 2 x 2 value is refused even when np is 4, since the shape is compared and not the
        // element count.
        throw KrvException("Provided pscale has invalid dimensions!");
    }
}

/** plist entries are truncated toward zero; values no int can hold are refused */
std::vector<int> parameterList(const mxArray *input) {
    const double *values = realDoubleData(input, "Input 4 (parameter list)");
    const int n = elementCount(input);
    std::vector<int> plist;
    plist.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double v = values[i];
        // Converting a double outside the range of int is undefined in C++, so such values must
        // stop before the cast. The bounds lie one beyond the limits because truncation brings
        // 2147483647.5 back to INT_MAX. Entries such as 2.9 become 2 and -0.5 becomes 0; whether
        // an index fits the model is not checked here.
        if (!std::isfinite(v) || v >= static_cast<double>(INT_MAX) + 1.0 ||
            v <= static_cast<double>(INT_MIN) - 1.0)
            throw KrvException("Indices in plist must be in [0..np]");
        plist.push_back(static_cast<int>(v));
    }
    return plist;
}

// The caller has found input 6 present, so the structure has an element 0 to read fields from.
// Both fields are optional, and a missing or empty one leaves that part of the model as it is.
// Each is checked for shape, then class, and copied last.
void setInitialValues(const mxArray *initialValues, Model &model) {
    if (!mxIsStruct(initialValues))
        throw KrvException("Input 6 must be a structure with the optional "
                           "fields x0 and sx0!");

    // The texts name rows and columns the other way round; the shapes
    // added to them tell what to pass.
    const mxArray *x0 = getStructField(initialValues, "x0");
    if (isPresent(x0)) {
        const size_t rows = mxGetM(x0), cols = mxGetN(x0);
        if (cols != 1)
            throw KrvException("Number of rows in x0 field must be equal to 1! "
                               "Field x0 of input 6 must be a column of %d "
                               "initial states (%d x 1), was %zu x %zu",
                               model.nx, model.nx, rows, cols);
        if (rows != static_cast<size_t>(model.nx))
            throw KrvException("Number of columns in x0 field does not agree "
                               "with number of model states! Field x0 of "
                               "input 6 must be %d x 1, was %zu x %zu",
                               model.nx, rows, cols);
        // Called for its check alone: mxArrayToVector would refuse a wrong class too, but with a
        // text that names no field.
        realDoubleData(x0, "Field x0 of input 6");
        model.setInitialStates(mxArrayToVector(x0, model.nx));
    }

    const mxArray *sx0 = getStructField(initialValues, "sx0");
    if (isPresent(sx0)) {
        const size_t rows = mxGetM(sx0), cols = mxGetN(sx0);
        if (cols != static_cast<size_t>(model.nplist()))
            throw KrvException("Number of rows in sx0 field does not agree "
                               "with number of model parameters! Field sx0 "
                               "of input 6 must be %d x %d (states x "
                               "parameters of the parameter list), was %zu x %zu",
                               model.nx, model.nplist(), rows, cols);
        if (rows != static_cast<size_t>(model.nx))
            throw KrvException("Number of columns in sx0 field does not agree "
                               "with number of model states! Field sx0 of "
                               "input 6 must be %d x %d (states x parameters "
                               "of the parameter list), was %zu x %zu",
                               model.nx, model.nplist(), rows, cols);
        realDoubleData(sx0, "Field sx0 of input 6");
        // Host data is column-major, so the states of one parameter lie together: with nx 3 and
        // two listed parameters, six values are copied and the first three belong to the first
        // parameter.
        model.setInitialStateSensitivities(
            mxArrayToVector(sx0, model.nx * model.nplist()));
    }
}

/** first element of a set option, or false when the option is not set */
bool readOption(const mxArray *options, const char *name, double &value) {
    // The property copy is freed when this function returns, after its number has been read. When
    // the result is false, value is left untouched, so callers must not read it then.
    HostArray property = getOptionProperty(options, name);
    if (!property)
        return false;
    std::string what = std::string("Option ") + name;
    value = realScalar(property.get(), what.c_str());
    return true;
}

} // namespace

// The difference is 0.5 for 2.5, so fractions fail the first test. Both limits of int are exact as
// doubles, so INT_MIN and INT_MAX themselves pass. The range test must come before the cast, which
// is undefined outside that range.
int dbl2int(double x) {
    // NaN and Inf fail the first test, since the difference is then NaN
    if (std::round(x) - x != 0.0 || x > static_cast<double>(INT_MAX) ||
        x < static_cast<double>(INT_MIN))
        throw KrvException("Invalid non-integer value for integer option");
    return static_cast<int>(x);
}

// With n of 0 the array is not looked at, so even null is accepted. Otherwise the caller must know
// that the array holds at least n elements, because a larger n would read past its end.
std::vector<double> mxArrayToVector(const mxArray *array, int n) {
    if (n < 0)
        throw std::length_error("mxArrayToVector: negative length");
    if (n == 0)
        return {};
    const double *data = realDoubleData(array, "Input array");
    return std::vector<double>(data, data + n);
}

void setModelData(const mxArray *prhs[], int /*nrhs*/, Model &model) {
    if (const mxArray *options = optionsObject(prhs)) {
        double value;
        if (readOption(options, "nmaxevent", value))
            model.setNMaxEvent(countOption(value, "nmaxevent"));
        // a start time of NaN or Inf gives all-zero results reported as success
        if (readOption(options, "tstart", value)) {
            if (!std::isfinite(value))
                throw KrvException("Option tstart must be a finite number, was %g",
                                   value);
            model.setT0(value);
        }
        // empty, like every other option, means not set
        if (HostArray pscale = getOptionProperty(options, "pscale"))
            setParameterScaleFromOption(pscale.get(), model);
    }

    if (isPresent(prhs[0])) {
        realDoubleData(prhs[0], "Input 0 (time points)");
        model.setTimepoints(mxArrayToVector(prhs[0], elementCount(prhs[0])));
    }

    // Running with the defaults instead of a vector of the wrong length would
    // report another model's results as success.
    if (isPresent(prhs[1])) {
        realDoubleData(prhs[1], "Input 1 (parameters)");
        requireLength(prhs[1], "p", model.np(), "parameter");
        model.setParameters(mxArrayToVector(prhs[1], model.np()));
    }

    if (isPresent(prhs[2])) {
        realDoubleData(prhs[2], "Input 2 (constants)");
        requireLength(prhs[2], "k", model.nk(), "constant");
        model.setFixedParameters(mxArrayToVector(prhs[2], model.nk()));
    }

    if (isPresent(prhs[4]))
        model.setParameterList(parameterList(prhs[4]));
    else
        model.requireSensitivitiesForAllParameters();

    if (isPresent(prhs[6]))
        setInitialValues(prhs[6], model);
}

void setSolverOptions(const mxArray *prhs[], int /*nrhs*/, Solver &solver) {
    const mxArray *options = optionsObject(prhs);
    if (!options)
        return;

    // One variable serves the options in turn. Each use is guarded by readOption's result, since
    // an unset option leaves the previous option's number in it.
    double v;
    if (readOption(options, "atol", v))
        solver.setAbsoluteTolerance(v);
    if (readOption(options, "rtol", v))
        solver.setRelativeTolerance(v);
    if (readOption(options, "quad_atol", v))
        solver.setAbsoluteToleranceQuadratures(v);
    if (readOption(options, "quad_rtol", v))
        solver.setRelativeToleranceQuadratures(v);
    // The step limits get the integer check and nothing more: a negative number is passed on to
    // the setter.
    if (readOption(options, "maxsteps", v))
        solver.setMaxSteps(integerOption(v, "maxsteps"));
    if (readOption(options, "maxstepsB", v))
        solver.setMaxStepsBackwardProblem(integerOption(v, "maxstepsB"));
    if (readOption(options, "lmm", v))
        solver.setLinearMultistepMethod(static_cast<LinearMultistepMethod>(
            choiceOption(v, "lmm", {{1, "Adams"}, {2, "BDF"}})));
    if (readOption(options, "iter", v))
        solver.setNonlinearSolverIteration(static_cast<NonlinearSolverIteration>(
            choiceOption(v, "iter", {{1, "functional"}, {2, "Newton"}})));
    if (readOption(options, "interpType", v))
        solver.setInterpolationType(static_cast<InterpolationType>(
            choiceOption(v, "interpType", {{1, "Hermite"}, {2, "polynomial"}})));
    // 3 and 4 name no solver
    if (readOption(options, "linsol", v))
        solver.setLinearSolver(static_cast<LinearSolver>(
            choiceOption(v, "linsol",
                         {{1, "dense"}, {2, "band"}, {5, "diag"}, {6, "SPGMR"},
                          {7, "SPBCG"}, {8, "SPTFQMR"}, {9, "KLU"}})));
    if (readOption(options, "sensi", v))
        solver.setSensitivityOrder(static_cast<SensitivityOrder>(choiceOption(
            v, "sensi", {{0, "none"}, {1, "first order"}, {2, "second order"}})));
    if (readOption(options, "ism", v))
        solver.setInternalSensitivityMethod(
            static_cast<InternalSensitivityMethod>(choiceOption(
                v, "ism",
                {{1, "simultaneous"}, {2, "staggered"}, {3, "staggered1"}})));
    // 0 would switch sensitivities off while sensi asks for them
    if (readOption(options, "sensi_meth", v))
        solver.setSensitivityMethod(static_cast<SensitivityMethod>(
            choiceOption(v, "sensi_meth", {{1, "forward"}, {2, "adjoint"}})));
    if (readOption(options, "ordering", v))
        solver.setStateOrdering(static_cast<StateOrdering>(choiceOption(
            v, "ordering", {{0, "AMD"}, {1, "COLAMD"}, {2, "natural"}})));
    if (readOption(options, "stldet", v))
        solver.setStabilityLimitFlag(integerOption(v, "stldet"));
    // Any nonzero integer switches this on: 2 counts as true, while 0.5 is refused by the integer
    // check.
    if (readOption(options, "newton_preeq", v))
        solver.setNewtonPreequilibration(integerOption(v, "newton_preeq") != 0);
    if (readOption(options, "newton_maxsteps", v))
        solver.setNewtonMaxSteps(integerOption(v, "newton_maxsteps"));
    if (readOption(options, "newton_maxlinsteps", v))
        solver.setNewtonMaxLinearSteps(integerOption(v, "newton_maxlinsteps"));
}

} // namespace kirvo
