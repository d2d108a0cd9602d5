// Test plug-in without a model: reports the BLAS integer width the wrappers were built for and
// whether the BLAS that the host binds them to reads integers of that width.

#include <mex.h>

#include "kirvo/kirvo_blas.h"

extern "C" __attribute__((visibility("default"))) void
mexFunction(int nlhs, mxArray *plhs[], int, const mxArray *[]) {
    if (nlhs != 1)
        mexErrMsgIdAndTxt("KIRVO:probe", "one output expected");
    const char *fields[] = {"bits", "matches"};
    mxArray *s = mxCreateStructMatrix(1, 1, 2, fields);
    mxSetField(s, 0, "bits", mxCreateDoubleScalar(kirvo::blasIntegerBits()));
    mxSetField(s, 0, "matches",
               mxCreateDoubleScalar(kirvo::blasIntegerWidthMatches() ? 1.0 : 0.0));
    plhs[0] = s;
}

extern "C" __attribute__((visibility("default"))) void
mexfilerequiredapiversion(unsigned int *built_by_rel, unsigned int *target_api_ver) {
    *built_by_rel = 0x2017b;
    *target_api_ver = 0;
}
