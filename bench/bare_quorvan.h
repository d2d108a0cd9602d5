#ifndef KIRVO_BENCH_BARE_QUORVAN_H
#define KIRVO_BENCH_BARE_QUORVAN_H

// The base model integrated by a plain CVODES program, written by hand with
// nothing of the core: the yardstick the benchmarks compare a run with.
// Same settings as a default run: BDF, Newton with KLU and the analytic
// sparse Jacobian, rtol 1e-8, atol 1e-16, stability-limit detection, the
// model's two roots for the input switch at t = 1 (re-initialised there),
// at most 10000 steps. With sensitivities: the 3 parameters, simultaneous
// corrector, analytic sensitivity right-hand side, error control on, the
// stop time at each output time.

namespace bare {

/**
 * @brief Integrates the base model from t = 0 through the output times.
 * @param t nt output times, ascending, t[0] >= 0
 * @param p the 3 parameters, k the 4 constants (linear scale)
 * @param sensis with forward sensitivities for all 3 parameters
 * @param x nt*8 states out, row by output time
 * @param sx nt*3*8 sensitivities out (entry (it*3 + ip)*8 + ix), or null
 * @param nsteps if not null, the number of steps taken
 * @return 0, or the failing CVODES flag
 */
int run(const double *t, int nt, const double *p, const double *k,
        bool sensis, double *x, double *sx, long *nsteps = nullptr);

} // namespace bare

#endif // KIRVO_BENCH_BARE_QUORVAN_H
