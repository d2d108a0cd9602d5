/*
 * Fixes the sparsity of a 32-state system at compile time and evaluates its right-hand side and
 * derivatives from expressions computed beforehand. The w, dwdx and dwdp arrays passed in must
 * belong to the same x and p as the call. An entry's position in kJRowvals is also its index in
 * the output of jacobianValues, and addProductCSC relies on that order for both Jv and sxdot. The
 * rows in xdotRows1To31 are the source of the hand-expanded derivatives in jacobianValues and
 * dxdotdpColumn, so a changed term has to be carried through all three.
 */
#ifndef KIRVO_MODELS_QUORVAN_O2_TERMS_H
#define KIRVO_MODELS_QUORVAN_O2_TERMS_H

// Pieces that several equation families of the second-order model share:
// the Jacobian's structure and its 89 values, the parameter derivative of
// the right-hand side, and the rows of the right-hand side that every
// variant has. Internal to the model sources (every definition is inline,
// so both variants may carry them).

#include <sundials/sundials_types.h>

#include <array>

namespace quorvan_o2_detail {

// Four blocks of eight states: block 0 is the base model, and block b holds its derivatives by p[b
// - 1]. State 19 = 8 * 2 + 3 is therefore the derivative of state 3 by p[1].
constexpr int kNx = 32;
// Columns 0 to 7 hold 35 entries and each of the three sensitivity blocks 18: 35 + 3 * 18 = 89.
constexpr int kNnz = 89;

// d(xdot)/dx as compressed columns, rows ascending within each column
constexpr sunindextype kJColptrs[kNx + 1] = {
    0,  7,  9,  11, 17, 21, 25, 29, 35, 39, 41, 43, 45, 47, 49, 51, 53,
    57, 59, 61, 63, 65, 67, 69, 71, 75, 77, 79, 81, 83, 85, 87, 89};
// Column 7 starts at kJColptrs[7] = 29, so its rows 3, 7, 11, 19, 23 and 27 belong to J[29] to
// J[34]. Moving a row here without moving its value in jacobianValues would assign the value to
// the wrong equation.
constexpr sunindextype kJRowvals[kNnz] = {
    0,  1,  2,  3,  11, 19, 27, 0,  1,  0,  2,  3,  4,  11, 19, 20, 27, 4,
    5,  20, 21, 5,  6,  21, 22, 6,  7,  22, 23, 3,  7,  11, 19, 23, 27, 8,
    9,  10, 11, 8,  9,  8,  10, 11, 12, 12, 13, 13, 14, 14, 15, 11, 15, 16,
    17, 18, 19, 16, 17, 16, 18, 19, 20, 20, 21, 21, 22, 22, 23, 19, 23, 24,
    25, 26, 27, 24, 25, 24, 26, 27, 28, 28, 29, 29, 30, 30, 31, 27, 31};

// the backward Jacobian: every 8 x 8 block of J transposed in place
constexpr sunindextype kJBColptrs[kNx + 1] = {
    0,  3,  5,  7,  19, 23, 27, 31, 35, 38, 40, 42, 45, 47, 49, 51, 53,
    56, 58, 60, 63, 65, 67, 69, 71, 74, 76, 78, 81, 83, 85, 87, 89};
constexpr sunindextype kJBRowvals[kNnz] = {
    0,  1,  2,  0,  1,  0,  2,  0,  3,  7,  8,  11, 15, 16, 19, 23, 24, 27,
    31, 3,  4,  19, 20, 4,  5,  20, 21, 5,  6,  21, 22, 6,  7,  22, 23, 8,
    9,  10, 8,  9,  8,  10, 8,  11, 15, 11, 12, 12, 13, 13, 14, 14, 15, 16,
    17, 18, 16, 17, 16, 18, 16, 19, 23, 19, 20, 20, 21, 21, 22, 22, 23, 24,
    25, 26, 24, 25, 24, 26, 24, 27, 31, 27, 28, 28, 29, 29, 30, 30, 31};

/** column of entry q of a compressed-column structure */
constexpr int columnOf(const sunindextype *colptrs, int q) {
    // q must lie in 0 to kNnz - 1, or the search runs off the pointers. The comparison includes
    // equality because a column's start belongs to that column: in kJColptrs, q = 7 gives column
    // 1.
    int c = 0;
    while (colptrs[c + 1] <= q)
        ++c;
    return c;
}

/**
 * For each value of JB (in its compressed-column order) the position of
 * the J value it negates: JB(8bi + a, 8bj + b) = -J(8bi + b, 8bj + a).
 * -1 where J has no such entry.
 */
constexpr std::array<int, kNnz> makeJBSource() {
    // The braces matter: before C++20 a constexpr function may not declare an uninitialised
    // variable.
    std::array<int, kNnz> source{};
    for (int qb = 0; qb < kNnz; ++qb) {
        const int rb = static_cast<int>(kJBRowvals[qb]);
        const int cb = columnOf(kJBColptrs, qb);
        // The block numbers stay with row and column while the offsets inside the block change
        // places. Entry 10 of JB is row 8, column 3; it maps to r = 11, c = 0, which is J[4].
        const int r = 8 * (rb / 8) + cb % 8;
        const int c = 8 * (cb / 8) + rb % 8;
        source[qb] = -1;
        for (int q = static_cast<int>(kJColptrs[c]);
             q < static_cast<int>(kJColptrs[c + 1]); ++q)
            if (kJRowvals[q] == r)
                source[qb] = q;
    }
    return source;
}

// Being constexpr, the table is built by the compiler, so the nested searches cost nothing during
// a solve.
constexpr std::array<int, kNnz> kJBSource = makeJBSource();

constexpr std::array<int, kNnz> makeJBColumns() {
    std::array<int, kNnz> column{};
    for (int q = 0; q < kNnz; ++q)
        column[q] = columnOf(kJBColptrs, q);
    return column;
}

/** the column of each value of JB */
constexpr std::array<int, kNnz> kJBColumn = makeJBColumns();

// Distinct JB entries map to distinct J entries and both patterns hold 89, so a source for each JB
// entry also means that no J value is left out.
constexpr bool everyJBEntryHasASource() {
    for (int q : kJBSource)
        if (q < 0)
            return false;
    return true;
}
// An edit to one pattern that is not mirrored in the other stops the build here instead of giving
// wrong adjoint values.
static_assert(everyJBEntryHasASource(),
              "the backward pattern must be the block-transposed forward one");

/** out[r] += sum over the entries (r, c) of values[q] * v[c], by column */
inline void addProductCSC(realtype *out, const sunindextype *colptrs,
                          const sunindextype *rowvals, const realtype *values,
                          const realtype *v) {
    // out is added to, not cleared: Jv passes zeros, while sxdot passes the parameter derivative
    // as the starting value. out must not overlap v, whose later entries are still to be read.
    for (int c = 0; c < kNx; ++c)
        for (sunindextype q = colptrs[c]; q < colptrs[c + 1]; ++q)
            out[rowvals[q]] += values[q] * v[c];
}

/** the 89 values of d(xdot)/dx in the compressed-column order of kJRowvals */
inline void jacobianValues(realtype *J, const realtype *x, const realtype *p,
                           const realtype *k, const realtype *w,
                           const realtype *dwdx) {
    // column 0
    J[0] = -2.35 - k[2] * w[3];
    J[1] = 1.07;
    J[2] = 1.28;
    J[3] = -4 * w[2] * x[3] * w[10] * dwdx[1];
    // Row 11 sees x[0] only through w[7] and w[18], hence one part with dwdx[1] and one with
    // dwdx[3].
    J[4] = -x[11] * dwdx[3] -
           (0.578172 * w[2] * x[3] * w[8] * w[11] -
            0.578172 * w[2] * p[0] * x[3] * w[11] * x[15] * w[20]) *
               dwdx[1];
    J[5] = (0.578172 * p[0] * w[2] * x[3] * w[11] * w[20] * x[23] +
            4 * w[10] * x[3] * w[19]) *
               dwdx[1] -
           x[19] * dwdx[3];
    // Row 27 also has x[0] as a plain factor, which adds the last product to the parts through
    // w[7] and w[18].
    J[6] = 0.578172 * w[2] * p[0] * x[3] * w[11] * w[20] * x[31] * dwdx[1] -
           x[27] * dwdx[3] - 4 * w[3] * w[2] * x[3] * w[10];
    // columns 1 and 2
    J[7] = dwdx[4];
    J[8] = -dwdx[4];
    J[9] = dwdx[5];
    J[10] = -dwdx[5];
    // column 3
    J[11] = -4 * w[2] - 4 * w[2] * w[7] * w[10];
    J[12] = 4 * w[2];
    J[13] = 0.578172 * w[2] * p[0] * w[7] * w[11] * x[15] * w[20] -
            0.578172 * w[2] * w[7] * w[8] * w[11] -
            4 * p[2] * w[2] * w[3] * x[8] * w[10];
    J[14] = 0.578172 * w[2] * p[0] * w[7] * w[11] * w[20] * x[23] +
            4 * w[7] * w[10] * w[19] + dwdx[6] -
            4 * p[2] * w[2] * w[3] * w[10] * x[16];
    // w[21] enters row 19 with a plus and row 20 with a minus, so its derivative 4 / p[1]^2
    // appears in both with opposite signs.
    J[15] = -dwdx[6];
    J[16] = 0.578172 * w[2] * p[0] * w[7] * w[11] * w[20] * x[31] -
            4 * x[0] * w[2] * w[3] * w[10] -
            4 * p[2] * w[2] * w[3] * w[10] * x[24];
    // columns 4 to 6: the transit chain and its couplings
    J[17] = -4 * w[2];
    J[18] = 4 * w[2];
    J[19] = dwdx[7];
    J[20] = -dwdx[7];
    J[21] = -4 * w[2];
    J[22] = 4 * w[2];
    J[23] = dwdx[8];
    J[24] = -dwdx[8];
    J[25] = -4 * w[2];
    J[26] = 4 * w[2];
    J[27] = dwdx[9];
    J[28] = -dwdx[9];
    // column 7
    J[29] = -4 * w[2] * x[3] * w[7] * dwdx[12];
    J[30] = -4 * w[2];
    // Product rule for row 11, where x[7] acts through five expressions: w[20] by dwdx[16], w[18]
    // by dwdx[15], w[11] by dwdx[13], w[8] by dwdx[10] and w[10] by dwdx[12].
    J[31] = 0.578172 * p[0] * w[2] * x[3] * w[7] * w[11] * x[15] * dwdx[16] -
            x[11] * dwdx[15] -
            (0.578172 * w[8] * w[2] * x[3] * w[7] -
             0.578172 * x[15] * p[0] * w[2] * x[3] * w[7] * w[20]) *
                dwdx[13] -
            0.578172 * w[2] * x[3] * w[7] * w[11] * dwdx[10] -
            4 * w[2] * p[2] * w[3] * x[3] * x[8] * dwdx[12];
    J[32] = 0.578172 * w[2] * p[0] * x[3] * w[7] * w[20] * x[23] * dwdx[13] +
            0.578172 * w[11] * w[2] * p[0] * x[3] * w[7] * x[23] * dwdx[16] +
            (4 * x[3] * w[7] * w[19] - 4 * p[2] * w[2] * w[3] * x[3] * x[16]) *
                dwdx[12] -
            x[19] * dwdx[15];
    // Row 23 contains x[7] itself in 4 * x[7] * w[19], so no dwdx value is involved.
    J[33] = 4 * w[19];
    J[34] = 0.578172 * w[2] * p[0] * x[3] * w[7] * w[20] * x[31] * dwdx[13] +
            0.578172 * w[11] * w[2] * p[0] * x[3] * w[7] * x[31] * dwdx[16] -
            (4 * p[2] * w[2] * w[3] * x[3] * x[24] +
             4 * x[0] * w[2] * w[3] * x[3]) *
                dwdx[12] -
            x[27] * dwdx[15];
    // the diagonal blocks of the sensitivity states, 18 values each
    for (int b = 0; b < 3; ++b) {
        // The sensitivity equations are linear in their own states with the same coefficients in
        // every block, so one pattern serves all three. For b = 1, Jb[16] is J[69], the derivative
        // of row 19 by x[23].
        realtype *Jb = J + 35 + 18 * b;
        const realtype d1 = dwdx[17 + 2 * b]; // d w[4|14|25] / d x
        const realtype d2 = dwdx[18 + 2 * b]; // d w[5|15|26] / d x
        Jb[0] = -w[13];
        Jb[1] = 1.07;
        Jb[2] = 1.28;
        Jb[3] = -4 * p[2] * w[2] * w[3] * x[3] * w[10];
        Jb[4] = d1;
        Jb[5] = -d1;
        Jb[6] = d2;
        Jb[7] = -d2;
        Jb[8] = -w[18];
        Jb[9] = 4 * w[2];
        Jb[10] = -4 * w[2];
        Jb[11] = 4 * w[2];
        Jb[12] = -4 * w[2];
        Jb[13] = 4 * w[2];
        Jb[14] = -4 * w[2];
        Jb[15] = 4 * w[2];
        Jb[16] = 0.578172 * p[0] * w[2] * x[3] * w[7] * w[11] * w[20];
        Jb[17] = -4 * w[2];
    }
}

/** column ip of d(xdot)/dp into D (32 entries); nothing for ip outside 0..2 */
inline void dxdotdpColumn(realtype *D, const realtype *x, const realtype *p,
                          const int ip, const realtype *w,
                          const realtype *dwdp) {
    // Each case assigns only the rows that depend on its parameter; the other entries of D keep
    // what the caller put there.
    switch (ip) {
    case 0:
        D[3] = -4 * w[2] * x[3] * w[7] * dwdp[1];
        // p[0] is a plain factor in the first product and also acts through w[18], w[11] and
        // w[10], which bring in dwdp[4], dwdp[2] and dwdp[1].
        D[11] = 0.578172 * w[2] * x[3] * w[7] * w[11] * x[15] * w[20] -
                x[11] * dwdp[4] -
                (0.578172 * w[8] * w[2] * x[3] * w[7] -
                 0.578172 * p[0] * w[2] * x[3] * w[7] * x[15] * w[20]) *
                    dwdp[2] -
                4 * w[2] * p[2] * w[3] * x[3] * x[8] * dwdp[1];
        D[19] =
            0.578172 * w[2] * p[0] * x[3] * w[7] * w[20] * x[23] * dwdp[2] +
            0.578172 * x[3] * w[2] * w[7] * w[11] * w[20] * x[23] +
            (4 * x[3] * w[7] * w[19] - 4 * p[2] * w[2] * w[3] * x[3] * x[16]) *
                dwdp[1] -
            x[19] * dwdp[4];
        D[27] = 0.578172 * w[2] * p[0] * x[3] * w[7] * w[20] * x[31] * dwdp[2] +
                0.578172 * w[2] * x[3] * w[7] * w[11] * w[20] * x[31] -
                (4 * p[2] * w[2] * w[3] * x[3] * x[24] +
                 4 * x[0] * w[2] * w[3] * x[3]) *
                    dwdp[1] -
                x[27] * dwdp[4];
        break;
    case 1:
        D[3] = -(4 * x[3] * w[7] * w[10] + 4 * x[3]) * dwdp[5];
        for (int b = 0; b < 4; ++b) {
            // rows 4..7 of every block but block 2, which has its own below
            if (b == 2)
                continue;
            // The chain rate is 4 / p[1], so only w[2] is differentiated. With p[1] = 2, x[3] = 3
            // and x[4] = 1, D[4] is (12 - 4) * -0.25 = -2.
            for (int i = 8 * b + 4; i < 8 * b + 8; ++i)
                D[i] = (4 * x[i - 1] - 4 * x[i]) * dwdp[5];
        }
        D[11] = -x[11] * dwdp[8] -
                (4 * p[2] * w[3] * x[3] * x[8] * w[10] +
                 0.578172 * x[3] * w[7] * w[8] * w[11] -
                 0.578172 * x[3] * p[0] * w[7] * w[11] * x[15] * w[20]) *
                    dwdp[5];
        // This row already carries 1 / p[1]^2 from the first derivative, so dwdp[9] and dwdp[10]
        // supply the second derivative by p[1].
        D[19] = 4 * x[3] * w[7] * w[10] * dwdp[9] + dwdp[10] - x[19] * dwdp[8] -
                (4 * p[2] * w[3] * x[3] * w[10] * x[16] -
                 0.578172 * p[0] * x[3] * w[7] * w[11] * w[20] * x[23]) *
                    dwdp[5];
        D[20] = (4 * x[19] - 4 * x[20]) * dwdp[5] + dwdp[11] - dwdp[10];
        D[21] = (4 * x[20] - 4 * x[21]) * dwdp[5] + dwdp[12] - dwdp[11];
        D[22] = (4 * x[21] - 4 * x[22]) * dwdp[5] + dwdp[13] - dwdp[12];
        // State 7 has no w entry of its own for 4 * x[7] / p[1]^2, so that term is differentiated
        // through w[19].
        D[23] =
            (4 * x[22] - 4 * x[23]) * dwdp[5] + 4 * x[7] * dwdp[9] - dwdp[13];
        D[27] = -x[27] * dwdp[8] -
                (4 * w[3] * p[2] * x[3] * w[10] * x[24] +
                 4 * x[0] * w[3] * x[3] * w[10] -
                 0.578172 * x[3] * p[0] * w[7] * w[11] * w[20] * x[31]) *
                    dwdp[5];
        break;
    case 2:
        // p[2] acts on state 3 through w[7] alone, and the transit rows do not contain it, so this
        // case has just four rows. Rows 11, 19 and 27 also have p[2] as a plain factor, which
        // gives the product without a dwdp value.
        D[3] = -4 * w[2] * x[3] * w[10] * dwdp[15];
        D[11] = -x[11] * dwdp[17] -
                (0.578172 * w[2] * x[3] * w[8] * w[11] -
                 0.578172 * p[0] * w[2] * x[3] * w[11] * x[15] * w[20]) *
                    dwdp[15] -
                4 * w[2] * w[3] * x[3] * x[8] * w[10];
        D[19] = (0.578172 * p[0] * w[2] * x[3] * w[11] * w[20] * x[23] +
                 4 * x[3] * w[10] * w[19]) *
                    dwdp[15] -
                x[19] * dwdp[17] - 4 * w[2] * w[3] * x[3] * w[10] * x[16];
        D[27] =
            0.578172 * w[2] * p[0] * x[3] * w[11] * w[20] * x[31] * dwdp[15] -
            x[27] * dwdp[17] - 4 * w[3] * w[2] * x[3] * w[10] * x[24];
        break;
    default:
        break;
    }
}

/** Rows 1..31 of the right-hand side, the same in every variant. */
inline void xdotRows1To31(realtype *xdot, const realtype *x, const realtype *p,
                          const realtype *w) {
    // block 0: the base model
    xdot[1] = 1.07 * x[0] - w[0];
    // The inflows 1.07 * x[0] and 1.28 * x[0] of rows 1 and 2 add up to the 2.35 * x[0] that row 0
    // loses. Row 0 holds the input and is written by the caller.
    xdot[2] = 1.28 * x[0] - w[1];
    xdot[3] = -4 * w[2] * x[3] - 4 * w[2] * x[3] * w[7] * w[10];
    // the transit chains of all four blocks (block 2 has extra terms)
    for (int b = 0; b < 4; ++b) {
        if (b == 2)
            continue;
        // Each state is fed by the one before it and drains at the same rate. With p[1] = 2, x[3]
        // = 3 and x[4] = 1, xdot[4] is 6 - 2 = 4.
        for (int i = 8 * b + 4; i < 8 * b + 8; ++i)
            xdot[i] = 4 * x[i - 1] * w[2] - 4 * w[2] * x[i];
    }
    // block 1: by p0
    xdot[8] = w[4] + w[5] - x[8] * w[13];
    xdot[9] = 1.07 * x[8] - w[4];
    xdot[10] = 1.28 * x[8] - w[5];
    // Row 3 differentiated by p[0]. w[10] changes through p[0] itself and through x[7], whose
    // derivative is x[15]; w[7] changes through x[0], whose derivative is x[8]. 0.578172 is 4 *
    // 0.144543, the chain factor times the exponent.
    xdot[11] = 0.578172 * w[2] * p[0] * x[3] * w[7] * w[11] * x[15] * w[20] -
               x[11] * w[18] - 0.578172 * w[2] * x[3] * w[7] * w[8] * w[11] -
               4 * p[2] * w[2] * w[3] * x[3] * x[8] * w[10];
    // block 2: by p1
    xdot[16] = w[14] + w[15] - w[13] * x[16];
    xdot[17] = 1.07 * x[16] - w[14];
    xdot[18] = 1.28 * x[16] - w[15];
    // p[1] also sits in the rate 4 / p[1], whose derivative is negative. On the loss in row 3 this
    // gives the two positive terms 4 * x[3] * w[7] * w[10] * w[19] and w[21].
    xdot[19] = 0.578172 * w[2] * p[0] * x[3] * w[7] * w[11] * w[20] * x[23] +
               4 * x[3] * w[7] * w[10] * w[19] + w[21] - w[18] * x[19] -
               4 * p[2] * w[2] * w[3] * x[3] * w[10] * x[16];
    // The pair w[22] - w[21] is 4 * (x[3] - x[4]) / p[1] differentiated by p[1] with the states
    // held fixed; rows 21 to 23 follow the same scheme.
    xdot[20] = 4 * x[19] * w[2] + w[22] - w[21] - 4 * w[2] * x[20];
    xdot[21] = 4 * x[20] * w[2] + w[23] - w[22] - 4 * w[2] * x[21];
    xdot[22] = 4 * x[21] * w[2] + w[24] - w[23] - 4 * w[2] * x[22];
    xdot[23] = 4 * x[7] * w[19] + 4 * x[22] * w[2] - w[24] - 4 * w[2] * x[23];
    // block 3: by p2
    xdot[24] = w[25] + w[26] - w[13] * x[24];
    xdot[25] = 1.07 * x[24] - w[25];
    xdot[26] = 1.28 * x[24] - w[26];
    // w[7] contains the product p[2] * x[0], so its derivative by p[2] has two parts: one with
    // x[0] and one with p[2] * x[24].
    xdot[27] = 0.578172 * w[2] * p[0] * x[3] * w[7] * w[11] * w[20] * x[31] -
               w[18] * x[27] - 4 * x[0] * w[2] * w[3] * x[3] * w[10] -
               4 * p[2] * w[2] * w[3] * x[3] * w[10] * x[24];
}

} // namespace quorvan_o2_detail

#endif // KIRVO_MODELS_QUORVAN_O2_TERMS_H
