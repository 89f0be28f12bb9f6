// calyndra compare: which model extrapolates a survey series best, by a rolling-origin
// backtest of the Markov chain and the logistic regression (backtest/backtest.hpp).
#include "commands/command_syntax.hpp"
#include "commands/commands.hpp"
#include "input/csv_reader.hpp"
#include "input/observations.hpp"
#include "report/backtest_report.hpp"
#include "report/output_format.hpp"
#include "run/command_error.hpp"
#include "run/counting_monitor.hpp"
#include "run/fit_budget.hpp"
#include "run/options.hpp"
#include "run/output_file.hpp"
#include "run/session.hpp"
#include "run/signals.hpp"

#include "backtest/backtest.hpp"
#include "data/survey_series.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/confidence_level.hpp"
#include "platform/host.hpp"
#include "platform/xlf_oper.hpp"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace calyndra::cli {

namespace {

using backtest::Backtest;
using backtest::BacktestOptions;
using backtest::BacktestPlan;
using backtest::BacktestProgress;
using backtest::ModelSpec;

// The backtest's refusals in the command's words: the inputs by the options that set them.
CommandError commandError(const backtest::InputError& e) {
    using Input = backtest::InputError::Input;
    switch (e.input()) {
        case Input::ModelList: return CommandError("--models " + e.predicate());
        case Input::Holdout: return CommandError("--holdout " + e.predicate());
        case Input::SmallestTraining: return CommandError("--min-train " + e.predicate());
        case Input::SeriesLength: return CommandError(e.predicate() + " (see --holdout and --min-train)");
        case Input::ModelName: break;
    }
    return CommandError(e.predicate());
}

// step(), with the backtest's refusals as the command's.
template <typename Step>
auto refusedAsCommand(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const backtest::InputError& e) {
        throw commandError(e);
    }
}

// The most observations a data file holds, and so the most that --holdout or --min-train
// can ask for.
constexpr double kMaxObservations = platform::kMaxArrayRows;

BacktestOptions readOptions(const ParsedOptions& options) {
    BacktestOptions o;
    if (const auto value = options.value("--holdout")) {
        o.holdout = wholeNumberOption("--holdout", *value, 1, kMaxObservations);
    }
    if (const auto value = options.value("--min-train")) {
        o.smallestTraining = wholeNumberOption("--min-train", *value,
                                               static_cast<double>(backtest::kSmallestTrainingFloor), kMaxObservations);
    }
    if (const auto value = options.value("--conf")) {
        o.confLevel = numberOption("--conf", *value);
        if (!(o.confLevel > 0.0 && o.confLevel < 1.0)) {
            throw CommandError("--conf needs a level between 0 and 1, such as " +
                               shortestNumber(numerics::kDefaultConfidenceLevel) + ", not '" + *value + "'");
        }
    }
    if (const auto value = options.value("--starts")) {
        o.starts = static_cast<std::uint32_t>(wholeNumberOption("--starts", *value, 1, csm::kMaxStarts));
    }
    if (const auto value = options.value("--seed")) {
        o.seed = unsignedOption("--seed", *value);
    }
    o.budgetSeconds = readBudget(options);
    return o;
}

// The table as a survey series, refused when a backtest cannot make sense of it.
data::SurveySeries seriesOf(const ObservationTable& data, const std::string& path) {
    const std::size_t T = data.observationCount();
    const std::size_t K = data.categoryCount();
    if (K < 2) {
        throw CommandError(path + ": compare needs two categories or more; with one, every share is 1");
    }
    for (std::size_t t = 0; t + 1 < T; ++t) {
        if (!(data.times[t] < data.times[t + 1])) {
            throw CommandError(path + ": the times must increase from one observation to the next, but " +
                               shortestNumber(data.times[t + 1]) + " follows " + shortestNumber(data.times[t]));
        }
    }
    Eigen::VectorXd times(static_cast<Eigen::Index>(T));
    Eigen::MatrixXd shares(static_cast<Eigen::Index>(T), static_cast<Eigen::Index>(K));
    Eigen::VectorXd surveys(static_cast<Eigen::Index>(data.surveys.size()));
    for (std::size_t t = 0; t < T; ++t) {
        const auto row = static_cast<Eigen::Index>(t);
        times[row] = data.times[t];
        for (std::size_t k = 0; k < K; ++k) {
            if (data.shares[t][k] < 0.0) {
                throw CommandError(path + ": the share of " + data.categories[k] + " at " +
                                   shortestNumber(data.times[t]) + " is negative");
            }
            shares(row, static_cast<Eigen::Index>(k)) = data.shares[t][k];
        }
    }
    for (std::size_t t = 0; t < data.surveys.size(); ++t) {
        if (data.surveys[t] < 0.0) {
            throw CommandError(path + ": the survey count at " + shortestNumber(data.times[t]) + " is negative");
        }
        surveys[static_cast<Eigen::Index>(t)] = data.surveys[t];
    }
    try {
        data::SurveySeries series = data::SurveySeries::fromObservations(times, shares, surveys);
        data::checkSharesAndCounts(series);
        return series;
    } catch (const numerics::DataException& e) {
        throw CommandError(path + ": " + e.what());
    }
}

}  // namespace

