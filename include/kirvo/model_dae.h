#ifndef KIRVO_MODEL_DAE_H
#define KIRVO_MODEL_DAE_H

#include "kirvo/model.h"

#include <nvector/nvector_serial.h>
#include <sundials/sundials_matrix.h>

#include <memory>
#include <vector>

namespace kirvo {

class KrvVector;
class Solver;

/**
 * @brief Model kind for differential-algebraic systems F(t, x, dx) = 0.
 *
 * Base class of every generated DAE model, the IDAS counterpart of
 * Model_ODE: every evaluation refreshes the auxiliary arrays the generated
 * code reads (w, dwdx, dwdp), zero-fills its output and calls the raw
 * operation. Every raw operation also receives the state derivative dx (and
 * the backward forms the adjoint derivative dxB); the Jacobian forms receive
 * cj, the integrator's coefficient of the derivative terms (dF/dx +
 * cj dF/d(dx)). fxdot is the residual F.
 *
 * The state flags idlist (1 differential, 0 algebraic) go to the integrator;
 * the mass matrix M (nx by nx, column-major) is filled by the raw fM.
 *
 * As for Model_ODE, a generated class that overrides a raw form hides the
 * other forms of that name; call them through a Model_DAE reference or add
 * a using-declaration. Dense integrator Jacobians accept dense and band
 * matrices (a band matrix receives the in-band entries of the dense
 * Jacobian); sparse ones compressed-sparse-column matrices.
 */
class Model_DAE : public Model {
  public:
    /** The twenty arguments of the Model constructor, passed on unchanged. */
    Model_DAE(int nx, int nxtrue, int ny, int nytrue, int nz, int nztrue,
              int ne, int nJ, int nw, int ndwdx, int ndwdp, int nnz, int ubw,
              int lbw, SecondOrderMode o2mode,
              std::vector<realtype> const &p, std::vector<realtype> k,
              std::vector<int> const &plist, std::vector<realtype> idlist,
              std::vector<int> z2event);

    ~Model_DAE() override = default;

    /** @return a new IDASolver with default options */
    std::unique_ptr<Solver> getSolver() override;

    // ---- vector forms (Model slots); xdot is accepted and not used ----

    void froot(realtype t, KrvVector *x, KrvVector *dx,
               realtype *root) override;
    void fxdot(realtype t, KrvVector *x, KrvVector *dx,
               KrvVector *xdot) override;
    /** J dense (or band) nx by nx */
    void fJ(realtype t, realtype cj, KrvVector *x, KrvVector *dx,
            KrvVector *xdot, SUNMatrix J) override;
    /** J sparse (CSC) nx by nx */
    void fJSparse(realtype t, realtype cj, KrvVector *x, KrvVector *dx,
                  KrvVector *xdot, SUNMatrix J) override;
    /**
     * @brief diagonal of dF/dx: the raw operation always receives cj 0.0
     * @throws KrvException "Evaluation of fJDiag failed!" on NaN / Inf
     */
    void fJDiag(realtype t, KrvVector *JDiag, realtype cj, KrvVector *x,
                KrvVector *dx) override;
    void fdxdotdp(realtype t, KrvVector *x, KrvVector *dx) override;
    void fJv(realtype t, KrvVector *x, KrvVector *dx, KrvVector *xdot,
             KrvVector *v, KrvVector *Jv, realtype cj) override;

    // ---- integrator forms (called by the IDAS callbacks) ----

    void fxdot(realtype t, N_Vector x, N_Vector dx, N_Vector xdot);
    void froot(realtype t, N_Vector x, N_Vector dx, realtype *root);
    /** J dense (raw fJ into its data) or band (in-band entries of raw fJ) */
    void fJ(realtype t, realtype cj, N_Vector x, N_Vector dx, N_Vector xdot,
            SUNMatrix J);
    void fJSparse(realtype t, realtype cj, N_Vector x, N_Vector dx,
                  SUNMatrix J);
    void fJv(realtype t, N_Vector x, N_Vector dx, N_Vector v, N_Vector Jv,
             realtype cj);
    /** all nplist blocks of dxdotdp */
    void fdxdotdp(realtype t, N_Vector x, N_Vector dx);
    /** the mass matrix M */
    void fM(realtype t, N_Vector x);
    /**
     * @brief sensitivity residual of parameter-list position ip.
     *
     * Caches (M, dxdotdp, w, dwdx, J at cj 0) are refreshed only at ip == 0:
     * the integrator evaluates the positions 0, 1, ... for one t, x and dx in
     * order.
     */
    void fsxdot(realtype t, N_Vector x, N_Vector dx, int ip, N_Vector sx,
                N_Vector sdx, N_Vector sxdot);
    /** JB dense or band, as fJ */
    void fJB(realtype t, realtype cj, N_Vector x, N_Vector dx, N_Vector xB,
             N_Vector dxB, SUNMatrix JB);
    void fJSparseB(realtype t, realtype cj, N_Vector x, N_Vector dx,
                   N_Vector xB, N_Vector dxB, SUNMatrix JB);
    void fJvB(realtype t, N_Vector x, N_Vector dx, N_Vector xB, N_Vector dxB,
              N_Vector vB, N_Vector JvB, realtype cj);
    void fxBdot(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                N_Vector dxB, N_Vector xBdot);
    /** qBdot holds nJ values per parameter-list position, position-major */
    void fqBdot(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                N_Vector dxB, N_Vector qBdot);

