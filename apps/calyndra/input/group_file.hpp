// The data files of `calyndra csm --by` and `calyndra mlr --by`: many series in one file,
// told apart by the values of their key columns. Two layouts:
//
//   long:  region,year,category,share,surveys     one line per group, time and category
//   wide:  region,year,owner,renter,surveys       the single-series layout plus the keys
//
// The file is read twice: once whole (scanGroupFile) to check what would end the run before
// any fit, then group by group (GroupFileSource), holding one group at a time, so that a
// file of any size reads in the memory of its largest group. A group's lines must therefore
// be together in the file (sorted by the key columns).
#pragma once

#include "batch/batch.hpp"
#include "input/observations.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::cli {

// The headings guessed, in any case of letters, where the command line names no column.
inline constexpr std::array<std::string_view, 5> kTimeHeadings = {"year", "time", "period", "date", "wave"};
inline constexpr std::array<std::string_view, 6> kCategoryHeadings = {"category", "class",    "state",
                                                                      "answer",   "response", "option"};
inline constexpr std::array<std::string_view, 7> kShareHeadings = {"share", "proportion", "probability", "prob",
                                                                   "p",     "fraction",   "value"};
// A value column guessed from one of these holds respondent counts.
inline constexpr std::array<std::string_view, 5> kCountHeadings = {"count", "counts", "frequency", "freq",
                                                                   "respondents"};

// The most a group may hold, in value cells (a long line's one, a wide line's one per
// category): beyond it the group is an error and its lines are no longer kept.
inline constexpr std::uint64_t kMaxGroupValues = 1'000'000;

// The longest record read: far above any survey table's line, and low enough that a file
// without line ends (or a quote never closed) is refused before memory runs out.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{1} << 20;

// What the command line names.
struct GroupColumns {
    std::vector<std::string> by = {};  // --by COL[,COL...]: at least one, no column twice
    // --time, --category, --share, --surveys: the columns named; those not named are guessed.
    std::optional<std::string> time = {};
    std::optional<std::string> category = {};
    std::optional<std::string> share = {};
    std::optional<std::string> surveys = {};
    bool counts = false;  // --counts: the values are respondent counts, not shares
};

// What the scan found: where everything is. Column indices count from 0.
struct GroupFileLayout {
    bool longForm = false;
    std::vector<std::string> headings;    // the header's, trimmed
    std::vector<std::size_t> keyColumns;  // in --by order
    std::size_t timeColumn = 0;
    // The long form's.
    std::optional<std::size_t> categoryColumn, valueColumn;
    std::optional<std::size_t> surveysColumn;  // either form
    // The wide form's: one column per category, in the header's order.
    std::vector<std::size_t> categoryColumns;
    std::vector<std::string> categories;
    batch::RowValues values = batch::RowValues::Shares;
    FieldFormat format;
    bool windows1252 = false;  // every line is read as Windows-1252
    std::uint64_t headerLine = 0;
};

struct GroupFileScan {
    GroupFileLayout layout;
    std::uint64_t groups = 0;  // in the file
    std::uint64_t wanted = 0;  // of them, those `wanted` takes
    std::uint64_t lines = 0;   // data lines: below the header, blank and comment lines aside
};

// The first pass over the whole file, which throws CommandError ("<path>:<line>: ...", one
// line) for what ends the run before any fit: a file that cannot be read or is not a
// regular file (it is read twice), no header, a --by or other named column not in it (the
// message lists the columns), columns that cannot be told (no value column, two that could
// be, counts beside a surveys column), a line with more or fewer fields than the header,
// broken quoting, UTF-16, UTF-32 or NUL bytes, a record longer than kMaxRecordBytes, no
// data lines, and a group whose lines are not together. Columns the command line does not
// name are guessed from the headings (kTimeHeadings and the others, kSurveysHeadings); the
// form is long where a category column is named or guessed. A file that is not UTF-8 is
// read as Windows-1252, with windows1252Warning on standard error. `wanted` (empty: every
// group) is asked once per group, for GroupFileScan::wanted.
GroupFileScan scanGroupFile(const std::string& path, const GroupColumns& columns, const FieldFormatOptions& format,
                            const std::function<bool(const batch::GroupKey&)>& wanted = {});

// The second pass: the groups in file order, one at a time, each built from its lines
// (GroupSeriesBuilder) with what its lines get wrong as its error (a time, value or
// surveys field that is no number, an empty category, more than kMaxGroupValues values,
// and what the builder finds). Groups that `wanted` (empty: every group) refuses are read
// past without being built. next() throws CommandError for what the scan would have
// refused, should the file have changed since.
class GroupFileSource : public batch::GroupSource {
public:
    GroupFileSource(const std::string& path, const GroupFileScan& scan, bool percent,
                    std::function<bool(const batch::GroupKey&)> wanted = {});
    ~GroupFileSource() override;
    GroupFileSource(const GroupFileSource&) = delete;
    GroupFileSource& operator=(const GroupFileSource&) = delete;

    std::optional<batch::Group> next() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace calyndra::cli
