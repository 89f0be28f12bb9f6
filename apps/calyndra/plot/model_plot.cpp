/*
 * Turns an observation table and a model's result into the plain vectors of a plot, without
 * drawing anything. observationsPlot has to come first, as it creates the categories that
 * addCurves fills by column number. mlrCurveTimes shares no state with them and just builds a list
 * of times.
 */
#include "plot/model_plot.hpp"

#include "report/text_columns.hpp"

#include <algorithm>
#include <iterator>

namespace calyndra::cli {

namespace {

// Points on the MLR plot's curves between the first observation and the last time shown.
constexpr int kMlrCurveIntervals = 200;

}  // namespace

Plot observationsPlot(const ObservationTable& data, const std::string& title, double confLevel) {
    Plot plot;
    plot.title = title;
    plot.xLabel = data.timeHeading;
    plot.yLabel = "share";
    plot.bandLabel = percentText(confLevel) + " bounds";
    // The iterator is dereferenced unchecked, so the table must hold at least one time.
    plot.lastObservedTime = *std::ranges::max_element(data.times);
    for (std::size_t k = 0; k < data.categoryCount(); ++k) {
        PlotCategory& c = plot.categories.emplace_back();
        c.name = data.categories[k];
        c.observedTimes = data.times;
        // Each row holds one time's shares, so column k becomes this category's series, parallel
        // to observedTimes.
        for (const auto& row : data.shares) {
            c.observedShares.push_back(row[k]);
        }
    }
    return plot;
}

void addCurves(Plot& plot, const Extrapolation& e) {
    for (std::size_t k = 0; k < plot.categories.size(); ++k) {
        PlotCategory& c = plot.categories[k];
        const auto column = static_cast<Eigen::Index>(k);
        c.curveTimes.assign(e.times.begin(), e.times.end());
        c.curve.assign(e.predicted.col(column).begin(), e.predicted.col(column).end());
        c.lower.assign(e.lower.col(column).begin(), e.lower.col(column).end());
        c.upper.assign(e.upper.col(column).begin(), e.upper.col(column).end());
    }
}

std::vector<double> mlrCurveTimes(const ObservationTable& data, const std::vector<double>& asked) {
    std::vector<double> times;
    for (const auto* source : {&data.times, &asked}) {
        std::ranges::copy_if(*source, std::back_inserter(times), isPlottable);
    }
    if (times.empty()) {
        return times;
    }
    // Copies, not references, so they survive the push_back calls below.
    const auto [lo, hi] = std::ranges::minmax(times);
    // Times from 2000 to 2020 give 201 points 0.1 apart; a single distinct time gets none.
    for (int i = 0; i <= kMlrCurveIntervals && lo < hi; ++i) {
        times.push_back(lo + (hi - lo) * i / kMlrCurveIntervals);
    }
    // Sorting must come first, since std::unique drops only neighbouring duplicates.
    std::ranges::sort(times);
    // Not std::ranges::unique: clang 14 cannot build the subrange it returns with libstdc++ 12.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

}  // namespace calyndra::cli
