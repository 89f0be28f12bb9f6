/*
 * Builds blocks of cells, lays them out in a result table and compares the worksheet array made
 * from it with a grid written by hand. A block is a list of rows that may differ in length, with
 * its label first. Appending puts a block at the table's cursor and moves the cursor right by the
 * block's width; newLine returns to the left, below the tallest block. toWorksheetArray then puts
 * a row on top whose first cell gives the size as text, fills uncovered cells with empty text and
 * refuses what the worksheet cannot hold.
 */
#include "addin/result_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::addin {
namespace {

using platform::XlfOper;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

SheetValue label(const std::string& text) { return SheetValue::text(text); }
SheetValue real(double x) { return SheetValue::real(x); }

// Every cell of the array against a grid of expected cells, with both printed on a
// mismatch.
void expectArray(const XlfOper& actual, const std::vector<std::vector<XlfOper>>& expected) {
    // The ASSERTs leave this helper before expected or row is indexed out of range, but they
    // return only from here: the calling test goes on.
    ASSERT_EQ(actual.rows(), static_cast<std::int32_t>(expected.size()));
    for (std::int32_t r = 0; r < actual.rows(); ++r) {
        const auto& row = expected[static_cast<std::size_t>(r)];
        ASSERT_EQ(actual.columns(), static_cast<std::int32_t>(row.size())) << "row " << r;
        for (std::int32_t c = 0; c < actual.columns(); ++c) {
            EXPECT_EQ(actual.at(r, c), row[static_cast<std::size_t>(c)]) << "cell (" << r << ", " << c << ")";
        }
    }
}

TEST(CellBlockTest, BuildersLayOutLabelThenValues) {
    EXPECT_EQ(scalarBlock("Fit Error", 0.5).rows, (std::vector<CellRow>{{label("Fit Error")}, {real(0.5)}}));

    // Distinct entries catch a transposed matrix.
    const Eigen::MatrixXd m{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};
    // A 2 x 3 matrix gives the label row and two rows of three values. The width is that of the
    // longest row, 3, not the label row's 1.
    const CellBlock matrix = matrixBlock("M", m);
    EXPECT_EQ(matrix.rows, (std::vector<CellRow>{
                               {label("M")}, {real(1.0), real(2.0), real(3.0)}, {real(4.0), real(5.0), real(6.0)}}));
    EXPECT_EQ(matrix.width(), 3U);

    const Eigen::VectorXd v{{7.0, 8.0}};
    EXPECT_EQ(vectorBlock("V", v, Orientation::Column).rows,
              (std::vector<CellRow>{{label("V")}, {real(7.0)}, {real(8.0)}}));
    EXPECT_EQ(vectorBlock("V", v, Orientation::Row).rows, (std::vector<CellRow>{{label("V")}, {real(7.0), real(8.0)}}));
    EXPECT_EQ(integerColumnBlock("Times", {2010, 2011}).rows,
              (std::vector<CellRow>{{label("Times")}, {SheetValue::integer(2010)}, {SheetValue::integer(2011)}}));
}

TEST(CellBlockTest, EmptyDataLeavesTheLabelAsTheWidestRow) {
    EXPECT_EQ(CellBlock{}.width(), 0U);
    // Two rows without columns stay as empty rows, so the block is three rows high, yet one column
    // wide because the label counts too.
    const CellBlock noColumns = matrixBlock("M", Eigen::MatrixXd(2, 0));
    EXPECT_EQ(noColumns.rows, (std::vector<CellRow>{{label("M")}, {}, {}}));
    EXPECT_EQ(noColumns.width(), 1U);
    EXPECT_EQ(matrixBlock("M", Eigen::MatrixXd(0, 3)).rows, (std::vector<CellRow>{{label("M")}}));
    // A row vector without values still takes its two rows.
    EXPECT_EQ(vectorBlock("V", Eigen::VectorXd(), Orientation::Row).rows, (std::vector<CellRow>{{label("V")}, {}}));
    EXPECT_EQ(vectorBlock("V", Eigen::VectorXd(), Orientation::Column).rows, (std::vector<CellRow>{{label("V")}}));
}

// The layout of a Markov model's result with K = 3 categories, memory 0 and T = 5
// periods: the second line starts below the 3 x 3 transition matrix, and every cell no
// block covers is a text of length zero.
TEST(ResultTableTest, MarkovLayoutWithThreeCategoriesAndFivePeriods) {
    constexpr int K = 3;
    constexpr int T = 5;
    const double f = 0.125;
    const Eigen::RowVectorXd pi{{0.2, 0.3, 0.5}};
    Eigen::MatrixXd c(K, K), p(T, K), l(T, K), u(T, K);
    for (int i = 0; i < K; ++i) {
        for (int j = 0; j < K; ++j) {
            // Row in the tens, column in the units: c(1, 2) is 12 and c(2, 1) is 21, so swapped
            // indices show.
            c(i, j) = 10.0 * i + j;
        }
    }
    for (int j = 0; j < T; ++j) {
        for (int k = 0; k < K; ++k) {
            // The hundreds tell the matrix, the tens the period and the units the category: 212
            // can only be l(1, 2), so a misplaced block shows where its values came from.
            p(j, k) = 100.0 + 10.0 * j + k;
            l(j, k) = 200.0 + 10.0 * j + k;
            u(j, k) = 300.0 + 10.0 * j + k;
        }
    }
    const std::vector<std::int32_t> times = {2010, 2011, 2012, 2013, 2014};

    ResultTable table;
    table.appendBlock(scalarBlock("Fit Error", f));
    table.appendBlock(matrixBlock("Initial State", pi));
    table.appendBlock(matrixBlock("Transition Matrix", c));
    // The first line is as high as its tallest block, 1 label row + 3 matrix rows = 4, so the next
    // line starts at array row 5, counted from 0, once the size row is on top.
    table.newLine();
    table.appendBlock(integerColumnBlock("Extrapolation Times", times));
    table.appendBlock(matrixBlock("Extrapolated Probabilities", p));
    table.appendBlock(matrixBlock("Lower Bounds", l));
    table.appendBlock(matrixBlock("Upper Bounds", u));

    const XlfOper _ = XlfOper::text("");
    const auto t = [](const char* s) { return XlfOper::text(s); };
    const auto n = [](double x) { return XlfOper::number(x); };
    // The size is 1 + 4 + (1 + 5) = 11 rows by 1 + 3 + 3 + 3 = 10 columns. The first line needs
    // just 1 + 3 + 3 = 7 columns, so its last three cells are filled up.
    std::vector<std::vector<XlfOper>> expected = {
        {t("(11, 10)"), _, _, _, _, _, _, _, _, _},
        {t("Fit Error"), t("Initial State"), _, _, t("Transition Matrix"), _, _, _, _, _},
        {n(f), n(0.2), n(0.3), n(0.5), n(0.0), n(1.0), n(2.0), _, _, _},
        {_, _, _, _, n(10.0), n(11.0), n(12.0), _, _, _},
        {_, _, _, _, n(20.0), n(21.0), n(22.0), _, _, _},
        {t("Extrapolation Times"), t("Extrapolated Probabilities"), _, _, t("Lower Bounds"), _, _, t("Upper Bounds"), _,
         _},
    };
    for (int j = 0; j < T; ++j) {
        expected.push_back({XlfOper::integer(2010 + j), n(p(j, 0)), n(p(j, 1)), n(p(j, 2)), n(l(j, 0)), n(l(j, 1)),
                            n(l(j, 2)), n(u(j, 0)), n(u(j, 1)), n(u(j, 2))});
    }
    expectArray(toWorksheetArray(table), expected);
}

// With no extrapolation periods the second line holds only its four labels, side by
// side, right below the first line.
TEST(ResultTableTest, BlocksWithoutValuesTakeOneColumnEach) {
    ResultTable table;
    table.appendBlock(scalarBlock("Fit Error", 1.0));
    table.newLine();
    table.appendBlock(integerColumnBlock("Extrapolation Times", {}));
    table.appendBlock(matrixBlock("Extrapolated Probabilities", Eigen::MatrixXd(0, 3)));
    table.appendBlock(matrixBlock("Lower Bounds", Eigen::MatrixXd(0, 3)));
    table.appendBlock(matrixBlock("Upper Bounds", Eigen::MatrixXd(0, 3)));

    const XlfOper _ = XlfOper::text("");
    // The rows are 1 for the size, 2 for the fit error and 1 for the labels. Each label still
    // moves the cursor one column on; with a step of zero the labels would overwrite each other.
    expectArray(toWorksheetArray(table),
                {{XlfOper::text("(4, 4)"), _, _, _},
                 {XlfOper::text("Fit Error"), _, _, _},
                 {XlfOper::number(1.0), _, _, _},
                 {XlfOper::text("Extrapolation Times"), XlfOper::text("Extrapolated Probabilities"),
                  XlfOper::text("Lower Bounds"), XlfOper::text("Upper Bounds")}});
}

TEST(ResultTableTest, AnEmptyRowVectorStillPushesTheNextLineDown) {
    ResultTable table;
    table.appendBlock(vectorBlock("V", Eigen::VectorXd(), Orientation::Row));
    table.newLine();
    table.appendBlock(CellBlock{{{label("Next")}}});
    // The row vector takes its label row and an empty row, so the next line starts at the third.
    // Rows in the table are not padded; that happens in toWorksheetArray.
    EXPECT_EQ(table.rows, (std::vector<CellRow>{{label("V")}, {}, {label("Next")}}));
}

TEST(ResultTableTest, SizeCellCountsItsOwnRow) {
    ResultTable oneCell;
    oneCell.appendBlock(CellBlock{{{label("only")}}});
    expectArray(toWorksheetArray(oneCell), {{XlfOper::text("(2, 1)")}, {XlfOper::text("only")}});

    // A table without cells still has room for its size cell.
    expectArray(toWorksheetArray(ResultTable{}), {{XlfOper::text("(1, 1)")}});
}

// The failure is a std::domain_error, which is no std::runtime_error, so a cell would show it as
// an internal error without this message.
TEST(ResultTableTest, CursorWrapAroundIsAnInternalError) {
    ResultTable rowsWrap;
    // Set by hand because no table in memory could bring the cursor this far. The block has two
    // rows, and the largest 64-bit value plus 2 wraps to 1, back near the top.
    rowsWrap.cursorRow = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THAT([&] { rowsWrap.appendBlock(scalarBlock("x", 1.0)); },
                ThrowsMessage<std::domain_error>(StrEq("Condition not met")));

    ResultTable columnsWrap;
    columnsWrap.cursorColumn = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THAT([&] { columnsWrap.appendBlock(matrixBlock("x", Eigen::MatrixXd::Zero(1, 3))); },
                ThrowsMessage<std::domain_error>(StrEq("Condition not met")));
}

TEST(ResultTableTest, ArraysBeyondTheWorksheetAreRefusedBeforeTheyAreMade) {
    ResultTable tallest;
    // One row less than the limit, because the size row comes on top: 1048575 + 1 = 1048576 just
    // fits. The rows have no cells, yet the array has one column for the size text.
    tallest.rows.resize(platform::kMaxArrayRows - 1);
    EXPECT_EQ(toWorksheetArray(tallest).at(0, 0), XlfOper::text("(1048576, 1)"));

    ResultTable tooTall;
    tooTall.rows.resize(platform::kMaxArrayRows);
    EXPECT_THAT(
        [&] { toWorksheetArray(tooTall); },
        ThrowsMessage<std::runtime_error>(StrEq(
            "Result of 1048577 rows and 1 columns exceeds the worksheet limit of 1048576 rows and 16384 columns")));

    ResultTable widest;
    // The label row, one row of values and the size row make the 3 rows; the size row adds no
    // column, so all 16384 may hold values.
    widest.appendBlock(matrixBlock("Initial State", Eigen::MatrixXd::Zero(1, platform::kMaxArrayColumns)));
    EXPECT_EQ(toWorksheetArray(widest).at(0, 0), XlfOper::text("(3, 16384)"));

    ResultTable tooWide;
    tooWide.appendBlock(matrixBlock("Initial State", Eigen::MatrixXd::Zero(1, platform::kMaxArrayColumns + 1)));
    EXPECT_THAT(
        [&] { toWorksheetArray(tooWide); },
        ThrowsMessage<std::runtime_error>(
            StrEq("Result of 3 rows and 16385 columns exceeds the worksheet limit of 1048576 rows and 16384 columns")));
}

}  // namespace
}  // namespace calyndra::addin
