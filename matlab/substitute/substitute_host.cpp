/*
 * Plays the host in memory: each array is a plain record, and the mx and mex functions read and
 * change these records, turning unsupported use into exceptions. Arrays made here come from make()
 * and belong to the arena, so the raw pointers passed around stay valid until mxDestroyArray or
 * releaseAll(). Function-local statics hold the shared state: arena, warnings, call counter,
 * unload function and the list of copies not yet destroyed. A test builds inputs with the
 * substitute helpers, runs the gateway, inspects results and counters, then calls releaseAll().
 * Nothing here is locked, so calls must come from one thread at a time.
 */
#include "mex.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numeric>

namespace substitute {
namespace {

// Sole owner of the arrays. Each one is a separate heap object, so growing or erasing from the
// vector moves the owners but leaves mxArray pointers valid.
std::vector<std::unique_ptr<mxArray>> &arena() {
    static std::vector<std::unique_ptr<mxArray>> a;
    return a;
}

std::vector<Warning> &warningLog() {
    static std::vector<Warning> w;
    return w;
}

std::vector<std::string> &errorWarnings() {
    static std::vector<std::string> ids;
    return ids;
}

int &callCount() {
    static int n = 0;
    return n;
}

using ExitFunction = void (*)(void);
// Kept apart from the per-call state: releaseAll() leaves it alone, and unloadPlugin() clears it.
ExitFunction &exitFunction() {
    static ExitFunction f = nullptr;
    return f;
}

/** arrays handed out as copies, which the caller must destroy */
std::vector<mxArray const *> &copies() {
    // These pointers are compared and counted but not dereferenced. Ownership stays with the
    // arena.
    static std::vector<mxArray const *> c;
    return c;
}

mxArray *make() {
    arena().push_back(std::make_unique<mxArray>());
    return arena().back().get();
}

// The product starts at 1 and any zero dimension makes it 0: {2, 3, 4} gives 24, {0, 5} gives 0.
mwSize elementCount(mxArray const *pa) {
    return std::accumulate(pa->dims.begin(), pa->dims.end(), mwSize{1},
                           [](mwSize a, mwSize b) { return a * b; });
}

// Returns its argument so that a check and an access fit in one expression. The name in op tells
// which operation was misused.
mxArray const *checked(mxArray const *pa, const char *op) {
    if (!pa)
        throw HostMisuse(std::string(op) + " on a null array");
    return pa;
}

/** Deep copy, as a host hands out property values. */
mxArray *copyOf(mxArray const *src) {
    if (!src)
        return nullptr;
    auto *dst = make();
    *dst = *src;
    // The assignment above copied the child pointers too, so at this point both arrays share their
    // children. Each child is replaced by a copy of its own, otherwise destroying the copy would
    // destroy the source's values as well. Unset (null) fields stay null.
    for (auto &element : dst->fieldValues)
        for (auto &value : element)
            value = copyOf(value);
    for (auto &prop : dst->properties)
        prop.second = copyOf(prop.second);
    return dst;
}

// Text beyond 4095 characters is cut off, since vsnprintf keeps the last byte of the buffer for
// the terminator.
std::string format(const char *fmt, va_list args) {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    return buffer;
}

} // namespace

std::vector<Warning> const &warnings() { return warningLog(); }

// Replaces the previous list rather than adding to it.
void warningsAsErrors(std::vector<std::string> identifiers) {
    errorWarnings() = std::move(identifiers);
}

// Every mxArray pointer obtained before this call dangles afterwards, including inputs a test
// built and results it has not yet read. The registered unload function survives.
void releaseAll() {
    arena().clear();
    warningLog().clear();
    errorWarnings().clear();
    copies().clear();
    callCount() = 0;
}

// The function is taken out of its slot before it runs, so a second unload returns false, even if
// f throws, and a registration made by f itself is kept.
bool unloadPlugin() {
    ExitFunction const f = exitFunction();
    exitFunction() = nullptr;
    if (!f)
        return false;
    f();
    return true;
}

std::size_t liveArrays() { return arena().size(); }

// A nested copy is not counted by itself: mxGetProperty records the outermost array, whose
// destruction covers its children.
int undestroyedCopies() { return static_cast<int>(copies().size()); }

int hostCalls() { return callCount(); }

mxArray *doubleMatrix(mwSize rows, mwSize cols,
                      std::vector<double> const &columnMajor) {
    auto *pa = make();
    pa->dims = {rows, cols};
    pa->re = columnMajor;
    // Empty input means zeros, so doubleMatrix(2, 3) holds six of them. The size check comes after
    // the fill, so the default passes, while five values for a 2 x 3 matrix throw.
    if (pa->re.empty())
        pa->re.assign(static_cast<size_t>(rows * cols), 0.0);
    if (static_cast<mwSize>(pa->re.size()) != rows * cols)
        throw std::invalid_argument("doubleMatrix: wrong number of values");
    return pa;
}

mxArray *scalar(double value) { return doubleMatrix(1, 1, {value}); }

// Changes the class tag alone; the elements remain doubles in re. That is why mxGetPr refuses such
// an array while mxGetScalar can still read it.
mxArray *typedMatrix(mxClassID classID, mwSize rows, mwSize cols,
                     std::vector<double> const &columnMajor) {
    auto *pa = doubleMatrix(rows, cols, columnMajor);
    pa->classID = classID;
    return pa;
}

// No imaginary part is stored; the flag is what mxIsComplex reports and what makes mxGetPr refuse
// the array.
mxArray *complexMatrix(mwSize rows, mwSize cols,
                       std::vector<double> const &realPart) {
    auto *pa = doubleMatrix(rows, cols, realPart);
    pa->complex = true;
    return pa;
}

// Storage stays full, with rows * cols values, zeros included. Just the flag marks the array as
// sparse.
mxArray *sparseMatrix(mwSize rows, mwSize cols,
                      std::vector<double> const &columnMajor) {
    auto *pa = doubleMatrix(rows, cols, columnMajor);
    pa->sparse = true;
    return pa;
}

mxArray *structArray(mwSize rows, mwSize cols,
                     std::vector<std::string> const &fields) {
    auto *pa = make();
    pa->kind = mxArray::Kind::structure;
    pa->classID = mxSTRUCT_CLASS;
    pa->dims = {rows, cols};
    pa->fieldNames = fields;
    // One inner vector per element, one slot per field: a 2 x 3 array with four fields gets six
    // vectors of four null pointers.
    pa->fieldValues.assign(static_cast<size_t>(rows * cols),
                           std::vector<mxArray *>(fields.size(), nullptr));
    return pa;
}

// The values are stored as given, not copied, so destroying the structure destroys them too. If a
// name occurs twice, lookups find the first.
mxArray *structure(std::vector<std::pair<std::string, mxArray *>> const &fields) {
    std::vector<std::string> names;
    for (auto const &f : fields)
        names.push_back(f.first);
    auto *pa = structArray(1, 1, names);
    for (size_t i = 0; i < fields.size(); ++i)
        pa->fieldValues[0][i] = fields[i].second;
    return pa;
}

mxArray *object(std::string const &className,
                std::vector<std::pair<std::string, mxArray *>> const &properties) {
    auto *pa = make();
    pa->kind = mxArray::Kind::object;
    // Objects report the unknown class, so the class-based queries answer false for them. Their
    // class is told by mxGetClassName.
    pa->classID = mxUNKNOWN_CLASS;
    pa->dims = {1, 1};
    pa->className = className;
    // A null value still creates the map entry, which lets mxGetProperty tell a declared but unset
    // property from an undeclared one. For a repeated name the last value wins.
    for (auto const &p : properties)
        pa->properties[p.first] = p.second;
    return pa;
}

std::vector<double> values(mxArray const *pa) {
    checked(pa, "values");
    if (pa->kind != mxArray::Kind::numeric)
        throw HostMisuse("values of a non-numeric array");
    return pa->re;
}

std::vector<mwSize> dimensions(mxArray const *pa) {
    return checked(pa, "dimensions")->dims;
}

} // namespace substitute

