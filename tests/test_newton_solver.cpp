// Newton linear solvers: the factory, the step -J^(-1) f of every kind, the
// steady-state sensitivities and the failures, on affine models whose
// Jacobian is a known matrix.

#include "fixtures/steadystate_models.h"
#include "support/linear_solver_names.h"

#include "kirvo/exception.h"
#include "kirvo/newton_solver.h"
#include "kirvo/rdata.h"
#include "kirvo/solver_cvodes.h"
#include "kirvo/vector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

namespace {

using kirvo::KrvException;
using kirvo::KrvVector;
using kirvo::KrvVectorArray;
using kirvo::LinearSolver;
using kirvo::NewtonFailure;
using kirvo::NewtonSolver;
using kirvo_steady::AffineModel;
using kirvo_test::kindName;

// Non-symmetric, non-diagonal and well conditioned.
std::vector<realtype> const A3 = {-4.0, 1.0,  0.5, //
                                  2.0,  -3.0, 1.0, //
                                  0.5,  1.5,  -5.0};
// The constant term of the model: its right-hand side is A x + c, so at x = 0 it equals this
// vector.
std::vector<realtype> const c3 = {1.0, 2.0, 3.0};

/** A model, a record sized for newton_maxsteps and a state to work at. */
struct Bench {
    Bench(AffineModel m, int newtonMaxSteps)
        : model(std::move(m)), x(model.nx) {
        kirvo::CVodeSolver solver;
        solver.setNewtonMaxSteps(newtonMaxSteps);
        rdata = kirvo::ReturnData(solver, &model);
    }
    std::unique_ptr<NewtonSolver> make(LinearSolver kind, int maxlinsteps,
                                       int maxsteps, double atol) {
        return NewtonSolver::getSolver(&t, &x, kind, &model, &rdata,
                                       maxlinsteps, maxsteps, atol, 1e-8);
    }
    /** right-hand side at x */
    KrvVector f() {
        KrvVector out(model.nx);
        model.fxdot(t, &x, &x, &out);
        return out;
    }
    /** max |A z - b| */
    double residual(KrvVector const &z, std::vector<realtype> const &b) const {
        double worst = 0.0;
        for (int i = 0; i < model.nx; ++i) {
            double r = -b.at(static_cast<std::size_t>(i));
            for (int j = 0; j < model.nx; ++j)
                r += model.a(i, j) * z.at(j);
            worst = std::max(worst, std::fabs(r));
        }
        return worst;
    }

