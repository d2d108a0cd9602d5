#ifndef KIRVO_SOLVER_H
#define KIRVO_SOLVER_H

#include "kirvo/defines.h"

#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nonlinearsolver.h>
#include <sundials/sundials_types.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace kirvo {

class KrvVector;
class KrvVectorArray;
class Model;
class ReturnData;
class BackwardProblem;

/**
 * @brief Abstract integrator wrapper: the solver options, the ownership of
 * the forward integrator memory (backward memories are handles into it) and
 * one virtual operation per integrator call.
 *
 * With SUNDIALS 6 the matrices, linear solvers and nonlinear solvers are not
 * freed by the integrator; the solver owns them (forward problem and every
 * backward problem) and releases them after the integrator memory.
 */
class Solver {
  public:
    Solver() = default;
    Solver(Solver const &) = delete;
    Solver &operator=(Solver const &) = delete;
    virtual ~Solver();

    /** @return a new solver of the same kind with equal options, no memory */
    virtual std::unique_ptr<Solver> clone() const = 0;

    /**
     * @brief Set up the forward problem: initial states (and sensitivities)
     * from the model, integrator ready to start at the model's t0().
     * @param x states (nx), written
     * @param dx state derivatives (nx), written
     * @param sx state sensitivities (nplist vectors of nx), written when
     * sensitivities are requested
     * @param sdx derivatives of sx
     * @param model the model, registered as the integrator's user data
     * @throws KrvException, before anything is set up, for a model of the
     * other kind (a DAE model with CVODES, an ODE model with IDAS)
     */
    void setup(KrvVector *x, KrvVector *dx, KrvVectorArray *sx,
               KrvVectorArray *sdx, Model *model);

    /**
     * @brief Set up the forward problem to continue at t0 from the given
     * states: x, dx (and, with sensitivities, sx, sdx) are taken as they are,
     * the model's initial values are not evaluated and its Heaviside flags
     * are left alone. Used to start a fresh integrator memory (with its own
     * adjoint checkpoints) after an event.
     */
    void setup(KrvVector *x, KrvVector *dx, KrvVectorArray *sx,
               KrvVectorArray *sdx, Model *model, realtype t0);

    /**
     * @brief Set up one backward problem at the backward problem's time t,
     * with xB from the objective's state derivatives at the last output time
     * and dxB, xQB zero (then made consistent by calcICB: DAE models only).
     * Reads bwd->t and bwd->dJydx, writes bwd->xB, bwd->dxB, bwd->xQB and
     * bwd->which.
     */
    void setupKRVB(BackwardProblem *bwd, Model *model);

    /** @throws KrvException before set-up */
    void applyTolerances();
    /** @throws KrvException before set-up */
    void applyTolerancesFSA();
    void applySensitivityTolerances();
    /** @throws KrvException before adjoint set-up */
    void applyTolerancesASA(int which);
    /** @throws KrvException before adjoint set-up */
    void applyQuadTolerancesASA(int which);

    void initializeLinearSolver(const Model *model);
    void initializeLinearSolverB(const Model *model, int which);

    /**
     * integrator error handler: diagnostics become warnings. eh_data is the
     * slot an exception of the warning is kept in (std::exception_ptr *),
     * for the wrapper to raise once the integrator has returned; while one
     * is kept, the integrator's further diagnoses (of that failure) are not
     * reported. Without a slot, that of the integrator call running on the
     * thread; called directly, outside any, the exception passes.
     */
    static void wrapErrHandlerFn(int error_code, const char *module,
                                 const char *function, char *msg,
                                 void *eh_data);

    /** forward step statistics into row it of the record */
    void getDiagnosis(int it, ReturnData *rdata) const;
    /** backward step statistics of problem which into row it */
    void getDiagnosisB(int it, ReturnData *rdata, int which) const;

    // ---- options ----

