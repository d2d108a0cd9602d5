/*
 * Gives typed tests one vocabulary for the CVODES and IDAS wrappers: a suite written against a
 * template parameter reads solver, fixture, strings, tolerances and expected numbers from
 * CVodesKind or IdasKind through identical names. Two model fixtures can be armed so that a chosen
 * function throws a chosen exception; raise produces it, whatRaises turns what reaches the caller
 * into text, and expectedRaise gives the text to compare with. The kinds also call the wrappers'
 * static callbacks directly on two-entry vectors, with the model passed as user data. The closed
 * forms depend on the fixtures' parameter values, so a change to those must be followed here by
 * hand.
 */
#ifndef KIRVO_TESTS_TEST_SOLVER_WRAPPERS_H
#define KIRVO_TESTS_TEST_SOLVER_WRAPPERS_H

// The two integrator wrappers side by side for one typed suite: each kind
// names its solver, its fixture with closed forms, the callbacks in a common
// form and what its integrator calls things.

#include "fixtures/dae_model.h"
#include "test_solver_support.h"

#include "kirvo/solver_idas.h"

#include <gtest/gtest.h>

#include <cvodes/cvodes.h>
#include <idas/idas.h>
#include <sunmatrix/sunmatrix_band.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace kirvo_test {

/** IDASolver that opens the backward set-up and records calcIC times */
class OpenIDASolver : public kirvo::IDASolver {
  public:
    using kirvo::IDASolver::setupBackwardProblem;
    // One entry per calcIC call, in call order; nothing here clears it, so a solver that is used
    // again keeps its earlier times.
    std::vector<double> calcICTimes;
    void calcIC(realtype tout1, kirvo::KrvVector *x, kirvo::KrvVector *dx,
                kirvo::KrvVectorArray *sx,
                kirvo::KrvVectorArray *sdx) override {
        // Recorded before the base runs, so a call that throws still leaves its time behind.
        calcICTimes.push_back(tout1);
        IDASolver::calcIC(tout1, x, dx, sx, sdx);
    }
};

/** the DAE fixture, its state vectors and a solver */
using DaeSimulation = SimulationOf<DaeModel, OpenIDASolver>;

// ---- models whose functions throw ----

/** the model function that throws */
enum class Raise {
    // The default of RaiseSwitch and the state it returns to after a one-time throw. No model
    // function asks raiseIf about this value, so it disarms the switch.
    none,
    rhs,
    jacobian,
    sparseJacobian,
    jacobianTimesVector,
    root,
    sensitivity,
    backward,
    backwardJacobian,
    quadrature
};

/** what it throws */
enum class Thrown { standard, foreign, host };

/** an exception of no standard type */
struct ForeignError {
    // Printed in decimal by whatRaises, so the 42 set in raise comes back as the text "42".
    int code;
};

/** what a model function raised, as the one who called the run sees it */
struct RaisedThing {
    // "host" for an unwrapped host error, "foreign" for a ForeignError, otherwise the typeid name
    // of the standard exception; empty when nothing was raised.
    std::string type;
    std::string text;
};

// Throws the exception that belongs to what. The texts and the code 42 are repeated in
// expectedRaise, so the two functions have to change together.
[[noreturn]] inline void raise(Thrown what) {
    switch (what) {
    case Thrown::standard:
        throw std::runtime_error("the model failed");
    case Thrown::foreign:
        throw ForeignError{42};
    case Thrown::host:
        // The host error travels inside a HostException as an exception_ptr. whatRaises has to
        // rethrow it to reach the inner message.
        throw kirvo::HostException(
            std::make_exception_ptr(std::runtime_error("the host stopped the run")));
    }
    // Reached only with a value outside the enumeration; without this throw such a value would let
    // a noreturn function return, which is undefined behaviour.
    throw std::logic_error("no such kind of exception");
}

/** runs f and names what it raised ("" for nothing) */
template <typename F> RaisedThing whatRaises(F &&f) {
    // Handlers are tried in order. HostException comes before std::exception so that it is
    // unwrapped and reported as "host" whatever its base class is. An exception that matches none
    // of the three handlers passes on to the caller of whatRaises.
    try {
        f();
    } catch (kirvo::HostException const &e) {
        // Rethrowing is how the stored error gets a type again. An error thrown from inside this
        // handler is not seen by the sibling handlers below, so a host error that is no
        // std::exception leaves the function.
        try {
            e.rethrowHostError();
        } catch (std::exception const &host) {
            return {"host", host.what()};
        }
    } catch (ForeignError const &e) {
        return {"foreign", std::to_string(e.code)};
    } catch (std::exception const &e) {
        // On a reference to a polymorphic class typeid gives the dynamic type, so a runtime_error
        // that was replaced by another exception class on its way shows up even if the text is the
        // same. The name's spelling depends on the platform, which is why expectedRaise builds it
        // with typeid too.
        return {typeid(e).name(), e.what()};
    }
    return {"", ""};
}

// What whatRaises should report if raise(what) reached the caller unchanged. Thrown::host, for
// example, gives {"host", "the host stopped the run"}: the type of the inner runtime_error is not
// part of the comparison.
inline RaisedThing expectedRaise(Thrown what) {
    switch (what) {
    case Thrown::standard:
        return {typeid(std::runtime_error).name(), "the model failed"};
    case Thrown::foreign:
        return {"foreign", "42"};
    case Thrown::host:
        return {"host", "the host stopped the run"};
    }
    // Two empty strings, the same result whatRaises gives when nothing was thrown.
    return {};
}

