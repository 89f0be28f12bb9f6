// calyndra compare: which model extrapolates a survey series best, by a rolling-origin
// backtest of the Markov chain and the logistic regression (backtest/backtest.hpp).
#include "commands/batch_command.hpp"
#include "commands/command_syntax.hpp"
#include "commands/commands.hpp"
#include "input/csv_reader.hpp"
#include "input/observations.hpp"
#include "report/backtest_report.hpp"
#include "report/batch_tables.hpp"
#include "report/output_format.hpp"
#include "run/command_error.hpp"
#include "run/counting_monitor.hpp"
#include "run/fit_budget.hpp"
#include "run/options.hpp"
#include "run/output_file.hpp"
#include "run/session.hpp"
#include "run/signals.hpp"

#include "backtest/backtest.hpp"
#include "batch/batch.hpp"
#include "data/survey_series.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/confidence_level.hpp"
#include "platform/host.hpp"
#include "platform/xlf_oper.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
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
    // Refusals that trace back to one option start with its name, so a predicate about the holdout
    // reads as a sentence about --holdout. The series length depends on the data as well as on two
    // options, so it names both as a hint instead.
    switch (e.input()) {
        case Input::ModelList: return "--models " + e.predicate();
        case Input::Holdout: return "--holdout " + e.predicate();
        case Input::SmallestTraining: return "--min-train " + e.predicate();
        case Input::SeriesLength: return e.predicate() + " (see --holdout and --min-train)";
        case Input::CategoryCount: return "compare " + e.predicate();
        // Passes without a prefix, through the return below the switch.
        case Input::ModelName: break;
    }
    return e.predicate();
}

// step(), with the backtest's refusals as the command's.
template <typename Step>
auto refusedAsCommand(Step&& step) -> decltype(step()) {
    // Only InputError is translated; any other exception passes through unchanged, and the step's
    // value is returned as it is.
    try {
        return step();
    } catch (const backtest::InputError& e) {
        throw CommandError(commandWords(e));
    }
}

// The most observations a data file holds, and so the most that --holdout or --min-train
// can ask for.
constexpr double kMaxObservations = platform::kMaxArrayRows;

// An option that is not given leaves the default of BacktestOptions in place. The
// surveyCountsGiven field is not set here because it depends on the data; both callers fill it in
// before they plan or run a backtest.
BacktestOptions readOptions(const ParsedOptions& options) {
    BacktestOptions o;
    if (const auto value = options.value("--holdout")) {
        o.holdout = wholeNumberOption("--holdout", *value, 1, kMaxObservations);
    }
    if (const auto value = options.value("--min-train")) {
        // The lower limit is the backtest's own constant, so the option's range follows it when it
        // changes.
        o.smallestTraining = wholeNumberOption("--min-train", *value,
                                               static_cast<double>(backtest::kSmallestTrainingFloor), kMaxObservations);
    }
    if (const auto value = options.value("--conf")) {
        o.confLevel = numberOption("--conf", *value);
        // Written as a negated range so that NaN is refused too: every comparison with NaN is
        // false, which a test for <= 0 or >= 1 would let through. The limits 0 and 1 themselves
        // are refused.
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
        // Checked before the series is returned, so that a refusal still carries the file's name,
        // which later steps do not know.
        backtest::checkSeries(series, data.categories);
        return series;
    } catch (const backtest::InputError& e) {
        throw CommandError(path + ": " + commandWords(e));
    } catch (const numerics::DataException& e) {
        throw CommandError(path + ": " + e.what());
    }
}

// The ranked models best first, tied ones joined by " = ": "csm0 = mlr, csm1".
std::string rankingText(const Backtest& result) {
    std::string text;
    for (std::size_t i = 0; i < result.ranking.size(); ++i) {
        // ranking holds indexes into models, while ranks runs parallel to ranking, not to models.
        // With models csm0, csm1, mlr, a ranking of {0, 2, 1} and ranks {1, 1, 3}, position 1 ties
        // with position 0 and position 2 does not, giving "csm0 = mlr, csm1".
        const bool tied = i > 0 && result.ranks[i] == result.ranks[i - 1];
        text += (i == 0 ? "" : tied ? " = " : ", ") + result.models[result.ranking[i]].model.name;
    }
    return text;
}