using substitute::HostMisuse;

extern "C" {

// The pointer leads straight into the array's storage, so writes through it change the array, and
// it lasts as long as the array does.
double *mxGetPr(const mxArray *pa) {
    substitute::checked(pa, "mxGetPr");
    if (pa->kind != mxArray::Kind::numeric)
        throw HostMisuse("mxGetPr on a structure or object"); // a real host may abort
    if (pa->classID != mxDOUBLE_CLASS || pa->complex || pa->sparse)
        throw HostMisuse("mxGetPr on an array whose data are not full real doubles");
    // Like Octave: a valid pointer also for empty arrays.
    static double emptyData = 0.0;
    return pa->re.empty() ? &emptyData : const_cast<double *>(pa->re.data());
}

// The restriction of mxGetPr holds here too: an int32 array, for instance, is refused because its
// elements are not stored as int32.
void *mxGetData(const mxArray *pa) { return mxGetPr(pa); }

size_t mxGetM(const mxArray *pa) {
    return static_cast<size_t>(substitute::checked(pa, "mxGetM")->dims.at(0));
}

// All dimensions after the first are folded into the column count, so {2, 3, 4} has M = 2 and N =
// 12.
size_t mxGetN(const mxArray *pa) {
    substitute::checked(pa, "mxGetN");
    mwSize n = 1;
    for (size_t i = 1; i < pa->dims.size(); ++i)
        n *= pa->dims[i];
    return static_cast<size_t>(n);
}

size_t mxGetNumberOfElements(const mxArray *pa) {
    return static_cast<size_t>(
        substitute::elementCount(substitute::checked(pa, "mxGetNumberOfElements")));
}

mwSize mxGetNumberOfDimensions(const mxArray *pa) {
    return static_cast<mwSize>(
        substitute::checked(pa, "mxGetNumberOfDimensions")->dims.size());
}

const mwSize *mxGetDimensions(const mxArray *pa) {
    return substitute::checked(pa, "mxGetDimensions")->dims.data();
}

// Reads the first raw value whatever the numeric class, without the full real double requirement
// of mxGetPr.
double mxGetScalar(const mxArray *pa) {
    substitute::checked(pa, "mxGetScalar");
    if (pa->kind != mxArray::Kind::numeric)
        throw HostMisuse("mxGetScalar on a structure or object");
    if (pa->re.empty())
        throw HostMisuse("mxGetScalar on an empty array"); // Octave raises an error here
    return pa->re[0];
}

bool mxIsEmpty(const mxArray *pa) {
    return substitute::elementCount(substitute::checked(pa, "mxIsEmpty")) == 0;
}

// Also true for complex and sparse doubles, so a caller must rule those out separately before
// using mxGetPr.
bool mxIsDouble(const mxArray *pa) {
    return substitute::checked(pa, "mxIsDouble")->classID == mxDOUBLE_CLASS;
}

bool mxIsComplex(const mxArray *pa) {
    return substitute::checked(pa, "mxIsComplex")->complex;
}

bool mxIsSparse(const mxArray *pa) {
    return substitute::checked(pa, "mxIsSparse")->sparse;
}

// The range test relies on the order of mxClassID, where the classes from double to uint64 are
// contiguous. Logical and char arrays made by typedMatrix have the numeric kind but lie below that
// range, so they answer false.
bool mxIsNumeric(const mxArray *pa) {
    substitute::checked(pa, "mxIsNumeric");
    return pa->kind == mxArray::Kind::numeric && pa->classID >= mxDOUBLE_CLASS &&
           pa->classID <= mxUINT64_CLASS;
}

bool mxIsLogical(const mxArray *pa) {
    return substitute::checked(pa, "mxIsLogical")->classID == mxLOGICAL_CLASS;
}

bool mxIsStruct(const mxArray *pa) {
    return substitute::checked(pa, "mxIsStruct")->kind == mxArray::Kind::structure;
}

bool mxIsChar(const mxArray *pa) {
    return substitute::checked(pa, "mxIsChar")->classID == mxCHAR_CLASS;
}

bool mxIsCell(const mxArray *pa) {
    return substitute::checked(pa, "mxIsCell")->classID == mxCELL_CLASS;
}

bool mxIsFunctionHandle(const mxArray *pa) {
    return substitute::checked(pa, "mxIsFunctionHandle")->classID == mxFUNCTION_CLASS;
}

const char *mxGetClassName(const mxArray *pa) {
    substitute::checked(pa, "mxGetClassName");
    if (pa->kind == mxArray::Kind::object)
        return pa->className.c_str();
    // Indexed by mxClassID, so the entries must follow the enum's order exactly: mxDOUBLE_CLASS is
    // 6 and picks "double". A class added to the enum needs an entry here at the same position.
    static const char *const names[] = {
        "unknown", "cell",  "struct", "logical", "char",   "void",
        "double",  "single", "int8",  "uint8",   "int16",  "uint16",
        "int32",   "uint32", "int64", "uint64",  "function_handle"};
    return names[pa->classID];
}

// Null means no such property, an index other than 0 or not an object. Otherwise the caller gets a
// deep copy that it must destroy, and that undestroyedCopies() counts until then.
mxArray *mxGetProperty(const mxArray *pa, mwIndex index, const char *name) {
    substitute::checked(pa, "mxGetProperty");
    if (pa->kind != mxArray::Kind::object || index != 0)
        return nullptr;
    auto it = pa->properties.find(name);
    if (it == pa->properties.end())
        return nullptr;
    // declared but unset reads as []
    mxArray *copy = it->second ? substitute::copyOf(it->second)
                               : substitute::doubleMatrix(0, 0);
    substitute::copies().push_back(copy);
    return copy;
}

// Unlike mxGetProperty this returns the stored pointer itself, so the caller must not destroy it
// while the structure still holds it. Null stands for both an unknown field and an unset one.
mxArray *mxGetField(const mxArray *pa, mwIndex index, const char *name) {
    substitute::checked(pa, "mxGetField");
    if (pa->kind != mxArray::Kind::structure)
        throw HostMisuse("mxGetField on a non-structure"); // Octave raises an error
    if (index < 0 || index >= static_cast<mwIndex>(pa->fieldValues.size()))
        throw HostMisuse("mxGetField past the end of a structure array"); // Octave crashes
    int n = mxGetFieldNumber(pa, name);
    if (n < 0)
        return nullptr;
    return pa->fieldValues[static_cast<size_t>(index)][static_cast<size_t>(n)];
}

// Zero-based position of the field. Something that is not a structure gives -1, just as an unknown
// name does.
int mxGetFieldNumber(const mxArray *pa, const char *name) {
    substitute::checked(pa, "mxGetFieldNumber");
    if (pa->kind != mxArray::Kind::structure)
        return -1;
    auto it = std::find(pa->fieldNames.begin(), pa->fieldNames.end(), name);
    return it == pa->fieldNames.end()
               ? -1
               : static_cast<int>(it - pa->fieldNames.begin());
}

mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields,
                              const char **fieldnames) {
    std::vector<std::string> names;
    for (int i = 0; i < nfields; ++i) {
        if (!fieldnames[i])
            throw HostMisuse("mxCreateStructMatrix with a null field name");
        // The name is copied into the structure, so the caller's strings need not outlive this
        // call.
        names.emplace_back(fieldnames[i]);
    }
    return substitute::structArray(m, n, names);
}

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims,
                              mxClassID classid, mxComplexity flag) {
    auto *pa = substitute::make();
    pa->classID = classid;
    pa->complex = flag == mxCOMPLEX;
    // Shapes get at least two dimensions, as mxGetN and transpose expect: a single dimension of 5
    // becomes 5 x 1, which leaves the element count unchanged.
    pa->dims.assign(dims, dims + ndim);
    while (pa->dims.size() < 2)
        pa->dims.push_back(1);
    pa->re.assign(static_cast<size_t>(substitute::elementCount(pa)), 0.0);
    return pa;
}

mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims,
                                    mxClassID classid, mxComplexity flag) {
    // NaN, so that an element a writer forgets shows in the results
    auto *pa = mxCreateNumericArray(ndim, dims, classid, flag);
    std::fill(pa->re.begin(), pa->re.end(), std::nan(""));
    return pa;
}

// Null is accepted and does nothing, which also covers unset fields in the recursion below.
// Destroying an array twice throws, because the arena no longer holds it.
void mxDestroyArray(mxArray *pa) {
    if (!pa)
        return;
    auto &c = substitute::copies();
    c.erase(std::remove(c.begin(), c.end(), pa), c.end());
    auto &a = substitute::arena();
    auto it = std::find_if(a.begin(), a.end(),
                           [pa](auto const &p) { return p.get() == pa; });
    if (it == a.end())
        throw HostMisuse("mxDestroyArray of an array the host does not know");
    // The array leaves the arena before its children are destroyed: the recursive calls erase from
    // the same vector, which would invalidate the iterator. The local owner keeps the record alive
    // while its children are walked, then frees it.
    std::unique_ptr<mxArray> owned = std::move(*it);
    a.erase(it);
    // an array owns its field and property values
    for (auto &element : owned->fieldValues)
        for (auto *value : element)
            mxDestroyArray(value);
    for (auto &prop : owned->properties)
        mxDestroyArray(prop.second);
}

