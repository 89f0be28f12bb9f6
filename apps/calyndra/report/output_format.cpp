/*
 * Renders a worksheet result as CSV, aligned columns or JSON. All three writers walk the cells
 * through forEachRow, which presents a single value as one row of one cell, so none of them needs
 * a case for it. CSV and JSON are written row by row, while the table is collected first because
 * its column widths depend on every row. Each format escapes text in its own way: CSV quotes a
 * field, JSON escapes inside a string, and the table replaces control characters that would break
 * a line.
 */
#include "report/output_format.hpp"

#include "input/text_encoding.hpp"
#include "run/command_error.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <vector>

namespace calyndra::cli {

namespace {

using platform::XlfOper;

// The cells of the result in rows; a single value is a 1 x 1 array.
template <typename Visit>
void forEachRow(const XlfOper& result, Visit visit) {
    const std::int32_t rows = result.isArray() ? result.rows() : 1;
    const std::int32_t columns = result.isArray() ? result.columns() : 1;
    // One vector is refilled for every row and points into `result`, so a visitor must copy what
    // it wants to keep beyond its call.
    std::vector<const XlfOper*> row(static_cast<std::size_t>(columns));
    for (std::int32_t i = 0; i < rows; ++i) {
        for (std::int32_t j = 0; j < columns; ++j) {
            row[static_cast<std::size_t>(j)] = result.isArray() ? &result.at(i, j) : &result;
        }
        visit(row);
    }
}

// The cell as text for CSV: what a spreadsheet would show, numbers in full precision.
std::string plainText(const XlfOper& cell) {
    switch (cell.kind()) {
        case XlfOper::Kind::Number: return shortestNumber(cell.toDouble());
        case XlfOper::Kind::Integer: return std::to_string(cell.toInt());
        case XlfOper::Kind::Text: return cell.toString();
        case XlfOper::Kind::Logical: return cell.toBool() ? "TRUE" : "FALSE";
        case XlfOper::Kind::Error: return std::string(platform::errorText(cell.errorCode()));
        // A cell without a value, or an array nested in a cell, falls through to the empty string.
        case XlfOper::Kind::Missing:
        case XlfOper::Kind::Empty:
        case XlfOper::Kind::Array: break;
    }
    return {};
}

std::string jsonString(std::string_view text) {
    std::string s = "\"";
    while (!text.empty()) {
        const char c = text.front();
        // The cast matters where char is signed: such a byte would otherwise be negative and never
        // reach 0x80.
        if (static_cast<unsigned char>(c) >= 0x80) {
            // JSON is UTF-8: a byte that is none stands as U+FFFD.
            const std::optional<CodePoint> code = firstCodePoint(text);
            if (code) {
                s += text.substr(0, code->length);
            } else {
                appendUtf8(s, kReplacementCharacter);
            }
            // After an invalid byte only that byte is skipped, so a valid character right behind
            // it still comes through.
            text.remove_prefix(code ? code->length : 1);
            continue;
        }
        text.remove_prefix(1);
        switch (c) {
            case '"': s += "\\\""; break;
            case '\\': s += "\\\\"; break;
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    s += escaped;
                } else {
                    s += c;
                }
        }
    }
    return s + "\"";
}

std::string jsonValue(const XlfOper& cell) {
    switch (cell.kind()) {
        case XlfOper::Kind::Number: {
            const double x = cell.toDouble();
            return std::isfinite(x) ? shortestNumber(x) : "null";
        }
        case XlfOper::Kind::Integer: return std::to_string(cell.toInt());
        case XlfOper::Kind::Text: return jsonString(cell.toString());
        case XlfOper::Kind::Logical: return cell.toBool() ? "true" : "false";
        // An error becomes an object so that it stays distinct from a text cell that happens to
        // read "#N/A".
        case XlfOper::Kind::Error: return "{\"error\": " + jsonString(platform::errorText(cell.errorCode())) + "}";
        case XlfOper::Kind::Missing:
        case XlfOper::Kind::Empty:
        case XlfOper::Kind::Array: break;
    }
    return "null";
}

// Code points, not bytes, so that names with accents line up.
std::size_t displayWidth(std::string_view text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "é" is 0xC3 0xA9
    // and has width 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string readableNumber(double x) {
    char buffer[32];
    // 1234567 comes out as 1.23457e+06.
    std::snprintf(buffer, sizeof buffer, "%.6g", x);
    return buffer;
}

}  // namespace

OutputFormat parseOutputFormat(std::string_view name) {
    if (name == "csv") {
        return OutputFormat::Csv;
    }
    if (name == "table") {
        return OutputFormat::Table;
    }
    if (name == "json") {
        return OutputFormat::Json;
    }
    throw CommandError("unknown format '" + std::string(name) + "'; use csv, table or json");
}

