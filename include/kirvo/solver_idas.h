#ifndef KIRVO_SOLVER_IDAS_H
#define KIRVO_SOLVER_IDAS_H

#include "kirvo/solver.h"

#include <nvector/nvector_serial.h>

#include <limits>

namespace kirvo {

/**
 * @brief Solver for DAE models (Model_DAE) on IDAS.
 *
 * Every operation is one IDAS call on the forward memory; a nonzero flag
 * raises IDAException naming the routine that was called. The static
 * callbacks receive the Model_DAE as user data, forward to its integrator
 * form of the same name and return its finiteness check (0 finite, 1 not).
 * IDAS has no multistep-method, iteration or stability-limit options: lmm,
 * iter and stldet are kept as options and not used. adjInit takes effect at
 * the first solveF; before it no backward problem can be made.
 */
class IDASolver : public Solver {
  public:
    IDASolver() = default;
    ~IDASolver() override = default;

    std::unique_ptr<Solver> clone() const override;

    void getSens(realtype *tret, KrvVectorArray *yySout) const override;
    void getRootInfo(int *rootsfound) const override;
    void reInit(realtype t0, KrvVector *yy0, KrvVector *yp0) override;
    void sensReInit(KrvVectorArray *yyS0, KrvVectorArray *ypS0) override;
    /**
     * @brief consistent initial values: the algebraic states and the
     * derivatives of the differential states from the differential states.
     *
     * With forward sensitivities in the integrator, IDAS corrects them in
     * the same way (the algebraic ones and the derivatives of the
     * differential ones); they are written into sx and sdx.
     *
     * tout1 only gives IDAS the direction and scale of the first step and
     * must lie ahead of the current time; when it does not (an event, or a
     * fresh memory started behind the second output time), the first output
     * time after the current time is used, and without one a time of its
     * own ahead of the current one.
     */
    void calcIC(realtype tout1, KrvVector *x, KrvVector *dx,
                KrvVectorArray *sx, KrvVectorArray *sdx) override;
    /**
     * @brief consistent initial values of backward problem which at its
     * current time, written into xB and dxB.
     *
     * IDAS needs the forward solution at that time; it is taken from the
     * checkpoints. tout1 must lie behind the current time; otherwise the
     * last output time (or t0) before it is used, and without one nothing is
     * done.
     */
    void calcICB(int which, realtype tout1, KrvVector *xB,
                 KrvVector *dxB) override;
    int solve(realtype tout, KrvVector *yret, KrvVector *ypret,
              realtype *tret, int itask) override;
    int solveF(realtype tout, KrvVector *yret, KrvVector *ypret,
               realtype *tret, int itask, int *ncheckPtr) override;
    void solveB(realtype tBout, int itaskB) override;
    void setStopTime(realtype tstop) override;
    void reInitB(int which, realtype tB0, KrvVector *yyB0,
                 KrvVector *ypB0) override;
    void getB(int which, realtype *tret, KrvVector *yy,
              KrvVector *yp) const override;
    void getQuadB(int which, realtype *tret, KrvVector *qB) const override;
    void quadReInitB(int which, KrvVector *yQB0) override;
    void turnOffRootFinding() override;

    void init(KrvVector *x, KrvVector *dx, realtype t0) override;
    void binit(int which, KrvVector *xB, KrvVector *dxB,
               realtype t0) override;
    void qbinit(int which, KrvVector *qBdot) override;
    void rootInit(int ne) override;
    void sensInit1(KrvVectorArray *sx, KrvVectorArray *sdx,
                   int nplist) override;
    void setDenseJacFn() override;
    void setSparseJacFn() override;
    void setBandJacFn() override;
    void setJacTimesVecFn() override;
    void setDenseJacFnB(int which) override;
    void setSparseJacFnB(int which) override;
    void setBandJacFnB(int which) override;
    void setJacTimesVecFnB(int which) override;
    void allocateSolver() override;
    void setSStolerances(double rtol, double atol) override;
    void setSVtolerances(double rtol, KrvVector *atol) override;
    void setSensSStolerances(double rtol, const double *atol) override;
    void setSensErrCon(bool error_corr) override;
    void setQuadErrConB(int which, bool flag) override;
    void setErrHandlerFn() override;
    void setUserData(Model *model) override;
    void setUserDataB(int which, Model *model) override;
    void setMaxNumSteps(long int mxsteps) override;
    void setMaxNumStepsB(int which, long int mxstepsB) override;
    /** does nothing: IDAS has no stability limit detection */
    void setStabLimDet(int stldet) override;
    /** does nothing: IDAS has no stability limit detection */
    void setStabLimDetB(int which, int stldet) override;
    /** the model's idlist (1 differential, 0 algebraic) */
    void setId(Model *model) override;
    void setSuppressAlg(bool flag) override;
    void setSensParams(const realtype *p, const realtype *pbar,
                       const int *plist) override;
    void getDky(realtype t, int k, KrvVector *dky) const override;
    void adjInit() override;
    void allocateSolverB(int *which) override;
    void setSStolerancesB(int which, realtype relTolB,
                          realtype absTolB) override;
    void quadSStolerancesB(int which, realtype reltolQB,
                           realtype abstolQB) override;
    void dense(int nx) override;
    void denseB(int which, int nx) override;
    void band(int nx, int ubw, int lbw) override;
    void bandB(int which, int nx, int ubw, int lbw) override;
    /** @throws KrvException: there is no diagonal solver for DAEs */
    void diag() override;
    /** @throws KrvException: there is no diagonal solver for DAEs */
    void diagB(int which) override;
    /** prectype is not used: no preconditioner */
    void spgmr(int prectype, int maxl) override;
    void spgmrB(int which, int prectype, int maxl) override;
    void spbcg(int prectype, int maxl) override;
    void spbcgB(int which, int prectype, int maxl) override;
    void sptfqmr(int prectype, int maxl) override;
    void sptfqmrB(int which, int prectype, int maxl) override;
    void klu(int nx, int nnz, int sparsetype) override;
    void kluSetOrdering(int ordering) override;
    void kluSetOrderingB(int which, int ordering) override;
    void kluB(int which, int nx, int nnz, int sparsetype) override;
    void getNumSteps(void *ami, long int *numsteps) const override;
    /** residual evaluations */
    void getNumRhsEvals(void *ami, long int *numrhsevals) const override;
    void getNumErrTestFails(void *ami,
                            long int *numerrtestfails) const override;
    void
    getNumNonlinSolvConvFails(void *ami,
                              long int *numnonlinsolvconvfails) const override;
    void getLastOrder(void *ami, int *order) const override;
    /** @throws KrvException without forward memory */
    Model *getModel() const override;
    void *getAdjBmem(void *ami, int which) override;

