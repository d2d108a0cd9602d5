// Parameters, scales, constants, time points, parameter list and initial
// values of the model record.
#include "kirvo/model.h"

#include "kirvo/exception.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kirvo {

namespace {

// An enum class variable can hold a value outside its enumerators, for instance after a cast from
// int, so the setters check each scale with this before storing it.
bool isValidScale(ParameterScaling s) {
    return s == ParameterScaling::none || s == ParameterScaling::ln ||
           s == ParameterScaling::log10;
}

[[noreturn]] void invalidScale(ParameterScaling s) {
    throw KrvException("Invalid parameter scaling %d: must be 0 (none), 1 "
                       "(ln) or 2 (log10).",
                       static_cast<int>(s));
}

/** false when the scale is none of the three (the value is then not written) */
bool unscaleOne(ParameterScaling scale, realtype value, realtype &out) {
    switch (scale) {
    case ParameterScaling::none:
        out = value;
        return true;
    case ParameterScaling::ln:
        out = std::exp(value);
        return true;
    case ParameterScaling::log10:
        out = std::pow(10.0, value);
        return true;
    }
    // Reached only for a value outside the three enumerators; out keeps whatever it held before.
    return false;
}

} // namespace

int Model::np() const { return static_cast<int>(parameters.size()); }

int Model::nk() const { return static_cast<int>(fixedParameters.size()); }

const realtype *Model::k() const { return fixedParameters.data(); }

int Model::nt() const { return static_cast<int>(ts.size()); }

int Model::nMaxEvent() const { return nmaxevent; }

void Model::setNMaxEvent(int nmaxevent) { this->nmaxevent = nmaxevent; }

std::vector<ParameterScaling> const &Model::getParameterScale() const {
    return pscale;
}

// Applies one scale to every parameter. The stored parameter values are not converted, only
// reinterpreted: a stored 2 unscales to 2 under none and to 100 under log10.
void Model::setParameterScale(ParameterScaling pscale) {
    // an unknown scale would leave the unscaled values stale, and a run would
    // silently use parameters the caller did not give
    if (!isValidScale(pscale))
        invalidScale(pscale);
    std::fill(this->pscale.begin(), this->pscale.end(), pscale);
    unscale();
}

void Model::setParameterScale(std::vector<ParameterScaling> const &pscale) {
    // the unscaling reads one scale per parameter
    if (pscale.size() != parameters.size())
        throw KrvException("Dimension mismatch. Size of pscale does not match "
                           "number of model parameters.");
    // The whole list is checked before anything is stored, so one bad entry leaves the previous
    // scales and unscaled values in place.
    for (auto s : pscale)
        if (!isValidScale(s))
            invalidScale(s);
    this->pscale = pscale;
    unscale();
}

// Writes one value per parameter into the caller's buffer, which must hold np() elements. The
// result of unscaleOne is ignored, so an entry with an unknown scale would keep its old content.
void Model::unscaleParameters(realtype *unscaledParameters) const {
    for (size_t ip = 0; ip < parameters.size(); ++ip)
        unscaleOne(pscale.at(ip), parameters[ip], unscaledParameters[ip]);
}

// Recomputes the unscaled values from parameters and pscale. The setters for either of these end
// with this call, because the model functions are handed unscaledParameters, not parameters.
void Model::unscale() {
    // Sizing comes first because unscaleParameters writes through a raw pointer and cannot grow
    // the vector.
    unscaledParameters.resize(parameters.size(), 0.0);
    unscaleParameters(unscaledParameters.data());
}

std::vector<realtype> const &Model::getParameters() const {
    return parameters;
}

// The values are taken on the scales held in pscale: with log10, passing -1 gives an unscaled
// value of about 0.1. The number of parameters cannot change here.
void Model::setParameters(std::vector<realtype> const &p) {
    if (p.size() != parameters.size())
        throw KrvException("Dimension mismatch. Size of parameters does not "
                           "match number of model parameters.");
    parameters = p;
    unscale();
}

std::vector<realtype> const &Model::getUnscaledParameters() const {
    return unscaledParameters;
}

std::vector<realtype> const &Model::getFixedParameters() const {
    return fixedParameters;
}

// Constants carry no scale, so unlike setParameters there is nothing to recompute after the copy.
void Model::setFixedParameters(std::vector<realtype> const &k) {
    if (k.size() != fixedParameters.size())
        throw KrvException("Dimension mismatch. Size of fixedParameters does "
                           "not match number of fixed model parameters.");
    fixedParameters = k;
}

std::vector<realtype> const &Model::getTimepoints() const { return ts; }

