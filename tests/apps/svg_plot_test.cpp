// The SVG plot: whatever the values, every coordinate it writes is a finite number, and
// what can be drawn still is; whatever the names, the picture is well-formed XML.
#include "plot/svg_plot.hpp"

#include "support/xml_check.hpp"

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

// The tests build small plots of one category, write them to a string and inspect the markup as
// text; nothing is rendered. The first test gives extreme values, then scans the numbers in the
// output and counts the circles drawn for observations. The second keeps the values ordinary and
// varies the bytes of the title, labels and category name, passing the output to an XML checker.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
// No double lies between 0 and this one, so an axis over that range cannot be divided into steps.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

std::string svgOf(const Plot& plot) {
    std::ostringstream out;
    writeSvg(out, plot);
    return out.str();
}

// The last four vectors run in parallel, one entry per curve time. All six have the same type, so
// swapped arguments would still compile.
Plot plotOf(std::vector<double> observedTimes, std::vector<double> observedShares, std::vector<double> curveTimes,
            std::vector<double> curve, std::vector<double> lower, std::vector<double> upper) {
    Plot plot;
    plot.title = "t";
    plot.lastObservedTime = 2005;
    PlotCategory& c = plot.categories.emplace_back();
    c.name = "a";
    c.observedTimes = std::move(observedTimes);
    c.observedShares = std::move(observedShares);
    c.curveTimes = std::move(curveTimes);
    c.curve = std::move(curve);
    c.lower = std::move(lower);
    c.upper = std::move(upper);
    return plot;
}

// Observation points are the circles of the category's colour, less its legend entry's.
long observationPoints(const std::string& svg) {
    const std::string mark = "r=\"4\" fill=\"" + categoryColour(0) + "\"";
    // The legend's circle brings this to 0. Markup without a matching circle, for example after a
    // change in the order of its attributes, gives -1, which no case expects.
    long count = -1;
    for (std::size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        ++count;
    }
    return count;
}

TEST(SvgPlotTest, WritesOnlyFiniteCoordinatesWhateverTheValues) {
    struct Case {
        const char* name;
        Plot plot;
        long points;  // observations that can be drawn
    };
    // In the first case the times span 2e308, more than a double can hold, so a plain maximum
    // minus minimum would be infinite; the observation at -1e308 is not drawn, which leaves 2
    // points. In the fourth, 2000 + 1e-12 is still a different double from 2000, but 0.5 + 1e-17
    // rounds back to 0.5, and both points must be drawn all the same.
    const std::vector<Case> cases = {
        {"times at both ends of the double range",
         plotOf({2000, 2005, -1e308}, {0.5, 0.4, 0.3}, {2000, 2005, 1e308, kMax}, {0.5, 0.4, 0.2, 0.1},
                {0.4, 0.3, 0.1, 0}, {0.6, 0.5, 0.3, 0.2}),
         2},
        {"shares and bounds past any sense",
         plotOf({2000, 2005}, {0.5, 1e300}, {2000, 2005, 2010}, {0.5, -1e308, kInf}, {-kInf, 0.3, kNaN},
                {1.9e143, 0.5, 0.6}),
         1},
        {"one far time", plotOf({1e300}, {0.5}, {1e300}, {0.5}, {0.4}, {0.6}), 0},
        {"values closer than any step",
         plotOf({2000, 2000 + 1e-12}, {0.5, 0.5 + 1e-17}, {0, kTiny}, {kTiny, 0}, {0, 0}, {kTiny, kTiny}), 2},
        {"nothing finite", plotOf({kNaN}, {kInf}, {kNaN, kInf}, {kNaN, kNaN}, {-kInf, kNaN}, {kInf, kNaN}), 0},
    };
    // The character before must not be a letter, so a word that merely contains these letters
    // passes. One that starts with them would match, so the plot's own texts must avoid such
    // words.
    const std::regex nonFinite("(^|[^a-z])-?(nan|inf)", std::regex::icase);
    // Without the exponent part, 1.9e143 would be read as 1.9 and 143, and both would pass the
    // limit below.
    const std::regex number("-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?", std::regex::icase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = svgOf(c.plot);
        EXPECT_FALSE(std::regex_search(svg, nonFinite)) << svg;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), number); it != std::sregex_iterator(); ++it) {
            // A finite but huge coordinate fails here too, and one beyond the range of double
            // makes std::stod throw.
            EXPECT_LT(std::fabs(std::stod(it->str())), 1e6) << it->str();
        }
        EXPECT_EQ(observationPoints(svg), c.points);
        EXPECT_THAT(svg, ::testing::EndsWith("</svg>\n"));
    }
}

TEST(SvgPlotTest, EveryTextIsWellFormedXmlWhateverItsBytes) {
    // The check would have caught what such names once gave: a raw Latin-1 byte, a bare '&'.
    EXPECT_NE(test_support::xmlProblem("<svg><text>propri\xE9taire</text></svg>"), "");
    EXPECT_NE(test_support::xmlProblem("<svg><text>a & b</text></svg>"), "");

    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // Malformed bytes are replaced one by one, so the two bytes of a cut sequence give two marks,
    // while each three-byte noncharacter gives one. The explicit length 11 keeps the text after
    // the NUL, where a plain literal would end; 0x7F stays because XML allows it.
    const std::vector<Case> cases = {
        {"markup", "a&b <c> \"d\"", "a&amp;b &lt;c&gt; &quot;d&quot;"},
        {"UTF-8 kept", "propri\xC3\xA9taire \xE2\x82\xAC \xF0\x9F\x98\x80",
         "propri\xC3\xA9taire \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a Latin-1 byte", "propri\xE9taire", "propri" + r + "taire"},
        {"a sequence cut short", "x\xE2\x82", "x" + r + r},
        {"an overlong '<'", "\xC0\xBC", r + r},
        {"control characters", std::string("a\0b\x01\x1b[31mc\x7f", 11), "a" + r + "b" + r + r + "[31mc\x7f"},
        {"tab and line ends kept", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"the two noncharacters XML refuses", "\xEF\xBF\xBE\xEF\xBF\xBF", r + r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plot plot = plotOf({2000}, {0.5}, {2000}, {0.5}, {0.4}, {0.6});
        plot.title = "title " + c.text;
        plot.xLabel = plot.yLabel = plot.bandLabel = c.text;
        plot.categories[0].name = "name " + c.text;
        const std::string svg = svgOf(plot);
        EXPECT_EQ(test_support::xmlProblem(svg), "");
        // The brackets on both sides pin the element's whole text, so nothing may be added or
        // trimmed, and the prefix tells the title from the labels that hold the same text.
        EXPECT_THAT(svg, ::testing::HasSubstr(">title " + c.shown + "<"));
        EXPECT_THAT(svg, ::testing::HasSubstr(">name " + c.shown + "<"));
    }
}

}  // namespace
}  // namespace calyndra::cli
