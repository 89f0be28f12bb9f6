// calyndra csm --by and calyndra mlr --by: one fit per group of a data file, by the batch
// library (src/batch), with the tidy table, the summary and the plots written as the groups
// complete. A run that Ctrl-C stops puts what is complete in place, and --resume goes on
// from there.
#include "commands/batch_command.hpp"

#include "input/group_file.hpp"
#include "plot/model_plot.hpp"
#include "plot/svg_plot.hpp"
#include "report/batch_tables.hpp"
#include "report/output_format.hpp"
#include "report/result_layout.hpp"
#include "run/command_error.hpp"
#include "run/counting_monitor.hpp"
#include "run/fit_budget.hpp"
#include "run/output_file.hpp"
#include "run/session.hpp"
#include "run/signals.hpp"

#include "csm/csm_params.hpp"
#include "csm/fit_cost.hpp"
#include "csm/global_fit.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/parallel_for.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calyndra::cli {

namespace {

namespace fs = std::filesystem;

// Far above any machine's cores: a typo such as 1000000 should not start a million threads.
constexpr double kMaxThreads = 1024;

// Splits at commas, running one step past the last character so that the end of the text closes
// the final name as a comma would. "region,sex" gives two names. An empty name is refused, so "",
// "a,,b" and "a," all fail, and so does a repeated name. Blanks are not trimmed: they stay part of
// the name.
std::vector<std::string> columnList(const std::string& option, const std::string& value) {
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == ',') {
            if (name.empty()) {
                throw CommandError(option + " needs column names separated by commas, not '" + value + "'");
            }
            for (const std::string& earlier : names) {
                if (earlier == name) {
                    throw CommandError(option + " names the column '" + name + "' twice");
                }
            }
            names.push_back(name);
            name.clear();
        } else {
            name += value[i];
        }
    }
    return names;
}

// The library's refusal of an option, as the command's.
template <typename Check>
void refusedAsOption(Check check) {
    // Only a DataException becomes a CommandError, with its text kept; other exceptions pass
    // through unchanged.
    try {
        check();
    } catch (const numerics::DataException& e) {
        throw CommandError(e.what());
    }
}

// Translates the parsed options into the batch library's. Where --seed, --ahead, --memory or
// --bootstrap is absent, the field keeps the value BatchOptions starts with. The options of the
// Markov model are looked at only for Model::Chain.
batch::BatchOptions batchOptions(const ParsedOptions& options, batch::Model model) {
    batch::BatchOptions batch;
    batch.model = model;
    if (const auto seed = options.value("--seed")) {
        batch.seed = unsignedOption("--seed", *seed);
    }
    // Comes before either is read, since both say how far to extrapolate: --ahead fills ahead,
    // --extrap fills periods.
    refuseExtrapWithAhead(options);
    const auto ahead = options.value("--ahead");
    if (ahead) {
        batch.ahead = wholeNumberOption("--ahead", *ahead, 0, static_cast<double>(platform::kMaxArrayRows));
    }
    if (const std::optional<double> years = extrapOption(options)) {
        // The upper bound is tested before the cast to an integer; extrapOption has already
        // refused negative and fractional values.
        if (*years > static_cast<double>(platform::kMaxArrayRows)) {
            throw CommandError("--extrap needs a number of years up to " + std::to_string(platform::kMaxArrayRows));
        }
        batch.periods = static_cast<std::uint64_t>(*years);
    }
    const double level =
        options.value("--conf") ? numberOption("--conf", *options.value("--conf")) : numerics::kDefaultConfidenceLevel;
    // The level is kept in two places, as the regression's plot and options text read confLevel
    // and the Markov model's read bounds.confLevel.
    batch.confLevel = level;
    batch.bounds.confLevel = level;
    if (model == batch::Model::Chain) {
        if (const auto memory = options.value("--memory")) {
            batch.chain.memory = static_cast<std::uint32_t>(wholeNumberOption("--memory", *memory, 0, csm::kMaxMemory));
        }
        if (const auto bootstrap = options.value("--bootstrap")) {
            batch.bounds.bootstrapIterations =
                static_cast<std::uint32_t>(wholeNumberOption("--bootstrap", *bootstrap, 0, 2147483647.0));
        }
        batch.chain.useMMA = !options.has("--no-mma");
        batch.bounds.analytic = boundsOption(options);
        const std::size_t starts = options.value("--starts")
                                       ? wholeNumberOption("--starts", *options.value("--starts"), 1, csm::kMaxStarts)
                                       : csm::kDefaultStarts;
        // As for one series: one start is the staged fit alone.
        if (starts > 1) {
            batch.chain.global.emplace();
            batch.chain.global->starts = static_cast<std::uint32_t>(starts);
        }
    }
    // Runs once every field is set, so the library judges the options as they will be used, and
    // before any output is opened.
    refusedAsOption([&] { batch.check(); });
    return batch;
}

