#include "interface_matlab.h"

#include "host_services.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/solver.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace kirvo {

namespace {

/** rows x columns of a host array as an int */
int elementCount(const mxArray *array) {
    return static_cast<int>(mxGetM(array) * mxGetN(array));
}

/**
 * A scale, after the integer check. Other values would leave the
 * parameters the equations see at their previous values without a word.
 */
ParameterScaling toParameterScaling(double value) {
    int scale = dbl2int(value);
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
        if (!std::isfinite(v) || v >= static_cast<double>(INT_MAX) + 1.0 ||
            v <= static_cast<double>(INT_MIN) - 1.0)
            throw KrvException("Indices in plist must be in [0..np]");
        plist.push_back(static_cast<int>(v));
    }
    return plist;
}

void setInitialValues(const mxArray *initialValues, Model &model) {
    if (!mxIsStruct(initialValues))
        throw KrvException("Input 6 must be a structure with the optional "
                           "fields x0 and sx0!");

    const mxArray *x0 = getStructField(initialValues, "x0");
    if (isPresent(x0)) {
        if (mxGetN(x0) != 1)
            throw KrvException("Number of rows in x0 field must be equal to 1!");
        if (mxGetM(x0) != static_cast<size_t>(model.nx))
            throw KrvException("Number of columns in x0 field does not agree "
                               "with number of model states!");
        realDoubleData(x0, "Field x0 of input 6");
        model.setInitialStates(mxArrayToVector(x0, model.nx));
    }

    const mxArray *sx0 = getStructField(initialValues, "sx0");
    if (isPresent(sx0)) {
        if (mxGetN(sx0) != static_cast<size_t>(model.nplist()))
            throw KrvException("Number of rows in sx0 field does not agree "
                               "with number of model parameters!");
        if (mxGetM(sx0) != static_cast<size_t>(model.nx))
            throw KrvException("Number of columns in sx0 field does not agree "
                               "with number of model states!");
        realDoubleData(sx0, "Field sx0 of input 6");
        model.setInitialStateSensitivities(
            mxArrayToVector(sx0, model.nx * model.nplist()));
    }
}

/** first element of a set option, or false when the option is not set */
bool readOption(const mxArray *options, const char *name, double &value) {
    HostArray property = getOptionProperty(options, name);
    if (!property)
        return false;
    std::string what = std::string("Option ") + name;
    value = realScalar(property.get(), what.c_str());
    return true;
}

} // namespace

int dbl2int(double x) {
    // NaN and Inf fail the first test, since the difference is then NaN
    if (std::round(x) - x != 0.0 || x > static_cast<double>(INT_MAX) ||
        x < static_cast<double>(INT_MIN))
        throw KrvException("Invalid non-integer value for integer option");
    return static_cast<int>(x);
}

std::vector<double> mxArrayToVector(const mxArray *array, int n) {
    if (n < 0)
        throw std::length_error("mxArrayToVector: negative length");
    if (n == 0)
        return {};
    const double *data = realDoubleData(array, "Input array");
    return std::vector<double>(data, data + n);
}

void setModelData(const mxArray *prhs[], int /*nrhs*/, Model &model) {
    const mxArray *options = prhs[3];
    if (isPresent(options)) {
        double value;
        if (readOption(options, "nmaxevent", value))
            model.setNMaxEvent(dbl2int(value));
        if (readOption(options, "tstart", value))
            model.setT0(value);
        // An empty pscale is a shape error, not an unset option.
        if (HostArray pscale = getProperty(options, "pscale"))
            setParameterScaleFromOption(pscale.get(), model);
    }

    if (isPresent(prhs[0])) {
        realDoubleData(prhs[0], "Input 0 (time points)");
        model.setTimepoints(mxArrayToVector(prhs[0], elementCount(prhs[0])));
    }

    if (model.np() > 0 && isPresent(prhs[1])) {
        realDoubleData(prhs[1], "Input 1 (parameters)");
        if (elementCount(prhs[1]) == model.np())
            model.setParameters(mxArrayToVector(prhs[1], model.np()));
    }

    if (model.nk() > 0 && isPresent(prhs[2])) {
        realDoubleData(prhs[2], "Input 2 (constants)");
        if (elementCount(prhs[2]) == model.nk())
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
    const mxArray *options = prhs[3];
    if (!isPresent(options))
        return;

    double v;
    if (readOption(options, "atol", v))
        solver.setAbsoluteTolerance(v);
    if (readOption(options, "rtol", v))
        solver.setRelativeTolerance(v);
    if (readOption(options, "quad_atol", v))
        solver.setAbsoluteToleranceQuadratures(v);
    if (readOption(options, "quad_rtol", v))
        solver.setRelativeToleranceQuadratures(v);
    if (readOption(options, "maxsteps", v))
        solver.setMaxSteps(dbl2int(v));
    if (readOption(options, "maxstepsB", v))
        solver.setMaxStepsBackwardProblem(dbl2int(v));
    if (readOption(options, "lmm", v))
        solver.setLinearMultistepMethod(
            static_cast<LinearMultistepMethod>(dbl2int(v)));
    if (readOption(options, "iter", v))
        solver.setNonlinearSolverIteration(
            static_cast<NonlinearSolverIteration>(dbl2int(v)));
    if (readOption(options, "interpType", v))
        solver.setInterpolationType(static_cast<InterpolationType>(dbl2int(v)));
    if (readOption(options, "linsol", v))
        solver.setLinearSolver(static_cast<LinearSolver>(dbl2int(v)));
    if (readOption(options, "sensi", v))
        solver.setSensitivityOrder(static_cast<SensitivityOrder>(dbl2int(v)));
    if (readOption(options, "ism", v))
        solver.setInternalSensitivityMethod(
            static_cast<InternalSensitivityMethod>(dbl2int(v)));
    if (readOption(options, "sensi_meth", v))
        solver.setSensitivityMethod(static_cast<SensitivityMethod>(dbl2int(v)));
    if (readOption(options, "ordering", v))
        solver.setStateOrdering(static_cast<StateOrdering>(dbl2int(v)));
    if (readOption(options, "stldet", v))
        solver.setStabilityLimitFlag(dbl2int(v));
    if (readOption(options, "newton_preeq", v))
        solver.setNewtonPreequilibration(dbl2int(v) != 0);
    if (readOption(options, "newton_maxsteps", v))
        solver.setNewtonMaxSteps(dbl2int(v));
    if (readOption(options, "newton_maxlinsteps", v))
        solver.setNewtonMaxLinearSteps(dbl2int(v));
}

} // namespace kirvo
