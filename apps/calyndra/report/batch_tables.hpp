// The tables of a batch run (`csm --by`, `mlr --by`): the tidy long table of every group's
// shares by year, one row per group, year and category; the summary, one row per group;
// and the short summary on standard output when neither file is asked for. Each group's
// rows are written as it completes, so a table grows with the run and is never held whole.
#pragma once

#include "batch/batch.hpp"

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace calyndra::cli {

// A table's header: the key columns, then the table's own, quoted where CSV asks.
void writeHeader(std::ostream& out, const std::vector<std::string>& keyColumns,
                 const std::vector<std::string>& columns);
// A line's key fields, each followed by the separator.
void writeKey(std::ostream& out, const batch::GroupKey& key);
// The key's values joined for the terminal: "North / 18-44".
std::string groupKeyText(const batch::GroupKey& key);

// The tidy table: the key columns, then year, category, observed (the observed share where
// the year was observed, else empty), share, lower, upper, kind ("fitted" through the last
// observed year, "extrapolated" after it).
void writeTidyHeader(std::ostream& out, const std::vector<std::string>& keyColumns);
// Nothing for a group without a fit: its error is in the summary.
void writeTidyRows(std::ostream& out, const batch::GroupResult& result);

// The summary: the key columns, then seed (the group's own, which a single-series run takes
// as --seed to give the same numbers), line (where the group starts in the file),
// observations, fit_error, aic, parameters, starts, reached_best, kkt_residual (the global
// fit's; empty otherwise), warnings (joined by "; "), error, options (`runOptions`: what
// the run fitted with, so that --resume can tell a run of other options), seconds.
void writeSummaryHeader(std::ostream& out, const std::vector<std::string>& keyColumns);
void writeSummaryRow(std::ostream& out, const batch::GroupResult& result, const std::string& runOptions);

// One line per group for the terminal: "<key>: fit error 12.3, AIC 45.6" with its warnings,
// or "<key>: <error>"; the key's values joined by " / ", control characters escaped
// (escapeControlCharacters).
void writeShortSummaryLine(std::ostream& out, const batch::GroupResult& result);

// The summary a run wrote before, for --resume: the keys of its groups (done, failed ones
// included) and its data rows as they stand, to be written again ahead of the new ones.
struct EarlierSummary {
    std::set<batch::GroupKey> keys;
};

// Reads the summary at `path` (absent: nothing is done yet). Throws CommandError when its
// header is not a summary of these key columns, or a line was fitted with other options
// than `runOptions`: a run resumed with others would mix two models in one table.
EarlierSummary readEarlierSummary(const std::string& path, const std::vector<std::string>& keyColumns,
                                  const std::string& runOptions);

// Copies the data rows of an earlier table (everything after its header line) to `out`, as
// they stand; nothing when the file does not exist. Throws CommandError when it cannot be
// read or its header is not `header` (a table of other columns).
void copyEarlierRows(std::ostream& out, const std::string& path, const std::string& header);

// The header line `write` writes, for copyEarlierRows.
std::string headerLine(const std::function<void(std::ostream&)>& write);

}  // namespace calyndra::cli
