// Reading CSV files (RFC 4180 quoting, LF or CRLF line ends, an optional UTF-8 byte order
// mark) into records of text fields; comment lines start with '#'. The files are read
// as UTF-8 whatever their encoding (text_encoding.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// What a reader does with a line that starts with '#' (unless its first field is an error
// literal such as #N/A, a cell value and no comment).
enum class CommentLines : std::uint8_t {
    // Skipped, as the data files of csm and mlr read.
    Skip,
    // A record as any other, as a spreadsheet shows the line. A quote inside one of its
    // fields that does not start with one is text there, not an error: comments are prose,
    // and a spreadsheet takes such a quote as it stands.
    Keep,
};

// Walks CSV text record by record and field by field, viewing the text wherever a field
// needs no unquoting, so that a reader holds no more of a file than it keeps.
class CsvScanner {
public:
    // `source` names the text in messages and must outlive the scanner. `firstLine` is the
    // number of the text's first line, for a reader that hands over a file record by record.
    CsvScanner(std::string_view text, const std::string& source, char separator, CommentLines comments,
               std::size_t firstLine = 1);

    // Moves to the next record, past the fields of this one not read; false at the end of
    // the text. Throws CommandError as parseCsv.
    bool nextRecord();
    // The current record's first line, counted from 1, and its offset in the text.
    std::size_t line() const { return recordLine_; }
    std::size_t offset() const { return recordOffset_; }

    // The next field of the current record: a view of the text, or of `scratch` where a
    // doubled quote had to be undone (valid until the next call). Nothing when the record
    // has no more fields (a blank line has none). Throws CommandError as parseCsv.
    std::optional<std::string_view> nextField(std::string& scratch);

private:
    bool isComment() const;
    void skipPhysicalLine();
    void skipLineEnd();
    std::string_view plainField();
    std::string_view quotedField(std::string& scratch);
    [[noreturn]] void fail(std::size_t line, const std::string& what) const;

    std::string_view text_;
    const std::string& source_;
    char separator_;
    CommentLines comments_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t recordLine_ = 0;
    std::size_t recordOffset_ = 0;
    bool fieldsLeft_ = false;  // the current record has a field at pos_
    bool inComment_ = false;   // the current record is a comment line kept as a record
};

// The file as UTF-8 text, as every command reads its input: readTextFile, then decodeText,
// which throws for UTF-16, UTF-32 and NUL bytes; a file read as Windows-1252 gets a warning
// on standard error, "calyndra: warning: <path>: the file is not UTF-8; ...".
std::string readUtf8File(const std::string& path);

// The records of `text` in order, comment lines skipped or kept as `comments` says.
// Inside double quotes, commas, line breaks and doubled quotes ("") are field content.
// Throws CommandError "<source>:<line>: ..." for a quoted field that is not closed, text
// after a closing quote, or a quote inside a field that does not start with one (but in a
// kept comment line). `separator` splits the fields (',' by default; ';' and tab as spreadsheets in other
// locales export them).
std::vector<CsvRecord> parseCsv(std::string_view text, const std::string& source, char separator = ',',
                                CommentLines comments = CommentLines::Skip);

// `text` without the UTF-8 byte order mark it may start with.
std::string_view withoutByteOrderMark(std::string_view text);

// The separator of a data file as its header line uses it: ';' or tab where that line
// holds more of them (outside quotes) than commas, else ','.
char detectSeparator(std::string_view text);

}  // namespace calyndra::cli
