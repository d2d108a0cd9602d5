// Test plug-in without a model: proves that a plug-in carries its own SUNDIALS and SuiteSparse.
// Returns a structure with the solution of x' = -x, x(0) = 1 at t = 1 from CVODES, and for
// CVodeCreate, IDACreate and klu_l_analyze the file that the plug-in's own calls bind to.

#include <mex.h>

#include <cvodes/cvodes.h>
#include <idas/idas.h>
#include <klu.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <dlfcn.h>

#include <string>

namespace {

int decay(realtype, N_Vector x, N_Vector xdot, void *) {
    NV_Ith_S(xdot, 0) = -NV_Ith_S(x, 0);
    return 0;
}

double solveDecay() {
    SUNContext ctx = nullptr;
    SUNContext_Create(nullptr, &ctx);
    N_Vector x = N_VNew_Serial(1, ctx);
    NV_Ith_S(x, 0) = 1.0;
    void *mem = CVodeCreate(CV_BDF, ctx);
    CVodeInit(mem, decay, 0.0, x);
    CVodeSStolerances(mem, 1e-10, 1e-12);
    SUNMatrix A = SUNDenseMatrix(1, 1, ctx);
    SUNLinearSolver LS = SUNLinSol_Dense(x, A, ctx);
    CVodeSetLinearSolver(mem, LS, A);
    realtype t = 0.0;
    int flag = CVode(mem, 1.0, x, &t, CV_NORMAL);
    double result = flag < 0 ? -1.0 : NV_Ith_S(x, 0);
    CVodeFree(&mem);
    SUNLinSolFree(LS);
    SUNMatDestroy(A);
    N_VDestroy(x);
    SUNContext_Free(&ctx);
    return result;
}

template <typename F> std::string origin(F *function) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(function), &info) == 0 || !info.dli_fname)
        return "";
    return info.dli_fname;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray *plhs[], int, const mxArray *[]) {
    if (nlhs != 1)
        mexErrMsgIdAndTxt("KIRVO:probe", "one output expected");
    const char *fields[] = {"x1", "cvodes", "idas", "klu", "self"};
    mxArray *s = mxCreateStructMatrix(1, 1, 5, fields);
    mxSetField(s, 0, "x1", mxCreateDoubleScalar(solveDecay()));
    mxSetField(s, 0, "cvodes", mxCreateString(origin(&CVodeCreate).c_str()));
    mxSetField(s, 0, "idas", mxCreateString(origin(&IDACreate).c_str()));
    mxSetField(s, 0, "klu", mxCreateString(origin(&klu_l_analyze).c_str()));
    mxSetField(s, 0, "self", mxCreateString(origin(&mexFunction).c_str()));
    plhs[0] = s;
}

extern "C" __attribute__((visibility("default"))) void
mexfilerequiredapiversion(unsigned int *built_by_rel, unsigned int *target_api_ver) {
    *built_by_rel = 0x2017b;
    *target_api_ver = 0;
}