/** which model function throws what, and when */
struct RaiseSwitch {
    // Compared with the tag each overridden model function passes to raiseIf, so at most one kind
    // of function is armed at a time.
    Raise where = Raise::none;
    Thrown what = Thrown::standard;
    /** calls of the function to let pass before it throws, once (-1: every call throws) */
    int passBefore = -1;

    // Called first in each override. Calls from functions other than the armed one return at once
    // and do not use up passBefore, so the count concerns the armed function alone.
    void raiseIf(Raise here) {
        if (where != here)
            return;
        // With a negative count the switch stays armed, so a retry by the integrator meets the
        // same exception again.
        if (passBefore < 0)
            raise(what);
        // The old value is compared and then lowered. With passBefore = 2 the first two calls see
        // 2 and 1 and pass; the third sees 0 and throws. The count is then -1, so where must be
        // reset before the throw, or later calls would fall into the branch above and throw each
        // time. To arm the switch for another single throw, set both where and passBefore again.
        if (passBefore-- == 0) {
            where = Raise::none;
            // Nothing after this line runs, so the switch has to be disarmed before it.
            raise(what);
        }
    }
};

/** the two-state chain whose function `where` throws `what` */
class RaisingAnalyticModel : public AnalyticModel, public RaiseSwitch {
  public:
    // The copy takes the switch with its remaining count and from then on counts by itself: calls
    // on the clone do not lower the count of the original. The caller receives a raw pointer to a
    // new object.
    kirvo::Model *clone() const override { return new RaisingAnalyticModel(*this); }

    using AnalyticModel::fJ;
    using AnalyticModel::fJB;
    using AnalyticModel::fJSparse;
    using AnalyticModel::fJSparseB;
    using AnalyticModel::fJv;
    using AnalyticModel::fqBdot;
    using AnalyticModel::froot;
    using AnalyticModel::fsxdot;
    using AnalyticModel::fxBdot;
    using AnalyticModel::fxdot;

    // This and the following overrides share one pattern: ask the switch, then let the base
    // compute. Asking first means that a throwing call leaves the output array as it was. The
    // using declarations above keep base overloads of the same names visible, which an override
    // would otherwise hide.
    void fxdot(realtype *xdot, realtype t, const realtype *x, const realtype *p,
               const realtype *k, const realtype *h, const realtype *w) override {
        raiseIf(Raise::rhs);
        AnalyticModel::fxdot(xdot, t, x, p, k, h, w);
    }
    void fJ(realtype *J, realtype t, const realtype *x, const realtype *p, const realtype *k,
            const realtype *h, const realtype *w, const realtype *dwdx) override {
        raiseIf(Raise::jacobian);
        AnalyticModel::fJ(J, t, x, p, k, h, w, dwdx);
    }
    // Has its own tag, so a test with a sparse solver must arm sparseJacobian; arming jacobian
    // affects fJ.
    void fJSparse(SUNMatrix J, realtype t, const realtype *x, const realtype *p,
                  const realtype *k, const realtype *h, const realtype *w,
                  const realtype *dwdx) override {
        raiseIf(Raise::sparseJacobian);
        AnalyticModel::fJSparse(J, t, x, p, k, h, w, dwdx);
    }
    void fJv(realtype *Jv, realtype t, const realtype *x, const realtype *p, const realtype *k,
             const realtype *h, const realtype *v, const realtype *w,
             const realtype *dwdx) override {
        raiseIf(Raise::jacobianTimesVector);
        AnalyticModel::fJv(Jv, t, x, p, k, h, v, w, dwdx);
    }
    void froot(realtype *root, realtype t, const realtype *x, const realtype *p,
               const realtype *k, const realtype *h) override {
        raiseIf(Raise::root);
        AnalyticModel::froot(root, t, x, p, k, h);
    }
    // A call is for one parameter index ip, so passBefore counts single-parameter calls here, not
    // evaluations of the whole sensitivity system.
    void fsxdot(realtype *sxdot, realtype t, const realtype *x, const realtype *p,
                const realtype *k, const realtype *h, int ip, const realtype *sx,
                const realtype *w, const realtype *dwdx, const realtype *J,
                const realtype *dxdotdp) override {
        raiseIf(Raise::sensitivity);
        AnalyticModel::fsxdot(sxdot, t, x, p, k, h, ip, sx, w, dwdx, J, dxdotdp);
    }
    void fxBdot(realtype *xBdot, realtype t, const realtype *x, const realtype *p,
                const realtype *k, const realtype *h, const realtype *xB, const realtype *w,
                const realtype *dwdx) override {
        raiseIf(Raise::backward);
        AnalyticModel::fxBdot(xBdot, t, x, p, k, h, xB, w, dwdx);
    }
    // The hook for backwardJacobian sits in this function; fJSparseB is not overridden and has no
    // hook of its own.
    void fJB(realtype *JB, realtype t, const realtype *x, const realtype *p, const realtype *k,
             const realtype *h, const realtype *xB, const realtype *w,
             const realtype *dwdx) override {
        raiseIf(Raise::backwardJacobian);
        AnalyticModel::fJB(JB, t, x, p, k, h, xB, w, dwdx);
    }
    // Like fsxdot, a call is for one ip, and passBefore counts it as such.
    void fqBdot(realtype *qBdot, int ip, realtype t, const realtype *x, const realtype *p,
                const realtype *k, const realtype *h, const realtype *xB, const realtype *w,
                const realtype *dwdp) override {
        raiseIf(Raise::quadrature);
        AnalyticModel::fqBdot(qBdot, ip, t, x, p, k, h, xB, w, dwdp);
    }

};

