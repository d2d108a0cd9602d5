// The BLAS wrappers against plain loops written out from the definitions of
// the three operations.

#include "kirvo/kirvo_blas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace kirvo {
namespace {

// Serves as a marker: sums and products that read it turn NaN, so a finite result shows that the
// old value was not used.
const double NaN = std::nan("");

/** element (i, j) of a matrix stored with leading dimension ld */
double get(std::vector<double> const &a, bool rowMajor, int ld, int i, int j) {
    // ld is the distance between rows in row-major storage and between columns in column-major
    // storage. With ld 4, element (1, 2) lies at 1 * 4 + 2 = 6 or at 1 + 2 * 4 = 9.
    return rowMajor ? a[i * ld + j] : a[i + j * ld];
}

/** op(A)(i, j) */
double opGet(std::vector<double> const &a, bool rowMajor, bool trans, int ld,
             int i, int j) {
    // Transposing swaps the indices and leaves the storage alone. The values are real, so the
    // conjugate transpose needs no case of its own.
    return trans ? get(a, rowMajor, ld, j, i) : get(a, rowMajor, ld, i, j);
}

/** distinct, non-integer values so that swapped indices show */
std::vector<double> filled(size_t n, double seed) {
    std::vector<double> v(n);
    // Entries i and j could coincide only if i + j were 0.37 / 0.011, about 33.6, which is no
    // whole number. From seed 0.5 the values run 0.5, 0.859, 1.196 and so on.
    for (size_t i = 0; i < n; ++i)
        v[i] = seed + 0.37 * i - 0.011 * i * i;
    return v;
}

TEST(Blas, TransposeOptionCharacters) {
    // The last two values pin the fallback: they must give 'N' rather than an error or another
    // character.
    const struct {
        int value;
        char expected;
    } cases[] = {{111, 'N'}, {112, 'T'}, {113, 'C'}, {101, 'N'}, {0, 'N'}};
    for (auto const &c : cases)
        EXPECT_EQ(kirvo_blasCBlasTransToBlasTrans(
                      static_cast<BLASTranspose>(c.value)),
                  c.expected)
            << c.value;
}

// M x N is the shape of the result and K the summed dimension. The stored shapes of A and B follow
// from these and the transpositions.
struct GemmCase {
    const char *name;
    BLASLayout layout;
    BLASTranspose ta, tb;
    int M, N, K;
    double alpha, beta;
    int pad; // extra rows (columns) in every leading dimension
};

// GoogleTest finds this function by argument-dependent lookup and prints the name of a failing
// case instead of the bytes of the struct.
void PrintTo(GemmCase const &c, std::ostream *os) { *os << c.name; }

class BlasGemm : public ::testing::TestWithParam<GemmCase> {};

TEST_P(BlasGemm, MatchesTheDefinition) {
    const GemmCase &c = GetParam();
    const bool row = c.layout == BLASLayout::rowMajor;
    const bool tA = c.ta != BLASTranspose::noTrans;
    const bool tB = c.tb != BLASTranspose::noTrans;
    // stored shapes of A, B and R
    const int ar = tA ? c.K : c.M, ac = tA ? c.M : c.K;
    const int br = tB ? c.N : c.K, bc = tB ? c.K : c.N;
    // A leading dimension must cover one stored row or column, and pad adds unused entries behind
    // it. For col_padded_scaled lda is 3 + 2 = 5, ldb is 5 + 2 = 7 and ldr is 3 + 2 = 5.
    const int lda = (row ? ac : ar) + c.pad;
    const int ldb = (row ? bc : br) + c.pad;
    const int ldr = (row ? c.N : c.M) + c.pad;
    auto A = filled(static_cast<size_t>(lda) * (row ? ar : ac), 0.5);
    auto B = filled(static_cast<size_t>(ldb) * (row ? br : bc), -1.25);
    auto R = filled(static_cast<size_t>(ldr) * (row ? c.M : c.N), 2.0);
    if (c.beta == 0.0)
        for (auto &r : R)
            r = NaN; // beta 0 overwrites, it does not scale
    // Copied before the call so that padding keeps its starting values; a write outside the M x N
    // result then shows up in the comparison.
    auto expected = R;
    for (int i = 0; i < c.M; ++i)
        for (int j = 0; j < c.N; ++j) {
            double s = 0.0;
            for (int l = 0; l < c.K; ++l)
                s += opGet(A, row, tA, lda, i, l) * opGet(B, row, tB, ldb, l, j);
            double &e = row ? expected[i * ldr + j] : expected[i + j * ldr];
            // Beta 0 needs its own branch because 0 * NaN is NaN and would carry the old content
            // into the expected value.
            e = c.alpha * s + (c.beta == 0.0 ? 0.0 : c.beta * e);
        }
    kirvo_dgemm(c.layout, c.ta, c.tb, c.M, c.N, c.K, c.alpha, A.data(), lda,
                B.data(), ldb, c.beta, R.data(), ldr);
    for (size_t i = 0; i < R.size(); ++i) {
        // A NaN is expected just in the padding of a beta 0 case, since the loop above made the
        // result elements finite. In row_padded_transposed ldr is 3 for 2 columns, so entries 2, 5
        // and 8 must still be NaN.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(R[i])) << "padding " << i;
            continue;
        }
        EXPECT_NEAR(R[i], expected[i], 1e-12 * (1 + std::fabs(expected[i])))
            << i;
    }
}

