#ifndef KIRVO_MODEL_H
#define KIRVO_MODEL_H

#include "kirvo/defines.h"
#include "kirvo/exception.h"

#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kirvo {

class KrvVector;
class KrvVectorArray;
class Solver;
class ReturnData;
class ExpData;
class Model;

namespace detail {
struct SUNMatrixDeleter {
    void operator()(SUNMatrix m) const noexcept;
};
} // namespace detail

/** Owned SUNDIALS matrix, released with SUNMatDestroy. */
using SUNMatrixPtr = std::unique_ptr<_generic_SUNMatrix, detail::SUNMatrixDeleter>;

/**
 * @brief Models compare equal when their class, dimensions, tables, Heaviside
 * flags, parameters, constants, parameter list, initial values, time points,
 * event limit, scales and start time agree (floating-point equality: a NaN
 * makes a model unequal to itself). Other work buffers are not compared.
 */
bool operator==(Model const &a, Model const &b);

/** @return values[i] for the first i with ids[i] == id */
realtype getValueById(std::vector<std::string> const &ids,
                      std::vector<realtype> const &values,
                      std::string const &id, const char *variableName,
                      const char *idName);
/** sets values[i] for the first i with ids[i] == id */
void setValueById(std::vector<std::string> const &ids,
                  std::vector<realtype> &values, realtype value,
                  std::string const &id, const char *variableName,
                  const char *idName);
/**
 * @brief Sets every values[i] whose ids[i] matches the whole ECMAScript
 * pattern; nothing is written unless every match has a value.
 * @return the number of values set (never 0: no match throws)
 */
int setValueByIdRegex(std::vector<std::string> const &ids,
                      std::vector<realtype> &values, realtype value,
                      std::string const &regex, const char *variableName,
                      const char *idName);

/**
 * @brief The model record and its evaluation interface.
 *
 * Generated model classes derive from it (through Model_ODE), pass their
 * dimensions and defaults to the constructor and override the raw operations
 * they need. The core calls the raw operations only through wrappers that take
 * the model's own buffers, prepare the output and hand the result on.
 *
 * Raw operations take their output first; every other array is read only.
 * p are the unscaled parameters, k the constants, h the Heaviside flags; ip is
 * always a model parameter index plist(i), never a list position.
 */
class Model {
  public:
    /**
     * Whatever plist holds, the new model has every parameter in its list,
     * scale none for every parameter, no time points and no initial values.
     */
    Model(int nx, int nxtrue, int ny, int nytrue, int nz, int nztrue, int ne,
          int nJ, int nw, int ndwdx, int ndwdp, int nnz, int ubw, int lbw,
          SecondOrderMode o2mode, std::vector<realtype> const &p,
          std::vector<realtype> k, std::vector<int> const &plist,
          std::vector<realtype> idlist, std::vector<int> z2event);

    /** Deep copy; the Jacobian is copied only when the source has one. */
    Model(Model const &other);
    Model &operator=(Model const &) = delete;

    virtual ~Model();

    friend bool operator==(Model const &a, Model const &b);

    // ---- evaluation interface: vector forms, implemented by the model kinds ----

    /** @return a new model of the same class, owned by the caller */
    virtual Model *clone() const = 0;
    /** @return a new solver with default options for this model kind */
    virtual std::unique_ptr<Solver> getSolver() = 0;

