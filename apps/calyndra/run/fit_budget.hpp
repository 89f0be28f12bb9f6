// The time a Markov model's fits may be estimated to take (csm::estimateFitCost) before
// `csm` warns and `compare` leaves the model out, the --budget option that moves it, and
// the words that say what an estimate is and what would make it cheaper.
#pragma once

#include "run/options.hpp"

#include "csm/fit_cost.hpp"

#include <optional>
#include <string>

namespace calyndra::cli {

// Half a minute: about as long as someone at a terminal waits for a result without
// wondering whether the tool hangs. A fit estimated beyond it is worth a warning before it
// starts (csm), or a deliberate choice (compare, where one model's fits would hold up the
// whole ranking: eight categories at memory 1 ran for minutes at "fits 0/18").
inline constexpr double kDefaultBudgetSeconds = 30.0;

// --budget SECONDS (a number above 0) or none (no budget: infinity); kDefaultBudgetSeconds
// without it. CommandError for anything else.
double readBudget(const ParsedOptions& options);

// "0.05 s", "4.2 s", "30 s", "5 min", "1.5 h": an estimate's size, in two figures at most.
std::string durationText(double seconds);

// What the estimate counted: "576 parameters, 15 years, 20 starts, profile bounds, on 15
// threads".
std::string describeSize(const csm::FitSize& size, double parameters, unsigned threads);

// What would make a fit of this size cheaper, as options: "fewer --starts, --starts 1 (the
// staged fit alone) or a lower --memory"; empty when none would.
std::string cheaperOptions(const csm::FitSize& size);

// csm's warning, one line without its line break: the estimate, what it counted and what
// makes it cheaper; nothing when the estimate is within the budget, or when the fit would be
// refused before any work (a state space beyond the caps).
std::optional<std::string> budgetWarning(const csm::FitSize& size, unsigned threads, double budget);

// The same for a batch of `groups` fits each of about the size of the first, one per
// thread, `threads` side by side.
std::optional<std::string> batchBudgetWarning(const csm::FitSize& first, std::uint64_t groups, unsigned threads,
                                              double budget);

}  // namespace calyndra::cli
