/*
 * Keeps a CSV file as its raw text plus the offset at which each row starts, and types fields only
 * when a cell or range is read. Building walks the text once, which finds the row starts, the
 * widest row and any limit exceeded; later reads start a new scanner at a stored offset and walk
 * that one row. Single cells, range arrays and the memory estimate go through the same row walk
 * and the same typing rules, so the estimate covers the fields a read would turn into values. Size
 * limits are tested before a range's array is allocated.
 */
#include "sheet/sheet.hpp"

#include "input/cell_literals.hpp"
#include "input/csv_reader.hpp"
#include "run/command_error.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace calyndra::cli {

namespace {

using platform::XlfOper;

// The value of a field a spreadsheet does not keep as text; nothing for a text.
std::optional<XlfOper> nonTextValue(std::string_view field) {
    // A field of blanks alone counts as empty, not as text, so it adds no text bytes to the
    // estimate in valueBytes.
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
    return std::nullopt;
}

// The heap block behind a text cell of `length` characters: none within the string's own
// buffer, else the characters and their terminator with the allocator's header, in
// 16-byte steps.
std::uint64_t textHeapBytes(std::size_t length) {
    if (length <= std::string().capacity()) {
        return 0;
    }
    // With 16 characters, (16 + 1 + 8 + 15) / 16 * 16 gives 32; with 24 it gives 48. The division
    // truncates, so the added 15 makes it round up.
    return std::max<std::uint64_t>(32, (std::uint64_t{length} + 1 + 8 + 15) / 16 * 16);
}

// "3 KiB" below a mebibyte, else "603 MiB", rounded up.
std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    if (bytes < kMiB) {
        // Adding one less than the unit before dividing rounds up: 1025 bytes read as "2 KiB".
        return std::to_string((bytes + kKiB - 1) / kKiB) + " KiB";
    }
    return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB";
}

// The sheet's extent serves the message only; the limit applies to the range as written, even
// where it reaches past the data.
void checkRangeSize(const CellRange& range, std::int32_t rows, std::int32_t columns) {
    const std::int64_t cellCount = range.rowCount() * range.columnCount();
    if (cellCount > kMaxRangeCells) {
        throw CommandError("range " + rangeName(range) + " holds " + std::to_string(cellCount) +
                           " cells; a range may hold at most " + std::to_string(kMaxRangeCells) + " (this sheet has " +
                           std::to_string(rows) + " rows and " + std::to_string(columns) + " columns)");
    }
}

}  // namespace

Sheet::Sheet(std::string text, const std::string& source, std::size_t budgetBytes)
    : text_(std::move(text)),
      source_(source),
      budgetBytes_(budgetBytes) {}

Sheet Sheet::fromCsv(std::string text, const std::string& source, std::size_t budgetBytes) {
    Sheet sheet(std::move(text), source, budgetBytes);
    const auto refuseAbove = [&](std::uint64_t bytes) {
        if (bytes > budgetBytes) {
            throw CommandError(source + ": the sheet needs about " + sizeText(bytes) + " of memory, more than the " +
                               sizeText(budgetBytes) + " allowed");
        }
    };
    // The text is the bulk; the row index, known once the text is walked, adds a few bytes
    // a row.
    refuseAbove(sheet.bytes());
    const std::string_view body = withoutByteOrderMark(sheet.text_);
    // Scanner offsets count from the body, while rowStarts_ indexes text_. With a three-byte mark,
    // a record at body offset 10 is stored as 13.
    const std::size_t bodyStart = sheet.text_.size() - body.size();
    CsvScanner scanner(body, sheet.source_, ',', CommentLines::Keep);
    std::string scratch;
    while (scanner.nextRecord()) {
        // Tested before the row is added, so a file of exactly kMaxArrayRows records is accepted.
        if (sheet.rowStarts_.size() == static_cast<std::size_t>(platform::kMaxArrayRows)) {
            throw CommandError(source + ": more than " + std::to_string(platform::kMaxArrayRows) +
                               " lines, the most a worksheet holds");
        }
        sheet.rowStarts_.push_back(bodyStart + scanner.offset());
        std::int32_t fields = 0;
        while (scanner.nextField(scratch)) {
            if (fields == platform::kMaxArrayColumns) {
                throw CommandError(source + ":" + std::to_string(scanner.line()) + ": more than " +
                                   std::to_string(platform::kMaxArrayColumns) + " fields, the most a worksheet holds");
            }
            ++fields;
        }
        sheet.columns_ = std::max(sheet.columns_, fields);
    }
    // The first check ran with an empty row index; this one includes the capacity the index has
    // grown to.
    refuseAbove(sheet.bytes());
    return sheet;
}

