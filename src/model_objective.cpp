/*
 * Turns the simulated states at one output time or event into observables, standard deviations,
 * log-likelihood, gradient and residuals in ReturnData. Model functions fill member buffers with
 * partial derivatives, and the chain rule methods multiply them together with gemm. These buffers
 * hold one time or event at a time, so the order matters: outputs and standard deviations, then
 * the derivatives of the objective, then fdJydp or fdJzdp, and finally fsJy or fsJz in forward
 * runs. A NaN measurement stands for a missing one and adds nothing to the objective.
 */
#include "kirvo/model.h"

#include "kirvo/edata.h"
#include "kirvo/kirvo_blas.h"
#include "kirvo/rdata.h"
#include "kirvo/symbolic_functions.h"
#include "kirvo/vector.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kirvo {

namespace {

using index_t = long long;

const char *const kRange = "objective: index out of range";

/** @return &v[start], after testing that [start, start + len) lies in v */
template <typename T>
T *span(std::vector<T> &v, index_t start, index_t len) {
    // A range that ends exactly at the end passes: with 6 entries, start 4 and length 2 are
    // accepted, start 5 and length 2 throw. An empty range may start at v.size(), so the result
    // must not be read when len is 0.
    if (start < 0 || len < 0 ||
        start + len > static_cast<index_t>(v.size()))
        throw std::out_of_range(kRange);
    return v.data() + start;
}

template <typename T>
const T *span(std::vector<T> const &v, index_t start, index_t len) {
    // The same test for read-only arrays, so that a const ReturnData or ExpData can be read
    // without a cast.
    if (start < 0 || len < 0 ||
        start + len > static_cast<index_t>(v.size()))
        throw std::out_of_range(kRange);
    return v.data() + start;
}

// One-entry form of span, so a negative index throws instead of turning into a huge unsigned one.
template <typename T> T &elem(std::vector<T> &v, index_t i) {
    return *span(v, i, 1);
}

template <typename T> T const &elem(std::vector<T> const &v, index_t i) {
    return *span(v, i, 1);
}

/**
 * C = A B + beta C, column-major, A M by K, B K by N. Empty products are
 * handled here so that BLAS never sees a leading dimension of 0.
 */
void gemm(int M, int N, int K, const realtype *A, const realtype *B,
          realtype beta, realtype *C) {
    if (M <= 0 || N <= 0)
        return;
    // With no inner dimension the product is zero and only beta * C remains. A model without
    // states relies on this: in fsy, K = nx = 0 and beta = 1 leave the parameter part of sy
    // untouched.
    if (K <= 0) {
        // beta = 0 assigns zero outright, since multiplying would keep a NaN that C already holds.
        if (beta != 1.0)
            for (index_t i = 0; i < static_cast<index_t>(M) * N; ++i)
                C[i] = (beta == 0.0) ? 0.0 : beta * C[i];
        return;
    }
    // The leading dimensions are M for A and C and K for B, so the matrices must be stored without
    // gaps between columns.
    kirvo_dgemm(BLASLayout::colMajor, BLASTranspose::noTrans,
                BLASTranspose::noTrans, M, N, K, 1.0, A, M, B, K, beta, C, M);
}

} // namespace

// ---- accessors into the record ----

const realtype *Model::getx(int it, const ReturnData *rdata) const {
    return span(rdata->x, static_cast<index_t>(it) * nx, nx);
}

// One time point takes nx by nplist values, column-major, so the returned pointer can go straight
// into gemm as the state sensitivity matrix.
const realtype *Model::getsx(int it, const ReturnData *rdata) const {
    const index_t len = static_cast<index_t>(nx) * nplist();
    return span(rdata->sx, it * len, len);
}

const realtype *Model::gety(int it, const ReturnData *rdata) const {
    return span(rdata->y, static_cast<index_t>(it) * ny, ny);
}

const realtype *Model::getz(int kz, const ReturnData *rdata) const {
    return span(rdata->z, static_cast<index_t>(kz) * nz, nz);
}

