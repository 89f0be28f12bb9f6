// calyndra calibrate: the calibration study. Draws series from the known chains of the
// grid (calibration/scenarios.hpp), fits them with each method and reports how often the
// bounds held the true path, as a Markdown table, and in full as CSV.
#include "commands/command_syntax.hpp"
#include "commands/commands.hpp"
#include "report/output_format.hpp"
#include "report/text_columns.hpp"
#include "run/command_error.hpp"
#include "run/counting_monitor.hpp"
#include "run/options.hpp"
#include "run/output_file.hpp"
#include "run/session.hpp"
#include "run/signals.hpp"

#include "calibration/basins.hpp"
#include "calibration/scenarios.hpp"
#include "csm/profile_bounds.hpp"
#include "numerics/call_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace calyndra::cli {

namespace {

using calibration::Coverage;
using calibration::kBuckets;
using calibration::kLevels;

// One method's result on one scenario. The table and the CSV are both written from these rows, and
// they find their scenario by its name.
struct Row {
    std::string scenario;
    std::string method;
    Coverage coverage;
};

// Splits at commas and keeps what lies between them as it stands: "a,,b" gives an empty middle
// item and "a, b" gives " b" with its space. The callers look each item up by exact name, so such
// items are refused as unknown. A trailing comma adds no item.
std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        items.push_back(item);
    }
    return items;
}

// One scenario's table: each method's coverage at every level, in the fitted years, 1-5
// and 6-10 years ahead, the mean width at 95% ahead, and the seconds per series.
void writeScenario(std::ostream& out, const calibration::Scenario& scenario, const std::vector<Row>& rows) {
    out << "\n### " << scenario.name << ": " << scenario.description << "\n\n";
    out << "| method | 80% fitted | 80% 1-5 | 80% 6-10 | 90% fitted | 90% 1-5 | 90% 6-10 | 95% fitted | 95% 1-5 "
           "| 95% 6-10 | s.e. 95% | width 95% 1-5 | s/series | failed |\n";
    out << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Row& row : rows) {
        // The rows hold the scenarios finished so far as well, so those of other scenarios are
        // passed over.
        if (row.scenario != scenario.name) {
            continue;
        }
        const Coverage& c = row.coverage;
        out << "| " << row.method;
        // The column order here must match the header above: for each level the fitted years, then
        // horizons 1 to 5, then 6 to 10.
        for (std::size_t level = 0; level < kLevels.size(); ++level) {
            out << " | " << rateText(c.rate(level, 0)) << " | " << rateText(c.rate(level, 1, 5)) << " | "
                << rateText(c.rate(level, 6, 10));
        }
        // The 95% figures' Monte Carlo standard errors, in points.
        const std::size_t top = kLevels.size() - 1;
        out << " | " << fixedNumber(100.0 * c.standardError(top, 0, 0), 1) << " / "
            << fixedNumber(100.0 * c.standardError(top, 1, 5), 1) << " / "
            << fixedNumber(100.0 * c.standardError(top, 6, 10), 1);
        // The time covers failed fits too, so it is divided by both counts. With none at all the
        // figure is NAN rather than a division by zero.
        const double fits = static_cast<double>(c.series + c.failures);
        out << " | " << fixedNumber(c.meanWidth(top, 1, 5), 3) << " | "
            << fixedNumber(fits > 0 ? c.seconds / fits : NAN, 3) << " | " << c.failures << " |\n";
    }
    // Flushed so that a finished scenario shows at once, even when the output goes to a file or
    // pipe.
    out.flush();
}

// Every figure: one line per scenario, method, level and horizon (0 the fitted years).
void writeCsv(std::ostream& out, const std::vector<Row>& rows) {
    out << "scenario,method,level,horizon,coverage,cells,mean_width,series,failures,seconds,standard_error\n";
    for (const Row& row : rows) {
        const Coverage& c = row.coverage;
        for (std::size_t level = 0; level < kLevels.size(); ++level) {
            // Each bucket is a line of its own here, where the Markdown table pools horizons 1 to
            // 5 and 6 to 10.
            for (std::size_t b = 0; b < kBuckets; ++b) {
                out << row.scenario << ',' << row.method << ',' << kLevels[level] << ',' << b << ','
                    << shortestNumber(c.rate(level, b)) << ',' << c.cells[level][b] << ','
                    << shortestNumber(c.meanWidth(level, b)) << ',' << c.series << ',' << c.failures << ','
                    << shortestNumber(c.seconds) << ',' << shortestNumber(c.standardError(level, b, b)) << '\n';
            }
        }
    }
}

