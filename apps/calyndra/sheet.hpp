// A CSV file taken as a worksheet, as a spreadsheet opens it: record i is row i, field j is
// column j, so A1 is the first field of the first line, a comment line's included. Cells are typed as a spreadsheet
// types what is typed into it, and ranges are read as a formula would pass them.
#pragma once

#include "cell_reference.hpp"
#include "csv_reader.hpp"

#include "platform/xlf_oper.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::cli {

// The largest range a formula may pass, 2^20 cells (about 40 MB of values). A spreadsheet
// would pass A1:XFD1048576 as 2^34 cells; here it is refused before anything is allocated.
inline constexpr std::int64_t kMaxRangeCells = std::int64_t{1} << 20;

class Sheet {
public:
    // Lines may have different lengths; the missing cells of a short line are empty.
    // Throws CommandError when the file has more rows or columns than a worksheet.
    static Sheet fromCsv(const std::vector<CsvRecord>& records, const std::string& source);

    // A field as a cell: a number if the whole field reads as one, TRUE or FALSE as a
    // logical, an error literal as that error value, nothing as an empty cell, else text.
    static platform::XlfOper typedCell(std::string_view field);

    // The extent: the number of lines and the length of the longest.
    std::int32_t rows() const { return static_cast<std::int32_t>(cells_.size()); }
    std::int32_t columns() const { return columns_; }

    // The cell's value; an empty cell outside the extent.
    const platform::XlfOper& cell(CellRef at) const;

    // What a formula receives for the range: the single value for one cell, else an
    // array of the range's shape (cells outside the extent empty, as in a spreadsheet).
    // Throws CommandError for a range of more than kMaxRangeCells cells.
    platform::XlfOper valueOf(const CellRange& range) const;

private:
    std::vector<std::vector<platform::XlfOper>> cells_;
    std::int32_t columns_ = 0;
};

}  // namespace calyndra::cli
