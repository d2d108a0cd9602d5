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
constexpr int returnFieldCount = 22;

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
constexpr int diagnosisFieldCount = 15;

/** a host double array of the given dimensions in the field, its data */
double *attachArray(mxArray *matlabStruct, const char *fieldName,
                    const mwSize *dims, mwSize rank) {
    if (!mxIsStruct(matlabStruct))
        throw KrvException("Passing non-struct mxArray to initAndAttachArray!");
    int const fieldNumber = mxGetFieldNumber(matlabStruct, fieldName);
    if (fieldNumber < 0)
        throw KrvException("Trying to access non-existent field '%s'!",
                           fieldName);
    mxArray *array =
        mxCreateNumericArray(rank, dims, mxDOUBLE_CLASS, mxREAL);
    mxSetFieldByNumber(matlabStruct, 0, fieldNumber, array);
    return mxGetPr(array);
}

constexpr std::size_t maxRank = 4;

/**
 * Row-major record array of dimensions dims into a new host field, through
 * the permutation perm. The checks run before anything is attached. Each
 * field is one host array made at its final size and filled in place, with
 * no temporaries on the heap: the writer runs once per call of a fit.
 */
template <typename T>
void writePermuted(mxArray *matlabStruct, const char *fieldName,
                   std::vector<T> const &data,
                   std::initializer_list<int> dimList,
                   std::vector<int> const &perm, const char *sizeMessage) {
    std::size_t const rank = dimList.size();
    std::array<std::size_t, maxRank> dims{};
    std::size_t count = 1;
    {
        std::size_t j = 0;
        bool negative = false;
        for (int d : dimList) {
            negative = negative || d < 0;
            dims[j] = negative ? 0 : static_cast<std::size_t>(d);
            count *= dims[j++];
        }
        if (negative)
            throw KrvException(sizeMessage, fieldName);
    }
    if (data.size() != count)
        throw KrvException(sizeMessage, fieldName);
    if (perm.size() != rank)
        throw KrvException("Dimension mismatch when applying permutation!");
    std::array<mwSize, maxRank> hostDims{};
    for (std::size_t j = 0; j < rank; ++j) {
        if (perm[j] < 0 || static_cast<std::size_t>(perm[j]) >= rank)
            throw KrvException("Input dimension mismatch!");
        hostDims[j] = static_cast<mwSize>(dims[static_cast<std::size_t>(perm[j])]);
    }
    double *target = attachArray(matlabStruct, fieldName, hostDims.data(),
                                 static_cast<mwSize>(rank));

    // column-major stride of each source index in the host array
    std::array<std::size_t, maxRank> stride{};
    std::size_t s = 1;
    for (std::size_t j = 0; j < rank; ++j) {
        stride[static_cast<std::size_t>(perm[j])] = s;
        s *= dims[static_cast<std::size_t>(perm[j])];
    }

    if (count == 0)
        return;
    // the last source index runs fastest: loop over it innermost
    std::size_t const inner = dims[rank - 1];
    std::size_t const innerStride = stride[rank - 1];
    std::array<std::size_t, maxRank> index{};
    for (std::size_t linear = 0; linear < count; linear += inner) {
        std::size_t offset = 0;
        for (std::size_t j = 0; j + 1 < rank; ++j)
            offset += index[j] * stride[j];
        T const *src = data.data() + linear;
        for (std::size_t i = 0; i < inner; ++i)
            target[offset + i * innerStride] = static_cast<double>(src[i]);
        // advance the outer row-major index
        for (std::size_t j = rank - 1; j-- > 0;) {
            if (++index[j] < dims[j])
                break;
            index[j] = 0;
        }
    }
}

int asInt(SensitivityOrder s) { return static_cast<int>(s); }
int asInt(SensitivityMethod s) { return static_cast<int>(s); }

} // namespace

mxArray *getReturnDataMatlabFromKirvoCall(const ReturnData *rdata) {
    return initMatlabReturnFields(rdata);
}

