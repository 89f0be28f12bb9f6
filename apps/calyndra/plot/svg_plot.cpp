/*
 * Draws one complete picture of time series with bands, curves and points as SVG text on an output
 * stream. The data's range fixes the two axes, the axes and the frame make the canvas, and from
 * then on each data value reaches the output through that canvas. SVG paints in document order, so
 * the order of the writes decides what covers what. Bands and curves are split into runs of
 * drawable values, which turns unusable values into gaps instead of broken shapes. A category
 * keeps its colour in all passes because its index alone selects it.
 */
#include "plot/svg_plot.hpp"

#include "plot/svg_canvas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <sstream>
#include <vector>

namespace calyndra::cli {

namespace {

// The plot area between these edges is 640 by 470 pixels.
constexpr double kWidth = 900;
constexpr double kHeight = 600;
constexpr double kLeft = 80;     // room for the y tick labels and the axis label
constexpr double kRight = 720;   // the legend sits to the right of the plot area
constexpr double kTop = 60;      // room for the title
constexpr double kBottom = 530;  // room for the x tick labels and the axis label
constexpr double kBandOpacity = 0.18;
// The clip keeps stray values inside the frame but lets points on its edge show whole.
constexpr double kClipMargin = 6;

// Runs of consecutive indices whose values can all be drawn.
template <typename Finite, typename Visit>
void forEachPlottableRun(std::size_t n, Finite finite, Visit visit) {
    // Runs are half-open. If index 2 of four cannot be drawn, the visits are [0, 2) and [3, 4).
    std::size_t start = 0;
    while (start < n) {
        while (start < n && !finite(start)) {
            ++start;
        }
        std::size_t end = start;
        while (end < n && finite(end)) {
            ++end;
        }
        // Empty when unusable values reach to the end, as start is then already n.
        if (end > start) {
            visit(start, end);
        }
        start = end;
    }
}

// Draws each run as one closed polygon. The shortest of the three lists sets the length, so a
// category whose curves were not filled yet writes nothing.
void writeBand(std::ostream& out, const Canvas& canvas, const PlotCategory& c, const std::string& colour) {
    const std::size_t n = std::min({c.curveTimes.size(), c.lower.size(), c.upper.size()});
    forEachPlottableRun(
        n,
        [&](std::size_t i) {
            return isPlottable(c.curveTimes[i]) && isPlottable(c.lower[i]) && isPlottable(c.upper[i]);
        },
        [&](std::size_t begin, std::size_t end) {
            out << "<polygon fill=\"" << colour << "\" fill-opacity=\"" << kBandOpacity
                << "\" stroke=\"none\" points=\"";
            // Along the upper bound from left to right, then back along the lower one, so that the
            // outline does not cross itself.
            for (std::size_t i = begin; i < end; ++i) {
                out << canvas.point(c.curveTimes[i], c.upper[i]) << ' ';
            }
            // The test comes before the decrement, so the body sees end - 1 down to begin, and the
            // unsigned index is not tested against a negative value when begin is 0.
            for (std::size_t i = end; i-- > begin;) {
                out << canvas.point(c.curveTimes[i], c.lower[i]) << ' ';
            }
            out << "\"/>\n";
        });
}

// Solid up to the last observation, dashed beyond; the point where they meet is in both.
void writeCurve(std::ostream& out, const Canvas& canvas, const PlotCategory& c, const std::string& colour,
                double lastObserved) {
    const std::size_t n = std::min(c.curveTimes.size(), c.curve.size());
    forEachPlottableRun(
        n, [&](std::size_t i) { return isPlottable(c.curveTimes[i]) && isPlottable(c.curve[i]); },
        [&](std::size_t begin, std::size_t end) {
            std::ostringstream solid;
            std::ostringstream dashed;
            std::size_t solidPoints = 0;
            std::size_t dashedPoints = 0;
            for (std::size_t i = begin; i < end; ++i) {
                const std::string p = canvas.point(c.curveTimes[i], c.curve[i]) + " ";
                // With times 2000, 2005, 2010 and 2015 and the last observation in 2007, the solid
                // line holds 2000 and 2005 and the dashed one 2005, 2010 and 2015. The shared
                // point closes the gap between them. This relies on increasing times, and a run
                // that ends at the last observed point starts no dashed part.
                const bool before = c.curveTimes[i] <= lastObserved;
                const bool nextAfter = i + 1 < end && c.curveTimes[i + 1] > lastObserved;
                if (before) {
                    solid << p;
                    ++solidPoints;
                }
                if (!before || nextAfter) {
                    dashed << p;
                    ++dashedPoints;
                }
            }
            const auto polyline = [&](const std::ostringstream& points, std::size_t count, const char* dash) {
                // A single point makes no line, so a part with fewer than two is left out.
                if (count >= 2) {
                    out << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"2\"" << dash
                        << " points=\"" << points.str() << "\"/>\n";
                }
            };
            polyline(solid, solidPoints, "");
            polyline(dashed, dashedPoints, " stroke-dasharray=\"7 4\"");
        });
}

}  // namespace

std::string categoryColour(std::size_t k) {
    static constexpr std::array<const char*, 10> kPalette{"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                                          "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};
    // The index is also the horizon minus one in the backtest picture, so a change to the palette
    // recolours both kinds of plot.
    if (k < kPalette.size()) {
        return kPalette[k];
    }
    // Golden-angle hues at a fixed saturation and lightness, converted from HSL.
    const double hue = std::fmod(static_cast<double>(k) * 137.508, 360.0) / 60.0;
    // Chroma, second and the offset are the usual HSL terms for a lightness of 0.45. The offset of
    // 0.2 is added to all three channels, which keeps them between 0.2 and 0.7. Index 10 gives a
    // hue of 295.08 degrees, sector 4 and a second of 0.459, so blue is 0.7, red 0.659 and green
    // 0.2: "#a833b2".
    const double chroma = 0.5;
    const double second = chroma * (1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0));
    const double lightnessOffset = 0.45 - chroma / 2.0;
    double rgb[3] = {0, 0, 0};
    const int sector = static_cast<int>(hue);
    // For each sixth of the colour wheel, the channel (0 red, 1 green, 2 blue) that gets the full
    // chroma and the one that gets the partial value; the third stays at 0.
    const int primary[6] = {0, 1, 1, 2, 2, 0};
    const int secondary[6] = {1, 0, 2, 1, 0, 2};
    rgb[primary[sector % 6]] = chroma;
    rgb[secondary[sector % 6]] = second;
    // Exactly "#rrggbb" and the terminating zero; channels of at most 178 need no more than two
    // hex digits.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", static_cast<unsigned>((rgb[0] + lightnessOffset) * 255),
                  static_cast<unsigned>((rgb[1] + lightnessOffset) * 255),
                  static_cast<unsigned>((rgb[2] + lightnessOffset) * 255));
    return buffer;
}

