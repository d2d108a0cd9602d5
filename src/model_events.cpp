// Initial values, Heaviside flags, event outputs and event jumps of Model.
#include "kirvo/model.h"

#include "kirvo/exception.h"
#include "kirvo/rdata.h"
#include "kirvo/vector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo {

// Prepares a run at tstart in a fixed order: states, then fdx0, which does nothing unless the
// model overrides it, then the event flags.
void Model::initialize(KrvVector *x, KrvVector *dx) {
    // states first: the root functions of initHeaviside read them
    initializeStates(x);
    fdx0(x, dx);
    if (ne != 0)
        initHeaviside(x, dx);
}

// Values in x0data replace the model's own initial states altogether, and fx0 is then not called.
// x0data must hold at least nx entries, or at() throws std::out_of_range.
void Model::initializeStates(KrvVector *x) {
    if (x0data.empty()) {
        fx0(x);
        return;
    }
    for (int ix = 0; ix < nx; ++ix)
        x->at(ix) = x0data.at(ix);
}

void Model::fx0(KrvVector *x) {
    x->reset();
    fx0(x->data(), tstart, unscaledParameters.data(), fixedParameters.data());
}

void Model::fx0_fixedParameters(KrvVector *x) {
    if (!reinitFromFixedParameters)
        return;
    // no zero fill: only the states that depend on the constants change
    fx0_fixedParameters(x->data(), tstart, unscaledParameters.data(),
                        fixedParameters.data());
}

// Columns follow positions in the parameter list, while the last argument carries the model's own
// parameter index. With a list {0, 2}, column 1 holds the derivative by parameter 2.
void Model::fsx0(KrvVectorArray *sx, const KrvVector *x) {
    sx->reset();
    for (int ip = 0; ip < nplist(); ++ip)
        fsx0(sx->data(ip), tstart, x->data(), unscaledParameters.data(),
             fixedParameters.data(), plist(ip));
}

// Does not reset sx, so entries that the model function leaves alone keep their current
// sensitivities.
void Model::fsx0_fixedParameters(KrvVectorArray *sx, const KrvVector *x) {
    if (!reinitFromFixedParameters)
        return;
    for (int ip = 0; ip < nplist(); ++ip)
        fsx0_fixedParameters(sx->data(ip), tstart, x->data(),
                             unscaledParameters.data(), fixedParameters.data(),
                             plist(ip));
}

// Sets each flag from the sign of its root function at tstart: roots -0.5 and 2.0 give flags 0 and
// 1. A root of exactly 0 has no side to choose, so the run is stopped.
void Model::initHeaviside(KrvVector *x, KrvVector *dx) {
    std::vector<realtype> roots(static_cast<size_t>(std::max(ne, 0)), 0.0);
    froot(tstart, x, dx, roots.data());
    for (int ie = 0; ie < ne; ++ie) {
        realtype const r = roots.at(ie);
        if (r < 0) {
            h.at(ie) = 0.0;
        } else if (r == 0) {
            throw KrvException(
                "Simulation started in an event. This could lead to "
                "unexpected results, aborting simulation! Please specify an "
                "earlier simulation start via options.t0");
        } else {
            // r > 0, and also NaN
            h.at(ie) = 1.0;
        }
    }
}

// The integrators report 1 for a rising root, -1 for a falling one and 0 for none, so flags {0, 1}
// with {1, -1} become {1, 0}. Since the change is added, a found root must be applied exactly
// once, or the flag leaves the range 0 to 1.
void Model::updateHeaviside(std::vector<int> const &rootsfound) {
    for (int ie = 0; ie < ne; ++ie)
        h.at(ie) += rootsfound.at(ie);
}

// Undoes updateHeaviside when the backward run crosses the same event: a flag of 1 with direction
// 1 returns to 0. The pointer carries no length, so it must refer to at least ne entries.
void Model::updateHeavisideB(const int *rootsfound) {
    for (int ie = 0; ie < ne; ++ie)
        h.at(ie) -= rootsfound[ie];
}

// Leaves one value per selected parameter in stau. fdeltasx reads them, so this has to run first
// for the same event.
void Model::fstau(realtype t, int ie, const KrvVector *x,
                  const KrvVectorArray *sx) {
    std::fill(stau.begin(), stau.end(), 0.0);
    for (int ip = 0; ip < nplist(); ++ip)
        fstau(&stau.at(ip), t, x->data(), unscaledParameters.data(),
              fixedParameters.data(), h.data(), sx->data(ip), plist(ip), ie);
}