mxArray *initMatlabReturnFields(const ReturnData *rdata) {
    checkFieldNames(returnFieldNames, returnFieldCount);
    mxArray *matlabSolutionStruct =
        mxCreateStructMatrix(1, 1, returnFieldCount, returnFieldNames);

    const int sensi = asInt(rdata->sensi);
    const int sensi_meth = asInt(rdata->sensi_meth);
    const bool events = rdata->nz > 0 && rdata->ne > 0;
    const int nt = rdata->nt, nx = rdata->nx, ny = rdata->ny, nz = rdata->nz;
    const int nplist = rdata->nplist, nmaxevent = rdata->nmaxevent;

    writeMatlabField0(matlabSolutionStruct, "status", rdata->status);
    writeMatlabField1(matlabSolutionStruct, "t", rdata->ts, nt);
    writeMatlabField0(matlabSolutionStruct, "llh", rdata->llh);
    writeMatlabField0(matlabSolutionStruct, "chi2", rdata->chi2);

    if (events) {
        writeMatlabField2(matlabSolutionStruct, "z", rdata->z, nmaxevent, nz,
                          {0, 1});
        writeMatlabField2(matlabSolutionStruct, "rz", rdata->rz, nmaxevent, nz,
                          {0, 1});
        writeMatlabField2(matlabSolutionStruct, "sigmaz", rdata->sigmaz,
                          nmaxevent, nz, {0, 1});
    }
    if (nx > 0) {
        writeMatlabField2(matlabSolutionStruct, "x", rdata->x, nt, nx, {0, 1});
        writeMatlabField2(matlabSolutionStruct, "x0", rdata->x0, nx, 1, {0, 1});
    }
    if (ny > 0) {
        writeMatlabField2(matlabSolutionStruct, "y", rdata->y, nt, ny, {0, 1});
        writeMatlabField2(matlabSolutionStruct, "sigmay", rdata->sigmay, nt, ny,
                          {0, 1});
    }
    if (sensi >= 1) {
        writeMatlabField1(matlabSolutionStruct, "sllh", rdata->sllh, nplist);
        writeMatlabField2(matlabSolutionStruct, "sx0", rdata->sx0, nplist, nx,
                          {1, 0});
        if (sensi_meth == 1) {
            writeMatlabField3(matlabSolutionStruct, "sx", rdata->sx, nt, nplist,
                              nx, {0, 2, 1});
            if (ny > 0)
                writeMatlabField3(matlabSolutionStruct, "sy", rdata->sy, nt,
                                  nplist, ny, {0, 2, 1});
            if (events) {
                writeMatlabField3(matlabSolutionStruct, "srz", rdata->srz,
                                  nmaxevent, nplist, nz, {0, 2, 1});
                if (sensi >= 2)
                    writeMatlabField4(matlabSolutionStruct, "s2rz", rdata->s2rz,
                                      nmaxevent, nplist, rdata->nztrue, nplist,
                                      {0, 2, 3, 1});
                writeMatlabField3(matlabSolutionStruct, "sz", rdata->sz,
                                  nmaxevent, nplist, nz, {0, 2, 1});
            }
        }
        if (ny > 0)
            writeMatlabField3(matlabSolutionStruct, "ssigmay", rdata->ssigmay,
                              nt, nplist, ny, {0, 2, 1});
        if (events)
            writeMatlabField3(matlabSolutionStruct, "ssigmaz", rdata->ssigmaz,
                              nmaxevent, nplist, nz, {0, 2, 1});
        if (sensi >= 2)
            writeMatlabField2(matlabSolutionStruct, "s2llh", rdata->s2llh,
                              nplist, rdata->nJ - 1, {0, 1});
    }

    mxSetField(matlabSolutionStruct, 0, "diagnosis",
               initMatlabDiagnosisFields(rdata));
    return matlabSolutionStruct;
}

