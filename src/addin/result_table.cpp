/*
 * Builds labelled blocks of cells, places them on a growing table and turns the finished table
 * into a rectangular worksheet array. Blocks go side by side from a cursor that moves right with
 * each append, and newLine moves it back to the left edge below the blocks placed so far. Rows may
 * differ in length while the table grows; only the final conversion pads them to a common width
 * and adds a row on top that states the array's size.
 */
#include "addin/result_table.hpp"

#include "numerics/check.hpp"
#include "numerics/utils.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace calyndra::addin {

using platform::XlfOper;

namespace {

// Table positions are 64-bit; a 32-bit build holds no more than size_t counts.
std::size_t toSize(std::uint64_t count) { return numerics::Utils::safe_cast<std::size_t>(count); }

CellRow labelRow(const std::string& label) { return CellRow{SheetValue::text(label)}; }

}  // namespace

// Rows can be ragged, since a label row has one cell, so the widest one counts. A block without
// rows has width 0.
std::size_t CellBlock::width() const {
    std::size_t width = 0;
    for (const CellRow& row : rows) {
        width = std::max(width, row.size());
    }
    return width;
}

CellBlock scalarBlock(const std::string& label, double x) {
    CellBlock block;
    block.rows.push_back(labelRow(label));
    block.rows.push_back(CellRow{SheetValue::real(x)});
    return block;
}

// A 2 x 3 matrix gives three rows of 1, 3 and 3 cells. A matrix without rows leaves just the
// label, which still takes up one column.
CellBlock matrixBlock(const std::string& label, const Eigen::Ref<const Eigen::MatrixXd>& matrix) {
    CellBlock block;
    block.rows.reserve(static_cast<std::size_t>(matrix.rows()) + 1);
    block.rows.push_back(labelRow(label));
    for (Eigen::Index i = 0; i < matrix.rows(); ++i) {
        CellRow row;
        row.reserve(static_cast<std::size_t>(matrix.cols()));
        for (Eigen::Index j = 0; j < matrix.cols(); ++j) {
            row.push_back(SheetValue::real(matrix(i, j)));
        }
        block.rows.push_back(std::move(row));
    }
    return block;
}

CellBlock vectorBlock(const std::string& label, const Eigen::Ref<const Eigen::VectorXd>& values,
                      Orientation orientation) {
    CellBlock block;
    block.rows.push_back(labelRow(label));
    // Row orientation gives two rows whatever the length, the second being empty for an empty
    // vector; Column gives one row per value below the label.
    if (orientation == Orientation::Row) {
        CellRow row;
        row.reserve(static_cast<std::size_t>(values.size()));
        for (const double x : values) {
            row.push_back(SheetValue::real(x));
        }
        block.rows.push_back(std::move(row));
    } else {
        for (const double x : values) {
            block.rows.push_back(CellRow{SheetValue::real(x)});
        }
    }
    return block;
}

CellBlock integerColumnBlock(const std::string& label, const std::vector<std::int32_t>& values) {
    CellBlock block;
    block.rows.reserve(values.size() + 1);
    block.rows.push_back(labelRow(label));
    for (const std::int32_t n : values) {
        block.rows.push_back(CellRow{SheetValue::integer(n)});
    }
    return block;
}

void ResultTable::appendBlock(const CellBlock& block) {
    const std::uint64_t height = block.rows.size();
    // Unsigned addition wraps on overflow, so a sum smaller than its first operand reveals it.
    numerics::check(cursorRow + height >= cursorRow);
    const std::uint64_t end = cursorRow + height;
    // The table only grows here; a block shorter than its neighbours leaves their lower rows as
    // they are.
    if (rows.size() < end) {
        rows.resize(toSize(end));
    }
    for (std::size_t r = 0; r < block.rows.size(); ++r) {
        const CellRow& cells = block.rows[r];
        numerics::check(cursorColumn + cells.size() >= cursorColumn);
        CellRow& target = rows[toSize(cursorRow + r)];
        const std::size_t first = toSize(cursorColumn);
        // Fills the gap up to the block's first column with default cells. After a block 3 wide,
        // whose label row has one cell, the next label goes to column 3 and columns 1 and 2 are
        // padded.
        if (target.size() < first + cells.size()) {
            target.resize(first + cells.size());
        }
        for (std::size_t k = 0; k < cells.size(); ++k) {
            target[first + k] = cells[k];
        }
    }
    cursorColumn += block.width();
    // The maximum keeps the tallest block of the line in charge, so a shorter one appended later
    // cannot pull the next line up into it.
    nextLineRow = std::max(nextLineRow, end);
}

// With blocks ending at rows 2 and 5, the next line starts at row 5 and nextLineRow becomes 6.
// That extra one makes a line without blocks still take up a row.
void ResultTable::newLine() {
    cursorRow = nextLineRow;
    nextLineRow = nextLineRow + 1;
    cursorColumn = 0;
}

XlfOper toWorksheetArray(const ResultTable& table) {
    std::uint64_t longest = 0;
    for (const CellRow& row : table.rows) {
        longest = std::max<std::uint64_t>(longest, row.size());
    }
    const auto R = numerics::Utils::safe_cast<std::int32_t>(static_cast<std::uint64_t>(table.rows.size()));
    // A table without cells still gets one column, for its size cell.
    const auto C = std::max(numerics::Utils::safe_cast<std::int32_t>(longest), std::int32_t{1});
    // One row is kept for the size cell. Subtracting from the limit, instead of adding to R,
    // avoids overflow when R is the largest 32-bit value; the message widens R for the same
    // reason.
    if (R > platform::kMaxArrayRows - 1 || C > platform::kMaxArrayColumns) {
        numerics::throwFormatted<std::runtime_error>(
            "Result of %d rows and %d columns exceeds the worksheet limit of %d rows and %d columns",
            static_cast<std::int64_t>(R) + 1, C, platform::kMaxArrayRows, platform::kMaxArrayColumns);
    }

    // The stated size includes this extra row: a table of 7 rows and 5 columns gives an 8 x 5
    // array whose first cell reads "(8, 5)".
    XlfOper result = XlfOper::array(R + 1, C);
    result.set(0, 0, XlfOper::text(numerics::formatMessage("(%d, %d)", R + 1, C)));
    for (std::int32_t j = 1; j < C; ++j) {
        result.set(0, j, XlfOper::text(""));
    }
    for (std::int32_t r = 0; r < R; ++r) {
        const CellRow& row = table.rows[static_cast<std::size_t>(r)];
        for (std::int32_t j = 0; j < C; ++j) {
            const auto k = static_cast<std::size_t>(j);
            // Table row r lands on array row r + 1, below the size row. The length test comes
            // first so that row[k] is read only where the cell exists; shorter rows end in empty
            // text.
            result.set(r + 1, j, k < row.size() ? toWorksheetValue(row[k]) : XlfOper::text(""));
        }
    }
    return result;
}

}  // namespace calyndra::addin