// A file name for the group's plot that stays inside the folder: the key's values joined
// by '_', every character but ASCII letters, digits and '-' replaced by '_' (so no '/',
// no "..", no hidden name); where that changed the key, its hash is added so that two
// keys cannot meet.
std::string plotFileName(const batch::GroupKey& key) {
    std::string name;
    std::string raw;
    for (const std::string& value : key) {
        raw += (raw.empty() ? "" : "_") + value;
    }
    // Compared with raw below to see whether anything was replaced. The key "North", "2" stays
    // "North_2" and gives "North_2.svg"; "St. Ives" becomes "St__Ives", which differs from its raw
    // text, so a '-' and the 16 hex digits of the hash follow.
    for (const char c : raw) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += plain ? c : '_';
    }
    constexpr std::size_t kMaxStem = 100;
    // A stem over 100 characters is cut and an empty one has nothing to show, so these get the
    // hash as well.
    if (name != raw || name.size() > kMaxStem || name.empty()) {
        name = name.substr(0, kMaxStem) + "-" + numerics::formatMessage("%016x", batch::groupHash(key));
    }
    return name + ".svg";
}

// The group's data as the single-series plot reads a data file.
ObservationTable observationsOf(const batch::GroupResult& result, const std::string& timeHeading) {
    ObservationTable table;
    table.timeHeading = timeHeading;
    table.categories = result.categories;
    const data::SurveySeries& series = result.series;
    // The series holds one column per observation time and one row per category; the table wants
    // one row of shares per time, so the matrix is read column by column.
    for (Eigen::Index t = 0; t < series.times.size(); ++t) {
        table.times.push_back(series.times[t]);
        auto& row = table.shares.emplace_back();
        for (Eigen::Index k = 0; k < series.probabilities.rows(); ++k) {
            row.push_back(series.probabilities(k, t));
        }
        // Survey counts are optional. Without them table.surveys stays empty rather than being
        // filled with zeros.
        if (series.nbrSurveys.size() > 0) {
            table.surveys.push_back(series.nbrSurveys[t]);
        }
    }
    return table;
}

// Draws the observations with the fitted curves and writes them as one SVG file in the folder. The
// result must be a successful one: the branch without a chain reads the regression
// unconditionally, which is why the caller tests result.ok() first.
void writeGroupPlot(const fs::path& folder, const batch::GroupResult& result, const batch::BatchOptions& options,
                    const std::string& timeHeading, const std::vector<std::string>& keyColumns) {
    // Pairs each key column with the group's value, for example "region North, sex F"; keyColumns
    // and result.key must therefore have the same order and length.
    std::string title;
    for (std::size_t i = 0; i < keyColumns.size(); ++i) {
        title += (i == 0 ? "" : ", ") + keyColumns[i] + " " + result.key[i];
    }
    OutputFile file((folder / plotFileName(result.key)).string());
    const ObservationTable data = observationsOf(result, timeHeading);
    Plot plot;
    // Which fit is present decides the plot, not options.model. Diagnostics exist for a chain
    // fitted from several starts, and their absence names the fit as staged.
    if (result.chain) {
        const std::string fit = result.chain->diagnostics
                                    ? "global fit (" + std::to_string(result.chain->diagnostics->starts) + " starts)"
                                    : std::string("staged fit");
        plot = observationsPlot(data, "Cross-sectional Markov model, " + fit + ": " + title, options.bounds.confLevel);
        addCurves(plot, csmResultOf(*result.chain).extrapolation);
    } else {
        plot = observationsPlot(data, "Multinomial logistic regression: " + title, options.confLevel);
        addCurves(plot, mlrResultOf(*result.regression).extrapolation);
    }
    try {
        writeOutputFiles({{file, [&](std::ostream& out) { writeSvg(out, plot); }}});
    } catch (const Interrupted&) {
        // Ctrl-C came while the group's plot was written: its rows still go in place.
    }
}

