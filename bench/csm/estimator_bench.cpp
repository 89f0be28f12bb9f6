// One complete CSM fit over 15 yearly observations of a known chain, as the worksheet
// function runs it: from the default guess with the MMA and SLSQP stages (memory m also
// fits memories 0 ... m-1 for its guess), and SLSQP alone from the default guess.
// Arguments: K, memory.
#include "csm/estimator.hpp"
#include "support/manufactured_chain.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

namespace calyndra::csm::bench {
namespace {

using test_support::manufacturedSeries;

constexpr int kYears = 15;

// The fits log every stage; the records would dominate what is measured.
void silenceLogging() { boost::log::core::get()->set_logging_enabled(false); }

// Times `fit` on the series of a known chain with the benchmark's K and memory, each run
// on an estimator of its own.
template <typename Fit>
void timeFits(benchmark::State& state, Fit fit) {
    silenceLogging();
    const auto K = static_cast<std::uint32_t>(state.range(0)), m = static_cast<std::uint32_t>(state.range(1));
    const data::SurveySeries series = manufacturedSeries(K, m, kYears);
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    for (auto _ : state) {
        CSMEstimator estimator(series, CSMParams(m, 1.0, 0, 0.0));
        benchmark::DoNotOptimize(fit(estimator, T, pi));
    }
}

void FitWithMMA(benchmark::State& state) {
    timeFits(state, [](CSMEstimator& estimator, Eigen::MatrixXd& T, Eigen::VectorXd& pi) {
        return estimator.estimateWithoutGuess(T, pi);
    });
}

void FitFromGuess(benchmark::State& state) {
    timeFits(state, [](CSMEstimator& estimator, Eigen::MatrixXd& T, Eigen::VectorXd& pi) {
        estimator.defaultGuess(T);
        return estimator.estimate(T, pi, T);
    });
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"K", "m"})->Args({3, 0})->Args({3, 1})->Args({3, 2})->Args({5, 0});
}

BENCHMARK(FitWithMMA)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(FitFromGuess)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calyndra::csm::bench
