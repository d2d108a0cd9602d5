/*
 * Builds the experimental data record of a call from the properties of its data object, refusing
 * anything whose shape, class or values do not fit the model. A table describes the four
 * measurement matrices, and one loop takes each through the same path: read the property, check
 * its dimensions, counts and class, transpose it, reject infinities, pass it to the record's
 * setter. An optional preequilibration vector is handled last. Expected sizes are read from the
 * model, so its time points and event limit must be set before the call.
 */
#include "edata_matlab.h"

#include "host_services.h"
#include "interface_matlab.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/model.h"

#include <cmath>
#include <string>
#include <vector>

namespace kirvo {

namespace {

/** How one measurement matrix of the data object is checked and stored. */
struct DataMatrix {
    const char *property;
    const char *missingMessage;
    // Both size messages are formats for two ints: the size found, then the size wanted.
    const char *columnsMessage;
    const char *rowsMessage;
    // Selects the expected shape: nMaxEvent() rows by nztrue columns when true, nt() rows by
    // nytrue columns when false.
    bool events;
    // Receives the values in row-major order, after the checks have passed.
    void (ExpData::*setter)(std::vector<realtype> const &);
};

// Entries are handled in this order, so with several bad matrices the first one listed here is
// reported.
const DataMatrix dataMatrices[] = {
    {"Y", "Field Y not specified as field in data struct!",
     "Number of observables in data matrix (%i) does not match model ny (%i)",
     "Number of time-points in data matrix does (%i) not match provided time "
     "vector (%i)",
     false, &ExpData::setObservedData},
    {"Sigma_Y", "Field Sigma_Y not specified as field in data struct!",
     "Number of observables in data-sigma matrix (%i) does not match model ny "
     "(%i)",
     "Number of time-points in data-sigma matrix (%i) does not match provided "
     "time vector (%i)",
     false, &ExpData::setObservedDataStdDev},
    {"Z", "Field Z not specified as field in data struct!",
     "Number of events in event matrix (%i) does not match provided nz (%i)",
     "Number of time-points in event matrix (%i) does not match provided "
     "nmaxevent (%i)",
     true, &ExpData::setObservedEvents},
    {"Sigma_Z", "Field Sigma_Z not specified as field in data struct!",
     "Number of events in event-sigma matrix (%i) does not match provided nz "
     "(%i)",
     "Number of time-points in event-sigma matrix (%i) does not match "
     "provided nmaxevent (%i)",
     true, &ExpData::setObservedEventsStdDev},
};

/**
 * The readers see rows and columns only: a further dimension would pass the
 * size checks folded into the columns and then fail in the host's transpose.
 */
void requireMatrix(const mxArray *value, const char *property) {
    const mwSize ndims = mxGetNumberOfDimensions(value);
    if (ndims <= 2)
        return;
    const mwSize *dims = mxGetDimensions(value);
    // A 10 x 3 x 2 array is reported as "10x3x2"; mxGetN alone would have shown it as 6 columns.
    std::string size;
    for (mwSize i = 0; i < ndims; ++i)
        size += (i > 0 ? "x" : "") + std::to_string(dims[i]);
    throw KrvException("Data property %s must be a matrix (rows x columns), "
                       "has size %s",
                       property, size.c_str());
}

} // namespace

std::unique_ptr<ExpData> expDataFromMatlabCall(const mxArray *prhs[],
                                               Model const &model) {
    // Read without looking at an argument count: the array needs at least eight entries, with null
    // for an argument not given.
    const mxArray *dataObject = prhs[7];
    if (!isPresent(dataObject))
        return nullptr;

    // A structure has fields, not properties: every one would read as missing.
    if (!isObject(dataObject))
        throw KrvException("Input 7 (data, the eighth argument) must be an "
                           "object with the properties Y, Sigma_Y, Z and "
                           "Sigma_Z, such as KirvoData(), or [], not a %s",
                           className(dataObject));

    auto edata = std::make_unique<ExpData>(model);

    for (auto const &m : dataMatrices) {
        HostArray property = getProperty(dataObject, m.property);
        const mxArray *value = property.get();
        // Null means there is no such property. One that is declared but empty goes on to the size
        // checks, so a 0 x 0 Y is refused for its columns when nytrue is 2.
        if (!value)
            throw KrvException("%s", m.missingMessage);
        requireMatrix(value, m.property);
        const int rows = static_cast<int>(mxGetM(value));
        const int cols = static_cast<int>(mxGetN(value));
        const int wantCols = m.events ? model.nztrue : model.nytrue;
        const int wantRows = m.events ? model.nMaxEvent() : model.nt();
        if (cols != wantCols)
            throw KrvException(m.columnsMessage, cols, wantCols);
        if (rows != wantRows)
            throw KrvException(m.rowsMessage, rows, wantRows);
        std::string what = std::string("Data property ") + m.property;
        // Called only for its check: it names the property in the error, where mxArrayToVector
        // would say just "Input array".
        realDoubleData(value, what.c_str());
        // row-major with the time point (event occurrence) outermost
        HostArray transposed = hostTranspose(value);
        // Element i now belongs to row i / cols and column i % cols, counted from 0. With 3 time
        // points and 2 observables, i = 3 is reported below as row 2, column 2.
        std::vector<double> values = mxArrayToVector(transposed.get(), rows * cols);
        // An infinite measurement or standard deviation makes the likelihood
        // infinite; NaN stays the mark of a value not measured.
        for (int i = 0; i < rows * cols; ++i)
            if (std::isinf(values[static_cast<size_t>(i)]))
                throw KrvException("Data property %s holds %g at row %d, "
                                   "column %d: measurements and standard "
                                   "deviations must be finite, or NaN where "
                                   "not measured",
                                   m.property, values[static_cast<size_t>(i)],
                                   i / cols + 1, i % cols + 1);
        ((*edata).*m.setter)(values);
    }

    HostArray preeqProperty = getProperty(dataObject, "conditionPreequilibration");
    if (const mxArray *preeq = preeqProperty.get()) {
        const int rows = static_cast<int>(mxGetM(preeq));
        const int cols = static_cast<int>(mxGetN(preeq));
        const int count = rows * cols;
        // A missing or empty property leaves the record's preequilibration parameters as
        // constructed.
        if (count > 0) {
            requireMatrix(preeq, "conditionPreequilibration");
            // The count alone is not enough: with nk() of 6, a 2 x 3 matrix is refused while 1 x 6
            // and 6 x 1 pass. Both vector forms have the same element order in memory, so no
            // transpose is needed.
            if (count != model.nk() || (rows != 1 && cols != 1))
                throw KrvException("Number of preequilibration parameters "
                                   "(%dx%d) does not match model (%d)",
                                   rows, cols, model.nk());
            realDoubleData(preeq, "Data property conditionPreequilibration");
            edata->fixedParametersPreequilibration =
                mxArrayToVector(preeq, count);
        }
    }
    return edata;
}

} // namespace kirvo