const realtype *Model::getrz(int kz, const ReturnData *rdata) const {
    return span(rdata->rz, static_cast<index_t>(kz) * nz, nz);
}

// Uses the layout that fsz writes: with 2 parameters and nz = 3, kz = 0 and ip = 1 start at entry
// 3.
const realtype *Model::getsz(int kz, int ip, const ReturnData *rdata) const {
    return span(rdata->sz,
                (static_cast<index_t>(kz) * nplist() + ip) * nz, nz);
}

const realtype *Model::getsrz(int kz, int ip, const ReturnData *rdata) const {
    return span(rdata->srz,
                (static_cast<index_t>(kz) * nplist() + ip) * nz, nz);
}

// The time comes from the record, so rdata->ts must be filled before the methods below that take
// an output index.
realtype Model::gett(int it, const ReturnData *rdata) const {
    return elem(rdata->ts, it);
}

// ---- measurements ----

void Model::getmy(int it, const ExpData *edata) {
    // A null row pointer means that there is no data for this time, and my then becomes NaN
    // throughout. The same happens without any ExpData.
    if (edata && edata->getObservedDataPtr(it)) {
        // The row offset uses the data's own nytrue, while the loop runs over the model's; the
        // data must therefore have at least as many observables as the model.
        const index_t row = static_cast<index_t>(it) * edata->nytrue;
        for (int iyt = 0; iyt < nytrue; ++iyt)
            my.at(iyt) = elem(edata->getObservedData(), row + iyt);
        return;
    }
    std::fill(my.begin(), my.end(), getNaN());
}

// Fills mz for row kz, with NaN for missing data. mz stays in place afterwards, and fJrz and
// fdJrzdsigma read it without loading it again.
void Model::getmz(int kz, const ExpData *edata) {
    if (edata && edata->getObservedEventsPtr(kz)) {
        const index_t row = static_cast<index_t>(kz) * edata->nztrue;
        for (int izt = 0; izt < nztrue; ++izt)
            mz.at(izt) = elem(edata->getObservedEvents(), row + izt);
        return;
    }
    std::fill(mz.begin(), mz.end(), getNaN());
}

// ---- observables ----

void Model::fy(int it, ReturnData *rdata) {
    // Without observables there is no row to write, and the model need not implement the raw fy.
    if (!ny)
        return;
    realtype *y = span(rdata->y, static_cast<index_t>(it) * ny, ny);
    fy(y, gett(it, rdata), getx(it, rdata), unscaledParameters.data(),
       fixedParameters.data(), h.data());
}

// Leaves the direct parameter dependence of the observables in dydp, one column of ny values per
// selected parameter. The dependence through the states is added later, in fsy.
void Model::fdydp(int it, ReturnData *rdata) {
    if (!ny)
        return;
    std::fill(dydp.begin(), dydp.end(), 0.0);
    const realtype t = gett(it, rdata);
    const realtype *x = getx(it, rdata);
    for (int ip = 0; ip < nplist(); ++ip)
        fdydp(span(dydp, static_cast<index_t>(ip) * ny, ny), t, x,
              unscaledParameters.data(), fixedParameters.data(), h.data(),
              plist(ip));
}

// Fills the ny by nx matrix that fsy and fdJydx multiply with, for this output time only.
void Model::fdydx(int it, ReturnData *rdata) {
    if (!ny)
        return;
    std::fill(dydx.begin(), dydx.end(), 0.0);
    fdydx(span(dydx, 0, static_cast<index_t>(ny) * nx), gett(it, rdata),
          getx(it, rdata), unscaledParameters.data(), fixedParameters.data(),
          h.data());
}

