/*
 * Compares an estimated running time with a limit in seconds and words a one-line warning when the
 * estimate is above it. The limit comes from readBudget, which uses infinity for no limit, so the
 * comparisons need no separate case for it. Both warning functions first drop a size whose state
 * space cannot be built, then take the seconds and parameters from csm::estimateFitCost and join
 * the text from the helpers. An empty optional means there is nothing to warn about, and nothing
 * is kept between calls.
 */
#include "run/fit_budget.hpp"

#include "report/output_format.hpp"
#include "report/wording.hpp"
#include "run/command_error.hpp"

#include "csm/state_space.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <vector>

namespace calyndra::cli {

namespace {

// x to two significant figures, without trailing zeros: 0.05, 4.2, 30, 120.
std::string twoFigures(double x) {
    char buffer[32];
    // For 120 this writes "1.2e+02", which is why the text is read back as a number and printed
    // again.
    std::snprintf(buffer, sizeof buffer, "%.2g", x);
    return shortestNumber(std::stod(buffer));
}

// "a, b or c".
std::string alternatives(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The test for i == 0 comes first, so a single item, which is also the last, gets no " or
        // " before it.
        text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    }
    return text;
}

}  // namespace

double readBudget(const ParsedOptions& options) {
    const auto value = options.value("--budget");
    if (!value) {
        return kDefaultBudgetSeconds;
    }
    if (*value == "none") {
        return std::numeric_limits<double>::infinity();
    }
    const double seconds = numberOption("--budget", *value);
    // The negated comparison refuses NaN along with zero and negative numbers.
    if (!(seconds > 0.0)) {
        throw CommandError("--budget needs a number of seconds above 0, or none, not '" + *value + "'");
    }
    return seconds;
}

std::string durationText(double seconds) {
    if (!std::isfinite(seconds)) {
        return "no limit";
    }
    // The unit is chosen before rounding: 59.7 gives "60 s", not "1 min", and 5400 gives "1.5 h".
    if (seconds < 60.0) {
        return twoFigures(seconds) + " s";
    }
    if (seconds < 3600.0) {
        return twoFigures(seconds / 60.0) + " min";
    }
    return twoFigures(seconds / 3600.0) + " h";
}

std::string describeSize(const csm::FitSize& size, double parameters, unsigned threads) {
    std::string text = shortestNumber(parameters) + " parameters, " + counted(size.years, "year", "years") + ", ";
    if (size.starts > 1) {
        text += counted(size.starts, "start", "starts") + ", ";
    } else {
        text += "the staged fit, ";
    }
    // Bootstrap replicates take precedence: when there are some, the periods are not mentioned.
    if (size.bootstrap > 0) {
        text += counted(size.bootstrap, "bootstrap replicate", "bootstrap replicates");
    } else if (size.periods == 0) {
        text += "no bounds";
    } else {
        // "profile" needs both several starts and deltaBounds unset; a staged fit reads
        // "delta-method" whatever deltaBounds says.
        text += std::string(size.starts > 1 && !size.deltaBounds ? "profile" : "delta-method") + " bounds over " +
                counted(size.periods, "period", "periods");
    }
    return text + ", on " + counted(threads, "thread", "threads");
}

std::string cheaperOptions(const csm::FitSize& size) {
    std::vector<std::string> options;
    // With exactly 2 starts the only lower choice is 1, which the next entry names, so this one
    // begins at 3.
    if (size.starts > 2) {
        options.push_back("fewer --starts");
    }
    if (size.starts > 1) {
        options.push_back("--starts 1 (the staged fit alone)");
    }
    if (size.memory > 0) {
        options.push_back("a lower --memory");
    }
    if (size.bootstrap > 0) {
        options.push_back("fewer --bootstrap iterations");
    }
    return alternatives(options);
}

namespace {

// The warning's tail: over the budget, and what would make the work cheaper.
std::string overBudget(const csm::FitSize& size, double budget) {
    std::string text = ", more than the budget of " + durationText(budget) + " (--budget)";
    const std::string cheaper = cheaperOptions(size);
    if (!cheaper.empty()) {
        text += "; " + cheaper + " would make it cheaper";
    }
    return text;
}

bool refusedBeforeAnyWork(const csm::FitSize& size) {
    try {
        // The object is built only to see whether its constructor throws, and is then discarded.
        const csm::StateSpace space(size.categories, size.memory);
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> budgetWarning(const csm::FitSize& size, unsigned threads, double budget) {
    if (refusedBeforeAnyWork(size)) {
        return std::nullopt;
    }
    const csm::FitCost cost = csm::estimateFitCost(size, threads);
    // An estimate equal to the budget gives no warning, and no estimate exceeds an infinite one.
    if (!(cost.seconds > budget)) {
        return std::nullopt;
    }
    return "this fit is estimated to take about " + durationText(cost.seconds) + " (" +
           describeSize(size, cost.parameters, threads) + ")" + overBudget(size, budget);
}

std::optional<std::string> batchBudgetWarning(const csm::FitSize& first, std::uint64_t groups, unsigned threads,
                                              double budget) {
    if (refusedBeforeAnyWork(first) || groups == 0) {
        return std::nullopt;
    }
    // Each group's fit runs on one thread, as many side by side as there are threads.
    const csm::FitCost cost = csm::estimateFitCost(first, 1);
    // Ten groups of 12 s on 4 threads come to 30 s. The max keeps a thread count of 0 from
    // dividing by zero.
    const double seconds = cost.seconds * static_cast<double>(groups) / std::max(threads, 1u);
    if (!(seconds > budget)) {
        return std::nullopt;
    }
    // describeSize gets 1 because each fit has one thread; the batch's own thread count is named
    // just before.
    return "the " + counted(groups, "group is", "groups are") + " estimated to take about " + durationText(seconds) +
           " on " + counted(threads, "thread", "threads") + " (each like the first, " +
           describeSize(first, cost.parameters, 1) + ")" + overBudget(first, budget);
}

}  // namespace calyndra::cli
