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
std::string commandWords(const backtest::InputError& e) {
    using Input = backtest::InputError::Input;
    switch (e.input()) {
        case Input::ModelList: return "--models " + e.predicate();
        case Input::Holdout: return "--holdout " + e.predicate();
        case Input::SmallestTraining: return "--min-train " + e.predicate();
        case Input::SeriesLength: return e.predicate() + " (see --holdout and --min-train)";
        case Input::CategoryCount: return "compare " + e.predicate();
        case Input::ModelName: break;
    }
    return e.predicate();
}

// step(), with the backtest's refusals as the command's.
template <typename Step>
auto refusedAsCommand(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const backtest::InputError& e) {
        throw CommandError(commandWords(e));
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

// The table as a survey series, refused after the file's name when a backtest cannot make
// sense of it.
data::SurveySeries seriesOf(const ObservationTable& data, const std::string& path) {
    try {
        data::SurveySeries series = surveySeriesOf(data);
        backtest::checkSeries(series, data.categories);
        return series;
    } catch (const backtest::InputError& e) {
        throw CommandError(path + ": " + commandWords(e));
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