    virtual void froot(realtype t, KrvVector *x, KrvVector *dx,
                       realtype *root) = 0;
    virtual void fxdot(realtype t, KrvVector *x, KrvVector *dx,
                       KrvVector *xdot) = 0;
    /** J dense nx by nx */
    virtual void fJ(realtype t, realtype cj, KrvVector *x, KrvVector *dx,
                    KrvVector *xdot, SUNMatrix J) = 0;
    /** J sparse (compressed columns) nx by nx */
    virtual void fJSparse(realtype t, realtype cj, KrvVector *x,
                          KrvVector *dx, KrvVector *xdot, SUNMatrix J) = 0;
    virtual void fJDiag(realtype t, KrvVector *JDiag, realtype cj,
                        KrvVector *x, KrvVector *dx) = 0;
    /** fills dxdotdp */
    virtual void fdxdotdp(realtype t, KrvVector *x, KrvVector *dx) = 0;
    virtual void fJv(realtype t, KrvVector *x, KrvVector *dx,
                     KrvVector *xdot, KrvVector *v, KrvVector *Jv,
                     realtype cj) = 0;
    /** initial state derivatives; nothing for ODE models */
    virtual void fdx0(KrvVector *x0, KrvVector *dx0);
    /** initial sensitivity derivatives; nothing for ODE models */
    virtual void fsdx0();

    // ---- names and identifiers (none by default) ----

    virtual bool hasParameterNames() const;
    virtual std::vector<std::string> getParameterNames() const;
    virtual bool hasStateNames() const;
    virtual std::vector<std::string> getStateNames() const;
    virtual bool hasFixedParameterNames() const;
    virtual std::vector<std::string> getFixedParameterNames() const;
    virtual bool hasObservableNames() const;
    virtual std::vector<std::string> getObservableNames() const;
    virtual bool hasParameterIds() const;
    virtual std::vector<std::string> getParameterIds() const;
    virtual bool hasStateIds() const;
    virtual std::vector<std::string> getStateIds() const;
    virtual bool hasFixedParameterIds() const;
    virtual std::vector<std::string> getFixedParameterIds() const;
    virtual bool hasObservableIds() const;
    virtual std::vector<std::string> getObservableIds() const;

    // ---- raw operations, overridden by generated code ----
    // Unless noted, the default raises "Requested functionality is not
    // supported as (<name>) is not implemented for this model!".

