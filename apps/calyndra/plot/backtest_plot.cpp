/*
 * Draws small scatter panels of predicted against observed shares into one SVG document on an
 * output stream. A first pass over the points finds the range that fixes a single axis, and that
 * axis is handed to each panel, so the range must be complete before the first panel is written.
 * Panels are placed in a grid, row by row, and differ only in their origin, clip id and data. The
 * legend comes last and takes its colours from the same index as the points, the horizon minus
 * one.
 */
#include "plot/backtest_plot.hpp"

#include "plot/svg_canvas.hpp"
#include "plot/svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace calyndra::cli {

namespace {

// Panels of kPanel x kPanel pixels, their frames inset by the margins, at most three a row,
// and the legend to the right of them.
constexpr double kPanel = 330;
constexpr double kPanelLeft = 62;  // room for the y tick labels and the axis label
constexpr double kPanelRight = 14;
constexpr double kPanelTop = 34;     // room for the panel's title
constexpr double kPanelBottom = 52;  // room for the x tick labels and the axis label
constexpr double kTitleHeight = 50;
constexpr double kLegendWidth = 150;
constexpr std::size_t kPanelsPerRow = 3;
constexpr double kBoundOpacity = 0.35;
// Wider than the points' radius of 3, so that a point on the frame's edge is not cut.
constexpr double kClipMargin = 5;
// Horizons the legend lists one by one: as many as a panel's height holds.
constexpr std::size_t kLegendHorizons = 12;

// A point needs both coordinates, and NaN fails the test as well. The same test guards the range
// and the drawing, so a value that is left out of the picture cannot stretch the axis either.
bool drawable(const BacktestPoint& p) { return isPlottable(p.observed) && isPlottable(p.predicted); }

void writePanel(std::ostream& out, const BacktestPanel& panel, std::size_t index, const Axis& axis, double left,
                double top) {
    const Frame frame{left + kPanelLeft, left + kPanel - kPanelRight, top + kPanelTop, top + kPanel - kPanelBottom};
    // Both directions use the same axis, so equal shares lie on the line between two corners of
    // the frame. The frame is 254 pixels wide and 244 high, so that line is not quite at 45
    // degrees.
    const Canvas canvas(axis, axis, frame);
    // Ids must be unique within an SVG document and all panels share one, so the index goes into
    // the name.
    const std::string clip = "panel-" + std::to_string(index);
    out << "<g>\n<defs><clipPath id=\"" << clip << "\"><rect x=\"" << frame.left - kClipMargin << "\" y=\""
        << frame.top - kClipMargin << "\" width=\"" << frame.right - frame.left + 2 * kClipMargin << "\" height=\""
        << frame.bottom - frame.top + 2 * kClipMargin << "\"/></clipPath></defs>\n"
        << "<text x=\"" << coordinate((frame.left + frame.right) / 2) << "\" y=\"" << coordinate(top + 20)
        << "\" text-anchor=\"middle\" font-weight=\"bold\">" << escapeXml(panel.title) << "</text>\n";

    out << "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    for (const double v : axis.ticks()) {
        out << "<line x1=\"" << coordinate(frame.left) << "\" x2=\"" << coordinate(frame.right) << "\" y1=\""
            << coordinate(canvas.py(v)) << "\" y2=\"" << coordinate(canvas.py(v)) << "\"/>\n"
            << "<line y1=\"" << coordinate(frame.top) << "\" y2=\"" << coordinate(frame.bottom) << "\" x1=\""
            << coordinate(canvas.px(v)) << "\" x2=\"" << coordinate(canvas.px(v)) << "\"/>\n";
    }
    out << "</g>\n<g fill=\"#333333\" font-size=\"11\">\n";
    for (const double v : axis.ticks()) {
        // The extra 4 pixels lower the text's baseline, so that the digits sit centred on the grid
        // line.
        out << "<text x=\"" << coordinate(frame.left - 6) << "\" y=\"" << coordinate(canvas.py(v) + 4)
            << "\" text-anchor=\"end\">" << axis.label(v) << "</text>\n"
            << "<text x=\"" << coordinate(canvas.px(v)) << "\" y=\"" << coordinate(frame.bottom + 16)
            << "\" text-anchor=\"middle\">" << axis.label(v) << "</text>\n";
    }
    out << "</g>\n"
        << "<text x=\"" << coordinate((frame.left + frame.right) / 2) << "\" y=\"" << coordinate(frame.bottom + 40)
        << "\" text-anchor=\"middle\">observed share</text>\n"
        << "<text transform=\"translate(" << coordinate(left + 16) << "," << coordinate((frame.top + frame.bottom) / 2)
        << ") rotate(-90)\" text-anchor=\"middle\">predicted share</text>\n";