    SensitivityMethod getSensitivityMethod() const;
    void setSensitivityMethod(SensitivityMethod sensi_meth);
    int getNewtonMaxSteps() const;
    void setNewtonMaxSteps(int newton_maxsteps);
    bool getNewtonPreequilibration() const;
    void setNewtonPreequilibration(bool newton_preeq);
    int getNewtonMaxLinearSteps() const;
    void setNewtonMaxLinearSteps(int newton_maxlinsteps);
    SensitivityOrder getSensitivityOrder() const;
    void setSensitivityOrder(SensitivityOrder sensi);
    double getRelativeTolerance() const;
    /** @throws KrvException unless 0 <= rtol < 1 */
    void setRelativeTolerance(double rtol);
    double getAbsoluteTolerance() const;
    /** @throws KrvException unless atol is finite and not negative */
    void setAbsoluteTolerance(double atol);
    double getRelativeToleranceQuadratures() const;
    /** @throws KrvException unless 0 <= rtol < 1 or rtol is NaN (use rtol) */
    void setRelativeToleranceQuadratures(double rtol);
    double getAbsoluteToleranceQuadratures() const;
    /**
     * @throws KrvException for a negative atol; NaN means use atol, +Inf
     * switches the quadratures' error control off
     */
    void setAbsoluteToleranceQuadratures(double atol);
    int getMaxSteps() const;
    void setMaxSteps(int maxsteps);
    int getMaxStepsBackwardProblem() const;
    void setMaxStepsBackwardProblem(int maxsteps);
    /** adjoint runs: checkpoints with room for a re-integration that takes
     *  more steps than the forward pass did (set by the driver) */
    void setWideCheckpoints(bool wide) { wideCheckpoints_ = wide; }
    bool getWideCheckpoints() const { return wideCheckpoints_; }
    LinearMultistepMethod getLinearMultistepMethod() const;
    void setLinearMultistepMethod(LinearMultistepMethod lmm);
    NonlinearSolverIteration getNonlinearSolverIteration() const;
    void setNonlinearSolverIteration(NonlinearSolverIteration iter);
    InterpolationType getInterpolationType() const;
    void setInterpolationType(InterpolationType interpType);
    StateOrdering getStateOrdering() const;
    void setStateOrdering(StateOrdering ordering);
    int getStabilityLimitFlag() const;
    void setStabilityLimitFlag(int stldet);
    LinearSolver getLinearSolver() const;
    void setLinearSolver(LinearSolver linsol);
    InternalSensitivityMethod getInternalSensitivityMethod() const;
    void setInternalSensitivityMethod(InternalSensitivityMethod ism);

    friend bool operator==(const Solver &a, const Solver &b);

    // ---- integrator operations ----

    virtual void getSens(realtype *tret, KrvVectorArray *yySout) const = 0;
    virtual void getRootInfo(int *rootsfound) const = 0;
    virtual void reInit(realtype t0, KrvVector *yy0, KrvVector *yp0) = 0;
    virtual void sensReInit(KrvVectorArray *yyS0, KrvVectorArray *ypS0) = 0;
    /**
     * consistent initial values (DAE only); when the integrator has forward
     * sensitivities, sx and sdx receive theirs (they may be null otherwise)
     */
    virtual void calcIC(realtype tout1, KrvVector *x, KrvVector *dx,
                        KrvVectorArray *sx, KrvVectorArray *sdx) = 0;
    virtual void calcICB(int which, realtype tout1, KrvVector *xB,
                         KrvVector *dxB) = 0;
    /**
     * @return 0 tout reached, 1 stop time reached, 2 root found
     * @throws IntegrationFailure on a negative integrator status
     */
    virtual int solve(realtype tout, KrvVector *yret, KrvVector *ypret,
                      realtype *tret, int itask) = 0;
    /** as solve, storing adjoint checkpoints (their number into ncheckPtr) */
    virtual int solveF(realtype tout, KrvVector *yret, KrvVector *ypret,
                       realtype *tret, int itask, int *ncheckPtr) = 0;
    /** @throws IntegrationFailureB on any nonzero status */
    virtual void solveB(realtype tBout, int itaskB) = 0;
    virtual void setStopTime(realtype tstop) = 0;
    virtual void reInitB(int which, realtype tB0, KrvVector *yyB0,
                         KrvVector *ypB0) = 0;
    virtual void getB(int which, realtype *tret, KrvVector *yy,
                      KrvVector *yp) const = 0;
    virtual void getQuadB(int which, realtype *tret, KrvVector *qB) const = 0;
    virtual void quadReInitB(int which, KrvVector *yQB0) = 0;
    virtual void turnOffRootFinding() = 0;

