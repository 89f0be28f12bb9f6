/*
 * Converts between A1-style text and zero-based positions. Parsing first splits the text into
 * letters and digits and refuses any other shape, then turns each part into a number and checks it
 * against the worksheet limits. Naming goes the opposite way, and the parser also relies on it to
 * show the last valid column in its error message.
 */
#include "sheet/cell_reference.hpp"

#include "run/command_error.hpp"

#include "platform/xlf_oper.hpp"

#include <algorithm>

namespace calyndra::cli {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

CellRange spanning(CellRef a, CellRef b) {
    return {{std::min(a.row, b.row), std::min(a.column, b.column)},
            {std::max(a.row, b.row), std::max(a.column, b.column)}};
}

CellRef parseCellRef(std::string_view text) {
    const std::string shown(text);
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '$') {
        ++pos;
    }
    const std::size_t lettersStart = pos;
    while (pos < text.size() && isLetter(text[pos])) {
        ++pos;
    }
    const std::string_view letters = text.substr(lettersStart, pos - lettersStart);
    if (pos < text.size() && text[pos] == '$') {
        ++pos;
    }
    const std::size_t digitsStart = pos;
    while (pos < text.size() && isDigit(text[pos])) {
        ++pos;
    }
    const std::string_view digits = text.substr(digitsStart, pos - digitsStart);
    // Scanning stops at the first character that does not fit, so B7x leaves pos at 2 of 3 and is
    // refused.
    if (letters.empty() || digits.empty() || pos != text.size()) {
        throw CommandError("'" + shown + "' is not a cell reference such as B7");
    }

    // Accumulate with a cap so that a long run of letters or digits cannot overflow.
    std::int64_t column = 0;
    for (const char c : letters) {
        const char upper = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
        // Letters are base-26 digits worth 1 to 26: AB gives 1, then 1 * 26 + 2 = 28, returned as
        // column 27. A capped value is still far above the limit, so the check below refuses it.
        column = std::min<std::int64_t>(column * 26 + (upper - 'A' + 1), std::int64_t{1} << 40);
    }
    if (column > platform::kMaxArrayColumns) {
        throw CommandError("cell " + shown + ": column " + std::string(letters) + " is past the last column " +
                           columnName(platform::kMaxArrayColumns - 1));
    }
    std::int64_t row = 0;
    for (const char c : digits) {
        row = std::min<std::int64_t>(row * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    if (row < 1 || row > platform::kMaxArrayRows) {
        throw CommandError("cell " + shown + ": rows are numbered 1 to " + std::to_string(platform::kMaxArrayRows));
    }
    return {static_cast<std::int32_t>(row - 1), static_cast<std::int32_t>(column - 1)};
}

std::string columnName(std::int32_t column) {
    std::string name;
    // No letter stands for zero, hence the n - 1. Column 27 starts at n = 28: 27 % 26 = 1 gives B,
    // then n = 27 / 26 = 1 gives A, which makes AB.
    for (std::int64_t n = std::int64_t{column} + 1; n > 0; n = (n - 1) / 26) {
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return name;
}

std::string cellName(CellRef cell) { return columnName(cell.column) + std::to_string(std::int64_t{cell.row} + 1); }

std::string rangeName(const CellRange& range) {
    return range.isSingleCell() ? cellName(range.first) : cellName(range.first) + ":" + cellName(range.last);
}

}  // namespace calyndra::cli