// One group's backtest, or why it has none.
struct GroupBacktest {
    // Can be set together with an error: the caller adds one when the backtest ran but ranked no
    // model.
    std::optional<Backtest> result;
    // Empty means the group was ranked; the caller decides by this text, not by the result,
    // whether the group failed.
    std::string error;
};

// Refusals and data errors become the group's error text, so one bad group does not end the run
// for the others. CancelledError has no handler here and is left to the caller. The options are
// taken by value because the seed is replaced for this group alone.
GroupBacktest backtestGroup(const batch::Group& group, const std::vector<ModelSpec>& models, BacktestOptions options,
                            CountingMonitor& monitor) {
    if (group.rows.error) {
        return {std::nullopt, *group.rows.error};
    }
    const data::SurveySeries& series = group.rows.series;
    try {
        backtest::checkSeries(series, group.rows.categories);
        const BacktestPlan plan = backtest::planBacktest(static_cast<std::size_t>(series.periods()), options);
        // The plan says which observations are held out, so this can only be asked after planning;
        // it spares the fits when no score could come of them.
        if (!backtest::anyHeldOutSurvey(series, plan)) {
            return {std::nullopt, "nothing to score: every held-out observation (after the first " +
                                      std::to_string(plan.smallestTraining) + ") has a survey count of 0"};
        }
        // Derived from the run's seed and the group's key, not from the group's position, so a
        // group gets the same seed whichever --part it is run in. The summary repeats this
        // derivation for its seed column, and the two must stay alike.
        options.seed = batch::groupSeed(options.seed, group.key);
        return {backtest::runBacktest(series, models, options,
                                      [&](const BacktestProgress& p) {
                                          monitor.advance(p.fitsDone, p.fits, p.runsDone, p.runs);
                                          numerics::reportProgress({"backtest", -1, p.fitsDone, p.fits});
                                      }),
                ""};
    } catch (const backtest::InputError& e) {
        return {std::nullopt, commandWords(e)};
    } catch (const numerics::DataException& e) {
        return {std::nullopt, e.what()};
    }
}