// What the groups are fitted with, as the options that say it, the same for the same fits
// however the command line spelt them: the summary's options column, which --resume holds
// a later run to.
std::string runOptionsText(const batch::BatchOptions& o, const ParsedOptions& options) {
    // Built from the resolved options, not from the words typed, so a default and the same value
    // given explicitly yield the same text. A change in wording or order here makes the text
    // differ from that in summaries already written. --threads and --part are left out, so they do
    // not alter it.
    std::string text = o.model == batch::Model::Chain ? "csm" : "mlr";
    if (o.model == batch::Model::Chain) {
        text += " --memory " + std::to_string(o.chain.memory) + " --starts " +
                std::to_string(o.chain.global ? o.chain.global->starts : 1) + " --seed " + std::to_string(o.seed);
        if (o.bounds.analytic) {
            text += o.bounds.analytic == csm::AnalyticInterval::Delta ? " --bounds delta" : " --bounds profile";
        }
        text += " --bootstrap " + std::to_string(o.bounds.bootstrapIterations) + (o.chain.useMMA ? "" : " --no-mma");
    }
    // Takes the level from the field that the model's own output uses.
    text += " --conf " + shortestNumber(o.model == batch::Model::Chain ? o.bounds.confLevel : o.confLevel);
    // periods is set only by --extrap, so its presence tells which of the two ways of counting
    // years applies.
    text += o.periods ? " --extrap " + std::to_string(*o.periods) : " --ahead " + std::to_string(o.ahead);
    // These change how the shares in the file are read, and so the data that is fitted.
    for (const char* flag : {"--percent", "--counts"}) {
        if (options.has(flag)) {
            text += std::string(" ") + flag;
        }
    }
    return text;
}

// Options that describe one series' output and mean nothing for many.
void refuseSingleSeriesOptions(const ParsedOptions& options) {
    if (options.has("--plot")) {
        throw CommandError("--plot draws one series; with --by, --plot-dir DIR draws one file per group");
    }
    if (options.has("--check-bounds")) {
        throw CommandError("--check-bounds checks one series; with --by, run it on a group's own file");
    }
    if (options.has("--at")) {
        throw CommandError(
            "with --by, each group is predicted at its own years; --ahead N adds N years after its last");
    }
}

