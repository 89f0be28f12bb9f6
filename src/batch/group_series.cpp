/*
 * Collects one group's rows in a map ordered by time and turns them into a series. Each row first
 * passes a check that drops it once an error is held, then finds or creates its time's entry and
 * stores its values in cells by category index. Cells and survey figures remember their line, so
 * that a conflict can name both rows. build() walks the entries in ascending time, demands a value
 * for every category at every time, and returns either the series with its warnings or the first
 * error.
 */
#include "batch/group_series.hpp"

#include "numerics/check.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace calyndra::batch {

namespace {

// As the single-series reader warns: more than rounding to a few decimals leaves.
constexpr double kShareSumTolerance = 0.01;

// Up to ten significant digits without trailing zeros, so times read as 2001 or 2001.5 in
// messages.
std::string number(double x) { return numerics::formatMessage("%.10g", x); }

std::string lineText(std::uint64_t line) { return "line " + std::to_string(line); }

}  // namespace

GroupSeriesBuilder::GroupSeriesBuilder(RowValues values, bool percent, std::vector<std::string> categories)
    : values_(values),
      percent_(percent),
      categories_(std::move(categories)) {
    // A name listed twice keeps its first index here. The wide form is not affected, since addWide
    // goes by position and never consults this map.
    for (std::size_t k = 0; k < categories_.size(); ++k) {
        categoryIndex_.emplace(categories_[k], k);
    }
}

void GroupSeriesBuilder::fail(std::string message) {
    if (!error_) {
        error_ = std::move(message);
    }
}

void GroupSeriesBuilder::failAt(std::uint64_t line, const std::string& what) { fail(lineText(line) + ": " + what); }

// Creates the entry on a time's first row, whose line it keeps for later messages. The cells cover
// only the categories known at that moment, so the long form may have to grow them afterwards. The
// reference stays valid while other times are added, as map nodes do not move.
GroupSeriesBuilder::Time& GroupSeriesBuilder::timeAt(std::uint64_t line, double time) {
    auto [it, added] = times_.try_emplace(time);
    if (added) {
        it->second.time = time;
        it->second.line = line;
        it->second.cells.resize(categories_.size());
    }
    return it->second;
}

void GroupSeriesBuilder::setCell(Time& t, std::size_t category, std::uint64_t line, double value) {
    // Needed when a category first appears after this time's entry was made: an entry made with
    // only index 0 known grows to 2 cells when index 1 arrives.
    if (t.cells.size() <= category) {
        t.cells.resize(category + 1);
    }
    Cell& cell = t.cells[category];
    if (cell.given) {
        failAt(line, "a second " + std::string(values_ == RowValues::Counts ? "count" : "share") + " for category '" +
                         categories_[category] + "' at time " + number(t.time) + " (the first is on " +
                         lineText(cell.line) + ")");
        return;
    }
    cell = {value, line, true};
}

// A row without a figure neither sets nor contradicts anything. At one time, 100, none and 100
// agree, while a later 120 becomes an error that names both lines.
void GroupSeriesBuilder::setSurveys(Time& t, std::uint64_t line, std::optional<double> surveys) {
    if (!surveys) {
        return;
    }
    if (!t.surveys) {
        t.surveys = surveys;
        t.surveysLine = line;
    } else if (!(*t.surveys == *surveys)) {
        failAt(line, "surveys " + number(*surveys) + " at time " + number(t.time) + ", where " +
                         lineText(t.surveysLine) + " gives " + number(*t.surveys));
    }
}

bool GroupSeriesBuilder::accepts(std::uint64_t line, double time) {
    if (error_) {
        return false;
    }
    // Must be refused before the time is used as a map key: NaN compares false with everything and
    // would break the map's ordering.
    if (!std::isfinite(time)) {
        failAt(line, "the time " + number(time) + " is not a finite number");
        return false;
    }
    return true;
}

void GroupSeriesBuilder::addLong(std::uint64_t line, double time, std::string_view category, double value,
                                 std::optional<double> surveys) {
    if (!accepts(line, time)) {
        return;
    }
    // Offers the next free index, which is used only if the name is new. The list must then grow
    // in the same step, so that a name's index stays its position: with two categories held, a
    // third gets index 2.
    auto [it, added] = categoryIndex_.try_emplace(std::string(category), categories_.size());
    if (added) {
        categories_.emplace_back(category);
    }
    Time& t = timeAt(line, time);
    setCell(t, it->second, line, value);
    setSurveys(t, line, surveys);
}

