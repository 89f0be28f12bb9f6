// The global fit against the staged one, as a worksheet recalculation makes them: K = 3
// categories, 15 yearly observations with 100 surveys each, 10 extrapolation periods and
// analytic bounds; vantorelCSM, and vantorelCSMGlobal with 20 starts on 2 threads, in one
// run so that their ratio is measured on the same machine state.
// Arguments: memory, data (0: the exact shares of a known chain, 1: the same shares rounded
// to whole percent, as surveys publish them, which no chain fits exactly).
#include "addin/csm_function.hpp"
#include "numerics/parallel_for.hpp"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <cmath>

namespace {

using calyndra::platform::XlfOper;

constexpr int kYears = 15;
constexpr int kCategories = 3;
constexpr unsigned kThreads = 2;

// Shares of a chain that mostly stays put and starts far from its stationary distribution;
// rounded, the last category takes what the others leave.
XlfOper sharesRange(bool rounded) {
    const Eigen::Matrix3d chain = (Eigen::Matrix3d() << 0.80, 0.15, 0.05,  //
                                   0.15, 0.70, 0.15,                       //
                                   0.05, 0.15, 0.80)
                                      .finished();
    Eigen::Vector3d p(0.7, 0.2, 0.1);
    XlfOper range = XlfOper::array(kYears, kCategories);
    for (int t = 0; t < kYears; ++t) {
        Eigen::Vector3d shown = p;
        if (rounded) {
            shown[0] = std::round(100.0 * p[0]) / 100.0;
            shown[1] = std::round(100.0 * p[1]) / 100.0;
            shown[2] = 1.0 - shown[0] - shown[1];
        }
        for (int k = 0; k < kCategories; ++k) {
            range.set(t, k, XlfOper::number(shown[k]));
        }
        p = chain * p;
    }
    return range;
}

struct Arguments {
    XlfOper times = XlfOper::array(kYears, 1);
    XlfOper surveys = XlfOper::array(kYears, 1);
    XlfOper shares;
    XlfOper memory;

    explicit Arguments(const benchmark::State& state)
        : shares(sharesRange(state.range(1) != 0)), memory(XlfOper::number(static_cast<double>(state.range(0)))) {
        for (int t = 0; t < kYears; ++t) {
            times.set(t, 0, XlfOper::number(2000 + t));
            surveys.set(t, 0, XlfOper::number(100));
        }
    }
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
        return calyndra::addin::xlCSM(a.times, a.shares, a.surveys, XlfOper::number(10), XlfOper(), a.memory,
                                      XlfOper(), XlfOper());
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
