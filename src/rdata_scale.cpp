// Conversion of the derivatives in a result record from the unscaled parameters p to the
// parameters on their scale θ (p = θ, e^θ or 10^θ).

#include "kirvo/rdata.h"

#include "kirvo/exception.h"
#include "kirvo/model.h"
#include "kirvo/symbolic_functions.h"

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
    // A reference into the record, so scaling a block changes the result array itself.
    std::vector<realtype> &a;
    int n;
    int ntrue;
    int nrows;
};

} // namespace

// Rescales the record in place. First-order values come first, since the second-order terms below
// are built from first-order values that already carry dp/dθ. A second call on the same record
// would apply the factors twice.
void ReturnData::applyChainRuleFactorToSimulationResults(const Model *model) {
    bool const directional = o2mode == SecondOrderMode::directional;
    // The direction is the last nplist constants; with fewer constants there is none to read.
    if (directional && nplist > nk)
        throw KrvException("Directional second-order mode needs at least as many constants (%d) "
                           "as parameter-list entries (%d)",
                           nk, nplist);

    realtype const ln10 = kirvo::log(10.0);
    std::vector<realtype> p(np, 0.0);
    model->unscaleParameters(p.data());

    ScaleFactors f{std::vector<realtype>(nplist, 0.0), std::vector<realtype>(nplist, 1.0),
                   std::vector<realtype>(np, 1.0), std::vector<bool>(nplist, false)};

    if (sensi == SensitivityOrder::second && o2mode == SecondOrderMode::full) {
        for (int j = 0; j < np; ++j) {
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
    // The list may pick and reorder parameters, so plist translates each entry to a model index. A
    // log10 parameter with p = 100 gets the factor 100 * ln 10, about 230.26.
    for (int ip = 0; ip < nplist; ++ip) {
        int const j = model->plist(ip);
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
    auto pc = [&f](int ip) { return f.pcoefficient.at(ip); };

    std::vector<Blocks> const blocks{
        {sx, nx, nxtrue, nt},      {sy, ny, nytrue, nt},      {ssigmay, ny, nytrue, nt},
        {sz, nz, nztrue, nmaxevent}, {ssigmaz, nz, nztrue, nmaxevent}, {srz, nz, nztrue, nmaxevent}};

    if (sensi >= SensitivityOrder::first && nplist > 0) {
        for (int ip = 0; ip < nplist; ++ip) {
            if (!sllh.empty())
                sllh.at(ip) *= pc(ip);
            if (!sres.empty())
                for (int r = 0; r < nt * nytrue; ++r)
                    sres.at(r * nplist + ip) *= pc(ip);
            // Each FIM entry is visited once, in the pass of its row ip, and there receives the
            // factors of both its row and its column.
            if (!FIM.empty())
                for (int jp = 0; jp < nplist; ++jp)
                    FIM.at(ip * nplist + jp) *= pc(ip) * pc(jp);
            if (!sx0.empty())
                for (int ix = 0; ix < nxtrue; ++ix)
                    sx0.at(ip * nx + ix) *= pc(ip);
        }
        for (auto const &b : blocks) {
            if (b.a.empty())
                continue;
            // Only the first ntrue of the n values are first-order; those behind them are
            // second-order and are scaled further down.
            for (int row = 0; row < b.nrows; ++row)
                for (int ip = 0; ip < nplist; ++ip)
                    for (int i = 0; i < b.ntrue; ++i)
                        b.a.at((row * nplist + ip) * b.n + i) *= pc(ip);
        }
    }

    if (o2mode == SecondOrderMode::full && nplist > 0 && nJ >= 2) {
        if (!s2llh.empty() && !sllh.empty()) {
            for (int ip = 0; ip < nplist; ++ip) {
                for (int j = 0; j < nJ - 1; ++j) {
                    // Product rule: L_ij p'_i p'_j, plus L_i p''_i on the diagonal. Since sllh
                    // already contains p'_i, multiplying it by p''/p' completes the term. For L =
                    // p², p = 2 on the ln scale, the scaled sllh is 8 and the entry becomes 2 * 2
                    // * 2 + 8 = 16, which matches the second derivative of e^(2θ).
                    realtype &entry = s2llh.at(ip * (nJ - 1) + j);
                    entry *= pc(ip) * f.augcoefficient.at(j);
                    if (j == model->plist(ip))
                        entry += sllh.at(ip) * f.coefficient.at(ip);
                }
            }
        }
        for (auto const &b : blocks) {
            if (b.a.empty())
                continue;
            for (int row = 0; row < b.nrows; ++row)
                for (int ip = 0; ip < nplist; ++ip)
                    for (int iJ = 1; iJ < nJ; ++iJ)
                        for (int i = 0; i < b.ntrue; ++i) {
                            // Block iJ starts ntrue * iJ places after the first-order values: with
                            // ntrue = 2, value 1 of block 2 lies 4 places beyond its first-order
                            // partner.
                            int const first = (row * nplist + ip) * b.n + i;
                            realtype &second = b.a.at(first + b.ntrue * iJ);
                            second *= f.augcoefficient.at(iJ - 1) * pc(ip);
                            if (model->plist(ip) == iJ - 1)
                                second += f.coefficient.at(ip) * b.a.at(first);
                        }
        }
    } else if (directional && nplist > 0) {
        realtype const *k = model->k();
        // The directional term belongs to the scale's own second derivative: none for scale none.
        auto term = [&](int ip, realtype firstOrder) {
            // Leaving here also keeps an unscaled parameter of value 0 out of the division below.
            if (!f.scaled.at(ip))
                return 0.0;
            // With nk = 5 and nplist = 2, entry 0 reads k[3]. firstOrder already contains dp/dθ,
            // so dividing by p leaves the unscaled derivative times 1 or ln 10.
            return k[nk - nplist + ip] * firstOrder / p.at(model->plist(ip));
        };
        // Directional mode has one second-order value per list entry, hence the plain index ip.
        if (!s2llh.empty() && !sllh.empty())
            for (int ip = 0; ip < nplist; ++ip)
                s2llh.at(ip) = pc(ip) * s2llh.at(ip) + term(ip, sllh.at(ip));
        for (auto const &b : blocks) {
            if (b.a.empty())
                continue;
            for (int row = 0; row < b.nrows; ++row)
                for (int ip = 0; ip < nplist; ++ip)
                    for (int i = 0; i < b.ntrue; ++i) {
                        int const first = (row * nplist + ip) * b.n + i;
                        realtype &second = b.a.at(first + b.ntrue);
                        second = pc(ip) * second + term(ip, b.a.at(first));
                    }
        }
    }
}

} // namespace kirvo