    /** x0: nx, zeroed */
    virtual void fx0(realtype *x0, const realtype t, const realtype *p,
                     const realtype *k);
    /** x0: current initial states, not zeroed. Default: nothing */
    virtual void fx0_fixedParameters(realtype *x0, const realtype t,
                                     const realtype *p, const realtype *k);
    /** sx0: current initial sensitivities, not zeroed. Default: nothing */
    virtual void fsx0_fixedParameters(realtype *sx0, const realtype t,
                                      const realtype *x0, const realtype *p,
                                      const realtype *k, const int ip);
    /** sx0: nx, zeroed */
    virtual void fsx0(realtype *sx0, const realtype t, const realtype *x0,
                      const realtype *p, const realtype *k, const int ip);
    /** stau: one value, zeroed */
    virtual void fstau(realtype *stau, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *sx, const int ip,
                       const int ie);
    /** y: ny, not zeroed */
    virtual void fy(realtype *y, const realtype t, const realtype *x,
                    const realtype *p, const realtype *k, const realtype *h);
    /** dydp: ny, zeroed */
    virtual void fdydp(realtype *dydp, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const int ip);
    /** dydx: ny x nx column-major, zeroed */
    virtual void fdydx(realtype *dydx, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h);
    /** z: nz, not zeroed */
    virtual void fz(realtype *z, const int ie, const realtype t,
                    const realtype *x, const realtype *p, const realtype *k,
                    const realtype *h);
    /** sz: nz, not zeroed */
    virtual void fsz(realtype *sz, const int ie, const realtype t,
                     const realtype *x, const realtype *p, const realtype *k,
                     const realtype *h, const realtype *sx, const int ip);
    /** rz: nz, not zeroed */
    virtual void frz(realtype *rz, const int ie, const realtype t,
                     const realtype *x, const realtype *p, const realtype *k,
                     const realtype *h);
    /** srz: nz, not zeroed */
    virtual void fsrz(realtype *srz, const int ie, const realtype t,
                      const realtype *x, const realtype *p, const realtype *k,
                      const realtype *h, const realtype *sx, const int ip);
    /** dzdp: nz, zeroed */
    virtual void fdzdp(realtype *dzdp, const int ie, const realtype t,
                       const realtype *x, const realtype *p,
                       const realtype *k, const realtype *h, const int ip);
    /** dzdx: nz x nx column-major, zeroed */
    virtual void fdzdx(realtype *dzdx, const int ie, const realtype t,
                       const realtype *x, const realtype *p,
                       const realtype *k, const realtype *h);
    /** drzdp: nz, zeroed */
    virtual void fdrzdp(realtype *drzdp, const int ie, const realtype t,
                        const realtype *x, const realtype *p,
                        const realtype *k, const realtype *h, const int ip);
    /** drzdx: nz x nx column-major, zeroed */
    virtual void fdrzdx(realtype *drzdx, const int ie, const realtype t,
                        const realtype *x, const realtype *p,
                        const realtype *k, const realtype *h);
    /** deltax: nx, zeroed */
    virtual void fdeltax(realtype *deltax, const realtype t,
                         const realtype *x, const realtype *p,
                         const realtype *k, const realtype *h, const int ie,
                         const realtype *xdot, const realtype *xdot_old);
    /** deltasx: nx, zeroed; w is fresh for t and x */
    virtual void fdeltasx(realtype *deltasx, const realtype t,
                          const realtype *x, const realtype *p,
                          const realtype *k, const realtype *h,
                          const realtype *w, const int ip, const int ie,
                          const realtype *xdot, const realtype *xdot_old,
                          const realtype *sx, const realtype *stau);
    /** deltaxB: nx, zeroed */
    virtual void fdeltaxB(realtype *deltaxB, const realtype t,
                          const realtype *x, const realtype *p,
                          const realtype *k, const realtype *h, const int ie,
                          const realtype *xdot, const realtype *xdot_old,
                          const realtype *xB);
    /** deltaqB: nJ, zeroed */
    virtual void fdeltaqB(realtype *deltaqB, const realtype t,
                          const realtype *x, const realtype *p,
                          const realtype *k, const realtype *h, const int ip,
                          const int ie, const realtype *xdot,
                          const realtype *xdot_old, const realtype *xB);
    /** sigmay: ny, zeroed */
    virtual void fsigmay(realtype *sigmay, const realtype t,
                         const realtype *p, const realtype *k);
    /** dsigmaydp: ny, zeroed */
    virtual void fdsigmaydp(realtype *dsigmaydp, const realtype t,
                            const realtype *p, const realtype *k,
                            const int ip);
    /** sigmaz: nz, zeroed */
    virtual void fsigmaz(realtype *sigmaz, const realtype t,
                         const realtype *p, const realtype *k);
    /** dsigmazdp: nz, zeroed */
    virtual void fdsigmazdp(realtype *dsigmazdp, const realtype t,
                            const realtype *p, const realtype *k,
                            const int ip);
    /** nllh: nJ, zeroed */
    virtual void fJy(realtype *nllh, const int iy, const realtype *p,
                     const realtype *k, const realtype *y,
                     const realtype *sigmay, const realtype *my);
    /** nllh: nJ, zeroed */
    virtual void fJz(realtype *nllh, const int iz, const realtype *p,
                     const realtype *k, const realtype *z,
                     const realtype *sigmaz, const realtype *mz);
    /** nllh: nJ, zeroed */
    virtual void fJrz(realtype *nllh, const int iz, const realtype *p,
                      const realtype *k, const realtype *rz,
                      const realtype *sigmaz);
    /** dJydy: nJ x ny column-major, zeroed */
    virtual void fdJydy(realtype *dJydy, const int iy, const realtype *p,
                        const realtype *k, const realtype *y,
                        const realtype *sigmay, const realtype *my);
    /** dJydsigma: nJ x ny column-major, zeroed */
    virtual void fdJydsigma(realtype *dJydsigma, const int iy,
                            const realtype *p, const realtype *k,
                            const realtype *y, const realtype *sigmay,
                            const realtype *my);
    /** dJzdz: nJ x nz column-major, zeroed */
    virtual void fdJzdz(realtype *dJzdz, const int iz, const realtype *p,
                        const realtype *k, const realtype *z,
                        const realtype *sigmaz, const realtype *mz);
    /** dJzdsigma: nJ x nz column-major, zeroed */
    virtual void fdJzdsigma(realtype *dJzdsigma, const int iz,
                            const realtype *p, const realtype *k,
                            const realtype *z, const realtype *sigmaz,
                            const realtype *mz);
    /** dJrzdz: nJ x nz column-major, zeroed */
    virtual void fdJrzdz(realtype *dJrzdz, const int iz, const realtype *p,
                         const realtype *k, const realtype *rz,
                         const realtype *sigmaz);
    /** dJrzdsigma: nJ x nz column-major, zeroed */
    virtual void fdJrzdsigma(realtype *dJrzdsigma, const int iz,
                             const realtype *p, const realtype *k,
                             const realtype *rz, const realtype *sigmaz);
    /** w: nw, zeroed. Default: nothing */
    virtual void fw(realtype *w, const realtype t, const realtype *x,
                    const realtype *p, const realtype *k, const realtype *h);
    /** dwdp: ndwdp, zeroed; w fresh for t and x. Default: nothing */
    virtual void fdwdp(realtype *dwdp, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *w);
    /** dwdx: ndwdx, zeroed; w fresh for t and x. Default: nothing */
    virtual void fdwdx(realtype *dwdx, const realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *w);

