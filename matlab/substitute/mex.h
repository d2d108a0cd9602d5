#ifndef KIRVO_SUBSTITUTE_MEX_H
#define KIRVO_SUBSTITUTE_MEX_H

/*
 * A substitute host for running the gateway without MATLAB or Octave: the
 * array and MEX operations the gateway calls, with the results it relies on.
 * Where real hosts behave badly on misuse (abort, crash, garbage), this one
 * throws substitute::HostMisuse so that a test fails loudly instead.
 *
 * Arrays live in one arena, like a host's per-call temporaries; tests build
 * inputs with the helpers in namespace substitute and free everything with
 * substitute::releaseAll().
 */

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

typedef int64_t mwSize;
typedef int64_t mwIndex;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/** One host value: numeric array, structure array or object. */
struct SubstituteArray {
    enum class Kind { numeric, structure, object };
    Kind kind = Kind::numeric;
    mxClassID classID = mxDOUBLE_CLASS;
    bool complex = false;
    bool sparse = false;
    std::vector<mwSize> dims{0, 0};
    /** real part, column-major; for non-double classes the raw value per element */
    std::vector<double> re;
    /** structure arrays: field names, and per element the field values (may be null) */
    std::vector<std::string> fieldNames;
    std::vector<std::vector<SubstituteArray *>> fieldValues;
    /** objects: class name and property values */
    std::string className;
    std::map<std::string, SubstituteArray *> properties;
};
typedef SubstituteArray mxArray;

extern "C" {
double *mxGetPr(const mxArray *pa);
void *mxGetData(const mxArray *pa);
size_t mxGetM(const mxArray *pa);
size_t mxGetN(const mxArray *pa);
size_t mxGetNumberOfElements(const mxArray *pa);
mwSize mxGetNumberOfDimensions(const mxArray *pa);
const mwSize *mxGetDimensions(const mxArray *pa);
double mxGetScalar(const mxArray *pa);
bool mxIsEmpty(const mxArray *pa);
bool mxIsDouble(const mxArray *pa);
bool mxIsComplex(const mxArray *pa);
bool mxIsSparse(const mxArray *pa);
bool mxIsNumeric(const mxArray *pa);
bool mxIsLogical(const mxArray *pa);
bool mxIsStruct(const mxArray *pa);
bool mxIsChar(const mxArray *pa);
bool mxIsCell(const mxArray *pa);
bool mxIsFunctionHandle(const mxArray *pa);
const char *mxGetClassName(const mxArray *pa);
mxArray *mxGetProperty(const mxArray *pa, mwIndex index, const char *name);
mxArray *mxGetField(const mxArray *pa, mwIndex index, const char *name);
int mxGetFieldNumber(const mxArray *pa, const char *name);
mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields,
                              const char **fieldnames);
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims,
                              mxClassID classid, mxComplexity flag);
/** Like mxCreateNumericArray, but every element NaN where a host leaves garbage. */
mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims,
                                    mxClassID classid, mxComplexity flag);
void mxDestroyArray(mxArray *pa);
void mxSetField(mxArray *pa, mwIndex index, const char *name, mxArray *value);
void mxSetFieldByNumber(mxArray *pa, mwIndex index, int fieldnum,
                        mxArray *value);
void mexErrMsgIdAndTxt(const char *id, const char *fmt, ...);
void mexWarnMsgIdAndTxt(const char *id, const char *fmt, ...);
int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                  const char *name);
/** Keeps f for when the host unloads the plug-in (the last one given counts). */
int mexAtExit(void (*f)(void));
}

namespace substitute {

/** Raised by mexErrMsgIdAndTxt: the host error that ends a call. */
struct HostError : std::runtime_error {
    HostError(std::string id, std::string const &message)
        : std::runtime_error(message), id(std::move(id)) {}
    std::string id;
};

/** An operation used in a way a real host does not support. */
struct HostMisuse : std::logic_error {
    using std::logic_error::logic_error;
};

/** One warning issued through mexWarnMsgIdAndTxt. */
struct Warning {
    std::string id;
    std::string message;
};

/** Warnings issued since the last releaseAll(). */
std::vector<Warning> const &warnings();

/**
 * Warnings with these identifiers raise a HostError with their identifier and
 * text instead, as a host does for warnings the user turned into errors
 * (until the next releaseAll()).
 */
void warningsAsErrors(std::vector<std::string> identifiers);

/** Frees every array and forgets the warnings and the warnings turned into errors. */
void releaseAll();

/**
 * What a host does when it unloads the plug-in: calls the function given to
 * mexAtExit, once. False when none was given.
 */
bool unloadPlugin();

/** Number of arrays currently alive in the arena. */
std::size_t liveArrays();

/** Number of copies handed out by mxGetProperty and results of mexCallMATLAB
 * that have not been destroyed since the last releaseAll(). */
int undestroyedCopies();

/** Number of mexCallMATLAB calls since the last releaseAll(). */
int hostCalls();

/** rows x cols double matrix from column-major values (zero-filled if values is empty). */
mxArray *doubleMatrix(mwSize rows, mwSize cols,
                      std::vector<double> const &columnMajor = {});
/** 1 x 1 double */
mxArray *scalar(double value);
/** numeric array of another class (values as doubles, column-major) */
mxArray *typedMatrix(mxClassID classID, mwSize rows, mwSize cols,
                     std::vector<double> const &columnMajor);
mxArray *complexMatrix(mwSize rows, mwSize cols,
                       std::vector<double> const &realPart);
mxArray *sparseMatrix(mwSize rows, mwSize cols,
                      std::vector<double> const &columnMajor);
/** rows x cols structure array with the given field names, every field unset */
mxArray *structArray(mwSize rows, mwSize cols,
                     std::vector<std::string> const &fields);
/** 1 x 1 structure with the given fields set */
mxArray *structure(std::vector<std::pair<std::string, mxArray *>> const &fields);
/** object of a class with the given declared properties; nullptr values mean "declared but unset" ([]) */
mxArray *object(std::string const &className,
                std::vector<std::pair<std::string, mxArray *>> const &properties);

/** column-major values of a numeric array */
std::vector<double> values(mxArray const *pa);
/** dimensions of an array */
std::vector<mwSize> dimensions(mxArray const *pa);

} // namespace substitute

#endif // KIRVO_SUBSTITUTE_MEX_H