mxArray *initMatlabDiagnosisFields(const ReturnData *rdata) {
    checkFieldNames(diagnosisFieldNames, diagnosisFieldCount);
    mxArray *matlabDiagnosisStruct =
        mxCreateStructMatrix(1, 1, diagnosisFieldCount, diagnosisFieldNames);

    const int nt = rdata->nt, nx = rdata->nx;
    writeMatlabField1(matlabDiagnosisStruct, "numsteps", rdata->numsteps, nt);
    writeMatlabField1(matlabDiagnosisStruct, "numrhsevals", rdata->numrhsevals,
                      nt);
    writeMatlabField1(matlabDiagnosisStruct, "numerrtestfails",
                      rdata->numerrtestfails, nt);
    writeMatlabField1(matlabDiagnosisStruct, "numnonlinsolvconvfails",
                      rdata->numnonlinsolvconvfails, nt);
    writeMatlabField1(matlabDiagnosisStruct, "order", rdata->order, nt);

    if (nx > 0) {
        writeMatlabField1(matlabDiagnosisStruct, "xdot", rdata->xdot, nx);
        writeMatlabField2(matlabDiagnosisStruct, "J", rdata->J, nx, nx, {0, 1});
        writeMatlabField0(matlabDiagnosisStruct, "newton_status",
                          rdata->newton_status);
        writeMatlabField1(matlabDiagnosisStruct, "newton_numsteps",
                          rdata->newton_numsteps, 2);
        // The record keeps the counts try by try ((try - 1) * maxsteps + step):
        // row step, column try of the host array.
        writeMatlabField2(matlabDiagnosisStruct, "newton_numlinsteps",
                          rdata->newton_numlinsteps, 2, rdata->newton_maxsteps,
                          {1, 0});
        writeMatlabField0(matlabDiagnosisStruct, "newton_time",
                          rdata->newton_time);
    }

    if (asInt(rdata->sensi) >= 1 && asInt(rdata->sensi_meth) == 2) {
        writeMatlabField1(matlabDiagnosisStruct, "numstepsB", rdata->numstepsB,
                          nt);
        writeMatlabField1(matlabDiagnosisStruct, "numrhsevalsB",
                          rdata->numrhsevalsB, nt);
        writeMatlabField1(matlabDiagnosisStruct, "numerrtestfailsB",
                          rdata->numerrtestfailsB, nt);
        writeMatlabField1(matlabDiagnosisStruct, "numnonlinsolvconvfailsB",
                          rdata->numnonlinsolvconvfailsB, nt);
    }
    return matlabDiagnosisStruct;
}

void checkFieldNames(const char **fieldNames, int fieldCount) {
    for (int i = 0; i < fieldCount; ++i)
        if (!fieldNames[i])
            throw KrvException("Incorrect field name allocation, number of "
                               "fields is smaller than fieldCount!");
}

template <typename T>
void writeMatlabField0(mxArray *matlabStruct, const char *fieldName,
                       T fieldData) {
    mwSize const dims[2] = {1, 1};
    double *target = attachArray(matlabStruct, fieldName, dims, 2);
    target[0] = static_cast<double>(fieldData);
}

template <typename T>
void writeMatlabField1(mxArray *matlabStruct, const char *fieldName,
                       std::vector<T> const &fieldData, int dim0) {
    if (dim0 < 0 || fieldData.size() != static_cast<std::size_t>(dim0))
        throw KrvException(
            "Dimension mismatch when writing rdata->%s to matlab results",
            fieldName);
    mwSize const dims[2] = {static_cast<mwSize>(dim0), 1};
    double *target = attachArray(matlabStruct, fieldName, dims, 2);
    for (std::size_t i = 0; i < fieldData.size(); ++i)
        target[i] = static_cast<double>(fieldData[i]);
}

template <typename T>
void writeMatlabField2(mxArray *matlabStruct, const char *fieldName,
                       std::vector<T> const &fieldData, int dim0, int dim1,
                       std::vector<int> const &perm) {
    writePermuted(matlabStruct, fieldName, fieldData, {dim0, dim1}, perm,
                  "Dimension mismatch when writing rdata->%s to matlab results");
}

void writeMatlabField3(mxArray *matlabStruct, const char *fieldName,
                       std::vector<double> const &fieldData, int dim0,
                       int dim1, int dim2, std::vector<int> const &perm) {
    writePermuted(matlabStruct, fieldName, fieldData, {dim0, dim1, dim2}, perm,
                  "Dimension mismatch when writing rdata->%s to matlab results");
}

void writeMatlabField4(mxArray *matlabStruct, const char *fieldName,
                       std::vector<double> const &fieldData, int dim0,
                       int dim1, int dim2, int dim3,
                       std::vector<int> const &perm) {
    writePermuted(matlabStruct, fieldName, fieldData,
                  {dim0, dim1, dim2, dim3}, perm,
                  "Dimension mismatch when writing rdata->%s to matlab results!");
}

double *initAndAttachArray(mxArray *matlabStruct, const char *fieldName,
                           std::vector<uint64_t> const &dims) {
    if (dims.size() > maxRank)
        throw KrvException("Input dimension mismatch!");
    std::array<mwSize, maxRank> hostDims{};
    std::copy(dims.begin(), dims.end(), hostDims.begin());
    return attachArray(matlabStruct, fieldName, hostDims.data(),
                       static_cast<mwSize>(dims.size()));
}

template <typename T>
std::vector<T> reorder(std::vector<T> const &input,
                       std::vector<int> const &order) {
    if (input.size() != order.size())
        throw KrvException("Input dimension mismatch!");
    std::vector<T> reordered(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        reordered[i] = input.at(static_cast<size_t>(order[i]));
    return reordered;
}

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