    /** @return false; no model allows it */
    virtual bool isFixedParameterStateReinitializationAllowed() const;

    // ---- refresh of the auxiliary arrays and output check (model_interface.cpp) ----

    /** w for t and x */
    void fw(realtype t, N_Vector x);
    /** w, then dwdp for t and x */
    void fdwdp(realtype t, N_Vector x);
    /** w, then dwdx for t and x */
    void fdwdx(realtype t, N_Vector x);

    /**
     * @brief Finiteness check of model output; on failure also reports the
     * first bad entry of ts, k, p and w.
     * @return 0 when all N values are finite, else 1
     */
    int checkFinite(std::ptrdiff_t N, const realtype *array,
                    const char *fun) const {
        // on every right-hand side: the finite case stays inline
        return allFinite(N, array) ? 0 : reportNonFinite(N, array, fun);
    }
    /**
     * @brief Finiteness check of a Jacobian: scans every stored entry (dense
     * nx*nx, the whole band storage, all stored nonzeros of a sparse matrix).
     * @return 0 when all are finite, 1 otherwise (after the warnings above)
     */
    int checkFinite(SUNMatrix J, const char *fun) const;

    // ---- settings ----

    int np() const;
    int nk() const;
    /** @return the constants */
    const realtype *k() const;
    int nt() const;
    int nMaxEvent() const;
    void setNMaxEvent(int nmaxevent);

    std::vector<ParameterScaling> const &getParameterScale() const;
    /** @throws KrvException for a value other than none, ln, log10 */
    void setParameterScale(ParameterScaling pscale);
    /** @throws KrvException unless np valid scales are given */
    void setParameterScale(std::vector<ParameterScaling> const &pscale);
    /** writes the np unscaled parameters into unscaledParameters */
    void unscaleParameters(realtype *unscaledParameters) const;

    std::vector<realtype> const &getParameters() const;
    /** @throws KrvException unless np values are given */
    void setParameters(std::vector<realtype> const &p);
    std::vector<realtype> const &getUnscaledParameters() const;

    std::vector<realtype> const &getFixedParameters() const;
    /** @throws KrvException unless nk values are given */
    void setFixedParameters(std::vector<realtype> const &k);

