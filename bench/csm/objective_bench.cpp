// One evaluation of the CSM objective over 15 yearly observations: value only, value with
// gradient (P derivatives carried through every product), and second order (value,
// gradient and Hessian rows). Arguments: K, memory.
#include "csm/objective.hpp"
#include "manufactured_series.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace calyndra::csm::bench {
namespace {

constexpr int kYears = 15;

// A point off the optimum, so that no term vanishes.
std::vector<double> evaluationPoint(std::uint32_t K, std::uint32_t m) {
    std::vector<double> x = knownParameters(K, m);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] *= 1.0 + 0.1 * static_cast<double>(i % 5);
    }
    return x;
}

void ObjectiveValue(benchmark::State& state) {
    const auto K = static_cast<std::uint32_t>(state.range(0)), m = static_cast<std::uint32_t>(state.range(1));
    const data::SurveySeries series = manufacturedSeries(K, m, kYears);
    CSMObjectiveFunction objective(series, CSMParams(m, 1.0, 0, 0.0));
    const std::vector<double> x = evaluationPoint(K, m);
    for (auto _ : state) {
        benchmark::DoNotOptimize(objective.evaluate(x, {}));
    }
    state.counters["P"] = objective.P();
}

void ObjectiveGradient(benchmark::State& state) {
    const auto K = static_cast<std::uint32_t>(state.range(0)), m = static_cast<std::uint32_t>(state.range(1));
    const data::SurveySeries series = manufacturedSeries(K, m, kYears);
    CSMObjectiveFunction objective(series, CSMParams(m, 1.0, 0, 0.0));
    const std::vector<double> x = evaluationPoint(K, m);
    std::vector<double> gradient(objective.P());
    for (auto _ : state) {
        benchmark::DoNotOptimize(objective.evaluate(x, gradient));
        benchmark::ClobberMemory();
    }
    state.counters["P"] = objective.P();
}

void ObjectiveSecondOrder(benchmark::State& state) {
    const auto K = static_cast<std::uint32_t>(state.range(0)), m = static_cast<std::uint32_t>(state.range(1));
    const data::SurveySeries series = manufacturedSeries(K, m, kYears);
    CSMObjectiveFunction objective(series, CSMParams(m, 1.0, 0, 0.0));
    const std::vector<double> x = evaluationPoint(K, m);
    std::vector<FirstOrderNumber> rows(objective.P());
    for (auto _ : state) {
        benchmark::DoNotOptimize(objective.evaluateSecondOrder(x, rows));
        benchmark::ClobberMemory();
    }
    state.counters["P"] = objective.P();
}

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"K", "m"})->Args({3, 0})->Args({3, 1})->Args({3, 2})->Args({5, 0});
}

BENCHMARK(ObjectiveValue)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(ObjectiveGradient)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(ObjectiveSecondOrder)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calyndra::csm::bench