/** the DAE fixture whose function `where` throws `what` */
class RaisingDaeModel : public DaeModel, public RaiseSwitch {
  public:
    // Copies the switch and its remaining count, as the clone of RaisingAnalyticModel does.
    kirvo::Model *clone() const override { return new RaisingDaeModel(*this); }

    using DaeModel::fJ;
    using DaeModel::fJB;
    using DaeModel::fJSparse;
    using DaeModel::fJSparseB;
    using DaeModel::fJv;
    using DaeModel::fqBdot;
    using DaeModel::froot;
    using DaeModel::fsxdot;
    using DaeModel::fxBdot;
    using DaeModel::fxdot;

    // The same pattern with the DAE signatures, which add the state derivative dx. Each parameter
    // list has to match the DAE overload exactly; override makes the compiler reject one that does
    // not match.
    void fxdot(realtype *xdot, realtype t, const realtype *x, const realtype *p,
               const realtype *k, const realtype *h, const realtype *dx,
               const realtype *w) override {
        raiseIf(Raise::rhs);
        DaeModel::fxdot(xdot, t, x, p, k, h, dx, w);
    }
    // cj is the factor IDAS puts on the derivative part when it forms dF/dx + cj dF/d(dx); it is
    // passed on unchanged.
    void fJ(realtype *J, realtype t, const realtype *x, const realtype *p, const realtype *k,
            const realtype *h, realtype cj, const realtype *dx, const realtype *w,
            const realtype *dwdx) override {
        raiseIf(Raise::jacobian);
        DaeModel::fJ(J, t, x, p, k, h, cj, dx, w, dwdx);
    }
    void fJSparse(SUNMatrix J, realtype t, const realtype *x, const realtype *p,
                  const realtype *k, const realtype *h, realtype cj, const realtype *dx,
                  const realtype *w, const realtype *dwdx) override {
        raiseIf(Raise::sparseJacobian);
        DaeModel::fJSparse(J, t, x, p, k, h, cj, dx, w, dwdx);
    }
    void fJv(realtype *Jv, realtype t, const realtype *x, const realtype *p, const realtype *k,
             const realtype *h, realtype cj, const realtype *dx, const realtype *v,
             const realtype *w, const realtype *dwdx) override {
        raiseIf(Raise::jacobianTimesVector);
        DaeModel::fJv(Jv, t, x, p, k, h, cj, dx, v, w, dwdx);
    }
    void froot(realtype *root, realtype t, const realtype *x, const realtype *p,
               const realtype *k, const realtype *h, const realtype *dx) override {
        raiseIf(Raise::root);
        DaeModel::froot(root, t, x, p, k, h, dx);
    }
    void fsxdot(realtype *sxdot, realtype t, const realtype *x, const realtype *p,
                const realtype *k, const realtype *h, int ip, const realtype *dx,
                const realtype *sx, const realtype *sdx, const realtype *w,
                const realtype *dwdx, const realtype *Jvalues, const realtype *M,
                const realtype *dxdotdp_i) override {
        raiseIf(Raise::sensitivity);
        DaeModel::fsxdot(sxdot, t, x, p, k, h, ip, dx, sx, sdx, w, dwdx, Jvalues, M,
                         dxdotdp_i);
    }
    // The backward functions take both derivatives, dx of the forward state and dxB of the
    // adjoint.
    void fxBdot(realtype *xBdot, realtype t, const realtype *x, const realtype *p,
                const realtype *k, const realtype *h, const realtype *xB, const realtype *dx,
                const realtype *dxB, const realtype *w, const realtype *dwdx) override {
        raiseIf(Raise::backward);
        DaeModel::fxBdot(xBdot, t, x, p, k, h, xB, dx, dxB, w, dwdx);
    }
    void fJB(realtype *JB, realtype t, const realtype *x, const realtype *p, const realtype *k,
             const realtype *h, realtype cj, const realtype *xB, const realtype *dx,
             const realtype *dxB, const realtype *w, const realtype *dwdx) override {
        raiseIf(Raise::backwardJacobian);
        DaeModel::fJB(JB, t, x, p, k, h, cj, xB, dx, dxB, w, dwdx);
    }
    void fqBdot(realtype *qBdot, int ip, realtype t, const realtype *x, const realtype *p,
                const realtype *k, const realtype *h, const realtype *xB, const realtype *dx,
                const realtype *dxB, const realtype *w, const realtype *dwdp) override {
        raiseIf(Raise::quadrature);
        DaeModel::fqBdot(qBdot, ip, t, x, p, k, h, xB, dx, dxB, w, dwdp);
    }

};

/** the vectors a callback is called with directly */
struct CallbackVectors {
    // Two entries each, for the two-state fixtures. res receives the right-hand side or the
    // residual, v is the direction and Jv the product of the times-vector callback. The
    // set...Point functions write just the nonzero entries and count on the others being zero, so
    // use a fresh object for each point.
    kirvo::KrvVector x{2}, dx{2}, xB{2}, dxB{2}, res{2}, v{2}, Jv{2};
};

