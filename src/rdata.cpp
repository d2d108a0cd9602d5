/*
 * Sizes, initialises and invalidates the record of a simulation's results. The constructor copies
 * the dimensions and options from the solver and the model and allocates the sensitivity arrays
 * that those options call for. An empty array thus means that the quantity is not part of this
 * run, and the other methods rely on that to skip it. Arrays are flat, with the time point or
 * event outermost. The objective starts as NaN, has to be zeroed before contributions are summed,
 * and returns to NaN on invalidation.
 */
#include "kirvo/rdata.h"

#include "kirvo/model.h"
#include "kirvo/solver.h"
#include "kirvo/symbolic_functions.h"

#include <algorithm>
#include <stdexcept>

namespace kirvo {

ReturnData::ReturnData(Solver const &solver, const Model *model)
    : ts(model->getTimepoints()), np(model->np()), nk(model->nk()),
      nx(model->nx), nxtrue(model->nxtrue), ny(model->ny),
      nytrue(model->nytrue), nz(model->nz), nztrue(model->nztrue),
      ne(model->ne), nJ(model->nJ), nplist(model->nplist()),
      nmaxevent(model->nMaxEvent()), nt(model->nt()),
      newton_maxsteps(solver.getNewtonMaxSteps()),
      pscale(model->getParameterScale()), o2mode(model->o2mode),
      sensi(solver.getSensitivityOrder()),
      sensi_meth(solver.getSensitivityMethod()) {
    // sizes as size_t products, so that a product never overflows int
    auto const snt = static_cast<size_t>(nt);
    auto const snx = static_cast<size_t>(nx);
    auto const sny = static_cast<size_t>(model->ny);
    auto const snytrue = static_cast<size_t>(model->nytrue);
    auto const snz = static_cast<size_t>(nz);
    auto const snztrue = static_cast<size_t>(nztrue);
    auto const snplist = static_cast<size_t>(nplist);
    auto const snmaxevent = static_cast<size_t>(nmaxevent);
    auto const snJ = static_cast<size_t>(model->nJ);

    // Second order switches the forward arrays on even with the adjoint method: such a run has S,
    // F and, if there are time points, A all true.
    bool const S = sensi >= SensitivityOrder::first;
    bool const F = S && (sensi_meth == SensitivityMethod::forward ||
                         sensi >= SensitivityOrder::second);
    bool const A = nt > 0 && sensi_meth == SensitivityMethod::adjoint && S;
    bool const second = sensi >= SensitivityOrder::second;
    realtype const nan = getNaN();

    // xdot, J, the initial states and the objective start as NaN, so an entry that was not
    // computed cannot pass for a result; the output arrays start at 0.
    xdot.assign(snx, nan);
    J.assign(snx * snx, nan);
    z.assign(snmaxevent * snz, 0.0);
    sigmaz.assign(snmaxevent * snz, 0.0);
    if (F)
        sz.assign(snmaxevent * snplist * snz, 0.0);
    if (S)
        ssigmaz.assign(snmaxevent * snplist * snz, 0.0);
    rz.assign(snmaxevent * snz, 0.0);
    if (F)
        srz.assign(snmaxevent * snplist * snz, 0.0);
    if (second && sensi_meth == SensitivityMethod::forward)
        s2rz.assign(snmaxevent * snplist * snplist * snztrue, 0.0);
    // With nplist = 4 and nx = 3, sx holds 12 values per time point, and time point 2, parameter
    // 1, state 0 is entry (2 * 4 + 1) * 3 = 27.
    x.assign(snt * snx, 0.0);
    if (F)
        sx.assign(snt * snplist * snx, 0.0);
    y.assign(snt * sny, 0.0);
    sigmay.assign(snt * sny, 0.0);
    if (F)
        sy.assign(snt * snplist * sny, 0.0);
    if (S)
        ssigmay.assign(snt * snplist * sny, 0.0);
    res.assign(snt * snytrue, 0.0);
    if (F) {
        sres.assign(snt * snytrue * snplist, 0.0);
        FIM.assign(snplist * snplist, 0.0);
    }

    if (nt > 0) {
        numsteps.assign(snt, 0);
        numrhsevals.assign(snt, 0);
        numerrtestfails.assign(snt, 0);
        numnonlinsolvconvfails.assign(snt, 0);
        order.assign(snt, 0);
    }
    if (A) {
        numstepsB.assign(snt, 0);
        numrhsevalsB.assign(snt, 0);
        numerrtestfailsB.assign(snt, 0);
        numnonlinsolvconvfailsB.assign(snt, 0);
    }

    // Both Newton arrays have room for two tries; the linear step counts take newton_maxsteps
    // entries per try, the layout that linsolveSPBCG writes to.
    newton_numsteps.assign(2, 0);
    // a negative limit cannot pass the solver's setter; treat it as none
    newton_numlinsteps.assign(
        static_cast<size_t>(std::max(newton_maxsteps, 0)) * 2, 0);

    x0.assign(snx, nan);
    if (S)
        sx0.assign(snplist * snx, nan);
    llh = nan;
    chi2 = nan;
    if (S)
        sllh.assign(snplist, nan);
    // The first of the nJ objective components is llh itself, so nJ - 1 columns remain: nplist = 3
    // and nJ = 4 give 9 entries. The test also keeps snJ - 1 from wrapping around at 0.
    if (second && snJ > 1)
        s2llh.assign(snplist * (snJ - 1), nan);
}

// Discards the objective and the rows after t, while a row exactly at t is kept. For time points
// 0, 5, 10 and t = 5, it0 is 2. The search stops at the first later point, so it relies on
// ascending time points; if none is later, only the objective is cleared.
void ReturnData::invalidate(realtype t) {
    invalidateLLH();

    int it0 = nt;
    for (int it = 0; it < nt; ++it) {
        if (ts.at(it) > t) {
            it0 = it;
            break;
        }
    }
    invalidateRows(it0);
}

// Clears x, y, sx and sy from row it0 to the end. A negative it0 means all rows, and it0 >= nt
// means none.
void ReturnData::invalidateRows(int it0) {
    realtype const nan = getNaN();
    for (int it = std::max(it0, 0); it < nt; ++it) {
        for (int ix = 0; ix < nx; ++ix)
            x.at(it * nx + ix) = nan;
        for (int iy = 0; iy < ny; ++iy)
            y.at(it * ny + iy) = nan;
        if (!sx.empty())
            for (int ip = 0; ip < nplist; ++ip)
                for (int ix = 0; ix < nx; ++ix)
                    sx.at((it * nplist + ip) * nx + ix) = nan;
        if (!sy.empty())
            for (int ip = 0; ip < nplist; ++ip)
                for (int iy = 0; iy < ny; ++iy)
                    sy.at((it * nplist + ip) * ny + iy) = nan;
    }
}

namespace {

/** The finiteness check over elements [start, start + n) of a record array. */
int checkSlice(const Model &model, std::vector<realtype> const &a,
               std::size_t start, std::size_t n, const char *name) {
    // An array that was not allocated has nothing to check and gives 0, which lets the callers' ||
    // chains move on to the next array.
    if (n == 0 || a.empty())
        return 0;
    if (start + n > a.size())
        throw std::out_of_range("ReturnData: result row");
    return model.checkFinite(static_cast<int>(n), a.data() + start, name);
}

} // namespace

// The || chain stops at the first array with a non-zero result, so later ones are not examined,
// and the return value is 0 or 1 rather than the model's own code.
int ReturnData::checkFiniteRow(int it, const Model &model) const {
    if (it < 0 || it >= nt)
        throw std::out_of_range("ReturnData::checkFiniteRow");
    auto const i = static_cast<std::size_t>(it);
    auto const snx = static_cast<std::size_t>(nx);
    auto const sny = static_cast<std::size_t>(ny);
    auto const snp = static_cast<std::size_t>(nplist);
    return checkSlice(model, x, i * snx, snx, "x") ||
           checkSlice(model, y, i * sny, sny, "y") ||
           checkSlice(model, sx, i * snp * snx, snp * snx, "sx") ||
           checkSlice(model, sy, i * snp * sny, snp * sny, "sy");
}

// With objective false, sllh and s2llh are left out, which matters while they still hold their
// initial NaN.
int ReturnData::checkFiniteDerivatives(const Model &model, bool objective) const {
    return checkSlice(model, sx, 0, sx.size(), "sx") ||
           checkSlice(model, sy, 0, sy.size(), "sy") ||
           (objective && (checkSlice(model, sllh, 0, sllh.size(), "sllh") ||
                          checkSlice(model, s2llh, 0, s2llh.size(), "s2llh")));
}

int ReturnData::checkFiniteObjective(const Model &model) const {
    return model.checkFinite(1, &llh, "llh") ||
           model.checkFinite(1, &chi2, "chi2") ||
           checkSlice(model, sllh, 0, sllh.size(), "sllh") ||
           checkSlice(model, s2llh, 0, s2llh.size(), "s2llh");
}

void ReturnData::invalidateLLH() {
    realtype const nan = getNaN();
    llh = nan;
    chi2 = nan;
    std::fill(sllh.begin(), sllh.end(), nan);
    std::fill(s2llh.begin(), s2llh.end(), nan);
}

// Must run before contributions are added up: a sum that starts from the constructor's NaN would
// stay NaN.
void ReturnData::initializeObjectiveFunction() {
    llh = 0.0;
    chi2 = 0.0;
    std::fill(sllh.begin(), sllh.end(), 0.0);
    std::fill(s2llh.begin(), s2llh.end(), 0.0);
}

} // namespace kirvo
