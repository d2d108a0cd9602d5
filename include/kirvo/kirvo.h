#ifndef KIRVO_KIRVO_H
#define KIRVO_KIRVO_H

#include "kirvo/rdata.h"

#include <memory>

namespace kirvo {

class ExpData;
class Model;
class Solver;

/**
 * @brief Runs one whole simulation: forward pass, backward pass, scale conversion.
 *
 * The model carries the data's constants and time points during the run and its own
 * again afterwards. Failures of the forward or backward problem become the record's
 * status, NaN marks and one warning; failures while lending the data to the model or
 * during the final restore and conversion reach the caller.
 *
 * @param solver integrator wrapper with its options
 * @param edata experimental data, or null
 * @param model the model, borrowed for the run
 * @return the record of the run (never null on a normal return)
 */
std::unique_ptr<ReturnData> runKirvoSimulation(Solver &solver, const ExpData *edata,
                                               Model &model);

} // namespace kirvo

#endif // KIRVO_KIRVO_H
