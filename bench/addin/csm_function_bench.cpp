// One vantorelCSM call as a worksheet recalculation makes it: K = 3 categories, 15 yearly
// observations of a known chain with 100 surveys each, 10 extrapolation periods, and
// analytic bounds or 100 bootstrap iterations (each a full fit of a resample).
// Arguments: memory, bootstrap iterations, threads. BM_XlCsmReferenceKernel makes the same
// call on the forward-mode reference objective, for the ratio to the fast one.
#include "addin/csm_function.hpp"
#include "csm/objective.hpp"
#include "numerics/parallel_for.hpp"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <cstdint>

namespace {

using calyndra::platform::XlfOper;

constexpr int kYears = 15;
constexpr int kCategories = 3;

// Shares of a chain that mostly stays put and starts far from its stationary distribution.
XlfOper sharesRange() {
    const Eigen::Matrix3d chain = (Eigen::Matrix3d() << 0.80, 0.15, 0.05,  //
                                   0.15, 0.70, 0.15,                       //
                                   0.05, 0.15, 0.80)
                                      .finished();
    Eigen::Vector3d p(0.7, 0.2, 0.1);
    XlfOper range = XlfOper::array(kYears, kCategories);
    for (int t = 0; t < kYears; ++t) {
        for (int k = 0; k < kCategories; ++k) {
            range.set(t, k, XlfOper::number(p[k]));
        }
        p = chain * p;
    }
    return range;
}

void runCalls(benchmark::State& state, calyndra::csm::ObjectiveKernel kernel) {
    // Every fit writes trace and warning records; the console would time those instead.
    boost::log::core::get()->set_logging_enabled(false);
    XlfOper times = XlfOper::array(kYears, 1);
    XlfOper surveys = XlfOper::array(kYears, 1);
    for (int t = 0; t < kYears; ++t) {
        times.set(t, 0, XlfOper::number(2000 + t));
        surveys.set(t, 0, XlfOper::number(100));
    }
    const XlfOper shares = sharesRange();
    const XlfOper memory = XlfOper::number(static_cast<double>(state.range(0)));
    const XlfOper bootstrIters = XlfOper::number(static_cast<double>(state.range(1)));
    // Bootstrap fits run on this many threads (0: every core).
    calyndra::numerics::setWorkerThreads(static_cast<unsigned>(state.range(2)));
    for (auto _ : state) {
        XlfOper result = calyndra::addin::xlCSMOnKernel(times, shares, surveys, XlfOper::number(10), XlfOper(),
                                                        memory, bootstrIters, XlfOper(), kernel);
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