// The run from the truth against the global fit, one line per scenario.
void writeBasins(std::ostream& out, const calibration::Scenario& scenario, const calibration::BasinSummary& b) {
    // Past the 95% region's rise, the truth's optimum lies outside it.
    const double region = csm::profileThreshold(0.95);
    // A rise is how far the fit started from the truth ends above the global fit. Within the
    // tolerance on either side of zero it counts as the same optimum, and below it the start from
    // the truth did better. A rise above the tolerance but within the region counts in none of the
    // three, so the shares need not add up to 100%.
    std::uint64_t same = 0;
    std::uint64_t better = 0;
    std::uint64_t outside = 0;
    for (double rise : b.rises) {
        same += std::abs(rise) <= calibration::kSameOptimumRise ? 1U : 0U;
        better += rise < -calibration::kSameOptimumRise ? 1U : 0U;
        outside += rise > region ? 1U : 0U;
    }
    // Shares are of the series that were fitted, while the seconds per series below also count the
    // failures.
    const auto share = [&](std::uint64_t n) {
        return rateText(b.series > 0 ? static_cast<double>(n) / static_cast<double>(b.series) : NAN);
    };
    const double fits = static_cast<double>(b.series + b.failures);
    out << "| " << scenario.name << " | " << b.series << " | " << share(same) << " | " << share(better) << " | "
        << fixedNumber(calibration::quantileOf(b.rises, 0.5), 2) << " | "
        << fixedNumber(calibration::quantileOf(b.rises, 0.9), 2) << " | " << share(outside) << " | "
        << fixedNumber(calibration::quantileOf(b.shareGaps, 0.5), 4) << " | "
        << fixedNumber(fits > 0 ? b.seconds / fits : NAN, 3) << " | " << b.failures << " |\n";
    out.flush();
}

// Writes the table's head once, then one line per scenario as it ends, so an interrupted run
// leaves the lines already printed. Cancellation from the numerics comes out as Interrupted, the
// form the command layer uses.
int runBasins(const std::vector<calibration::Scenario>& scenarios, std::uint64_t series, std::ostream& report) {
    report << "The local fit from the true chain against the global fit, " << series << " series per scenario\n\n"
           << "| scenario | series | same optimum | truth's better | median rise | 90% rise | rise > 1.92 "
              "| median share gap | s/series | failed |\n"
           << "|---|---|---|---|---|---|---|---|---|---|\n";
    CountingMonitor monitor("calibrate", "calibrate");
    const numerics::MonitoredCall call(monitor);
    try {
        for (const calibration::Scenario& scenario : scenarios) {
            // The label changes with the scenario while the one monitor stays in place for the
            // whole run.
            monitor.setLabel("calibrate: " + scenario.name + ", basins, series");
            const calibration::BasinSummary summary =
                calibration::truthBasins(scenario.studyCase, [&](std::uint64_t done) {
                    monitor.update(done, series);
                    numerics::reportProgress({"calibrate", -1, done, series});
                });
            writeBasins(report, scenario, summary);
        }
    } catch (const numerics::CancelledError&) {
        throw Interrupted();
    }
    // Catches an interrupt that arrived without any fit throwing CancelledError, for instance
    // after the last one ended; otherwise the run would report success.
    if (interruptRequested()) {
        throw Interrupted();
    }
    return kExitSuccess;
}

}  // namespace

