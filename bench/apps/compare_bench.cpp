// calyndra compare as a user runs it: K = 3 categories, 20 yearly observations of 100
// surveys each, the default models (the Markov chain of memory 0 and 1, global fits of 20
// starts, and the regression), holdout 3: 8 origins and the whole series, 27 fits in all;
// the report written too. On 1 and 2 worker threads; the target is 3 s on 2.
// The shares are those of a chain of memory 1 rounded to whole percent, as surveys publish
// them: no chain fits them exactly, and the memory-1 fits have many local optima.
#include "input/observations.hpp"
#include "report/backtest_report.hpp"
#include "support/manufactured_chain.hpp"

#include "backtest/backtest.hpp"
#include "numerics/parallel_for.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

#include <sstream>
#include <string>

namespace {

using namespace calyndra;

constexpr int kYears = 20;

// The table the report names categories and times from.
cli::ObservationTable tableOf(const data::SurveySeries& series) {
    cli::ObservationTable table;
    table.timeHeading = "year";
    table.categories = {"a", "b", "c"};
    for (Eigen::Index t = 0; t < series.periods(); ++t) {
        table.times.push_back(series.times[t]);
        table.surveys.push_back(series.nbrSurveys[t]);
        table.shares.emplace_back(series.probabilities.col(t).begin(), series.probabilities.col(t).end());
    }
    return table;
}

void BM_Compare(benchmark::State& state) {
    // Every fit writes trace and warning records; the console would time those instead.
    boost::log::core::get()->set_logging_enabled(false);
    numerics::setWorkerThreads(static_cast<unsigned>(state.range(0)));
    const data::SurveySeries series =
        test_support::yearlySeries(test_support::roundedToPercent(test_support::knownChain(3, 1).shares(kYears)));
    const cli::ObservationTable table = tableOf(series);
    const std::vector<backtest::ModelSpec> models = backtest::defaultModels();
    const backtest::BacktestOptions options;  // holdout 3, 20 starts, 95%
    for (auto _ : state) {
        const backtest::Backtest result = backtest::runBacktest(series, models, options);
        if (result.ranking.size() != models.size()) {
            state.SkipWithError("a model failed");
            break;
        }
        std::ostringstream report;
        cli::writeBacktestReport(report, table, "bench.csv", result);
        benchmark::DoNotOptimize(report);
    }
    numerics::setWorkerThreads(0);
}

BENCHMARK(BM_Compare)->ArgName("threads")->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
