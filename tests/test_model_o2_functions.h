/*
 * Declares a table of function pointers and two functions that each return such a table by value,
 * one per plug-in. A test picks a table and calls the equations through its members, so the same
 * test body runs against either plug-in. The pointers carry no array lengths: the caller has to
 * size the output and the inputs for the chosen plug-in.
 */
#ifndef KIRVO_TESTS_TEST_MODEL_O2_FUNCTIONS_H
#define KIRVO_TESTS_TEST_MODEL_O2_FUNCTIONS_H

// The free functions of one second-order plug-in, gathered in a table so
// that one test executable can reach both plug-ins' equations (their
// names differ only by the suffix). test_model_o2_functions_<variant>.cpp
// fill the table under each variant's names.

#include <sundials/sundials_matrix.h>
#include <sundials/sundials_types.h>

namespace o2test {

using rt = realtype;

// Several members share one signature (root and w, dwdx and dwdp, J and JDiag, the three Jy
// functions), so a positional fill in the wrong order still compiles. Inputs are const, which
// leaves the first argument as the place for results.
struct O2Functions {
    const char *name;
    int ne;
    void (*xdot)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *);
    void (*root)(rt *, rt, const rt *, const rt *, const rt *, const rt *);
    void (*w)(rt *, rt, const rt *, const rt *, const rt *, const rt *);
    void (*dwdx)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *);
    void (*dwdp)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *);
    void (*J)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *, const rt *);
    // Takes a SUNMatrix where J takes a plain array, so the matrix must exist before the call.
    void (*JSparse)(SUNMatrix, rt, const rt *, const rt *, const rt *, const rt *, const rt *,
                    const rt *);
    void (*JDiag)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *, const rt *);
    void (*Jv)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *, const rt *,
               const rt *);
    void (*dxdotdp)(rt *, rt, const rt *, const rt *, const rt *, const rt *, int, const rt *,
                    const rt *);
    void (*sxdot)(rt *, rt, const rt *, const rt *, const rt *, const rt *, int, const rt *,
                  const rt *, const rt *, const rt *, const rt *);
    void (*x0)(rt *, rt, const rt *, const rt *);
    void (*sx0)(rt *, rt, const rt *, const rt *, const rt *, int);
    void (*y)(rt *, rt, const rt *, const rt *, const rt *, const rt *);
    void (*dydx)(rt *, rt, const rt *, const rt *, const rt *, const rt *);
    void (*sigmay)(rt *, rt, const rt *, const rt *);
    void (*Jy)(rt *, int, const rt *, const rt *, const rt *, const rt *, const rt *);
    void (*dJydy)(rt *, int, const rt *, const rt *, const rt *, const rt *, const rt *);
    void (*dJydsigma)(rt *, int, const rt *, const rt *, const rt *, const rt *, const rt *);
    void (*JB)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *, const rt *,
               const rt *);
    void (*JSparseB)(SUNMatrix, rt, const rt *, const rt *, const rt *, const rt *, const rt *,
                     const rt *, const rt *);
    void (*JvB)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *, const rt *,
                const rt *, const rt *);
    void (*xBdot)(rt *, rt, const rt *, const rt *, const rt *, const rt *, const rt *, const rt *,
                  const rt *);
    // The int comes before the time here but after the inputs in sx0; swapped numbers would
    // convert silently.
    void (*qBdot)(rt *, int, rt, const rt *, const rt *, const rt *, const rt *, const rt *,
                  const rt *, const rt *);
    /** factor of the input term of state 0 for the flags h */
    double (*inputFactor)(const double *h);
};

O2Functions functionsQuorvan_o2();
// With h = {1, 0} the input factor is 1, with {1, 1} it is 0, so h needs two entries.
O2Functions functionsQuorvan_logp_o2();

} // namespace o2test

#endif // KIRVO_TESTS_TEST_MODEL_O2_FUNCTIONS_H