// Before the fits: a batch estimated beyond the budget is said so, from the first group
// the file has a series for, as if every group were like it.
void warnOfTheCost(const std::string& path, const GroupFileScan& scan, const ParsedOptions& options,
                   const batch::BatchOptions& batchOptions, const std::function<bool(const batch::GroupKey&)>& wanted) {
    // Reads through a source of its own, so the one that later feeds the fits still starts at the
    // first group.
    const double budget = readBudget(options);
    GroupFileSource probe(path, scan, options.has("--percent"), wanted);
    std::optional<batch::Group> first = probe.next();
    // A group whose rows are in error has no series to take a size from, so the search goes on to
    // the next; if none is left, there is nothing to estimate and no warning.
    while (first && first->rows.error) {
        first = probe.next();
    }
    if (!first) {
        return;
    }
    const data::SurveySeries& series = first->rows.series;
    csm::FitSize size;
    size.categories = static_cast<std::uint32_t>(first->rows.categories.size());
    size.memory = batchOptions.chain.memory;
    // The span is held between 1 and kMaxYearSpan before the cast, so a series with a span of zero
    // counts as one year.
    size.years = static_cast<std::uint64_t>(std::clamp(batch::yearSpan(series), 1.0, data::kMaxYearSpan));
    size.periods = batch::periodsOf(series, batchOptions);
    // No global options means the staged fit alone, which counts as one start, as in
    // runOptionsText.
    size.starts = batchOptions.chain.global ? batchOptions.chain.global->starts : 1;
    size.bootstrap = batchOptions.bounds.bootstrapIterations;
    size.deltaBounds = batchOptions.bounds.analytic == csm::AnalyticInterval::Delta;
    // The count is scan.wanted, not scan.groups: groups of other parts and those done earlier cost
    // nothing in this run.
    if (const auto warning = batchBudgetWarning(size, scan.wanted, numerics::workerThreads(), budget)) {
        std::cerr << "calyndra: warning: " << *warning << '\n';
    }
}

}  // namespace

// "I/N": part I of N, 1 <= I <= N.
Part partOption(const std::optional<std::string>& value) {
    // Without --part the default Part stands for the run.
    if (!value) {
        return {};
    }
    const std::size_t slash = value->find('/');
    const auto refuse = [&] {
        return CommandError("--part needs I/N, part I of N with 1 <= I <= N (e.g. 2/8), not '" + *value + "'");
    };
    if (slash == std::string::npos) {
        throw refuse();
    }
    Part part;
    // A number that unsignedOption refuses is reported in the words of --part as a whole, so "x/8"
    // gives the same message as "9/8".
    try {
        part.index = unsignedOption("--part", value->substr(0, slash));
        part.count = unsignedOption("--part", value->substr(slash + 1));
    } catch (const CommandError&) {
        throw refuse();
    }
    // "2/8" passes; "0/8" and "9/8" do not. A count of 0 needs no test of its own, since an index
    // of at least 1 exceeds it.
    if (part.index < 1 || part.index > part.count) {
        throw refuse();
    }
    return part;
}

// To be called only when --by was given, as its value is read without a test. The other columns
// stay empty optionals when not named.
GroupColumns groupColumnsOf(const ParsedOptions& options) {
    GroupColumns columns;
    columns.by = columnList("--by", *options.value("--by"));
    columns.time = options.value("--time");
    columns.category = options.value("--category");
    columns.share = options.value("--share");
    columns.surveys = options.value("--surveys");
    columns.counts = options.has("--counts");
    return columns;
}

// Gives nothing when the option is absent, else a whole number that is not negative, still as a
// double; a caller that casts it has to set its own upper limit, as batchOptions does.
std::optional<double> extrapOption(const ParsedOptions& options) {
    const auto value = options.value("--extrap");
    if (!value) {
        return std::nullopt;
    }
    const double years = numberOption("--extrap", *value);
    // The function reads a negative count as 2^64 - 1 periods and answers "Internal error".
    if (years < 0) {
        throw CommandError("--extrap needs a number of years, 0 or more");
    }
    // ... and cuts a fraction off.
    if (years != std::trunc(years)) {
        throw CommandError("--extrap needs a whole number of years, not '" + *value + "'");
    }
    return years;
}

// Nothing means that no analytic bounds were asked for. Any value but "delta" gives Profile; the
// spelling is not checked here.
std::optional<csm::AnalyticInterval> boundsOption(const ParsedOptions& options) {
    const auto value = options.value("--bounds");
    if (!value) {
        return std::nullopt;
    }
    return *value == "delta" ? csm::AnalyticInterval::Delta : csm::AnalyticInterval::Profile;
}

void refuseExtrapWithAhead(const ParsedOptions& options) {
    if (options.has("--ahead") && options.has("--extrap")) {
        throw CommandError(
            "--extrap and --ahead cannot both be given: --extrap counts the years from the first "
            "observation year, --ahead those after the last");
    }
}

