// Conversion of the derivatives in a result record from the unscaled parameters p to the
// parameters on their scale θ (p = θ, e^θ or 10^θ).

#include "kirvo/rdata.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/symbolic_functions.h"

#include <cstddef>
#include <vector>

namespace kirvo {

namespace {

/** The factors of one conversion: dp/dθ and (d²p/dθ²)/(dp/dθ) per list entry. */
struct ScaleFactors {
    // For p = 10^θ the derivatives are p ln 10 and p (ln 10)², so their ratio is ln 10; for p =
    // e^θ both are p and the ratio is 1.
    std::vector<realtype> coefficient;    // per list entry: 0 none, 1 ln, ln 10 log10
    std::vector<realtype> pcoefficient;   // per list entry: dp/dθ
    // Indexed by model parameter, because the second-order columns run over the model's parameters
    // and not over the list.
    std::vector<realtype> augcoefficient; // per model parameter: dp/dθ (second-order inner factor)
    std::vector<bool> scaled;             // per list entry: ln or log10
};

/** Rows of the sensitivity array `a` (n values per row and list entry, ntrue of them model's). */
struct Blocks {
    std::vector<realtype> &a;
    std::size_t n;
    std::size_t ntrue;
    std::size_t nrows;
};

/** a dimension of the record as an index bound (none when negative) */
std::size_t bound(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

} // namespace

void ReturnData::applyChainRuleFactorToSimulationResults(const Model *model) {
    bool const directional = o2mode == SecondOrderMode::directional;
    // The direction is the last nplist constants; with fewer constants there is none to read.
    if (directional && nplist > nk)
        throw KrvException("Directional second-order mode needs at least as many constants (%d) "
                           "as parameter-list entries (%d)",
                           nk, nplist);

    realtype const ln10 = kirvo::log(10.0);
    // indices as size_t: the arrays may hold more than an int can count
    std::size_t const snp = bound(np);
    std::size_t const snplist = bound(nplist);
    std::size_t const snJ = bound(nJ);
    std::vector<realtype> p(snp, 0.0);
    model->unscaleParameters(p.data());

    ScaleFactors f{std::vector<realtype>(snplist, 0.0), std::vector<realtype>(snplist, 1.0),
                   std::vector<realtype>(snp, 1.0), std::vector<bool>(snplist, false)};

    if (sensi == SensitivityOrder::second && o2mode == SecondOrderMode::full) {
        for (std::size_t j = 0; j < snp; ++j) {
            switch (pscale.at(j)) {
            case ParameterScaling::ln:
                f.augcoefficient.at(j) = p.at(j);
                break;
            case ParameterScaling::log10:
                f.augcoefficient.at(j) = p.at(j) * ln10;
                break;
            default:
                break;
            }
        }
    }
    auto plist = [model](std::size_t ip) {
        return static_cast<std::size_t>(model->plist(static_cast<int>(ip)));
    };
    for (std::size_t ip = 0; ip < snplist; ++ip) {
        std::size_t const j = plist(ip);
        switch (pscale.at(j)) {
        case ParameterScaling::ln:
            f.coefficient.at(ip) = 1.0;
            f.pcoefficient.at(ip) = p.at(j);
            f.scaled.at(ip) = true;
            break;
        case ParameterScaling::log10:
            f.coefficient.at(ip) = ln10;
            f.pcoefficient.at(ip) = p.at(j) * ln10;
            f.scaled.at(ip) = true;
            break;
        default:
            break;
        }
    }
    auto pc = [&f](std::size_t ip) { return f.pcoefficient.at(ip); };

    std::size_t const snt = bound(nt);
    std::size_t const snmaxevent = bound(nmaxevent);
    std::vector<Blocks> const blocks{
        {sx, bound(nx), bound(nxtrue), snt},
        {sy, bound(ny), bound(nytrue), snt},
        {ssigmay, bound(ny), bound(nytrue), snt},
        {sz, bound(nz), bound(nztrue), snmaxevent},
        {ssigmaz, bound(nz), bound(nztrue), snmaxevent},
        {srz, bound(nz), bound(nztrue), snmaxevent}};

    if (sensi >= SensitivityOrder::first && snplist > 0) {
        for (std::size_t ip = 0; ip < snplist; ++ip) {
            if (!sllh.empty())
                sllh.at(ip) *= pc(ip);
            if (!sres.empty())
                for (std::size_t r = 0; r < snt * bound(nytrue); ++r)
                    sres.at(r * snplist + ip) *= pc(ip);
            if (!FIM.empty())
                for (std::size_t jp = 0; jp < snplist; ++jp)
                    FIM.at(ip * snplist + jp) *= pc(ip) * pc(jp);
            if (!sx0.empty())
                for (std::size_t ix = 0; ix < bound(nxtrue); ++ix)
                    sx0.at(ip * bound(nx) + ix) *= pc(ip);
        }
        for (auto const &b : blocks) {
            if (b.a.empty())
                continue;
            for (std::size_t row = 0; row < b.nrows; ++row)
                for (std::size_t ip = 0; ip < snplist; ++ip)
                    for (std::size_t i = 0; i < b.ntrue; ++i)
                        b.a.at((row * snplist + ip) * b.n + i) *= pc(ip);
        }
    }

    if (o2mode == SecondOrderMode::full && snplist > 0 && snJ >= 2) {
        if (!s2llh.empty() && !sllh.empty()) {
            for (std::size_t ip = 0; ip < snplist; ++ip) {
                for (std::size_t j = 0; j < snJ - 1; ++j) {
                    realtype &entry = s2llh.at(ip * (snJ - 1) + j);
                    entry *= pc(ip) * f.augcoefficient.at(j);
                    if (j == plist(ip))
                        entry += sllh.at(ip) * f.coefficient.at(ip);
                }
            }
        }
        for (auto const &b : blocks) {
            if (b.a.empty())
                continue;
            for (std::size_t row = 0; row < b.nrows; ++row)
                for (std::size_t ip = 0; ip < snplist; ++ip)
                    for (std::size_t iJ = 1; iJ < snJ; ++iJ)
                        for (std::size_t i = 0; i < b.ntrue; ++i) {
                            std::size_t const first = (row * snplist + ip) * b.n + i;
                            realtype &second = b.a.at(first + b.ntrue * iJ);
                            second *= f.augcoefficient.at(iJ - 1) * pc(ip);
                            if (plist(ip) == iJ - 1)
                                second += f.coefficient.at(ip) * b.a.at(first);
                        }
        }
    } else if (directional && snplist > 0) {
        realtype const *k = model->k();
        // The directional term belongs to the scale's own second derivative: none for scale none.
        auto term = [&](std::size_t ip, realtype firstOrder) {
            if (!f.scaled.at(ip))
                return 0.0;
            return k[bound(nk) - snplist + ip] * firstOrder / p.at(plist(ip));
        };
        if (!s2llh.empty() && !sllh.empty())
            for (std::size_t ip = 0; ip < snplist; ++ip)
                s2llh.at(ip) = pc(ip) * s2llh.at(ip) + term(ip, sllh.at(ip));
        for (auto const &b : blocks) {
            if (b.a.empty())
                continue;
            for (std::size_t row = 0; row < b.nrows; ++row)
                for (std::size_t ip = 0; ip < snplist; ++ip)
                    for (std::size_t i = 0; i < b.ntrue; ++i) {
                        std::size_t const first = (row * snplist + ip) * b.n + i;
                        realtype &second = b.a.at(first + b.ntrue);
                        second = pc(ip) * second + term(ip, b.a.at(first));
                    }
        }
    }
}

} // namespace kirvo