    /**
     * @brief Rewrites the state derivatives c of an objective term at (t, x,
     * dx) for the adjoint pass, where the adjoint state xB meets the
     * sensitivities only as xB^T M sx.
     *
     * The sensitivities of the algebraic states follow from the algebraic
     * equations g (the rows of the algebraic states, index 1): with
     * w = (dg/dx_a)^-T c_a, c^T sx = (c_d - (dg/dx_d)^T w)^T sx_d
     * - w^T dg/dp. So the differential entries become
     * M_dd^-T (c_d - (dg/dx_d)^T w), the algebraic ones 0, and -w^T dg/dp is
     * added to dJdp.
     *
     * @param dJdx nJ by nx, entry iJ + ix*nJ; rewritten
     * @param dJdp nJ by nplist, entry iJ + ip*nJ; added to
     * @throws KrvException when dg/dx_a or M_dd is singular
     */
    void foldAlgebraicDerivatives(realtype t, KrvVector *x, KrvVector *dx,
                                  realtype *dJdx, realtype *dJdp);


    // ---- raw operations, implemented by the generated class ----

    virtual void fJ(realtype *J, realtype t, const realtype *x,
                    const realtype *p, const realtype *k, const realtype *h,
                    realtype cj, const realtype *dx, const realtype *w,
                    const realtype *dwdx) = 0;
    virtual void fJB(realtype *JB, realtype t, const realtype *x,
                     const realtype *p, const realtype *k, const realtype *h,
                     realtype cj, const realtype *xB, const realtype *dx,
                     const realtype *dxB, const realtype *w,
                     const realtype *dwdx);
    /** writes values, row indices and column starts of J */
    virtual void fJSparse(SUNMatrix J, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, realtype cj, const realtype *dx,
                          const realtype *w, const realtype *dwdx) = 0;
    virtual void fJSparseB(SUNMatrix JB, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, realtype cj,
                           const realtype *xB, const realtype *dx,
                           const realtype *dxB, const realtype *w,
                           const realtype *dwdx);
    virtual void fJDiag(realtype *JDiag, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, realtype cj, const realtype *dx,
                        const realtype *w, const realtype *dwdx);
    virtual void fJv(realtype *Jv, realtype t, const realtype *x,
                     const realtype *p, const realtype *k, const realtype *h,
                     realtype cj, const realtype *dx, const realtype *v,
                     const realtype *w, const realtype *dwdx);
    virtual void fJvB(realtype *JvB, realtype t, const realtype *x,
                      const realtype *p, const realtype *k, const realtype *h,
                      realtype cj, const realtype *xB, const realtype *dx,
                      const realtype *dxB, const realtype *vB,
                      const realtype *w, const realtype *dwdx);
    virtual void froot(realtype *root, realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h, const realtype *dx);
    /** the residual F(t, x, dx) */
    virtual void fxdot(realtype *xdot, realtype t, const realtype *x,
                       const realtype *p, const realtype *k, const realtype *h,
                       const realtype *dx, const realtype *w) = 0;
    virtual void fxBdot(realtype *xBdot, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *xB,
                        const realtype *dx, const realtype *dxB,
                        const realtype *w, const realtype *dwdx);
    virtual void fqBdot(realtype *qBdot, int ip, realtype t,
                        const realtype *x, const realtype *p,
                        const realtype *k, const realtype *h,
                        const realtype *xB, const realtype *dx,
                        const realtype *dxB, const realtype *w,
                        const realtype *dwdp);
    virtual void fdxdotdp(realtype *dxdotdp, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, int ip, const realtype *dx,
                          const realtype *w, const realtype *dwdp);
    /** @param Jvalues the nnz values of J at cj 0 */
    virtual void fsxdot(realtype *sxdot, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, int ip, const realtype *dx,
                        const realtype *sx, const realtype *sdx,
                        const realtype *w, const realtype *dwdx,
                        const realtype *Jvalues, const realtype *M,
                        const realtype *dxdotdp_i);
    /** mass matrix, nx by nx column-major; a model without one keeps zeros */
    virtual void fM(realtype *M, realtype t, const realtype *x,
                    const realtype *p, const realtype *k);

  private:
    /** nx*nx scratch for the band forms, so the callbacks allocate nothing */
    std::vector<realtype> denseScratch_;
};

} // namespace kirvo

#endif // KIRVO_MODEL_DAE_H
