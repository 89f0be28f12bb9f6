// One vantorelCSM call as a worksheet recalculation makes it: K = 3 categories, 15 yearly
// observations of a known chain with 100 surveys each, 10 extrapolation periods, and
// analytic bounds or 100 bootstrap iterations (each a full fit of a resample).
// Arguments: memory, bootstrap iterations, threads. BM_XlCsmReferenceKernel makes the same
// call on the forward-mode reference objective, for the ratio to the fast one.
#include "addin/csm_function.hpp"
#include "chain_shares.hpp"
#include "csm/objective.hpp"
#include "numerics/parallel_for.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <cstdint>

namespace {

using calyndra::platform::XlfOper;

void runCalls(benchmark::State& state, calyndra::csm::ObjectiveKernel kernel) {
    // Every fit writes trace and warning records; the console would time those instead.
    boost::log::core::get()->set_logging_enabled(false);
    const XlfOper times = calyndra::bench::timesRange();
    const XlfOper surveys = calyndra::bench::surveysRange();
    const XlfOper shares = calyndra::bench::sharesRange();
    const XlfOper memory = XlfOper::number(static_cast<double>(state.range(0)));
    const XlfOper bootstrIters = XlfOper::number(static_cast<double>(state.range(1)));
    // Bootstrap fits run on this many threads (0: every core).
    calyndra::numerics::setWorkerThreads(static_cast<unsigned>(state.range(2)));
    for (auto _ : state) {
        XlfOper result = calyndra::addin::xlCSMOnKernel(times, shares, surveys, XlfOper::number(10), XlfOper(), memory,
                                                        bootstrIters, XlfOper(), kernel);
        if (!result.isArray()) {
            state.SkipWithError("the call failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    calyndra::numerics::setWorkerThreads(0);
}

void BM_XlCsm(benchmark::State& state) { runCalls(state, calyndra::csm::ObjectiveKernel::Fast); }
void BM_XlCsmReferenceKernel(benchmark::State& state) { runCalls(state, calyndra::csm::ObjectiveKernel::Reference); }

BENCHMARK(BM_XlCsm)
    ->ArgNames({"memory", "bootstrIters", "threads"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 100, 1})
    ->Args({0, 100, 2})
    ->Args({1, 100, 1})
    ->Args({1, 100, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlCsmReferenceKernel)
    ->ArgNames({"memory", "bootstrIters", "threads"})
    ->Args({1, 0, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