// Total derivative sy = dydp + dydx * sx, so fdydp and fdydx must have run for the same output
// time. With one observable, dydp = 0.5, dydx = 2 and sx = 3 give 6.5.
void Model::fsy(int it, ReturnData *rdata) {
    if (!ny)
        return;
    const index_t len = static_cast<index_t>(ny) * nplist();
    realtype *sy = span(rdata->sy, it * len, len);
    // dydp is empty when no parameter is selected; gemm then returns at once as well, because
    // nplist() is 0.
    if (!dydp.empty()) {
        const realtype *src = span(dydp, 0, len);
        std::copy(src, src + len, sy);
    }
    // beta = 1 adds the state part to the copy of dydp made above. With 0 that copy would be lost.
    gemm(ny, nplist(), nx, span(dydx, 0, static_cast<index_t>(ny) * nx),
         getsx(it, rdata), 1.0, sy);
}

// ---- standard deviations ----

void Model::fsigmay(int it, ReturnData *rdata, const ExpData *edata) {
    // The member sigmay is what fJy and its derivatives read, so this has to run before them for
    // the same output time.
    if (!ny)
        return;
    std::fill(sigmay.begin(), sigmay.end(), 0.0);
    fsigmay(sigmay.data(), gett(it, rdata), unscaledParameters.data(),
            fixedParameters.data());
    // A measured standard deviation takes precedence over the model's. Only the first nytrue
    // entries of the row are stored, although rows in rdata are ny long.
    for (int iyt = 0; iyt < nytrue; ++iyt) {
        if (edata && edata->isSetObservedDataStdDev(it, iyt))
            sigmay.at(iyt) =
                elem(edata->getObservedDataStdDev(),
                     static_cast<index_t>(it) * edata->nytrue + iyt);
        elem(rdata->sigmay, static_cast<index_t>(it) * ny + iyt) =
            sigmay.at(iyt);
    }
}

void Model::fdsigmaydp(int it, ReturnData *rdata, const ExpData *edata) {
    if (!ny)
        return;
    std::fill(dsigmaydp.begin(), dsigmaydp.end(), 0.0);
    const realtype t = gett(it, rdata);
    for (int ip = 0; ip < nplist(); ++ip)
        fdsigmaydp(span(dsigmaydp, static_cast<index_t>(ip) * ny, ny), t,
                   unscaledParameters.data(), fixedParameters.data(),
                   plist(ip));
    // a measured standard deviation does not depend on the parameters
    if (edata)
        for (int iyt = 0; iyt < nytrue; ++iyt)
            if (edata->isSetObservedDataStdDev(it, iyt))
                for (int ip = 0; ip < nplist(); ++ip)
                    elem(dsigmaydp, iyt + static_cast<index_t>(ip) * ny) = 0.0;
    // Empty without selected parameters, in which case there is no block to store.
    if (!dsigmaydp.empty()) {
        const auto len = static_cast<index_t>(dsigmaydp.size());
        std::copy(dsigmaydp.begin(), dsigmaydp.end(),
                  span(rdata->ssigmay,
                       static_cast<index_t>(it) * ny * nplist(), len));
    }
}

// Evaluates sigmaz for all outputs, then stores only those that belong to event ie. The row is the
// event's current count, eventCounts[ie].
void Model::fsigmaz(realtype t, int ie, const int *eventCounts,
                    ReturnData *rdata, const ExpData *edata) {
    const int kz = eventCounts[ie];
    std::fill(sigmaz.begin(), sigmaz.end(), 0.0);
    fsigmaz(sigmaz.data(), t, unscaledParameters.data(),
            fixedParameters.data());
    for (int izt = 0; izt < nztrue; ++izt) {
        // Events can share a row number, so entries of other events are left alone. With z2event =
        // {1, 2}, ie = 0 stores output 0 only.
        if (z2event.at(izt) != ie + 1)
            continue;
        if (edata && edata->isSetObservedEventsStdDev(kz, izt))
            sigmaz.at(izt) =
                elem(edata->getObservedEventsStdDev(),
                     static_cast<index_t>(kz) * edata->nztrue + izt);
        elem(rdata->sigmaz, static_cast<index_t>(kz) * nz + izt) =
            sigmaz.at(izt);
    }
}