    virtual void init(KrvVector *x, KrvVector *dx, realtype t0) = 0;
    virtual void binit(int which, KrvVector *xB, KrvVector *dxB,
                       realtype t0) = 0;
    virtual void qbinit(int which, KrvVector *qBdot) = 0;
    virtual void rootInit(int ne) = 0;
    virtual void sensInit1(KrvVectorArray *sx, KrvVectorArray *sdx,
                           int nplist) = 0;
    virtual void setDenseJacFn() = 0;
    virtual void setSparseJacFn() = 0;
    virtual void setBandJacFn() = 0;
    virtual void setJacTimesVecFn() = 0;
    virtual void setDenseJacFnB(int which) = 0;
    virtual void setSparseJacFnB(int which) = 0;
    virtual void setBandJacFnB(int which) = 0;
    virtual void setJacTimesVecFnB(int which) = 0;
    /** creates the forward memory (null for an invalid lmm or iter) */
    virtual void allocateSolver() = 0;
    virtual void setSStolerances(double rtol, double atol) = 0;
    /** one absolute tolerance per state (the integrator copies them) */
    virtual void setSVtolerances(double rtol, KrvVector *atol) = 0;
    /** @param atol one absolute tolerance per sensitivity parameter */
    virtual void setSensSStolerances(double rtol, const double *atol) = 0;
    virtual void setSensErrCon(bool error_corr) = 0;
    virtual void setQuadErrConB(int which, bool flag) = 0;
    virtual void setErrHandlerFn() = 0;
    virtual void setUserData(Model *model) = 0;
    virtual void setUserDataB(int which, Model *model) = 0;
    virtual void setMaxNumSteps(long int mxsteps) = 0;
    virtual void setMaxNumStepsB(int which, long int mxstepsB) = 0;
    virtual void setStabLimDet(int stldet) = 0;
    virtual void setStabLimDetB(int which, int stldet) = 0;
    virtual void setId(Model *model) = 0;
    virtual void setSuppressAlg(bool flag) = 0;
    /**
     * @param p parameter values (the model's np entries); the wrapper keeps
     * its own copy alive as long as the integrator memory
     * @param pbar scaling, may be null
     * @param plist parameter indices, one per sensitivity
     */
    virtual void setSensParams(const realtype *p, const realtype *pbar,
                               const int *plist) = 0;
    virtual void getDky(realtype t, int k, KrvVector *dky) const = 0;
    virtual void adjInit() = 0;
    virtual void allocateSolverB(int *which) = 0;
    virtual void setSStolerancesB(int which, realtype relTolB,
                                  realtype absTolB) = 0;
    virtual void quadSStolerancesB(int which, realtype reltolQB,
                                   realtype abstolQB) = 0;
    virtual void dense(int nx) = 0;
    virtual void denseB(int which, int nx) = 0;
    virtual void band(int nx, int ubw, int lbw) = 0;
    virtual void bandB(int which, int nx, int ubw, int lbw) = 0;
    virtual void diag() = 0;
    virtual void diagB(int which) = 0;
    virtual void spgmr(int prectype, int maxl) = 0;
    virtual void spgmrB(int which, int prectype, int maxl) = 0;
    virtual void spbcg(int prectype, int maxl) = 0;
    virtual void spbcgB(int which, int prectype, int maxl) = 0;
    virtual void sptfqmr(int prectype, int maxl) = 0;
    virtual void sptfqmrB(int which, int prectype, int maxl) = 0;
    virtual void klu(int nx, int nnz, int sparsetype) = 0;
    virtual void kluSetOrdering(int ordering) = 0;
    virtual void kluSetOrderingB(int which, int ordering) = 0;
    virtual void kluB(int which, int nx, int nnz, int sparsetype) = 0;
    virtual void getNumSteps(void *ami, long int *numsteps) const = 0;
    virtual void getNumRhsEvals(void *ami, long int *numrhsevals) const = 0;
    virtual void getNumErrTestFails(void *ami,
                                    long int *numerrtestfails) const = 0;
    virtual void
    getNumNonlinSolvConvFails(void *ami,
                              long int *numnonlinsolvconvfails) const = 0;
    virtual void getLastOrder(void *ami, int *order) const = 0;
    /**
     * number of sensitivity parameters known to the integrator
     * @throws KrvException without forward memory
     */
    int nplist() const;
    /**
     * state length known to the integrator
     * @throws KrvException without forward memory
     */
    int nx() const;
    /**
     * the user data registered with the integrator
     * @throws KrvException without forward memory
     */
    virtual Model *getModel() const = 0;
    /** whether the forward memory exists and was initialised */
    bool getMallocDone() const;
    /** whether the forward memory exists and has adjoint memory */
    bool getAdjMallocDone() const;
    virtual void *getAdjBmem(void *ami, int which) = 0;

  protected:
    /** setupKRVB on the backward problem's members */
    void setupBackwardProblem(realtype tB0,
                              std::vector<realtype> const &dJydx,
                              KrvVector *xB, KrvVector *dxB, KrvVector *xQB,
                              int *which, Model *model);
    /** forward set-up; initialValues: evaluate the model's initial values */
    void setupForward(KrvVector *x, KrvVector *dx, KrvVectorArray *sx,
                      KrvVectorArray *sdx, Model *model, realtype t0,
                      bool initialValues);

