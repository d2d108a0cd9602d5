/*
 * Gives the gateway one meaning for null, empty, sparse, complex and object arrays, and passes
 * warnings on to the host. The predicates accept null, and the numeric readers throw KrvException
 * before touching an unsuitable array. Property values and transposes come back as owning
 * HostArray handles.
 */
#include "host_services.h"

#include "kirvo/exception.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <vector>

namespace kirvo {

void hostWarning(const char *identifier, const char *format, ...) {
    // the host's function takes no argument list: format here, once
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, args);
    int const length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One extra char holds the terminator: "abc" needs 4. A formatting error (negative length)
    // gives an empty text.
    std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    try {
        // Passed through "%s" so that a percent sign in the finished text is not read as a format
        // again.
        mexWarnMsgIdAndTxt(identifier, "%s", text.data());
    } catch (...) {
        throw HostException(std::current_exception());
    }
}

bool isPresent(const mxArray *array) {
    return array != nullptr && !mxIsEmpty(array);
}

bool isObject(const mxArray *array) {
    // Hosts do not agree on a class id for objects, but they do on the
    // classes that are not objects.
    return array != nullptr && !mxIsNumeric(array) && !mxIsLogical(array) &&
           !mxIsChar(array) && !mxIsCell(array) && !mxIsStruct(array) &&
           !mxIsFunctionHandle(array);
}

const char *className(const mxArray *array) {
    const char *name = array ? mxGetClassName(array) : nullptr;
    return name ? name : "unknown";
}

bool isRealDoubleArray(const mxArray *array) {
    return array != nullptr && mxIsDouble(array) && !mxIsComplex(array) &&
           !mxIsSparse(array);
}

const double *realDoubleData(const mxArray *array, const char *what) {
    if (!isRealDoubleArray(array))
        throw KrvException("%s must be a real double array!", what);
    return mxGetPr(array);
}

double realScalar(const mxArray *array, const char *what) {
    // Null is tested first because the later queries need an array. Integer and logical classes
    // pass, since mxGetScalar converts them to double.
    if (array == nullptr || !(mxIsNumeric(array) || mxIsLogical(array)) ||
        mxIsComplex(array) || mxIsSparse(array) || mxIsEmpty(array))
        throw KrvException("%s must be a real numeric value!", what);
    return mxGetScalar(array);
}

HostArray getProperty(const mxArray *object, const char *name) {
    return HostArray(mxGetProperty(object, 0, name));
}

HostArray getOptionProperty(const mxArray *object, const char *name) {
    HostArray value = getProperty(object, name);
    // Frees the empty copy and leaves null, so callers need only one test.
    if (!isPresent(value.get()))
        value.reset();
    return value;
}

const mxArray *getStructField(const mxArray *structure, const char *name) {
    // Points into the structure, which keeps ownership: never wrap it in a HostArray.
    return mxGetField(structure, 0, name);
}

HostArray hostTranspose(const mxArray *array) {
    mxArray *out[1] = {nullptr};
    // The host call takes non-const inputs but does not change them.
    mxArray *in[1] = {const_cast<mxArray *>(array)};
    mexCallMATLAB(1, out, 1, in, "transpose");
    return HostArray(out[0]);
}

} // namespace kirvo
