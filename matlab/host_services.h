#ifndef KIRVO_MATLAB_HOST_SERVICES_H
#define KIRVO_MATLAB_HOST_SERVICES_H

/*
 * The gateway's one door to the host. Everything else in matlab/ calls the
 * host's array and MEX operations only through these helpers or for the
 * plain operations whose results need no interpretation (sizes, creating
 * and filling the result structure, the message functions).
 *
 * Hosts differ in what they tolerate: reading the data pointer of an object
 * aborts some, empty arrays give a valid pointer in others, an unset object
 * property is an empty array rather than nothing. The helpers below give the
 * gateway one meaning for each of these cases.
 */

#include <mex.h>

#include <cstddef>
#include <memory>

namespace kirvo {

/**
 * @brief The core's warning function in the host: the host's warning with
 * the formatted text.
 *
 * The host may raise an error from it instead (a warning the user turned
 * into an error); that error leaves as a kirvo::HostException, which the
 * core lets pass to the entry point.
 */
void hostWarning(const char *identifier, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/** @return true when the array exists and holds at least one element */
bool isPresent(const mxArray *array);

/**
 * @return true for an object of a user-defined class (value or handle),
 * the only kind of array whose properties the host reads; false for
 * numeric, logical, text, cell, structure and function-handle arrays
 */
bool isObject(const mxArray *array);

/** @return the host's class name of an array, e.g. "struct" or "double" */
const char *className(const mxArray *array);

/** @return true for a real, full (non-sparse) double array */
bool isRealDoubleArray(const mxArray *array);

/**
 * @brief The real doubles of an array, column-major.
 * @param what names the input in the error message, e.g. "Input 0 (time points)"
 * @throws KrvException "%s must be a real double array!" for any other class
 */
const double *realDoubleData(const mxArray *array, const char *what);

/**
 * @brief First element of a property value, as a double.
 * @throws KrvException "%s must be a real numeric value!" unless the value
 * is a real, full numeric or logical array (mxGetScalar would misread others)
 */
double realScalar(const mxArray *array, const char *what);

/**
 * Releases an array that the host handed out as a copy. Hosts differ in
 * whether they free such copies after the call (some never do), so the
 * gateway frees them itself as soon as it has read them.
 */
struct HostArrayDeleter {
    void operator()(mxArray *array) const { mxDestroyArray(array); }
};
using HostArray = std::unique_ptr<mxArray, HostArrayDeleter>;

/**
 * @brief A copy of an object's property value, or null when the object has
 * no such property.
 */
HostArray getProperty(const mxArray *object, const char *name);

/**
 * @brief An option's value: null when the property is missing, and also when
 * it is declared but unset (an empty array), so that the default stays.
 */
HostArray getOptionProperty(const mxArray *object, const char *name);

/**
 * @brief A field of element 0 of a structure, or null when missing.
 * Call only for a structure with at least one element.
 */
const mxArray *getStructField(const mxArray *structure, const char *name);

/**
 * @brief The array transposed by the host's "transpose" (one input, one
 * output). Stands in for the object-aware host call, which not every host
 * provides.
 */
HostArray hostTranspose(const mxArray *array);

} // namespace kirvo

#endif // KIRVO_MATLAB_HOST_SERVICES_H
