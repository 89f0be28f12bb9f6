// The --plot picture of `calyndra compare`: one panel per model, each held-out share
// against the model's prediction of it, coloured by horizon, with the prediction's bounds
// as a faint vertical line through it and the diagonal where a perfect prediction lies.
// Every panel has the same scales, so the panels compare at a glance. Plain SVG 1.1.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace calyndra::cli {

struct BacktestPoint {
    double observed = 0.0;
    double predicted = 0.0;
    double lower = 0.0;
    double upper = 0.0;
    std::size_t horizon = 1;  // 1 ... horizons
};

struct BacktestPanel {
    std::string title;
    std::vector<BacktestPoint> points;
};

struct BacktestPlot {
    std::string title;
    std::string bandLabel;  // e.g. "95% bounds"
    std::size_t horizons = 1;
    std::vector<BacktestPanel> panels;
};

// Values beyond kMaxPlottedMagnitude (svg_plot.hpp) or not finite are left out, as in the
// other plot: a point whose observed or predicted share cannot be drawn, or just its bound.
void writeBacktestSvg(std::ostream& out, const BacktestPlot& plot);

}  // namespace calyndra::cli