    std::vector<realtype> const &getTimepoints() const;
    /** @throws KrvException for a decreasing neighbour or a NaN entry */
    void setTimepoints(std::vector<realtype> const &ts);
    /** @throws std::out_of_range */
    realtype t(int idx) const;

    std::vector<int> const &getParameterList() const;
    /** @throws KrvException for an entry outside 0 .. np - 1 */
    void setParameterList(std::vector<int> const &plist);
    /** @throws std::out_of_range */
    int plist(int pos) const;
    /** @return the length of the parameter list */
    int nplist() const;
    void requireSensitivitiesForAllParameters();

    std::vector<realtype> const &getInitialStates() const;
    /** nx values, or none (the model then computes them) */
    void setInitialStates(std::vector<realtype> const &x0);
    /**
     * @brief The given initial state sensitivities, nx values per entry of
     * the current parameter list.
     *
     * They belong to the parameters they were given for: after a change of
     * the list each listed parameter keeps its own values.
     * @throws KrvException when they were given for another list that lacks
     * a parameter of the current one
     */
    std::vector<realtype> const &getInitialStateSensitivities() const;
    /** nx * nplist values, or none (the model then computes them) */
    void setInitialStateSensitivities(std::vector<realtype> const &sx0);

    realtype t0() const;
    void setT0(realtype t0);

    /** re-sizes the buffers that hold one block per parameter-list entry */
    void initializeVectors();

    // ---- lookup by id, name and pattern ----

    realtype getParameterById(std::string const &par_id) const;
    realtype getParameterByName(std::string const &par_name) const;
    void setParameterById(std::string const &par_id, realtype value);
    int setParametersByIdRegex(std::string const &par_id_regex,
                               realtype value);
    void setParameterByName(std::string const &par_name, realtype value);
    int setParametersByNameRegex(std::string const &par_name_regex,
                                 realtype value);
    realtype getFixedParameterById(std::string const &par_id) const;
    realtype getFixedParameterByName(std::string const &par_name) const;
    void setFixedParameterById(std::string const &par_id, realtype value);
    int setFixedParametersByIdRegex(std::string const &par_id_regex,
                                    realtype value);
    void setFixedParameterByName(std::string const &par_name,
                                 realtype value);
    int setFixedParametersByNameRegex(std::string const &par_name_regex,
                                      realtype value);

    // ---- Initial values, Heaviside flags and event quantities (src/model_events.cpp) ----

    /** initial states, then fdx0, then (when ne > 0) the Heaviside flags */
    void initialize(KrvVector *x, KrvVector *dx);
    /** x0data when given, else the model's initial states */
    void initializeStates(KrvVector *x);
    /** x zeroed, then the model's initial states at tstart */
    void fx0(KrvVector *x);
    /** re-evaluates the constant-dependent states when reinitFromFixedParameters */
    void fx0_fixedParameters(KrvVector *x);
    /** sx zeroed, then the initial sensitivities of every list position */
    void fsx0(KrvVectorArray *sx, const KrvVector *x);
    /** as fx0_fixedParameters, for the sensitivities */
    void fsx0_fixedParameters(KrvVectorArray *sx, const KrvVector *x);

    /**
     * @brief h[ie] = 0 for a negative root at tstart, 1 for a positive (or NaN) one.
     * @throws KrvException when a root function is exactly 0 at tstart
     */
    void initHeaviside(KrvVector *x, KrvVector *dx);
    /** h[ie] += rootsfound[ie] (+1 upward crossing, -1 downward) */
    void updateHeaviside(std::vector<int> const &rootsfound);
    /** h[ie] -= rootsfound[ie]: undoes updateHeaviside in the backward pass */
    void updateHeavisideB(const int *rootsfound);

    /** stau: event-time sensitivities of event ie */
    void fstau(realtype t, int ie, const KrvVector *x,
               const KrvVectorArray *sx);