    // ---- integrator callbacks; user data is the Model_DAE ----

    static int fxdot(realtype t, N_Vector x, N_Vector dx, N_Vector xdot,
                     void *user_data);
    /** dense or band J: a band matrix gets the in-band entries */
    static int fJ(realtype t, realtype cj, N_Vector x, N_Vector dx,
                  N_Vector xdot, SUNMatrix J, void *user_data, N_Vector tmp1,
                  N_Vector tmp2, N_Vector tmp3);
    static int fJSparse(realtype t, realtype cj, N_Vector x, N_Vector dx,
                        N_Vector xdot, SUNMatrix J, void *user_data,
                        N_Vector tmp1, N_Vector tmp2, N_Vector tmp3);
    static int fJv(realtype t, N_Vector x, N_Vector dx, N_Vector xdot,
                   N_Vector v, N_Vector Jv, realtype cj, void *user_data,
                   N_Vector tmp1, N_Vector tmp2);
    static int froot(realtype t, N_Vector x, N_Vector dx, realtype *root,
                     void *user_data);
    /** residuals of all sensitivities; stops at the first non-finite one */
    static int fsxdot(int Ns, realtype t, N_Vector x, N_Vector dx,
                      N_Vector xdot, N_Vector *sx, N_Vector *sdx,
                      N_Vector *sxdot, void *user_data, N_Vector tmp1,
                      N_Vector tmp2, N_Vector tmp3);
    static int fxBdot(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                      N_Vector dxB, N_Vector xBdot, void *user_data);
    static int fqBdot(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                      N_Vector dxB, N_Vector qBdot, void *user_data);
    /** dense or band JB, as fJ */
    static int fJB(realtype t, realtype cj, N_Vector x, N_Vector dx,
                   N_Vector xB, N_Vector dxB, N_Vector xBdot, SUNMatrix JB,
                   void *user_data, N_Vector tmp1B, N_Vector tmp2B,
                   N_Vector tmp3B);
    static int fJSparseB(realtype t, realtype cj, N_Vector x, N_Vector dx,
                         N_Vector xB, N_Vector dxB, N_Vector xBdot,
                         SUNMatrix JB, void *user_data, N_Vector tmp1B,
                         N_Vector tmp2B, N_Vector tmp3B);
    static int fJvB(realtype t, N_Vector x, N_Vector dx, N_Vector xB,
                    N_Vector dxB, N_Vector xBdot, N_Vector vB, N_Vector JvB,
                    realtype cj, void *user_data, N_Vector tmp1B,
                    N_Vector tmp2B);

  private:
    /**
     * raises what the error handler kept during the call, then
     * IDAException(status, routine) for a nonzero status
     */
    void check(int status, const char *routine) const;
    /** attach LS (and A) to the forward problem, taking ownership */
    void attachLinearSolver(MatrixPtr A, LinearSolverPtr LS);
    void attachLinearSolverB(int which, MatrixPtr A, LinearSolverPtr LS);

    /**
     * IDAAdjInit waits for the first solveF: IDAS cannot free adjoint memory
     * that never stored a forward step (a run with no output time after
     * t0), nor a backward problem whose initialisation it refused.
     */
    /**
     * for tout out of reach from the start (see unreachableFromStart): the
     * start's values into yret and ypret, tout into tret, and true
     */
    bool recordsStart(realtype tout, int itask, KrvVector *yret, KrvVector *ypret,
                      realtype *tret);
    /** the output time the forward (backward) values were last given for
     *  without a step, NaN after any other call */
    realtype recordedAt_ = std::numeric_limits<realtype>::quiet_NaN();
    realtype recordedAtB_ = std::numeric_limits<realtype>::quiet_NaN();

    bool adjInitPending_ = false;
    int adjSteps_ = 0;
    InterpolationType adjInterp_ = InterpolationType::hermite;
};

bool operator==(const IDASolver &a, const IDASolver &b);

} // namespace kirvo

#endif // KIRVO_SOLVER_IDAS_H
