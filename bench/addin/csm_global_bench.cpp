// The global fit against the staged one, as a worksheet recalculation makes them: K = 3
// categories, 15 yearly observations with 100 surveys each, 10 extrapolation periods and
// analytic bounds; vantorelCSM, and vantorelCSMGlobal with 20 starts on 2 threads, in one
// run so that their ratio is measured on the same machine state.
// Arguments: memory, data (0: the exact shares of a known chain, 1: the same shares rounded
// to whole percent, as surveys publish them, which no chain fits exactly).
#include "addin/csm_function.hpp"
#include "chain_shares.hpp"
#include "numerics/parallel_for.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

namespace {

using calyndra::platform::XlfOper;

constexpr unsigned kThreads = 2;

struct Arguments {
    XlfOper times = calyndra::bench::timesRange();
    XlfOper surveys = calyndra::bench::surveysRange();
    XlfOper shares;
    XlfOper memory;

    explicit Arguments(const benchmark::State& state)
        : shares(calyndra::bench::sharesRange(state.range(1) != 0)),
          memory(XlfOper::number(static_cast<double>(state.range(0)))) {}
};

template <typename Call>
void runCalls(benchmark::State& state, Call call) {
    // Every fit writes trace and warning records; the console would time those instead.
    boost::log::core::get()->set_logging_enabled(false);
    calyndra::numerics::setWorkerThreads(kThreads);
    const Arguments a(state);
    for (auto _ : state) {
        XlfOper result = call(a);
        if (!result.isArray()) {
            state.SkipWithError("the call failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    calyndra::numerics::setWorkerThreads(0);
}

void BM_XlCsm(benchmark::State& state) {
    runCalls(state, [](const Arguments& a) {
        return calyndra::addin::xlCSM(a.times, a.shares, a.surveys, XlfOper::number(10), XlfOper(), a.memory, XlfOper(),
                                      XlfOper());
    });
}

void BM_XlCsmGlobal(benchmark::State& state) {
    runCalls(state, [](const Arguments& a) {
        return calyndra::addin::xlCSMGlobal(a.times, a.shares, a.surveys, XlfOper::number(10), XlfOper(), a.memory,
                                            XlfOper(), XlfOper(), XlfOper::number(20));
    });
}

BENCHMARK(BM_XlCsm)
    ->ArgNames({"memory", "rounded"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlCsmGlobal)
    ->ArgNames({"memory", "rounded"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
