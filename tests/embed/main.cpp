// Runs the base model with first-order forward sensitivities up to its steady state and
// checks the result against known answers. Exit status 0 when everything matches.

#include "Model_Quorvan.h"

#include "kirvo/kirvo.h"
#include "kirvo/model.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace {

int failures = 0;

void expectClose(const char *what, double actual, double expected, double tol) {
    if (!(std::fabs(actual - expected) <= tol * std::fmax(1.0, std::fabs(expected)))) {
        std::printf("%s is %.12g, expected %.12g\n", what, actual, expected);
        ++failures;
    }
}

} // namespace

int main() {
    constexpr int nx = 8, np = 3;
    const double inf = std::numeric_limits<double>::infinity();

    std::unique_ptr<kirvo::Model> model = getModel();
    model->setParameters({1.0, 1.0, 1.0});
    model->setFixedParameters({1.0, 1.0, 1.0, 1.0});
    model->setTimepoints({0.0, 2.0, 20.0, inf});
    std::unique_ptr<kirvo::Solver> solver = model->getSolver();
    solver->setSensitivityOrder(kirvo::SensitivityOrder::first);
    solver->setSensitivityMethod(kirvo::SensitivityMethod::forward);
    solver->setNewtonMaxSteps(40);

    std::unique_ptr<kirvo::ReturnData> rdata = kirvo::runKirvoSimulation(*solver, nullptr, *model);
    if (!rdata || rdata->status != 0) {
        std::printf("the run failed with status %d\n", rdata ? rdata->status : -1);
        return 1;
    }

    if (rdata->x.size() != 4 * nx || rdata->sx.size() != 4 * np * nx || rdata->sy.size() != 4 * np) {
        std::printf("the record holds %zu states and %zu state sensitivities, expected %d and %d\n",
                    rdata->x.size(), rdata->sx.size(), 4 * nx, 4 * np * nx);
        return 1;
    }

    // y = log(x7) at t = 2 and its derivatives by p, from an independent integration
    expectClose("y(2)", rdata->y.at(1), -0.92843872297841856, 1e-6);
    const double sy2[np] = {1.0, 1.8747183321059966, -0.77759417413750342};
    for (int ip = 0; ip < np; ++ip)
        expectClose("sy(2)", rdata->sy.at(1 * np + ip), sy2[ip], 1e-5);

    // The steady state: states 0 to 2 at rest at 0, the chain at p0 = 1, so y = 0; the
    // chain is homogeneous of degree 1 in p0, so sx by p0 is 1 there and dy/dp0 = 1/p0.
    const int it = 3;
    for (int ix = 0; ix < nx; ++ix) {
        expectClose("x(Inf)", rdata->x.at(it * nx + ix), ix < 3 ? 0.0 : 1.0, 1e-6);
        for (int ip = 0; ip < np; ++ip)
            expectClose("sx(Inf)", rdata->sx.at((it * np + ip) * nx + ix),
                        ip == 0 && ix >= 3 ? 1.0 : 0.0, 1e-5);
    }
    expectClose("y(Inf)", rdata->y.at(it), 0.0, 1e-6);
    for (int ip = 0; ip < np; ++ip)
        expectClose("sy(Inf)", rdata->sy.at(it * np + ip), ip == 0 ? 1.0 : 0.0, 1e-5);

    if (failures == 0)
        std::printf("steady state reached (Newton status %d), results as expected\n",
                    rdata->newton_status);
    return failures == 0 ? 0 : 1;
}
