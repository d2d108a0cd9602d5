// Time of one whole run of the base model, as a fitting loop would call it: states only, forward
// sensitivities, and adjoint sensitivities with data, for the sparse and the dense linear solver.
// Run: build/bench/bench_quorvan

#include "Model_Quorvan.h"

#include "kirvo/edata.h"
#include "kirvo/kirvo.h"
#include "kirvo/solver.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

std::vector<double> const times{0.0, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0};

void runQuorvan(benchmark::State &state) {
    auto const sensi = static_cast<kirvo::SensitivityOrder>(state.range(0));
    auto const method = static_cast<kirvo::SensitivityMethod>(state.range(1));
    auto const linsol = static_cast<kirvo::LinearSolver>(state.range(2));
    for (auto _ : state) {
        // Everything is made afresh per call, as the plug-in does.
        auto model = getModel();
        model->setTimepoints(times);
        auto solver = model->getSolver();
        solver->setSensitivityOrder(sensi);
        solver->setSensitivityMethod(method);
        solver->setLinearSolver(linsol);
        kirvo::ExpData edata(*model);
        std::vector<double> data(times.size());
        for (size_t it = 0; it < times.size(); ++it)
            data[it] = -0.1 * std::sin(times[it]);
        edata.setObservedData(data);
        edata.setObservedDataStdDev(1.0);
        auto rdata = kirvo::runKirvoSimulation(*solver, &edata, *model);
        benchmark::DoNotOptimize(rdata->llh);
        if (rdata->status != 0)
            state.SkipWithError("simulation failed");
    }
}

} // namespace

// args: sensitivity order, sensitivity method, linear solver
BENCHMARK(runQuorvan)
    ->ArgNames({"sensi", "method", "linsol"})
    ->Args({0, 1, 9})
    ->Args({1, 1, 9})
    ->Args({1, 2, 9})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Args({1, 2, 1})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
