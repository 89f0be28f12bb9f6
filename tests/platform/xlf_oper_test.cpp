#include "platform/xlf_oper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::platform {
namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Kind = XlfOper::Kind;

struct KindCase {
    const char* name;
    XlfOper value;
    Kind kind;
    std::int32_t rows;
    std::int32_t columns;
};

TEST(XlfOperTest, KindAndShapeOfEveryKind) {
    // Text is 1 x 1 even when empty, while errors, missing values and empty cells have no elements
    // at all. An array keeps both dimensions even if one is zero.
    const std::vector<KindCase> cases = {
        {"number", XlfOper::number(2.5), Kind::Number, 1, 1},
        {"text", XlfOper::text("abc"), Kind::Text, 1, 1},
        {"empty text", XlfOper::text(""), Kind::Text, 1, 1},
        {"logical", XlfOper::logical(false), Kind::Logical, 1, 1},
        {"error", XlfOper::error(XlErrorCode::NA), Kind::Error, 0, 0},
        {"missing", XlfOper::missing(), Kind::Missing, 0, 0},
        {"default", XlfOper(), Kind::Missing, 0, 0},
        {"empty cell", XlfOper::empty(), Kind::Empty, 0, 0},
        {"integer", XlfOper::integer(-7), Kind::Integer, 1, 1},
        {"array", XlfOper::array(2, 3), Kind::Array, 2, 3},
        {"array without rows", XlfOper::array(0, 4), Kind::Array, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XlfOper& v = c.value;
        EXPECT_EQ(v.kind(), c.kind);
        EXPECT_EQ(v.rows(), c.rows);
        EXPECT_EQ(v.columns(), c.columns);
        // The order must follow the enumerators of Kind, since the index k is compared with the
        // kind's number: for an Integer only tests[6], isInteger, may be true.
        const std::vector<bool> tests = {v.isNumber(),  v.isText(),  v.isLogical(), v.isError(),
                                         v.isMissing(), v.isEmpty(), v.isInteger(), v.isArray()};
        for (std::size_t k = 0; k < tests.size(); ++k) {
            EXPECT_EQ(tests[k], k == static_cast<std::size_t>(c.kind)) << "kind test " << k;
        }
    }
}

TEST(XlfOperTest, ErrorValuesKeepTheirCodeAndLiteral) {
    const std::vector<std::pair<XlErrorCode, std::string>> cases = {
        {XlErrorCode::Null, "#NULL!"}, {XlErrorCode::Div0, "#DIV/0!"}, {XlErrorCode::Value, "#VALUE!"},
        {XlErrorCode::Ref, "#REF!"},   {XlErrorCode::Name, "#NAME?"},  {XlErrorCode::Num, "#NUM!"},
        {XlErrorCode::NA, "#N/A"},
    };
    for (const auto& [code, literal] : cases) {
        EXPECT_EQ(errorText(code), literal);
        EXPECT_EQ(XlfOper::error(code).errorCode(), code);
    }
    EXPECT_THROW(XlfOper::number(1.0).errorCode(), std::logic_error);
}

// Distinct values at (0, 1) and (1, 0) catch a row/column mix-up in the element index.
TEST(XlfOperTest, ArrayElementsAreSetAndReadByRowAndColumn) {
    XlfOper a = XlfOper::array(2, 3);
    EXPECT_TRUE(a.at(1, 2).isEmpty());
    a.set(0, 1, XlfOper::number(1.0));
    a.set(1, 0, XlfOper::text("x"));
    a.set(1, 2, XlfOper::logical(true));
    EXPECT_EQ(a.at(0, 1), XlfOper::number(1.0));
    EXPECT_EQ(a.at(1, 0), XlfOper::text("x"));
    EXPECT_EQ(a.at(1, 2), XlfOper::logical(true));
    EXPECT_TRUE(a.at(0, 0).isEmpty());
    EXPECT_TRUE(a.at(0, 2).isEmpty());

    EXPECT_EQ(XlfOper::fromRows({{XlfOper::number(1.0), XlfOper::text("x"), XlfOper::empty()},
                                 {XlfOper::number(2.0), XlfOper::number(3.0), XlfOper::logical(true)}})
                  .at(1, 2),
              XlfOper::logical(true));
}

TEST(XlfOperTest, ElementAccessOutsideTheValueThrows) {
    XlfOper a = XlfOper::array(2, 3);
    // Row and column have to be checked one by one. In row order (0, 3) of a 2 x 3 array would be
    // element 0 * 3 + 3 = 3, which exists but is (1, 0).
    for (const auto& [r, c] : std::vector<std::pair<int, int>>{{2, 0}, {0, 3}, {-1, 0}, {0, -1}, {1, 3}}) {
        SCOPED_TRACE(testing::Message() << "(" << r << ", " << c << ")");
        EXPECT_THROW(a.at(r, c), std::out_of_range);
        EXPECT_THROW(a.set(r, c, XlfOper::number(1.0)), std::out_of_range);
    }
    EXPECT_THAT([&] { a.at(2, 0); },
                ThrowsMessage<std::out_of_range>(StrEq("XlfOper: element (2, 0) is outside a value of 2 x 3")));

    // A single value is its own element (0, 0); a value of 0 x 0 has none.
    const XlfOper x = XlfOper::number(4.0);
    // The addresses are compared to show that at returns the value itself, not a copy.
    EXPECT_EQ(&x.at(0, 0), &x);
    EXPECT_THROW(x.at(0, 1), std::out_of_range);
    EXPECT_THROW(XlfOper::missing().at(0, 0), std::out_of_range);
    EXPECT_THROW(XlfOper::error(XlErrorCode::NA).at(0, 0), std::out_of_range);
    EXPECT_THROW(XlfOper::array(0, 4).at(0, 0), std::out_of_range);
}

TEST(XlfOperTest, ArraysHoldOnlySingleValuesAndStayWithinTheWorksheet) {
    XlfOper a = XlfOper::array(1, 1);
    EXPECT_THROW(a.set(0, 0, XlfOper::array(1, 1)), std::invalid_argument);
    XlfOper x = XlfOper::number(1.0);
    // A single value can be read at (0, 0) but not set there.
    EXPECT_THROW(x.set(0, 0, XlfOper::number(2.0)), std::logic_error);
    EXPECT_THROW(XlfOper::fromRows({{XlfOper::number(1.0)}, {XlfOper::number(1.0), XlfOper::number(2.0)}}),
                 std::invalid_argument);

    // A negative size is an invalid argument, a size above the limit a length error.
    EXPECT_THROW(XlfOper::array(-1, 1), std::invalid_argument);
    EXPECT_THROW(XlfOper::array(1, -1), std::invalid_argument);
    EXPECT_THAT([] { XlfOper::array(kMaxArrayRows + 1, 1); },
                ThrowsMessage<std::length_error>(StrEq(
                    "XlfOper: an array of 1048577 x 1 exceeds the worksheet limit of 1048576 rows and 16384 columns")));
    EXPECT_THROW(XlfOper::array(1, kMaxArrayColumns + 1), std::length_error);

    // The limits are inclusive, so the last valid index is the limit less one.
    const XlfOper tallest = XlfOper::array(kMaxArrayRows, 1);
    EXPECT_TRUE(tallest.at(kMaxArrayRows - 1, 0).isEmpty());
    const XlfOper widest = XlfOper::array(1, kMaxArrayColumns);
    EXPECT_TRUE(widest.at(0, kMaxArrayColumns - 1).isEmpty());
}

TEST(XlfOperTest, CopiesAreDeep) {
    XlfOper original = XlfOper::fromRows({{XlfOper::text("label"), XlfOper::number(1.0)}});
    XlfOper copy = original;
    // Both a text and a number are changed in the copy; the original would change too if the
    // elements were shared.
    copy.set(0, 0, XlfOper::text("changed"));
    copy.set(0, 1, XlfOper::number(2.0));
    EXPECT_EQ(original.at(0, 0), XlfOper::text("label"));
    EXPECT_EQ(original.at(0, 1), XlfOper::number(1.0));

    XlfOper assigned = XlfOper::number(0.0);
    assigned = original;
    EXPECT_EQ(assigned, original);
}

struct NumberCase {
    const char* name;
    XlfOper value;
    double expected;
};

TEST(XlfOperTest, ToDoubleConvertsEverySingleValue) {
    // The results are compared exactly, without a tolerance. The smallest 32-bit integer is
    // written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int and a minus sign is
    // applied only afterwards.
    const std::vector<NumberCase> cases = {
        {"number", XlfOper::number(-2.75), -2.75},
        {"true", XlfOper::logical(true), 1.0},
        {"false", XlfOper::logical(false), 0.0},
        {"integer", XlfOper::integer(-2147483647 - 1), -2147483648.0},
        {"text with spaces", XlfOper::text(" 2.5 "), 2.5},
        {"exponent", XlfOper::text("1e3"), 1000.0},
        {"capital exponent", XlfOper::text("2.5E-2"), 0.025},
        {"negative", XlfOper::text("-4"), -4.0},
        {"plus sign", XlfOper::text("+4"), 4.0},
        {"no leading digit", XlfOper::text(".5"), 0.5},
        {"one-cell array", XlfOper::fromRows({{XlfOper::integer(3)}}), 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toDouble(), c.expected);
    }
}

struct FailureCase {
    const char* name;
    XlfOper value;
    std::string message;
};

TEST(XlfOperTest, ToDoubleRefusesWhatIsNotANumber) {
    // An array of one cell is converted as that cell, so an empty one is reported as nil and not
    // as array. Texts are quoted as given, outer spaces included. The C function strtod would
    // accept nan, inf and 0x10, so a parser built on it needs its own checks; 1e-999 is refused
    // rather than rounded to zero.
    const std::vector<FailureCase> cases = {
        {"error", XlfOper::error(XlErrorCode::Div0), "parameter is error Conversion to Double"},
        {"missing", XlfOper::missing(), "parameter is missing Conversion to Double"},
        {"empty cell", XlfOper::empty(), "parameter is nil Conversion to Double"},
        {"array", XlfOper::array(1, 2), "parameter is array Conversion to Double"},
        {"one-cell array of an empty cell", XlfOper::array(1, 1), "parameter is nil Conversion to Double"},
        {"word", XlfOper::text("abc"), "Cannot convert text \"abc\" to a number"},
        {"empty text", XlfOper::text(""), "Cannot convert text \"\" to a number"},
        {"spaces only", XlfOper::text("   "), "Cannot convert text \"   \" to a number"},
        {"overflow", XlfOper::text("1e999"), "Cannot convert text \"1e999\" to a number"},
        {"underflow", XlfOper::text("1e-999"), "Cannot convert text \"1e-999\" to a number"},
        {"nan", XlfOper::text("nan"), "Cannot convert text \"nan\" to a number"},
        {"inf", XlfOper::text("inf"), "Cannot convert text \"inf\" to a number"},
        {"-infinity", XlfOper::text("-infinity"), "Cannot convert text \"-infinity\" to a number"},
        {"hexadecimal", XlfOper::text("0x10"), "Cannot convert text \"0x10\" to a number"},
        {"trailing letters", XlfOper::text("2.5abc"), "Cannot convert text \"2.5abc\" to a number"},
        {"two signs", XlfOper::text("+-4"), "Cannot convert text \"+-4\" to a number"},
        {"inner space", XlfOper::text("1 000"), "Cannot convert text \"1 000\" to a number"},
        {"decimal comma", XlfOper::text("2,5"), "Cannot convert text \"2,5\" to a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { c.value.toDouble(); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)));
    }
}

TEST(XlfOperTest, ToIntTruncatesNumbersThatFit) {
    EXPECT_EQ(XlfOper::number(2.9).toInt(), 2);
    EXPECT_EQ(XlfOper::number(-2.9).toInt(), -2);
    // The range applies after truncation: 2147483647.5 becomes 2147483647 and fits, while
    // 2147483648.0 below does not. The accepted numbers lie strictly between -2147483649 and
    // 2147483648.
    EXPECT_EQ(XlfOper::number(2147483647.5).toInt(), 2147483647);
    EXPECT_EQ(XlfOper::number(-2147483648.5).toInt(), -2147483647 - 1);
    EXPECT_EQ(XlfOper::text(" 12 ").toInt(), 12);
    EXPECT_EQ(XlfOper::logical(true).toInt(), 1);
    EXPECT_EQ(XlfOper::integer(-5).toInt(), -5);

    const std::vector<FailureCase> failures = {
        {"too large", XlfOper::number(2147483648.0), "Cannot convert 2147483648 to a 32-bit integer"},
        {"too small", XlfOper::number(-2147483649.0), "Cannot convert -2147483649 to a 32-bit integer"},
        {"nan", XlfOper::number(std::numeric_limits<double>::quiet_NaN()), "Cannot convert nan to a 32-bit integer"},
        {"missing", XlfOper::missing(), "parameter is missing Conversion to Int"},
        {"word", XlfOper::text("x"), "Cannot convert text \"x\" to a number"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { c.value.toInt(); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)));
    }
}

TEST(XlfOperTest, ToBoolAndToString) {
    EXPECT_TRUE(XlfOper::logical(true).toBool());
    EXPECT_FALSE(XlfOper::number(0.0).toBool());
    // The number is tested against zero without truncation; toInt would make -0.5 a 0 and so
    // false.
    EXPECT_TRUE(XlfOper::number(-0.5).toBool());
    EXPECT_TRUE(XlfOper::integer(2).toBool());
    // Outer spaces and letter case are ignored, but a word such as yes is refused.
    EXPECT_TRUE(XlfOper::text(" true ").toBool());
    EXPECT_FALSE(XlfOper::text("False").toBool());
    EXPECT_THAT([] { XlfOper::text("yes").toBool(); },
                ThrowsMessage<std::runtime_error>(StrEq("Cannot convert text \"yes\" to a logical value")));
    EXPECT_THAT([] { XlfOper::empty().toBool(); },
                ThrowsMessage<std::runtime_error>(StrEq("parameter is nil Conversion to Bool")));

    EXPECT_EQ(XlfOper::text("abc").toString(), "abc");
    // 0.1 is written in its short form, not with the 17 digits of 0.10000000000000001, and a whole
    // number has no decimal point.
    EXPECT_EQ(XlfOper::number(0.1).toString(), "0.1");
    EXPECT_EQ(XlfOper::number(2.0).toString(), "2");
    EXPECT_EQ(XlfOper::integer(-12).toString(), "-12");
    EXPECT_EQ(XlfOper::logical(false).toString(), "FALSE");
    // An error does not turn into its literal here; errorText gives #REF!.
    EXPECT_THAT([] { XlfOper::error(XlErrorCode::Ref).toString(); },
                ThrowsMessage<std::runtime_error>(StrEq("parameter is error Conversion to String")));
}

TEST(XlfOperTest, EqualityComparesKindAndPayload) {
    EXPECT_EQ(XlfOper::number(1.0), XlfOper::number(1.0));
    EXPECT_NE(XlfOper::number(1.0), XlfOper::integer(1));
    EXPECT_NE(XlfOper::number(1.0), XlfOper::logical(true));
    EXPECT_NE(XlfOper::text(""), XlfOper::empty());
    EXPECT_NE(XlfOper::empty(), XlfOper::missing());
    EXPECT_NE(XlfOper::error(XlErrorCode::NA), XlfOper::error(XlErrorCode::Num));
    // Both arrays hold two empty cells, so the shape alone makes them differ.
    EXPECT_NE(XlfOper::array(1, 2), XlfOper::array(2, 1));
}

}  // namespace
}  // namespace calyndra::platform