    // Keep this ahead of x, whose length is taken from it in the constructor.
    AffineModel model;
    realtype t = 0.0;
    KrvVector x;
    kirvo::ReturnData rdata;
};

// ---- factory ----

struct FactoryCase {
    // The numeric value of a LinearSolver, kept as an int so that the table can also hold numbers
    // for which no Newton solver exists.
    int code;
    bool builds;
};

void PrintTo(FactoryCase const &c, std::ostream *os) {
    *os << "code " << c.code << (c.builds ? ", builds" : ", no Newton solver");
}

class NewtonFactory : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(NewtonFactory, MapsLinearSolverCodes) {
    FactoryCase const c = GetParam();
    Bench b(AffineModel(3, A3, c3), 4);
    auto const kind = static_cast<LinearSolver>(c.code);
    if (!c.builds) {
        try {
            b.make(kind, 7, 4, 1e-10);
            FAIL() << "no Newton solver for code " << c.code;
        } catch (NewtonFailure const &ex) {
            EXPECT_EQ(-999, ex.error_code);
            EXPECT_STREQ(
                "NewtonSolver routine getSolver failed with error code -999",
                ex.what());
        }
        return;
    }
    auto solver = b.make(kind, 7, 4, 1e-10);
    ASSERT_TRUE(solver);
    EXPECT_EQ(7, solver->maxlinsteps);
    EXPECT_EQ(4, solver->maxsteps);
    EXPECT_EQ(1e-10, solver->atol);
    EXPECT_EQ(1e-8, solver->rtol);
    switch (c.code) {
    case 1:
        EXPECT_NE(nullptr,
                  dynamic_cast<kirvo::NewtonSolverDense *>(solver.get()));
        break;
    case 7:
        EXPECT_NE(nullptr,
                  dynamic_cast<kirvo::NewtonSolverIterative *>(solver.get()));
        break;
    default:
        EXPECT_NE(nullptr,
                  dynamic_cast<kirvo::NewtonSolverSparse *>(solver.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, NewtonFactory,
    ::testing::Values(FactoryCase{1, true}, FactoryCase{7, true},
                      FactoryCase{9, true}, FactoryCase{0, false},
                      FactoryCase{2, false}, FactoryCase{3, false},
                      FactoryCase{4, false}, FactoryCase{5, false},
                      FactoryCase{6, false}, FactoryCase{8, false},
                      FactoryCase{10, false}),
    [](auto const &info) { return "code" + std::to_string(info.param.code); });

// ---- step and sensitivities ----

class NewtonKinds : public ::testing::TestWithParam<LinearSolver> {};

// delta = f(x) becomes z with A z = -f(x); x + z is then the steady state.
TEST_P(NewtonKinds, StepSolvesJacobianSystem) {
    // The state is away from zero, so the right-hand side depends on the matrix too: its first
    // entry is -1.2 - 0.2 + 0.05 + 1 = -0.35.
    Bench b(AffineModel(3, A3, c3), 4);
    b.x.at(0) = 0.3;
    b.x.at(1) = -0.2;
    b.x.at(2) = 0.1;
    auto solver = b.make(GetParam(), 50, 4, 1e-12);
    KrvVector delta = b.f();
    // Saved before getStep, which replaces delta by the solution and so destroys the right-hand
    // side.
    std::vector<realtype> minusF(3);
    for (int i = 0; i < 3; ++i)
        minusF[static_cast<std::size_t>(i)] = -delta.at(i);
    solver->getStep(1, 0, &delta);
    EXPECT_LT(b.residual(delta, minusF), 1e-10);

    // For an affine model a single full Newton step reaches the steady state, up to rounding and
    // the linear solver's tolerance, so f must vanish afterwards.
    for (int i = 0; i < 3; ++i)
        b.x.at(i) += delta.at(i);
    KrvVector const f = b.f();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(0.0, f.at(i), 1e-10) << "state " << i;
}

// Only the iterative kind counts its iterations, at (ntry-1)*maxsteps + nnewt.
TEST_P(NewtonKinds, LinearIterationsRecordedAtTryAndStep) {
    int const maxsteps = 5;
    Bench b(AffineModel(3, A3, c3), maxsteps);
    auto solver = b.make(GetParam(), 50, maxsteps, 1e-12);
    KrvVector delta = b.f();
    // Tries count from one and steps from zero. Try 2, step 3 with five steps per try belongs at
    // (2 - 1) * 5 + 3 = 8 of the ten entries.
    solver->getStep(2, 3, &delta);
    auto const &lin = b.rdata.newton_numlinsteps;
    // Fatal, since a table of another size would make the index checks below meaningless. There is
    // room for two tries.
    ASSERT_EQ(static_cast<std::size_t>(2 * maxsteps), lin.size());
    for (std::size_t i = 0; i < lin.size(); ++i) {
        if (GetParam() == LinearSolver::SPBCG && i == maxsteps + 3) {
            // The exact count is left open; it has to be at least one and no more than the limit
            // of 50 given to make.
            EXPECT_GE(lin[i], 1);
            EXPECT_LE(lin[i], 50);
        } else {
            EXPECT_EQ(0, lin[i]) << "entry " << i;
        }
    }
}

// x' = A x + c: the terms of entry i are A_ij x_j and c_i.
TEST_P(NewtonKinds, TermMagnitudesAreThoseOfTheRightHandSide) {
    Bench b(AffineModel(3, A3, c3), 4);
    b.x.at(0) = 0.3;
    b.x.at(1) = -0.2;
    b.x.at(2) = 0.1;
    auto solver = b.make(GetParam(), 50, 4, 1e-12);
    KrvVector const f = b.f();
    KrvVector scale(3);
    solver->termMagnitudes(f, &scale);
    for (int i = 0; i < 3; ++i) {
        double expected = std::fabs(c3[static_cast<std::size_t>(i)]);
        for (int j = 0; j < 3; ++j)
            expected += std::fabs(b.model.a(i, j) * b.x.at(j));
        EXPECT_NEAR(expected, scale.at(i), 1e-15 * expected) << "entry " << i;
    }
}

// The leading block of the Jacobian, column-major, whatever the kind keeps.
TEST_P(NewtonKinds, LeadingJacobianBlock) {
    Bench b(AffineModel(3, A3, c3), 4);
    auto solver = b.make(GetParam(), 50, 4, 1e-12);
    std::vector<realtype> const J = solver->leadingJacobian(2, 0.0);
    ASSERT_EQ(4u, J.size());
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(b.model.a(i, j), J[static_cast<std::size_t>(j * 2 + i)])
                << "entry (" << i << ", " << j << ")";
}

INSTANTIATE_TEST_SUITE_P(Kinds, NewtonKinds,
                         ::testing::Values(LinearSolver::dense,
                                           LinearSolver::KLU,
                                           LinearSolver::SPBCG),
                         [](auto const &info) { return kindName(info.param); });

// Leaves out the iterative kind, which refuses sensitivities and has a test of its own below.
class DirectKinds : public ::testing::TestWithParam<LinearSolver> {};

// x' = A x + p: d x / d p_ip solves A z = -e_ip.
TEST_P(DirectKinds, SensitivitiesSolveAgainstParameterDerivative) {
    Bench b(AffineModel(3, A3, c3), 0);
    auto solver = b.make(GetParam(), 0, 0, 1e-16);
    KrvVectorArray sx(3, 3);
    // Called without an earlier getStep, so computeNewtonSensis has to prepare the factorisation
    // itself.
    solver->computeNewtonSensis(&sx);
    for (int ip = 0; ip < 3; ++ip) {
        // The parameters are the constant terms, so the derivative by parameter ip is the unit
        // vector e_ip and the right-hand side is its negative.
        std::vector<realtype> minusE(3, 0.0);
        minusE[static_cast<std::size_t>(ip)] = -1.0;
        EXPECT_LT(b.residual(sx[ip], minusE), 1e-13) << "parameter " << ip;
    }
}

// The first argument of the array is the length of each vector, the second their number. Either
// one too small must end in an out_of_range exception, not in a write past the end.
TEST_P(DirectKinds, SensitivitiesNeedOneVectorPerParameter) {
    Bench b(AffineModel(3, A3, c3), 0);
    auto solver = b.make(GetParam(), 0, 0, 1e-16);
    KrvVectorArray tooFew(3, 2);
    EXPECT_THROW(solver->computeNewtonSensis(&tooFew), std::out_of_range);
    KrvVectorArray tooShort(2, 3);
    EXPECT_THROW(solver->computeNewtonSensis(&tooShort), std::out_of_range);
}

// The solver kind with the code and the routine name its failure must carry; the two kinds find
// the singularity in different libraries and report it differently.
struct SingularCase {
    LinearSolver kind;
    int code;
    const char *routine;
};

void PrintTo(SingularCase const &c, std::ostream *os) {
    *os << kindName(c.kind);
}

class SingularJacobian : public ::testing::TestWithParam<SingularCase> {};

// Column 1 (the second) is zero: dense LU reports that column one-based,
// KLU its status KLU_SINGULAR.
TEST_P(SingularJacobian, ReportsRoutineAndCode) {
    SingularCase const c = GetParam();
    Bench b(AffineModel(3, {-4.0, 0.0, 0.5, 2.0, 0.0, 1.0, 0.5, 0.0, -5.0}, c3),
            0);
    auto solver = b.make(c.kind, 0, 0, 1e-16);
    KrvVector delta = b.f();
    try {
        solver->getStep(1, 0, &delta);
        FAIL() << "singular Jacobian accepted";
    } catch (NewtonFailure const &ex) {
        EXPECT_EQ(c.code, ex.error_code);
        EXPECT_EQ("NewtonSolver routine " + std::string(c.routine) +
                      " failed with error code " + std::to_string(c.code),
                  ex.what());
    }
}

// The dense factorisation counts columns from one, so zero-based column 1 is reported as 2.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SingularJacobian,
    ::testing::Values(SingularCase{LinearSolver::dense, 2, "DenseGETRF"},
                      SingularCase{LinearSolver::KLU, 1, "klu_factor"}),
    [](auto const &info) { return kindName(info.param.kind); });

// ---- the step as the distance to the steady state ----

// Columns that sum to 0 (in decimal; in binary to round-off): a conserved
// total, singular to working precision. Its LU has a pivot at round-off.
std::vector<realtype> const conserving3 = {-0.31, 0.17, 0.05, //
                                           0.2,   -0.29, 0.13, //
                                           0.11,  0.12, -0.18};

double norm(std::vector<realtype> const &v) {
    double sum = 0.0;
    for (double const e : v)
        sum += e * e;
    return std::sqrt(sum);
}

struct DistanceCase {
    const char *name;
    LinearSolver kind;
    std::vector<realtype> A;
    /** whether the kind can tell the distance there */
    bool available;
};

void PrintTo(DistanceCase const &c, std::ostream *os) { *os << c.name; }

class DistanceStep : public ::testing::TestWithParam<DistanceCase> {};

// Where available the step solves A z = -f, the iterative kind's to a
// residual small against f whatever newton_maxlinsteps allows (0 here). A
// singular Jacobian tells no distance, whether its LU fails or only has a
// pivot at round-off (the step along its null direction would be round-off
// magnified without bound), or the iteration finds no solution.
TEST_P(DistanceStep, SolvesOnlyWhereTheStepIsTheDistance) {
    DistanceCase const c = GetParam();
    Bench b(AffineModel(3, c.A, c3), 4);
    b.x.at(0) = 0.3;
    b.x.at(1) = -0.2;
    b.x.at(2) = 0.1;
    auto solver = b.make(c.kind, 0, 4, 1e-16);
    KrvVector delta = b.f();
    std::vector<realtype> minusF(3);
    for (int i = 0; i < 3; ++i)
        minusF[static_cast<std::size_t>(i)] = -delta.at(i);
    ASSERT_EQ(c.available, solver->distanceStep(&delta));
    if (c.available) {
        // the iterative kind to its target, the direct ones to round-off
        double const accuracy = c.kind == LinearSolver::SPBCG ? 1e-6 : 1e-14;
        EXPECT_LT(b.residual(delta, minusF), accuracy * norm(minusF));
    }
    // nothing counted: the step belongs to no Newton try
    for (int n : b.rdata.newton_numlinsteps)
        EXPECT_EQ(0, n);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, DistanceStep,
    ::testing::Values(
        DistanceCase{"regularDense", LinearSolver::dense, A3, true},
        DistanceCase{"regularKlu", LinearSolver::KLU, A3, true},
        DistanceCase{"regularIterative", LinearSolver::SPBCG, A3, true},
        DistanceCase{"conservedTotalIterative", LinearSolver::SPBCG, conserving3, false},
        DistanceCase{"zeroColumnDense", LinearSolver::dense, {-4.0, 0.0, 0.5, 2.0, 0.0, 1.0, 0.5, 0.0, -5.0}, false},
        DistanceCase{"zeroColumnKlu", LinearSolver::KLU, {-4.0, 0.0, 0.5, 2.0, 0.0, 1.0, 0.5, 0.0, -5.0}, false},
        DistanceCase{"conservedTotalDense", LinearSolver::dense, conserving3, false},
        DistanceCase{"conservedTotalKlu", LinearSolver::KLU, conserving3, false}),
    [](auto const &info) { return std::string(info.param.name); });
// clang-format on

INSTANTIATE_TEST_SUITE_P(Kinds, DirectKinds,
                         ::testing::Values(LinearSolver::dense,
                                           LinearSolver::KLU),
                         [](auto const &info) { return kindName(info.param); });

// ---- the iterative kind ----

TEST(NewtonIterative, RefusesSensitivities) {
    Bench b(AffineModel(3, A3, c3), 0);
    auto solver = b.make(LinearSolver::SPBCG, 10, 0, 1e-12);
    KrvVectorArray sx(3, 3);
    // Handlers are tried in order. With NewtonFailure first, an exception of that type fails the
    // test before the KrvException handler can see it.
    try {
        solver->computeNewtonSensis(&sx);
        FAIL() << "sensitivities from the iterative kind";
    } catch (NewtonFailure const &) {
        FAIL() << "must not be a NewtonFailure";
    } catch (KrvException const &ex) {
        EXPECT_STREQ("Linear solver SPBCG does not support sensitivity "
                     "computation for steady state problems.",
                     ex.what());
    }
}

// Two ways to run out of iterations: a limit of zero, or an absolute tolerance of zero with
// iterations to spare.
struct IterationLimitCase {
    const char *name;
    int maxlinsteps;
    double atol;
};

void PrintTo(IterationLimitCase const &c, std::ostream *os) { *os << c.name; }

class IterationLimit : public ::testing::TestWithParam<IterationLimitCase> {};

// No iteration allowed, or a tolerance no iterate can meet.
TEST_P(IterationLimit, FailsWithMinusFour) {
    IterationLimitCase const c = GetParam();
    Bench b(AffineModel(3, A3, c3), 2);
    auto solver = b.make(LinearSolver::SPBCG, c.maxlinsteps, 2, c.atol);
    KrvVector delta = b.f();
    try {
        solver->getStep(1, 0, &delta);
        FAIL() << "converged";
    } catch (NewtonFailure const &ex) {
        EXPECT_EQ(-4, ex.error_code);
        EXPECT_STREQ(
            "NewtonSolver routine linsolveSPBCG failed with error code -4",
            ex.what());
    }
    // The failing step would be recorded at (1 - 1) * 2 + 0 = 0. The entry stays 0 even in the row
    // that allows 20 iterations, so a failed solve leaves no count behind.
    EXPECT_EQ(0, b.rdata.newton_numlinsteps.at(0));
}

// The second row must fail although make still passes a relative tolerance of 1e-8, so meeting
// that one alone isn't enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, IterationLimit,
    ::testing::Values(IterationLimitCase{"noIterations", 0, 1e-12},
                      IterationLimitCase{"zeroTolerance", 20, 0.0}),
    [](auto const &info) { return std::string(info.param.name); });

// A diagonal Jacobian is solved exactly by the first half step; the solver
// must stop there instead of forming 0/0.
TEST(NewtonIterative, DiagonalSystemSolvedInOneIteration) {
    Bench b(
        AffineModel(3, {-2.0, 0.0, 0.0, 0.0, -3.0, 0.0, 0.0, 0.0, -0.5}, c3),
        3);
    auto solver = b.make(LinearSolver::SPBCG, 10, 3, 1e-16);
    KrvVector delta = b.f();
    solver->getStep(1, 2, &delta);
    // x = 0: z = -A^(-1) c
    EXPECT_DOUBLE_EQ(0.5, delta.at(0));
    EXPECT_DOUBLE_EQ(2.0 / 3.0, delta.at(1));
    EXPECT_DOUBLE_EQ(6.0, delta.at(2));
    EXPECT_EQ(1, b.rdata.newton_numlinsteps.at(2));
}

// The first diagonal entry of the Jacobian and the first solution component that the solver is
// expected to return for it.
struct PreconditionerCase {
    const char *name;
    double diagonal;
    double expectedZ0;
};

void PrintTo(PreconditionerCase const &c, std::ostream *os) { *os << c.name; }

class JacobiPreconditioner
    : public ::testing::TestWithParam<PreconditionerCase> {};

// J = diag(a, 2), right-hand side (a, 2): the solution is (1, 1). A diagonal
// entry below 1e-15 is raised by 1 in the preconditioner; the absolute stop
// test then accepts z0 = a, whose residual is below the tolerance.
TEST_P(JacobiPreconditioner, TinyDiagonalEntriesAreRaised) {
    PreconditionerCase const c = GetParam();
    // The constant is the negative of the diagonal, so at x = 0 the system to solve is diag(a, 2)
    // z = (a, 2). With a = 1e-16 the raised entry is about 1, hence z0 = 1e-16, and the residual
    // of about 1e-16 passes the tolerance of 1e-12.
    Bench b(AffineModel(2, {c.diagonal, 0.0, 0.0, 2.0}, {-c.diagonal, -2.0}),
            1);
    auto solver = b.make(LinearSolver::SPBCG, 10, 1, 1e-12);
    KrvVector delta = b.f();
    solver->getStep(1, 0, &delta);
    // Relative to the expected value, so 1e-16 and 1 are told apart; a fixed bound such as 1e-3
    // would also accept 0 in the first row.
    EXPECT_NEAR(c.expectedZ0, delta.at(0), 1e-3 * c.expectedZ0);
    EXPECT_NEAR(1.0, delta.at(1), 1e-14);
}

// The rows sit on both sides of the threshold: 1e-16 is raised, while exactly 1e-15 isn't below it
// and gives the true solution 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, JacobiPreconditioner,
    ::testing::Values(PreconditionerCase{"raised", 1e-16, 1e-16},
                      PreconditionerCase{"kept", 1e-15, 1.0}),
    [](auto const &info) { return std::string(info.param.name); });

// ---- eigenvalues ----

using Complex = std::complex<double>;

/** n by n, column-major, from rows */
std::vector<double> columnMajor(std::vector<std::vector<double>> const &rows) {
    std::size_t const n = rows.size();
    std::vector<double> A(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            A[j * n + i] = rows[i][j];
    return A;
}

/** the companion matrix of the monic polynomial whose roots are given */
std::vector<double> companion(std::vector<Complex> const &roots) {
    std::vector<Complex> c{1.0};
    for (Complex const &r : roots) {
        std::vector<Complex> next(c.size() + 1, 0.0);
        for (std::size_t k = 0; k < c.size(); ++k) {
            next[k] += c[k];
            next[k + 1] -= r * c[k];
        }
        c = next;
    }
    std::size_t const n = roots.size();
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
    for (std::size_t j = 0; j < n; ++j)
        rows[0][j] = -c[j + 1].real();
    for (std::size_t i = 1; i < n; ++i)
        rows[i][i - 1] = 1.0;
    return columnMajor(rows);
}

/** D A D^-1 with D = diag(scales) */
std::vector<double> scaled(std::vector<double> A,
                           std::vector<double> const &scales) {
    std::size_t const n = scales.size();
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            A[j * n + i] *= scales[i] / scales[j];
    return A;
}

/** H B H with the reflection H = I - 2 v v^T / v^T v (its own inverse) */
std::vector<double> reflected(std::vector<double> const &B,
                              std::vector<double> const &v) {
    std::size_t const n = v.size();
    double vv = 0.0;
    for (double e : v)
        vv += e * e;
    std::vector<double> H(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            H[j * n + i] = (i == j ? 1.0 : 0.0) - 2.0 * v[i] * v[j] / vv;
    auto product = [n](std::vector<double> const &X,
                       std::vector<double> const &Y) {
        std::vector<double> Z(n * n, 0.0);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t i = 0; i < n; ++i)
                    Z[j * n + i] += X[k * n + i] * Y[j * n + k];
        return Z;
    };
    return product(product(H, B), H);
}

/** block diagonal: the real values, then a 2 by 2 block per complex pair */
std::vector<double> blockDiagonal(std::vector<Complex> const &values) {
    std::size_t const n = values.size();
    std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i].imag() == 0.0) {
            rows[i][i] = values[i].real();
        } else {
            // the pair a +- b i in the next two entries
            rows[i][i] = rows[i + 1][i + 1] = values[i].real();
            rows[i][i + 1] = -values[i].imag();
            rows[i + 1][i] = values[i].imag();
            ++i;
        }
    }
    return columnMajor(rows);
}

