/*
 * Checks the conversions between Calc's UNO values and the XlfOper values the functions work with,
 * in both directions. Arguments arrive as an Any, holding a single value or a sequence of rows,
 * and fromCalcArgument turns them into an XlfOper. Results go the other way through toCalcResult,
 * which gives a table of rows even for a single value. The helpers build UNO ranges for the first
 * direction and read typed cells out of the table for the second.
 */
#include "calc_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace calyndra::calc {
namespace {

using css::uno::Any;
using css::uno::Sequence;
using platform::XlErrorCode;
using platform::XlfOper;

// Each inner sequence takes the length of its own row, so the helper can also build ragged ranges
// and, from no rows, an empty one.
template <typename T>
Sequence<Sequence<T>> rows(const std::vector<std::vector<T>>& values) {
    Sequence<Sequence<T>> result(static_cast<sal_Int32>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        result.getArray()[i] = Sequence<T>(values[i].data(), static_cast<sal_Int32>(values[i].size()));
    }
    return result;
}

OUString text(const char* utf8) { return OUString::fromUtf8(utf8); }

struct ArgumentCase {
    const char* what;
    Any value;
    // Passed on as the second argument of fromCalcArgument; it marks a parameter that expects a
    // logical.
    bool logical;
    XlfOper expected;
};

TEST(CalcValues, ArgumentsBecomeWhatExcelWouldPass) {
    // A logical parameter turns 1 and 0 into TRUE and FALSE, but 2 stays a number. An empty text
    // stays a text as a lone argument and becomes an empty cell inside a range. Short rows are
    // filled up with empty cells to the longest row. The literal after "\x9c" is split because a
    // hex escape takes in every hex digit that follows, and "be" would be read as part of it.
    const std::vector<ArgumentCase> cases = {
        {"omitted", Any(), false, XlfOper::missing()},
        {"number", Any(2.5), false, XlfOper::number(2.5)},
        {"1 for a number argument", Any(1.0), false, XlfOper::number(1.0)},
        {"1 for a logical argument", Any(1.0), true, XlfOper::logical(true)},
        {"0 for a logical argument", Any(0.0), true, XlfOper::logical(false)},
        {"2 for a logical argument", Any(2.0), true, XlfOper::number(2.0)},
        {"text", Any(text("abc")), false, XlfOper::text("abc")},
        {"text of length zero", Any(OUString()), false, XlfOper::text("")},
        {"text beyond ASCII",
         Any(text("\xc3\x9c"
                  "ber")),
         false,
         XlfOper::text("\xc3\x9c"
                       "ber")},
        {"boolean", Any(true), false, XlfOper::logical(true)},
        {"integer", Any(sal_Int32(7)), false, XlfOper::number(7.0)},
        {"a kind no cell holds", Any(css::uno::Type()), false, XlfOper::error(XlErrorCode::Value)},
        {"range of anys", Any(rows<Any>({{Any(1.0), Any(OUString())}, {Any(text("x")), Any()}})), false,
         XlfOper::fromRows({{XlfOper::number(1.0), XlfOper::empty()}, {XlfOper::text("x"), XlfOper::empty()}})},
        {"range of doubles", Any(rows<double>({{1.0, 2.0}})), false,
         XlfOper::fromRows({{XlfOper::number(1.0), XlfOper::number(2.0)}})},
        {"range of texts", Any(rows<OUString>({{text("a")}, {OUString()}})), false,
         XlfOper::fromRows({{XlfOper::text("a")}, {XlfOper::empty()}})},
        {"ragged range", Any(rows<Any>({{Any(1.0), Any(2.0)}, {Any(3.0)}})), false,
         XlfOper::fromRows({{XlfOper::number(1.0), XlfOper::number(2.0)}, {XlfOper::number(3.0), XlfOper::empty()}})},
        {"range inside a range", Any(rows<Any>({{Any(rows<double>({{1.0}}))}})), false,
         XlfOper::fromRows({{XlfOper::error(XlErrorCode::Value)}})},
        {"empty range", Any(rows<Any>({})), false, XlfOper::array(0, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromCalcArgument(c.value, c.logical), c.expected) << c.what;
    }
}

// The result cell (i, j) as a double, or NaN where it is not one.
double number(const ResultTable& table, sal_Int32 i, sal_Int32 j) {
    double x = std::numeric_limits<double>::quiet_NaN();
    // Extraction with >>= fails when the Any holds a type that does not convert to double, such as
    // a text or a boolean. The NaN returned then equals nothing, so an EXPECT_EQ on it fails.
    return (table[i][j] >>= x) ? x : std::numeric_limits<double>::quiet_NaN();
}

std::string string(const ResultTable& table, sal_Int32 i, sal_Int32 j) {
    OUString s;
    // A failed extraction leaves s empty, and the function still returns. For cells expected to be
    // "", this check is what tells an empty text from a cell of another type.
    EXPECT_TRUE(table[i][j] >>= s) << "cell (" << i << ", " << j << ") is not a text";
    return OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr();
}

TEST(CalcValues, ResultsAreTablesOfNumbersAndTexts) {
    // Cell (1, 1) is deliberately never set: it must come out as an empty text and not as an Any
    // without a value.
    XlfOper result = XlfOper::array(2, 3);
    result.set(0, 0, XlfOper::number(0.1));
    result.set(0, 1, XlfOper::integer(-4));
    result.set(0, 2, XlfOper::logical(true));
    result.set(1, 0, XlfOper::text("Fit Error \xc3\x9c"));
    result.set(1, 2, XlfOper::error(XlErrorCode::NA));
    const ResultTable table = toCalcResult(result);
    ASSERT_EQ(table.getLength(), 2);
    ASSERT_EQ(table[0].getLength(), 3);
    ASSERT_EQ(table[1].getLength(), 3);
    EXPECT_EQ(number(table, 0, 0), 0.1);
    EXPECT_EQ(number(table, 0, 1), -4.0);
    EXPECT_EQ(number(table, 0, 2), 1.0);  // Calc would show a boolean as 0
    EXPECT_EQ(string(table, 1, 0), "Fit Error \xc3\x9c");
    EXPECT_EQ(string(table, 1, 1), "");
    // An error is passed as its spelling, so in the table it is a text like any other.
    EXPECT_EQ(string(table, 1, 2), "#N/A");
}

TEST(CalcValues, ASingleValueIsATableOfOneCell) {
    const ResultTable error = toCalcResult(XlfOper::text("Error: No observed data"));
    ASSERT_EQ(error.getLength(), 1);
    ASSERT_EQ(error[0].getLength(), 1);
    EXPECT_EQ(string(error, 0, 0), "Error: No observed data");

    // An array without cells still gives a table of one cell, which holds an empty text.
    const ResultTable nothing = toCalcResult(XlfOper::array(0, 0));
    ASSERT_EQ(nothing.getLength(), 1);
    ASSERT_EQ(nothing[0].getLength(), 1);
    EXPECT_EQ(string(nothing, 0, 0), "");

    // Calc shows NaN as #NUM!, as Excel does.
    EXPECT_TRUE(std::isnan(number(toCalcResult(XlfOper::number(std::nan(""))), 0, 0)));
}

}  // namespace
}  // namespace calyndra::calc