/** a Jacobian callback called on a matrix of its kind (null: none) */
struct JacobianCall {
    const char *name;
    // Creates a new matrix on each call, which the caller has to destroy. Test for null before
    // calling: an empty std::function throws bad_function_call.
    std::function<SUNMatrix()> make;
    // Returns the callback's own status code. The entry without a matrix ignores its argument.
    std::function<int(SUNMatrix)> call;
};

/** a return of a solve with roots on: time, roots found and x0 (NaN: any) */
struct RootReturn {
    double t;
    double tTolerance;
    // One entry per root function in SUNDIALS' convention: 1 for a root where the function rises,
    // -1 where it falls, 0 for no root at this return.
    std::vector<int> roots;
    // NaN compares unequal to everything, itself included, so test with isnan before comparing.
    double x0;
};

/** a forward pass with many checkpoints, for the backward re-integration */
struct ReintegrationRun {
    int maxsteps;
    double rtol, atol;
    // Output times of the forward pass in rising order.
    std::vector<double> outputs;
    /** relative tolerance of the quadrature against its closed form */
    double quadratureTolerance;
};

// Taking the address as kirvo::Model matters: a void pointer may only be cast back to the type it
// came from, and in a class with several bases, such as the raising models, the address of a base
// can differ from that of the object.
inline void *userData(kirvo::Model &model) { return &model; }

// return values and failure codes the two integrators share
constexpr int normalTask = 1;
// In both libraries zero and positive codes are returns with a valid solution, negative ones are
// failures.
constexpr int success = 0;
// Has the same value as normalTask, but this one is returned by a solve while normalTask is passed
// into it.
constexpr int stopTimeReturn = 1;
constexpr int rootReturn = 2;
constexpr int tooMuchWork = -1;
// Reported when an adjoint function is called before the adjoint module has been initialised.
constexpr int noAdjointMemory = -101;
// These assertions let the shared suite use one constant for both libraries. If a SUNDIALS release
// gave them different codes, the build would stop here instead of tests failing at run time.
static_assert(CV_NORMAL == normalTask && IDA_NORMAL == normalTask, "tasks");
static_assert(CV_SUCCESS == success && IDA_SUCCESS == success, "success");
static_assert(CV_TSTOP_RETURN == stopTimeReturn && IDA_TSTOP_RETURN == stopTimeReturn,
              "stop time returns");
static_assert(CV_ROOT_RETURN == rootReturn && IDA_ROOT_RETURN == rootReturn, "root returns");
static_assert(CV_TOO_MUCH_WORK == tooMuchWork && IDA_TOO_MUCH_WORK == tooMuchWork,
              "step limits");
static_assert(CV_NO_ADJ == noAdjointMemory && IDA_NO_ADJ == noAdjointMemory,
              "no adjoint memory");

// Marks an expected value a test should leave out. As NaN it would fail any equality or tolerance
// test, so a forgotten isnan check shows up as a failure, not as a silent pass.
double const notChecked = std::numeric_limits<double>::quiet_NaN();

/** every linear solver (and KLU ordering) a wrapper offers */
inline std::vector<std::pair<kirvo::LinearSolver, kirvo::StateOrdering>>
linearSolverChoices(bool diagonal) {
    using kirvo::LinearSolver;
    using kirvo::StateOrdering;
    // The ordering varies for KLU alone; the other solvers carry AMD because the pair needs a
    // value. That makes eight choices, three of them KLU.
    std::vector<std::pair<LinearSolver, StateOrdering>> choices = {
        {LinearSolver::dense, StateOrdering::AMD},   {LinearSolver::band, StateOrdering::AMD},
        {LinearSolver::SPGMR, StateOrdering::AMD},   {LinearSolver::SPBCG, StateOrdering::AMD},
        {LinearSolver::SPTFQMR, StateOrdering::AMD}, {LinearSolver::KLU, StateOrdering::AMD},
        {LinearSolver::KLU, StateOrdering::COLAMD},  {LinearSolver::KLU, StateOrdering::natural}};
    // Inserted at index 2, between band and SPGMR, which makes nine choices. begin() + 2 relies on
    // the list above having at least two entries.
    if (diagonal)
        choices.insert(choices.begin() + 2, {LinearSolver::diag, StateOrdering::AMD});
    return choices;
}

// What the suite needs to know about the CVODES wrapper, as types and static members; no object of
// it is needed. IdasKind offers the same names, so a member the suite uses must be added to both.
// This side is an explicit ODE: no state derivative is passed to the callbacks and both adjoint
// weights are free.
struct CVodesKind {
    using Wrapper = kirvo::CVodeSolver;
    using RaisingSimulation = SimulationOf<RaisingAnalyticModel, RecordingSolver>;
    using Simulation = kirvo_test::Simulation;
    using Model = AnalyticModel;
    using RoutineException = kirvo::CvodeException;
    static constexpr const char *name = "cvodes";
    /** the text of a routine's failure, before the routine's name */
    static constexpr const char *routineText = "Cvode routine ";
    // The middle part of a diagnosis identifier, see diagnosisId. The function names below are
    // compared as text, so they must be spelled as the library spells them.
    static constexpr const char *module = "CVODES";
    static constexpr const char *solveFunction = "CVode";
    static constexpr const char *createB = "CVodeCreateB";
    static constexpr const char *backwardLookup = "CVodeGetAdjCVodeBmem";
    static constexpr const char *getUserData = "CVodeGetUserData";
    static constexpr const char *sensTolerances = "CVodeSensSStolerances";
    /** how the identifier of the step limit's diagnosis ends */
    static constexpr const char *stepLimitKind = "TOO_MUCH_WORK";
    /** the states the observables are (y0 = x1) */
    static std::vector<int> observedStates() { return {1}; }
    /** after a failed step CVODES takes the same step again */
    static constexpr bool retriesAFailedStepExactly = true;
    static constexpr int memNull = CV_MEM_NULL;
    static constexpr int rootFunctionFailure = CV_RTFUNC_FAIL;

