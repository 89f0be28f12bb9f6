// The local methods the global fit could run from its random starts, side by side: 19
// random starts, each run by the method and then given the short Newton polish every start
// gets, on 15 yearly observations of a known chain (K = 3) rounded to whole percent.
// Counters: the best value any start reached, how many starts reached it (within the global
// fit's tolerance), and the median value; time is per start.
// Arguments: method (0 SLSQP, 1 L-BFGS, 2 CCSA; the global fit runs SLSQP at memory 0, L-BFGS above), memory of the model, memory of the chain.
#include "csm/global_fit.hpp"
#include "support/manufactured_chain.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace calyndra::csm::bench {
namespace {

constexpr int kYears = 15;
constexpr std::uint32_t kStarts = 19;
constexpr int kStartPolishSteps = 8;

void LocalMethod(benchmark::State& state) {
    // The fits log every stage; the records would dominate what is measured.
    boost::log::core::get()->set_logging_enabled(false);
    const auto method = static_cast<csm::LocalMethod>(state.range(0));
    const auto m = static_cast<std::uint32_t>(state.range(1));
    const auto chainMemory = static_cast<std::uint32_t>(state.range(2));
    const data::SurveySeries series = test_support::yearlySeries(
        test_support::roundedToPercent(test_support::knownChain(3, chainMemory).shares(kYears)));
    CSMEstimator estimator(series, CSMParams(m, 1.0, 0, 0.0));
    std::vector<double> values;
    for (auto _ : state) {
        values.clear();
        for (std::uint32_t i = 1; i <= kStarts; ++i) {
            try {
                CSMFit fit = fitLocal(estimator, randomStart(estimator, kDefaultGlobalSeed, i), method);
                polish(estimator, fit, kStartPolishSteps);
                values.push_back(fit.value);
            } catch (const std::runtime_error&) {
                // A failed start counts as not reaching the best.
            }
        }
    }
    std::sort(values.begin(), values.end());
    const double best = values.empty() ? NAN : values.front();
    state.counters["best"] = best;
    state.counters["reached"] = static_cast<double>(std::count_if(values.begin(), values.end(), [&](double v) {
        return v - best <= kReachedBestTolerance * std::max(1.0, std::abs(best));
    }));
    state.counters["median"] = values.empty() ? NAN : values[values.size() / 2];
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kStarts);
}

BENCHMARK(LocalMethod)
    ->ArgNames({"method", "memory", "chainMemory"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calyndra::csm::bench