    /** outputs of event ie into row kz of rdata->z (not zeroed) */
    void fz(int kz, int ie, realtype t, const KrvVector *x,
            ReturnData *rdata);
    /** root values of event ie into row kz of rdata->rz (not zeroed) */
    void frz(int kz, int ie, realtype t, const KrvVector *x,
             ReturnData *rdata);
    /** output sensitivities into occurrence kz of rdata->sz */
    void fsz(int kz, int ie, realtype t, const KrvVector *x,
             const KrvVectorArray *sx, ReturnData *rdata);
    /** root value sensitivities into occurrence kz of rdata->srz */
    void fsrz(int kz, int ie, realtype t, const KrvVector *x,
              const KrvVectorArray *sx, ReturnData *rdata);
    /** zeroes sz of the outputs of event ie at occurrence eventCounts[ie] */
    void fsz_tf(const int *eventCounts, int ie, ReturnData *rdata);

    /** dzdp, one block of nz per list position */
    void fdzdp(realtype t, int ie, const KrvVector *x);
    /** drzdp, one block of nz per list position */
    void fdrzdp(realtype t, int ie, const KrvVector *x);
    void fdzdx(realtype t, int ie, const KrvVector *x);
    void fdrzdx(realtype t, int ie, const KrvVector *x);
    /**
     * dzdx and dzdp of the outputs of event ie as plain functions of the
     * state at the fixed time t, by central differences of fz: for the
     * outputs filled at the last output time. (fdzdx and fdzdp are
     * derivatives at a crossing, which take its moving time in.)
     */
    void fdzAtFixedTime(realtype t, int ie, const KrvVector *x);

    /** deltax: state jump of event ie */
    void fdeltax(int ie, realtype t, const KrvVector *x,
                 const KrvVector *xdot, const KrvVector *xdot_old);
    /** deltasx: sensitivity jump of event ie; refreshes w, reads stau */
    void fdeltasx(int ie, realtype t, const KrvVector *x,
                  const KrvVectorArray *sx, const KrvVector *xdot,
                  const KrvVector *xdot_old);
    /** deltaxB: adjoint state jump of event ie */
    void fdeltaxB(int ie, realtype t, const KrvVector *x,
                  const KrvVector *xB, const KrvVector *xdot,
                  const KrvVector *xdot_old);
    /** deltaqB: adjoint quadrature jump, one block of nJ per list position */
    void fdeltaqB(int ie, realtype t, const KrvVector *x,
                  const KrvVector *xB, const KrvVector *xdot,
                  const KrvVector *xdot_old);
    // ---- end events ----

    // ---- Observables, standard deviations and objective terms (src/model_objective.cpp) ----
    // Evaluated at every time point it and event occurrence kz, in the order
    // the forward problem keeps: each operation reads what the earlier ones
    // of the same point left in the work buffers (sigmay before fJy, dJydy
    // and dJydsigma before fdJydp, ...). A missing measurement (NaN, or no
    // data at all) takes no part in any objective term or derivative. Every
    // index into a record or buffer is tested (std::out_of_range).

    /** @return row it of rdata->x */
    const realtype *getx(int it, const ReturnData *rdata) const;
    /** @return block it of rdata->sx (nx*nplist) */
    const realtype *getsx(int it, const ReturnData *rdata) const;
    /** @return row it of rdata->y */
    const realtype *gety(int it, const ReturnData *rdata) const;
    /** @return row kz of rdata->z */
    const realtype *getz(int kz, const ReturnData *rdata) const;
    /** @return row kz of rdata->rz */
    const realtype *getrz(int kz, const ReturnData *rdata) const;
    /** @return sz of occurrence kz and list position ip */
    const realtype *getsz(int kz, int ip, const ReturnData *rdata) const;
    /** @return srz of occurrence kz and list position ip */
    const realtype *getsrz(int kz, int ip, const ReturnData *rdata) const;
    /** @return time point it of the record */
    realtype gett(int it, const ReturnData *rdata) const;

