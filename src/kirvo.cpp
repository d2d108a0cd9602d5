#include "kirvo/kirvo.h"

#include "kirvo/backwardproblem.h"
#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/forwardproblem.h"
#include "kirvo/model.h"
#include "kirvo/solver.h"

#include "adjoint_checkpoints.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace kirvo {

namespace {

// Where t + 1 == t the backward integration cannot resolve the adjoint states'
// decay before the output time, and the gradient would miss that data point.
void refuseUnresolvableTimepoints(Solver const &solver, Model const &model) {
    if (solver.getSensitivityOrder() <= SensitivityOrder::none ||
        solver.getSensitivityMethod() != SensitivityMethod::adjoint || model.nplist() == 0)
        return;
    for (realtype const t : model.getTimepoints())
        if (std::isfinite(t) && t + 1.0 == t)
            throw KrvException("Output time %g is too large for adjoint sensitivities (t + 1 == t): "
                               "use Inf for a steady state, or forward sensitivities.",
                               t);
}

[[noreturn]] void reportReintegrationFailure(detail::ReintegrationFailure const &ex) {
    char id[128];
    std::snprintf(id, sizeof(id), "KIRVO:mex:%s:%s:OTHER", ex.module, ex.function);
    warnMsgIdAndTxt(id,
                    "KIRVO ERROR: in module %s in function %s : The forward problem "
                    "integrated again from a checkpoint takes more than the %ld steps "
                    "between two checkpoints (backward integration towards t = %g). ",
                    ex.module, ex.function, ex.interval, ex.time);
    throw;
}

} // namespace

std::unique_ptr<ReturnData> runKirvoSimulation(Solver &solver, const ExpData *edata,
                                               Model &model) {
    std::vector<realtype> const originalFixedParameters = model.getFixedParameters();
    std::vector<realtype> const originalTimepoints = model.getTimepoints();
    // The model goes back to its caller with its own constants and time points
    // also when a failure leaves here (refused data time points, no record).
    struct Restore {
        Model &model;
        std::vector<realtype> const &k;
        std::vector<realtype> const &ts;
        ~Restore() {
            try {
                model.setFixedParameters(k);
                model.setTimepoints(ts);
            } catch (...) {
                // they were the model's own, so setting them cannot fail
            }
        }
    } const restore{model, originalFixedParameters, originalTimepoints};

    if (edata) {
        if (!edata->fixedParameters.empty()) {
            if (edata->fixedParameters.size() != static_cast<unsigned>(model.nk()))
                throw KrvException("Number of fixed parameters (%d) in model does not match "
                                   "ExpData (%zu).",
                                   model.nk(), edata->fixedParameters.size());
            model.setFixedParameters(edata->fixedParameters);
        }
        if (edata->nt())
            model.setTimepoints(edata->getTimepoints());
    }

    std::unique_ptr<ReturnData> rdata;
    try {
        rdata = std::make_unique<ReturnData>(solver, &model);
        if (model.nx <= 0)
            return rdata; // the guard gives the model back

        refuseUnresolvableTimepoints(solver, model);

        // The forward pass checks the objective at every data point, but not the event
        // outputs it fills at the last output time: a non-finite objective after it is the
        // forward pass's, whether a backward pass would follow or not.
        bool forwardObjectiveNotFinite = false;
        auto runProblems = [&]() {
            // Declared in this order so that the backward problem goes first on every way out.
            std::unique_ptr<ForwardProblem> fwd;
            std::unique_ptr<BackwardProblem> bwd;
            fwd = std::make_unique<ForwardProblem>(rdata.get(), edata, &model, &solver);
            fwd->workForwardProblem();
            forwardObjectiveNotFinite = edata && rdata->checkFiniteObjective(model) != 0;
            if (forwardObjectiveNotFinite)
                return;
            bwd = std::make_unique<BackwardProblem>(fwd.get());
            bwd->workBackwardProblem();
        };
        try {
            runProblems();
        } catch (detail::ReintegrationFailure const &ex) {
            // The backward pass integrates each stretch again from its checkpoints, and a
            // checkpoint does not restore every part of the integrator's state, so the second
            // pass may need more steps than the store of one interval holds. Run once more
            // with the wide interval; a second refusal is reported.
            if (solver.getWideCheckpoints())
                reportReintegrationFailure(ex);
            struct Wide {
                Solver &solver;
                ~Wide() { solver.setWideCheckpoints(false); }
            } const wide{solver};
            solver.setWideCheckpoints(true);
            rdata = std::make_unique<ReturnData>(solver, &model);
            try {
                runProblems();
            } catch (detail::ReintegrationFailure const &again) {
                reportReintegrationFailure(again);
            }
        }
        if (forwardObjectiveNotFinite) {
            rdata->invalidateLLH();
            rdata->status = -99;
            warnMsgIdAndTxt("KIRVO:mex:simulation", "KIRVO simulation failed:\n%s\n",
                            "objective function not finite after the forward pass");
        } else if (edata && rdata->checkFiniteObjective(model) != 0) {
            throw IntegrationFailureB(-99, model.t0());
        } else {
            rdata->status = 0;
        }
    } catch (HostException const &) {
        throw; // the host's own error, for the host (the record goes with it)
    } catch (IntegrationFailure const &ex) {
        if (!rdata)
            throw;
        rdata->invalidate(ex.time);
        rdata->status = ex.error_code;
        warnMsgIdAndTxt("KIRVO:mex:simulation", "KIRVO forward simulation failed at t = %f:\n%s\n",
                        ex.time, ex.what());
    } catch (IntegrationFailureB const &ex) {
        if (!rdata)
            throw;
        rdata->invalidateLLH();
        rdata->status = ex.error_code;
        warnMsgIdAndTxt("KIRVO:mex:simulation", "KIRVO backward simulation failed at t = %f:\n%s\n",
                        ex.time, ex.what());
    } catch (KrvException const &ex) {
        if (!rdata)
            throw;
        rdata->invalidate(model.t0());
        rdata->status = -99;
        warnMsgIdAndTxt("KIRVO:mex:simulation", "KIRVO simulation failed:\n%s\nError occured in:\n%s",
                        ex.what(), ex.backtraceText());
    } catch (std::exception const &ex) {
        // Without a record (memory exhausted while making it) there is nothing to
        // report into: let the caller see the failure.
        if (!rdata)
            throw;
        rdata->invalidate(model.t0());
        rdata->status = -99;
        warnMsgIdAndTxt("KIRVO:mex:simulation", "KIRVO simulation failed:\n%s", ex.what());
    } catch (...) {
        if (!rdata)
            throw;
        rdata->invalidate(model.t0());
        rdata->status = -99;
        warnMsgIdAndTxt("KIRVO:mex", "Unknown internal error occured");
    }

    model.setFixedParameters(originalFixedParameters);
    model.setTimepoints(originalTimepoints);
    rdata->applyChainRuleFactorToSimulationResults(&model);
    // a parameter whose unscaled value overflows leaves its derivatives
    // finite until they are multiplied by it here
    if (rdata->status == 0 && rdata->checkFiniteDerivatives(model, edata != nullptr) != 0) {
        rdata->invalidate(model.t0());
        rdata->status = -99;
        warnMsgIdAndTxt("KIRVO:mex:simulation", "KIRVO simulation failed:\n%s",
                        "derivatives not finite on the parameters' scale");
    }
    return rdata;
}

} // namespace kirvo
