#ifndef KIRVO_KIRVO_BLAS_H
#define KIRVO_KIRVO_BLAS_H

#include "kirvo/defines.h"

// Value-argument front end to the reference BLAS routines dgemm_, dgemv_ and
// daxpy_. The integer width of the BLAS interface is fixed when the wrappers
// are compiled: the library kirvo_blas_int64 passes 64-bit integers (and links
// a 64-bit-integer BLAS), kirvo_blas_int32 passes 32-bit integers and links no
// BLAS at all, so that a host process supplies its own. Anything that calls
// these wrappers links exactly one of the two.

namespace kirvo {

/** @return 'T' for trans, 'C' for conjTrans, 'N' for noTrans and any other value */
char kirvo_blasCBlasTransToBlasTrans(BLASTranspose trans);

/**
 * @brief R = alpha op(A) op(B) + beta R, op(A) M by K, op(B) K by N.
 *
 * colMajor is the reference convention; rowMajor operands are handed to the
 * column-major routine as their transposes (R' = op(B)' op(A)').
 */
void kirvo_dgemm(BLASLayout layout, BLASTranspose transA, BLASTranspose transB,
                 int M, int N, int K, double alpha, const double *A, int lda,
                 const double *B, int ldb, double beta, double *R, int ldr);

/**
 * @brief Y = alpha op(A) X + beta Y, A M by N.
 *
 * rowMajor A is handed to the column-major routine as its transpose.
 */
void kirvo_dgemv(BLASLayout layout, BLASTranspose transA, int M, int N,
                 double alpha, const double *A, int lda, const double *X,
                 int incX, double beta, double *Y, int incY);

/** @brief Y = alpha X + Y over n elements. */
void kirvo_daxpy(int n, double alpha, const double *X, int incX, double *Y,
                 int incY);

/** @return 64 or 32: the BLAS integer width these wrappers were compiled for */
int blasIntegerBits();

/**
 * @brief Probes the BLAS that the wrappers are bound to at run time.
 *
 * Calls daxpy_ with an element count whose 64-bit reading is negative (no
 * work) and whose 32-bit reading is 1 (one update), so the outcome shows which
 * width the bound routine reads; a second call checks that it computes at
 * all. Safe with either width: no reading makes the routine touch more than
 * the probe's own two elements.
 *
 * @return true when the bound BLAS reads integers of blasIntegerBits() width
 */
bool blasIntegerWidthMatches();

} // namespace kirvo

#endif // KIRVO_KIRVO_BLAS_H