// Runs after the event is known, since only outputs of event ie lose their derivative to a
// measured value. The result stays in dsigmazdp for fdJzdp.
void Model::fdsigmazdp(realtype t, int ie, const int *eventCounts,
                       ReturnData *rdata, const ExpData *edata) {
    const int kz = eventCounts[ie];
    std::fill(dsigmazdp.begin(), dsigmazdp.end(), 0.0);
    for (int ip = 0; ip < nplist(); ++ip)
        fdsigmazdp(span(dsigmazdp, static_cast<index_t>(ip) * nz, nz), t,
                   unscaledParameters.data(), fixedParameters.data(),
                   plist(ip));
    // A standard deviation taken from the data is a constant, so its row is zeroed across the
    // parameters.
    if (edata)
        for (int izt = 0; izt < nztrue; ++izt)
            if (z2event.at(izt) == ie + 1 &&
                edata->isSetObservedEventsStdDev(kz, izt))
                for (int ip = 0; ip < nplist(); ++ip)
                    elem(dsigmazdp, izt + static_cast<index_t>(ip) * nz) = 0.0;
    if (!dsigmazdp.empty()) {
        const auto len = static_cast<index_t>(dsigmazdp.size());
        std::copy(dsigmazdp.begin(), dsigmazdp.end(),
                  span(rdata->ssigmaz,
                       static_cast<index_t>(kz) * nz * nplist(), len));
    }
}

// ---- objective terms ----

void Model::fJy(int it, ReturnData *rdata, const ExpData *edata) {
    // nJ components are reserved because the model function may write more than the first; only
    // component 0 enters the log-likelihood.
    std::vector<realtype> nllh(static_cast<std::size_t>(std::max(nJ, 0)), 0.0);
    getmy(it, edata);
    for (int iyt = 0; iyt < nytrue; ++iyt) {
        if (isNaN(my.at(iyt)))
            continue;
        // the generated function writes component 0 at least
        elem(nllh, 0);
        std::fill(nllh.begin(), nllh.end(), 0.0);
        fJy(nllh.data(), iyt, unscaledParameters.data(),
            fixedParameters.data(), gety(it, rdata), sigmay.data(), my.data());
        // The model function returns a negative log-likelihood, hence the minus sign. llh
        // accumulates over output times, so a second call for the same time would count it twice.
        rdata->llh -= nllh.at(0);
    }
}

// Event counterpart of fJy: reads z from the record and sigmaz from the member, so fz and fsigmaz
// must have run for this row. It also leaves mz loaded for fJrz.
void Model::fJz(int kz, ReturnData *rdata, const ExpData *edata) {
    std::vector<realtype> nllh(static_cast<std::size_t>(std::max(nJ, 0)), 0.0);
    getmz(kz, edata);
    for (int izt = 0; izt < nztrue; ++izt) {
        if (isNaN(mz.at(izt)))
            continue;
        elem(nllh, 0);
        std::fill(nllh.begin(), nllh.end(), 0.0);
        fJz(nllh.data(), izt, unscaledParameters.data(),
            fixedParameters.data(), getz(kz, rdata), sigmaz.data(), mz.data());
        rdata->llh -= nllh.at(0);
    }
}

// Adds the term for the root value rz. It does not load measurements, so mz must still hold row
// kz, as it does right after fJz for the same kz.
void Model::fJrz(int kz, ReturnData *rdata, const ExpData *) {
    std::vector<realtype> nllh(static_cast<std::size_t>(std::max(nJ, 0)), 0.0);
    const realtype *rz = getrz(kz, rdata);
    for (int izt = 0; izt < nztrue; ++izt) {
        if (isNaN(mz.at(izt)))
            continue;
        elem(nllh, 0);
        std::fill(nllh.begin(), nllh.end(), 0.0);
        fJrz(nllh.data(), izt, unscaledParameters.data(),
             fixedParameters.data(), rz, sigmaz.data());
        rdata->llh -= nllh.at(0);
    }
}

