#ifndef KIRVO_MATLAB_INTERFACE_MATLAB_H
#define KIRVO_MATLAB_INTERFACE_MATLAB_H

#include <mex.h>

#include <memory>
#include <vector>

namespace kirvo {
class Model;
class Solver;
} // namespace kirvo

/** The plug-in's model factory, provided by its model library. */
std::unique_ptr<kirvo::Model> getModel();

namespace kirvo {

/**
 * @brief Moves the call's inputs into the model: the options "nmaxevent",
 * "tstart" and "pscale" of input 3, then the time points (0), parameters (1),
 * constants (2), parameter list (4) and initial values (6). An input counts
 * only when it is present (non-null, non-empty); present inputs must be of
 * the expected class, input 3 an object, and present parameters and
 * constants must have np and nk entries. An empty option means not set.
 * @throws KrvException on invalid input (the setters' own errors included),
 * naming the input, field or option
 */
void setModelData(const mxArray *prhs[], int nrhs, Model &model);

/**
 * @brief Moves the solver options of input 3 into the solver's validating
 * setters. A missing or unset (empty) property keeps the solver's default.
 * Enumerated options are checked against their codes before the setter.
 * @throws KrvException on invalid options, naming the option
 */
void setSolverOptions(const mxArray *prhs[], int nrhs, Solver &solver);

/**
 * @brief The integer check.
 * @throws KrvException "Invalid non-integer value for integer option" unless
 * the value is integral and within the range of int
 */
int dbl2int(double x);

/**
 * @brief The first n doubles of a real double array.
 * @throws std::length_error for negative n
 */
std::vector<double> mxArrayToVector(const mxArray *array, int n);

} // namespace kirvo

#endif // KIRVO_MATLAB_INTERFACE_MATLAB_H