    static double tol(double exact, double rel = 1e-6) {
        return kirvo_test::tol(exact, rel);
    }

    static std::vector<std::pair<kirvo::LinearSolver, kirvo::StateOrdering>>
    linearSolvers() {
        return linearSolverChoices(true);
    }
    static std::vector<kirvo::NonlinearSolverIteration> iterations() {
        return {kirvo::NonlinearSolverIteration::newton,
                kirvo::NonlinearSolverIteration::functional};
    }
    static std::vector<kirvo::InternalSensitivityMethod> isms() {
        return {kirvo::InternalSensitivityMethod::simultaneous,
                kirvo::InternalSensitivityMethod::staggered,
                kirvo::InternalSensitivityMethod::staggered1};
    }

    /** backward weights (c0, c1) as the fixture allows them */
    static std::array<double, 2> weights(double c0, double c1) {
        // Both weights pass unchanged, since both states are differential. Tests should use the
        // result, not their own numbers, as IdasKind alters the pair.
        return {c0, c1};
    }
    /** the adjoint (xB0, xB1, dxB0) at t for xB(T) = c; dxB0 not checked */
    static std::array<double, 3> adjointAt(Model const &model, double t,
                                           double T, std::array<double, 2> c) {
        // autonomous: the adjoint at t is the one at t0 for the final time
        // t0 + T - t
        auto const xB = model.analyticXB0(model.t0() + T - t, c);
        // For t0 = 0, T = 2 and t = 1.5 the call above asks for the adjoint at t0 with final time
        // 0.5, the same distance from the end. An ODE adjoint has no separate derivative vector to
        // compare, so the third entry is left out.
        return {xB[0], xB[1], notChecked};
    }
    static double quadratureAtT0(Model const &model, double T,
                                 std::array<double, 2> c, int ip) {
        return model.analyticQB0(T, c, ip);
    }
    /** xB right after the backward set-up: exactly the weights */
    static void expectBackwardStart(Simulation const &sim, double /*T*/,
                                    std::array<double, 2> c) {
        // Exact equality is meant: the weights are stored as they are, without arithmetic that
        // could round.
        EXPECT_EQ(sim.xB.at(0), c[0]);
        EXPECT_EQ(sim.xB.at(1), c[1]);
    }

    /** g0 = t - k1 rises at 0.5, g1 = x0 - k2 falls where x0 = 0.25 */
    static std::vector<double> rootTimes() { return {0.0, 2.0}; }
    // g0 depends on time alone, so its root at 0.5 gets the tighter 1e-8. The second root depends
    // on the integrated x0 and gets 1e-7; there x0 equals the threshold 0.25 by definition, and -1
    // says that g1 is falling.
    static std::vector<RootReturn> rootReturns(Model const &model) {
        return {{0.5, 1e-8, {1, 0}, notChecked},
                {model.rootTimeOfX0(), 1e-7, {0, -1}, 0.25}};
    }
    static std::vector<double> constantsWithAnInfiniteRoot() {
        // Index 1 is the k1 of g0 = t - k1, so g0 is minus infinity at each finite time. k2 keeps
        // its 0.25, which leaves g1 finite.
        return {1.0, std::numeric_limits<double>::infinity(), 0.25};
    }

    static ReintegrationRun reintegrationRun() {
        // In field order: 50 steps, relative 1e-6, absolute 1e-8, no outputs yet, and 1e-5 for the
        // quadrature.
        ReintegrationRun run{50, 1e-6, 1e-8, {}, 1e-5};
        // Forty outputs, 0.25 to 10. The start time 0 is left out; multiples of 0.25 are exact in
        // binary, so no rounding gets into the times.
        for (int i = 1; i <= 40; ++i)
            run.outputs.push_back(0.25 * i);
        return run;
    }

    // ---- callbacks in a common form ----

    /** p1 = NaN: the right-hand side's entry 1 and the Jacobian's (1, 1) */
    static Model modelWithANaN() {
        // p0 keeps its 2.0, so entry 0 of the right-hand side stays finite and the NaN can be
        // located by index.
        return Model(2.0, std::numeric_limits<double>::quiet_NaN());
    }
    // The entry of the right-hand side that becomes NaN; it belongs to modelWithANaN and must
    // change with it.
    static constexpr int nanIndex = 1;
    // Calls the static callback as CVODES would, at t = 0 and without a solver. The derivative
    // lands in v.res and the return value is the callback's status.
    static int rhs(Model &model, CallbackVectors &v) {
        return kirvo::CVodeSolver::fxdot(0.0, v.x.getNVector(),
                                         v.res.getNVector(), userData(model));
    }
    /** a point of the default model and its right-hand side there */
    static void setRhsPoint(CallbackVectors &v) { v.x.at(0) = 1.0; }
    // With p0 = 2, p1 = 0.5 and x = (1, 0): -2 * 1 = -2 and 2 * 1 - 0.5 * 0 = 2.
    static std::array<double, 2> rhsAtPoint() { return {-2.0, 2.0}; }

