/*
 * Recognizes log records by their wording, counts them, and turns the counts into a few lines for
 * the console. absorb tries the known phrases in turn; the first full match updates one tally, and
 * a record that matches none is reported back with false. Endings are counted per optimizer name
 * and status, while the three kinds of failure each keep a count and the first reason seen. lines
 * only reads these tallies, and it may return nothing although empty is false, namely when each
 * counted run converged.
 */
#include "run/optimizer_log.hpp"

#include "report/wording.hpp"

#include <algorithm>
#include <cctype>

namespace calyndra::cli {

namespace {

// These phrases must agree with the records character for character, spaces included; a record
// worded otherwise is not counted. The outer spaces keep the name and status cut from around a
// phrase free of padding.
constexpr std::string_view kEndedWith = " optimization ended with status: ";
constexpr std::string_view kRoundoff = " roundoff limited with result: ";
constexpr std::string_view kSlsqpFailed = "CSM: SLSQP failed: ";
constexpr std::string_view kReturningMma = ", returning MMA RESULT w/error ";
constexpr std::string_view kSlsqpGuessFailed = "CSM: SLSQP with initial guess failed, trying MMA: ";
constexpr std::string_view kStart = "CSM: start ";
constexpr std::string_view kStartFailed = " failed: ";
constexpr std::string_view kMaxEvalStatus = "MAXEVAL_REACHED";

// A run that stopped on its own tolerance converged: nothing a user need read.
bool converged(const std::string& status) { return status == "FTOL_REACHED" || status == "XTOL_REACHED"; }

// The optimizer's name, as the records open with it: one word ("CSM", "MLR").
bool isOptimizerName(std::string_view name) {
    // A name with a space or punctuation is refused, so a longer sentence that merely contains one
    // of the phrases is not counted. The cast is needed because std::isalnum is undefined for
    // negative char values.
    return !name.empty() &&
           std::ranges::all_of(name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool allDigits(std::string_view s) {
    // all_of is true for an empty range, hence the separate test for empty text.
    return !s.empty() && std::ranges::all_of(s, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string firstReason(const std::string& reason) { return reason.empty() ? "" : " (first: " + reason + ")"; }

}  // namespace

void OptimizerLogSummary::Tally::add(std::string_view reason) {
    // The old count decides, not the stored text: an empty first reason stays empty even if later
    // ones say more.
    if (count++ == 0) {
        firstReason = reason;
    }
}

bool OptimizerLogSummary::absorb(std::string_view message) {
    if (const auto at = message.find(kEndedWith); at != std::string_view::npos) {
        const std::string_view name = message.substr(0, at);
        const std::string_view status = message.substr(at + kEndedWith.size());
        // When the name or status does not fit, control falls through and the later patterns still
        // see the message.
        if (isOptimizerName(name) && !status.empty()) {
            ++endings_[std::string(name)][std::string(status)];
            return true;
        }
    }
    if (const auto at = message.find(kRoundoff); at != std::string_view::npos) {
        const std::string_view name = message.substr(0, at);
        if (isOptimizerName(name)) {
            // The result value is dropped, so that all roundoff endings of one optimizer share a
            // single count under this status.
            ++endings_[std::string(name)]["ROUNDOFF_LIMITED"];
            return true;
        }
    }
    if (message.starts_with(kSlsqpFailed)) {
        const std::string_view rest = message.substr(kSlsqpFailed.size());
        // The search runs from the end because the reason is free text that might contain the same
        // phrase; the last occurrence is the separator.
        if (const auto at = rest.rfind(kReturningMma); at != std::string_view::npos) {
            slsqpFellBackToMma_.add(rest.substr(0, at));
            return true;
        }
    }
    if (message.starts_with(kSlsqpGuessFailed)) {
        slsqpRedoneFromMma_.add(message.substr(kSlsqpGuessFailed.size()));
        return true;
    }
    if (message.starts_with(kStart)) {
        const std::string_view rest = message.substr(kStart.size());
        // For "CSM: start 7 failed: why", the digits "7" are checked but not kept, and the reason
        // is "why".
        if (const auto at = rest.find(kStartFailed); at != std::string_view::npos && allDigits(rest.substr(0, at))) {
            failedStarts_.add(rest.substr(at + kStartFailed.size()));
            return true;
        }
    }
    return false;
}

bool OptimizerLogSummary::empty() const {
    return endings_.empty() && slsqpFellBackToMma_.count == 0 && slsqpRedoneFromMma_.count == 0 &&
           failedStarts_.count == 0;
}

std::vector<std::string> OptimizerLogSummary::lines() const {
    std::vector<std::string> lines;
    for (const auto& [name, statuses] : endings_) {
        // The count of every ending, once some run ended otherwise than by converging.
        if (std::ranges::all_of(statuses, [](const auto& entry) { return converged(entry.first); })) {
            continue;
        }
        std::string counts;
        // The map orders the statuses alphabetically: 90 and 10 runs might read "90 FTOL_REACHED,
        // 10 MAXEVAL_REACHED".
        for (const auto& [status, n] : statuses) {
            counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + status;
        }
        lines.push_back(name + " optimizer runs by how they ended: " + counts +
                        " (runs that end in plain SUCCESS log nothing and are not counted)");
    }
    // A second pass puts the count lines of all optimizers ahead of the first warning.
    for (const auto& [name, statuses] : endings_) {
        if (const auto capped = statuses.find(std::string(kMaxEvalStatus)); capped != statuses.end()) {
            lines.push_back("warning: " + counted(capped->second, "run", "runs") + " of the " + name +
                            " optimizer stopped at the evaluation cap (MAXEVAL_REACHED); " +
                            (capped->second == 1 ? "its fit" : "their fits") + " may fall short of the optimum");
        }
    }
    if (slsqpFellBackToMma_.count > 0) {
        lines.push_back("warning: SLSQP failed " + counted(slsqpFellBackToMma_.count, "time", "times") +
                        " and the fit kept the MMA result" + firstReason(slsqpFellBackToMma_.firstReason));
    }
    if (slsqpRedoneFromMma_.count > 0) {
        lines.push_back("warning: SLSQP from the guessed matrix failed " +
                        counted(slsqpRedoneFromMma_.count, "time", "times") + " and the fit was redone from MMA" +
                        firstReason(slsqpRedoneFromMma_.firstReason));
    }
    if (failedStarts_.count > 0) {
        lines.push_back("warning: " + counted(failedStarts_.count, "random start", "random starts") +
                        " of the global fit " + (failedStarts_.count == 1 ? "failed and was" : "failed and were") +
                        " skipped" + firstReason(failedStarts_.firstReason));
    }
    return lines;
}

}  // namespace calyndra::cli