using L = BLASLayout;
using T = BLASTranspose;
// The lambda supplies the test name suffix, so case names must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlasGemm,
    ::testing::Values(
        GemmCase{"col_accumulate", L::colMajor, T::noTrans, T::noTrans, 2, 3, 4, 0.5, 1.0, 0},
        GemmCase{"col_overwrite_nan", L::colMajor, T::noTrans, T::noTrans, 2, 3, 4, 1.0, 0.0, 0},
        GemmCase{"col_padded_scaled", L::colMajor, T::noTrans, T::noTrans, 3, 2, 5, -2.0, 0.5, 2},
        GemmCase{"col_transposed_a", L::colMajor, T::trans, T::noTrans, 3, 2, 4, 1.0, 1.0, 1},
        GemmCase{"col_transposed_b", L::colMajor, T::noTrans, T::conjTrans, 2, 4, 3, 1.0, 1.0, 0},
        GemmCase{"row_plain", L::rowMajor, T::noTrans, T::noTrans, 2, 3, 4, 1.0, 1.0, 0},
        GemmCase{"row_padded_transposed", L::rowMajor, T::trans, T::trans, 3, 2, 4, 0.75, 0.0, 1},
        GemmCase{"inner_dimension_one", L::colMajor, T::noTrans, T::noTrans, 4, 3, 1, 1.0, 1.0, 0}),
    [](auto const &info) { return std::string(info.param.name); });

// With N = 0 there is no element to scale or overwrite, so even beta 0 must leave the NaN in
// place.
TEST(Blas, GemmWithoutColumnsLeavesTheResultAlone) {
    std::vector<double> A = {1, 2, 3, 4}, B = {5, 6}, R = {NaN, 7.0};
    kirvo_dgemm(BLASLayout::colMajor, BLASTranspose::noTrans,
                BLASTranspose::noTrans, 2, 0, 2, 1.0, A.data(), 2, B.data(), 2,
                0.0, R.data(), 2);
    EXPECT_TRUE(std::isnan(R[0]));
    EXPECT_EQ(R[1], 7.0);
}

// Unlike in GemmCase, M and N are the stored shape of A; a transposition swaps the lengths of X
// and Y instead.
struct GemvCase {
    const char *name;
    BLASLayout layout;
    BLASTranspose ta;
    int M, N;
    double alpha, beta;
    int incX, incY;
};

void PrintTo(GemvCase const &c, std::ostream *os) { *os << c.name; }

class BlasGemv : public ::testing::TestWithParam<GemvCase> {};

