/*
 * Types the fields of CSV records once, when the sheet is built, and afterwards answers lookups of
 * cells and ranges from the stored values. Rows keep their own lengths, and cell() fills every gap
 * with an empty value, so valueOf can copy a range without looking at the extent.
 */
#include "sheet.hpp"

#include "cell_literals.hpp"
#include "command_error.hpp"

#include <algorithm>

namespace calyndra::cli {

using platform::XlfOper;

Sheet Sheet::fromCsv(const std::vector<CsvRecord>& records, const std::string& source) {
    // Checked before anything is stored, which also keeps the row count within the 32 bits that
    // rows() returns.
    if (records.size() > static_cast<std::size_t>(platform::kMaxArrayRows)) {
        throw CommandError(source + ": more than " + std::to_string(platform::kMaxArrayRows) +
                           " lines, the most a worksheet holds");
    }
    Sheet sheet;
    sheet.cells_.reserve(records.size());
    for (const CsvRecord& record : records) {
        if (record.fields.size() > static_cast<std::size_t>(platform::kMaxArrayColumns)) {
            throw CommandError(source + ":" + std::to_string(record.line) + ": more than " +
                               std::to_string(platform::kMaxArrayColumns) + " fields, the most a worksheet holds");
        }
        std::vector<XlfOper>& row = sheet.cells_.emplace_back();
        row.reserve(record.fields.size());
        for (const std::string& field : record.fields) {
            row.push_back(typedCell(field));
        }
        sheet.columns_ = std::max(sheet.columns_, static_cast<std::int32_t>(row.size()));
    }
    return sheet;
}

// The first reading that fits wins, and text is the fallback. Blanks are trimmed only to test for
// an empty field; text keeps its own.
XlfOper Sheet::typedCell(std::string_view field) {
    if (trimBlanks(field).empty()) {
        return XlfOper::empty();
    }
    if (const auto number = numberLiteral(field)) {
        return XlfOper::number(*number);
    }
    if (const auto logical = logicalLiteral(field)) {
        return XlfOper::logical(*logical);
    }
    if (const auto code = errorLiteral(field)) {
        return XlfOper::error(*code);
    }
    return XlfOper::text(std::string(field));
}

const XlfOper& Sheet::cell(CellRef at) const {
    // Static because a reference to it is returned and must stay valid after the call.
    static const XlfOper emptyCell = XlfOper::empty();
    if (at.row < 0 || at.column < 0 || at.row >= rows()) {
        return emptyCell;
    }
    const auto& row = cells_[static_cast<std::size_t>(at.row)];
    return static_cast<std::size_t>(at.column) < row.size() ? row[static_cast<std::size_t>(at.column)] : emptyCell;
}

XlfOper Sheet::valueOf(const CellRange& range) const {
    // One cell yields its plain value, not a 1 x 1 array.
    if (range.isSingleCell()) {
        return cell(range.first);
    }
    const std::int64_t cellCount = range.rowCount() * range.columnCount();
    // Passing this limit also means that both dimensions fit the 32-bit casts below.
    if (cellCount > kMaxRangeCells) {
        throw CommandError("range " + rangeName(range) + " holds " + std::to_string(cellCount) +
                           " cells; a range may hold at most " + std::to_string(kMaxRangeCells) + " (this sheet has " +
                           std::to_string(rows()) + " rows and " + std::to_string(columns()) + " columns)");
    }
    const auto rowCount = static_cast<std::int32_t>(range.rowCount());
    const auto columnCount = static_cast<std::int32_t>(range.columnCount());
    XlfOper values = XlfOper::array(rowCount, columnCount);
    for (std::int32_t i = 0; i < rowCount; ++i) {
        for (std::int32_t j = 0; j < columnCount; ++j) {
            // In a sheet of 3 lines, A1:A5 gives five rows, the last two empty.
            values.set(i, j, cell({range.first.row + i, range.first.column + j}));
        }
    }
    return values;
}

}  // namespace calyndra::cli
