// The backtest's picture: whatever the values, every coordinate it writes is a finite
// number, and every point that can be drawn is.
#include "plot/backtest_plot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Restarts one character after each hit, so overlapping marks would be counted too.
long count(const std::string& text, const std::string& mark) {
    long n = 0;
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        ++n;
    }
    return n;
}

TEST(BacktestPlotTest, WritesOnlyFiniteCoordinatesWhateverTheValues) {
    struct Case {
        const char* name;
        std::vector<BacktestPoint> points;
        long drawn;  // points that can be drawn
    };
    // The first two values of a point decide whether it is drawn: an infinity, a NaN or 1e300
    // there drops it. The same values in the two bounds that follow do not, so "bounds without
    // end" still draws 2.
    const std::vector<Case> cases = {
        {"plain shares", {{0.5, 0.48, 0.4, 0.6, 1}, {0.3, 0.33, 0.2, 0.4, 2}}, 2},
        {"bounds without end", {{0.5, 0.48, -kInf, kInf, 1}, {0.3, 0.33, kNaN, 1e300, 3}}, 2},
        {"shares past any sense", {{1e300, 0.5, 0.4, 0.6, 1}, {0.5, -kInf, 0.4, 0.6, 1}, {kNaN, 0.5, 0, 1, 2}}, 0},
        {"one value", {{0.5, 0.5, 0.5, 0.5, 1}}, 1},
        {"nothing", {}, 0},
    };
    // The character before must not be a letter, so a word that merely contains these letters does
    // not match.
    const std::regex nonFinite("(^|[^a-z])-?(nan|inf)", std::regex::icase);
    // The exponent belongs to the match; otherwise 1e300 would be read as 1 and 300 and pass the
    // limit below.
    const std::regex number("-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?", std::regex::icase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BacktestPlot plot;
        plot.title = "t <&>";
        plot.bandLabel = "90% bounds";
        plot.horizons = 3;
        // The second panel is empty in every case, so a panel without points must be written too
        // and add none to the count.
        plot.panels = {{"1. csm0", c.points}, {"2. mlr", {}}};
        std::ostringstream out;
        writeBacktestSvg(out, plot);
        const std::string svg = out.str();
        EXPECT_FALSE(std::regex_search(svg, nonFinite)) << svg;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), number); it != std::sregex_iterator(); ++it) {
            EXPECT_LT(std::fabs(std::stod(it->str())), 1e6) << it->str();
        }
        // Points are recognised by their radius of 3, so no other element of the picture may use
        // it.
        EXPECT_EQ(count(svg, "r=\"3\""), c.drawn);
        EXPECT_THAT(svg, ::testing::HasSubstr("t &lt;&amp;&gt;"));
        EXPECT_THAT(svg, ::testing::EndsWith("</svg>\n"));
    }
}

}  // namespace
}  // namespace calyndra::cli
