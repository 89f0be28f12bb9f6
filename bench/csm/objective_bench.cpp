// One evaluation of the CSM objective over 15 yearly observations: value only and value
// with gradient, each by the fast evaluate and by the forward-mode evaluateReference (P
// derivatives carried through every dense product), and second order (value, gradient
// and Hessian rows) by forward over reverse and by the nested forward-mode reference.
// Arguments: K, memory.
#include "csm/objective.hpp"
#include "support/manufactured_chain.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace calyndra::csm::bench {
namespace {

using test_support::manufacturedSeries;

constexpr int kYears = 15;

// A point off the optimum, so that no term vanishes.
std::vector<double> evaluationPoint(std::uint32_t K, std::uint32_t m) {
    std::vector<double> x = test_support::knownChainParameters(K, m);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] *= 1.0 + 0.1 * static_cast<double>(i % 5);
    }
    return x;
}

// evaluate (sparse propagation, reverse sweep) or evaluateReference (forward mode over the
// dense products), value only or with the gradient.
template <bool Reference, bool WithGradient>
void Objective(benchmark::State& state) {
    const auto K = static_cast<std::uint32_t>(state.range(0)), m = static_cast<std::uint32_t>(state.range(1));
    const data::SurveySeries series = manufacturedSeries(K, m, kYears);
    CSMObjectiveFunction objective(series, CSMParams(m, 1.0, 0, 0.0));
    const std::vector<double> x = evaluationPoint(K, m);
    std::vector<double> gradient(WithGradient ? objective.P() : 0);
    for (auto _ : state) {
        if constexpr (Reference) {
            benchmark::DoNotOptimize(objective.evaluateReference(x, gradient));
        } else {
            benchmark::DoNotOptimize(objective.evaluate(x, gradient));
        }
        benchmark::ClobberMemory();
    }
    state.counters["P"] = objective.P();
}

void ObjectiveValue(benchmark::State& state) { Objective<false, false>(state); }
void ObjectiveGradient(benchmark::State& state) { Objective<false, true>(state); }
void ReferenceValue(benchmark::State& state) { Objective<true, false>(state); }
void ReferenceGradient(benchmark::State& state) { Objective<true, true>(state); }

// evaluateSecondOrder (forward over reverse) or evaluateSecondOrderReference (nested
// forward mode): value, gradient and Hessian rows.
template <bool Reference>
void SecondOrder(benchmark::State& state) {
    const auto K = static_cast<std::uint32_t>(state.range(0)), m = static_cast<std::uint32_t>(state.range(1));
    const data::SurveySeries series = manufacturedSeries(K, m, kYears);
    CSMObjectiveFunction objective(series, CSMParams(m, 1.0, 0, 0.0));
    const std::vector<double> x = evaluationPoint(K, m);
    std::vector<FirstOrderNumber> rows(objective.P());
    for (auto _ : state) {
        if constexpr (Reference) {
            benchmark::DoNotOptimize(objective.evaluateSecondOrderReference(x, rows));
        } else {
            benchmark::DoNotOptimize(objective.evaluateSecondOrder(x, rows));
        }
        benchmark::ClobberMemory();
    }
    state.counters["P"] = objective.P();
}

void ObjectiveSecondOrder(benchmark::State& state) { SecondOrder<false>(state); }
void ReferenceSecondOrder(benchmark::State& state) { SecondOrder<true>(state); }

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"K", "m"})->Args({3, 0})->Args({3, 1})->Args({3, 2})->Args({5, 0});
}

BENCHMARK(ReferenceValue)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(ObjectiveValue)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenceGradient)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(ObjectiveGradient)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReferenceSecondOrder)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(ObjectiveSecondOrder)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calyndra::csm::bench
