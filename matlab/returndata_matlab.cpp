/*
 * Copies a finished ReturnData record into a 1 x 1 host structure with a nested diagnosis
 * structure. The record keeps its arrays row-major and the host wants them column-major, so
 * multi-dimensional fields go through writePermuted, which can also swap dimensions on the way. A
 * vector's length is compared with the expected dimensions before a host array is created for it.
 * Which fields are filled depends on the model's sizes and on the sensitivity order and method;
 * the others stay empty. The writeMatlabField functions offer the same writers for a structure and
 * a field name instead of a known position.
 */
#include "returndata_matlab.h"

#include "kirvo/exception.h"
#include "kirvo/rdata.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

namespace kirvo {

namespace {

const char *returnFieldNames[] = {
    "status",  "llh",    "sllh",    "s2llh",  "chi2",    "t",
    "x",       "sx",     "y",       "sy",     "sigmay",  "ssigmay",
    "z",       "sz",     "sigmaz",  "ssigmaz", "rz",     "srz",
    "s2rz",    "x0",     "sx0",     "diagnosis"};

/** Positions in returnFieldNames: fields are set by number, not looked up by name. */
enum ReturnField : int {
    rStatus, rLlh, rSllh, rS2llh, rChi2, rT, rX, rSx, rY, rSy, rSigmay,
    rSsigmay, rZ, rSz, rSigmaz, rSsigmaz, rRz, rSrz, rS2rz, rX0, rSx0,
    rDiagnosis, returnFieldCount
};
// This compares the counts, 22 on both sides, and not the order: swapping two names alone would
// still compile and put data under the wrong name.
static_assert(sizeof returnFieldNames / sizeof *returnFieldNames ==
                  returnFieldCount,
              "one position per result field");

const char *diagnosisFieldNames[] = {
    "xdot",
    "J",
    "numsteps",
    "numrhsevals",
    "numerrtestfails",
    "numnonlinsolvconvfails",
    "order",
    "numstepsB",
    "numrhsevalsB",
    "numerrtestfailsB",
    "numnonlinsolvconvfailsB",
    "newton_status",
    "newton_numsteps",
    "newton_numlinsteps",
    "newton_time"};

enum DiagnosisField : int {
    dXdot, dJ, dNumsteps, dNumrhsevals, dNumerrtestfails,
    dNumnonlinsolvconvfails, dOrder, dNumstepsB, dNumrhsevalsB,
    dNumerrtestfailsB, dNumnonlinsolvconvfailsB, dNewtonStatus,
    dNewtonNumsteps, dNewtonNumlinsteps, dNewtonTime, diagnosisFieldCount
};
static_assert(sizeof diagnosisFieldNames / sizeof *diagnosisFieldNames ==
                  diagnosisFieldCount,
              "one position per diagnosis field");

/** One field of a host structure: where it goes, and its name for messages. */
struct Slot {
    mxArray *structure;
    int number;
    const char *name;
};

// Looks the position up for callers that bring their own structure. mxGetFieldNumber returns -1
// for an unknown name, which must not be used as a position.
Slot slotOf(mxArray *matlabStruct, const char *fieldName) {
    if (!mxIsStruct(matlabStruct))
        throw KrvException("Passing non-struct mxArray to initAndAttachArray!");
    int const fieldNumber = mxGetFieldNumber(matlabStruct, fieldName);
    if (fieldNumber < 0)
        throw KrvException("Trying to access non-existent field '%s'!",
                           fieldName);
    return {matlabStruct, fieldNumber, fieldName};
}

// Valid for a structure made from returnFieldNames, where the enumerator is both the field's
// position and the index of its name: rLlh is 1 in both.
Slot resultSlot(mxArray *s, ReturnField f) {
    return {s, f, returnFieldNames[f]};
}

Slot diagnosisSlot(mxArray *s, DiagnosisField f) {
    return {s, f, diagnosisFieldNames[f]};
}

/**
 * A host double array of the given dimensions in the field, its data. Left
 * uninitialised: every writer fills each element.
 */
double *attachArray(Slot const &slot, const mwSize *dims, mwSize rank) {
    mxArray *array =
        mxCreateUninitNumericArray(rank, dims, mxDOUBLE_CLASS, mxREAL);
    // The structure owns the array from here on. The host does not free a value the field already
    // had, so a field should be written once per structure.
    mxSetFieldByNumber(slot.structure, 0, slot.number, array);
    return mxGetPr(array);
}

// Size of the fixed index arrays below. writePermuted does not compare the rank with it, so a
// writer with five dimensions needs a larger value first.
constexpr std::size_t maxRank = 4;

const char *const sizeMessage =
    "Dimension mismatch when writing rdata->%s to matlab results";
// the four-dimensional writer's own wording
const char *const sizeMessage4 =
    "Dimension mismatch when writing rdata->%s to matlab results!";

/**
 * Row-major record array of dimensions dims into a new host field, through
 * the permutation perm. The checks run before anything is attached: where()
 * gives the field's slot only then (the named writers look it up there). Each
 * field is one host array made at its final size and filled in place, with
 * no temporaries on the heap: the writer runs once per call of a fit.
 */
template <typename T, typename Locate>
void writePermuted(Locate &&where, std::vector<T> const &data,
                   std::initializer_list<int> dimList, int const *perm,
                   std::size_t permSize, const char *message,
                   const char *fieldName) {
    std::size_t const rank = dimList.size();
    std::array<std::size_t, maxRank> dims{};
    std::size_t count = 1;
    {
        std::size_t j = 0;
        bool negative = false;
        for (int d : dimList) {
            // After a negative dimension the rest count as 0, so no negative number is converted
            // to a huge unsigned size.
            negative = negative || d < 0;
            dims[j] = negative ? 0 : static_cast<std::size_t>(d);
            count *= dims[j++];
        }
        if (negative)
            throw KrvException(message, fieldName);
    }
    if (data.size() != count)
        throw KrvException(message, fieldName);
    if (permSize != rank)
        throw KrvException("Dimension mismatch when applying permutation!");
    // a repeated entry would leave host elements unwritten
    std::array<mwSize, maxRank> hostDims{};
    std::array<bool, maxRank> taken{};
    for (std::size_t j = 0; j < rank; ++j) {
        if (perm[j] < 0 || static_cast<std::size_t>(perm[j]) >= rank ||
            taken[static_cast<std::size_t>(perm[j])])
            throw KrvException("Input dimension mismatch!");
        taken[static_cast<std::size_t>(perm[j])] = true;
        // Host dimension j takes the size of source dimension perm[j]: dims {5, 2, 3} with perm
        // {0, 2, 1} become a 5 x 3 x 2 host array.
        hostDims[j] = static_cast<mwSize>(dims[static_cast<std::size_t>(perm[j])]);
    }
    double *target =
        attachArray(where(), hostDims.data(), static_cast<mwSize>(rank));

    // column-major stride of each source index in the host array
    std::array<std::size_t, maxRank> stride{};
    // With dims {5, 2, 3} and perm {0, 2, 1}, the strides of source indices 0, 2 and 1 come out as
    // 1, 5 and 15. Source element (1, 1, 2), at position 11, thus lands at 1 + 15 + 10 = 26 in the
    // host array.
    std::size_t s = 1;
    for (std::size_t j = 0; j < rank; ++j) {
        stride[static_cast<std::size_t>(perm[j])] = s;
        s *= dims[static_cast<std::size_t>(perm[j])];
    }

    // An empty field has by now been attached with its shape, for example 5 x 0. Past this point
    // no dimension is 0, so the loop's step of inner moves forward.
    if (count == 0)
        return;
    // the last source index runs fastest: loop over it innermost
    std::size_t const inner = dims[rank - 1];
    std::size_t const innerStride = stride[rank - 1];
    std::array<std::size_t, maxRank> index{};
    // Each pass copies one run of the last source index. The offset comes from the outer indices
    // alone and stays fixed during the run, whose elements lie innerStride apart in the host
    // array.
    for (std::size_t linear = 0; linear < count; linear += inner) {
        std::size_t offset = 0;
        for (std::size_t j = 0; j + 1 < rank; ++j)
            offset += index[j] * stride[j];
        T const *src = data.data() + linear;
        for (std::size_t i = 0; i < inner; ++i)
            target[offset + i * innerStride] = static_cast<double>(src[i]);
        // advance the outer row-major index
        for (std::size_t j = rank - 1; j-- > 0;) {
            // Counts up like an odometer: with dims {5, 2, 3} the pair (0, 1) overflows in its
            // second place, is set to 0 there and carries on to (1, 0). After the last run the
            // indices wrap to zeros, and linear ends the loop.
            if (++index[j] < dims[j])
                break;
            index[j] = 0;
        }
    }
}

/** Permuted field at a known position. */
template <typename T>
void writeAt(Slot const &slot, std::vector<T> const &data,
             std::initializer_list<int> dims, std::initializer_list<int> perm) {
    writePermuted(
        [&slot]() { return slot; }, data, dims, perm.begin(), perm.size(),
        sizeMessage, slot.name);
}

template <typename T> void scalarAt(Slot const &slot, T value) {
    mwSize const dims[2] = {1, 1};
    attachArray(slot, dims, 2)[0] = static_cast<double>(value);
}

template <typename T>
void vectorAt(Slot const &slot, std::vector<T> const &data, int dim0) {
    if (dim0 < 0 || data.size() != static_cast<std::size_t>(dim0))
        throw KrvException(sizeMessage, slot.name);
    // A single column has the same element order in both layouts, so no permutation is needed.
    mwSize const dims[2] = {static_cast<mwSize>(dim0), 1};
    double *target = attachArray(slot, dims, 2);
    for (std::size_t i = 0; i < data.size(); ++i)
        target[i] = static_cast<double>(data[i]);
}

// The result fields are chosen by the plain codes: order 0 none, 1 first, 2 second; method 1
// forward, 2 adjoint.
int asInt(SensitivityOrder s) { return static_cast<int>(s); }
int asInt(SensitivityMethod s) { return static_cast<int>(s); }

} // namespace

mxArray *getReturnDataMatlabFromKirvoCall(const ReturnData *rdata) {
    return initMatlabReturnFields(rdata);
}

mxArray *initMatlabReturnFields(const ReturnData *rdata) {
    checkFieldNames(returnFieldNames, returnFieldCount);
    // Fields not written below keep the null they are created with, which the host shows as an
    // empty array.
    mxArray *out =
        mxCreateStructMatrix(1, 1, returnFieldCount, returnFieldNames);
    auto at = [out](ReturnField f) { return resultSlot(out, f); };

    const int sensi = asInt(rdata->sensi);
    const int sensi_meth = asInt(rdata->sensi_meth);
    const bool events = rdata->nz > 0 && rdata->ne > 0;
    const int nt = rdata->nt, nx = rdata->nx, ny = rdata->ny, nz = rdata->nz;
    const int nplist = rdata->nplist, nmaxevent = rdata->nmaxevent;

    scalarAt(at(rStatus), rdata->status);
    vectorAt(at(rT), rdata->ts, nt);
    scalarAt(at(rLlh), rdata->llh);
    scalarAt(at(rChi2), rdata->chi2);

    if (events) {
        writeAt(at(rZ), rdata->z, {nmaxevent, nz}, {0, 1});
        writeAt(at(rRz), rdata->rz, {nmaxevent, nz}, {0, 1});
        writeAt(at(rSigmaz), rdata->sigmaz, {nmaxevent, nz}, {0, 1});
    }
    if (nx > 0) {
        // The identity permutation still changes the layout: for nt 2 and nx 3 the record's a b c
        // d e f is stored in the host as a d b e c f.
        writeAt(at(rX), rdata->x, {nt, nx}, {0, 1});
        writeAt(at(rX0), rdata->x0, {nx, 1}, {0, 1});
    }
    if (ny > 0) {
        writeAt(at(rY), rdata->y, {nt, ny}, {0, 1});
        writeAt(at(rSigmay), rdata->sigmay, {nt, ny}, {0, 1});
    }
    if (sensi >= 1) {
        vectorAt(at(rSllh), rdata->sllh, nplist);
        // Swapped to nx x nplist, the same shape that setInitialValues asks of the sx0 field of
        // input 6.
        writeAt(at(rSx0), rdata->sx0, {nplist, nx}, {1, 0});
        // The arrays inside this block are written for the forward method alone; sllh, sx0 and the
        // ssigma fields do not depend on the method.
        if (sensi_meth == 1) {
            writeAt(at(rSx), rdata->sx, {nt, nplist, nx}, {0, 2, 1});
            if (ny > 0)
                writeAt(at(rSy), rdata->sy, {nt, nplist, ny}, {0, 2, 1});
            if (events) {
                writeAt(at(rSrz), rdata->srz, {nmaxevent, nplist, nz},
                        {0, 2, 1});
                // Calls writePermuted directly for the four-dimensional message. The permutation
                // {0, 2, 3, 1} puts the source's second index last: nmaxevent 4, nplist 2 and
                // nztrue 3 give a 4 x 3 x 2 x 2 field.
                if (sensi >= 2)
                    writePermuted(
                        [&]() { return at(rS2rz); }, rdata->s2rz,
                        {nmaxevent, nplist, rdata->nztrue, nplist},
                        std::array<int, 4>{0, 2, 3, 1}.data(), 4,
                        sizeMessage4,
                        returnFieldNames[rS2rz]);
                writeAt(at(rSz), rdata->sz, {nmaxevent, nplist, nz},
                        {0, 2, 1});
            }
        }
        if (ny > 0)
            writeAt(at(rSsigmay), rdata->ssigmay, {nt, nplist, ny},
                    {0, 2, 1});
        if (events)
            writeAt(at(rSsigmaz), rdata->ssigmaz, {nmaxevent, nplist, nz},
                    {0, 2, 1});
        // The record's s2llh must hold nplist * (nJ - 1) values; with nJ of 1 the field becomes an
        // empty nplist x 0 array.
        if (sensi >= 2)
            writeAt(at(rS2llh), rdata->s2llh, {nplist, rdata->nJ - 1}, {0, 1});
    }

    mxSetFieldByNumber(out, 0, rDiagnosis, initMatlabDiagnosisFields(rdata));
    return out;
}

mxArray *initMatlabDiagnosisFields(const ReturnData *rdata) {
    checkFieldNames(diagnosisFieldNames, diagnosisFieldCount);
    mxArray *out =
        mxCreateStructMatrix(1, 1, diagnosisFieldCount, diagnosisFieldNames);
    auto at = [out](DiagnosisField f) { return diagnosisSlot(out, f); };

    const int nt = rdata->nt, nx = rdata->nx;
    vectorAt(at(dNumsteps), rdata->numsteps, nt);
    vectorAt(at(dNumrhsevals), rdata->numrhsevals, nt);
    vectorAt(at(dNumerrtestfails), rdata->numerrtestfails, nt);
    vectorAt(at(dNumnonlinsolvconvfails), rdata->numnonlinsolvconvfails, nt);
    vectorAt(at(dOrder), rdata->order, nt);

    if (nx > 0) {
        vectorAt(at(dXdot), rdata->xdot, nx);
        writeAt(at(dJ), rdata->J, {nx, nx}, {0, 1});
        scalarAt(at(dNewtonStatus), rdata->newton_status);
        // The length is fixed at 2, like the first dimension of newton_numlinsteps below; a record
        // with another length is refused.
        vectorAt(at(dNewtonNumsteps), rdata->newton_numsteps, 2);
        // The record keeps the counts try by try ((try - 1) * maxsteps + step):
        // row step, column try of the host array.
        writeAt(at(dNewtonNumlinsteps), rdata->newton_numlinsteps,
                {2, rdata->newton_maxsteps}, {1, 0});
        scalarAt(at(dNewtonTime), rdata->newton_time);
    }

    // The counters ending in B are filled only for adjoint sensitivities; in other runs the fields
    // stay empty and the record's vectors are not looked at.
    if (asInt(rdata->sensi) >= 1 && asInt(rdata->sensi_meth) == 2) {
        vectorAt(at(dNumstepsB), rdata->numstepsB, nt);
        vectorAt(at(dNumrhsevalsB), rdata->numrhsevalsB, nt);
        vectorAt(at(dNumerrtestfailsB), rdata->numerrtestfailsB, nt);
        vectorAt(at(dNumnonlinsolvconvfailsB), rdata->numnonlinsolvconvfailsB,
                 nt);
    }
    return out;
}

// Both builders call this before creating their structure, since the host reads fieldCount C
// strings from the array and needs a valid pointer for each.
void checkFieldNames(const char **fieldNames, int fieldCount) {
    for (int i = 0; i < fieldCount; ++i)
        if (!fieldNames[i])
            throw KrvException("Incorrect field name allocation, number of "
                               "fields is smaller than fieldCount!");
}

template <typename T>
void writeMatlabField0(mxArray *matlabStruct, const char *fieldName,
                       T fieldData) {
    scalarAt(slotOf(matlabStruct, fieldName), fieldData);
}

template <typename T>
void writeMatlabField1(mxArray *matlabStruct, const char *fieldName,
                       std::vector<T> const &fieldData, int dim0) {
    if (dim0 < 0 || fieldData.size() != static_cast<std::size_t>(dim0))
        throw KrvException(sizeMessage, fieldName);
    vectorAt(slotOf(matlabStruct, fieldName), fieldData, dim0);
}

template <typename T>
void writeMatlabField2(mxArray *matlabStruct, const char *fieldName,
                       std::vector<T> const &fieldData, int dim0, int dim1,
                       std::vector<int> const &perm) {
    // The permutation must hold exactly two entries: {0, 1} keeps dim0 x dim1, {1, 0} gives dim1 x
    // dim0.
    writePermuted([&]() { return slotOf(matlabStruct, fieldName); }, fieldData,
                  {dim0, dim1}, perm.data(), perm.size(), sizeMessage,
                  fieldName);
}

void writeMatlabField3(mxArray *matlabStruct, const char *fieldName,
                       std::vector<double> const &fieldData, int dim0,
                       int dim1, int dim2, std::vector<int> const &perm) {
    writePermuted([&]() { return slotOf(matlabStruct, fieldName); }, fieldData,
                  {dim0, dim1, dim2}, perm.data(), perm.size(), sizeMessage,
                  fieldName);
}

void writeMatlabField4(mxArray *matlabStruct, const char *fieldName,
                       std::vector<double> const &fieldData, int dim0,
                       int dim1, int dim2, int dim3,
                       std::vector<int> const &perm) {
    writePermuted([&]() { return slotOf(matlabStruct, fieldName); }, fieldData,
                  {dim0, dim1, dim2, dim3}, perm.data(), perm.size(),
                  sizeMessage4,
                  fieldName);
}

double *initAndAttachArray(mxArray *matlabStruct, const char *fieldName,
                           std::vector<uint64_t> const &dims) {
    // Guards the copy into the fixed-size hostDims, which would overflow with five dimensions.
    if (dims.size() > maxRank)
        throw KrvException("Input dimension mismatch!");
    std::array<mwSize, maxRank> hostDims{};
    std::copy(dims.begin(), dims.end(), hostDims.begin());
    // Looked up before the array is created, so an unknown field name leaves no array behind.
    Slot const slot = slotOf(matlabStruct, fieldName);
    // the caller fills what it asked for: zeros, as a new host array has
    mxArray *array = mxCreateNumericArray(static_cast<mwSize>(dims.size()),
                                          hostDims.data(), mxDOUBLE_CLASS,
                                          mxREAL);
    mxSetFieldByNumber(slot.structure, 0, slot.number, array);
    return mxGetPr(array);
}

template <typename T>
std::vector<T> reorder(std::vector<T> const &input,
                       std::vector<int> const &order) {
    if (input.size() != order.size())
        throw KrvException("Input dimension mismatch!");
    std::vector<T> reordered(input.size());
    // order[i] names the source position, the same rule as for perm in writePermuted: {5, 2, 3}
    // with {0, 2, 1} gives {5, 3, 2}. A negative entry becomes a huge index, so at() throws for it
    // as for an entry past the end. Repeated entries are accepted.
    for (size_t i = 0; i < input.size(); ++i)
        reordered[i] = input.at(static_cast<size_t>(order[i]));
    return reordered;
}

// The templates are defined in this source file, so other sources can link just to the instances
// listed here; a new element type needs its own line.
template void writeMatlabField0<int>(mxArray *, const char *, int);
template void writeMatlabField0<double>(mxArray *, const char *, double);
template void writeMatlabField1<int>(mxArray *, const char *,
                                     std::vector<int> const &, int);
template void writeMatlabField1<double>(mxArray *, const char *,
                                        std::vector<double> const &, int);
template void writeMatlabField2<int>(mxArray *, const char *,
                                     std::vector<int> const &, int, int,
                                     std::vector<int> const &);
template void writeMatlabField2<double>(mxArray *, const char *,
                                        std::vector<double> const &, int, int,
                                        std::vector<int> const &);
template std::vector<uint64_t> reorder<uint64_t>(std::vector<uint64_t> const &,
                                                 std::vector<int> const &);
template std::vector<int> reorder<int>(std::vector<int> const &,
                                       std::vector<int> const &);

} // namespace kirvo
