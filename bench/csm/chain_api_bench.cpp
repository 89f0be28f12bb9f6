// The typed chain API on examples/housing_tenure.csv, on 2 threads: the calls the Python
// module's CSM().fit() and its predict() make, so that bench/python/timing.py can set the
// module's overhead against them.
//
// Fit: the global fit of 20 starts (seed 42), or the staged fit alone (starts 0).
// FitAndPredict: the same fit, then the shares of the observed years (2005 to 2020) with
// their 95% profile bounds (the delta method's for the staged fit).
#include "csm/chain_model.hpp"
#include "housing_example.hpp"
#include "numerics/parallel_for.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

namespace calyndra::csm::bench {
namespace {

ChainFitOptions fitOptions(std::int64_t starts) {
    ChainFitOptions options;
    if (starts > 0) {
        options.global.emplace();
        options.global->starts = static_cast<std::uint32_t>(starts);
    }
    return options;
}

void BM_Fit(benchmark::State& state) {
    boost::log::core::get()->set_logging_enabled(false);
    numerics::setWorkerThreads(2);
    const data::SurveySeries series = ::calyndra::bench::housingTenure();
    const ChainFitOptions options = fitOptions(state.range(0));
    for (auto _ : state) {
        ChainFit fit = fitChain(series, options);
        benchmark::DoNotOptimize(fit.fitError());
    }
}

void BM_FitAndPredict(benchmark::State& state) {
    boost::log::core::get()->set_logging_enabled(false);
    numerics::setWorkerThreads(2);
    const data::SurveySeries series = ::calyndra::bench::housingTenure();
    const ChainFitOptions options = fitOptions(state.range(0));
    ChainBoundsOptions bounds;
    bounds.periods = 16;
    for (auto _ : state) {
        ChainFit fit = fitChain(series, options);
        ChainExtrapolation extrapolation = extrapolateChain(fit, bounds);
        benchmark::DoNotOptimize(extrapolation.upper.data());
    }
}

BENCHMARK(BM_Fit)->ArgName("starts")->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitAndPredict)->ArgName("starts")->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calyndra::csm::bench
