#ifndef KIRVO_NEWTON_SOLVER_H
#define KIRVO_NEWTON_SOLVER_H

#include "kirvo/defines.h"
#include "kirvo/vector.h"

#include <sundials/sundials_matrix.h>

#include <klu.h>

#include <complex>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace kirvo {

class Model;
class ReturnData;

/**
 * @brief Eigenvalues of a real square matrix (balancing, reduction to
 * Hessenberg form, shifted QR).
 * @param n order of the matrix
 * @param A its n * n entries, column-major
 * @return the n eigenvalues in no particular order; empty when A holds a
 * value that is not finite or the iteration does not converge
 */
std::vector<std::complex<realtype>> eigenvalues(int n, std::vector<realtype> A);

/**
 * @brief Linear algebra of the steady-state search.
 *
 * For each Newton step the Jacobian is evaluated at the current state and
 * the Jacobian system solved for the step; at the steady state the same
 * system gives the state sensitivities. The kinds differ only in how they
 * make the Jacobian ready (prepareLinearSystem) and solve with it
 * (solveLinearSystem).
 *
 * t, x, model and rdata are borrowed; the solver owns everything else.
 */
class NewtonSolver {
  public:
    NewtonSolver(realtype *t, KrvVector *x, Model *model, ReturnData *rdata);
    virtual ~NewtonSolver();

    NewtonSolver(NewtonSolver const &) = delete;
    NewtonSolver &operator=(NewtonSolver const &) = delete;

    /**
     * @brief Makes the Newton solver that belongs to a linear-solver option
     * and sets its limits and tolerances.
     * @throws NewtonFailure -999 "getSolver" for an option without a Newton
     * kind
     */
    static std::unique_ptr<NewtonSolver>
    getSolver(realtype *t, KrvVector *x, LinearSolver linsolType, Model *model,
              ReturnData *rdata, int maxlinsteps, int maxsteps, double atol,
              double rtol);

    /**
     * @brief Newton direction: delta holds f(x) on entry and -J^(-1) f(x)
     * on return, J the Jacobian at (*t, x).
     * @param ntry Newton try (1 or 2)
     * @param nnewt step index within the try
     */
    void getStep(int ntry, int nnewt, KrvVector *delta);

    /**
     * @brief Steady-state sensitivities: vector ip of sx becomes the
     * solution z of J z = -(column ip of dxdot/dp).
     * @throws std::out_of_range when sx has fewer vectors or entries than
     * the parameter list and the state need
     */
    void computeNewtonSensis(KrvVectorArray *sx);

    /**
     * @brief Makes the Jacobian at (*t, x) ready for solving.
     * @param ntry Newton try (1 or 2; 0 for the sensitivities)
     * @param nnewt step index within the try (-1 for the sensitivities)
     */
    virtual void prepareLinearSystem(int ntry, int nnewt) = 0;

    /** Solves J z = rhs; z overwrites rhs. */
    virtual void solveLinearSystem(KrvVector *rhs) = 0;

    /**
     * @brief Size of the terms that make up each entry of the right-hand
     * side f at (*t, x), from the Jacobian J there:
     * scale_i = sum_j |J_ij x_j| + |f_i - (J x)_i|, the second part for
     * what does not change with x. An entry of f far below its scale is 0
     * up to round-off.
     */
    void termMagnitudes(KrvVector const &f, KrvVector *scale);

    /**
     * @brief The Newton step at (*t, x) as an estimate of the distance to
     * the steady state: delta holds f(x) on entry and -J^(-1) f(x) on
     * return.
     * @return false, delta then undefined, where the step estimates
     * nothing: where J is singular to working precision (as with a
     * conserved quantity: the step along the null direction is round-off
     * magnified) or cannot be factored, where the iterative kind does not
     * converge, and where the step is not finite
     */
    virtual bool distanceStep(KrvVector *delta);

    /**
     * @return the leading n by n block of dF/dx + cj dF/d(dx) at (*t, x),
     * column-major (for an ODE model dF/dx is the Jacobian of xdot and cj
     * has no effect)
     */
    std::vector<realtype> leadingJacobian(int n, realtype cj);

    /** maximal number of iterations of the iterative kind */
    int maxlinsteps = 0;
    /** maximal number of Newton trials per try */
    int maxsteps = 0;
    /** absolute tolerance of the residual norms */
    double atol = 1e-16;
    /** relative tolerance of the residual norms */
    double rtol = 1e-8;

  protected:
    /**
     * @return the smallest magnitude of the pivots of the factorization
     * prepareLinearSystem made, divided by the largest; 0 for a kind that
     * does not factor
     */
    virtual realtype pivotRatio() { return 0.0; }

    /**
     * @brief Evaluates the Jacobian dF/dx + cj dF/d(dx) at (*t, x) and
     * hands each of its stored entries to visit(row, column, value).
     * The kind's own Jacobian storage may be overwritten: every solve is
     * preceded by prepareLinearSystem.
     */
    virtual void
    visitJacobian(realtype cj,
                  std::function<void(int, int, realtype)> const &visit) = 0;

    realtype *t;
    Model *model;
    ReturnData *rdata;
    /** passed to the Jacobian calls; the iterative kind keeps b there */
    KrvVector xdot;
    /** the Jacobian is evaluated here */
    KrvVector *x;
    /** state derivative, passed along (not read by ODE models) */
    KrvVector dx;
};

