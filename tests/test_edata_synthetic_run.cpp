// Synthetic data made from a run of the base model serve as the data of the
// next run: every time point is measured with the given standard deviation,
// and the likelihood is that of normal noise of that size.

#include "Model_Quorvan.h"

#include "kirvo/edata.h"
#include "kirvo/kirvo.h"
#include "kirvo/model.h"
#include "kirvo/rdata.h"
#include "kirvo/solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<kirvo::ReturnData> run(kirvo::Model &model, const kirvo::ExpData *data) {
    auto solver = model.getSolver();
    solver->setRelativeTolerance(1e-10);
    solver->setAbsoluteTolerance(1e-12);
    return kirvo::runKirvoSimulation(*solver, data, model);
}

TEST(ExpDataSyntheticRun, DataOfOneRunAreTheMeasurementsOfTheNext) {
    auto model = getModel();
    std::vector<double> ts;
    const int nt = 400;
    for (int it = 0; it < nt; ++it)
        ts.push_back(0.05 * it);
    model->setTimepoints(ts);
    const auto simulated = run(*model, nullptr);
    ASSERT_EQ(simulated->status, 0);

    const double sigma = 0.05;
    // the model has no event outputs: the event sigma is never tested
    const kirvo::ExpData data(*simulated, sigma, -1.0);
    ASSERT_EQ(data.nt(), nt);
    const auto fitted = run(*model, &data);
    ASSERT_EQ(fitted->status, 0);

    double sumSquares = 0.0;
    for (int it = 0; it < nt; ++it) {
        ASSERT_TRUE(data.isSetObservedData(it, 0)) << it;
        // the second run simulates the same trajectory
        EXPECT_NEAR(fitted->y[it], simulated->y[it], 1e-12) << it;
        const double r = (data.getObservedData()[it] - simulated->y[it]) / sigma;
        sumSquares += r * r;
    }
    // a chi-square variable with nt degrees of freedom, within six of its
    // standard deviations
    EXPECT_NEAR(sumSquares, nt, 6.0 * std::sqrt(2.0 * nt));
    const double llh = -0.5 * nt * std::log(2.0 * M_PI * sigma * sigma) - 0.5 * sumSquares;
    EXPECT_NEAR(fitted->llh, llh, 1e-6 * std::fabs(llh));
}

} // namespace
