/*
 * Checks how worksheet cells become integers, counts, flags, confidence levels, vectors and
 * matrices. Most tests run a table of cells through one reader and compare either the exact value
 * or the whole error message. The scalar readers are strict about the kind of cell and take the
 * first cell of a range, while the vector and matrix readers convert each element more freely. An
 * omitted argument is not an error: scalars fall back to a default and ranges come back empty.
 */
#include "addin/readers.hpp"

#include "numerics/check.hpp"
#include "support/worksheet_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::addin {
namespace {

using numerics::DataException;
using platform::XlErrorCode;
using platform::XlfOper;
using test_support::numberRange;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Makes a number cell, which the readers can tell apart from an integer cell even when the values
// are equal.
XlfOper num(double x) { return XlfOper::number(x); }

// T is the reader's own return type, so the expected values are compared without a change of width
// or sign.
template <typename T>
struct ReadCase {
    XlfOper value;
    T expected;
};

// The message is compared in full, so rewording an error in a reader means changing it here too.
struct FailureCase {
    XlfOper value;
    std::string message;
};

TEST(ReadIntTest, TruncatesTowardZeroAndDefaultsToZero) {
    // The limits apply to the truncated value: 2147483647.9 is accepted because it becomes
    // 2147483647. The lowest value is written as a subtraction since 2147483648, without its sign,
    // does not fit a 32-bit int. The last row shows that only the first cell of a range counts.
    const std::vector<ReadCase<std::int32_t>> cases = {
        {num(2.9), 2},
        {num(-0.5), 0},
        {num(-1.0), -1},
        {num(-2.9), -2},
        {num(2147483647.9), 2147483647},
        {num(-2147483648.9), -2147483647 - 1},
        {XlfOper::integer(-7), -7},
        {XlfOper::missing(), 0},
        {XlfOper::fromRows({{num(3.0), num(4.0)}}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value);
        EXPECT_EQ(readInt(c.value), c.expected);
    }
}

TEST(ReadIntTest, RefusesWhatIsNotA32BitNumber) {
    // The first two are the nearest whole numbers outside the 32-bit range. Logicals and numeric
    // text are refused here, although the range readers accept both.
    const std::vector<XlfOper> cases = {
        num(2147483648.0), num(-2147483649.0),     num(kNaN),          num(kInf),
        num(-kInf),        XlfOper::logical(true), XlfOper::text("3"),
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(testing::Message() << value);
        EXPECT_THAT([&] { readInt(value); }, ThrowsMessage<DataException>(StrEq("Expected a numerical value")));
    }
    // An empty cell is no scalar at all.
    EXPECT_THAT([] { readInt(XlfOper::empty()); },
                ThrowsMessage<std::runtime_error>(StrEq("Cannot convert to scalar value")));
}

TEST(ReadCountTest, TruncatesAndWrapsNegativesModulo2To64) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Truncation comes first, then the wrap: -2.5 becomes -2 and then 2^64 - 2, which is kMax - 1,
    // while -0.5 becomes 0 and does not wrap. 2^63 and -2^63 differ by 2^64 and so give the same
    // count. C++ leaves the direct conversion of a negative real such as -1.0 to an unsigned type
    // undefined, so a plain cast would not guarantee these results.
    const std::vector<ReadCase<std::uint64_t>> cases = {
        {num(2.5), 2},
        {num(0.0), 0},
        {num(-0.5), 0},
        {num(-1.0), kMax},
        {num(-2.5), kMax - 1},
        {num(0x1p63), std::uint64_t{1} << 63},
        {num(0x1p64 - 2048.0), kMax - 2047},  // the largest double below 2^64
        {num(-0x1p63), std::uint64_t{1} << 63},
        {XlfOper::integer(5), 5},
        {XlfOper::integer(-1), kMax},
        {XlfOper::missing(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value);
        EXPECT_EQ(readCount(c.value), c.expected);
    }
}

// NaN, infinities and reals outside [-2^63, 2^64) have no defined conversion to a
// 64-bit count; they are refused like any other non-number.
TEST(ReadCountTest, RefusesWhatHasNoCount) {
    // Doubles of this size are 2048 apart, so -2^63 - 1 would round back to -2^63, which is
    // accepted. Subtracting 4096 gives a value that is really below the limit.
    const std::vector<XlfOper> cases = {
        num(kNaN),          num(kInf), num(-kInf), num(0x1p64), num(-0x1p63 - 4096.0), XlfOper::logical(false),
        XlfOper::text("2"),
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(testing::Message() << value);
        EXPECT_THAT([&] { readCount(value); }, ThrowsMessage<DataException>(StrEq("Expected a numerical value")));
    }
}

TEST(ReadBoolTest, AcceptsOnlyLogicalsAndDefaultsToTrue) {
    EXPECT_TRUE(readBool(XlfOper::logical(true)));
    EXPECT_FALSE(readBool(XlfOper::logical(false)));
    EXPECT_TRUE(readBool(XlfOper::missing()));
    EXPECT_FALSE(readBool(XlfOper::fromRows({{XlfOper::logical(false), XlfOper::logical(true)}})));
    // Neither a nonzero number nor the text TRUE stands in for a logical.
    for (const auto& value : {num(1.0), XlfOper::integer(1), XlfOper::text("TRUE")}) {
        SCOPED_TRACE(testing::Message() << value);
        EXPECT_THAT([&] { readBool(value); }, ThrowsMessage<DataException>(StrEq("Expected a boolean value")));
    }
    // An error cell fails earlier than a cell of the wrong kind, as no scalar at all, and so has
    // the other message.
    EXPECT_THAT([] { readBool(XlfOper::error(XlErrorCode::Value)); },
                ThrowsMessage<std::runtime_error>(StrEq("Cannot convert to scalar value")));
}

TEST(ReadConfidenceLevelTest, AcceptsTheOpenUnitInterval) {
    EXPECT_EQ(readConfidenceLevel(num(0.9)), 0.9);
    EXPECT_EQ(readConfidenceLevel(num(0.999)), 0.999);
    EXPECT_EQ(readConfidenceLevel(XlfOper::missing()), 0.95);

    // The kind of cell is checked before the range: integer 0 is reported as not a number rather
    // than as too low. NaN needs a test of its own, because every ordered comparison with it is
    // false and it would pass both limits.
    const std::vector<FailureCase> failures = {
        {num(1.0), "Confidence level must be lower than 1"},
        {num(1.5), "Confidence level must be lower than 1"},
        {num(kInf), "Confidence level must be lower than 1"},
        {num(0.0), "Confidence level must be higher than 0"},
        {num(-3.0), "Confidence level must be higher than 0"},
        {num(kNaN), "Confidence level must be a number"},
        {XlfOper::logical(true), "Confidence level must be a number"},
        {XlfOper::text("0.9"), "Confidence level must be a number"},
        {XlfOper::integer(0), "Confidence level must be a number"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(testing::Message() << c.value);
        EXPECT_THAT([&] { readConfidenceLevel(c.value); }, ThrowsMessage<DataException>(StrEq(c.message)));
    }
}

TEST(ReadRealVectorTest, ReadsOneRowOrOneColumnInOrder) {
    const Eigen::VectorXd five{{1.0, 2.0, 3.0, 4.0, 5.0}};
    EXPECT_EQ(readRealVector(numberRange({{1.0, 2.0, 3.0, 4.0, 5.0}})), five);
    EXPECT_EQ(readRealVector(numberRange({{1.0}, {2.0}, {3.0}, {4.0}, {5.0}})), five);
    EXPECT_EQ(readRealVector(numberRange({{4.5}})), Eigen::VectorXd::Constant(1, 4.5));
    EXPECT_EQ(readRealVector(num(4.5)), Eigen::VectorXd::Constant(1, 4.5));
    // An error cell passed alone counts as nothing given, but the same cell inside a range makes
    // the read throw.
    for (const auto& nothing : {XlfOper::missing(), XlfOper::error(XlErrorCode::NA), XlfOper::empty()}) {
        SCOPED_TRACE(testing::Message() << nothing);
        EXPECT_EQ(readRealVector(nothing).size(), 0);
    }
    EXPECT_THAT([] { readRealVector(XlfOper::array(2, 3)); },
                ThrowsMessage<std::runtime_error>(StrEq("Expecting a vector range")));
}

TEST(ReadRealMatrixTest, KeepsTheShapeOfTheRange) {
    const XlfOper range = XlfOper::fromRows({{num(1.0), num(2.0), num(3.0)}, {num(4.0), num(5.0), num(6.0)}});
    const Eigen::MatrixXd expected{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
    EXPECT_EQ(readRealMatrix(range), expected);
    // The outer parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(readRealMatrix(numberRange({{1.0}, {2.0}})), Eigen::MatrixXd(Eigen::MatrixXd{{1.0}, {2.0}}));
    EXPECT_EQ(readRealMatrix(num(7.0)), Eigen::MatrixXd::Constant(1, 1, 7.0));
    EXPECT_EQ(readRealMatrix(XlfOper::missing()).size(), 0);
}

// Both range readers convert each element the platform's way.
TEST(RangeElementsTest, ConvertLikeTheHost) {
    // Logicals count as 1 and 0, and text is parsed with the spaces around it ignored.
    const XlfOper mixed = XlfOper::fromRows(
        {{XlfOper::logical(true), XlfOper::logical(false), XlfOper::integer(3), XlfOper::text(" 2.5 ")}});
    const Eigen::VectorXd expected{{1.0, 0.0, 3.0, 2.5}};
    EXPECT_EQ(readRealVector(mixed), expected);
    EXPECT_EQ(readRealMatrix(mixed), Eigen::MatrixXd(expected.transpose()));

    const std::vector<FailureCase> failures = {
        {XlfOper::empty(), "parameter is nil Conversion to Double"},
        {XlfOper::error(XlErrorCode::Div0), "parameter is error Conversion to Double"},
        {XlfOper::missing(), "parameter is missing Conversion to Double"},
        {XlfOper::text("abc"), "Cannot convert text \"abc\" to a number"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(testing::Message() << c.value);
        // A column of two cells suits both readers, so the shape is accepted and the second cell's
        // conversion is what fails. One bad cell rejects the whole range.
        const XlfOper range = XlfOper::fromRows({{num(1.0)}, {c.value}});
        EXPECT_THAT([&] { readRealVector(range); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)));
        EXPECT_THAT([&] { readRealMatrix(range); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)));
    }
}

}  // namespace
}  // namespace calyndra::addin