/** Dense LU from SUNDIALS' dense routines. */
class NewtonSolverDense : public NewtonSolver {
  public:
    NewtonSolverDense(realtype *t, KrvVector *x, Model *model,
                      ReturnData *rdata);
    ~NewtonSolverDense() override;

    /** @throws NewtonFailure (first zero-pivot column, 1-based) "DenseGETRF" */
    void prepareLinearSystem(int ntry, int nnewt) override;
    void solveLinearSystem(KrvVector *rhs) override;

  protected:
    realtype pivotRatio() override;
    void visitJacobian(
        realtype cj,
        std::function<void(int, int, realtype)> const &visit) override;

  private:
    struct MatrixDeleter {
        void operator()(SUNMatrix A) const noexcept;
    };

    std::vector<sunindextype> pivotArray;
    std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixDeleter>
        denseJacobian;
};

/**
 * @brief Sparse direct solve with KLU. The sparse matrices carry 64-bit
 * indices, so KLU's long-index routines are called.
 */
class NewtonSolverSparse : public NewtonSolver {
  public:
    /** @throws NewtonFailure "klu_defaults" */
    NewtonSolverSparse(realtype *t, KrvVector *x, Model *model,
                       ReturnData *rdata);
    ~NewtonSolverSparse() override;

    /**
     * Analysis and factorization are redone at every call.
     * @throws NewtonFailure (KLU status) "klu_analyze" or "klu_factor"
     */
    void prepareLinearSystem(int ntry, int nnewt) override;
    /** @throws NewtonFailure (KLU status) "klu_solve" */
    void solveLinearSystem(KrvVector *rhs) override;

  protected:
    realtype pivotRatio() override;
    void visitJacobian(
        realtype cj,
        std::function<void(int, int, realtype)> const &visit) override;

  private:
    struct SymbolicDeleter {
        klu_l_common *common;
        void operator()(klu_l_symbolic *s) const noexcept;
    };
    struct NumericDeleter {
        klu_l_common *common;
        void operator()(klu_l_numeric *n) const noexcept;
    };
    struct MatrixDeleter {
        void operator()(SUNMatrix A) const noexcept;
    };

    // Declared before the factorizations, which are released with it.
    klu_l_common kluCommon;
    std::unique_ptr<klu_l_symbolic, SymbolicDeleter> kluSymbolic;
    std::unique_ptr<klu_l_numeric, NumericDeleter> kluNumeric;
    /** last return value of klu_l_defaults or klu_l_solve */
    int kluStatus = 0;
    std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixDeleter>
        sparseJacobian;
};

/**
 * @brief Jacobi-left-preconditioned BiCGStab on Jacobian-vector products
 * and the Jacobian's diagonal; the Jacobian is never formed.
 */
class NewtonSolverIterative : public NewtonSolver {
  public:
    NewtonSolverIterative(realtype *t, KrvVector *x, Model *model,
                          ReturnData *rdata);
    ~NewtonSolverIterative() override = default;

    /**
     * Keeps ntry and nnewt for the iteration.
     * @throws KrvException for the sensitivities (nnewt -1)
     */
    void prepareLinearSystem(int ntry, int nnewt) override;
    void solveLinearSystem(KrvVector *rhs) override;

    /**
     * @brief Solves J z = b, b the value z holds on entry, starting from
     * z = 0; writes the iteration count into the record's
     * newton_numlinsteps at (ntry - 1) * maxsteps + nnewt.
     * @throws NewtonFailure -4 "linsolveSPBCG" without convergence within
     * maxlinsteps iterations
     */
    void linsolveSPBCG(int ntry, int nnewt, KrvVector *z);

    /**
     * The iteration of linsolveSPBCG to a residual of 1e-6 of f's norm (a
     * distance needs a few digits, not atol), within maxlinsteps or ten
     * times the number of states, whichever is more; nothing is counted.
     */
    bool distanceStep(KrvVector *delta) override;

  protected:
    /** column by column, from products with the unit vectors */
    void visitJacobian(
        realtype cj,
        std::function<void(int, int, realtype)> const &visit) override;

  private:
    /**
     * @brief Solves J z = b, b the value z holds on entry, from z = 0,
     * until the residual's norm is below tolerance.
     * @return the number of iterations
     * @throws NewtonFailure -4 "linsolveSPBCG" without convergence within
     * limit iterations
     */
    int iterate(KrvVector *z, realtype tolerance, int limit);

    int currentTry = 0;
    int currentStep = 0;
    /** search direction (first used for a vector of ones) */
    KrvVector ns_p;
    KrvVector ns_h;
    KrvVector ns_t;
    KrvVector ns_s;
    /** residual */
    KrvVector ns_r;
    /** fixed shadow residual */
    KrvVector ns_r0;
    KrvVector ns_v;
    /** Jacobian product */
    KrvVector ns_Jv;
    /** mask of the tiny diagonal entries */
    KrvVector ns_m;
    /** preconditioner diagonal */
    KrvVector ns_d;
};

} // namespace kirvo

#endif // KIRVO_NEWTON_SOLVER_H