struct EigenCase {
    const char *name;
    std::vector<double> A;
    std::vector<Complex> expected;
    /** relative to the largest magnitude */
    double tol;
};

void PrintTo(EigenCase const &c, std::ostream *os) { *os << c.name; }

class Eigenvalues : public ::testing::TestWithParam<EigenCase> {};

TEST_P(Eigenvalues, MatchKnownSpectrum) {
    EigenCase const c = GetParam();
    int const n = static_cast<int>(c.expected.size());
    std::vector<Complex> got = kirvo::eigenvalues(n, c.A);
    ASSERT_EQ(c.expected.size(), got.size());
    std::vector<Complex> expected = c.expected;
    double largest = 0.0;
    for (Complex const &e : expected)
        largest = std::max(largest, std::abs(e));
    // conjugate pairs and nearly equal values: match greedily by distance
    for (Complex const &e : expected) {
        auto nearest = std::min_element(
            got.begin(), got.end(), [&e](Complex const &a, Complex const &b) {
                return std::abs(a - e) < std::abs(b - e);
            });
        EXPECT_LE(std::abs(*nearest - e), c.tol * std::max(1.0, largest))
            << "expected " << e << ", nearest " << *nearest;
        got.erase(nearest);
    }
}

std::vector<Complex> const fiveRoots = {
    -1.0, -2.0, 3.0, {-1.0, 2.0}, {-1.0, -2.0}};
