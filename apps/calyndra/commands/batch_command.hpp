// The many-series form of csm and mlr (--by), and what compare --by shares with it: see
// batch_command.cpp.
#pragma once

#include "input/group_file.hpp"
#include "run/options.hpp"

#include "batch/batch.hpp"

#include <optional>
#include <string>

namespace calyndra::cli {

// Runs the command line of `calyndra csm` or `calyndra mlr` that has --by. Throws
// CommandError for a bad option or file before any fit; returns the exit status.
// The group columns the command line names (--by and the columns of the layout).
GroupColumns groupColumnsOf(const ParsedOptions& options);

// --part I/N: part I of N, 1 <= I <= N; all of one part without the option.
struct Part {
    std::uint64_t index = 1;
    std::uint64_t count = 1;
};
Part partOption(const std::optional<std::string>& value);

// --extrap's years, for one series or many: CommandError for a negative or fractional count.
std::optional<double> extrapOption(const ParsedOptions& options);

// --bounds: the interval without a bootstrap (the parser has checked the choice); empty
// for the fit's own.
std::optional<csm::AnalyticInterval> boundsOption(const ParsedOptions& options);

// --extrap and --ahead together, for one series or many.
void refuseExtrapWithAhead(const ParsedOptions& options);

int runModelBatch(const ParsedOptions& options, batch::Model model);

}  // namespace calyndra::cli
