#include "edata_matlab.h"
#include "host_services.h"
#include "interface_matlab.h"
#include "returndata_matlab.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/kirvo.h"
#include "kirvo/model.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"
#include "kirvo/vector.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#define KIRVO_EXPORT __attribute__((visibility("default")))

namespace {

/** What ended a call early, reported once everything is released. */
struct Failure {
    std::string id;
    std::string text;
    /** the host's own error, raised from inside the core: raised again as it is */
    std::optional<kirvo::HostException> hostError = std::nullopt;
};

/**
 * Runs one step and turns whatever it throws into a Failure. The host's
 * error function is never called from inside such a step: hosts raise their
 * errors as exceptions of their own, which must pass through untouched.
 */
template <typename Step>
bool guarded(const char *id, Failure &failure, Step &&step) {
    try {
        step();
        return true;
    } catch (kirvo::HostException const &e) {
        failure.hostError = e;
    } catch (std::exception const &e) {
        failure = {id, e.what()};
    } catch (...) {
        failure = {"KIRVO:mex", "Unknown internal error occured"};
    }
    return false;
}

/**
 * The host unloads the plug-in: what the core keeps for the thread (its
 * context and the blocks kept for clones of vectors) goes first.
 */
void releaseAtUnload() { kirvo::releaseThreadResources(); }

} // namespace

extern "C" KIRVO_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                         const mxArray *prhs[]) {
    kirvo::warnMsgIdAndTxt = &kirvo::hostWarning;
    kirvo::errMsgIdAndTxt = &mexErrMsgIdAndTxt;
    mexAtExit(&releaseAtUnload);

    if (nlhs != 1) {
        mexErrMsgIdAndTxt("KIRVO:mex:setup",
                          "Incorrect number of output arguments (must be 1)!");
        return;
    }
    if (nrhs < 7) {
        mexErrMsgIdAndTxt(
            "KIRVO:mex:setup",
            "Incorrect number of input arguments (must be at least 7)!");
        return;
    }

    std::unique_ptr<kirvo::Model> model;
    std::unique_ptr<kirvo::Solver> solver;
    std::unique_ptr<kirvo::ExpData> edata;
    std::unique_ptr<kirvo::ReturnData> rdata;
    mxArray *result = nullptr;
    Failure failure;

    auto releaseAll = [&]() {
        rdata.reset();
        edata.reset();
        solver.reset();
        model.reset();
    };
    // Everything is released before the host's error function is called: some
    // hosts leave the call from there without unwinding this frame.
    auto fail = [&]() {
        releaseAll();
        if (failure.hostError)
            failure.hostError->rethrowHostError();
        kirvo::errMsgIdAndTxt(failure.id.c_str(), "%s", failure.text.c_str());
    };

    if (!guarded("KIRVO:mex:setup", failure, [&]() {
            model = getModel();
            solver = model->getSolver();
            kirvo::setModelData(prhs, nrhs, *model);
            kirvo::setSolverOptions(prhs, nrhs, *solver);
        }))
        return fail();

    if (nrhs >= 8 && kirvo::isPresent(prhs[7])) {
        bool unreadable = false;
        if (!guarded("KIRVO:mex:setup", failure, [&]() {
                try {
                    edata = kirvo::expDataFromMatlabCall(prhs, *model);
                } catch (kirvo::KrvException const &e) {
                    unreadable = true;
                    failure = {"KIRVO:mex:setup",
                               std::string("Failed to read experimental data:\n") +
                                   e.what()};
                }
            }) ||
            unreadable)
            return fail();
    } else if (solver->getSensitivityOrder() >= kirvo::SensitivityOrder::first &&
               solver->getSensitivityMethod() == kirvo::SensitivityMethod::adjoint) {
        failure = {"KIRVO:mex:setup", "No data provided!"};
        return fail();
    }

    if (!guarded("KIRVO:mex:simulation", failure, [&]() {
            rdata = kirvo::runKirvoSimulation(*solver, edata.get(), *model);
        }))
        return fail();

    if (!guarded("KIRVO:mex:output", failure, [&]() {
            result = kirvo::getReturnDataMatlabFromKirvoCall(rdata.get());
        }))
        return fail();

    plhs[0] = result;
    releaseAll();
}

/** The host's build tool adds this to every plug-in: release 2017b, array interface 0. */
extern "C" KIRVO_EXPORT void mexfilerequiredapiversion(unsigned int *built_by_rel,
                                                       unsigned int *target_api_ver) {
    *built_by_rel = 0x2017b;
    *target_api_ver = 0;
}
