// The --plot picture: observed shares as points, the fitted and extrapolated shares as
// lines (solid over the observed period, dashed after it), the confidence bounds as
// shaded bands, one colour per category with a legend, and labelled axes. Plain SVG 1.1,
// so any browser shows it.
#pragma once

#include <cmath>
#include <iosfwd>
#include <string>
#include <vector>

namespace calyndra::cli {

struct PlotCategory {
    std::string name;
    std::vector<double> observedTimes;
    std::vector<double> observedShares;
    // The model's curve and bounds at increasing times; values that are not plottable
    // leave gaps.
    std::vector<double> curveTimes;
    std::vector<double> curve;
    std::vector<double> lower;
    std::vector<double> upper;
};

struct Plot {
    std::string title;
    std::string xLabel;
    std::string yLabel;
    std::string bandLabel;          // e.g. "95% bounds"
    double lastObservedTime = 0.0;  // the curve is dashed after it
    std::vector<PlotCategory> categories;
};

// Values of a larger magnitude are left out of the picture, as non-finite ones are: no
// year, share or bound worth drawing comes near it, and so every coordinate written is a
// finite number whatever the input.
inline constexpr double kMaxPlottedMagnitude = 1e9;

inline bool isPlottable(double value) { return std::fabs(value) <= kMaxPlottedMagnitude; }

void writeSvg(std::ostream& out, const Plot& plot);

// The colour of category k, "#rrggbb": ten distinct colours, then hues spread around
// the colour wheel.
std::string categoryColour(std::size_t k);

}  // namespace calyndra::cli
