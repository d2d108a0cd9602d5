// Cost of a whole run against a yardstick, alternating call by call in one
// process so that both see the same machine state. Each round times `calls`
// calls of either kind in turn; a ratio is the one of the round's totals.
// Prints the median and the range over the rounds.
//
// bench_speed (base model):
//   states only, core / bare CVODES program
//   forward sensitivities for 3 parameters, core / bare program
//   adjoint gradient with data / forward gradient with data (core)
//   peak extra memory of an adjoint call with data
// bench_speed_o2 (second-order model):
//   second order with data, adjoint / forward
//
// Arguments: [rounds [calls]], default 30 rounds of 20 calls.

#include BENCH_MODEL_HEADER

#include "bare_quorvan.h"

#include "kirvo/edata.h"
#include "kirvo/exception.h"
#include "kirvo/kirvo.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using kirvo::SensitivityMethod;
using kirvo::SensitivityOrder;

std::vector<double> const times{0.0, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0};
double const params[3] = {1.0, 1.0, 1.0};
double const consts[4] = {1.0, 1.0, 1.0, 1.0};

struct CoreRun {
    SensitivityOrder sensi;
    SensitivityMethod method;
    bool data;
};

/** a whole run with everything made afresh, as the plug-in does per call */
std::unique_ptr<kirvo::ReturnData> runCore(CoreRun const &c) {
    auto model = std::make_unique<BENCH_MODEL_CLASS>();
    model->setParameters({params, params + 3});
    model->setFixedParameters({consts, consts + 4});
    model->setTimepoints(times);
    auto solver = model->getSolver();
    solver->setSensitivityOrder(c.sensi);
    solver->setSensitivityMethod(c.method);
    if (!c.data)
        return kirvo::runKirvoSimulation(*solver, nullptr, *model);
    kirvo::ExpData edata(*model);
    std::vector<double> y(times.size() * static_cast<size_t>(model->nytrue));
    for (size_t it = 0; it < y.size(); ++it)
        y[it] = -0.1 * std::sin(times[it % times.size()]);
    edata.setObservedData(y);
    edata.setObservedDataStdDev(0.1);
    return kirvo::runKirvoSimulation(*solver, &edata, *model);
}

double checkedCore(CoreRun const &c) {
    auto rdata = runCore(c);
    if (rdata->status != 0) {
        std::fprintf(stderr, "core run failed with status %d\n", rdata->status);
        std::exit(1);
    }
    return rdata->x.back();
}

std::vector<double> bareX(times.size() * 8), bareSx(times.size() * 24);

[[maybe_unused]] double checkedBare(bool sensis) {
    int const status = bare::run(times.data(), static_cast<int>(times.size()), params,
                                 consts, sensis, bareX.data(), bareSx.data());
    if (status != 0) {
        std::fprintf(stderr, "bare program failed with flag %d\n", status);
        std::exit(1);
    }
    return bareX.back();
}

using Clock = std::chrono::steady_clock;

struct Stats {
    double median, lo, hi;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t const n = v.size();
    double const med = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    return {med, v.front(), v.back()};
}

volatile double sink = 0;

// a run that warns fails, and the check reports it
void quiet(const char *, const char *, ...) {}

/** rounds of calls alternating between a and b; per-round ratio of totals */
void compare(char const *label, std::function<double()> const &a,
             std::function<double()> const &b, int rounds, int calls) {
    for (int i = 0; i < 3; ++i) // warm the caches and the allocator
        sink = sink + a() + b();
    std::vector<double> ratio, ta, tb;
    for (int r = 0; r < rounds; ++r) {
        double sa = 0, sb = 0;
        for (int i = 0; i < calls; ++i) {
            auto t0 = Clock::now();
            sink = sink + a();
            auto t1 = Clock::now();
            sink = sink + b();
            auto t2 = Clock::now();
            sa += std::chrono::duration<double, std::micro>(t1 - t0).count();
            sb += std::chrono::duration<double, std::micro>(t2 - t1).count();
        }
        ratio.push_back(sa / sb);
        ta.push_back(sa / calls);
        tb.push_back(sb / calls);
    }
    Stats const s = stats(ratio), sa = stats(ta), sb = stats(tb);
    std::printf("%-62s %6.3f  [%6.3f, %6.3f]   %8.1f us / %8.1f us\n", label, s.median, s.lo,
                s.hi, sa.median, sb.median);
}

