#ifndef KIRVO_TESTS_SUPPORT_LINEAR_SOLVER_NAMES_H
#define KIRVO_TESTS_SUPPORT_LINEAR_SOLVER_NAMES_H

// Names of linear solver kinds for the names of parameterised tests.

#include "kirvo/defines.h"

#include <ostream>
#include <string>

namespace kirvo_test {

inline std::string kindName(kirvo::LinearSolver kind) {
    switch (kind) {
    case kirvo::LinearSolver::dense:
        return "dense";
    case kirvo::LinearSolver::band:
        return "band";
    case kirvo::LinearSolver::diag:
        return "diag";
    case kirvo::LinearSolver::SPGMR:
        return "spgmr";
    case kirvo::LinearSolver::SPTFQMR:
        return "sptfqmr";
    case kirvo::LinearSolver::KLU:
        return "klu";
    case kirvo::LinearSolver::SPBCG:
        return "spbcg";
    default:
        return "code" + std::to_string(static_cast<int>(kind));
    }
}

} // namespace kirvo_test

namespace kirvo {

// Found by the test framework through ADL, so a case prints as its kind.
inline void PrintTo(LinearSolver kind, std::ostream *os) { *os << kirvo_test::kindName(kind); }

} // namespace kirvo

#endif // KIRVO_TESTS_SUPPORT_LINEAR_SOLVER_NAMES_H