// Rows of z are nz long, so kz = 2 with nz = 3 starts at entry 6.
void Model::fz(int kz, int ie, realtype t, const KrvVector *x,
               ReturnData *rdata) {
    fz(&rdata->z.at(static_cast<size_t>(kz) * nz), ie, t, x->data(),
       unscaledParameters.data(), fixedParameters.data(), h.data());
}

void Model::frz(int kz, int ie, realtype t, const KrvVector *x,
                ReturnData *rdata) {
    frz(&rdata->rz.at(static_cast<size_t>(kz) * nz), ie, t, x->data(),
        unscaledParameters.data(), fixedParameters.data(), h.data());
}

// Entries are ordered by kz, then parameter, then output. With 2 parameters and nz = 3, kz = 1 and
// ip = 1 start at (1 * 2 + 1) * 3 = 9.
void Model::fsz(int kz, int ie, realtype t, const KrvVector *x,
                const KrvVectorArray *sx, ReturnData *rdata) {
    for (int ip = 0; ip < nplist(); ++ip)
        fsz(&rdata->sz.at((static_cast<size_t>(kz) * nplist() + ip) * nz), ie,
            t, x->data(), unscaledParameters.data(), fixedParameters.data(),
            h.data(), sx->data(ip), plist(ip));
}

void Model::fsrz(int kz, int ie, realtype t, const KrvVector *x,
                 const KrvVectorArray *sx, ReturnData *rdata) {
    for (int ip = 0; ip < nplist(); ++ip)
        fsrz(&rdata->srz.at((static_cast<size_t>(kz) * nplist() + ip) * nz),
             ie, t, x->data(), unscaledParameters.data(),
             fixedParameters.data(), h.data(), sx->data(ip), plist(ip));
}

// Zeroes the sensitivities of event ie's outputs in its current row. Outputs of other events that
// share the row keep theirs.
void Model::fsz_tf(const int *eventCounts, int ie, ReturnData *rdata) {
    auto const kz = static_cast<size_t>(eventCounts[ie]);
    for (int iz = 0; iz < nz; ++iz) {
        // z2event counts events from 1, so ie = 0 matches entries equal to 1.
        if (z2event.at(iz) != ie + 1)
            continue;
        for (int ip = 0; ip < nplist(); ++ip)
            rdata->sz.at((kz * nplist() + ip) * nz + iz) = 0.0;
    }
}

void Model::fdzdp(realtype t, int ie, const KrvVector *x) {
    std::fill(dzdp.begin(), dzdp.end(), 0.0);
    for (int ip = 0; ip < nplist(); ++ip)
        fdzdp(&dzdp.at(static_cast<size_t>(ip) * nz), ie, t, x->data(),
              unscaledParameters.data(), fixedParameters.data(), h.data(),
              plist(ip));
}

void Model::fdrzdp(realtype t, int ie, const KrvVector *x) {
    std::fill(drzdp.begin(), drzdp.end(), 0.0);
    for (int ip = 0; ip < nplist(); ++ip)
        fdrzdp(&drzdp.at(static_cast<size_t>(ip) * nz), ie, t, x->data(),
               unscaledParameters.data(), fixedParameters.data(), h.data(),
               plist(ip));
}

void Model::fdzdx(realtype t, int ie, const KrvVector *x) {
    std::fill(dzdx.begin(), dzdx.end(), 0.0);
    fdzdx(dzdx.data(), ie, t, x->data(), unscaledParameters.data(),
          fixedParameters.data(), h.data());
}

void Model::fdrzdx(realtype t, int ie, const KrvVector *x) {
    std::fill(drzdx.begin(), drzdx.end(), 0.0);
    fdrzdx(drzdx.data(), ie, t, x->data(), unscaledParameters.data(),
           fixedParameters.data(), h.data());
}

