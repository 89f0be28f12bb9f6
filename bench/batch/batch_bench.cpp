// The batch runner on 2 threads: 40 groups of K = 3 and 15 yearly observations with
// 200-1000 surveys, each drawn from its own chain with survey noise, memory 0. The time
// per group is the batch's wall-clock time over the groups, on those 2 threads
// (groups_per_s its inverse).
// Arguments: the fit (0 the staged fit, 1 the global fit with 20 starts) and the bounds
// (0 the fit's own analytic bounds, profile likelihood for the global fit; 1 the delta
// method).
#include "batch/batch.hpp"
#include "numerics/parallel_for.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <random>

namespace {

using namespace calyndra;

constexpr unsigned kThreads = 2;
constexpr int kGroups = 40;

// Multinomial shares of a known chain with its own stays, as a survey draws them.
std::vector<batch::Group> drawnGroups() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<batch::Group> groups;
    for (int g = 0; g < kGroups; ++g) {
        Eigen::Matrix3d T;
        for (int i = 0; i < 3; ++i) {
            const double stay = 0.80 + 0.15 * unit(rng);
            for (int j = 0; j < 3; ++j) {
                T(j, i) = i == j ? stay : (1.0 - stay) / 2.0;
            }
        }
        Eigen::Vector3d p(0.5, 0.3, 0.2);
        Eigen::VectorXd times(15);
        Eigen::MatrixXd rows(15, 3);
        Eigen::VectorXd surveys(15);
        for (int t = 0; t < 15; ++t) {
            const int n = 200 + static_cast<int>(800 * unit(rng));
            std::discrete_distribution<int> draw({p[0], p[1], p[2]});
            Eigen::Vector3d counts = Eigen::Vector3d::Zero();
            for (int r = 0; r < n; ++r) {
                counts[draw(rng)] += 1.0;
            }
            times[t] = 2010 + t;
            rows.row(t) = (counts / n).transpose();
            surveys[t] = n;
            p = T * p;
        }
        batch::Group group;
        group.key = {"g" + std::to_string(g)};
        group.rows.series = data::SurveySeries::fromObservations(times, rows, surveys);
        group.rows.categories = {"a", "b", "c"};
        groups.push_back(std::move(group));
    }
    return groups;
}

void BM_Batch(benchmark::State& state) {
    boost::log::core::get()->set_logging_enabled(false);
    numerics::setWorkerThreads(kThreads);
    batch::BatchOptions options;
    if (state.range(0) != 0) {
        options.chain.global.emplace();
    }
    if (state.range(1) != 0) {
        options.bounds.analytic = csm::AnalyticInterval::Delta;
    }
    const std::vector<batch::Group> groups = drawnGroups();
    for (auto _ : state) {
        batch::VectorGroupSource source(groups);
        bool failed = false;
        batch::runBatch(source, options, [&](batch::GroupResult result) { failed = failed || !result.ok(); });
        if (failed) {
            state.SkipWithError("a group failed");
            break;
        }
    }
    state.counters["groups_per_s"] = benchmark::Counter(kGroups, benchmark::Counter::kIsIterationInvariantRate);
    numerics::setWorkerThreads(0);
}

BENCHMARK(BM_Batch)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
