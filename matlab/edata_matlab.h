#ifndef KIRVO_MATLAB_EDATA_MATLAB_H
#define KIRVO_MATLAB_EDATA_MATLAB_H

#include <mex.h>

#include <memory>

namespace kirvo {

class ExpData;
class Model;

/**
 * @brief Builds the data record of a call from its data object (input 7):
 * properties "Y", "Sigma_Y", "Z", "Sigma_Z" and the optional
 * "conditionPreequilibration", sized by the model as configured for the call.
 * @return null when input 7 is absent or empty
 * @throws KrvException when a property is missing, of the wrong shape or
 * class, or refused by the record's setters
 */
std::unique_ptr<ExpData> expDataFromMatlabCall(const mxArray *prhs[],
                                               Model const &model);

} // namespace kirvo

#endif // KIRVO_MATLAB_EDATA_MATLAB_H
