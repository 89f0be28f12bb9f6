// Printing a worksheet function's result (an array, or a single value for an error
// result) as CSV, as aligned columns for reading, or as JSON. A single value prints as
// an array of one cell, so every format has one shape.
#pragma once

#include "platform/xlf_oper.hpp"

#include <iosfwd>
#include <string>
#include <string_view>

namespace calyndra::cli {

enum class OutputFormat { Csv, Table, Json };

// "csv", "table" or "json"; throws CommandError for anything else.
OutputFormat parseOutputFormat(std::string_view name);

// The shortest text that reads back as the same double (std::to_chars).
std::string shortestNumber(double x);

// One field, quoted as RFC 4180 asks when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text);

// One row per line, fields separated by commas: numbers in their shortest round-trip
// form, integers in decimal, texts as they are, TRUE/FALSE, error literals, and nothing
// for an empty cell.
void writeCsv(std::ostream& out, const platform::XlfOper& result);

// Columns padded to a common width, numbers right-aligned and rounded to 6 significant
// digits, everything else left-aligned; control characters in texts escaped as error
// messages show them (escapeControlCharacters).
void writeTable(std::ostream& out, const platform::XlfOper& result);

// An array of rows, each an array of cells: numbers (null when not finite, which JSON
// cannot hold), strings, true/false, {"error": "#N/A"} for an error value. Strings are
// valid UTF-8, a byte that is none written as U+FFFD.
void writeJson(std::ostream& out, const platform::XlfOper& result);

void writeResult(std::ostream& out, const platform::XlfOper& result, OutputFormat format);

}  // namespace calyndra::cli
