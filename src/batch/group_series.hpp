// One group's series built from the rows of a table, long or wide, with what a table's rows
// can get wrong said in one line for that group: the front ends of many series (the command
// line's files, the Python module's data frames) read their rows into this and hand the
// series to the batch runner (batch.hpp).
#pragma once

#include "data/survey_series.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace calyndra::batch {

// A group's key: the values of its key columns, in the order the caller names them.
using GroupKey = std::vector<std::string>;

// What the value of a row is.
enum class RowValues : std::uint8_t {
    // The share of a category (a fraction, or a percentage with `percent`); the survey
    // counts come from their own column, or one survey per time without it.
    Shares,
    // The respondents of a category: a year's shares are its counts over their sum, and its
    // survey count is that sum.
    Counts,
};

// Rows that disagree with one another (a share given twice, a category missing in a year,
// counts that sum to 0) make the group's error, which names the line; the first such
// problem is the one kept. Nothing here throws for the rows' content.
class GroupSeriesBuilder {
public:
    // `categories`: the wide form's category columns in their order, or empty for the long
    // form, whose categories are the group's own in the order they first appear.
    GroupSeriesBuilder(RowValues values, bool percent, std::vector<std::string> categories = {});

    // The long form: one category's value at one time. `surveys`, where the table has a
    // surveys column, must be the same on every row of a time.
    void addLong(std::uint64_t line, double time, std::string_view category, double value,
                 std::optional<double> surveys = std::nullopt);
    // The wide form: every category's value at one time, in the categories' order.
    void addWide(std::uint64_t line, double time, std::span<const double> values,
                 std::optional<double> surveys = std::nullopt);
    // A row the caller could not read (a field that is no number): the group's error, if it
    // has none yet. `message` names the line.
    void fail(std::string message);

    bool failed() const { return error_.has_value(); }

    struct Built {
        // Times ascending; shares as the rows give them (or counts over their sum), one
        // distribution per time; one survey per time when the rows give no counts, as the
        // worksheet functions read an omitted count (data::SurveySeries::fromObservations).
        data::SurveySeries series;
        std::vector<std::string> categories;  // K names, the series' row order
        // What a user should know that does not stop the fit (shares far from summing to 1).
        std::vector<std::string> warnings;
        std::optional<std::string> error;  // set: there is no series
    };
    // The group's series, or its error: the first problem met in the rows, else "no
    // observations" for a group without rows.
    Built build() const;

private:
    struct Cell {
        double value = 0.0;
        std::uint64_t line = 0;
        bool given = false;
    };
    struct Time {
        double time = 0.0;
        std::uint64_t line = 0;   // the time's first row
        std::vector<Cell> cells;  // one per category
        std::optional<double> surveys;
        std::uint64_t surveysLine = 0;
    };
    // Whether a row at `time` is taken: not after the group's error, nor at a time that
    // is no number (which becomes the error).
    bool accepts(std::uint64_t line, double time);
    Time& timeAt(std::uint64_t line, double time);
    void setCell(Time& t, std::size_t category, std::uint64_t line, double value);
    void setSurveys(Time& t, std::uint64_t line, std::optional<double> surveys);
    void failAt(std::uint64_t line, const std::string& what);

    RowValues values_;
    bool percent_;
    std::vector<std::string> categories_;
    std::unordered_map<std::string, std::size_t> categoryIndex_;
    // Looked up by value, so that a group of many rows costs a logarithm per row.
    std::map<double, Time> times_;
    std::optional<std::string> error_;
};

}  // namespace calyndra::batch