long statusKiB(char const *key) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    size_t const n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0)
            value = std::atol(line + n);
    std::fclose(f);
    return value;
}

/** peak resident memory an adjoint call adds, in a child of its own */
void peakMemory(CoreRun const &adjoint, CoreRun const &forward) {
    // before any other run: freed pages of earlier runs would hide the growth
    std::fflush(stdout);
    pid_t const pid = fork();
    if (pid == 0) {
        sink = sink + checkedCore(forward); // the allocator's own set-up
        FILE *f = std::fopen("/proc/self/clear_refs", "w");
        if (f) { // resets the peak to the current resident size
            std::fputs("5", f);
            std::fclose(f);
        }
        long const before = statusKiB("VmRSS:");
        sink = sink + checkedCore(adjoint);
        long const peak = statusKiB("VmHWM:");
        std::printf("%-62s %6.2f MB\n", "peak extra memory of an adjoint call",
                    (peak - before) / 1024.0);
        std::fflush(stdout);
        std::_Exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
}

} // namespace

int main(int argc, char **argv) {
    int const rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    int const calls = argc > 2 ? std::atoi(argv[2]) : 20;
    kirvo::warnMsgIdAndTxt = &quiet;
    std::printf("%d rounds of %d calls; ratio median [min, max], median time per call\n",
                rounds, calls);

#ifndef BENCH_SECOND_ORDER
    // the yardstick must integrate the same problem
    checkedBare(true);
    auto fsa = runCore({SensitivityOrder::first, SensitivityMethod::forward, false});
    double dev = 0;
    for (size_t i = 0; i < bareX.size(); ++i)
        dev = std::max(dev, std::abs(fsa->x[i] - bareX[i]) / (std::abs(bareX[i]) + 1e-8));
    for (size_t i = 0; i < bareSx.size(); ++i)
        dev = std::max(dev, std::abs(fsa->sx[i] - bareSx[i]) / (std::abs(bareSx[i]) + 1e-6));
    long bareSteps = 0;
    bare::run(times.data(), static_cast<int>(times.size()), params, consts, true, bareX.data(),
              bareSx.data(), &bareSteps);
    std::printf("largest relative difference core / bare program, states and sensitivities: "
                "%.2g; steps %d / %ld\n",
                dev, fsa->numsteps.back(), bareSteps);

    CoreRun const states{SensitivityOrder::none, SensitivityMethod::forward, false};
    CoreRun const forward{SensitivityOrder::first, SensitivityMethod::forward, false};
    CoreRun const forwardData{SensitivityOrder::first, SensitivityMethod::forward, true};
    CoreRun const adjointData{SensitivityOrder::first, SensitivityMethod::adjoint, true};
    peakMemory(adjointData, forwardData);
    compare("states only, core / bare program", [&] { return checkedCore(states); },
            [] { return checkedBare(false); }, rounds, calls);
    compare("forward sensitivities (3 parameters), core / bare program",
            [&] { return checkedCore(forward); }, [] { return checkedBare(true); }, rounds,
            calls);
    compare("adjoint gradient with data / forward gradient with data",
            [&] { return checkedCore(adjointData); }, [&] { return checkedCore(forwardData); },
            rounds, calls);
#else
    CoreRun const forward{SensitivityOrder::second, SensitivityMethod::forward, true};
    CoreRun const adjoint{SensitivityOrder::second, SensitivityMethod::adjoint, true};
    peakMemory(adjoint, forward);
    compare("second order with data, adjoint / forward", [&] { return checkedCore(adjoint); },
            [&] { return checkedCore(forward); }, rounds, calls);
#endif
    return 0;
}
