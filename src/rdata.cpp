/*
 * Holds the results of one simulation in flat arrays whose sizes are fixed at construction from
 * the dimensions of the model and the settings of the solver. Arrays that the chosen sensitivity
 * order and method do not need stay empty, and the later methods rely on that to skip them. After
 * a failure, invalidate overwrites the states, observables and their sensitivities with NaN from a
 * given time on, while the finiteness checks report whether stored values can be used. In the
 * arrays over time the time index runs slowest, so one timepoint is a contiguous row.
 */
#include "kirvo/rdata.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/solver.h"
#include "kirvo/symbolic_functions.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace kirvo {

namespace {

/** one dimension of a result array, by the name the record copies it as */
struct Dim {
    const char *name;
    int value;
};

/** elements of an array of realtype the code and the host can address */
constexpr std::size_t kMaxElements =
    static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) /
    sizeof(realtype);

/**
 * The number of elements of result array `name`, the product of dims;
 * refused (before anything is allocated) when a dimension is negative or
 * the product is more than can be addressed, with the dimensions in the
 * message. A dimension of 0 makes the array empty.
 */
std::size_t elements(const char *name, std::initializer_list<Dim> dims) {
    std::size_t n = 1;
    bool negative = false, overflows = false;
    for (Dim const &d : dims) {
        if (d.value == 0)
            return 0; // whatever the others are, as before
        // A negative value is only noted and not multiplied, since the cast would turn it into a
        // huge unsigned number. The loop goes on, because a later dimension of 0 still makes the
        // array empty.
        if (d.value < 0)
            negative = true;
        else if (__builtin_mul_overflow(n, static_cast<std::size_t>(d.value),
                                        &n))
            overflows = true;
    }
    // A product can fit into size_t and still be too many bytes, hence the separate limit; with
    // 8-byte elements and 64-bit pointers it is 2^60 - 1 elements.
    if (!negative && !overflows && n <= kMaxElements)
        return n;
    std::string names, values;
    for (Dim const &d : dims) {
        if (!names.empty()) {
            names += " x ";
            values += " x ";
        }
        names += d.name;
        values += std::to_string(d.value);
    }
    // Tested first, so a negative dimension is reported even if the remaining ones overflow.
    if (negative)
        throw KrvException("Result array %s of %s = %s elements: a dimension "
                           "is negative",
                           name, names.c_str(), values.c_str());
    throw KrvException("Result array %s of %s = %s elements is larger than "
                       "can be addressed (%zu elements at most)",
                       name, names.c_str(), values.c_str(), kMaxElements);
}

} // namespace