// Works in a fixed order: options are checked first, then the scenarios are narrowed, then either
// the basins or the coverage study runs. A misspelt scenario or method is thus refused before
// hours of fitting. Tables appear as scenarios end, but the CSV is written once, at the end.
int runCalibrate(const std::vector<std::string>& args) {
    // No options back means there is nothing left to run, and that counts as success.
    const std::optional<ParsedOptions> parsed = parseCommand(args, calibrateSyntax());
    if (!parsed) {
        return kExitSuccess;
    }
    const ParsedOptions& options = *parsed;
    const auto series = options.value("--series")
                            ? wholeNumberOption("--series", *options.value("--series"), 1, kMaxStudySeries)
                            : kDefaultStudySeries;
    // The range 2 to 1000 is also stated in the help of calibrateSyntax, so the two must change
    // together.
    const auto replicates = static_cast<std::uint32_t>(
        options.value("--replicates") ? wholeNumberOption("--replicates", *options.value("--replicates"), 2, 1000)
                                      : kDefaultStudyReplicates);
    // Built before --list is handled because the list is read from these scenarios. The numbers
    // above are checked first, so a bad --series is refused even with --list.
    std::vector<calibration::Scenario> scenarios = calibration::studyScenarios(series);
    if (options.has("--list")) {
        for (const calibration::Scenario& s : scenarios) {
            std::cout << s.name << "  " << s.description << "\n";
        }
        return kExitSuccess;
    }
    // The same offset goes to each scenario, so their seeds stay as far apart as they were. Offset
    // 0 repeats the default run.
    if (const auto seed = options.value("--seed")) {
        const std::uint64_t offset = unsignedOption("--seed", *seed);
        for (calibration::Scenario& s : scenarios) {
            s.studyCase.seed += offset;
        }
    }
    // The chosen scenarios run in the order the user lists them, not in the order of the grid.
    if (const auto list = options.value("--scenarios")) {
        std::vector<calibration::Scenario> chosen;
        for (const std::string& name : splitList(*list)) {
            bool found = false;
            for (const calibration::Scenario& s : scenarios) {
                if (s.name == name) {
                    chosen.push_back(s);
                    found = true;
                }
            }
            if (!found) {
                throw CommandError("calibrate: unknown scenario '" + name +
                                   "'; 'calyndra calibrate --list' names them");
            }
        }
        scenarios = std::move(chosen);
    }
    // Basins run the two fits of truthBasins and no study method, so the options that choose or
    // store the coverage study are refused rather than ignored.
    if (options.has("--basins")) {
        for (const char* other : {"--methods", "--replicates", "--csv"}) {
            if (options.has(other)) {
                throw CommandError(std::string("calibrate: --basins takes no ") + other);
            }
        }
        const Session session(options.has("--verbose"));
        return runBasins(scenarios, series, std::cout);
    }
    std::vector<std::string> allMethods;
    // Built for the names alone: memory 0 and 2 replicates reach no fit here.
    for (const calibration::Method& method : calibration::studyMethods(0, 2)) {
        allMethods.push_back(method.name);
    }
    // A set, so a method named twice runs once. The run order comes from studyMethods, not from
    // the user's list.
    std::set<std::string> methodNames(allMethods.begin(), allMethods.end());
    if (const auto list = options.value("--methods")) {
        methodNames.clear();
        for (const std::string& name : splitList(*list)) {
            if (std::find(allMethods.begin(), allMethods.end(), name) == allMethods.end()) {
                std::string known;
                for (const std::string& m : allMethods) {
                    known += (known.empty() ? "" : ", ") + m;
                }
                throw CommandError("calibrate: unknown method '" + name + "'; the methods are " + known);
            }
            methodNames.insert(name);
        }
    }
    // The report's stream depends on this file: with --csv - the CSV takes standard output and the
    // report moves to standard error.
    OutputFile csvFile(options.value("--csv"));
    std::ostream& report = reportStream({csvFile}, "");

    const Session session(options.has("--verbose"));
    std::vector<Row> rows;
    report << "Coverage of the true share path by the bounds, " << series << " series per scenario"
           << " (bootstraps with " << replicates << " replicates)\n";
    {
        // The block ends the monitor and its call before the CSV is written.
        CountingMonitor monitor("calibrate", "calibrate");
        const numerics::MonitoredCall call(monitor);
        try {
            for (const calibration::Scenario& scenario : scenarios) {
                // The methods are built anew for each scenario because they take the memory of its
                // true chain.
                for (const calibration::Method& method :
                     calibration::studyMethods(scenario.studyCase.truth.m, replicates)) {
                    if (!methodNames.contains(method.name)) {
                        continue;
                    }
                    monitor.setLabel("calibrate: " + scenario.name + ", " + method.name + ", series");
                    const std::vector<Coverage> coverages =
                        calibration::runStudyCase(scenario.studyCase, method, [&](std::uint64_t done) {
                            monitor.update(done, series);
                            numerics::reportProgress({"calibrate", -1, done, series});
                        });
                    // One method can yield several coverages, such as the percentile and
                    // bias-corrected intervals of one bootstrap. Name i belongs to coverage i.
                    const std::vector<std::string> names = calibration::coverageNames(method);
                    for (std::size_t i = 0; i < coverages.size(); ++i) {
                        rows.push_back({scenario.name, names[i], coverages[i]});
                    }
                }
                // As each scenario ends: a study runs for hours.
                writeScenario(report, scenario, rows);
            }
        } catch (const numerics::CancelledError&) {
            throw Interrupted();
        }
    }
    // Checked before the CSV is written, so an interrupted study leaves the tables already printed
    // but no CSV.
    if (interruptRequested()) {
        throw Interrupted();
    }
    writeOutputFiles({{csvFile, [&](std::ostream& out) { writeCsv(out, rows); }}});
    return kExitSuccess;
}

}  // namespace calyndra::cli
