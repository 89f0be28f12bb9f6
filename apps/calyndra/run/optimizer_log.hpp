// How the optimizer runs of one command ended, tallied from the library's log records
// instead of printed one by one: the optimizer logs a warning for every run that ends in
// anything but plain SUCCESS, and a bootstrap's fits mostly end in FTOL_REACHED, which is
// an ordinary convergence. The records themselves are unchanged; only the tool's console
// reads them this way.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::cli {

class OptimizerLogSummary {
public:
    // Counts `message` and returns true when it is one of the optimizer's records:
    //   "<name> optimization ended with status: <STATUS>"
    //   "<name> roundoff limited with result: <value>"
    //   "CSM: SLSQP failed: <why>, returning MMA RESULT w/error <value>"
    //   "CSM: SLSQP with initial guess failed, trying MMA: <why>"
    //   "CSM: start <i> failed: <why>"
    // Returns false, counting nothing, for any other message.
    bool absorb(std::string_view message);

    bool empty() const;

    // The summary, one line per kind of ending, without the tool's "calyndra: " prefix;
    // none when nothing was counted.
    std::vector<std::string> lines() const;

private:
    struct Tally {
        std::uint64_t count = 0;
        std::string firstReason;

        void add(std::string_view reason);
    };

    std::map<std::string, std::map<std::string, std::uint64_t>> endings_;  // optimizer -> status -> runs
    Tally slsqpFellBackToMma_;                                             // SLSQP failed, the MMA result kept
    Tally slsqpRedoneFromMma_;  // SLSQP from a guessed matrix failed, the fit redone from MMA
    Tally failedStarts_;        // random starts of a global fit skipped
};

}  // namespace calyndra::cli
