#ifndef KIRVO_RDATA_H
#define KIRVO_RDATA_H

#include "kirvo/defines.h"

#include <vector>

namespace kirvo {

class Model;
class Solver;

/**
 * @brief The results of one run.
 *
 * Every array is sized once, from the model's dimensions and the solver's
 * sensitivity settings, so that writers and the result writer never have to
 * consult the model again. Arrays are flat and row-major with the time point
 * or event occurrence outermost, then the parameter-list entry, then the
 * state / observable. Exceptions: J is nx*nx row-major, sres has the
 * parameter-list entry innermost, FIM is nplist*nplist, s2llh is indexed
 * ip*(nJ-1) + iJ-1 and sx0 ip*nx + ix.
 *
 * Arrays whose condition does not hold for the chosen settings stay empty.
 */
class ReturnData {
  public:
    /** Every array empty, every number 0. */
    ReturnData() = default;

    /**
     * @brief Sizes and fills every member from the model and the solver.
     * @param solver provides the sensitivity order / method and the Newton step limit
     * @param model provides dimensions, time points, parameter list and scales
     */
    ReturnData(Solver const &solver, const Model *model);

    ~ReturnData() = default;

    /**
     * @brief Marks everything that depends on the integration after time t as missing.
     *
     * The likelihood values become NaN; the rows of x, y, sx and sy of every time
     * point strictly after t become NaN. Time points equal to t stay valid.
     */
    void invalidate(realtype t);

    /**
     * @brief The rows of x, y, sx and sy of time point it0 and every later one become NaN.
     *
     * For a run that failed before it completed time point it0, whatever the time it
     * reached: a row that was never written must not look like a result.
     */
    void invalidateRows(int it0);

    /**
     * @brief Scans the results of time point it (x, y, sx, sy) for NaN and Inf.
     * @return 1 after warning about the first value that is not finite, else 0
     *
     * The warning comes from the model's finiteness check, which also points at
     * non-finite inputs.
     */
    int checkFiniteRow(int it, const Model &model) const;

    /**
     * @brief Subtracts the derivative g of objective component iJ by parameter
     * ip: component 0 from sllh, the others from s2llh, which first-order runs
     * of a second-order model leave empty (those components are not wanted).
     */
    void subtractObjectiveDerivative(int iJ, int ip, realtype g) {
        if (iJ == 0)
            sllh.at(static_cast<std::size_t>(ip)) -= g;
        else if (!s2llh.empty())
            s2llh.at(static_cast<std::size_t>(ip) * (nJ - 1) + iJ - 1) -= g;
    }

    /** @brief Like checkFiniteRow, for llh, chi2, sllh and s2llh. */
    int checkFiniteObjective(const Model &model) const;

    /**
     * @brief Like checkFiniteRow, for every row of sx and sy and, with
     * objective, for sllh and s2llh: the derivatives the conversion to the
     * parameters' scale rewrites.
     */
    int checkFiniteDerivatives(const Model &model, bool objective) const;

    /** @brief llh, chi2, sllh and s2llh become NaN. */
    void invalidateLLH();

    /** @brief llh, chi2, sllh and s2llh become 0, so that objective terms accumulate. */
    void initializeObjectiveFunction();

    /**
     * @brief Converts derivatives to the parameters' scale (implemented with the
     * scale conversion, in its own source file).
     */
    void applyChainRuleFactorToSimulationResults(const Model *model);

    /** time points */
    std::vector<realtype> ts;
    /** right-hand side at the end of the forward pass (nx) */
    std::vector<realtype> xdot;
    /** Jacobian at the end of the forward pass (nx*nx, row-major) */
    std::vector<realtype> J;
    /** event outputs (nmaxevent*nz) */
    std::vector<realtype> z;
    /** standard deviations of event outputs (nmaxevent*nz) */
    std::vector<realtype> sigmaz;
    /** event output sensitivities (nmaxevent*nplist*nz) */
    std::vector<realtype> sz;
    /** sensitivities of event output standard deviations (nmaxevent*nplist*nz) */
    std::vector<realtype> ssigmaz;
    /** root values of event outputs (nmaxevent*nz) */
    std::vector<realtype> rz;
    /** root value sensitivities (nmaxevent*nplist*nz) */
    std::vector<realtype> srz;
    /** second-order root value sensitivities (nmaxevent*nplist*nplist*nztrue), only sized */
    std::vector<realtype> s2rz;
    /** states (nt*nx) */
    std::vector<realtype> x;
    /** state sensitivities (nt*nplist*nx) */
    std::vector<realtype> sx;
    /** observables (nt*ny) */
    std::vector<realtype> y;
    /** observable standard deviations (nt*ny) */
    std::vector<realtype> sigmay;
    /** observable sensitivities (nt*nplist*ny) */
    std::vector<realtype> sy;
    /** sensitivities of observable standard deviations (nt*nplist*ny) */
    std::vector<realtype> ssigmay;
    /** weighted residuals (nt*nytrue) */
    std::vector<realtype> res;
    /** residual sensitivities (nt*nytrue*nplist, parameter innermost) */
    std::vector<realtype> sres;
    /** Fisher information matrix (nplist*nplist) */
    std::vector<realtype> FIM;

    /** integrator statistics per time point, forward and backward */
    std::vector<int> numsteps;
    std::vector<int> numstepsB;
    std::vector<int> numrhsevals;
    std::vector<int> numrhsevalsB;
    std::vector<int> numerrtestfails;
    std::vector<int> numerrtestfailsB;
    std::vector<int> numnonlinsolvconvfails;
    std::vector<int> numnonlinsolvconvfailsB;
    std::vector<int> order;

    /** outcome of the steady-state search (a NewtonStatus value, 0 if none ran) */
    int newton_status = 0;
    /** processor time of the steady-state search */
    realtype newton_time = 0.0;
    /** Newton steps per try (2) */
    std::vector<int> newton_numsteps;
    /** linear solver steps (newton_maxsteps*2) */
    std::vector<int> newton_numlinsteps;

    /** initial states (nx) */
    std::vector<realtype> x0;
    /** initial state sensitivities (nplist*nx) */
    std::vector<realtype> sx0;

    /** log-likelihood */
    realtype llh = 0.0;
    /** sum of squared residuals */
    realtype chi2 = 0.0;
    /** gradient of llh (nplist) */
    std::vector<realtype> sllh;
    /** second derivatives of llh (nplist*(nJ-1)) */
    std::vector<realtype> s2llh;

    /** 0 on success, otherwise the failure code */
    int status = 0;

    /** copies of the dimensions and settings the record was sized with */
    int np = 0;
    int nk = 0;
    int nx = 0;
    int nxtrue = 0;
    int ny = 0;
    int nytrue = 0;
    int nz = 0;
    int nztrue = 0;
    int ne = 0;
    int nJ = 0;
    int nplist = 0;
    int nmaxevent = 0;
    int nt = 0;
    int newton_maxsteps = 0;
    std::vector<ParameterScaling> pscale;
    SecondOrderMode o2mode = SecondOrderMode::none;
    SensitivityOrder sensi = SensitivityOrder::none;
    SensitivityMethod sensi_meth = SensitivityMethod::none;
};

} // namespace kirvo

#endif // KIRVO_RDATA_H
