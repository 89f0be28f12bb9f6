// A CSV file taken as a worksheet, as a spreadsheet opens it: record i is row i, field j is
// column j, so A1 is the first field of the first line, a comment line's included. Cells are
// typed as a spreadsheet types what is typed into it, and ranges are read as a formula
// would pass them.
#pragma once

#include "sheet/cell_reference.hpp"

#include "platform/xlf_oper.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::cli {

// The largest range a formula may pass, 2^20 cells (about 40 MB of values). A spreadsheet
// would pass A1:XFD1048576 as 2^34 cells; here it is refused before anything is allocated.
inline constexpr std::int64_t kMaxRangeCells = std::int64_t{1} << 20;

// What a sheet and the values its formula passes may take: half a gigabyte, what one
// worksheet call keeps to (src/csm/memory_budgets.hpp), so that eval, which plays the
// spreadsheet for that call, needs no more than the call itself may.
inline constexpr std::size_t kSheetBudgetBytes = std::size_t{512} << 20;

// The sheet keeps the file's text and where each row starts, and types a cell when a
// formula reads it: the text is the most compact form of its cells (a field of "1," is two
// bytes, where a typed cell takes forty), so that a file of kMaxInputBytes stays near that
// size in memory.
class Sheet {
public:
    // The sheet of a CSV text (a byte order mark aside). Lines may have different lengths;
    // the missing cells of a short line are empty. Throws CommandError for broken quoting
    // (as parseCsv, comment lines kept), for more rows or columns than a worksheet has, and
    // "<source>: the sheet needs about X MiB of memory, more than the Y MiB allowed" when
    // its text and row index exceed `budgetBytes`, the budget checkBudget keeps to as well.
    static Sheet fromCsv(std::string text, const std::string& source, std::size_t budgetBytes = kSheetBudgetBytes);

    // A field as a cell: a number if the whole field reads as one, TRUE or FALSE as a
    // logical, an error literal as that error value, nothing as an empty cell, else text.
    static platform::XlfOper typedCell(std::string_view field);

    // The extent: the number of rows and the length of the longest.
    std::int32_t rows() const { return static_cast<std::int32_t>(rowStarts_.size()); }
    std::int32_t columns() const { return columns_; }

    // The cell's value; an empty cell outside the extent.
    platform::XlfOper cell(CellRef at) const;

    // What a formula receives for the range: the single value for one cell, else an
    // array of the range's shape (cells outside the extent empty, as in a spreadsheet).
    // Throws CommandError for a range of more than kMaxRangeCells cells.
    platform::XlfOper valueOf(const CellRange& range) const;

    // Throws CommandError "<source>: the sheet and the values of its ranges need about
    // X MiB of memory, more than the Y MiB allowed" when the sheet with the values of
    // `ranges` (a range given twice counts twice, as it is passed twice) exceeds the
    // budget; counted without allocating them. Throws as valueOf for a range too large.
    void checkBudget(std::span<const CellRange> ranges) const;

private:
    Sheet(std::string text, const std::string& source, std::size_t budgetBytes);

    // What the sheet holds: its text and its row index.
    std::size_t bytes() const;

    // Calls take(column, field) for the fields of `row` in columns first to last.
    template <typename Take>
    void forFields(std::int32_t row, std::int32_t first, std::int32_t last, Take take) const;

    // The bytes valueOf allocates for the range.
    std::uint64_t valueBytes(const CellRange& range) const;

    std::string text_;
    std::string source_;
    std::size_t budgetBytes_;
    std::vector<std::size_t> rowStarts_;  // offsets into text_
    std::int32_t columns_ = 0;
};

}  // namespace calyndra::cli