    /** my = measurements of time point it; all NaN without data */
    void getmy(int it, const ExpData *edata);
    /** mz = measurements of occurrence kz; all NaN without data */
    void getmz(int kz, const ExpData *edata);

    /** observables of time point it into rdata->y (row not zeroed) */
    void fy(int it, ReturnData *rdata);
    void fdydp(int it, ReturnData *rdata);
    void fdydx(int it, ReturnData *rdata);
    /** rdata->sy block it = dydp + dydx * sx */
    void fsy(int it, ReturnData *rdata);

    /** sigmay of the model, replaced by measured ones, into rdata->sigmay */
    void fsigmay(int it, ReturnData *rdata, const ExpData *edata);
    /** dsigmaydp (0 for measured standard deviations) into rdata->ssigmay */
    void fdsigmaydp(int it, ReturnData *rdata, const ExpData *edata);
    /** as fsigmay for the outputs of event ie at occurrence eventCounts[ie] */
    void fsigmaz(realtype t, int ie, const int *eventCounts, ReturnData *rdata,
                 const ExpData *edata);
    void fdsigmazdp(realtype t, int ie, const int *eventCounts,
                    ReturnData *rdata, const ExpData *edata);

    /** rdata->llh -= objective term of every measured observable */
    void fJy(int it, ReturnData *rdata, const ExpData *edata);
    void fJz(int kz, ReturnData *rdata, const ExpData *edata);
    /** uses mz as the preceding fJz left it */
    void fJrz(int kz, ReturnData *rdata, const ExpData *edata);

    void fdJydy(int it, const ReturnData *rdata, const ExpData *edata);
    void fdJydsigma(int it, const ReturnData *rdata, const ExpData *edata);
    void fdJzdz(int kz, const ReturnData *rdata, const ExpData *edata);
    void fdJzdsigma(int kz, const ReturnData *rdata, const ExpData *edata);
    void fdJrzdz(int kz, const ReturnData *rdata, const ExpData *edata);
    /** uses mz as the preceding fdJrzdz left it */
    void fdJrzdsigma(int kz, const ReturnData *rdata, const ExpData *edata);

    /** dJydp; adjoint runs also subtract it from sllh / s2llh */
    void fdJydp(int it, const ExpData *edata, ReturnData *rdata);
    /** accumulates dJydy * dydx into block it of dJydx (nJ x nx) */
    void fdJydx(std::vector<realtype> *dJydx, int it, const ExpData *edata,
                const ReturnData *rdata);
    /** sllh / s2llh -= dJydx * sx + dJydp */
    void fsJy(int it, std::vector<realtype> const &dJydx, ReturnData *rdata);
    void fdJzdp(int kz, realtype t, const ExpData *edata,
                const ReturnData *rdata);
    void fdJzdx(std::vector<realtype> *dJzdx, int kz, realtype t,
                const ExpData *edata, const ReturnData *rdata);
    /** sllh / s2llh -= dJzdx * sx + dJzdp */
    void fsJz(int kz, std::vector<realtype> const &dJzdx, KrvVectorArray *sx,
              ReturnData *rdata);

    /** weighted residuals of the measured observables */
    void fres(int it, ReturnData *rdata, const ExpData *edata);
    void fchi2(int it, ReturnData *rdata);
    void fsres(int it, ReturnData *rdata, const ExpData *edata);
    /** FIM += sres' sres of time point it */
    void fFIM(int it, ReturnData *rdata);
    // ---- end objective ----

    // ---- dimensions, fixed at construction ----

    const int nx;
    const int nxtrue;
    const int ny;
    const int nytrue;
    const int nz;
    const int nztrue;
    const int ne;
    const int nw;
    const int ndwdx;
    const int ndwdp;
    const int nnz;
    const int nJ;
    const int ubw;
    const int lbw;
    const SecondOrderMode o2mode;