// ---- derivatives by observables and standard deviations ----

void Model::fdJydy(int it, const ReturnData *rdata, const ExpData *edata) {
    // The blocks of skipped observables stay at zero, so no derivative from an earlier output time
    // is left in them.
    std::fill(dJydy.begin(), dJydy.end(), 0.0);
    getmy(it, edata);
    // One block of nJ by ny values per true observable: with nJ = 1 and ny = 2, iyt = 1 starts at
    // entry 2.
    const index_t block = static_cast<index_t>(nJ) * ny;
    for (int iyt = 0; iyt < nytrue; ++iyt)
        if (!isNaN(my.at(iyt)))
            fdJydy(span(dJydy, iyt * block, block), iyt,
                   unscaledParameters.data(), fixedParameters.data(),
                   gety(it, rdata), sigmay.data(), my.data());
}

// Same block layout as dJydy, so that fdJydp can pair the two: one with dydp, the other with
// dsigmaydp.
void Model::fdJydsigma(int it, const ReturnData *rdata, const ExpData *edata) {
    std::fill(dJydsigma.begin(), dJydsigma.end(), 0.0);
    getmy(it, edata);
    const index_t block = static_cast<index_t>(nJ) * ny;
    for (int iyt = 0; iyt < nytrue; ++iyt)
        if (!isNaN(my.at(iyt)))
            fdJydsigma(span(dJydsigma, iyt * block, block), iyt,
                       unscaledParameters.data(), fixedParameters.data(),
                       gety(it, rdata), sigmay.data(), my.data());
}

// Derivative by the event outputs, one nJ by nz block per true output. fdJzdp and fdJzdx read it,
// so it has to be current for kz before they run.
void Model::fdJzdz(int kz, const ReturnData *rdata, const ExpData *edata) {
    std::fill(dJzdz.begin(), dJzdz.end(), 0.0);
    getmz(kz, edata);
    const index_t block = static_cast<index_t>(nJ) * nz;
    for (int izt = 0; izt < nztrue; ++izt)
        if (!isNaN(mz.at(izt)))
            fdJzdz(span(dJzdz, izt * block, block), izt,
                   unscaledParameters.data(), fixedParameters.data(),
                   getz(kz, rdata), sigmaz.data(), mz.data());
}

// Needed for the parameter derivative only, where fdJzdp multiplies it with dsigmazdp.
void Model::fdJzdsigma(int kz, const ReturnData *rdata, const ExpData *edata) {
    std::fill(dJzdsigma.begin(), dJzdsigma.end(), 0.0);
    getmz(kz, edata);
    const index_t block = static_cast<index_t>(nJ) * nz;
    for (int izt = 0; izt < nztrue; ++izt)
        if (!isNaN(mz.at(izt)))
            fdJzdsigma(span(dJzdsigma, izt * block, block), izt,
                       unscaledParameters.data(), fixedParameters.data(),
                       getz(kz, rdata), sigmaz.data(), mz.data());
}

// Loads mz itself, which fdJrzdsigma then relies on when it follows for the same kz.
void Model::fdJrzdz(int kz, const ReturnData *rdata, const ExpData *edata) {
    std::fill(dJrzdz.begin(), dJrzdz.end(), 0.0);
    getmz(kz, edata);
    const index_t block = static_cast<index_t>(nJ) * nz;
    for (int izt = 0; izt < nztrue; ++izt)
        if (!isNaN(mz.at(izt)))
            fdJrzdz(span(dJrzdz, izt * block, block), izt,
                    unscaledParameters.data(), fixedParameters.data(),
                    getrz(kz, rdata), sigmaz.data());
}

