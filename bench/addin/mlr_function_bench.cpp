// One vantorelMLR call (fit, covariance, predictions with bounds at two times) over 20
// yearly observations of K categories, as a worksheet recalculation makes it.
#include "addin/mlr_function.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <cmath>
#include <cstdint>

namespace {

using calyndra::platform::XlfOper;

// Smoothly drifting shares with a deterministic wobble, so the fit has work to do.
XlfOper sharesRange(int K, int T) {
    XlfOper range = XlfOper::array(T, K);
    for (int t = 0; t < T; ++t) {
        double total = 0.0;
        for (int k = 0; k < K; ++k) {
            total += std::exp(0.1 * k * t / 10.0 + 0.05 * std::sin(3.0 * t + k));
        }
        for (int k = 0; k < K; ++k) {
            range.set(t, k, XlfOper::number(std::exp(0.1 * k * t / 10.0 + 0.05 * std::sin(3.0 * t + k)) / total));
        }
    }
    return range;
}

void BM_XlMlr(benchmark::State& state) {
    // Every fit writes trace and warning records; the console would time those instead.
    boost::log::core::get()->set_logging_enabled(false);
    const int K = static_cast<int>(state.range(0));
    const int T = 20;
    XlfOper times = XlfOper::array(T, 1);
    XlfOper surveys = XlfOper::array(T, 1);
    for (int t = 0; t < T; ++t) {
        times.set(t, 0, XlfOper::number(2000 + t));
        surveys.set(t, 0, XlfOper::number(200));
    }
    const XlfOper shares = sharesRange(K, T);
    const XlfOper extrapT = XlfOper::fromRows({{XlfOper::number(2025), XlfOper::number(2030)}});
    for (auto _ : state) {
        XlfOper result = calyndra::addin::xlMLR(times, shares, surveys, extrapT, XlfOper());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_XlMlr)->Arg(3)->Arg(6)->Unit(benchmark::kMicrosecond);

}  // namespace