    /**
     * copies the 18 options into other, and the checkpoint width the driver
     * set for the run in progress (a clone made during a run integrates as
     * its original does)
     */
    void copyOptionsTo(Solver &other) const;

    struct MatrixDeleter {
        void operator()(SUNMatrix A) const { SUNMatDestroy(A); }
    };
    struct LinearSolverDeleter {
        void operator()(SUNLinearSolver LS) const { SUNLinSolFree(LS); }
    };
    struct NonlinearSolverDeleter {
        void operator()(SUNNonlinearSolver NLS) const {
            SUNNonlinSolFree(NLS);
        }
    };
    using MatrixPtr =
        std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixDeleter>;
    using LinearSolverPtr =
        std::unique_ptr<std::remove_pointer_t<SUNLinearSolver>,
                        LinearSolverDeleter>;
    using NonlinearSolverPtr =
        std::unique_ptr<std::remove_pointer_t<SUNNonlinearSolver>,
                        NonlinearSolverDeleter>;
    /** integrator memory with its release function */
    using MemoryPtr = std::unique_ptr<void, std::function<void(void *)>>;

    /** solver objects attached to one backward problem */
    struct BackwardObjects {
        MatrixPtr matrix;
        LinearSolverPtr linearSolver;
        NonlinearSolverPtr nonlinearSolver;
    };

    /** the backward objects of problem which, created on demand */
    BackwardObjects &backwardObjects(int which);

    /** entry which of v, made (with those before it) on demand */
    template <typename T> static T &entryOf(std::vector<T> &v, int which) {
        if (which < 0)
            throw std::out_of_range("negative backward problem index");
        if (v.size() < static_cast<std::size_t>(which) + 1)
            v.resize(static_cast<std::size_t>(which) + 1);
        return v[static_cast<std::size_t>(which)];
    }

    /** the integrators' queries of a memory's step count and current time */
    using NumStepsQuery = int (*)(void *, long int *);
    using CurrentTimeQuery = int (*)(void *, realtype *);
    /**
     * whether every backward problem is at its start (no step since it was
     * (re)started) and tBout out of its reach from there
     */
    bool backwardProblemsStartOutOfReach(realtype tBout, NumStepsQuery numSteps,
                                         CurrentTimeQuery currentTime) const;

    /**
     * raises what a callback or the error handler kept while the integrator
     * ran; every operation calls this once the integrator has returned
     */
    void rethrowCallbackException() const;

    // Declared before solverMemory: members are destroyed in reverse order,
    // so the integrator memory is freed before the objects attached to it.
    MatrixPtr matrix_;
    LinearSolverPtr linearSolver_;
    NonlinearSolverPtr nonlinearSolver_;
    NonlinearSolverPtr nonlinearSolverSens_;
    std::vector<BackwardObjects> backwardObjects_;
    /** the integrator keeps a pointer to the parameters of setSensParams */
    std::vector<realtype> sensParams_;

    // Integrator state that is not readable through a public routine.
    bool initDone_ = false;
    bool adjInitDone_ = false;
    int ns_ = 0;
    long int nx_ = 0;

    /**
     * where the callbacks and the error handler keep an exception: no
     * exception may unwind through the integrators' C frames
     */
    mutable std::exception_ptr callbackException_;

    MemoryPtr solverMemory;
    std::vector<MemoryPtr> solverMemoryB;
    bool solverWasCalled = false;

    InternalSensitivityMethod ism = InternalSensitivityMethod::simultaneous;
    LinearMultistepMethod lmm = LinearMultistepMethod::BDF;
    NonlinearSolverIteration iter = NonlinearSolverIteration::newton;
    InterpolationType interpType = InterpolationType::hermite;
    int maxsteps = 10000;
    SensitivityMethod sensi_meth = SensitivityMethod::forward;
    int stldet = 1;
    StateOrdering ordering = StateOrdering::AMD;
    int newton_maxsteps = 0;
    int newton_maxlinsteps = 0;
    bool newton_preeq = false;
    LinearSolver linsol = LinearSolver::KLU;
    double atol = 1e-16;
    double rtol = 1e-8;
    double quad_atol = 1e-12;
    double quad_rtol = 1e-8;
    int maxstepsB = 0;
    /** adjoint runs: the wide checkpoint interval, for a run whose
     *  re-integration from a checkpoint outgrew the normal one */
    bool wideCheckpoints_ = false;
    SensitivityOrder sensi = SensitivityOrder::none;
};

/** same dynamic type and equal options (doubles compared with ==) */
bool operator==(const Solver &a, const Solver &b);

} // namespace kirvo

#endif // KIRVO_SOLVER_H