void mxSetFieldByNumber(mxArray *pa, mwIndex index, int fieldnum,
                        mxArray *value) {
    substitute::checked(pa, "mxSetFieldByNumber");
    if (pa->kind != mxArray::Kind::structure || index < 0 ||
        index >= static_cast<mwIndex>(pa->fieldValues.size()) || fieldnum < 0 ||
        fieldnum >= static_cast<int>(pa->fieldNames.size()))
        throw HostMisuse("mxSetFieldByNumber outside the structure");
    // The structure takes the value over without copying it. A value already in the slot is not
    // destroyed; it stays in the arena until someone destroys it or releaseAll() runs.
    pa->fieldValues[static_cast<size_t>(index)][static_cast<size_t>(fieldnum)] = value;
}

void mxSetField(mxArray *pa, mwIndex index, const char *name, mxArray *value) {
    // A non-structure also yields -1 here, so it is reported as an unknown field.
    int n = mxGetFieldNumber(pa, name);
    if (n < 0)
        throw HostMisuse(std::string("mxSetField of unknown field ") + name);
    mxSetFieldByNumber(pa, index, n, value);
}

// Leaves by exception, so the caller's frames are unwound and code after the call does not run.
// The arguments are formatted first because va_end must come before the throw.
void mexErrMsgIdAndTxt(const char *id, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = substitute::format(fmt, args);
    va_end(args);
    throw substitute::HostError(id ? id : "", message);
}

