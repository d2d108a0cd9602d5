// Default behaviour of the model operations, the refresh of the auxiliary
// arrays and the finiteness check of model output.
#include "kirvo/model.h"

#include "kirvo/exception.h"

#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <algorithm>

namespace kirvo {

namespace {

// The throwing defaults below end here, so a model may leave out functions it has no use for, and
// only a run that needs one of them fails, with its name in the message.
[[noreturn]] void notImplemented(const char *name) {
    throw KrvException("Requested functionality is not supported as (%s) is "
                       "not implemented for this model!",
                       name);
}

} // namespace

// Empty instead of throwing, because initialize calls it whether or not the model has something to
// set.
void Model::fdx0(KrvVector * /*x0*/, KrvVector * /*dx0*/) {}

void Model::fsdx0() {}

// initializeStates gets here only when x0data is empty, so a model whose initial states are
// supplied can do without an override.
void Model::fx0(realtype *, const realtype, const realtype *,
                const realtype *) {
    notImplemented("fx0");
}

// An empty body leaves the states as they are, which suits a model whose initial states do not
// depend on the constants.
void Model::fx0_fixedParameters(realtype *, const realtype, const realtype *,
                                const realtype *) {}

void Model::fsx0_fixedParameters(realtype *, const realtype, const realtype *,
                                 const realtype *, const realtype *,
                                 const int) {}

// The wrapper calls this once per selected parameter, so with an empty parameter list the
// exception is not raised.
void Model::fsx0(realtype *, const realtype, const realtype *,
                 const realtype *, const realtype *, const int) {
    notImplemented("fsx0");
}

void Model::fstau(realtype *, const realtype, const realtype *,
                  const realtype *, const realtype *, const realtype *,
                  const realtype *, const int, const int) {
    notImplemented("fstau");
}

// A model without observables needs no override, since the wrapper returns early when ny is 0. The
// same holds for fdydp and fdydx.
void Model::fy(realtype *, const realtype, const realtype *, const realtype *,
               const realtype *, const realtype *) {
    notImplemented("fy");
}

void Model::fdydp(realtype *, const realtype, const realtype *,
                  const realtype *, const realtype *, const realtype *,
                  const int) {
    notImplemented("fdydp");
}

void Model::fdydx(realtype *, const realtype, const realtype *,
                  const realtype *, const realtype *, const realtype *) {
    notImplemented("fdydx");
}

// fdzAtFixedTime calls this directly as well, so it serves both the event outputs and their
// difference quotients.
void Model::fz(realtype *, const int, const realtype, const realtype *,
               const realtype *, const realtype *, const realtype *) {
    notImplemented("fz");
}

void Model::fsz(realtype *, const int, const realtype, const realtype *,
                const realtype *, const realtype *, const realtype *,
                const realtype *, const int) {
    notImplemented("fsz");
}

void Model::frz(realtype *, const int, const realtype, const realtype *,
                const realtype *, const realtype *, const realtype *) {
    notImplemented("frz");
}

void Model::fsrz(realtype *, const int, const realtype, const realtype *,
                 const realtype *, const realtype *, const realtype *,
                 const realtype *, const int) {
    notImplemented("fsrz");
}

// fdzAtFixedTime can fill dzdp without this function, as it needs fz alone.
void Model::fdzdp(realtype *, const int, const realtype, const realtype *,
                  const realtype *, const realtype *, const realtype *,
                  const int) {
    notImplemented("fdzdp");
}

void Model::fdzdx(realtype *, const int, const realtype, const realtype *,
                  const realtype *, const realtype *, const realtype *) {
    notImplemented("fdzdx");
}

void Model::fdrzdp(realtype *, const int, const realtype, const realtype *,
                   const realtype *, const realtype *, const realtype *,
                   const int) {
    notImplemented("fdrzdp");
}

void Model::fdrzdx(realtype *, const int, const realtype, const realtype *,
                   const realtype *, const realtype *, const realtype *) {
    notImplemented("fdrzdx");
}

// The wrapper calls this for whatever event it is given. A model whose events change no state
// still needs an override, which may write nothing because deltax arrives zeroed.
void Model::fdeltax(realtype *, const realtype, const realtype *,
                    const realtype *, const realtype *, const realtype *,
                    const int, const realtype *, const realtype *) {
    notImplemented("fdeltax");
}

// The last two arguments belong to a single parameter: its column of sx and its entry of stau.
void Model::fdeltasx(realtype *, const realtype, const realtype *,
                     const realtype *, const realtype *, const realtype *,
                     const realtype *, const int, const int, const realtype *,
                     const realtype *, const realtype *, const realtype *) {
    notImplemented("fdeltasx");
}

void Model::fdeltaxB(realtype *, const realtype, const realtype *,
                     const realtype *, const realtype *, const realtype *,
                     const int, const realtype *, const realtype *,
                     const realtype *) {
    notImplemented("fdeltaxB");
}

void Model::fdeltaqB(realtype *, const realtype, const realtype *,
                     const realtype *, const realtype *, const realtype *,
                     const int, const int, const realtype *, const realtype *,
                     const realtype *) {
    notImplemented("fdeltaqB");
}

// Needed even when the data supply the standard deviations, because the wrapper calls it first and
// replaces values afterwards.
void Model::fsigmay(realtype *, const realtype, const realtype *,
                    const realtype *) {
    notImplemented("fsigmay");
}

void Model::fdsigmaydp(realtype *, const realtype, const realtype *,
                       const realtype *, const int) {
    notImplemented("fdsigmaydp");
}

void Model::fsigmaz(realtype *, const realtype, const realtype *,
                    const realtype *) {
    notImplemented("fsigmaz");
}

void Model::fdsigmazdp(realtype *, const realtype, const realtype *,
                       const realtype *, const int) {
    notImplemented("fdsigmazdp");
}

// Called only for observables with a measurement. Without data my is filled with NaN, and the loop
// in the wrapper skips them.
void Model::fJy(realtype *, const int, const realtype *, const realtype *,
                const realtype *, const realtype *, const realtype *) {
    notImplemented("fJy");
}

void Model::fJz(realtype *, const int, const realtype *, const realtype *,
                const realtype *, const realtype *, const realtype *) {
    notImplemented("fJz");
}

// Takes no measurement, unlike fJz; the wrapper uses mz only to decide whether to call it.
void Model::fJrz(realtype *, const int, const realtype *, const realtype *,
                 const realtype *, const realtype *) {
    notImplemented("fJrz");
}

void Model::fdJydy(realtype *, const int, const realtype *, const realtype *,
                   const realtype *, const realtype *, const realtype *) {
    notImplemented("fdJydy");
}

void Model::fdJydsigma(realtype *, const int, const realtype *,
                       const realtype *, const realtype *, const realtype *,
                       const realtype *) {
    notImplemented("fdJydsigma");
}

void Model::fdJzdz(realtype *, const int, const realtype *, const realtype *,
                   const realtype *, const realtype *, const realtype *) {
    notImplemented("fdJzdz");
}

void Model::fdJzdsigma(realtype *, const int, const realtype *,
                       const realtype *, const realtype *, const realtype *,
                       const realtype *) {
    notImplemented("fdJzdsigma");
}

void Model::fdJrzdz(realtype *, const int, const realtype *, const realtype *,
                    const realtype *, const realtype *) {
    notImplemented("fdJrzdz");
}

void Model::fdJrzdsigma(realtype *, const int, const realtype *,
                        const realtype *, const realtype *,
                        const realtype *) {
    notImplemented("fdJrzdsigma");
}

// Empty because a model may have no w to compute; the wrapper has then already set w to 0.
void Model::fw(realtype *, const realtype, const realtype *, const realtype *,
               const realtype *, const realtype *) {}

void Model::fdwdp(realtype *, const realtype, const realtype *,
                  const realtype *, const realtype *, const realtype *,
                  const realtype *) {}

void Model::fdwdx(realtype *, const realtype, const realtype *,
                  const realtype *, const realtype *, const realtype *,
                  const realtype *) {}

// Matches the empty fx0_fixedParameters: a model that supports the reinitialisation overrides
// both.
bool Model::isFixedParameterStateReinitializationAllowed() const {
    return false;
}

// Recomputes w from the given time and state and the current parameters and flags. Clearing it
// first removes values of an earlier state in entries the model function does not write. NV_DATA_S
// reads the storage directly, so x must be a serial N_Vector.
void Model::fw(realtype t, N_Vector x) {
    std::fill(w.begin(), w.end(), 0.0);
    fw(w.data(), t, NV_DATA_S(x), unscaledParameters.data(),
       fixedParameters.data(), h.data());
}

// fw has to come first because the derivative function takes w as an input. On return w also
// belongs to this t and x.
void Model::fdwdp(realtype t, N_Vector x) {
    fw(t, x);
    std::fill(dwdp.begin(), dwdp.end(), 0.0);
    fdwdp(dwdp.data(), t, NV_DATA_S(x), unscaledParameters.data(),
          fixedParameters.data(), h.data(), w.data());
}

// Refreshes w first for the same reason as fdwdp; a w from another state would give derivatives at
// the wrong point.
void Model::fdwdx(realtype t, N_Vector x) {
    fw(t, x);
    std::fill(dwdx.begin(), dwdx.end(), 0.0);
    fdwdx(dwdx.data(), t, NV_DATA_S(x), unscaledParameters.data(),
          fixedParameters.data(), h.data(), w.data());
}

// Tests array and, only when that fails, scans the inputs too so that the report covers them. The
// return value speaks for array alone: the results of the scans are dropped.
int Model::reportNonFinite(std::ptrdiff_t N, const realtype *array,
                           const char *fun) const {
    int const result = kirvo::checkFinite(N, array, fun);
    if (result != 0) {
        // point at the inputs that may have caused it
        auto scan = [](std::vector<realtype> const &v, const char *name) {
            // The kirvo:: prefix is needed because the member checkFinite hides the free function
            // of the same name.
            kirvo::checkFinite(static_cast<std::ptrdiff_t>(v.size()),
                               v.data(), name);
        };
        scan(ts, "ts");
        scan(fixedParameters, "k");
        scan(unscaledParameters, "p");
        scan(w, "w");
    }
    return result;
}

// Copies the band of a column-major nx by nx matrix into J. Entries outside the band are dropped
// without notice, so the bandwidths of J have to cover the model's nonzero pattern.
void Model::storeBand(const realtype *dense, SUNMatrix J) const {
    auto const n = static_cast<sunindextype>(nx);
    // The loops below run to nx, so a J of another size would be indexed outside its storage or
    // left partly unfilled.
    if (SUNBandMatrix_Columns(J) != n || SUNBandMatrix_Rows(J) != n)
        throw KrvException("Band matrix does not match the number of states");
    sunindextype const mu = SUNBandMatrix_UpperBandwidth(J);
    sunindextype const ml = SUNBandMatrix_LowerBandwidth(J);
    for (sunindextype j = 0; j < n; ++j) {
        // Rows of column j inside the band, clipped to the matrix. With n = 5, mu = 1 and ml = 2,
        // column 0 starts at row 0 instead of -1, and column 3 ends at row 4 instead of 5.
        sunindextype const first = std::max<sunindextype>(0, j - mu);
        sunindextype const last = std::min<sunindextype>(n - 1, j + ml);
        for (sunindextype i = first; i <= last; ++i)
            SM_ELEMENT_B(J, i, j) = dense[i + j * n];
    }
}

int Model::checkFinite(SUNMatrix J, const char *fun) const {
    // every stored entry: a NaN anywhere must reach the integrator as a failure
    switch (SUNMatGetID(J)) {
    case SUNMATRIX_DENSE:
        return checkFinite(SUNDenseMatrix_LData(J), SUNDenseMatrix_Data(J),
                           fun);
    // A matrix made by SUNBandMatrix with n = 5, mu = 1 and ml = 2 has 6 entries per column, so 30
    // values are tested.
    case SUNMATRIX_BAND:
        // the whole storage, padding for the factorisation included
        return checkFinite(SUNBandMatrix_LDim(J) * SUNBandMatrix_Columns(J),
                           SUNBandMatrix_Data(J), fun);
    case SUNMATRIX_SPARSE:
        // SM_NNZ_S is the allocated capacity, not the number of entries in use, so slots behind
        // the last column have to be finite as well.
        return checkFinite(SM_NNZ_S(J), SM_DATA_S(J), fun);
    default:
        throw KrvException("checkFinite needs a dense, band or sparse matrix");
    }
}

} // namespace kirvo
