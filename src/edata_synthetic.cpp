// Synthetic noisy data: an experimental condition made from a finished run.

#include "kirvo/edata.h"

#include "kirvo/exception.h"
#include "kirvo/rdata.h"
#include "kirvo/symbolic_functions.h"

#include <cmath>
#include <cstddef>
#include <random>
#include <stdexcept>

namespace kirvo {

namespace {

/** a*b entries, none for a negative product */
std::size_t entryCount(int a, int b) {
    const long long n = static_cast<long long>(a) * b;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

/** @throws std::out_of_range unless 0 <= index < size */
std::size_t tested(long long index, std::size_t size, const char *what) {
    if (index < 0 || static_cast<unsigned long long>(index) >= size)
        throw std::out_of_range(what);
    return static_cast<std::size_t>(index);
}

/** the sigma of entry (row, col): one per column, or one per entry */
realtype sigmaOf(const std::vector<realtype> &sigma, int ncols, int row,
                 int col, const char *what) {
    const long long index =
        sigma.size() == static_cast<std::size_t>(ncols)
            ? col
            : col + static_cast<long long>(row) * ncols;
    return sigma[tested(index, sigma.size(), what)];
}

/**
 * value plus one draw of N(0, sigma). The distribution requires sigma > 0,
 * which a NaN sigma (accepted as "not given") does not meet: such an entry
 * stays unmeasured instead of drawing from an invalid distribution.
 */
realtype noisy(realtype value, realtype sigma, std::mt19937 &generator) {
    if (std::isnan(sigma))
        return getNaN();
    std::normal_distribution<realtype> noise(0.0, sigma);
    return value + noise(generator);
}

/**
 * An infinite sigma would make the measurement infinite: refused by name,
 * like a sigma <= 0 (-Inf is one of those). NaN stays "not given".
 */
void refuseInfiniteSigma(const std::vector<realtype> &sigma,
                         const char *name) {
    for (realtype s : sigma)
        if (std::isinf(s))
            throw KrvException("Encountered infinite sigma in %s! value: %f",
                               name, s);
}

const char *const kSimulatedObservable =
    "ExpData: observable index outside the result record";
const char *const kSimulatedEvent =
    "ExpData: event output index outside the result record";

} // namespace

ExpData::ExpData(const ReturnData &rdata, realtype sigmaY, realtype sigmaZ)
    : ExpData(rdata,
              std::vector<realtype>(entryCount(rdata.nt, rdata.nytrue), sigmaY),
              std::vector<realtype>(entryCount(rdata.nmaxevent, rdata.nztrue),
                                    sigmaZ)) {}

ExpData::ExpData(const ReturnData &rdata, std::vector<realtype> sigmaY,
                 std::vector<realtype> sigmaZ)
    : ExpData(rdata.nytrue, rdata.nztrue, rdata.nmaxevent, rdata.ts) {
    const std::size_t perTimepointY = entryCount(nytrue, 1);
    const std::size_t allY = entryCount(nytrue, nt());
    if (sigmaY.size() != perTimepointY && sigmaY.size() != allY)
        throw KrvException("Dimension of sigma_y must be %d or %d, was %d",
                           nytrue, static_cast<int>(allY),
                           static_cast<int>(sigmaY.size()));
    const std::size_t perOccurrenceZ = entryCount(nztrue, 1);
    const std::size_t allZ = entryCount(nztrue, nmaxevent);
    if (sigmaZ.size() != perOccurrenceZ && sigmaZ.size() != allZ)
        throw KrvException("Dimension of sigma_z must be %d or %d, was %d",
                           nztrue, static_cast<int>(allZ),
                           static_cast<int>(sigmaZ.size()));

    std::random_device seedSource("/dev/urandom");
    std::mt19937 generator(seedSource());

    checkSigmaPositivity(sigmaY, "sigma_y");
    checkSigmaPositivity(sigmaZ, "sigma_z");
    refuseInfiniteSigma(sigmaY, "sigma_y");
    refuseInfiniteSigma(sigmaZ, "sigma_z");

    // draws in this order: observable by observable, time points inside,
    // then the event outputs likewise
    for (int iy = 0; iy < nytrue; ++iy) {
        for (int it = 0; it < nt(); ++it) {
            const realtype sigma =
                sigmaOf(sigmaY, nytrue, it, iy, kSimulatedObservable);
            // the record's rows are ny long (second-order blocks included)
            const realtype value =
                rdata.y[tested(static_cast<long long>(it) * rdata.ny + iy,
                               rdata.y.size(), kSimulatedObservable)];
            const std::size_t at =
                tested(static_cast<long long>(it) * nytrue + iy,
                       observedData.size(), kSimulatedObservable);
            observedData[at] = noisy(value, sigma, generator);
            observedDataStdDev[at] = sigma;
        }
    }

    observedEvents.assign(allZ, getNaN());
    observedEventsStdDev.assign(allZ, getNaN());
    for (int iz = 0; iz < nztrue; ++iz) {
        for (int ie = 0; ie < nmaxevent; ++ie) {
            const realtype sigma =
                sigmaOf(sigmaZ, nztrue, ie, iz, kSimulatedEvent);
            const realtype value =
                rdata.z[tested(static_cast<long long>(ie) * rdata.nz + iz,
                               rdata.z.size(), kSimulatedEvent)];
            const std::size_t at =
                tested(static_cast<long long>(ie) * nztrue + iz,
                       observedEvents.size(), kSimulatedEvent);
            observedEvents[at] = noisy(value, sigma, generator);
            observedEventsStdDev[at] = sigma;
        }
    }
}

} // namespace kirvo
