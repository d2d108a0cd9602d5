#ifndef KIRVO_TESTS_TEST_RUN_QUORVAN_DATA_H
#define KIRVO_TESTS_TEST_RUN_QUORVAN_DATA_H

// The data the whole-run tests of the base model and of the variant logp
// fit: the same measurements, so the variant's likelihood can be held
// against the base model's reference.

#include "reference/quorvan_reference.h"
#include "test_run_quorvan_support.h"

#include <vector>

namespace runtest {

inline std::vector<double> referenceTimes() {
    return {quorvan_reference::times,
            quorvan_reference::times + quorvan_reference::nt};
}

// Measurements at every reference time, before and after the event at t = 1;
// the one at t = 2 is missing.
inline std::vector<double> measurementsFor(int set) {
    namespace ref = quorvan_reference;
    double const offsets[ref::nt] = {0.1, -0.2, 0.05, missing, 0.3, -0.1, 0.15};
    std::vector<double> m(ref::nt);
    for (int it = 0; it < ref::nt; ++it)
        m[it] = ref::y[set][it] + offsets[it];
    return m;
}

inline const std::vector<double> dataSigmas = {0.5, 0.8, 1.2, 0.5, 2.0, 0.7, 0.9};

} // namespace runtest

#endif // KIRVO_TESTS_TEST_RUN_QUORVAN_DATA_H