XlfOper Sheet::typedCell(std::string_view field) {
    if (auto value = nonTextValue(field)) {
        return std::move(*value);
    }
    return XlfOper::text(std::string(field));
}

template <typename Take>
void Sheet::forFields(std::int32_t row, std::int32_t first, std::int32_t last, Take take) const {
    // Without the row test the lookup in rowStarts_ would be out of bounds. A range that starts
    // right of the widest row has nothing to read.
    if (row < 0 || row >= rows() || first >= columns_) {
        return;
    }
    // The text was walked whole when the sheet was built, so its rows read without error.
    CsvScanner scanner(std::string_view(text_).substr(rowStarts_[static_cast<std::size_t>(row)]), source_, ',',
                       CommentLines::Keep);
    scanner.nextRecord();
    std::string scratch;
    // Fields vary in length, so the walk starts at column 0 and passes over those before `first`.
    // A short row ends it early, and `take` is not called for the missing columns.
    for (std::int32_t column = 0; column <= last; ++column) {
        const std::optional<std::string_view> field = scanner.nextField(scratch);
        if (!field) {
            return;
        }
        if (column >= first) {
            take(column, *field);
        }
    }
}

// The value stays empty unless forFields reaches the column, which covers both short rows and
// positions outside the extent.
XlfOper Sheet::cell(CellRef at) const {
    XlfOper value = XlfOper::empty();
    forFields(at.row, at.column, at.column, [&](std::int32_t, std::string_view field) { value = typedCell(field); });
    return value;
}

XlfOper Sheet::valueOf(const CellRange& range) const {
    if (range.isSingleCell()) {
        return cell(range.first);
    }
    // Must come before the casts and the allocation: a range that passes has row and column counts
    // that fit 32 bits.
    checkRangeSize(range, rows(), columns());
    const auto rowCount = static_cast<std::int32_t>(range.rowCount());
    const auto columnCount = static_cast<std::int32_t>(range.columnCount());
    XlfOper values = XlfOper::array(rowCount, columnCount);
    // Rows past the data are not visited: for A1:B5 on a three-row sheet the loop ends at row
    // index 2, though the array still has five rows. A range wholly below the data skips the loop.
    const std::int32_t lastRow = std::min(range.last.row, rows() - 1);
    for (std::int32_t row = range.first.row; row <= lastRow; ++row) {
        forFields(row, range.first.column, range.last.column, [&](std::int32_t column, std::string_view field) {
            XlfOper value = typedCell(field);
            if (!value.isEmpty()) {
                // Positions are relative to the range's corner: in B2:C4, cell B3 goes to row 1,
                // column 0.
                values.set(row - range.first.row, column - range.first.column, std::move(value));
            }
        });
    }
    return values;
}

// Counts capacity rather than size, since reserved but unused space takes memory too.
std::size_t Sheet::bytes() const { return text_.capacity() + rowStarts_.capacity() * sizeof(std::size_t); }

std::uint64_t Sheet::valueBytes(const CellRange& range) const {
    if (!range.isSingleCell()) {
        checkRangeSize(range, rows(), columns());
    }
    // The array's elements and the array itself, or the one value.
    const std::int64_t cells = range.isSingleCell() ? 1 : range.rowCount() * range.columnCount() + 1;
    // A 2 by 3 range counts as 7 values, six elements and the array itself; text blocks are added
    // below.
    std::uint64_t bytes = static_cast<std::uint64_t>(cells) * sizeof(XlfOper);
    const std::int32_t lastRow = std::min(range.last.row, rows() - 1);
    for (std::int32_t row = range.first.row; row <= lastRow; ++row) {
        forFields(row, range.first.column, range.last.column, [&](std::int32_t, std::string_view field) {
            // The same test typedCell uses, so only fields that would become text add heap bytes.
            if (!nonTextValue(field)) {
                bytes += textHeapBytes(field.size());
            }
        });
    }
    return bytes;
}

void Sheet::checkBudget(std::span<const CellRange> ranges) const {
    // Starts from the sheet itself, because the values exist alongside its text. A total equal to
    // the budget passes.
    std::uint64_t bytes = this->bytes();
    for (const CellRange& range : ranges) {
        bytes += valueBytes(range);
    }
    if (bytes > budgetBytes_) {
        throw CommandError(source_ + ": the sheet and the values of its ranges need about " + sizeText(bytes) +
                           " of memory, more than the " + sizeText(budgetBytes_) + " allowed");
    }
}

}  // namespace calyndra::cli