void GroupSeriesBuilder::addWide(std::uint64_t line, double time, std::span<const double> values,
                                 std::optional<double> surveys) {
    if (!accepts(line, time)) {
        return;
    }
    // Asked before timeAt, which creates the entry and would make every time look repeated.
    const bool repeated = times_.contains(time);
    Time& t = timeAt(line, time);
    if (repeated) {
        failAt(line, "a second row for time " + number(time) + " (the first is on " + lineText(t.line) + ")");
        return;
    }
    // Stops at the shorter of the two lists. Values missing at the end leave their cells not
    // given, and build() reports those as a missing category.
    for (std::size_t k = 0; k < values.size() && k < categories_.size(); ++k) {
        setCell(t, k, line, values[k]);
    }
    setSurveys(t, line, surveys);
}

// Changes nothing in the builder, so it can be called again, also after more rows.
GroupSeriesBuilder::Built GroupSeriesBuilder::build() const {
    Built built;
    built.categories = categories_;
    if (error_) {
        built.error = error_;
        return built;
    }
    if (times_.empty()) {
        built.error = "no observations";
        return built;
    }
    const auto K = static_cast<Eigen::Index>(categories_.size());
    const auto T = static_cast<Eigen::Index>(times_.size());
    // Tests whether a figure is present, not its value, so a surveys figure of 0 counts too. For
    // shares it is all or nothing: once one time has a figure, any time without one is an error
    // below.
    const bool anySurveys = values_ == RowValues::Counts ||
                            std::any_of(times_.begin(), times_.end(), [](const auto& e) { return e.second.surveys; });
    // Laid out as the worksheet's arguments, so that the series is built by the same route.
    Eigen::VectorXd times(T);
    Eigen::MatrixXd rows(T, K);
    Eigen::VectorXd surveys(anySurveys ? T : 0);
    std::size_t offSum = 0;
    std::uint64_t firstOffLine = 0;
    double firstOffSum = 0.0;
    Eigen::Index t = 0;
    for (const auto& [time, entry] : times_) {
        times[t] = time;
        double sum = 0.0;
        for (Eigen::Index k = 0; k < K; ++k) {
            const auto index = static_cast<std::size_t>(k);
            // The size is tested first, because an entry has fewer cells than K when a category
            // turned up only at later times.
            if (index >= entry.cells.size() || !entry.cells[index].given) {
                built.error = lineText(entry.line) + ": no " +
                              std::string(values_ == RowValues::Counts ? "count" : "share") + " for category '" +
                              categories_[index] + "' at time " + number(time) + " (the group has it at other times)";
                return built;
            }
            const double value = entry.cells[index].value;
            rows(t, k) = percent_ ? value / 100.0 : value;
            // Summed in the rows' own units, so that the warning quotes a percentage total as 97.5
            // and not 0.975.
            sum += value;
        }
        if (values_ == RowValues::Counts) {
            // The negated test refuses a NaN sum as well as zero or less, before the division.
            // Counts of 30, 50 and 20 sum to 100 and become shares 0.3, 0.5 and 0.2 with 100
            // surveys.
            if (!(sum > 0.0)) {
                built.error = lineText(entry.line) + ": the counts at time " + number(time) + " sum to " + number(sum);
                return built;
            }
            rows.row(t) /= sum;
            surveys[t] = sum;
        } else {
            if (anySurveys) {
                if (!entry.surveys) {
                    built.error = lineText(entry.line) + ": no surveys at time " + number(time) +
                                  " (the group has them at other times)";
                    return built;
                }
                surveys[t] = *entry.surveys;
            }
            const double shareSum = percent_ ? sum / 100.0 : sum;
            // The increment runs for every time whose sum is off, but only the first sees the old
            // value 0 and records its line and sum. Percentages summing to 98.5 are 0.015 off and
            // counted; 99.5 is within the tolerance.
            if (!(std::abs(shareSum - 1.0) <= kShareSumTolerance) && offSum++ == 0) {
                firstOffLine = entry.line;
                firstOffSum = sum;
            }
        }
        ++t;
    }
    built.series = data::SurveySeries::fromObservations(times, rows, surveys);
    if (offSum > 0) {
        built.warnings.push_back("the shares of " + std::to_string(offSum) + " of " + std::to_string(T) +
                                 " observations do not sum to " + (percent_ ? "100" : "1") + " (" +
                                 lineText(firstOffLine) + ": " + number(firstOffSum) +
                                 "); the fits take the shares as they are");
    }
    return built;
}

}  // namespace calyndra::batch