// Copies the dimensions, works out every array size through elements and only then allocates, so a
// refused size leaves no large array behind.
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
    bool const S = sensi >= SensitivityOrder::first;
    // Second order needs the forward arrays whatever the method. For a first-order adjoint run S
    // and A hold but F does not: sx and sy stay empty while sllh and ssigmay are allocated.
    bool const F = S && (sensi_meth == SensitivityMethod::forward ||
                         sensi >= SensitivityOrder::second);
    bool const A = nt > 0 && sensi_meth == SensitivityMethod::adjoint && S;
    bool const second = sensi >= SensitivityOrder::second;
    realtype const nan = getNaN();

    // Every size is known, and refused if it cannot be addressed, before the
    // first array is made.
    Dim const dnt{"nt", nt}, dnx{"nx", nx}, dny{"ny", ny},
        dnytrue{"nytrue", nytrue}, dnz{"nz", nz}, dnztrue{"nztrue", nztrue},
        dnplist{"nplist", nplist}, dnmaxevent{"nmaxevent", nmaxevent};
    std::size_t const nxdot = elements("xdot", {dnx});
    std::size_t const nJac = elements("J", {dnx, dnx});
    std::size_t const nevents = elements("z", {dnmaxevent, dnz});
    std::size_t const nsevents =
        S ? elements("sz", {dnmaxevent, dnplist, dnz}) : 0;
    std::size_t const ns2rz =
        second && sensi_meth == SensitivityMethod::forward
            ? elements("s2rz", {dnmaxevent, dnplist, dnplist, dnztrue})
            : 0;
    std::size_t const nstates = elements("x", {dnt, dnx});
    std::size_t const nsstates = F ? elements("sx", {dnt, dnplist, dnx}) : 0;
    std::size_t const nobs = elements("y", {dnt, dny});
    std::size_t const nsobs = S ? elements("sy", {dnt, dnplist, dny}) : 0;
    std::size_t const nres = elements("res", {dnt, dnytrue});
    std::size_t const nsres =
        F ? elements("sres", {dnt, dnytrue, dnplist}) : 0;
    std::size_t const nfim = F ? elements("FIM", {dnplist, dnplist}) : 0;
    std::size_t const nsteps = elements("numsteps", {dnt});
    // Two tries of newton_maxsteps steps each: a limit of 40 gives 80 slots, and step 39 of try 2
    // falls into the last one, (2 - 1) * 40 + 39 = 79.
    std::size_t const nlinsteps = elements(
        "newton_numlinsteps", {{"newton_maxsteps", std::max(newton_maxsteps, 0)},
                               {"2", 2}});
    std::size_t const nsx0 = S ? elements("sx0", {dnplist, dnx}) : 0;
    std::size_t const nsllh = S ? elements("sllh", {dnplist}) : 0;
    // The guard on nJ keeps nJ - 1 from being passed as a negative dimension. With nplist = 3 and
    // nJ = 4 there are 3 * 3 = 9 elements.
    std::size_t const ns2llh =
        second && nJ > 1
            ? elements("s2llh", {dnplist, {"nJ - 1", nJ - 1}})
            : 0;

    // NaN marks a quantity that has not been computed, which a 0 would hide; the arrays over time
    // and events start at 0 instead.
    xdot.assign(nxdot, nan);
    J.assign(nJac, nan);
    z.assign(nevents, 0.0);
    sigmaz.assign(nevents, 0.0);
    // nsevents is nonzero with any sensitivities because ssigmaz needs it, so sz and srz have to
    // be guarded separately.
    if (F)
        sz.assign(nsevents, 0.0);
    if (S)
        ssigmaz.assign(nsevents, 0.0);
    rz.assign(nevents, 0.0);
    if (F)
        srz.assign(nsevents, 0.0);
    s2rz.assign(ns2rz, 0.0);
    x.assign(nstates, 0.0);
    sx.assign(nsstates, 0.0);
    y.assign(nobs, 0.0);
    sigmay.assign(nobs, 0.0);
    if (F)
        sy.assign(nsobs, 0.0);
    if (S)
        ssigmay.assign(nsobs, 0.0);
    res.assign(nres, 0.0);
    sres.assign(nsres, 0.0);
    FIM.assign(nfim, 0.0);

    // Without timepoints the solver statistics stay empty.
    if (nt > 0) {
        numsteps.assign(nsteps, 0);
        numrhsevals.assign(nsteps, 0);
        numerrtestfails.assign(nsteps, 0);
        numnonlinsolvconvfails.assign(nsteps, 0);
        order.assign(nsteps, 0);
    }
    if (A) {
        numstepsB.assign(nsteps, 0);
        numrhsevalsB.assign(nsteps, 0);
        numerrtestfailsB.assign(nsteps, 0);
        numnonlinsolvconvfailsB.assign(nsteps, 0);
    }

    newton_numsteps.assign(2, 0);
    // a negative limit cannot pass the solver's setter; treat it as none
    newton_numlinsteps.assign(nlinsteps, 0);

    // x0 has one entry per state, just like xdot, so it shares that size.
    x0.assign(nxdot, nan);
    sx0.assign(nsx0, nan);
    llh = nan;
    chi2 = nan;
    sllh.assign(nsllh, nan);
    s2llh.assign(ns2llh, nan);
}

// Always invalidates the objective, then the rows of all timepoints strictly later than t. With
// timepoints 0, 1, 2 and t = 1, row 1 is kept and row 2 is lost. If no timepoint is later, it0
// stays nt and no row changes. The timepoints must be in ascending order, as everything after the
// first later one is overwritten.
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