// compare --by: each group's backtest in turn (its fits side by side), a line for each on
// the terminal, the summary as the groups complete, and which model won where.
int runCompareByGroup(const ParsedOptions& options, const std::vector<ModelSpec>& models,
                      const BacktestOptions& backtestOptions) {
    const std::string& path = options.positional[0];
    // Refused before any file is opened or scanned, rather than silently ignored.
    for (const char* name : {"--csv", "--predictions", "--plot"}) {
        if (options.has(name)) {
            throw CommandError(std::string(name) +
                               " is one series' output; with --by, --summary FILE has a line per group");
        }
    }
    const GroupColumns columns = groupColumnsOf(options);
    const FieldFormatOptions format = fieldFormatOptions(options.value("--sep"), options.value("--decimal"));
    const Part part = partOption(options.value("--part"));
    OutputFile summaryFile(options.value("--summary"));
    std::ostream& report = reportStream({summaryFile}, "");
    refuseSharedFiles(path, {{"--summary", summaryFile}});
    // The scan and the source share this predicate, so the total in the progress label counts the
    // same selection of groups that the loop reads. It refers to part by reference and must not
    // outlive this function.
    const auto wanted = [&](const batch::GroupKey& key) { return batch::inPart(key, part.index, part.count); };
    const GroupFileScan scan = scanGroupFile(path, columns, format, wanted);
    // A copy with one field settled for the whole file: the groups share one layout, so whether
    // survey counts are known does not vary between them. Rows that hold counts provide them
    // without a surveys column.
    BacktestOptions groupOptions = backtestOptions;
    groupOptions.surveyCountsGiven =
        scan.layout.surveysColumn.has_value() || scan.layout.values == batch::RowValues::Counts;

    const Session session(options.has("--verbose"));
    if (summaryFile.wanted()) {
        // The order here fixes the columns of the rows written in the loop: key, seed,
        // observations, best, ranking, one column per model in the order of models, then the
        // error. A change to one needs the same change to the other.
        std::vector<std::string> names{"seed", "observations", "best", "ranking"};
        for (const ModelSpec& model : models) {
            names.push_back(model.name);
        }
        names.emplace_back("error");
        writeHeader(summaryFile.stream(), columns.by, names);
    }
    GroupFileSource source(path, scan, options.has("--percent"), wanted);
    std::map<std::string, std::uint64_t> wins;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    bool interrupted = false;
    {
        // Declared before the MonitoredCall that refers to it, so it is destroyed after it. The
        // enclosing block ends both before the summary is finished and the tally is printed.
        CountingMonitor monitor("compare", "compare: backtest, fits");
        const numerics::MonitoredCall call(monitor);
        // Groups are read and finished one at a time, and each summary row is written before the
        // next group is fetched.
        while (const std::optional<batch::Group> group = source.next()) {
            monitor.setLabel("compare: group " + std::to_string(done + 1) + " of " + std::to_string(scan.wanted) +
                             ", fits");
            GroupBacktest outcome;
            try {
                outcome = backtestGroup(*group, models, groupOptions, monitor);
            } catch (const numerics::CancelledError&) {
                // The group under way is dropped whole: it is not counted in done and gets no line
                // or row, while those of earlier groups stay.
                interrupted = true;
                break;
            }
            ++done;
            // A backtest can complete without ranking anything. It is turned into an error here so
            // that the counts, the report line and the summary row treat it like any other failed
            // group.
            if (outcome.result && outcome.result->ranking.empty()) {
                outcome.error = "no model gave predictions at every origin";
            }
            std::string best;
            if (outcome.error.empty()) {
                const Backtest& result = *outcome.result;
                // The ranking is best first, so the winners are its leading entries of rank 1 and
                // the loop stops at the first other rank. Ranks {1, 1, 3} for csm0, mlr, csm1 give
                // "csm0 = mlr" and one win to each of the two.
                for (std::size_t i = 0; i < result.ranking.size() && result.ranks[i] == 1; ++i) {
                    const std::string& name = result.models[result.ranking[i]].model.name;
                    best += (best.empty() ? "" : " = ") + name;
                    ++wins[name];
                }
                report << escapeControlCharacters(groupKeyText(group->key) + ": " + rankingText(result)) << '\n';
            } else {
                ++failed;
                report << escapeControlCharacters(groupKeyText(group->key) + ": " + outcome.error) << '\n';
            }
            if (summaryFile.wanted()) {
                std::ostream& out = summaryFile.stream();
                writeKey(out, group->key);
                out << batch::groupSeed(backtestOptions.seed, group->key) << ',' << group->rows.series.periods() << ','
                    << csvField(best) << ',' << csvField(outcome.result ? rankingText(*outcome.result) : "");
                // The comma is written for every model, so a failed group or an unranked model
                // leaves an empty field and the later columns keep their place.
                for (std::size_t m = 0; m < models.size(); ++m) {
                    out << ',';
                    // The error is tested first because only an empty one guarantees that there is
                    // a result to read. Here m is an index into models, the same kind of value
                    // that ranking holds.
                    if (outcome.error.empty() &&
                        std::ranges::find(outcome.result->ranking, m) != outcome.result->ranking.end()) {
                        out << shortestNumber(outcome.result->models[m].total.totalDivergence());
                    }
                }
                out << ',' << csvField(outcome.error) << '\n';
            }
        }
    }
    // Comes before the interruption is handled, so an interrupted run also finishes its summary,
    // with the rows of the groups completed so far.
    if (summaryFile.wanted()) {
        summaryFile.finish();
    }
    if (interrupted) {
        std::cerr << "calyndra: interrupted: " << done << " of " << scan.wanted << " groups compared\n";
        return kExitInterrupted;
    }
    std::string tally;
    std::uint64_t winsInAll = 0;
    // Walks the models rather than the map, which keeps the order in which they were requested
    // instead of sorting by name; models without a win are left out.
    for (const ModelSpec& model : models) {
        if (const auto found = wins.find(model.name); found != wins.end()) {
            tally += (tally.empty() ? "" : ", ") + model.name + " in " + std::to_string(found->second);
            winsInAll += found->second;
        }
    }
    // Each group without an error adds at least one win, so more wins than such groups means a tie
    // somewhere. With 5 groups done, 1 failed and 5 wins, 5 > 4 adds the note on ties.
    report << "compare: best by group: " << (tally.empty() ? "none" : tally) << " of " << done << " groups"
           << (failed > 0 ? " (" + std::to_string(failed) + " with an error)" : "")
           << (winsInAll > done - failed ? "; a tie counts for each" : "") << '\n';
    // Fails only when every group failed. The test for done > 0 matters because with no groups
    // both counts are 0 and would compare equal; a run over no groups succeeds.
    return done > 0 && failed == done ? kExitWorksheetError : kExitSuccess;
}

}  // namespace

