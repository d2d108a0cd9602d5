/*
 * Stores measured observables and event outputs, with their standard deviations, as flat arrays in
 * row-major order. Observables have one row per time point and nytrue columns; event outputs have
 * one row per occurrence and nztrue columns. NaN marks a single missing entry, while an empty
 * array means that nothing was given. Time points come first: setting them resizes both observable
 * arrays, and the observable setters measure their input against the number of time points.
 * Setters test lengths, sigmas and indices before they store, so a refused call keeps the old
 * values. Getters hand out references or row pointers into the arrays, not copies.
 */
#include "kirvo/edata.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/symbolic_functions.h"

#include <stdexcept>
#include <utility>

namespace kirvo {

namespace {

/** start of row `row` of an array with `stride` entries per row */
long long rowStart(int row, int stride) {
    // Widened before the multiplication, because the product can exceed int: row 100000 with
    // stride 30000 gives 3000000000.
    return static_cast<long long>(row) * stride;
}

/** @throws std::out_of_range unless 0 <= index < count */
void checkIndex(int index, int count, const char *what) {
    if (index < 0 || index >= count)
        throw std::out_of_range(what);
}

/**
 * @return the address of row `row` (null for an empty array)
 * @throws std::out_of_range when the row starts outside the array
 */
const realtype *rowPtr(const std::vector<realtype> &array, int row,
                       int stride, const char *what) {
    // Tested before the row, so an empty array gives null even for a row that is out of range.
    // Callers must test for null before they read.
    if (array.empty())
        return nullptr;
    const long long start = rowStart(row, stride);
    // With stride 3 and 6 entries, row 1 starts at 3 and passes, while row 2 starts at 6 and is
    // refused. The row needs its own test because a stride of 0 would turn a negative row into
    // start 0.
    if (row < 0 || start < 0 || start >= static_cast<long long>(array.size()))
        throw std::out_of_range(what);
    return array.data() + start;
}

/** whether entry (row, col) is not NaN; false for an empty array */
bool isSetEntry(const std::vector<realtype> &array, int row, int col,
                int stride, const char *what) {
    // Comes before the index tests, so asking an empty array about an index that is out of range
    // returns false and does not throw.
    if (array.empty())
        return false;
    // a column outside the row would read another column's entry
    checkIndex(col, stride, what);
    // The test against the size below cannot catch this: row -1, column 2 and stride 3 give index
    // -1, which is less than the size but would become a huge unsigned index.
    if (row < 0)
        throw std::out_of_range(what);
    const long long idx = rowStart(row, stride) + col;
    if (idx >= static_cast<long long>(array.size()))
        throw std::out_of_range(what);
    return !isNaN(array[static_cast<std::size_t>(idx)]);
}

/**
 * Writes value(row) into column col of every row. All indices are tested
 * before the first write, so a refused call leaves the array as it was.
 */
template <typename Value>
void writeColumn(std::vector<realtype> &array, int nrows, int stride, int col,
                 Value value, const char *what) {
    checkIndex(col, stride, what);
    // The last row has the largest index, so testing it covers the rows before it. With 2 rows,
    // stride 3 and column 1 the indices are 1 and 4, and 4 must lie inside the array. The array is
    // not grown here, so an empty one is refused unless there are no rows to write.
    if (nrows > 0 && rowStart(nrows - 1, stride) + col >=
                         static_cast<long long>(array.size()))
        throw std::out_of_range(what);
    for (int row = 0; row < nrows; ++row)
        array[static_cast<std::size_t>(rowStart(row, stride) + col)] =
            value(row);
}

/** the member becomes a copy of input when it is full length, else (input empty) it is emptied */
void assignOrClear(std::vector<realtype> &member,
                   const std::vector<realtype> &input) {
    // The length is not tested here. Callers run their dimension check first, so an input that is
    // not empty is known to be full length.
    if (input.empty())
        member.clear();
    else
        member = input;
}

const char *const kIndexObservable = "ExpData: observable index out of range";
const char *const kIndexEvent = "ExpData: event output index out of range";
const char *const kIndexTimepoint = "ExpData: time point index out of range";
const char *const kIndexOccurrence =
    "ExpData: event occurrence index out of range";

} // namespace

ExpData::ExpData() = default;

ExpData::ExpData(int nytrue, int nztrue, int nmaxevent)
    : nytrue(nytrue), nztrue(nztrue), nmaxevent(nmaxevent) {}

ExpData::ExpData(int nytrue, int nztrue, int nmaxevent,
                 std::vector<realtype> ts_)
    : ExpData(nytrue, nztrue, nmaxevent) {
    // The delegated constructor has already set nytrue, which setTimepoints needs to size the
    // arrays. With nytrue 2 and 3 time points, both observable arrays become 6 NaN entries.
    setTimepoints(ts_);
}

ExpData::ExpData(int nytrue, int nztrue, int nmaxevent,
                 std::vector<realtype> ts_,
                 std::vector<realtype> observedData_,
                 std::vector<realtype> observedDataStdDev_,
                 std::vector<realtype> observedEvents_,
                 std::vector<realtype> observedEventsStdDev_)
    : nytrue(nytrue), nztrue(nztrue), nmaxevent(nmaxevent),
      ts(std::move(ts_)) {
    // These setters compare lengths with nt() and the three counts, so the initializer list must
    // have set those before. An empty vector is accepted and leaves its array empty, not filled
    // with NaN.
    setObservedData(observedData_);
    setObservedDataStdDev(observedDataStdDev_);
    setObservedEvents(observedEvents_);
    setObservedEventsStdDev(observedEventsStdDev_);
}

// Takes the counts, time points and fixed parameters from the model but no measurements, so the
// observable arrays start out as NaN at full size.
ExpData::ExpData(const Model &model)
    : ExpData(model.nytrue, model.nztrue, model.nMaxEvent(),
              model.getTimepoints()) {
    fixedParameters = model.getFixedParameters();
}

// Copies through the checking constructor, so the dimension and sigma tests run again on the
// source's arrays. The members that constructor does not take are assigned by hand below; a member
// added to the class must be added here too, or copies will silently lack it.
ExpData::ExpData(const ExpData &other)
    : ExpData(other.nytrue, other.nztrue, other.nmaxevent, other.ts,
              other.observedData, other.observedDataStdDev,
              other.observedEvents, other.observedEventsStdDev) {
    fixedParameters = other.fixedParameters;
    fixedParametersPreequilibration = other.fixedParametersPreequilibration;
    fixedParametersPresimulation = other.fixedParametersPresimulation;
    presimulationTime = other.presimulationTime;
}

// ---- time points ----

void ExpData::setTimepoints(const std::vector<realtype> &ts_) {
    // Written as it + 1 < size because size() - 1 would wrap around to a huge value for an empty
    // vector.
    for (std::size_t it = 0; it + 1 < ts_.size(); ++it) {
        // strictly greater: equal neighbours and NaN pairs pass
        if (ts_[it] > ts_[it + 1])
            throw KrvException(
                "Encountered non-monotonic timepoints, please order "
                "timepoints such that they are monotonically increasing!");
    }
    const long long n =
        static_cast<long long>(ts_.size()) * static_cast<long long>(nytrue);
    // build the new arrays first, so that a failing allocation changes nothing
    std::vector<realtype> data = observedData;
    std::vector<realtype> stdDev = observedDataStdDev;
    // Entries keep their flat position, so they stay with their row number and not with their time
    // value. With nytrue 2, going from 2 to 3 time points keeps 4 entries and appends 2 NaN; going
    // down to 1 drops the last 2. An array that was empty comes out full of NaN.
    data.resize(static_cast<std::size_t>(n), getNaN());
    stdDev.resize(static_cast<std::size_t>(n), getNaN());
    std::vector<realtype> newTs = ts_;
    // Swapping vectors does not allocate, so from here on the time points and both arrays change
    // together.
    ts.swap(newTs);
    observedData.swap(data);
    observedDataStdDev.swap(stdDev);
}

const std::vector<realtype> &ExpData::getTimepoints() const { return ts; }

realtype ExpData::getTimepoint(int it) const {
    // A negative index is refused with the class's own message. The upper end is left to at(),
    // which throws the same exception type.
    if (it < 0)
        throw std::out_of_range(kIndexTimepoint);
    return ts.at(static_cast<std::size_t>(it));
}

int ExpData::nt() const { return static_cast<int>(ts.size()); }

// ---- observables ----

void ExpData::setObservedData(const std::vector<realtype> &observedData_) {
    // Runs before the assignment, so a wrong length leaves the stored data as it was. Entry (it,
    // iy) is expected at it * nytrue + iy.
    checkDataDimension(observedData_, "observedData");
    assignOrClear(observedData, observedData_);
}

void ExpData::setObservedData(const std::vector<realtype> &observedData_,
                              int iy) {
    // The lambda below reads the input without a bounds test, so this length check is what keeps
    // it inside the vector.
    if (observedData_.size() != static_cast<std::size_t>(nt()))
        throw KrvException(
            "Input observedData did not match dimensions nt (%i), was %i",
            nt(), static_cast<int>(observedData_.size()));
    // Needs the full-size array that setTimepoints creates. After the data were cleared with an
    // empty vector, this throws as long as there are time points.
    writeColumn(observedData, nt(), nytrue, iy,
                [&](int it) { return observedData_[it]; }, kIndexObservable);
}

void ExpData::setObservedDataStdDev(
    const std::vector<realtype> &observedDataStdDev_) {
    checkDataDimension(observedDataStdDev_, "observedDataStdDev");
    checkSigmaPositivity(observedDataStdDev_, "observedDataStdDev");
    assignOrClear(observedDataStdDev, observedDataStdDev_);
}

// Overwrites the entries that exist and does not create new ones: on an empty array it only tests
// the value.
void ExpData::setObservedDataStdDev(realtype stdDev) {
    checkSigmaPositivity(stdDev, "stdDev");
    for (auto &value : observedDataStdDev)
        value = stdDev;
}

void ExpData::setObservedDataStdDev(
    const std::vector<realtype> &observedDataStdDev_, int iy) {
    if (observedDataStdDev_.size() != static_cast<std::size_t>(nt()))
        throw KrvException("Input observedDataStdDev did not match "
                           "dimensions nt (%i), was %i",
                           nt(), static_cast<int>(observedDataStdDev_.size()));
    // The whole column is tested before the first write, so one bad sigma leaves the stored column
    // untouched.
    checkSigmaPositivity(observedDataStdDev_, "observedDataStdDev");
    writeColumn(observedDataStdDev, nt(), nytrue, iy,
                [&](int it) { return observedDataStdDev_[it]; },
                kIndexObservable);
}

void ExpData::setObservedDataStdDev(realtype stdDev, int iy) {
    checkSigmaPositivity(stdDev, "stdDev");
    writeColumn(observedDataStdDev, nt(), nytrue, iy,
                [&](int) { return stdDev; }, kIndexObservable);
}

const std::vector<realtype> &ExpData::getObservedData() const {
    return observedData;
}

const std::vector<realtype> &ExpData::getObservedDataStdDev() const {
    return observedDataStdDev;
}

// The address is followed by the nytrue values of that time point. It points into the vector's own
// storage, so it must not be kept across a call such as setTimepoints, which swaps that storage.
const realtype *ExpData::getObservedDataPtr(int it) const {
    return rowPtr(observedData, it, nytrue, kIndexTimepoint);
}

const realtype *ExpData::getObservedDataStdDevPtr(int it) const {
    return rowPtr(observedDataStdDev, it, nytrue, kIndexTimepoint);
}

bool ExpData::isSetObservedData(int it, int iy) const {
    return isSetEntry(observedData, it, iy, nytrue, kIndexObservable);
}

bool ExpData::isSetObservedDataStdDev(int it, int iy) const {
    return isSetEntry(observedDataStdDev, it, iy, nytrue, kIndexObservable);
}

// ---- event outputs ----

void ExpData::setObservedEvents(const std::vector<realtype> &observedEvents_) {
    checkEventsDimension(observedEvents_, "observedEvents");
    assignOrClear(observedEvents, observedEvents_);
}

void ExpData::setObservedEvents(const std::vector<realtype> &observedEvents_,
                                int iz) {
    // Takes one value per event occurrence for output iz. Unlike the observable arrays, the event
    // arrays are not resized by setTimepoints, so they must already hold nmaxevent x nztrue
    // entries, or writeColumn refuses the call.
    if (observedEvents_.size() != static_cast<std::size_t>(nmaxevent))
        throw KrvException("Input observedEvents did not match dimensions "
                           "nmaxevent (%i), was %i",
                           nmaxevent, static_cast<int>(observedEvents_.size()));
    writeColumn(observedEvents, nmaxevent, nztrue, iz,
                [&](int ie) { return observedEvents_[ie]; }, kIndexEvent);
}

void ExpData::setObservedEventsStdDev(
    const std::vector<realtype> &observedEventsStdDev_) {
    checkEventsDimension(observedEventsStdDev_, "observedEventsStdDev");
    checkSigmaPositivity(observedEventsStdDev_, "observedEventsStdDev");
    assignOrClear(observedEventsStdDev, observedEventsStdDev_);
}

// As with the observables, this fills existing entries only and leaves an empty array empty.
void ExpData::setObservedEventsStdDev(realtype stdDev) {
    checkSigmaPositivity(stdDev, "stdDev");
    for (auto &value : observedEventsStdDev)
        value = stdDev;
}

void ExpData::setObservedEventsStdDev(
    const std::vector<realtype> &observedEventsStdDev_, int iz) {
    if (observedEventsStdDev_.size() != static_cast<std::size_t>(nmaxevent))
        throw KrvException("Input observedEventsStdDev did not match "
                           "dimensions nmaxevent (%i), was %i",
                           nmaxevent,
                           static_cast<int>(observedEventsStdDev_.size()));
    checkSigmaPositivity(observedEventsStdDev_, "observedEventsStdDev");
    writeColumn(observedEventsStdDev, nmaxevent, nztrue, iz,
                [&](int ie) { return observedEventsStdDev_[ie]; },
                kIndexEvent);
}

void ExpData::setObservedEventsStdDev(realtype stdDev, int iz) {
    checkSigmaPositivity(stdDev, "stdDev");
    writeColumn(observedEventsStdDev, nmaxevent, nztrue, iz,
                [&](int) { return stdDev; }, kIndexEvent);
}

const std::vector<realtype> &ExpData::getObservedEvents() const {
    return observedEvents;
}

const std::vector<realtype> &ExpData::getObservedEventsStdDev() const {
    return observedEventsStdDev;
}

// Rows are event occurrences here, so the address is followed by the nztrue outputs of occurrence
// ie.
const realtype *ExpData::getObservedEventsPtr(int ie) const {
    return rowPtr(observedEvents, ie, nztrue, kIndexOccurrence);
}

const realtype *ExpData::getObservedEventsStdDevPtr(int ie) const {
    return rowPtr(observedEventsStdDev, ie, nztrue, kIndexOccurrence);
}

bool ExpData::isSetObservedEvents(int ie, int iz) const {
    return isSetEntry(observedEvents, ie, iz, nztrue, kIndexEvent);
}

bool ExpData::isSetObservedEventsStdDev(int ie, int iz) const {
    return isSetEntry(observedEventsStdDev, ie, iz, nztrue, kIndexEvent);
}

// ---- tests ----

void ExpData::checkDataDimension(std::vector<realtype> input,
                                 const char *fieldName) const {
    const long long full = static_cast<long long>(nt()) * nytrue;
    const auto length = static_cast<long long>(input.size());
    // With 3 time points and nytrue 2, lengths 6 and 0 pass and 3 is refused. Without time points
    // the full length is 0, so only an empty input passes.
    if (length != full && length != 0)
        throw KrvException(
            "Input %s did not match dimensions nt (%i) x nytrue (%i), was %i",
            fieldName, nt(), nytrue, static_cast<int>(input.size()));
}

void ExpData::checkEventsDimension(std::vector<realtype> input,
                                   const char *fieldName) const {
    // Depends on the two event counts alone, so changing the time points does not affect which
    // lengths are accepted.
    const long long full = static_cast<long long>(nmaxevent) * nztrue;
    const auto length = static_cast<long long>(input.size());
    if (length != full && length != 0)
        throw KrvException("Input %s did not match dimensions nmaxevent (%i) "
                           "x nztrue (%i), was %i",
                           fieldName, nmaxevent, nztrue,
                           static_cast<int>(input.size()));
}

void ExpData::checkSigmaPositivity(std::vector<realtype> sigmaVector,
                                   const char *fieldName) const {
    // Stops at the first value that is refused. An empty vector passes, as do NaN entries, which
    // lets a caller leave single sigmas out.
    for (realtype sigma : sigmaVector)
        checkSigmaPositivity(sigma, fieldName);
}

void ExpData::checkSigmaPositivity(realtype sigma,
                                   const char *fieldName) const {
    // also catches -0.0; NaN compares false and passes
    if (sigma <= 0.0)
        throw KrvException("Encountered sigma <= 0 in %s! value: %f",
                           fieldName, sigma);
}

} // namespace kirvo