    out << "<g clip-path=\"url(#" << clip << ")\">\n"
        << "<line x1=\"" << coordinate(canvas.px(axis.low)) << "\" y1=\"" << coordinate(canvas.py(axis.low))
        << "\" x2=\"" << coordinate(canvas.px(axis.high)) << "\" y2=\"" << coordinate(canvas.py(axis.high))
        << "\" stroke=\"#555555\" stroke-width=\"1\" stroke-dasharray=\"5 4\"/>\n";
    // Bounds first, so that every point stays visible on top of them. A bound beyond the
    // picture is drawn to the frame's edge.
    for (const BacktestPoint& p : panel.points) {
        // NaN has to be dropped here, as clamping cannot turn it into a coordinate. Infinite
        // bounds pass and become finite below.
        if (!drawable(p) || std::isnan(p.lower) || std::isnan(p.upper)) {
            continue;
        }
        // With an axis from 0.1 to 0.6, a lower bound of minus infinity becomes -0.9, which is 488
        // pixels below the frame; the clip path hides the excess.
        const double lower = std::clamp(p.lower, axis.low - 1.0, axis.high + 1.0);
        const double upper = std::clamp(p.upper, axis.low - 1.0, axis.high + 1.0);
        out << "<line x1=\"" << coordinate(canvas.px(p.observed)) << "\" x2=\"" << coordinate(canvas.px(p.observed))
            << "\" y1=\"" << coordinate(canvas.py(lower)) << "\" y2=\"" << coordinate(canvas.py(upper))
            << "\" stroke=\"" << categoryColour(p.horizon - 1) << "\" stroke-opacity=\"" << kBoundOpacity
            << "\" stroke-width=\"2\"/>\n";
    }
    for (const BacktestPoint& p : panel.points) {
        // Horizons count from 1 and colours from 0, hence the subtraction; a horizon of 0 would
        // wrap around.
        if (drawable(p)) {
            out << "<circle cx=\"" << coordinate(canvas.px(p.observed)) << "\" cy=\""
                << coordinate(canvas.py(p.predicted)) << "\" r=\"3\" fill=\"" << categoryColour(p.horizon - 1)
                << "\"/>\n";
        }
    }
    out << "</g>\n<rect x=\"" << coordinate(frame.left) << "\" y=\"" << coordinate(frame.top) << "\" width=\""
        << coordinate(frame.right - frame.left) << "\" height=\"" << coordinate(frame.bottom - frame.top)
        << "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n</g>\n";
}

}  // namespace

