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

#include <cmath>
#include <string>
#include <vector>

namespace {

using kirvo::KrvException;
using kirvo::KrvVector;
using kirvo::KrvVectorArray;
using kirvo::LinearSolver;
using kirvo::NewtonFailure;
using kirvo::NewtonSolver;
using kirvo_test::kindName;
using kirvo_steady::AffineModel;

// Non-symmetric, non-diagonal and well conditioned.
std::vector<realtype> const A3 = {-4.0, 1.0, 0.5,  //
                                  2.0,  -3.0, 1.0, //
                                  0.5,  1.5, -5.0};
// The constant term of the model: its right-hand side is A x + c, so at x = 0 it equals this
// vector.
std::vector<realtype> const c3 = {1.0, 2.0, 3.0};

/** A model, a record sized for newton_maxsteps and a state to work at. */
struct Bench {
    // The size of x is read from the member model, not from the argument m, which has been moved
    // from by then. This needs model to be declared before x, since members are initialised in the
    // order of their declaration.
    Bench(AffineModel m, int newtonMaxSteps) : model(std::move(m)),
          x(model.nx) {
        // Serves only to pass the step limit to the result record, whose iteration table is sized
        // from it. It can therefore be a local object.
        kirvo::CVodeSolver solver;
        solver.setNewtonMaxSteps(newtonMaxSteps);
        rdata = kirvo::ReturnData(solver, &model);
    }
    // The solver receives the addresses of this object's members and writes iteration counts into
    // rdata later, so the Bench must outlive it and stay where it is. The relative tolerance is
    // fixed at 1e-8; tests vary the absolute one.
    std::unique_ptr<NewtonSolver> make(LinearSolver kind, int maxlinsteps,
                                       int maxsteps, double atol) {
        return NewtonSolver::getSolver(&t, &x, kind, &model, &rdata,
                                       maxlinsteps, maxsteps, atol, 1e-8);
    }
    /** right-hand side at x */
    KrvVector f() {
        // Returns a vector of its own, which callers pass to getStep to be overwritten with the
        // step.
        KrvVector out(model.nx);
        model.fxdot(t, &x, &x, &out);
        return out;
    }
    /** max |A z - b| */
    double residual(KrvVector const &z, std::vector<realtype> const &b) const {
        // Multiplies by the model's matrix directly, so the check doesn't depend on the
        // factorisation or iteration under test. Each row starts from -b and adds the products,
        // and the largest absolute row counts.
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

// Follows two paths: codes without a solver must throw with code -999 and the full message, the
// others must yield the right class with the limits stored.
TEST_P(NewtonFactory, MapsLinearSolverCodes) {
    FactoryCase const c = GetParam();
    Bench b(AffineModel(3, A3, c3), 4);
    auto const kind = static_cast<LinearSolver>(c.code);
    if (!c.builds) {
        try {
            b.make(kind, 7, 4, 1e-10);
            // Reached only if the factory returned; it fails the test and leaves the function.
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
    // The two limits differ, 7 and 4, so arguments passed on in the wrong order would be noticed.
    EXPECT_EQ(7, solver->maxlinsteps);
    EXPECT_EQ(4, solver->maxsteps);
    EXPECT_EQ(1e-10, solver->atol);
    EXPECT_EQ(1e-8, solver->rtol);
    // Code 1 must give the dense class and 7 the iterative one; the default branch is for 9, the
    // one code left in the table that builds, which gives the sparse class.
    switch (c.code) {
    case 1:
        EXPECT_NE(nullptr, dynamic_cast<kirvo::NewtonSolverDense *>(solver.get()));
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

void PrintTo(SingularCase const &c, std::ostream *os) { *os << kindName(c.kind); }

class SingularJacobian : public ::testing::TestWithParam<SingularCase> {};

// Column 1 (the second) is zero: dense LU reports that column one-based,
// KLU its status KLU_SINGULAR.
TEST_P(SingularJacobian, ReportsRoutineAndCode) {
    // The matrix is listed by rows, so the zeros in second place of each row form a zero column
    // and no pivot can be found there.
    SingularCase const c = GetParam();
    Bench b(AffineModel(3, {-4.0, 0.0, 0.5, 2.0, 0.0, 1.0, 0.5, 0.0, -5.0},
                        c3),
            0);
    auto solver = b.make(c.kind, 0, 0, 1e-16);
    KrvVector delta = b.f();
    try {
        solver->getStep(1, 0, &delta);
        FAIL() << "singular Jacobian accepted";
    } catch (NewtonFailure const &ex) {
        EXPECT_EQ(c.code, ex.error_code);
        // The message is put together from the same routine and code, so the text and the
        // error_code field can't drift apart unnoticed.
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
    // With x = 0 the right-hand side is c, and each unknown is -c divided by its diagonal entry:
    // -1 / -2 = 0.5, -2 / -3 = 2/3 and -3 / -0.5 = 6.
    Bench b(AffineModel(3, {-2.0, 0.0, 0.0, 0.0, -3.0, 0.0, 0.0, 0.0, -0.5},
                        c3),
            3);
    auto solver = b.make(LinearSolver::SPBCG, 10, 3, 1e-16);
    KrvVector delta = b.f();
    solver->getStep(1, 2, &delta);
    // x = 0: z = -A^(-1) c
    EXPECT_DOUBLE_EQ(0.5, delta.at(0));
    EXPECT_DOUBLE_EQ(2.0 / 3.0, delta.at(1));
    EXPECT_DOUBLE_EQ(6.0, delta.at(2));
    // Try 1, step 2 is entry (1 - 1) * 3 + 2 = 2, and stopping at the half step still counts as
    // one iteration.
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

} // namespace