// Runs a batch from options to exit status. Options, output targets and the plot folder are
// checked first, so a bad command fails before the data file is scanned. The scan counts the
// wanted groups, a source then feeds them to batch::runBatch, and the callbacks write each result
// as it comes. The table and the summary are finished only after that; an exception from the fits
// leaves before finish() is reached.
int runModelBatch(const ParsedOptions& options, batch::Model model) {
    const char* command = model == batch::Model::Chain ? "csm" : "mlr";
    const std::string& path = options.positional[0];
    refuseSingleSeriesOptions(options);
    const GroupColumns columns = groupColumnsOf(options);
    const FieldFormatOptions format = fieldFormatOptions(options.value("--sep"), options.value("--decimal"));
    // The trailing underscore matters: a local named batchOptions would hide the function of that
    // name within its own initializer.
    const batch::BatchOptions batchOptions_ = batchOptions(options, model);
    const Part part = partOption(options.value("--part"));
    // Set before the cost estimate, which divides its view of the work by what
    // numerics::workerThreads() reports.
    if (const auto threads = options.value("--threads")) {
        numerics::setWorkerThreads(static_cast<unsigned>(wholeNumberOption("--threads", *threads, 1, kMaxThreads)));
    }

    OutputFile csvFile(options.value("--csv"));
    OutputFile summaryFile(options.value("--summary"));
    std::ostream& report =
        reportStream({csvFile, summaryFile}, "--csv and --summary cannot both be '-' (standard output)");
    refuseSharedFiles(path, {{"--csv", csvFile}, {"--summary", summaryFile}});
    const bool resume = options.has("--resume");
    if (resume && (!summaryFile.wanted() || summaryFile.isStandardOutput())) {
        throw CommandError("--resume needs --summary FILE: the summary records which groups are done");
    }
    if (resume && csvFile.isStandardOutput()) {
        throw CommandError("--resume writes the tidy table to a file: --csv - cannot take the earlier groups");
    }
    std::optional<fs::path> plotFolder;
    if (const auto folder = options.value("--plot-dir")) {
        std::error_code ec;
        // The overload with an error code does not throw, so a missing path and a plain file both
        // end in the message below.
        if (!fs::is_directory(*folder, ec)) {
            throw CommandError("--plot-dir: '" + *folder + "' is not a folder; make it first");
        }
        // Found out now rather than at the first group's plot, after its fit.
        if (::access(folder->c_str(), W_OK | X_OK) != 0) {
            throw CommandError("--plot-dir: cannot write in '" + *folder + "': " + std::strerror(errno));
        }
        plotFolder = *folder;
    }

    // Needed before the earlier summary is read, which is held to this text, and written again
    // with each new summary row.
    const std::string runOptions = runOptionsText(batchOptions_, options);
    const EarlierSummary earlier =
        resume ? readEarlierSummary(*options.value("--summary"), columns.by, runOptions) : EarlierSummary{};
    // Decides which groups belong to this run: those of the chosen part that the earlier summary
    // does not list. The scan, the cost probe and the source all take this same predicate, so that
    // scan.wanted matches the groups actually delivered. It refers to part and earlier, which must
    // outlive it.
    const auto wanted = [&](const batch::GroupKey& key) {
        return batch::inPart(key, part.index, part.count) && !earlier.keys.contains(key);
    };
    const GroupFileScan scan = scanGroupFile(path, columns, format, wanted);
    if (model == batch::Model::Chain) {
        warnOfTheCost(path, scan, options, batchOptions_, wanted);
    }

    const Session session(options.has("--verbose"));
    // The headers are made as text because each is used twice: written to the new file and handed
    // to copyEarlierRows with the earlier one.
    const std::string tidyHeader = headerLine([&](std::ostream& out) { writeTidyHeader(out, columns.by); });
    const std::string summaryHeader = headerLine([&](std::ostream& out) { writeSummaryHeader(out, columns.by); });
    if (csvFile.wanted()) {
        csvFile.stream() << tidyHeader;
        // The earlier rows go in right after the header, so the finished table holds both the
        // groups done before and those of this run.
        if (resume) {
            copyEarlierRows(csvFile.stream(), *options.value("--csv"), tidyHeader);
        }
    }
    if (summaryFile.wanted()) {
        summaryFile.stream() << summaryHeader;
        if (resume) {
            copyEarlierRows(summaryFile.stream(), *options.value("--summary"), summaryHeader);
        }
    }
    // With neither file asked for, each group gets a short line in the report instead, so its
    // result is not lost.
    const bool shortSummary = !csvFile.wanted() && !summaryFile.wanted();

    GroupFileSource source(path, scan, options.has("--percent"), wanted);
    batch::BatchSummary summary;
    const auto start = std::chrono::steady_clock::now();
    {
        // The enclosing block ends the monitored call and then its monitor before the files are
        // finished and the totals printed. The update with 0 shows the total before the first
        // group completes.
        CountingMonitor monitor(command, std::string(command) + ": groups");
        monitor.update(0, scan.wanted);
        const numerics::MonitoredCall call(monitor);
        summary = batch::runBatch(
            source, batchOptions_,
            [&](batch::GroupResult result) {
                if (csvFile.wanted()) {
                    writeTidyRows(csvFile.stream(), result);
                }
                if (summaryFile.wanted()) {
                    writeSummaryRow(summaryFile.stream(), result, runOptions);
                }
                if (shortSummary) {
                    writeShortSummaryLine(report, result);
                }
                // A group with an error has no curves to draw; it still gets its rows above.
                if (plotFolder && result.ok()) {
                    writeGroupPlot(*plotFolder, result, batchOptions_, scan.layout.headings[scan.layout.timeColumn],
                                   columns.by);
                }
            },
            [&](std::uint64_t done) {
                monitor.update(done, scan.wanted);
                numerics::reportProgress({"groups", -1, done, scan.wanted});
            });
    }
    // What is complete goes in place, stopped or not, so that --resume loses nothing.
    if (csvFile.wanted()) {
        csvFile.finish();
    }
    if (summaryFile.wanted()) {
        summaryFile.finish();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With 40 groups in the file and 9 of them wanted, 31 are left out. The totals then name the
    // cause: with a single part it can only be the earlier summary, with several it is the other
    // parts and, if that summary lists any group, perhaps both.
    const std::uint64_t skipped = scan.groups - scan.wanted;
    std::string totals = std::string(command) + ": " + std::to_string(summary.groups) + " of " +
                         std::to_string(scan.wanted) + " groups fitted" +
                         (summary.failed > 0 ? " (" + std::to_string(summary.failed) + " with an error)" : "") +
                         " in " + numerics::formatMessage("%.1f", seconds) + " s";
    if (skipped > 0) {
        totals += "; " + std::to_string(skipped) + " of the file's " + std::to_string(scan.groups) +
                  " groups left out (" + (part.count > 1 ? "in other parts" : "done earlier") +
                  (part.count > 1 && !earlier.keys.empty() ? ", or done earlier" : "") + ")";
    }
    // Tested after the files are in place. The message goes to standard error, and the advice to
    // use --resume appears only if a summary was written, since --resume depends on it.
    if (summary.cancelled) {
        std::cerr << "calyndra: interrupted: " << summary.groups << " of " << scan.wanted << " groups written; "
                  << scan.wanted - summary.groups << " remain";
        if (summaryFile.wanted()) {
            std::cerr << ": run the same command with --resume to fit them";
        }
        std::cerr << '\n';
        return kExitInterrupted;
    }
    report << totals << '\n';
    // Status 1 needs every group to have failed: 3 failed of 3 gives 1, 2 of 3 gives 0. The test
    // for more than zero groups keeps a run with nothing left to fit, where 0 equals 0, a success.
    return summary.groups > 0 && summary.failed == summary.groups ? kExitWorksheetError : kExitSuccess;
}

}  // namespace calyndra::cli