// Compares the models on one series, or hands over to runCompareByGroup when --by is given. The
// steps go from cheap to costly: options, data, plan, output files, then the fits, so that a
// refusal comes as early as it can. The report is printed before the other outputs are written.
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
    if (options.has("--by")) {
        return runCompareByGroup(options, models, backtestOptions);
    }
    // These options have a meaning only for grouped rows, so they are refused here instead of
    // being ignored.
    for (const char* name : {"--time", "--category", "--share", "--surveys", "--counts", "--summary", "--part"}) {
        if (options.has(name)) {
            throw CommandError(std::string(name) + " goes with --by, which names the group columns");
        }
    }
    const FieldFormatOptions format = fieldFormatOptions(options.value("--sep"), options.value("--decimal"));

    const ObservationTable data = readDataFile(path, false, format);
    const data::SurveySeries series = seriesOf(data, path);
    // Must be set before the plan and the run, which both receive these options.
    backtestOptions.surveyCountsGiven = !data.surveys.empty();
    // The plan's refusals come before any output file is made or any fit runs.
    const BacktestPlan plan =
        refusedAsCommand([&] { return backtest::planBacktest(data.observationCount(), backtestOptions); });
    // Without a held-out survey no model can be scored, and a ranking of them would be noise.
    if (!backtest::anyHeldOutSurvey(series, plan)) {
        // Reported directly and returned as a status rather than thrown, since a CommandError
        // would end the program with status 2, the code for a command that could not run.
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
        // The monitor must outlive the MonitoredCall that refers to it, hence this order; both end
        // with the block, before the report is written.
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
            // Unlike the grouped run, which keeps its finished groups, a single series has no
            // partial result to keep, so cancellation abandons it altogether.
            throw Interrupted();
        }
    }
    // An interrupt can arrive too late for the backtest to notice and still leave a complete
    // result; this check stops the run before anything is reported or written.
    if (interruptRequested()) {
        throw Interrupted();
    }

    // Printed before the ranking is tested, so a run that ranked no model still shows its report.
    writeBacktestReport(report, data, path, result);
    // With no model ranked (none with finite scores at every origin) the run failed, and the
    // files keep what they held.
    if (result.ranking.empty()) {
        return kExitWorksheetError;
    }
    // Each file is paired with the function that fills it, which lets the contents be produced
    // only now, after the run has proved to have a ranking.
    writeOutputFiles({{csvFile, [&](std::ostream& out) { writeBacktestCsv(out, result); }},
                      {predictionsFile, [&](std::ostream& out) { writePredictionsCsv(out, data, result); }},
                      {plotFile, [&](std::ostream& out) { writeBacktestSvg(out, backtestPlot(result, path)); }}});
    return kExitSuccess;
}

}  // namespace calyndra::cli
