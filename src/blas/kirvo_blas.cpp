#include "kirvo/kirvo_blas.h"

#include <cstdint>
#include <cstring>

#if defined(__linux__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

#if !defined(KIRVO_BLAS_INT64) && !defined(KIRVO_BLAS_INT32)
#error "define KIRVO_BLAS_INT64 or KIRVO_BLAS_INT32 to choose the BLAS integer width"
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the integer-width probe assumes a little-endian target"
#endif

namespace {

#ifdef KIRVO_BLAS_INT64
using blas_int = std::int64_t;
#else
using blas_int = std::int32_t;
#endif

} // namespace

// Reference calling convention: everything by address, no hidden lengths of
// the option characters (the routines read one character each).
extern "C" {
void dgemm_(const char *transA, const char *transB, const blas_int *M,
            const blas_int *N, const blas_int *K, const double *alpha,
            const double *A, const blas_int *lda, const double *B,
            const blas_int *ldb, const double *beta, double *C,
            const blas_int *ldc);
void dgemv_(const char *trans, const blas_int *M, const blas_int *N,
            const double *alpha, const double *A, const blas_int *lda,
            const double *X, const blas_int *incX, const double *beta,
            double *Y, const blas_int *incY);
void daxpy_(const blas_int *n, const double *alpha, const double *X,
            const blas_int *incX, double *Y, const blas_int *incY);
}

namespace kirvo {

char kirvo_blasCBlasTransToBlasTrans(BLASTranspose trans) {
    switch (trans) {
    case BLASTranspose::trans:
        return 'T';
    case BLASTranspose::conjTrans:
        return 'C';
    default:
        return 'N';
    }
}

void kirvo_dgemm(BLASLayout layout, BLASTranspose transA, BLASTranspose transB,
                 int M, int N, int K, double alpha, const double *A, int lda,
                 const double *B, int ldb, double beta, double *R, int ldr) {
    const char tA = kirvo_blasCBlasTransToBlasTrans(transA);
    const char tB = kirvo_blasCBlasTransToBlasTrans(transB);
    const blas_int m = M, n = N, k = K, la = lda, lb = ldb, lr = ldr;
    const double a = alpha, b = beta;
    if (layout == BLASLayout::rowMajor) {
        // a row-major matrix is the column-major view of its transpose
        dgemm_(&tB, &tA, &n, &m, &k, &a, B, &lb, A, &la, &b, R, &lr);
        return;
    }
    dgemm_(&tA, &tB, &m, &n, &k, &a, A, &la, B, &lb, &b, R, &lr);
}

void kirvo_dgemv(BLASLayout layout, BLASTranspose transA, int M, int N,
                 double alpha, const double *A, int lda, const double *X,
                 int incX, double beta, double *Y, int incY) {
    char tA = kirvo_blasCBlasTransToBlasTrans(transA);
    blas_int m = M, n = N;
    const blas_int la = lda, ix = incX, iy = incY;
    const double a = alpha, b = beta;
    if (layout == BLASLayout::rowMajor) {
        tA = (tA == 'N') ? 'T' : 'N';
        m = N;
        n = M;
    }
    dgemv_(&tA, &m, &n, &a, A, &la, X, &ix, &b, Y, &iy);
}

void kirvo_daxpy(int n, double alpha, const double *X, int incX, double *Y,
                 int incY) {
    const blas_int nn = n, ix = incX, iy = incY;
    const double a = alpha;
    daxpy_(&nn, &a, X, &ix, Y, &iy);
}

int blasIntegerBits() { return static_cast<int>(8 * sizeof(blas_int)); }

namespace {

/**
 * Eight bytes holding `pattern`, in the integer type the wrappers pass, so
 * that a routine reading either width stays inside the buffer.
 */
struct ProbeInt {
    explicit ProbeInt(std::uint64_t pattern) {
        std::memcpy(words, &pattern, sizeof words);
    }
    const blas_int *get() const { return words; }
    blas_int words[8 / sizeof(blas_int)];
};

/** true when the three routines resolve into one loaded object (or when it cannot be told) */
bool sameProvider() {
#if defined(__linux__) || defined(__APPLE__)
    const void *fns[] = {reinterpret_cast<const void *>(&dgemm_),
                         reinterpret_cast<const void *>(&dgemv_),
                         reinterpret_cast<const void *>(&daxpy_)};
    const void *base = nullptr;
    for (const void *fn : fns) {
        Dl_info info{};
        if (dladdr(fn, &info) == 0 || !info.dli_fbase)
            return true;
        if (base && base != info.dli_fbase)
            return false;
        base = info.dli_fbase;
    }
#endif
    return true;
}

} // namespace

bool blasIntegerWidthMatches() {
    // Low word 1, high word all ones: read as 32 bits it is 1, as 64 bits
    // it is -4294967295, for which daxpy does nothing.
    const ProbeInt splitCount(0xFFFFFFFF00000001ULL);
    const ProbeInt one(1), two(2);
    const double alpha = 1.0;
    const double X[2] = {2.0, 3.0};
    double Y[2] = {10.0, 20.0};

    daxpy_(splitCount.get(), &alpha, X, one.get(), Y, one.get());
    const bool readAs32 = (Y[0] == 12.0);
    const bool readAs64 = (Y[0] == 10.0);
    if (Y[1] != 20.0 || !(readAs32 || readAs64))
        return false;

    // the routine must also compute, with a count both widths read alike
    const double before = Y[0];
    daxpy_(two.get(), &alpha, X, one.get(), Y, one.get());
    if (Y[0] != before + 2.0 || Y[1] != 23.0)
        return false;

    const bool widthOk = (blasIntegerBits() == 64) ? readAs64 : readAs32;
    return widthOk && sameProvider();
}

} // namespace kirvo
