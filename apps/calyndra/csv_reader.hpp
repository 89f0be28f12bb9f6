// Reading CSV files (RFC 4180 quoting, LF or CRLF line ends, an optional UTF-8 byte order
// mark) into records of text fields, skipping comment lines that start with '#'; the files
// read as UTF-8 whatever their encoding (text_encoding.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::cli {

struct CsvRecord {
    std::size_t line = 0;             // where the record starts, counted from 1
    std::vector<std::string> fields;  // no fields for a blank line
};

// The most readTextFile reads: far above any survey file, and low enough that a device
// such as /dev/zero, or a file given by mistake, is refused before memory runs out.
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

// The whole file. Throws CommandError naming the file and the reason when it does not
// exist, is a directory, cannot be read (with the system's reason) or is larger than
// kMaxInputBytes (a regular file is refused by its size, before it is read).
std::string readTextFile(const std::string& path);

// The file as UTF-8 text, as every command reads its input: readTextFile, then decodeText,
// which throws for UTF-16, UTF-32 and NUL bytes; a file read as Windows-1252 gets a warning
// on standard error, "calyndra: warning: <path>: the file is not UTF-8; ...".
std::string readUtf8File(const std::string& path);

// The records of `text` in order. A line that starts with '#' is a comment and skipped,
// unless its first field is an error literal such as #N/A (a cell value, not a comment).
// Inside double quotes, commas, line breaks and doubled quotes ("") are field content.
// Throws CommandError "<source>:<line>: ..." for a quoted field that is not closed, text
// after a closing quote, or a quote inside a field that does not start with one.
// `separator` splits the fields (',' by default; ';' and tab as spreadsheets in other
// locales export them).
std::vector<CsvRecord> parseCsv(std::string_view text, const std::string& source, char separator = ',');

// The separator of a data file as its header line uses it: ';' or tab where that line
// holds more of them (outside quotes) than commas, else ','.
char detectSeparator(std::string_view text);

}  // namespace calyndra::cli