void Model::setTimepoints(std::vector<realtype> const &ts) {
    // a NaN compares false with every neighbour, so it would let any order
    // through and its rows would silently get the states of another time
    for (auto t : ts)
        if (std::isnan(t))
            throw KrvException("Encountered NaN timepoint, please provide "
                               "numeric timepoints only!");
    // Equal neighbours pass: 0, 1, 1, 2 is accepted, while 0, 2, 1 throws. Writing it + 1 < size
    // rather than it < size - 1 keeps an empty list from wrapping the unsigned bound.
    for (size_t it = 0; it + 1 < ts.size(); ++it)
        if (ts[it] > ts[it + 1])
            throw KrvException("Encountered non-monotonic timepoints, please "
                               "order timepoints such that they are "
                               "monotonically increasing!");
    this->ts = ts;
}

// A negative idx becomes a huge size_t in the cast, so at() throws std::out_of_range for it just
// as for an index past the end.
realtype Model::t(int idx) const { return ts.at(static_cast<size_t>(idx)); }

std::vector<int> const &Model::getParameterList() const { return plist_; }

// Order and duplicates are kept as given. All indices are checked before plist_ changes, and
// initializeVectors runs after it so that it sees the new list.
void Model::setParameterList(std::vector<int> const &plist) {
    for (auto ip : plist)
        if (ip < 0 || ip >= np())
            throw KrvException("Indices in plist must be in [0..np]");
    plist_ = plist;
    initializeVectors();
}

int Model::plist(int pos) const { return plist_.at(static_cast<size_t>(pos)); }

int Model::nplist() const { return static_cast<int>(plist_.size()); }

void Model::requireSensitivitiesForAllParameters() {
    plist_.resize(parameters.size());
    for (size_t ip = 0; ip < plist_.size(); ++ip)
        plist_[ip] = static_cast<int>(ip);
    initializeVectors();
}

std::vector<realtype> const &Model::getInitialStates() const {
    return x0data;
}

// An empty vector is accepted and drops values set earlier; otherwise exactly nx entries are
// required.
void Model::setInitialStates(std::vector<realtype> const &x0) {
    if (!x0.empty() && x0.size() != static_cast<size_t>(nx))
        throw KrvException("Dimension mismatch. Size of x0 does not match "
                           "number of model states.");
    x0data = x0;
}

// Returns the values in the order of the current parameter list: sx0data itself when it is empty
// or was given for that same list, otherwise the rearranged copy.
std::vector<realtype> const &Model::getInitialStateSensitivities() const {
    if (sx0Missing_ >= 0)
        throw KrvException("Initial state sensitivities were set for another "
                           "parameter list, which lacks parameter %d of the "
                           "current one: set them for the current list, or "
                           "clear them to have them computed",
                           sx0Missing_);
    return sx0data.empty() || sx0plist_ == plist_ ? sx0data : sx0ForList_;
}

// Expects one block of nx values per entry of plist_, in list order. The list is remembered in
// sx0plist_ so that the blocks can still be matched to parameters once plist_ differs.
void Model::setInitialStateSensitivities(std::vector<realtype> const &sx0) {
    if (!sx0.empty() &&
        sx0.size() != static_cast<size_t>(nx) * plist_.size())
        throw KrvException("Dimension mismatch. Size of sx0 does not match "
                           "number of model states * number of parameter "
                           "selected for sensitivities.");
    sx0data = sx0;
    sx0plist_ = sx0.empty() ? std::vector<int>() : plist_;
    // The lists agree at this point, so the call only discards an earlier rearranged copy and
    // missing-parameter mark.
    arrangeInitialStateSensitivities();
}

// Builds sx0ForList_ by copying blocks from sx0data. With nx = 2, values a0, a1, b0, b1 given for
// list 0, 3 become b0, b1, a0, a1 for list 3, 0.
void Model::arrangeInitialStateSensitivities() {
    sx0ForList_.clear();
    sx0Missing_ = -1;
    if (sx0data.empty() || sx0plist_ == plist_)
        return;
    // each listed parameter takes the values given for it (the first
    // ones, should it have been listed twice)
    auto const block = static_cast<size_t>(nx);
    sx0ForList_.reserve(block * plist_.size());
    for (int ip : plist_) {
        auto const given =
            std::find(sx0plist_.begin(), sx0plist_.end(), ip);
        // A partial copy is of no use, so it is emptied and the first parameter without values is
        // recorded. Nothing is thrown here; getInitialStateSensitivities reports it when the
        // values are requested.
        if (given == sx0plist_.end()) {
            sx0ForList_.clear();
            sx0Missing_ = ip;
            return;
        }
        // The position in the old list times nx gives the start of the block: position 1 with nx =
        // 2 starts at element 2.
        auto const first = sx0data.begin() +
                           (given - sx0plist_.begin()) *
                               static_cast<std::ptrdiff_t>(block);
        sx0ForList_.insert(sx0ForList_.end(), first,
                           first + static_cast<std::ptrdiff_t>(block));
    }
}

realtype Model::t0() const { return tstart; }

void Model::setT0(realtype t0) { tstart = t0; }

} // namespace kirvo
