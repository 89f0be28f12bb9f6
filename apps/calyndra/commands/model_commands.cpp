// calyndra csm and calyndra mlr: the options read into the worksheet functions' arguments,
// the function called, and its result written as a report, a CSV file and a plot.
#include "commands/batch_command.hpp"
#include "commands/bounds_check.hpp"
#include "commands/command_syntax.hpp"
#include "commands/commands.hpp"
#include "input/csv_reader.hpp"
#include "input/observations.hpp"
#include "plot/model_plot.hpp"
#include "report/mlr_estimability.hpp"
#include "report/output_format.hpp"
#include "report/report.hpp"
#include "report/result_layout.hpp"
#include "run/command_error.hpp"
#include "run/fit_budget.hpp"
#include "run/options.hpp"
#include "run/output_file.hpp"
#include "run/session.hpp"
#include "run/signals.hpp"
#include "sheet/worksheet_call.hpp"

#include "addin/csm_function.hpp"
#include "addin/mlr_function.hpp"
#include "csm/global_fit.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/confidence_level.hpp"
#include "numerics/parallel_for.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>

namespace calyndra::cli {

namespace {

using platform::XlfOper;

XlfOper optionalNumber(const ParsedOptions& options, const std::string& name) {
    const auto value = options.value(name);
    return value ? XlfOper::number(numberOption(name, *value)) : XlfOper::missing();
}

// A count the function reads as a 32-bit whole number (--memory, --bootstrap): it would cut
// a fraction off without a word, and refuse a number beyond that range without naming the
// option. Negative counts go on to the function, whose messages name them.
XlfOper optionalWholeNumber(const ParsedOptions& options, const std::string& name) {
    constexpr double kLowest = -2147483648.0;
    constexpr double kHighest = 2147483647.0;
    const auto value = options.value(name);
    if (!value) {
        return XlfOper::missing();
    }
    const double number = numberOption(name, *value);
    if (number != std::trunc(number)) {
        throw CommandError(name + " needs a whole number, not '" + *value + "'");
    }
    if (number < kLowest || number > kHighest) {
        throw CommandError(name + " needs a whole number from -2147483648 to 2147483647, not '" + *value + "'");
    }
    return XlfOper::number(number);
}

// The function's error text as the one line of output.
int printErrorResult(std::ostream& out, const XlfOper& result) {
    if (result.isText()) {
        out << result.toString() << '\n';
    } else {
        writeCsv(out, result);
    }
    return kExitWorksheetError;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The confidence level the function used: the option's, or its default.
double confLevelOf(const XlfOper& conf) {
    return conf.isMissing() ? numerics::kDefaultConfidenceLevel : conf.toDouble();
}

std::int64_t wholeNumberOf(const XlfOper& value) {
    return value.isMissing() ? 0 : static_cast<std::int64_t>(std::trunc(value.toDouble()));
}

// The size of the fit the function will run, for its estimate; nothing where the function
// will refuse an argument (a negative count, starts it does not take), which it then says.
std::optional<csm::FitSize> fitSizeOf(const ObservationTable& data, const XlfOper& memory, const XlfOper& bootstrap,
                                      const XlfOper& extrap, double starts, bool deltaBounds) {
    const std::int64_t m = wholeNumberOf(memory);
    const std::int64_t n = wholeNumberOf(bootstrap);
    const double periods = extrap.toDouble();
    if (m < 0 || n < 0 || !(starts >= 1.0 && starts <= csm::kMaxStarts && starts == std::trunc(starts)) ||
        !(periods >= 0.0 && periods < 1e18) || data.times.empty()) {
        return std::nullopt;
    }
    const auto [first, last] = std::ranges::minmax(data.times);
    csm::FitSize size;
    size.categories = static_cast<std::uint32_t>(std::min<std::size_t>(data.categoryCount(), UINT32_MAX));
    size.memory = static_cast<std::uint32_t>(m);
    // The year grid runs from the first observation's year to the last one's.
    size.years = static_cast<std::uint64_t>(std::clamp(std::trunc(last) - std::trunc(first) + 1.0, 1.0, 1e18));
    size.periods = static_cast<std::uint64_t>(periods);
    size.starts = static_cast<std::uint32_t>(starts);
    size.bootstrap = static_cast<std::uint32_t>(n);
    size.deltaBounds = deltaBounds;
    return size;
}

// By default the report covers the observed years: from the first time (whole years, as
// the model reads them) through the latest one.
double defaultPeriods(const ObservationTable& data) {
    const double first = std::trunc(data.times.front());
    const double last = std::trunc(*std::ranges::max_element(data.times));
    return std::clamp(last - first + 1.0, 1.0, static_cast<double>(platform::kMaxArrayRows));
}

XlfOper columnArgument(const std::vector<double>& values) {
    if (values.size() > static_cast<std::size_t>(platform::kMaxArrayRows)) {
        throw CommandError("more than " + std::to_string(platform::kMaxArrayRows) + " times to plot");
    }
    XlfOper column = XlfOper::array(static_cast<std::int32_t>(values.size()), 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        column.set(static_cast<std::int32_t>(i), 0, XlfOper::number(values[i]));
    }
    return column;
}

XlfOper rowArgument(const std::vector<double>& values) {
    if (values.size() > static_cast<std::size_t>(platform::kMaxArrayColumns)) {
        throw CommandError("more than " + std::to_string(platform::kMaxArrayColumns) + " times to predict");
    }
    XlfOper row = XlfOper::array(1, static_cast<std::int32_t>(values.size()));
    for (std::size_t j = 0; j < values.size(); ++j) {
        row.set(0, static_cast<std::int32_t>(j), XlfOper::number(values[j]));
    }
    return row;
}

// With --by, the run of many series and its status; without, nothing, once the options
// of many series, which one series' file does not take, are refused.
std::optional<int> runIfMany(const ParsedOptions& options, batch::Model model) {
    if (options.has("--by")) {
        return runModelBatch(options, model);
    }
    for (const char* name : {"--time", "--category", "--share", "--surveys", "--counts", "--summary", "--plot-dir",
                             "--resume", "--part", "--threads"}) {
        if (options.has(name)) {
            throw CommandError(std::string(name) + " goes with --by, which names the group columns");
        }
    }
    return std::nullopt;
}

}  // namespace

int runCsm(const std::vector<std::string>& args) {
    const std::optional<ParsedOptions> parsed = parseCommand(args, csmSyntax());
    if (!parsed) {
        return kExitSuccess;
    }
    const ParsedOptions& options = *parsed;
    if (const std::optional<int> status = runIfMany(options, batch::Model::Chain)) {
        return *status;
    }
    const std::string& path = options.positional[0];
    const XlfOper conf = optionalNumber(options, "--conf");
    const XlfOper memory = optionalWholeNumber(options, "--memory");
    const XlfOper bootstrap = optionalWholeNumber(options, "--bootstrap");
    const XlfOper useMma = options.has("--no-mma") ? XlfOper::logical(false) : XlfOper::missing();
    const std::optional<double> extrapYears = extrapOption(options);
    const XlfOper extrapArgument = extrapYears ? XlfOper::number(*extrapYears) : XlfOper::missing();
    // Counted from the last observation year, where --extrap counts from the first.
    const auto aheadOption = options.value("--ahead");
    refuseExtrapWithAhead(options);
    const std::size_t ahead =
        aheadOption ? wholeNumberOption("--ahead", *aheadOption, 0, static_cast<double>(platform::kMaxArrayRows)) : 0;
    // Any number goes to the function, which says what a count of starts must be; exactly
    // 1 is vantorelCSM itself. The seed is the tool's own, so the tool checks it.
    const auto startsOption = options.value("--starts");
    const double starts = startsOption ? numberOption("--starts", *startsOption) : csm::kDefaultStarts;
    const auto seedOption = options.value("--seed");
    const std::uint64_t seed = seedOption ? unsignedOption("--seed", *seedOption) : csm::kDefaultGlobalSeed;
    const bool stagedOnly = starts == 1.0;
    const auto checkOption = options.value("--check-bounds");
    const std::uint64_t checkSeries =
        checkOption ? wholeNumberOption("--check-bounds", *checkOption, 1, kMaxCheckSeries) : 0;
    const FieldFormatOptions format = fieldFormatOptions(options.value("--sep"), options.value("--decimal"));
    const double budget = readBudget(options);
    const ObservationTable data = readDataFile(path, options.has("--percent"), format);
    OutputFile csvFile(options.value("--csv"));
    OutputFile plotFile(options.value("--plot"));
    std::ostream& report = reportStream({csvFile, plotFile}, "--csv and --plot cannot both be '-' (standard output)");
    refuseSharedFiles(path, {{"--csv", csvFile}, {"--plot", plotFile}});
    const XlfOper extrap = !extrapArgument.isMissing()
                               ? extrapArgument
                               : XlfOper::number(defaultPeriods(data) + static_cast<double>(ahead));
    const Session session(options.has("--verbose"));
    const XlfOper times = timesArgument(data);
    const XlfOper shares = sharesArgument(data);
    const XlfOper surveys = surveysArgument(data);
    // The function's own call, so that every number and message is the worksheet's; the
    // seed is no worksheet argument. The report and the plot read the record it lays out.
    const XlfOper startsArgument = XlfOper::number(starts);
    csm::ChainResult record;
    // Once the function has checked what it can before the fit, so that a fit of minutes is
    // known for one before it is waited for, and a call it refuses gets no estimate.
    const auto warnOfTheCost = [&] {
        if (const std::optional<csm::FitSize> size = fitSizeOf(data, memory, bootstrap, extrap, starts,
                                                               boundsOption(options) == csm::AnalyticInterval::Delta)) {
            if (const auto warning = budgetWarning(*size, numerics::workerThreads(), budget)) {
                std::cerr << "calyndra: warning: " << *warning << '\n';
            }
        }
    };
    const XlfOper result = addin::csmWorksheetCall(times, shares, surveys, extrap, conf, memory, bootstrap, useMma,
                                                   stagedOnly ? nullptr : &startsArgument, seed, &record, warnOfTheCost,
                                                   boundsOption(options));
    // A cancelled fit answers with an error text, which is no result of the data.
    if (interruptRequested()) {
        throw Interrupted();
    }
    if (isErrorResult(result)) {
        return printErrorResult(report, result);
    }

    const CsmResult csm = csmResultOf(record);
    CsmSettings settings;
    settings.source = path;
    settings.confLevel = confLevelOf(conf);
    settings.memory = wholeNumberOf(memory);
    settings.bootstrapIterations = wholeNumberOf(bootstrap);
    settings.useMma = useMma.isMissing();
    settings.deltaBounds = boundsOption(options) == csm::AnalyticInterval::Delta;
    if (!stagedOnly) {
        settings.global = *record.diagnostics;
        settings.seed = seed;
    }
    writeCsmReport(report, data, settings, csm);

    std::optional<Plot> plot;
    if (plotFile.wanted()) {
        const std::string fit = stagedOnly ? std::string("staged fit")
                                           : "global fit (" + std::to_string(record.diagnostics->starts) + " starts)";
        plot =
            observationsPlot(data, "Cross-sectional Markov model, " + fit + ": " + fileName(path), settings.confLevel);
        addCurves(*plot, csm.extrapolation);
    }
    if (checkSeries > 0) {
        try {
            writeBoundsCheck(report, settings.confLevel, static_cast<std::uint32_t>(settings.memory),
                             checkBounds(data, settings, csm, static_cast<std::uint32_t>(starts), checkSeries));
        } catch (const numerics::CancelledError&) {
            throw Interrupted();
        }
        if (interruptRequested()) {
            throw Interrupted();
        }
    }
    writeOutputFiles({{csvFile, [&](std::ostream& out) { writeCsv(out, result); }},
                      {plotFile, [&](std::ostream& out) { writeSvg(out, *plot); }}});
    return kExitSuccess;
}

int runMlr(const std::vector<std::string>& args) {
    const std::optional<ParsedOptions> parsed = parseCommand(args, mlrSyntax());
    if (!parsed) {
        return kExitSuccess;
    }
    const ParsedOptions& options = *parsed;
    if (const std::optional<int> status = runIfMany(options, batch::Model::Regression)) {
        return *status;
    }
    if (options.has("--ahead")) {
        throw CommandError("--ahead goes with --by for mlr; --at names the times to predict");
    }
    const std::string& path = options.positional[0];
    const XlfOper conf = optionalNumber(options, "--conf");
    const auto atOption = options.value("--at");
    const std::vector<double> asked = atOption ? numberListOption("--at", *atOption) : std::vector<double>{};
    const XlfOper at = atOption ? rowArgument(asked) : XlfOper::missing();
    const FieldFormatOptions format = fieldFormatOptions(options.value("--sep"), options.value("--decimal"));
    const ObservationTable data = readDataFile(path, options.has("--percent"), format);
    OutputFile csvFile(options.value("--csv"));
    OutputFile plotFile(options.value("--plot"));
    std::ostream& report = reportStream({csvFile, plotFile}, "--csv and --plot cannot both be '-' (standard output)");
    refuseSharedFiles(path, {{"--csv", csvFile}, {"--plot", plotFile}});

    const Session session(options.has("--verbose"));
    // The function's own call, as for csm; the report and the plot read its record.
    mlr::RegressionResult record;
    const XlfOper result =
        addin::mlrWorksheetCall(timesArgument(data), sharesArgument(data), surveysArgument(data), at, conf, &record);
    // A cancelled fit answers with an error text, which is no result of the data.
    if (interruptRequested()) {
        throw Interrupted();
    }
    if (isErrorResult(result)) {
        return printErrorResult(report, result);
    }

    MlrSettings settings;
    settings.source = path;
    settings.confLevel = confLevelOf(conf);
    const MlrResult mlr = mlrResultOf(record);
    writeMlrReport(report, data, settings, mlr);

    std::optional<Plot> plot;
    if (plotFile.wanted()) {
        plot = observationsPlot(data, "Multinomial logistic regression: " + fileName(path), settings.confLevel);
        // The same fit evaluated on a fine grid of times, for smooth curves.
        const std::vector<double> curveTimes = mlrCurveTimes(data, asked);
        if (!curveTimes.empty()) {
            mlr::RegressionResult curveRecord;
            const XlfOper curve =
                addin::mlrWorksheetCall(timesArgument(data), sharesArgument(data), surveysArgument(data),
                                        columnArgument(curveTimes), conf, &curveRecord);
            if (interruptRequested()) {
                throw Interrupted();
            }
            if (isErrorResult(curve)) {
                throw CommandError("the curves for the plot could not be computed: " + curve.toString());
            }
            // The curves come from the same fit, so the same bounds are not estimable.
            addCurves(*plot,
                      withoutUnestimableBounds(mlrResultOf(curveRecord).extrapolation, mlrEstimability(data, mlr)));
        }
        if (!std::ranges::all_of(asked, isPlottable)) {
            std::cerr << "calyndra: warning: the plot leaves out the times asked beyond " << kMaxPlottedMagnitude
                      << " in magnitude\n";
        }
    }
    writeOutputFiles({{csvFile, [&](std::ostream& out) { writeCsv(out, result); }},
                      {plotFile, [&](std::ostream& out) { writeSvg(out, *plot); }}});
    return kExitSuccess;
}

}  // namespace calyndra::cli
