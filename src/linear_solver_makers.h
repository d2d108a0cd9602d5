#ifndef KIRVO_SRC_LINEAR_SOLVER_MAKERS_H
#define KIRVO_SRC_LINEAR_SOLVER_MAKERS_H

// Construction of the SUNDIALS matrices and linear solvers, shared by the CVODES and IDAS
// wrappers. The forward and backward problems get them alike; only the attaching differs.
// A failed construction raises the wrapper's own exception (Exception(memFail, routine)).

#include "kirvo/vector.h"

#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>
#include <nvector/nvector_serial.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace kirvo::detail {

using NVectorPtr = std::unique_ptr<std::remove_pointer_t<N_Vector>, NVectorDeleter>;

template <typename Exception, int memFail> struct LinearSolverMakers {
    using DirectSolverMaker = SUNLinearSolver (*)(N_Vector, SUNMatrix, SUNContext);
    using KrylovSolverMaker = SUNLinearSolver (*)(N_Vector, int, int, SUNContext);

    template <typename Ptr> static Ptr checkCreated(Ptr ptr, const char *routine) {
        if (!ptr)
            throw Exception(memFail, routine);
        return ptr;
    }

    /** the linear solver constructors only need a vector to clone from */
    static NVectorPtr makeTemplate(long int nx, const char *routine) {
        return NVectorPtr(checkCreated(N_VNew_Serial(nx, sunContext()), routine));
    }

    // The callers name their own smart pointer types. A template vector of nx to clone from
    // comes first, then the matrix, then the solver.
    template <typename MatrixPtr, typename LinearSolverPtr, typename MakeMatrix>
    static std::pair<MatrixPtr, LinearSolverPtr>
    makeDirect(int nx, MakeMatrix makeMatrix, const char *matrixRoutine,
               DirectSolverMaker makeSolver, const char *solverRoutine) {
        NVectorPtr T = makeTemplate(nx, "N_VNew_Serial");
        MatrixPtr A(checkCreated(makeMatrix(), matrixRoutine));
        LinearSolverPtr LS(
            checkCreated(makeSolver(T.get(), A.get(), sunContext()), solverRoutine));
        return {std::move(A), std::move(LS)};
    }

    template <typename MatrixPtr, typename LinearSolverPtr>
    static std::pair<MatrixPtr, LinearSolverPtr> makeDense(int nx) {
        return makeDirect<MatrixPtr, LinearSolverPtr>(
            nx, [nx] { return SUNDenseMatrix(nx, nx, sunContext()); }, "SUNDenseMatrix",
            SUNLinSol_Dense, "SUNLinSol_Dense");
    }

    template <typename MatrixPtr, typename LinearSolverPtr>
    static std::pair<MatrixPtr, LinearSolverPtr> makeBand(int nx, int ubw, int lbw) {
        return makeDirect<MatrixPtr, LinearSolverPtr>(
            nx, [=] { return SUNBandMatrix(nx, ubw, lbw, sunContext()); }, "SUNBandMatrix",
            SUNLinSol_Band, "SUNLinSol_Band");
    }

    template <typename MatrixPtr, typename LinearSolverPtr>
    static std::pair<MatrixPtr, LinearSolverPtr> makeKlu(int nx, int nnz, int sparsetype) {
        return makeDirect<MatrixPtr, LinearSolverPtr>(
            nx, [=] { return SUNSparseMatrix(nx, nx, nnz, sparsetype, sunContext()); },
            "SUNSparseMatrix", SUNLinSol_KLU, "SUNLinSol_KLU");
    }

    /** the iterative solvers need no matrix */
    template <typename LinearSolverPtr>
    static LinearSolverPtr makeKrylov(KrylovSolverMaker makeSolver, const char *routine,
                                      int nx, int prectype, int maxl) {
        NVectorPtr T = makeTemplate(nx, "N_VNew_Serial");
        return LinearSolverPtr(
            checkCreated(makeSolver(T.get(), prectype, maxl, sunContext()), routine));
    }
};

} // namespace kirvo::detail

#endif // KIRVO_SRC_LINEAR_SOLVER_MAKERS_H