std::vector<Complex> const spectrum = {-4.0, {-0.5, 3.0}, {-0.5, -3.0}, 2.0,
                                       0.0,  {0.25, 0.1}, {0.25, -0.1}, -1e-3,
                                       7.0,  {-6.0, 0.5}, {-6.0, -0.5}, -2.5};

INSTANTIATE_TEST_SUITE_P(
    Cases, Eigenvalues,
    ::testing::Values(
        EigenCase{"oneByOne", {-2.5}, {-2.5}, 0.0},
        EigenCase{"zero", std::vector<double>(9, 0.0), {0.0, 0.0, 0.0}, 0.0},
        EigenCase{
            "upperTriangular",
            columnMajor({{-3.0, 5.0, 1.0}, {0.0, 1.0, -7.0}, {0.0, 0.0, 0.5}}),
            {-3.0, 1.0, 0.5},
            1e-14},
        EigenCase{"rotation",
                  columnMajor({{0.0, -1.0}, {1.0, 0.0}}),
                  {{0.0, 1.0}, {0.0, -1.0}},
                  1e-14},
        EigenCase{"companion", companion(fiveRoots), fiveRoots, 1e-12},
        // rows and columns scaled over twelve orders of magnitude
        EigenCase{"badlyScaled",
                  scaled(companion(fiveRoots), {1e-6, 1e-3, 1.0, 1e3, 1e6}),
                  fiveRoots, 1e-12},
        EigenCase{"fullSimilarity",
                  reflected(blockDiagonal(spectrum),
                            {1.0, -2.0, 0.5, 3.0, 1.5, -1.0, 2.0, 0.25, -0.5,
                             1.0, 2.5, -3.0}),
                  spectrum, 1e-12},
        // a defective eigenvalue is only known to the cube root of the
        // round-off
        EigenCase{
            "jordanBlock",
            columnMajor({{-1.0, 1.0, 0.0}, {0.0, -1.0, 1.0}, {0.0, 0.0, -1.0}}),
            {-1.0, -1.0, -1.0},
            1e-4}),
    [](auto const &info) { return std::string(info.param.name); });

TEST(Eigenvalues, NoneForEntriesThatAreNotFinite) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(kirvo::eigenvalues(2, {1.0, nan, 0.0, 1.0}).empty());
    EXPECT_TRUE(kirvo::eigenvalues(2, {1.0, 0.0, -inf, 1.0}).empty());
    EXPECT_TRUE(kirvo::eigenvalues(2, {1.0, 0.0, 0.0}).empty());
}

} // namespace