TEST_P(BlasGemv, MatchesTheDefinition) {
    const GemvCase &c = GetParam();
    const bool row = c.layout == BLASLayout::rowMajor;
    const bool t = c.ta != BLASTranspose::noTrans;
    const int lda = (row ? c.N : c.M) + 1;
    auto A = filled(static_cast<size_t>(lda) * (row ? c.M : c.N), 0.3);
    const int nx = t ? c.M : c.N, ny = t ? c.N : c.M;
    // n elements with stride inc span 1 + (n - 1) * |inc| entries: 3 elements with stride 2 need
    // 5.
    auto X = filled(static_cast<size_t>(1 + (nx - 1) * std::abs(c.incX)), 1.1);
    auto Y = filled(static_cast<size_t>(1 + (ny - 1) * std::abs(c.incY)), -0.4);
    // a negative increment walks the vector from its far end
    auto pos = [](int i, int n, int inc) {
        // With n = 4 and inc = -1, element 0 sits at index 3 and element 3 at index 0, so the
        // index stays within the vector.
        return inc > 0 ? i * inc : (i - (n - 1)) * inc;
    };
    auto expected = Y;
    for (int i = 0; i < ny; ++i) {
        double s = 0.0;
        for (int j = 0; j < nx; ++j) {
            const double a = t ? get(A, row, lda, j, i) : get(A, row, lda, i, j);
            s += a * X[pos(j, nx, c.incX)];
        }
        double &e = expected[pos(i, ny, c.incY)];
        e = c.alpha * s + c.beta * e;
    }
    kirvo_dgemv(c.layout, c.ta, c.M, c.N, c.alpha, A.data(), lda, X.data(),
                c.incX, c.beta, Y.data(), c.incY);
    // The whole of Y is compared, so the gaps left by a stride above 1 must keep their values as
    // well.
    for (size_t i = 0; i < Y.size(); ++i)
        EXPECT_NEAR(Y[i], expected[i], 1e-12 * (1 + std::fabs(expected[i])))
            << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlasGemv,
    ::testing::Values(GemvCase{"col_plain", L::colMajor, T::noTrans, 3, 2, 1.0, 1.0, 1, 1},
                      GemvCase{"col_transposed_strided", L::colMajor, T::trans, 3, 2, 0.5, 2.0, 2, 3},
                      GemvCase{"col_negative_increment", L::colMajor, T::noTrans, 2, 4, 1.0, 0.0, -1, 1},
                      GemvCase{"row_plain", L::rowMajor, T::noTrans, 3, 2, 1.0, 1.0, 1, 1},
                      GemvCase{"row_transposed", L::rowMajor, T::trans, 2, 3, -1.0, 0.5, 1, 2}),
    [](auto const &info) { return std::string(info.param.name); });

TEST(Blas, AxpyWithMinusOneSubtractsInPlace) {
    std::vector<double> X = {1.0, 2.5, -3.0}, Y = {10.0, 20.0, 30.0};
    kirvo_daxpy(3, -1.0, X.data(), 1, Y.data(), 1);
    EXPECT_EQ(Y, (std::vector<double>{9.0, 17.5, 33.0}));
}

TEST(Blas, AxpyFollowsItsIncrements) {
    // X read backwards with stride 1, Y written with stride 2
    std::vector<double> X = {1.0, 2.0, 3.0}, Y = {0.0, 9.0, 0.0, 9.0, 0.0};
    // X is read as 3, 2, 1 and doubled to 6, 4, 2, which land on entries 0, 2 and 4. The nines
    // mark the gaps.
    kirvo_daxpy(3, 2.0, X.data(), -1, Y.data(), 2);
    EXPECT_EQ(Y, (std::vector<double>{6.0, 9.0, 4.0, 9.0, 2.0}));
}

// Both a zero and a negative count must be accepted as an empty vector.
TEST(Blas, AxpyWithoutElementsChangesNothing) {
    std::vector<double> X = {1.0}, Y = {5.0};
    kirvo_daxpy(0, 1.0, X.data(), 1, Y.data(), 1);
    kirvo_daxpy(-3, 1.0, X.data(), 1, Y.data(), 1);
    EXPECT_EQ(Y[0], 5.0);
}

} // namespace
} // namespace kirvo