    // Lists the Jacobian callbacks in a form that hides their different signatures. The lambdas
    // hold vector handles and the model's address, the last one also a reference to v, so model
    // and v must outlive the returned list.
    static std::vector<JacobianCall> jacobianCalls(Model &model,
                                                   CallbackVectors &v) {
        using kirvo::CVodeSolver;
        using kirvo::sunContext;
        N_Vector const x = v.x.getNVector(), xdot = v.res.getNVector(),
                       xB = v.xB.getNVector();
        void *const ud = userData(model);
        auto const dense = [] { return SUNDenseMatrix(2, 2, sunContext()); };
        auto const band = [] { return SUNBandMatrix(2, 0, 1, sunContext()); };
        // Room for three nonzeros: J has three, and so has its negative transpose, so one size
        // serves both directions.
        auto const sparse = [] {
            return SUNSparseMatrix(2, 2, 3, CSC_MAT, sunContext());
        };
        // The trailing null arguments are the work vectors of the SUNDIALS signatures; these calls
        // rely on the callbacks not using them. Dense and band entries go through the same
        // callback and differ in the matrix they hand in.
        return {
            {"dense", dense,
             [=](SUNMatrix J) {
                 return CVodeSolver::fJ(0.0, x, xdot, J, ud, nullptr, nullptr,
                                        nullptr);
             }},
            {"band", band,
             [=](SUNMatrix J) {
                 return CVodeSolver::fJ(0.0, x, xdot, J, ud, nullptr, nullptr,
                                        nullptr);
             }},
            {"sparse", sparse,
             [=](SUNMatrix J) {
                 return CVodeSolver::fJSparse(0.0, x, xdot, J, ud, nullptr,
                                              nullptr, nullptr);
             }},
            {"dense backward", dense,
             [=](SUNMatrix J) {
                 return CVodeSolver::fJB(0.0, x, xB, xdot, J, ud, nullptr,
                                         nullptr, nullptr);
             }},
            {"band backward", band,
             [=](SUNMatrix J) {
                 return CVodeSolver::fJB(0.0, x, xB, xdot, J, ud, nullptr,
                                         nullptr, nullptr);
             }},
            {"sparse backward", sparse,
             [=](SUNMatrix J) {
                 return CVodeSolver::fJSparseB(0.0, x, xB, xdot, J, ud,
                                               nullptr, nullptr, nullptr);
             }},
            {"times vector", nullptr,
             [=, &v](SUNMatrix) {
                 return CVodeSolver::fJv(v.v.getNVector(), v.Jv.getNVector(),
                                         0.0, x, xdot, ud, nullptr);
             }},
        };
    }

    /** the band callbacks at x = (1, 0) of the default model */
    static void setBandPoint(CallbackVectors &v) { v.x.at(0) = 1.0; }
    /** J = [[-2, 0], [2, -0.5]], JB = -J^T */
    static std::array<std::array<double, 2>, 2> denseJacobian(bool backward) {
        // Indexed [row][column]. The 2 at (1, 0) of J moves to (0, 1) and becomes -2; the zero
        // moves to (1, 0).
        if (backward)
            return {{{2.0, -2.0}, {0.0, 0.5}}};
        return {{{-2.0, 0.0}, {2.0, -0.5}}};
    }
    // Fills J, which the caller creates and owns, and returns the callback's status. The expected
    // entries are those of denseJacobian for the same direction.
    static int bandJacobian(Model &model, CallbackVectors &v, SUNMatrix J,
                            bool backward) {
        return backward ? kirvo::CVodeSolver::fJB(
                              0.0, v.x.getNVector(), v.xB.getNVector(),
                              v.res.getNVector(), J, userData(model), nullptr,
                              nullptr, nullptr)
                        : kirvo::CVodeSolver::fJ(0.0, v.x.getNVector(),
                                                 v.res.getNVector(), J,
                                                 userData(model), nullptr,
                                                 nullptr, nullptr);
    }
};

// The IDAS counterpart of CVodesKind. The differences follow from the implicit form F(t, x, dx) =
// 0: callbacks take dx and cj, x1 is fixed by a constraint, and the backward start has to be made
// consistent first.
struct IdasKind {
    using Wrapper = kirvo::IDASolver;
    using RaisingSimulation = SimulationOf<RaisingDaeModel, OpenIDASolver>;
    using Simulation = DaeSimulation;
    using Model = DaeModel;
    using RoutineException = kirvo::IDAException;
    static constexpr const char *name = "idas";
    static constexpr const char *routineText = "IDA routine ";
    static constexpr const char *module = "IDAS";
    static constexpr const char *solveFunction = "IDASolve";
    static constexpr const char *createB = "IDACreateB";
    static constexpr const char *backwardLookup = "IDAGetAdjIDABmem";
    static constexpr const char *getUserData = "IDAGetUserData";
    static constexpr const char *sensTolerances = "IDASensSStolerances";
    /** IDAS reports its step limit with the code of an illegal input */
    static constexpr const char *stepLimitKind = "OTHER";
    /** the states the observables are (y0 = x0, y1 = x1) */
    static std::vector<int> observedStates() { return {0, 1}; }
    /** after a failed step IDAS goes on with steps of its own choosing */
    static constexpr bool retriesAFailedStepExactly = false;
    static constexpr int memNull = IDA_MEM_NULL;
    static constexpr int rootFunctionFailure = IDA_RTFUNC_FAIL;

