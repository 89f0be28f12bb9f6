// The result table: labelled blocks (a scalar, vectors, matrices) laid out in lines of
// blocks side by side, and its conversion to the one array a worksheet function returns,
// whose top-left cell states the array's size as "(rows, columns)".
//
// A table with a scalar and a 2 x 2 matrix on its first line and a column of two
// integers on its second becomes this 7 x 3 array ("" is a text of length zero):
//   "(7, 3)"    ""     ""
//   "Fit Error" "Transition Matrix" ""
//   0.25        0.9    0.2
//   ""          0.1    0.8
//   "Times"     ""     ""
//   2010        ""     ""
//   2011        ""     ""
// (the second line starts in the row below the taller block of the first).
#pragma once

#include "addin/sheet_value.hpp"
#include "platform/xlf_oper.hpp"

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace calyndra::addin {

using CellRow = std::vector<SheetValue>;

// Rows of cells; rows may differ in length.
struct CellBlock {
    std::vector<CellRow> rows;

    // The length of the longest row, 0 without rows.
    std::size_t width() const;
};

// [label]; [x]
CellBlock scalarBlock(const std::string& label, double x);

// [label]; then matrix row i as block row i + 1. The label row is the only row of a
// matrix without rows, and the widest of a matrix without columns.
CellBlock matrixBlock(const std::string& label, const Eigen::Ref<const Eigen::MatrixXd>& matrix);

enum class Orientation { Column, Row };

// Column: [label]; then one value per row. Row: [label]; then one row of all values,
// a row without cells when there are none.
CellBlock vectorBlock(const std::string& label, const Eigen::Ref<const Eigen::VectorXd>& values,
                      Orientation orientation);

// [label]; then one Integer per row.
CellBlock integerColumnBlock(const std::string& label, const std::vector<std::int32_t>& values);

// Places blocks in lines: each block's label row is the first row of its line, and each
// block starts in the column after the widest row of the one before it. A cell no block
// covers is Empty.
struct ResultTable {
    std::vector<CellRow> rows;
    std::uint64_t cursorRow = 0;     // row at which the next block starts
    std::uint64_t cursorColumn = 0;  // column at which the next block starts
    std::uint64_t nextLineRow = 1;   // first row below everything in the current line

    // Copies the block with its top-left cell at the cursor and moves the cursor right.
    // A placement that would wrap the 64-bit cursor throws std::domain_error
    // "Condition not met".
    void appendBlock(const CellBlock& block);

    // Starts the next line of blocks right below the current one, with no blank row.
    void newLine();
};

// The array of R + 1 rows and C columns for a table of R rows whose longest row has C
// cells (at least one column, so that the size cell exists): row 0 holds "(R + 1, C)"
// and texts of length zero, table row r is array row r + 1, and every cell no value
// covers is a text of length zero.
// R or C of 2^31 or more throws std::out_of_range from Utils::safe_cast; an array beyond
// the worksheet's 1048576 rows or 16384 columns throws std::runtime_error "Result of
// <R + 1> rows and <C> columns exceeds the worksheet limit of 1048576 rows and 16384
// columns" before any array is made.
platform::XlfOper toWorksheetArray(const ResultTable& table);

}  // namespace calyndra::addin