// Reads mz as the last loading call left it, so a method that calls getmz for the same kz has to
// come first.
void Model::fdJrzdsigma(int kz, const ReturnData *rdata, const ExpData *) {
    std::fill(dJrzdsigma.begin(), dJrzdsigma.end(), 0.0);
    const index_t block = static_cast<index_t>(nJ) * nz;
    for (int izt = 0; izt < nztrue; ++izt)
        if (!isNaN(mz.at(izt)))
            fdJrzdsigma(span(dJrzdsigma, izt * block, block), izt,
                        unscaledParameters.data(), fixedParameters.data(),
                        getrz(kz, rdata), sigmaz.data());
}

// ---- chain rule to parameters and states ----

namespace {

/** sllh / s2llh -= G, G nJ by nplist column-major */
void gradientUpdate(std::vector<realtype> const &G, int nJ, int nplist,
                    ReturnData *rdata) {
    // G is the derivative of the negative log-likelihood, so it is subtracted, in line with llh.
    // Entry (iJ, ip) sits at iJ + ip * nJ: with nJ = 3, component 1 of parameter 2 is entry 7.
    for (int iJ = 0; iJ < nJ; ++iJ)
        for (int ip = 0; ip < nplist; ++ip)
            rdata->subtractObjectiveDerivative(
                iJ, ip, elem(G, iJ + static_cast<index_t>(ip) * nJ));
}

} // namespace

// Sums dJydy * dydp + dJydsigma * dsigmaydp over the measured observables. The four factors must
// have been computed for this output time beforehand. States are left out here: forward runs add
// them in fsJy, which reads the member dJydp.
void Model::fdJydp(int it, const ExpData *edata, ReturnData *rdata) {
    getmy(it, edata);
    std::fill(dJydp.begin(), dJydp.end(), 0.0);
    const int np_ = nplist();
    const index_t block = static_cast<index_t>(nJ) * ny;
    realtype *out = span(dJydp, 0, static_cast<index_t>(nJ) * np_);
    for (int iyt = 0; iyt < nytrue; ++iyt) {
        if (isNaN(my.at(iyt)))
            continue;
        // beta = 1 accumulates over the observables, which is why dJydp is cleared before the
        // loop.
        gemm(nJ, np_, ny, span(dJydy, iyt * block, block),
             span(dydp, 0, static_cast<index_t>(ny) * np_), 1.0, out);
        gemm(nJ, np_, ny, span(dJydsigma, iyt * block, block),
             span(dsigmaydp, 0, static_cast<index_t>(ny) * np_), 1.0, out);
    }
    // forward runs add the state part first, in fsJy
    if (rdata->sensi_meth == SensitivityMethod::adjoint && ny != 0)
        gradientUpdate(dJydp, nJ, np_, rdata);
}

// Adds dJydy * dydx into block it of the caller's array. Nothing is cleared here, so the array
// must start at zero and each output time may be added only once. There is no sigma term, because
// fsigmay does not take the states.
void Model::fdJydx(std::vector<realtype> *dJydx, int it, const ExpData *edata,
                   const ReturnData *) {
    getmy(it, edata);
    const index_t block = static_cast<index_t>(nJ) * ny;
    const index_t out = static_cast<index_t>(nJ) * nx;
    for (int iyt = 0; iyt < nytrue; ++iyt) {
        if (isNaN(my.at(iyt)))
            continue;
        gemm(nJ, nx, ny, span(dJydy, iyt * block, block),
             span(dydx, 0, static_cast<index_t>(ny) * nx), 1.0,
             span(*dJydx, it * out, out));
    }
}

// Total gradient for forward sensitivities: dJydx * sx plus the parameter part in dJydp. fdJydp
// must have run last for the same output time, since dJydp holds a single time point.
void Model::fsJy(int it, std::vector<realtype> const &dJydx,
                 ReturnData *rdata) {
    const int np_ = nplist();
    std::vector<realtype> T(static_cast<std::size_t>(std::max(nJ, 0)) * np_,
                            0.0);
    const index_t blockx = static_cast<index_t>(nJ) * nx;
    const index_t blocksx = static_cast<index_t>(nx) * np_;
    // beta = 0 overwrites T, and for a model without states it leaves zeros, so that only dJydp
    // counts.
    gemm(nJ, np_, nx, span(dJydx, it * blockx, blockx),
         span(rdata->sx, it * blocksx, blocksx), 0.0, T.data());
    for (std::size_t i = 0; i < T.size(); ++i)
        T[i] += elem(dJydp, static_cast<index_t>(i));
    gradientUpdate(T, nJ, np_, rdata);
}

