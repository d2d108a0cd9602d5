// The plain CVODES program as a host function, so that the host script can
// alternate it with the plug-ins call by call:
//   x = bare_quorvan(t, p, k, sensi)   % x: nt x 8 states
//   [x, sx] = bare_quorvan(t, p, k, 1) % sx: nt x 8 x 3 sensitivities

#include "bare_quorvan.h"

#include <mex.h>

#include <vector>

#define BARE_EXPORT __attribute__((visibility("default")))

extern "C" BARE_EXPORT void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
    if (nrhs < 3 || mxGetNumberOfElements(prhs[1]) != 3 ||
        mxGetNumberOfElements(prhs[2]) != 4)
        mexErrMsgIdAndTxt("bare:input", "usage: [x, sx] = bare_quorvan(t, p(3), k(4), sensi)");
    int const nt = static_cast<int>(mxGetNumberOfElements(prhs[0]));
    bool const sensis = nrhs > 3 && mxGetScalar(prhs[3]) > 0;
    std::vector<double> x(static_cast<size_t>(nt) * 8), sx(static_cast<size_t>(nt) * 24);
    int const status =
        bare::run(mxGetPr(prhs[0]), nt, mxGetPr(prhs[1]), mxGetPr(prhs[2]), sensis,
                  x.data(), sensis ? sx.data() : nullptr);
    if (status != 0)
        mexErrMsgIdAndTxt("bare:run", "CVODES failed with flag %d", status);
    // the plug-in's layout: time along the rows
    plhs[0] = mxCreateDoubleMatrix(nt, 8, mxREAL);
    double *X = mxGetPr(plhs[0]);
    for (int it = 0; it < nt; ++it)
        for (int ix = 0; ix < 8; ++ix)
            X[it + ix * nt] = x[static_cast<size_t>(it * 8 + ix)];
    if (nlhs > 1) {
        mwSize const dims[3] = {static_cast<mwSize>(nt), 8, 3};
        plhs[1] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        double *S = mxGetPr(plhs[1]);
        for (int it = 0; it < nt; ++it)
            for (int ip = 0; ip < 3; ++ip)
                for (int ix = 0; ix < 8; ++ix)
                    S[it + nt * (ix + 8 * ip)] = sx[static_cast<size_t>((it * 3 + ip) * 8 + ix)];
    }
}

/** as the host's build tool adds it: release 2017b, array interface 0 */
extern "C" BARE_EXPORT void mexfilerequiredapiversion(unsigned int *built_by_rel,
                                                      unsigned int *target_api_ver) {
    *built_by_rel = 0x2017b;
    *target_api_ver = 0;
}