int runCompare(const std::vector<std::string>& args) {
    const std::optional<ParsedOptions> parsed = parseCommand(args, compareSyntax());
    if (!parsed) {
        return kExitSuccess;
    }
    const ParsedOptions& options = *parsed;
    const std::string& path = options.positional[0];
    const std::vector<ModelSpec> models = refusedAsCommand([&] {
        return options.value("--models") ? backtest::parseModelList(*options.value("--models"))
                                         : backtest::defaultModels();
    });
    BacktestOptions backtestOptions = readOptions(options);
    const FieldFormatOptions format = fieldFormatOptions(options.value("--sep"), options.value("--decimal"));

    const ObservationTable data = readDataFile(path, false, format);
    const data::SurveySeries series = seriesOf(data, path);
    backtestOptions.surveyCountsGiven = !data.surveys.empty();
    // The plan's refusals come before any output file is made or any fit runs.
    const BacktestPlan plan =
        refusedAsCommand([&] { return backtest::planBacktest(data.observationCount(), backtestOptions); });
    // Without a held-out survey no model can be scored, and a ranking of them would be noise.
    if (!backtest::anyHeldOutSurvey(series, plan)) {
        std::cerr << "calyndra: " << path << ": nothing to score: every held-out observation (after the first "
                  << plan.smallestTraining << ") has a survey count of 0\n";
        return kExitWorksheetError;
    }

    OutputFile csvFile(options.value("--csv"));
    OutputFile predictionsFile(options.value("--predictions"));
    OutputFile plotFile(options.value("--plot"));
    std::ostream& report = reportStream({csvFile, predictionsFile, plotFile},
                                        "only one of --csv, --predictions and --plot can be '-' (standard output)");
    refuseSharedFiles(path, {{"--csv", csvFile}, {"--predictions", predictionsFile}, {"--plot", plotFile}});

    const Session session(options.has("--verbose"));
    Backtest result;
    {
        CountingMonitor monitor("compare", "compare: backtest, fits");
        const numerics::MonitoredCall call(monitor);
        try {
            // From the fits' threads: the monitor keeps the counts, and the report only
            // tells the poll that they moved.
            result = backtest::runBacktest(series, models, backtestOptions, [&](const BacktestProgress& p) {
                monitor.advance(p.fitsDone, p.fits, p.runsDone, p.runs);
                numerics::reportProgress({"backtest", -1, p.fitsDone, p.fits});
            });
        } catch (const numerics::CancelledError&) {
            throw Interrupted();
        }
    }
    if (interruptRequested()) {
        throw Interrupted();
    }

    writeBacktestReport(report, data, path, result);
    // With no model ranked (none with finite scores at every origin) the run failed, and the
    // files keep what they held.
    if (result.ranking.empty()) {
        return kExitWorksheetError;
    }
    writeOutputFiles({{csvFile, [&](std::ostream& out) { writeBacktestCsv(out, result); }},
                      {predictionsFile, [&](std::ostream& out) { writePredictionsCsv(out, data, result); }},
                      {plotFile, [&](std::ostream& out) { writeBacktestSvg(out, backtestPlot(result, path)); }}});
    return kExitSuccess;
}

}  // namespace calyndra::cli
