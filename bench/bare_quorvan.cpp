// The base model by hand on CVODES alone (see bare_quorvan.h).

#include "bare_quorvan.h"

#include <cvodes/cvodes.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <cmath>

namespace bare {

namespace {

constexpr int nx = 8;
constexpr int np = 3;
constexpr double a = 0.144543;

struct Data {
    double p[np];
    double k[4];
    double h0; // input on before t = 1
};

// The pieces every function needs: w2 = 1/p1, w3 = 1/k3, P = (p0/x7)^a,
// E = p2 x0 w3 - 1.
struct Common {
    double w2, w3, P, E;
    // Needs nonzero p[1], k[3] and x[7]; a negative p[0]/x[7] makes P NaN, since a is not an
    // integer.
    Common(const double *x, const Data &d)
        : w2(1 / d.p[1]), w3(1 / d.k[3]), P(std::pow(d.p[0] / x[7], a)),
          E(d.p[2] * x[0] * (1 / d.k[3]) - 1) {}
};

int rhs(realtype, N_Vector y, N_Vector ydot, void *user) {
    const Data &d = *static_cast<Data *>(user);
    const double *x = N_VGetArrayPointer(y);
    double *f = N_VGetArrayPointer(ydot);
    Common const c(x, d);
    double const w0 = 1.74 * x[1], w1 = 0.0787 * x[2];
    // Because 1.07 + 1.28 = 2.35, the first three rates sum to the input minus x[0]*k[2]/k[3]. A
    // coefficient changed here must change in jac and sensRhs too.
    f[0] = d.h0 * d.k[0] * d.k[1] * 1.237809127356943 - 2.35 * x[0] + w0 +
           w1 - x[0] * d.k[2] * c.w3;
    f[1] = 1.07 * x[0] - w0;
    f[2] = 1.28 * x[0] - w1;
    // At run's start x[0] is 0 and x[3] to x[7] equal p[0], so P = 1, E = -1 and this rate is
    // zero.
    f[3] = -4 * c.w2 * x[3] * (1 + c.P * c.E);
    for (int i = 4; i < nx; ++i)
        f[i] = 4 * c.w2 * (x[i - 1] - x[i]);
    return 0;
}

int jac(realtype, N_Vector y, N_Vector, SUNMatrix J, void *user, N_Vector,
        N_Vector, N_Vector) {
    const Data &d = *static_cast<Data *>(user);
    const double *x = N_VGetArrayPointer(y);
    Common const c(x, d);
    // Compressed columns: entries colptr[j] to colptr[j+1]-1 belong to column j. Column 7 owns
    // entries 16 and 17 with rows 3 and 7, so v[16] is the derivative of f[3] by x[7].
    static const sunindextype colptr[nx + 1] = {0, 4, 6, 8, 10, 12, 14, 16, 18};
    static const sunindextype rowval[18] = {0, 1, 2, 3, 0, 1, 0, 2, 3,
                                            4, 4, 5, 5, 6, 6, 7, 3, 7};
    sunindextype *cp = SUNSparseMatrix_IndexPointers(J);
    sunindextype *rv = SUNSparseMatrix_IndexValues(J);
    double *v = SUNSparseMatrix_Data(J);
    // The pattern is written on every call because CVODES zeroes the matrix before asking for a
    // Jacobian, which for a sparse matrix wipes the indices too.
    for (int i = 0; i <= nx; ++i)
        cp[i] = colptr[i];
    for (int i = 0; i < 18; ++i)
        rv[i] = rowval[i];
    double const r = 4 * c.w2;
    v[0] = -2.35 - d.k[2] * c.w3;
    v[1] = 1.07;
    v[2] = 1.28;
    v[3] = -r * c.P * d.p[2] * c.w3 * x[3];
    v[4] = 1.74;
    v[5] = -1.74;
    v[6] = 0.0787;
    v[7] = -0.0787;
    v[8] = -r * (1 + c.P * c.E);
    v[9] = r;
    for (int i = 10; i < 16; i += 2) {
        v[i] = -r;
        v[i + 1] = r;
    }
    // The derivative of P by x[7] is -a*P/x[7], which cancels the minus sign of f[3].
    v[16] = r * a * c.E * x[3] * c.P / x[7];
    v[17] = -r;
    return 0;
}

// At t = 1 g[0] falls through zero while g[1] rises, so one crossing reports both, with opposite
// directions.
int roots(realtype t, N_Vector, realtype *g, void *) {
    g[0] = 1 - t;
    g[1] = t - 1;
    return 0;
}

// Handles one parameter per call: the matrix of jac times s, written out, plus the explicit
// derivative of rhs by p[ip], which is zero for f[0] to f[2].
int sensRhs(int, realtype, N_Vector y, N_Vector, int ip, N_Vector yS,
            N_Vector ySdot, void *user, N_Vector, N_Vector) {
    const Data &d = *static_cast<Data *>(user);
    const double *x = N_VGetArrayPointer(y);
    const double *s = N_VGetArrayPointer(yS);
    double *f = N_VGetArrayPointer(ySdot);
    Common const c(x, d);
    double const r = 4 * c.w2;
    f[0] = (-2.35 - d.k[2] * c.w3) * s[0] + 1.74 * s[1] + 0.0787 * s[2];
    f[1] = 1.07 * s[0] - 1.74 * s[1];
    f[2] = 1.28 * s[0] - 0.0787 * s[2];
    f[3] = -r * c.P * d.p[2] * c.w3 * x[3] * s[0] -
           r * (1 + c.P * c.E) * s[3] + r * a * c.E * x[3] * c.P / x[7] * s[7];
    for (int i = 4; i < nx; ++i)
        f[i] = r * (s[i - 1] - s[i]);
    switch (ip) {
    case 0:
        f[3] -= r * a * c.E * x[3] * c.P / d.p[0];
        break;
    case 1: {
        // w2 = 1/p[1] scales f[3] to f[7], so its derivative enters all five; at p[1] = 2 it is
        // -0.25.
        double const dw2 = -c.w2 * c.w2;
        f[3] -= 4 * dw2 * x[3] * (1 + c.P * c.E);
        for (int i = 4; i < nx; ++i)
            f[i] += 4 * dw2 * (x[i - 1] - x[i]);
        break;
    }
    default:
        f[3] -= r * c.P * x[0] * c.w3 * x[3];
        break;
    }
    return 0;
}

} // namespace

int run(const double *t, int nt, const double *p, const double *k,
        bool sensis, double *xout, double *sxout, long *nsteps) {
    // one context for the process, as the core keeps one per thread
    static SUNContext ctx = [] {
        SUNContext c = nullptr;
        SUNContext_Create(nullptr, &c);
        return c;
    }();
    if (!ctx)
        return -1;
    Data d{{p[0], p[1], p[2]}, {k[0], k[1], k[2], k[3]}, 1.0};
    N_Vector y = N_VNew_Serial(nx, ctx);
    double *x = N_VGetArrayPointer(y);
    for (int i = 0; i < nx; ++i)
        x[i] = i < 3 ? 0.0 : p[0];
    N_Vector *yS = nullptr;
    void *mem = CVodeCreate(CV_BDF, ctx);
    SUNMatrix A = SUNSparseMatrix(nx, nx, 18, CSC_MAT, ctx);
    SUNLinearSolver LS = SUNLinSol_KLU(y, A, ctx);
    // the plug-in's default fill-reducing ordering: the step count of a
    // sensitivity run moves by some 5 % with the rounding of the solves
    SUNLinSol_KLUSetOrdering(LS, 0);
    int flag = CVodeInit(mem, rhs, 0.0, y);
    CVodeSStolerances(mem, 1e-8, 1e-16);
    CVodeSetUserData(mem, &d);
    CVodeSetMaxNumSteps(mem, 10000);
    CVodeSetStabLimDet(mem, 1);
    CVodeRootInit(mem, 2, roots);
    CVodeSetLinearSolver(mem, LS, A);
    CVodeSetJacFn(mem, jac);
    if (sensis) {
        yS = N_VCloneVectorArray(np, y);
        for (int ip = 0; ip < np; ++ip) {
            double *s = N_VGetArrayPointer(yS[ip]);
            // x[3] to x[7] start at p[0], so their derivative by p[0] is 1 and the rest are 0.
            // This must follow the initial state above.
            for (int i = 0; i < nx; ++i)
                s[i] = ip == 0 && i >= 3 ? 1.0 : 0.0;
        }
        CVodeSensInit1(mem, np, CV_SIMULTANEOUS, sensRhs, yS);
        double const atolS[np] = {1e-16, 1e-16, 1e-16};
        CVodeSensSStolerances(mem, 1e-8, const_cast<double *>(atolS));
        CVodeSetSensErrCon(mem, SUNTRUE);
    }

    double tcur = 0.0;
    for (int it = 0; it < nt && flag >= 0; ++it) {
        // Keeps steps from running past the output time. CVODES drops a stop time once reached, so
        // each output sets its own.
        if (sensis)
            CVodeSetStopTime(mem, t[it]);
        // A root can end a call early: going from 0.5 to 2, CVode returns at 1 and is called
        // again. An output at 0 or a repeated time takes no step.
        while (t[it] > tcur && flag >= 0) {
            flag = CVode(mem, t[it], y, &tcur, CV_NORMAL);
            if (flag == CV_ROOT_RETURN) {
                int found[2] = {0, 0};
                CVodeGetRootInfo(mem, found);
                // CVODES holds the address of d, so rhs sees the input switched off from its next
                // call on.
                if (found[0] == -1)
                    d.h0 = 0.0;
                CVodeReInit(mem, tcur, y);
                if (sensis) {
                    CVodeGetSens(mem, &tcur, yS);
                    CVodeSensReInit(mem, CV_SIMULTANEOUS, yS);
                }
            }
        }
        // x points into y, which CVode overwrites. After a failure this row is still written, but
        // later rows stay untouched.
        for (int i = 0; i < nx; ++i)
            xout[it * nx + i] = x[i];
        if (sensis && sxout) {
            if (t[it] > 0)
                CVodeGetSens(mem, &tcur, yS);
            for (int ip = 0; ip < np; ++ip)
                for (int i = 0; i < nx; ++i)
                    sxout[(it * np + ip) * nx + i] =
                        N_VGetArrayPointer(yS[ip])[i];
        }
    }

    if (nsteps)
        CVodeGetNumSteps(mem, nsteps);
    CVodeFree(&mem);
    SUNLinSolFree(LS);
    SUNMatDestroy(A);
    if (yS)
        N_VDestroyVectorArray(yS, np);
    N_VDestroy(y);
    // Positive flags, such as a root or stop-time return, are successes and become 0.
    return flag < 0 ? flag : 0;
}

} // namespace bare
