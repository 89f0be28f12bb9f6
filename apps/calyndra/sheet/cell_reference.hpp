// A1-style cell addresses: columns A ... XFD, rows 1 ... 1048576, as a spreadsheet
// writes them, and their zero-based positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace calyndra::cli {

struct CellRef {
    std::int32_t row = 0;  // from 0: row 1 of the sheet is 0
    std::int32_t column = 0;
};

// A rectangle of cells, first the top-left corner, last the bottom-right one.
struct CellRange {
    CellRef first;
    CellRef last;

    bool isSingleCell() const { return first.row == last.row && first.column == last.column; }
    std::int64_t rowCount() const { return std::int64_t{last.row} - first.row + 1; }
    std::int64_t columnCount() const { return std::int64_t{last.column} - first.column + 1; }
};

// The range between two corners given in any order (B5:A1 is A1:B5, as in a spreadsheet).
CellRange spanning(CellRef a, CellRef b);

// Parses "B7", "$B$7", "b7": letters, then a row number, each optionally after '$'.
// Throws CommandError for a column past XFD, row 0 or a row past 1048576, or for text
// that is not of that shape.
CellRef parseCellRef(std::string_view text);

// "A", "Z", "AA", ... "XFD" for columns 0, 25, 26, ... 16383.
std::string columnName(std::int32_t column);
// "B7" and "A2:D16" (a single cell as one name).
std::string cellName(CellRef cell);
std::string rangeName(const CellRange& range);

}  // namespace calyndra::cli
