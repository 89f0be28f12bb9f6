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
#include "support/manufactured_chain.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::csm::bench {
namespace {

constexpr int kSeeds = 100;

// The lowest fit errors at memory 1 found for each series, by 1000 starts and by every
// configuration measured in bench/README.md.
constexpr double kBestKnown[] = {4.295984808, 0.01188725782, 0.01872028955};

// The example file: comment lines, a header "year,<categories>,surveys", then the rows.
data::SurveySeries housingTenure() {
    std::ifstream in(CALYNDRA_EXAMPLES_DIR "/housing_tenure.csv");
    if (!in) {
        throw std::runtime_error("cannot read examples/housing_tenure.csv");
    }
    std::vector<std::vector<double>> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        std::vector<double> row;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) {
            row.push_back(std::stod(field));
        }
        rows.push_back(row);
    }
    const auto n = static_cast<Eigen::Index>(rows.size());
    const auto K = static_cast<Eigen::Index>(rows.front().size()) - 2;
    Eigen::VectorXd times(n), surveys(n);
    Eigen::MatrixXd shares(n, K);
    for (Eigen::Index t = 0; t < n; ++t) {
        const auto& row = rows[static_cast<std::size_t>(t)];
        times[t] = row.front();
        surveys[t] = row.back();
        for (Eigen::Index k = 0; k < K; ++k) {
            shares(t, k) = row[static_cast<std::size_t>(k + 1)];
        }
    }
    return data::SurveySeries::fromObservations(times, shares, surveys);
}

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
        case 0: return housingTenure();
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