    /** 1-based event of each event output */
    std::vector<int> z2event;
    /** differential (1) or algebraic (0) flag of each state */
    std::vector<realtype> idlist;

    // ---- work buffers (blocks of nplist entries are position-major) ----

    std::vector<realtype> sigmay;     // ny
    std::vector<realtype> dsigmaydp;  // ny * nplist
    std::vector<realtype> sigmaz;     // nz
    std::vector<realtype> dsigmazdp;  // nz * nplist
    std::vector<realtype> dJydp;      // nJ * nplist
    std::vector<realtype> dJzdp;      // nJ * nplist
    std::vector<realtype> deltax;     // nx
    std::vector<realtype> deltasx;    // nx * nplist
    std::vector<realtype> deltaxB;    // nx
    std::vector<realtype> deltaqB;    // nJ * nplist
    std::vector<realtype> dxdotdp;    // nx * nplist
    /** sparse Jacobian nx by nx, nnz entries; null when nx is 0 */
    SUNMatrixPtr J;
    std::vector<realtype> my;         // nytrue
    std::vector<realtype> mz;         // nztrue
    std::vector<realtype> dJydy;      // nJ * nytrue * ny
    std::vector<realtype> dJydsigma;  // nJ * nytrue * ny
    std::vector<realtype> dJzdz;      // nJ * nztrue * nz
    std::vector<realtype> dJzdsigma;  // nJ * nztrue * nz
    std::vector<realtype> dJrzdz;     // nJ * nztrue * nz
    std::vector<realtype> dJrzdsigma; // nJ * nztrue * nz
    std::vector<realtype> dzdx;       // nz * nx
    std::vector<realtype> dzdp;       // nz * nplist
    std::vector<realtype> drzdx;      // nz * nx
    std::vector<realtype> drzdp;      // nz * nplist
    std::vector<realtype> dydp;       // ny * nplist
    std::vector<realtype> dydx;       // ny * nx
    std::vector<realtype> w;          // nw
    std::vector<realtype> dwdx;       // ndwdx
    std::vector<realtype> dwdp;       // ndwdp
    std::vector<realtype> M;          // nx * nx
    std::vector<realtype> stau;       // nplist
    std::vector<realtype> h;          // ne

    /** 1: steady-state sensitivities from the integration; 0 in every model */
    int steadyStateSensitivityChoice = 0;

  protected:
    /** checkFinite's warnings for an array that is not finite, then those for the inputs */
    int reportNonFinite(std::ptrdiff_t N, const realtype *array,
                        const char *fun) const;
    /** the in-band entries of a dense nx*nx column-major Jacobian into band storage */
    void storeBand(const realtype *dense, SUNMatrix J) const;
    /** unscaledParameters[i] = parameters[i] with pscale[i] undone */
    void unscale();

    std::vector<realtype> unscaledParameters;
    std::vector<realtype> parameters;
    std::vector<realtype> fixedParameters;
    std::vector<int> plist_;
    std::vector<realtype> x0data;
    /** initial state sensitivities as given, for the list sx0plist_ */
    std::vector<realtype> sx0data;
    std::vector<int> sx0plist_;
    /** sx0data arranged for the current list (when it differs), and the
     *  first parameter of the list it has no values for, -1 if none */
    std::vector<realtype> sx0ForList_;
    int sx0Missing_ = -1;
    /** sx0ForList_ and sx0Missing_ for the current list */
    void arrangeInitialStateSensitivities();
    std::vector<realtype> ts;
    int nmaxevent = 10;
    std::vector<ParameterScaling> pscale;
    realtype tstart = 0.0;
    /** re-evaluation of x0 from the constants; false in every model */
    bool reinitFromFixedParameters = false;
};

} // namespace kirvo

#endif // KIRVO_MODEL_H