    // The absolute part keeps the bound usable near zero: exact = 0 gives 1e-9, exact = 0.5 gives
    // 5e-7 + 1e-9 = 5.01e-7.
    static double tol(double exact, double rel = 1e-6) {
        return rel * std::fabs(exact) + 1e-9;
    }

    static std::vector<std::pair<kirvo::LinearSolver, kirvo::StateOrdering>>
    linearSolvers() {
        return linearSolverChoices(false); // no diagonal solver for DAEs
    }
    /** IDAS has no iteration option */
    static std::vector<kirvo::NonlinearSolverIteration> iterations() {
        return {kirvo::NonlinearSolverIteration::newton};
    }
    /** IDAS has no staggered1 method */
    static std::vector<kirvo::InternalSensitivityMethod> isms() {
        return {kirvo::InternalSensitivityMethod::simultaneous,
                kirvo::InternalSensitivityMethod::staggered};
    }

    /** x1 is algebraic: its weight would only pass through the constraint */
    static std::array<double, 2> weights(double c0, double /*c1*/) {
        // With the second weight forced to zero, the closed forms below need c[0] alone.
        return {c0, 0.0};
    }
    static std::array<double, 3> adjointAt(Model const &model, double t,
                                           double T, std::array<double, 2> c) {
        // Takes t and T directly, so no time shift is needed. All three entries are real values
        // here, so dxB0 is compared as well.
        return model.analyticXB(t, T, c[0]);
    }
    static double quadratureAtT0(Model const &model, double T,
                                 std::array<double, 2> c, int ip) {
        return model.analyticQB0(T, c[0], ip);
    }
    /**
     * xB(T) = (c0, 0) does not satisfy the algebraic adjoint equation: the
     * set-up starts from consistent values
     */
    static void expectBackwardStart(Simulation const &sim, double T,
                                    std::array<double, 2> c) {
        // The closed form at t = T is the consistent start itself. Its second entry need not be
        // the zero given as weight, so comparing with c would be wrong here.
        auto const start = sim.model.analyticXB(T, T, c[0]);
        EXPECT_NEAR(sim.xB.at(0), start[0], tol(start[0]));
        EXPECT_NEAR(sim.xB.at(1), start[1], tol(start[1]));
        // The derivative gets a relative bound ten times wider than the two values above.
        EXPECT_NEAR(sim.dxB.at(0), start[2], tol(start[2], 1e-5));
    }

    /**
     * a = 1, k0 = 1: x0 = 1 / (1 + t); g0 = 0.5 - x0 rises at t = 1,
     * g1 = dx0 + 0.05 rises where x0^2 = 0.05
     */
    static std::vector<double> rootTimes() { return {0.0, 5.0}; }
    // From x0 = 1 / (1 + t), x0 = 0.5 gives t = 1. Since dx0 = -x0^2, g1 is zero at x0 =
    // sqrt(0.05), about 0.2236, so t is about 3.47, inside the run to 5. This fixture has three
    // root functions; the third is expected to stay silent at both returns.
    static std::vector<RootReturn> rootReturns(Model const &model) {
        return {{1.0, 1e-7, {1, 0, 0}, 0.5},
                {model.timeOfX0(std::sqrt(0.05)), 1e-6, {0, 1, 0},
                 std::sqrt(0.05)}};
    }
    static std::vector<double> constantsWithAnInfiniteRoot() {
        // Infinity takes index 1, the same position as in CVodesKind; the other five constants are
        // finite.
        return {1.0, std::numeric_limits<double>::infinity(), 0.05, 0.0, 1e3,
                0.0};
    }

    static ReintegrationRun reintegrationRun() {
        // output times close enough for the step limit from the first step on
        ReintegrationRun run{20, 1e-8, 1e-10, {}, 1e-4};
        // 101 times spaced evenly in the logarithm, 20 per decade, from 1e-4 to 1e-4 * 10^5 = 10.
        // Each is about 1.12 times the one before, so early intervals are short while the steps
        // are still small.
        for (int i = 0; i <= 100; ++i)
            run.outputs.push_back(1e-4 * std::pow(10.0, i / 20.0));
        return run;
    }

    // ---- callbacks in a common form ----

    /** p0 = NaN: the residual's entry 0 and the Jacobian's (0, 1) */
    static Model modelWithANaN() {
        // Giving one argument leaves the other parameters at their defaults, so F1 = p1 x0^2 - x1
        // stays finite.
        return Model(std::numeric_limits<double>::quiet_NaN());
    }
    // The NaN sits in the first residual entry here, the second in CVodesKind, so tests must read
    // the index from the kind.
    static constexpr int nanIndex = 0;
    static int rhs(Model &model, CallbackVectors &v) {
        // IDAS takes a residual, so dx is an input next to x and v.res receives F, not a
        // derivative.
        return kirvo::IDASolver::fxdot(0.0, v.x.getNVector(),
                                       v.dx.getNVector(), v.res.getNVector(),
                                       userData(model));
    }
    // The point does not solve the DAE, so both residual entries are nonzero and a sign error in
    // either is visible.
    static void setRhsPoint(CallbackVectors &v) {
        v.x.at(0) = 1.0;
        v.x.at(1) = 0.25;
        v.dx.at(0) = -0.1;
    }
    /** F0 = -p0 x1 - dx0, F1 = p1 x0^2 - x1 */
    static std::array<double, 2> rhsAtPoint() {
        // With p0 = 2 and p1 = 0.5 this is (-0.4, 0.25). The + 0.1 is -dx0 with dx0 = -0.1.
        return {-2.0 * 0.25 + 0.1, 0.5 - 0.25};
    }

