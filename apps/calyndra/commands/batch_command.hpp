// The many-series form of csm and mlr (--by): see batch_command.cpp.
#pragma once

#include "run/options.hpp"

#include "batch/batch.hpp"

#include <optional>

namespace calyndra::cli {

// Runs the command line of `calyndra csm` or `calyndra mlr` that has --by. Throws
// CommandError for a bad option or file before any fit; returns the exit status.
// --extrap's years, for one series or many: CommandError for a negative or fractional count.
std::optional<double> extrapOption(const ParsedOptions& options);

// --bounds: the interval without a bootstrap (the parser has checked the choice); empty
// for the fit's own.
std::optional<csm::AnalyticInterval> boundsOption(const ParsedOptions& options);

// --extrap and --ahead together, for one series or many.
void refuseExtrapWithAhead(const ParsedOptions& options);

int runModelBatch(const ParsedOptions& options, batch::Model model);

}  // namespace calyndra::cli
