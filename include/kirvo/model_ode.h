#ifndef KIRVO_MODEL_ODE_H
#define KIRVO_MODEL_ODE_H

#include "kirvo/model.h"

#include <nvector/nvector_serial.h>
#include <sundials/sundials_matrix.h>

#include <memory>
#include <vector>

namespace kirvo {

class KrvVector;
class Solver;

/**
 * @brief Model kind for systems of ordinary differential equations.
 *
 * Base class of every generated ODE model. Every evaluation refreshes the
 * auxiliary arrays the generated code reads (w, dwdx, dwdp) for the current
 * t and x, zero-fills the output and then calls the raw operation, which
 * writes only structurally nonzero entries.
 *
 * Three forms share each name:
 * - vector forms (the Model slots, on KrvVector), used by the problems and
 *   the steady-state search;
 * - integrator forms (on N_Vector / SUNMatrix), called by the CVODES callbacks;
 * - raw forms (on raw arrays), implemented by the generated class.
 * A generated class that overrides a raw form hides the other two forms of
 * that name for callers holding the generated type; call them through a
 * Model_ODE reference (or add a using-declaration).
 *
 * Jacobian matrices are SUNMatrix objects: the dense integrator forms (fJ,
 * fJB) accept dense and band matrices (a band matrix receives the in-band
 * entries of the dense Jacobian), the sparse forms (fJSparse, fJSparseB)
 * compressed-sparse-column matrices with sunindextype indices.
 */
class Model_ODE : public Model {
  public:
    /** The twenty arguments of the Model constructor, passed on unchanged. */
    Model_ODE(int nx, int nxtrue, int ny, int nytrue, int nz, int nztrue,
              int ne, int nJ, int nw, int ndwdx, int ndwdp, int nnz, int ubw,
              int lbw, SecondOrderMode o2mode,
              std::vector<realtype> const &p, std::vector<realtype> k,
              std::vector<int> const &plist, std::vector<realtype> idlist,
              std::vector<int> z2event);

    ~Model_ODE() override = default;

    /** @return a new CVodeSolver with default options */
    std::unique_ptr<Solver> getSolver() override;

    // ---- vector forms (Model slots); dx, cj and xdot are ignored ----

    void froot(realtype t, KrvVector *x, KrvVector *dx,
               realtype *root) override;
    void fxdot(realtype t, KrvVector *x, KrvVector *dx,
               KrvVector *xdot) override;
    /** J must be a dense nx by nx matrix */
    void fJ(realtype t, realtype cj, KrvVector *x, KrvVector *dx,
            KrvVector *xdot, SUNMatrix J) override;
    /** J must be a sparse (CSC) nx by nx matrix */
    void fJSparse(realtype t, realtype cj, KrvVector *x, KrvVector *dx,
                  KrvVector *xdot, SUNMatrix J) override;
    /** @throws KrvException "Evaluation of fJDiag failed!" on NaN / Inf */
    void fJDiag(realtype t, KrvVector *JDiag, realtype cj, KrvVector *x,
                KrvVector *dx) override;
    void fdxdotdp(realtype t, KrvVector *x, KrvVector *dx) override;
    void fJv(realtype t, KrvVector *x, KrvVector *dx, KrvVector *xdot,
             KrvVector *v, KrvVector *Jv, realtype cj) override;

    // ---- integrator forms (called by the CVODES callbacks) ----

    void fxdot(realtype t, N_Vector x, N_Vector xdot);
    void froot(realtype t, N_Vector x, realtype *root);
    /** J dense (raw fJ into its data) or band (in-band entries of raw fJ) */
    void fJ(realtype t, N_Vector x, N_Vector xdot, SUNMatrix J);
    void fJSparse(realtype t, N_Vector x, SUNMatrix J);
    void fJDiag(realtype t, N_Vector JDiag, N_Vector x);
    void fJv(N_Vector v, N_Vector Jv, realtype t, N_Vector x);
    /** all nplist blocks of dxdotdp */
    void fdxdotdp(realtype t, N_Vector x);
    /**
     * @brief sensitivity right-hand side of parameter-list position ip.
     *
     * Caches (dxdotdp, w, dwdx, J) are refreshed only at ip == 0: the
     * integrator evaluates the positions 0, 1, ... for one t and x in order.
     */
    void fsxdot(realtype t, N_Vector x, int ip, N_Vector sx, N_Vector sxdot);
    /** JB dense or band, as fJ */
    void fJB(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot,
             SUNMatrix JB);
    void fJSparseB(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot,
                   SUNMatrix JB);
    void fJvB(N_Vector vB, N_Vector JvB, realtype t, N_Vector x, N_Vector xB);
    void fxBdot(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot);
    /** qBdot holds nJ values per parameter-list position, position-major */
    void fqBdot(realtype t, N_Vector x, N_Vector xB, N_Vector qBdot);


    // ---- raw operations, implemented by the generated class ----

    virtual void fJ(realtype *J, realtype t, const realtype *x,
                    const realtype *p, const realtype *k, const realtype *h,
                    const realtype *w, const realtype *dwdx) = 0;
    virtual void fJB(realtype *JB, realtype t, const realtype *x,
                     const realtype *p, const realtype *k, const realtype *h,
                     const realtype *xB, const realtype *w,
                     const realtype *dwdx);
    /** writes values, row indices and column starts of J */
    virtual void fJSparse(SUNMatrix J, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, const realtype *w,
                          const realtype *dwdx) = 0;
    virtual void fJSparseB(SUNMatrix JB, realtype t, const realtype *x,
                           const realtype *p, const realtype *k,
                           const realtype *h, const realtype *xB,
                           const realtype *w, const realtype *dwdx);
    virtual void fJDiag(realtype *JDiag, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *w,
                        const realtype *dwdx);
    virtual void fJv(realtype *Jv, realtype t, const realtype *x,
                     const realtype *p, const realtype *k, const realtype *h,
                     const realtype *v, const realtype *w,
                     const realtype *dwdx);
    virtual void fJvB(realtype *JvB, realtype t, const realtype *x,
                      const realtype *p, const realtype *k, const realtype *h,
                      const realtype *xB, const realtype *vB,
                      const realtype *w, const realtype *dwdx);
    virtual void froot(realtype *root, realtype t, const realtype *x,
                       const realtype *p, const realtype *k,
                       const realtype *h);
    virtual void fxdot(realtype *xdot, realtype t, const realtype *x,
                       const realtype *p, const realtype *k, const realtype *h,
                       const realtype *w) = 0;
    virtual void fxBdot(realtype *xBdot, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, const realtype *xB,
                        const realtype *w, const realtype *dwdx);
    virtual void fqBdot(realtype *qBdot, int ip, realtype t,
                        const realtype *x, const realtype *p,
                        const realtype *k, const realtype *h,
                        const realtype *xB, const realtype *w,
                        const realtype *dwdp);
    virtual void fdxdotdp(realtype *dxdotdp, realtype t, const realtype *x,
                          const realtype *p, const realtype *k,
                          const realtype *h, int ip, const realtype *w,
                          const realtype *dwdp);
    virtual void fsxdot(realtype *sxdot, realtype t, const realtype *x,
                        const realtype *p, const realtype *k,
                        const realtype *h, int ip, const realtype *sx,
                        const realtype *w, const realtype *dwdx,
                        const realtype *J, const realtype *dxdotdp);

  private:
    /** nx*nx scratch for the band forms, so the callbacks allocate nothing */
    std::vector<realtype> denseScratch_;
};

} // namespace kirvo

#endif // KIRVO_MODEL_ODE_H