// Parameter part of the event objective, kept in dJzdp for fsJz. dzdp and dsigmazdp must belong to
// the same event, and dzdp may come from fdzdp or fdzAtFixedTime.
void Model::fdJzdp(int kz, realtype t, const ExpData *edata,
                   const ReturnData *rdata) {
    getmz(kz, edata);
    std::fill(dJzdp.begin(), dJzdp.end(), 0.0);
    const int np_ = nplist();
    const index_t block = static_cast<index_t>(nJ) * nz;
    const index_t bp = static_cast<index_t>(nz) * np_;
    realtype *out = span(dJzdp, 0, static_cast<index_t>(nJ) * np_);
    for (int izt = 0; izt < nztrue; ++izt) {
        if (isNaN(mz.at(izt)))
            continue;
        // rdata->ts must not be empty: index -1 makes elem throw.
        const realtype tlast =
            elem(rdata->ts, static_cast<index_t>(rdata->ts.size()) - 1);
        gemm(nJ, np_, nz, span(dJzdz, izt * block, block),
             span(dzdp, 0, bp), 1.0, out);
        gemm(nJ, np_, nz, span(dJzdsigma, izt * block, block),
             span(dsigmazdp, 0, bp), 1.0, out);
        // at the last output time the root value's term counts as well
        if (!(t < tlast)) {
            // These root terms use the same sigma derivatives but drzdp in place of dzdp. If the
            // last output time is 10, t = 10 adds them and t = 9.5 does not.
            gemm(nJ, np_, nz, span(dJrzdsigma, izt * block, block),
                 span(dsigmazdp, 0, bp), 1.0, out);
            gemm(nJ, np_, nz, span(dJrzdz, izt * block, block),
                 span(drzdp, 0, bp), 1.0, out);
        }
    }
}

// State part of the event objective, added to block kz of the caller's array, which must therefore
// start at zero. fsigmaz does not take the states, so only dzdx and, at the end, drzdx contribute.
void Model::fdJzdx(std::vector<realtype> *dJzdx, int kz, realtype t,
                   const ExpData *edata, const ReturnData *rdata) {
    getmz(kz, edata);
    const index_t block = static_cast<index_t>(nJ) * nz;
    const index_t bx = static_cast<index_t>(nz) * nx;
    const index_t out = static_cast<index_t>(nJ) * nx;
    for (int izt = 0; izt < nztrue; ++izt) {
        if (isNaN(mz.at(izt)))
            continue;
        const realtype tlast =
            elem(rdata->ts, static_cast<index_t>(rdata->ts.size()) - 1);
        gemm(nJ, nx, nz, span(dJzdz, izt * block, block), span(dzdx, 0, bx),
             1.0, span(*dJzdx, kz * out, out));
        if (!(t < tlast))
            gemm(nJ, nx, nz, span(dJrzdz, izt * block, block),
                 span(drzdx, 0, bx), 1.0, span(*dJzdx, kz * out, out));
    }
}