// Fills dzdx and dzdp by central differences of fz with t and the flags h held fixed, at two fz
// calls per state and per selected parameter. The differences are taken on the copies xv and pv,
// so neither the caller's state nor the model's parameters change. Only rows of event ie are
// written; the others stay 0.
void Model::fdzAtFixedTime(realtype t, int ie, const KrvVector *x) {
    std::fill(dzdx.begin(), dzdx.end(), 0.0);
    std::fill(dzdp.begin(), dzdp.end(), 0.0);
    auto const unz = static_cast<size_t>(nz);
    std::vector<realtype> xv(x->data(), x->data() + nx);
    std::vector<realtype> pv = unscaledParameters;
    std::vector<realtype> up(unz), down(unz);
    // the step that balances truncation and rounding for central differences
    realtype const rel = std::cbrt(std::numeric_limits<realtype>::epsilon());
    // d z / d v into column out (nz values), v an entry of xv or pv
    auto differentiate = [&](realtype &v, realtype *out) {
        realtype const v0 = v;
        // The step scales with the value: rel is about 6.06e-6, so v0 = 2 gives about 1.2e-5. A
        // value of 0 offers no scale and takes rel itself.
        realtype const step = rel * (v0 != 0.0 ? std::fabs(v0) : 1.0);
        std::fill(up.begin(), up.end(), 0.0);
        std::fill(down.begin(), down.end(), 0.0);
        v = v0 + step;
        // The stored value may differ from the exact v0 + step by rounding. Dividing by vUp -
        // vDown uses the distance really covered instead of twice the step.
        realtype const vUp = v;
        fz(up.data(), ie, t, xv.data(), pv.data(), fixedParameters.data(),
           h.data());
        v = v0 - step;
        realtype const vDown = v;
        fz(down.data(), ie, t, xv.data(), pv.data(), fixedParameters.data(),
           h.data());
        // Without this the next variable would be differentiated at a shifted point.
        v = v0;
        for (int iz = 0; iz < nz; ++iz)
            if (z2event.at(static_cast<size_t>(iz)) == ie + 1)
                out[iz] = (up[static_cast<size_t>(iz)] -
                           down[static_cast<size_t>(iz)]) /
                          (vUp - vDown);
    };
    for (int ix = 0; ix < nx; ++ix)
        differentiate(xv.at(static_cast<size_t>(ix)),
                      &dzdx.at(static_cast<size_t>(ix) * unz));
    for (int ip = 0; ip < nplist(); ++ip)
        differentiate(pv.at(static_cast<size_t>(plist(ip))),
                      &dzdp.at(static_cast<size_t>(ip) * unz));
}

void Model::fdeltax(int ie, realtype t, const KrvVector *x,
                    const KrvVector *xdot, const KrvVector *xdot_old) {
    std::fill(deltax.begin(), deltax.end(), 0.0);
    fdeltax(deltax.data(), t, x->data(), unscaledParameters.data(),
            fixedParameters.data(), h.data(), ie, xdot->data(),
            xdot_old->data());
}

void Model::fdeltasx(int ie, realtype t, const KrvVector *x,
                     const KrvVectorArray *sx, const KrvVector *xdot,
                     const KrvVector *xdot_old) {
    // The model function takes w as an input, and w may still hold values for another time or
    // state.
    fw(t, x->getNVector());
    std::fill(deltasx.begin(), deltasx.end(), 0.0);
    for (int ip = 0; ip < nplist(); ++ip)
        fdeltasx(&deltasx.at(static_cast<size_t>(ip) * nx), t, x->data(),
                 unscaledParameters.data(), fixedParameters.data(), h.data(),
                 w.data(), plist(ip), ie, xdot->data(), xdot_old->data(),
                 sx->data(ip), &stau.at(ip));
}

void Model::fdeltaxB(int ie, realtype t, const KrvVector *x,
                     const KrvVector *xB, const KrvVector *xdot,
                     const KrvVector *xdot_old) {
    std::fill(deltaxB.begin(), deltaxB.end(), 0.0);
    fdeltaxB(deltaxB.data(), t, x->data(), unscaledParameters.data(),
             fixedParameters.data(), h.data(), ie, xdot->data(),
             xdot_old->data(), xB->data());
}

// deltaqB holds nJ values per parameter, so ip = 2 with nJ = 4 starts at entry 8.
void Model::fdeltaqB(int ie, realtype t, const KrvVector *x,
                     const KrvVector *xB, const KrvVector *xdot,
                     const KrvVector *xdot_old) {
    std::fill(deltaqB.begin(), deltaqB.end(), 0.0);
    for (int ip = 0; ip < nplist(); ++ip)
        fdeltaqB(&deltaqB.at(static_cast<size_t>(ip) * nJ), t, x->data(),
                 unscaledParameters.data(), fixedParameters.data(), h.data(),
                 plist(ip), ie, xdot->data(), xdot_old->data(), xB->data());
}

} // namespace kirvo
