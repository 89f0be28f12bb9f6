// How often the global fit's starts reach the best fit at memory 1, on three series whose
// memory-1 fits have many local optima: examples/housing_tenure.csv, the slow chain of
// support/manufactured_chain.hpp over 15 years rounded to whole percent (the rounded data of
// csm_global_bench), and the drifting series of tests/csm/global_fit_test.cpp. Not a
// timing: each benchmark runs once and reports its counts.
//
// StartsReachingBest: one global fit with `starts` starts. Counters: its best value, the
// starts that reached it (Reached Best), and the start the best came from.
// DefaultStartsFindBest: global fits with the default 20 starts from seeds 1 ... kSeeds.
// Counters: how many of them end at the best value known for the series (the lowest that
// any search of ours has found, within the tolerance of Reached Best), and the mean of
// their Reached Best.
// Arguments: data (0 housing, 1 rounded slow chain, 2 drifting series), starts.
#include "csm/global_fit.hpp"
#include "housing_example.hpp"
#include "support/manufactured_chain.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <string>
#include <vector>

namespace calyndra::csm::bench {
namespace {

constexpr int kSeeds = 100;

// The lowest fit errors at memory 1 found for each series, by 1000 starts and by every
// configuration measured in bench/README.md.
constexpr double kBestKnown[] = {4.295984808, 0.01188725782, 0.01872028955};

// Ten years of a slow drift, rounded to whole percent, 300 surveys each.
data::SurveySeries driftingSeries() {
    Eigen::MatrixXd rows(10, 3);
    rows << 0.56, 0.27, 0.17, 0.55, 0.30, 0.15, 0.53, 0.31, 0.16, 0.52, 0.31, 0.17, 0.50, 0.33, 0.17,  //
        0.51, 0.32, 0.17, 0.48, 0.34, 0.18, 0.47, 0.35, 0.18, 0.47, 0.34, 0.19, 0.45, 0.36, 0.19;
    return data::SurveySeries::fromObservations(Eigen::VectorXd::LinSpaced(10, 2010, 2019), rows,
                                                Eigen::VectorXd::Constant(10, 300.0));
}

data::SurveySeries seriesOf(std::int64_t data) {
    switch (data) {
        case 0: return ::calyndra::bench::housingTenure();
        case 1: return test_support::yearlySeries(test_support::roundedToPercent(test_support::slowChainShares(15)));
        default: return driftingSeries();
    }
}

GlobalFit globalFit(const data::SurveySeries& series, std::uint32_t starts, std::uint64_t seed) {
    CSMEstimator estimator(series, CSMParams(1, 1.0, 0, 0.0));
    GlobalFitOptions options;
    options.starts = starts;
    options.seed = seed;
    return fitGlobal(estimator, options);
}

void StartsReachingBest(benchmark::State& state) {
    // The fits log every optimizer ending; the records would flood the console.
    boost::log::core::get()->set_logging_enabled(false);
    const data::SurveySeries series = seriesOf(state.range(0));
    const auto starts = static_cast<std::uint32_t>(state.range(1));
    GlobalFit fit;
    for (auto _ : state) {
        fit = globalFit(series, starts, kDefaultGlobalSeed);
    }
    state.counters["best"] = fit.best.value;
    state.counters["reached"] = fit.diagnostics.reachedBest;
    state.counters["bestStart"] = fit.diagnostics.bestStart;
}

void DefaultStartsFindBest(benchmark::State& state) {
    boost::log::core::get()->set_logging_enabled(false);
    const data::SurveySeries series = seriesOf(state.range(0));
    const double bestKnown = kBestKnown[state.range(0)];
    int found = 0;
    double reached = 0.0;
    for (auto _ : state) {
        found = 0;
        reached = 0.0;
        for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
            const GlobalFit fit = globalFit(series, kDefaultStarts, seed);
            found += reachesBest(fit.best.value, bestKnown) ? 1 : 0;
            reached += fit.diagnostics.reachedBest;
        }
    }
    state.counters["found"] = found;
    state.counters["seeds"] = kSeeds;
    state.counters["meanReached"] = reached / kSeeds;
}

BENCHMARK(StartsReachingBest)
    ->ArgNames({"data", "starts"})
    ->ArgsProduct({{0, 1, 2}, {200, 1000}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(DefaultStartsFindBest)->ArgNames({"data"})->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace calyndra::csm::bench