// Overwrites x, y, sx and sy from row it0 to the end; the other arrays over time keep their
// values. A negative it0 starts at row 0.
void ReturnData::invalidateRows(int it0) {
    realtype const nan = getNaN();
    // Negative dimensions are raised to 0 before the cast, as they would otherwise become enormous
    // loop bounds.
    auto const snx = static_cast<std::size_t>(std::max(nx, 0));
    auto const sny = static_cast<std::size_t>(std::max(ny, 0));
    auto const snplist = static_cast<std::size_t>(std::max(nplist, 0));
    for (auto it = static_cast<std::size_t>(std::max(it0, 0));
         it < static_cast<std::size_t>(std::max(nt, 0)); ++it) {
        for (std::size_t ix = 0; ix < snx; ++ix)
            x.at(it * snx + ix) = nan;
        for (std::size_t iy = 0; iy < sny; ++iy)
            y.at(it * sny + iy) = nan;
        // sx has a block of nplist by nx for each timepoint: with nplist = 2 and nx = 3, it = 1,
        // ip = 1, ix = 2 is element (1 * 2 + 1) * 3 + 2 = 11. It is empty without forward
        // sensitivities, and at would then throw.
        if (!sx.empty())
            for (std::size_t ip = 0; ip < snplist; ++ip)
                for (std::size_t ix = 0; ix < snx; ++ix)
                    sx.at((it * snplist + ip) * snx + ix) = nan;
        if (!sy.empty())
            for (std::size_t ip = 0; ip < snplist; ++ip)
                for (std::size_t iy = 0; iy < sny; ++iy)
                    sy.at((it * snplist + ip) * sny + iy) = nan;
    }
}

namespace {

/** The finiteness check over elements [start, start + n) of a record array. */
int checkSlice(const Model &model, std::vector<realtype> const &a,
               std::size_t start, std::size_t n, const char *name) {
    // An array that was never allocated passes as finite, so callers need not know which
    // sensitivities were requested.
    if (n == 0 || a.empty())
        return 0;
    // The model receives a bare pointer and a length, so the range has to be checked here.
    if (start + n > a.size())
        throw std::out_of_range("ReturnData: result row");
    return model.checkFinite(static_cast<std::ptrdiff_t>(n), a.data() + start,
                             name);
}

} // namespace

// Returns 0 if the row is finite and 1 otherwise. The checks stop at the first array that fails,
// so later ones are not examined.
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

// Covers all timepoints at once. The objective's derivatives are included only on request, since
// they are NaN until they have been computed.
int ReturnData::checkFiniteDerivatives(const Model &model, bool objective) const {
    return checkSlice(model, sx, 0, sx.size(), "sx") ||
           checkSlice(model, sy, 0, sy.size(), "sy") ||
           (objective && (checkSlice(model, sllh, 0, sllh.size(), "sllh") ||
                          checkSlice(model, s2llh, 0, s2llh.size(), "s2llh")));
}

// llh and chi2 are single numbers and are passed as arrays of length 1. Right after construction
// or invalidateLLH this check is expected to fail.
int ReturnData::checkFiniteObjective(const Model &model) const {
    return model.checkFinite(1, &llh, "llh") ||
           model.checkFinite(1, &chi2, "chi2") ||
           checkSlice(model, sllh, 0, sllh.size(), "sllh") ||
           checkSlice(model, s2llh, 0, s2llh.size(), "s2llh");
}

// Only values change, not sizes, so initializeObjectiveFunction can reuse the arrays; filling an
// empty one does nothing.
void ReturnData::invalidateLLH() {
    realtype const nan = getNaN();
    llh = nan;
    chi2 = nan;
    std::fill(sllh.begin(), sllh.end(), nan);
    std::fill(s2llh.begin(), s2llh.end(), nan);
}

// Has to run before contributions are added up, because a sum started from the NaN set at
// construction would stay NaN.
void ReturnData::initializeObjectiveFunction() {
    llh = 0.0;
    chi2 = 0.0;
    std::fill(sllh.begin(), sllh.end(), 0.0);
    std::fill(s2llh.begin(), s2llh.end(), 0.0);
}

} // namespace kirvo