std::string shortestNumber(double x) {
    char buffer[32];  // the longest shortest form of a double has 24 characters
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    // to_chars writes no terminator, so the end pointer it returns sets the length.
    return std::string(buffer, result.ptr);
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    // Quotes inside are doubled: a,"b" becomes "a,""b""".
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

void writeCsv(std::ostream& out, const XlfOper& result) {
    forEachRow(result, [&out](const std::vector<const XlfOper*>& row) {
        for (std::size_t j = 0; j < row.size(); ++j) {
            out << (j > 0 ? "," : "") << csvField(plainText(*row[j]));
        }
        out << '\n';
    });
}

// Works in passes that must keep their order: collect the cells and their spans, size the columns
// from cells that do not spill, widen columns for those that do, then print.
void writeTable(std::ostream& out, const XlfOper& result) {
    struct Cell {
        std::string text;
        bool number = false;   // right-aligned
        std::size_t span = 1;  // columns a text spills over, itself included
    };
    std::vector<std::vector<Cell>> rows;
    forEachRow(result, [&](const std::vector<const XlfOper*>& row) {
        auto& line = rows.emplace_back();
        for (const XlfOper* value : row) {
            const bool number = value->isNumber() || value->isInteger();
            // Texts as an error message shows them: a control character would break the line.
            line.push_back(
                {value->isNumber() ? readableNumber(value->toDouble()) : escapeControlCharacters(plainText(*value)),
                 number});
        }
        // As in a spreadsheet, a text runs on over the empty cells to its right.
        for (std::size_t j = 0; j < line.size(); ++j) {
            // In a row of "Title", two empty cells and 5, the text gets span 3 and stops at the
            // number. The covered cells are empty, so they keep span 1.
            if (!line[j].number && !line[j].text.empty()) {
                while (j + line[j].span < line.size() && line[j + line[j].span].text.empty()) {
                    ++line[j].span;
                }
            }
        }
    });

    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    std::vector<std::size_t> widths(columns, 0);
    for (const auto& line : rows) {
        for (std::size_t j = 0; j < columns; ++j) {
            // A spilling text is left out here, or a long title would widen its first column
            // alone.
            if (line[j].span == 1) {
                widths[j] = std::max(widths[j], displayWidth(line[j].text));
            }
        }
    }
    // A text wider than the cells it spills over widens the last of them.
    const auto spanWidth = [&](std::size_t j, std::size_t span) {
        // The two-space gaps inside the span belong to the text as well: widths 5 and 7 give 14.
        std::size_t w = 2 * (span - 1);
        for (std::size_t c = j; c < j + span; ++c) {
            w += widths[c];
        }
        return w;
    };
    for (const auto& line : rows) {
        for (std::size_t j = 0; j < columns; ++j) {
            // Needs the widths of the pass before to be final. A text of 20 over a span of 14 adds
            // 6 to the last column covered; since widths only grow, spans already fitted still
            // fit.
            if (line[j].span > 1) {
                const std::size_t need = displayWidth(line[j].text);
                const std::size_t have = spanWidth(j, line[j].span);
                if (need > have) {
                    widths[j + line[j].span - 1] += need - have;
                }
            }
        }
    }

    for (const auto& line : rows) {
        std::string text;
        // Stepping by the span passes over the covered cells, whose room the text has already
        // used.
        for (std::size_t j = 0; j < columns; j += line[j].span) {
            const Cell& cell = line[j];
            // The unsigned subtraction cannot wrap, because the passes above made every span at
            // least as wide as its text.
            const std::string padding(spanWidth(j, cell.span) - displayWidth(cell.text), ' ');
            text += j > 0 ? "  " : "";
            text += cell.number ? padding + cell.text : cell.text + padding;
        }
        // In a line of blanks nothing is found, npos + 1 wraps to 0 and the whole line is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << '\n';
    }
}

void writeJson(std::ostream& out, const XlfOper& result) {
    out << "[\n";
    bool firstRow = true;
    forEachRow(result, [&](const std::vector<const XlfOper*>& row) {
        // The separator goes ahead of every row but the first, so no comma trails; with no rows at
        // all the output is still a valid empty array.
        out << (firstRow ? "  [" : ",\n  [");
        firstRow = false;
        for (std::size_t j = 0; j < row.size(); ++j) {
            out << (j > 0 ? ", " : "") << jsonValue(*row[j]);
        }
        out << ']';
    });
    out << "\n]\n";
}

void writeResult(std::ostream& out, const XlfOper& result, OutputFormat format) {
    switch (format) {
        case OutputFormat::Csv: writeCsv(out, result); return;
        case OutputFormat::Table: writeTable(out, result); return;
        case OutputFormat::Json: writeJson(out, result); return;
    }
}

}  // namespace calyndra::cli
