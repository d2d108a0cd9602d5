#ifndef KIRVO_MATLAB_RETURNDATA_MATLAB_H
#define KIRVO_MATLAB_RETURNDATA_MATLAB_H

#include <mex.h>

#include <cstdint>
#include <vector>

namespace kirvo {

class ReturnData;

/** @return the host result structure of a run (22 fields, "diagnosis" among them) */
mxArray *getReturnDataMatlabFromKirvoCall(const ReturnData *rdata);

/** @return a new 1 x 1 structure with the result fields the record produces */
mxArray *initMatlabReturnFields(const ReturnData *rdata);

/** @return a new 1 x 1 structure with the solver statistics */
mxArray *initMatlabDiagnosisFields(const ReturnData *rdata);

/**
 * @throws KrvException "Incorrect field name allocation, number of fields is
 * smaller than fieldCount!" when one of the first fieldCount names is null
 */
void checkFieldNames(const char **fieldNames, int fieldCount);

/** 1 x 1 field; T is int or double */
template <typename T>
void writeMatlabField0(mxArray *matlabStruct, const char *fieldName,
                       T fieldData);

/** d0 x 1 field; T is int or double */
template <typename T>
void writeMatlabField1(mxArray *matlabStruct, const char *fieldName,
                       std::vector<T> const &fieldData, int dim0);

/**
 * @brief Writes a row-major d0 x d1 record array through a permutation of
 * its dimensions (see writeMatlabField4); T is int or double.
 */
template <typename T>
void writeMatlabField2(mxArray *matlabStruct, const char *fieldName,
                       std::vector<T> const &fieldData, int dim0, int dim1,
                       std::vector<int> const &perm);

void writeMatlabField3(mxArray *matlabStruct, const char *fieldName,
                       std::vector<double> const &fieldData, int dim0,
                       int dim1, int dim2, std::vector<int> const &perm);

/**
 * @brief Writes a row-major record array of dimensions d through the
 * permutation p: the host array gets dimensions (d[p[0]], d[p[1]], ...) and
 * record element (i0, i1, ...) lands at host subscript (i[p[0]], i[p[1]], ...).
 */
void writeMatlabField4(mxArray *matlabStruct, const char *fieldName,
                       std::vector<double> const &fieldData, int dim0,
                       int dim1, int dim2, int dim3,
                       std::vector<int> const &perm);

/**
 * @brief Creates a real double array of the given dimensions, stores it in
 * field fieldName of element 0 of the structure and returns its data.
 */
double *initAndAttachArray(mxArray *matlabStruct, const char *fieldName,
                           std::vector<uint64_t> const &dims);

/** @return out with out[i] = input[order[i]] */
template <typename T>
std::vector<T> reorder(std::vector<T> const &input,
                       std::vector<int> const &order);

} // namespace kirvo

#endif // KIRVO_MATLAB_RETURNDATA_MATLAB_H