void writeBacktestSvg(std::ostream& out, const BacktestPlot& plot) {
    // One scale for both axes of every panel, over the shares observed and predicted.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const BacktestPanel& panel : plot.panels) {
        for (const BacktestPoint& p : panel.points) {
            if (drawable(p)) {
                lo = std::min({lo, p.observed, p.predicted});
                hi = std::max({hi, p.observed, p.predicted});
            }
        }
    }
    // Still infinite when no point is drawable; an axis cannot be built from that, so the empty
    // panels get 0 to 1.
    if (!std::isfinite(lo)) {
        lo = 0.0;
        hi = 1.0;
    }
    // Bounds are not part of the range, so a very wide one cannot squeeze the points together.
    // Shares from 0.12 to 0.58 give a step of 0.1 and an axis from 0.1 to 0.6. The last argument
    // matters only when all values are nearly equal: 0.4 alone is widened to 0.35 to 0.45 before
    // rounding.
    const Axis axis = Axis::covering(lo, hi, 5, 0.0, std::max(0.05, 0.05 * std::fabs(lo)));

    // At least one, so that the division by perRow below is defined for a plot without panels.
    const std::size_t panels = std::max<std::size_t>(plot.panels.size(), 1);
    const std::size_t perRow = std::min(panels, kPanelsPerRow);
    // Rounds up: 4 panels make 2 rows of up to 3, a picture of 1140 by 710 pixels, with the fourth
    // panel at left 0 and top 380.
    const std::size_t rows = (panels + perRow - 1) / perRow;
    const double width = static_cast<double>(perRow) * kPanel + kLegendWidth;
    const double height = kTitleHeight + static_cast<double>(rows) * kPanel;

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"Helvetica, Arial, sans-serif\" "
        << "font-size=\"13\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << coordinate((width - kLegendWidth) / 2) << "\" y=\"30\" text-anchor=\"middle\" "
        << "font-size=\"17\" font-weight=\"bold\">" << escapeXml(plot.title) << "</text>\n";
    for (std::size_t i = 0; i < plot.panels.size(); ++i) {
        const double left = static_cast<double>(i % perRow) * kPanel;
        const double top = kTitleHeight + static_cast<double>(i / perRow) * kPanel;
        writePanel(out, plot.panels[i], i, axis, left, top);
    }

    // Legend: one colour per horizon, then the bounds and the diagonal.
    const double lx = static_cast<double>(perRow) * kPanel + 10;
    double ly = kTitleHeight + kPanelTop + 10;
    out << "<g font-size=\"12\">\n<text x=\"" << lx << "\" y=\"" << ly << "\" font-weight=\"bold\">horizon</text>\n";
    ly += 20;
    // The step follows each entry, so ly is the next free baseline when the loop ends: 3 horizons
    // use 114, 134 and 154 and leave 174.
    for (std::size_t h = 1; h <= std::min(plot.horizons, kLegendHorizons); ++h, ly += 20) {
        out << "<circle cx=\"" << lx + 8 << "\" cy=\"" << ly - 4 << "\" r=\"4\" fill=\"" << categoryColour(h - 1)
            << "\"/>\n<text x=\"" << lx + 20 << "\" y=\"" << ly << "\">" << h << " ahead</text>\n";
    }
    if (plot.horizons > kLegendHorizons) {
        out << "<text x=\"" << lx + 20 << "\" y=\"" << ly << "\">... to " << plot.horizons << " ahead</text>\n";
        ly += 20;
    }
    ly += 10;
    // Grey, because these two marks mean the same for each horizon.
    const std::string grey = "#555555";
    out << "<line x1=\"" << lx + 8 << "\" x2=\"" << lx + 8 << "\" y1=\"" << ly - 12 << "\" y2=\"" << ly + 4
        << "\" stroke=\"" << grey << "\" stroke-opacity=\"" << kBoundOpacity << "\" stroke-width=\"2\"/>\n"
        << "<text x=\"" << lx + 20 << "\" y=\"" << ly << "\">" << escapeXml(plot.bandLabel) << "</text>\n"
        << "<line x1=\"" << lx << "\" x2=\"" << lx + 16 << "\" y1=\"" << ly + 24 << "\" y2=\"" << ly + 12
        << "\" stroke=\"" << grey << "\" stroke-dasharray=\"5 4\"/>\n"
        << "<text x=\"" << lx + 20 << "\" y=\"" << ly + 22 << "\">perfect prediction</text>\n"
        << "</g>\n</svg>\n";
}

}  // namespace calyndra::cli
