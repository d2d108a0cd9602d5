// Does the BLAS these wrappers are bound to read integers of the width they
// pass? The build states what it expects: the stand-alone library must match,
// the deliberately mismatched builds must be caught.

#include "kirvo/kirvo_blas.h"

#include <gtest/gtest.h>

#ifndef KIRVO_EXPECT_BLAS_BITS
#error "KIRVO_EXPECT_BLAS_BITS must be defined by the build"
#endif
#ifndef KIRVO_EXPECT_WIDTH_MATCH
#error "KIRVO_EXPECT_WIDTH_MATCH must be defined by the build"
#endif

TEST(BlasWidth, WrappersPassTheWidthTheyWereBuiltFor) {
    EXPECT_EQ(kirvo::blasIntegerBits(), KIRVO_EXPECT_BLAS_BITS);
}

TEST(BlasWidth, ProbeReportsWhetherTheBoundBlasReadsThatWidth) {
    EXPECT_EQ(kirvo::blasIntegerWidthMatches(),
              static_cast<bool>(KIRVO_EXPECT_WIDTH_MATCH));
}