// Event counterpart of fsJy, but with the sensitivities passed in: those at the event are not the
// ones stored in rdata->sx for an output time.
void Model::fsJz(int kz, std::vector<realtype> const &dJzdx,
                 KrvVectorArray *sx, ReturnData *rdata) {
    const int np_ = nplist();
    std::vector<realtype> T(static_cast<std::size_t>(std::max(nJ, 0)) * np_,
                            0.0);
    // the sensitivities as one nx by nplist column-major matrix
    std::vector<realtype> S(static_cast<std::size_t>(nx) * np_, 0.0);
    // sx keeps its columns as separate vectors, while gemm wants one contiguous block, so they are
    // packed first: entry (ix, ip) goes to ip * nx + ix.
    for (int ip = 0; ip < np_; ++ip)
        for (int ix = 0; ix < nx; ++ix)
            S[static_cast<std::size_t>(ip) * nx + ix] = sx->at(ix, ip);
    const index_t blockx = static_cast<index_t>(nJ) * nx;
    gemm(nJ, np_, nx, span(dJzdx, kz * blockx, blockx), S.data(), 1.0,
         T.data());
    for (std::size_t i = 0; i < T.size(); ++i)
        T[i] += elem(dJzdp, static_cast<index_t>(i));
    gradientUpdate(T, nJ, np_, rdata);
}

// ---- residuals ----

void Model::fres(int it, ReturnData *rdata, const ExpData *edata) {
    if (!edata || rdata->res.empty())
        return;
    edata->getObservedDataPtr(it);
    for (int iyt = 0; iyt < nytrue; ++iyt) {
        if (!edata->isSetObservedData(it, iyt))
            continue;
        const realtype m =
            elem(edata->getObservedData(),
                 static_cast<index_t>(it) * edata->nytrue + iyt);
        // y and sigmay have rows of ny entries but res has rows of nytrue, so the two offsets
        // differ when ny is larger. For example, y = 3, m = 2 and sigma = 0.5 give a residual of
        // 2.
        const index_t iy = static_cast<index_t>(it) * ny + iyt;
        elem(rdata->res, static_cast<index_t>(it) * nytrue + iyt) =
            (elem(rdata->y, iy) - m) / elem(rdata->sigmay, iy);
    }
}

// Adds the squared residuals of one output time to chi2, so it belongs after fres and may run only
// once per time. Entries that fres skipped are read as they stand.
void Model::fchi2(int it, ReturnData *rdata) {
    if (rdata->res.empty())
        return;
    for (int iyt = 0; iyt < nytrue; ++iyt) {
        const realtype r =
            elem(rdata->res, static_cast<index_t>(it) * nytrue + iyt);
        rdata->chi2 += r * r;
    }
}

// Divides the observable sensitivities by sigma, which is treated as a constant here. fsy and
// fsigmay must have filled rdata for this time.
void Model::fsres(int it, ReturnData *rdata, const ExpData *edata) {
    if (!edata || rdata->sres.empty())
        return;
    const int np_ = nplist();
    for (int iyt = 0; iyt < nytrue; ++iyt) {
        if (!edata->isSetObservedData(it, iyt))
            continue;
        const realtype sigma =
            elem(rdata->sigmay, static_cast<index_t>(it) * ny + iyt);
        // In sres the parameter index runs fastest, in sy the observable index. With it = 1, ny =
        // nytrue = 2, 3 parameters, iyt = 0 and ip = 2, entry 10 of sy goes to entry 8 of sres.
        for (int ip = 0; ip < np_; ++ip)
            elem(rdata->sres,
                 (static_cast<index_t>(it) * nytrue + iyt) * np_ + ip) =
                elem(rdata->sy,
                     (static_cast<index_t>(it) * np_ + ip) * ny + iyt) /
                sigma;
    }
}

// Adds the outer product of each residual's sensitivity row to FIM: a row {1, 2} contributes {1,
// 2, 2, 4}. It needs fsres first and accumulates over output times, so each time may be added only
// once.
void Model::fFIM(int it, ReturnData *rdata) {
    if (rdata->sres.empty())
        return;
    const int np_ = nplist();
    for (int iyt = 0; iyt < nytrue; ++iyt) {
        const index_t row = (static_cast<index_t>(it) * nytrue + iyt) * np_;
        for (int ip = 0; ip < np_; ++ip)
            for (int jp = 0; jp < np_; ++jp)
                elem(rdata->FIM, ip + static_cast<index_t>(jp) * np_) +=
                    elem(rdata->sres, row + ip) * elem(rdata->sres, row + jp);
    }
}

} // namespace kirvo
