/*
 * Formats numbers for the reports and lays out rows of text cells in aligned columns.
 */
#include "report/text_columns.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace calyndra::cli {

namespace {

std::size_t width(const std::string& s) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
    // has width 1.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string fixedNumber(double x, int decimals) {
    if (!std::isfinite(x)) {
        return "n/a";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return buffer;
}

std::string generalNumber(double x) {
    if (!std::isfinite(x)) {
        return "n/a";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", x);
    return buffer;
}

std::string percentText(double fraction) { return generalNumber(100.0 * fraction) + "%"; }

std::string rateText(double fraction) {
    return std::isfinite(fraction) ? fixedNumber(100.0 * fraction, 1) + "%" : "n/a";
}

// Takes two passes, because a column's width is known only after its cells in all rows have been
// measured.
void writeColumns(std::ostream& out, const std::vector<std::vector<std::string>>& rows, std::size_t leftColumns) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length: the max keeps a short row from dropping the widths of later
        // columns.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t j = 0; j < row.size(); ++j) {
            widths[j] = std::max(widths[j], width(row[j]));
        }
    }
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t j = 0; j < row.size(); ++j) {
            const std::string padding(widths[j] - width(row[j]), ' ');
            line += (j == 0 ? " " : "  ") + (j < leftColumns ? row[j] + padding : padding + row[j]);
        }
        // Drops the padding after a left-aligned last cell. For an empty row nothing but spaces is
        // found, npos + 1 wraps to 0 and the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

}  // namespace calyndra::cli