// Measures the data, sets up the axes, then writes the document from back to front: grid, labels,
// bands, curves, points, frame and legend. An empty plot still gives a complete picture with axes
// from 0 to 1.
void writeSvg(std::ostream& out, const Plot& plot) {
    double tMin = std::numeric_limits<double>::infinity();
    double tMax = -tMin;
    double vMin = tMin;
    double vMax = -tMin;
    // Skips the values that the drawing skips too, so they cannot distort the scale. An untouched
    // range stays at plus and minus infinity, which the checks below rely on.
    const auto include = [](double& lo, double& hi, double v) {
        if (isPlottable(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    for (const auto& c : plot.categories) {
        for (const double t : c.observedTimes)
            include(tMin, tMax, t);
        for (const double t : c.curveTimes)
            include(tMin, tMax, t);
        // The bounds count here, so the bands fit inside the frame, unlike in the backtest
        // picture, where they are cut.
        for (const auto* values : {&c.observedShares, &c.curve, &c.lower, &c.upper}) {
            for (const double v : *values)
                include(vMin, vMax, v);
        }
    }
    // No drawable time was found, and tMax is then minus infinity, so both ends are replaced
    // together.
    if (!std::isfinite(tMin)) {
        tMin = 0.0;
        tMax = 1.0;
    }
    if (!std::isfinite(vMin)) {
        vMin = 0.0;
        vMax = 1.0;
    }
    // Times are mostly years: whole-year ticks unless the times span less than two years.
    const Axis x = Axis::covering(tMin, tMax, 8, tMax - tMin >= 2 || tMax == tMin ? 1.0 : 0.0, 1.0);
    // Values from 0.03 to 0.62 give a step of 0.1 and an axis from 0 to 0.7. The padding applies
    // only when the values are nearly equal; it is 0.05 or 5 percent of the value, whichever is
    // larger, so that it still shows for large values.
    const Axis y = Axis::covering(vMin, vMax, 6, 0.0, std::max(0.05, 0.05 * std::fabs(vMin)));
    // The frame takes left, right, top, bottom in this order. The canvas turns the vertical
    // direction round, since SVG's y grows downwards.
    const Canvas canvas(x, y, Frame{kLeft, kRight, kTop, kBottom});

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << kWidth << "\" height=\"" << kHeight
        << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight << "\" font-family=\"Helvetica, Arial, sans-serif\" "
        << "font-size=\"13\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<defs><clipPath id=\"plot-area\"><rect x=\"" << kLeft - kClipMargin << "\" y=\"" << kTop - kClipMargin
        << "\" width=\"" << kRight - kLeft + 2 * kClipMargin << "\" height=\"" << kBottom - kTop + 2 * kClipMargin
        << "\"/></clipPath></defs>\n"
        << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"32\" text-anchor=\"middle\" font-size=\"17\" "
        << "font-weight=\"bold\">" << escapeXml(plot.title) << "</text>\n";

    // Grid, ticks and their labels.
    out << "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    // Lines and labels loop over the same ticks, so each line has its label. An axis of more than
    // 100 steps yields no ticks and leaves the grid empty.
    for (const double v : y.ticks()) {
        out << "<line x1=\"" << kLeft << "\" x2=\"" << kRight << "\" y1=\"" << coordinate(canvas.py(v)) << "\" y2=\""
            << coordinate(canvas.py(v)) << "\"/>\n";
    }
    for (const double t : x.ticks()) {
        out << "<line y1=\"" << kTop << "\" y2=\"" << kBottom << "\" x1=\"" << coordinate(canvas.px(t)) << "\" x2=\""
            << coordinate(canvas.px(t)) << "\"/>\n";
    }
    out << "</g>\n<g fill=\"#333333\">\n";
    for (const double v : y.ticks()) {
        out << "<text x=\"" << kLeft - 8 << "\" y=\"" << coordinate(canvas.py(v) + 4) << "\" text-anchor=\"end\">"
            << y.label(v) << "</text>\n";
    }
    for (const double t : x.ticks()) {
        out << "<text x=\"" << coordinate(canvas.px(t)) << "\" y=\"" << kBottom + 20 << "\" text-anchor=\"middle\">"
            << x.label(t) << "</text>\n";
    }
    out << "</g>\n"
        << "<text x=\"" << (kLeft + kRight) / 2 << "\" y=\"" << kBottom + 50 << "\" text-anchor=\"middle\">"
        << escapeXml(plot.xLabel) << "</text>\n"
        << "<text transform=\"translate(24," << (kTop + kBottom) / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
        << escapeXml(plot.yLabel) << "</text>\n";

    // Bands first, so that lines and points stay visible on top of every band.
    out << "<g clip-path=\"url(#plot-area)\">\n";
    // Each layer is a loop of its own over all categories; with a single loop, a later category's
    // band would cover an earlier one's curve and points.
    for (std::size_t k = 0; k < plot.categories.size(); ++k) {
        writeBand(out, canvas, plot.categories[k], categoryColour(k));
    }
    for (std::size_t k = 0; k < plot.categories.size(); ++k) {
        writeCurve(out, canvas, plot.categories[k], categoryColour(k), plot.lastObservedTime);
    }
    for (std::size_t k = 0; k < plot.categories.size(); ++k) {
        const auto& c = plot.categories[k];
        // Stops at the shorter list, so a time without a share is not read past the end.
        for (std::size_t i = 0; i < std::min(c.observedTimes.size(), c.observedShares.size()); ++i) {
            if (isPlottable(c.observedTimes[i]) && isPlottable(c.observedShares[i])) {
                // The radius of 4 and half the outline stay within the clip margin of 6. The white
                // outline keeps overlapping points apart.
                out << "<circle cx=\"" << coordinate(canvas.px(c.observedTimes[i])) << "\" cy=\""
                    << coordinate(canvas.py(c.observedShares[i])) << "\" r=\"4\" fill=\"" << categoryColour(k)
                    << "\" stroke=\"white\" stroke-width=\"1\"/>\n";
            }
        }
    }
    // The clipped group ends before the frame is drawn, so the frame lies on top of whatever
    // reaches its edge.
    out << "</g>\n"
        << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft << "\" height=\""
        << kBottom - kTop << "\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1\"/>\n";

    // Legend: one entry per category, then what the marks mean.
    double ly = kTop + 10;
    const double lx = kRight + 20;
    // Swatch, line and dot are all centred 2 pixels above ly, so they look like a small piece of
    // the plot. Three categories use 70, 92 and 114 and leave ly at 136 for the key below.
    for (std::size_t k = 0; k < plot.categories.size(); ++k, ly += 22) {
        const std::string colour = categoryColour(k);
        out << "<rect x=\"" << lx << "\" y=\"" << ly - 9 << "\" width=\"24\" height=\"14\" fill=\"" << colour
            << "\" fill-opacity=\"" << kBandOpacity << "\"/>\n"
            << "<line x1=\"" << lx << "\" x2=\"" << lx + 24 << "\" y1=\"" << ly - 2 << "\" y2=\"" << ly - 2
            << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n"
            << "<circle cx=\"" << lx + 12 << "\" cy=\"" << ly - 2 << "\" r=\"4\" fill=\"" << colour
            << "\" stroke=\"white\" stroke-width=\"1\"/>\n"
            << "<text x=\"" << lx + 32 << "\" y=\"" << ly + 3 << "\">" << escapeXml(plot.categories[k].name)
            << "</text>\n";
    }
    ly += 14;
    // Grey, as this key explains the marks and not a category. Its dash pattern and band opacity
    // must stay the same as those of writeCurve and writeBand, or the key no longer matches the
    // plot.
    const std::string grey = "#555555";
    out << "<g font-size=\"12\" fill=\"" << grey << "\">\n"
        << "<circle cx=\"" << lx + 12 << "\" cy=\"" << ly - 4 << "\" r=\"4\" fill=\"" << grey << "\"/>\n"
        << "<text x=\"" << lx + 32 << "\" y=\"" << ly << "\">observed</text>\n"
        << "<line x1=\"" << lx << "\" x2=\"" << lx + 24 << "\" y1=\"" << ly + 18 << "\" y2=\"" << ly + 18
        << "\" stroke=\"" << grey << "\" stroke-width=\"2\"/>\n"
        << "<text x=\"" << lx + 32 << "\" y=\"" << ly + 22 << "\">fit</text>\n"
        << "<line x1=\"" << lx << "\" x2=\"" << lx + 24 << "\" y1=\"" << ly + 40 << "\" y2=\"" << ly + 40
        << "\" stroke=\"" << grey << "\" stroke-width=\"2\" stroke-dasharray=\"7 4\"/>\n"
        << "<text x=\"" << lx + 32 << "\" y=\"" << ly + 44 << "\">extrapolation</text>\n"
        << "<rect x=\"" << lx << "\" y=\"" << ly + 55 << "\" width=\"24\" height=\"14\" fill=\"" << grey
        << "\" fill-opacity=\"" << kBandOpacity << "\"/>\n"
        << "<text x=\"" << lx + 32 << "\" y=\"" << ly + 66 << "\">" << escapeXml(plot.bandLabel) << "</text>\n"
        << "</g>\n</svg>\n";
}

}  // namespace calyndra::cli