    // Same list and same lifetime rule as in CVodesKind: model and v must outlive it. The extra
    // 1.0 is cj, and the backward calls pass dx in the place of dxB as well, which the closed form
    // of JB allows because it contains neither.
    static std::vector<JacobianCall> jacobianCalls(Model &model,
                                                   CallbackVectors &v) {
        using kirvo::IDASolver;
        using kirvo::sunContext;
        N_Vector const x = v.x.getNVector(), dx = v.dx.getNVector(),
                       xB = v.xB.getNVector(), res = v.res.getNVector();
        void *const ud = userData(model);
        auto const dense = [] { return SUNDenseMatrix(2, 2, sunContext()); };
        // Half-bandwidths of 1 on both sides cover a 2 by 2 matrix completely, so the forward and
        // the backward Jacobian both fit.
        auto const band = [] { return SUNBandMatrix(2, 1, 1, sunContext()); };
        // Four nonzeros, because no entry of either Jacobian is structurally zero.
        auto const sparse = [] {
            return SUNSparseMatrix(2, 2, 4, CSC_MAT, sunContext());
        };
        return {
            {"dense", dense,
             [=](SUNMatrix J) {
                 return IDASolver::fJ(0.0, 1.0, x, dx, res, J, ud, nullptr,
                                      nullptr, nullptr);
             }},
            {"band", band,
             [=](SUNMatrix J) {
                 return IDASolver::fJ(0.0, 1.0, x, dx, res, J, ud, nullptr,
                                      nullptr, nullptr);
             }},
            {"sparse", sparse,
             [=](SUNMatrix J) {
                 return IDASolver::fJSparse(0.0, 1.0, x, dx, res, J, ud,
                                            nullptr, nullptr, nullptr);
             }},
            {"dense backward", dense,
             [=](SUNMatrix J) {
                 return IDASolver::fJB(0.0, 1.0, x, dx, xB, dx, res, J, ud,
                                       nullptr, nullptr, nullptr);
             }},
            {"band backward", band,
             [=](SUNMatrix J) {
                 return IDASolver::fJB(0.0, 1.0, x, dx, xB, dx, res, J, ud,
                                       nullptr, nullptr, nullptr);
             }},
            {"sparse backward", sparse,
             [=](SUNMatrix J) {
                 return IDASolver::fJSparseB(0.0, 1.0, x, dx, xB, dx, res, J,
                                             ud, nullptr, nullptr, nullptr);
             }},
            {"times vector", nullptr,
             [=, &v](SUNMatrix) {
                 return IDASolver::fJv(0.0, x, dx, res, v.v.getNVector(),
                                       v.Jv.getNVector(), 1.0, ud, nullptr,
                                       nullptr);
             }},
        };
    }

    // Unlike the 1.0 in jacobianCalls, this value differs in size from the other entries, so a
    // lost or misplaced cj shows in entry (0, 0).
    static constexpr double bandCj = 3.0;
    // Gives 2 p1 x0 = 2 * 0.5 * 0.8 = 0.8, the off-diagonal entry in denseJacobian. The other
    // entries do not depend on x.
    static void setBandPoint(CallbackVectors &v) { v.x.at(0) = 0.8; }
    /** J = [[-cj, -p0], [2 p1 x0, -1]], JB = [[cj, 2 p1 x0], [-p0, -1]] */
    static std::array<std::array<double, 2>, 2> denseJacobian(bool backward) {
        // The off-diagonal entries are transposed. cj changes sign against the forward matrix
        // while the -1 of the constraint keeps its own, so this is not simply the negative
        // transpose as in CVodesKind.
        if (backward)
            return {{{bandCj, 0.8}, {-2.0, -1.0}}};
        return {{{-bandCj, -2.0}, {0.8, -1.0}}};
    }
    static int bandJacobian(Model &model, CallbackVectors &v, SUNMatrix J,
                            bool backward) {
        // The same dx serves as state and adjoint derivative in the backward call. bandCj must be
        // passed in both branches, because denseJacobian expects it in both.
        N_Vector const x = v.x.getNVector(), dx = v.dx.getNVector();
        return backward ? kirvo::IDASolver::fJB(
                              0.0, bandCj, x, dx, v.xB.getNVector(), dx,
                              v.res.getNVector(), J, userData(model), nullptr,
                              nullptr, nullptr)
                        : kirvo::IDASolver::fJ(0.0, bandCj, x, dx,
                                               v.res.getNVector(), J,
                                               userData(model), nullptr,
                                               nullptr, nullptr);
    }
};

/** what the integrator's own diagnosis identifiers start with */
template <typename K> std::string diagnosisId(const char *function) {
    // For CVodesKind and "CVode" this gives "KIRVO:mex:CVODES:CVode:". The closing colon leaves
    // room for the kind of failure, such as stepLimitKind. Starting from a std::string is needed,
    // since two character pointers cannot be added.
    return std::string("KIRVO:mex:") + K::module + ":" + function + ":";
}

/** the text of a failed routine */
template <typename K> std::string routineFailure(const char *routine, int code) {
    // For IdasKind, "IDASolve" and -1 the text is "IDA routine IDASolve failed with error code
    // -1". The space before the routine's name comes from routineText.
    return std::string(K::routineText) + routine + " failed with error code " +
           std::to_string(code);
}

} // namespace kirvo_test

#endif // KIRVO_TESTS_TEST_SOLVER_WRAPPERS_H
