#ifndef KIRVO_SOLVER_CVODES_H
#define KIRVO_SOLVER_CVODES_H

#include "kirvo/solver.h"

#include <nvector/nvector_serial.h>

#include <limits>
#include <vector>

namespace kirvo {

/**
 * @brief Solver for ODE models on CVODES.
 *
 * Every operation is one CVODES call on the forward memory; a nonzero flag
 * raises CvodeException naming the routine that was called. The static
 * callbacks receive the Model_ODE as user data, forward to its integrator
 * form of the same name and return its finiteness check (0 finite, 1 not).
 */
class CVodeSolver : public Solver {
  public:
    CVodeSolver() = default;
    ~CVodeSolver() override = default;

    // The base class deletes its copy constructor, so a duplicate starts from the default
    // constructor and receives the options afterwards.
    std::unique_ptr<Solver> clone() const override;

    // Gives the sensitivities at the time the last solve call returned, so a successful solve has
    // to come first; that time is written to tret.
    void getSens(realtype *tret, KrvVectorArray *yySout) const override;
    void getRootInfo(int *rootsfound) const override;
    // Restarts from new values in the existing memory, so the state length must stay the same. The
    // step history is dropped, as is needed after a jump in the state. CVODES has no use for yp0.
    void reInit(realtype t0, KrvVector *yy0, KrvVector *yp0) override;
    // Accompanies reInit, which restarts the states only; without it the sensitivities would
    // continue from their history before the jump.
    void sensReInit(KrvVectorArray *yyS0, KrvVectorArray *ypS0) override;
    /** does nothing for ODE models */
    void calcIC(realtype tout1, KrvVector *x, KrvVector *dx,
                KrvVectorArray *sx, KrvVectorArray *sdx) override;
    /** does nothing for ODE models */
    void calcICB(int which, realtype tout1, KrvVector *xB,
                 KrvVector *dxB) override;
    // Positive results are outcomes here, not errors: 1 and 2 are returned to the caller, and only
    // negative ones throw.
    int solve(realtype tout, KrvVector *yret, KrvVector *ypret,
              realtype *tret, int itask) override;
    int solveF(realtype tout, KrvVector *yret, KrvVector *ypret,
               realtype *tret, int itask, int *ncheckPtr) override;
    void solveB(realtype tBout, int itaskB) override;
    // CVODES forgets a stop time once it has returned there, so a later one must be set again.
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
    void setStabLimDet(int stldet) override;
    void setStabLimDetB(int which, int stldet) override;
    /** does nothing for ODE models */
    void setId(Model *model) override;
    /** does nothing for ODE models */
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
    void diag() override;
    void diagB(int which) override;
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

    // ---- integrator callbacks; user data is the Model_ODE ----

    static int fxdot(realtype t, N_Vector x, N_Vector xdot, void *user_data);
    /** dense or band J: a band matrix gets the in-band entries */
    static int fJ(realtype t, N_Vector x, N_Vector xdot, SUNMatrix J,
                  void *user_data, N_Vector tmp1, N_Vector tmp2,
                  N_Vector tmp3);
    static int fJSparse(realtype t, N_Vector x, N_Vector xdot, SUNMatrix J,
                        void *user_data, N_Vector tmp1, N_Vector tmp2,
                        N_Vector tmp3);
    static int fJv(N_Vector v, N_Vector Jv, realtype t, N_Vector x,
                   N_Vector xdot, void *user_data, N_Vector tmp);
    static int froot(realtype t, N_Vector x, realtype *root,
                     void *user_data);
    static int fsxdot(int Ns, realtype t, N_Vector x, N_Vector xdot, int ip,
                      N_Vector sx, N_Vector sxdot, void *user_data,
                      N_Vector tmp1, N_Vector tmp2);
    static int fxBdot(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot,
                      void *user_data);
    static int fqBdot(realtype t, N_Vector x, N_Vector xB, N_Vector qBdot,
                      void *user_data);
    /** dense or band JB, as fJ */
    static int fJB(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot,
                   SUNMatrix JB, void *user_data, N_Vector tmp1B,
                   N_Vector tmp2B, N_Vector tmp3B);
    static int fJSparseB(realtype t, N_Vector x, N_Vector xB, N_Vector xBdot,
                         SUNMatrix JB, void *user_data, N_Vector tmp1B,
                         N_Vector tmp2B, N_Vector tmp3B);
    static int fJvB(N_Vector vB, N_Vector JvB, realtype t, N_Vector x,
                    N_Vector xB, N_Vector xBdot, void *user_data,
                    N_Vector tmpB);
    /** not registered with CVODES */
    static int fJDiag(realtype t, N_Vector JDiag, N_Vector x,
                      void *user_data);

  private:
    /**
     * raises what the error handler kept during the call, then
     * CvodeException(status, routine) for a nonzero status
     */
    void check(int status, const char *routine) const;
    /** attach LS (and A) to the forward problem, taking ownership */
    void attachLinearSolver(MatrixPtr A, LinearSolverPtr LS);
    void attachLinearSolverB(int which, MatrixPtr A, LinearSolverPtr LS);

    // An output time the integrator cannot step to from its start (see
    // unreachableFromStart) gets the values it started from: CVODES has
    // none to give before its first step, so they are kept here.

    /** the values the forward memory was (re)started from */
    struct StartValues {
        realtype t = 0.0;
        std::vector<realtype> x;
        std::vector<std::vector<realtype>> sx;
    };
    /** the values a backward problem was (re)started from */
    struct StartValuesB {
        std::vector<realtype> xB;
        std::vector<realtype> xQB;
    };

    void startAt(realtype t0, KrvVector const *x);
    void startSensitivitiesAt(KrvVectorArray *sx, int nplist);
    void startBAt(int which, KrvVector const *xB);
    StartValuesB &startB(int which);
    StartValuesB const &startBValues(int which) const;
    /**
     * for tout out of reach from the start: the start's state into yret,
     * tout into tret, and true
     */
    bool recordsStart(realtype tout, int itask, KrvVector *yret, realtype *tret);

    StartValues start_;
    std::vector<StartValuesB> startB_;
    /** the output time the forward (backward) values were last given for
     *  without a step, NaN after any other call */
    realtype recordedAt_ = std::numeric_limits<realtype>::quiet_NaN();
    realtype recordedAtB_ = std::numeric_limits<realtype>::quiet_NaN();
};

// Chosen when both operands are statically CVodeSolver; comparisons through Solver references use
// the base operator, which also checks the dynamic type.
bool operator==(const CVodeSolver &a, const CVodeSolver &b);

} // namespace kirvo

#endif // KIRVO_SOLVER_CVODES_H