void mexWarnMsgIdAndTxt(const char *id, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = substitute::format(fmt, args);
    va_end(args);
    std::string const identifier = id ? id : "";
    auto const &asErrors = substitute::errorWarnings();
    // Identifiers must match exactly. A warning raised as an error is not logged, so warnings()
    // will not show it.
    if (std::find(asErrors.begin(), asErrors.end(), identifier) != asErrors.end())
        throw substitute::HostError(identifier, message);
    substitute::warningLog().push_back({identifier, message});
}

int mexCallMATLAB(int nlhs, mxArray *plhs[], int nrhs, mxArray *prhs[],
                  const char *name) {
    // Counted before the checks, so refused calls show in hostCalls() as well.
    ++substitute::callCount();
    if (std::string(name) != "transpose" || nlhs != 1 || nrhs != 1)
        throw HostMisuse(std::string("substitute host cannot call ") + name);
    auto const *in = substitute::checked(prhs[0], "transpose");
    // An array with more than two dimensions ends in a host error rather than misuse, so the
    // gateway meets it as an error raised by the host.
    if (in->kind != mxArray::Kind::numeric || in->dims.size() != 2)
        throw substitute::HostError("Octave:transpose", "transpose not defined");
    auto rows = in->dims[0], cols = in->dims[1];
    auto *out = substitute::doubleMatrix(cols, rows);
    out->classID = in->classID;
    out->complex = in->complex;
    out->sparse = in->sparse;
    // Both arrays are column-major. For a 2 x 3 input, element (0, 1) is read at 0 + 1 * 2 = 2 and
    // written to (1, 0) of the 3 x 2 result at 1 + 0 * 3 = 1.
    for (mwSize r = 0; r < rows; ++r)
        for (mwSize c = 0; c < cols; ++c)
            out->re[static_cast<size_t>(c + r * cols)] =
                in->re[static_cast<size_t>(r + c * rows)];
    // The result belongs to the caller, who must destroy it like a property copy.
    substitute::copies().push_back(out);
    plhs[0] = out;
    return 0;
}

int mexAtExit(void (*f)(void)) {
    // Overwrites the earlier registration, so a gateway that registers on every call still has its
    // function run once at unload.
    substitute::exitFunction() = f;
    return 0;
}

} // extern "C"
