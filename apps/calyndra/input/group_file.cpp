/*
 * Reads a CSV table of many groups in two passes. scanGroupFile works out the separator, encoding
 * and columns, counts records and groups, and refuses a group whose lines are not together;
 * GroupFileSource then reads the file again by the scan's findings and hands out one group at a
 * time, without holding the whole table. In both passes FileLines supplies physical lines, and
 * RecordReader joins them into records and splits these with CsvScanner. The second pass compares
 * the header's line and the record count with the scan and throws when they differ.
 */
#include "input/group_file.hpp"

#include "input/cell_literals.hpp"
#include "input/csv_reader.hpp"
#include "input/text_encoding.hpp"
#include "run/command_error.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calyndra::cli {

namespace {

std::string located(const std::string& path, std::uint64_t line, const std::string& what) {
    return path + ":" + std::to_string(line) + ": " + what;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char is needed: where char is signed, bytes above 0x7F are negative,
    // and tolower is undefined for such values.
    std::ranges::transform(lower, lower.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

// `names` must be in lower case, as the heading alone is lowered before the search. The match is
// exact, so blanks around a heading would defeat it; resolveLayout passes trimmed headings.
template <std::size_t N>
bool headingIn(std::string_view heading, const std::array<std::string_view, N>& names) {
    return std::ranges::find(names, std::string_view(lowerCase(heading))) != names.end();
}

// "fields separated by ','", as the single-series reader says it where --sep may be the answer.
std::string separatedBy(char separator) {
    return separator == '\t' ? std::string("fields separated by tabs")
                             : std::string("fields separated by '") + separator + "'";
}

std::string fieldCountMessage(const std::string& path, std::uint64_t line, std::size_t fields,
                              const GroupFileLayout& layout) {
    return located(path, line,
                   std::to_string(fields) + " fields, but the header on line " + std::to_string(layout.headerLine) +
                       " has " + std::to_string(layout.headings.size()) + " (" + separatedBy(layout.format.separator) +
                       "; use --sep for another separator)");
}

std::string changedMessage(const std::string& path) {
    return path + ": the file changed while it was read; run the command again";
}

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

bool isAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The physical lines of a file, line ends included, read a buffer at a time.
class FileLines {
public:
    // End means that no byte was left to read, so a Line result has at least one byte appended.
    // The callers rely on this when they look at the first character.
    enum class Read : std::uint8_t { Line, End, TooLong };

    explicit FileLines(const std::string& path) : path_(path), buffer_(kBufferBytes) {
        const auto fail = [&](const std::string& why) { return CommandError("cannot read '" + path + "': " + why); };
        // Not blocking: a FIFO would wait here for its writer, and it could not be read twice.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            throw fail(errno == ENOENT ? std::string("no such file") : std::strerror(errno));
        }
        // The destructor does not run when a constructor throws, so the checks from here on close
        // the descriptor themselves.
        struct stat status {};
        if (::fstat(fd_, &status) != 0) {
            // close may change errno, so the reason is saved first.
            const int error = errno;
            ::close(fd_);
            throw fail(std::strerror(error));
        }
        if (!S_ISREG(status.st_mode)) {
            ::close(fd_);
            throw fail(S_ISDIR(status.st_mode) ? "it is a directory"
                                               : "not a regular file (a file of groups is read twice: save it "
                                                 "to a file first)");
        }
    }
    ~FileLines() { ::close(fd_); }
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    // Appends the next line to `out`; TooLong, with some of it appended, once the line passes
    // `limit` bytes.
    Read next(std::string& out, std::size_t limit) {
        if (pos_ == end_ && !fill()) {
            return Read::End;
        }
        ++line_;
        std::size_t taken = 0;
        for (;;) {
            // A line can span buffers: what the last buffer held of it is already in `out`, and
            // the search for its end goes on in the next one.
            if (pos_ == end_ && !fill()) {
                return Read::Line;  // the last line, without a line end
            }
            const char* data = buffer_.data();
            std::size_t stop = pos_;
            while (stop < end_ && !isLineEnd(data[stop])) {
                ++stop;
            }
            // Checked before the append, so `out` grows by no more than `limit` bytes besides the
            // line end, which is not counted.
            taken += stop - pos_;
            if (taken > limit) {
                return Read::TooLong;
            }
            out.append(data + pos_, stop - pos_);
            pos_ = stop;
            if (stop < end_) {
                // The byte is copied out because the fill below overwrites the buffer: a CR that
                // ends one buffer needs the next one read to learn whether an LF belongs to it.
                const char end = data[pos_++];
                out += end;
                if (end == '\r' && (pos_ < end_ || fill()) && buffer_[pos_] == '\n') {
                    out += '\n';
                    ++pos_;
                }
                return Read::Line;
            }
        }
    }

    // The number of the line last read, from 1.
    std::uint64_t line() const { return line_; }

private:
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

    // Reads the next buffer full; false at the end of the file. The first one shows whether
    // the file is text at all, and loses the byte order mark.
    bool fill() {
        // Called when pos_ has reached end_, so nothing unread is overwritten. The loop is there
        // because read may return less than asked, and the check of the first buffer should see as
        // much of the file as fits.
        pos_ = end_ = 0;
        while (end_ < buffer_.size()) {
            const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw CommandError("cannot read '" + path_ + "': " + std::strerror(errno));
            }
            if (got == 0) {
                break;
            }
            end_ += static_cast<std::size_t>(got);
        }
        const std::string_view bytes(buffer_.data(), end_);
        if (first_) {
            first_ = false;
            checkNarrowText(bytes, path_);
            // Starting past the mark keeps it out of the first heading. A file that holds the mark
            // alone leaves pos_ equal to end_, which reads as the end of the file.
            if (bytes.starts_with(kUtf8ByteOrderMark)) {
                pos_ = kUtf8ByteOrderMark.size();
            }
        } else if (bytes.find('\0') != std::string_view::npos) {
            checkNarrowText({}, path_, true);
        }
        return pos_ < end_;
    }

    const std::string& path_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool first_ = true;
    std::uint64_t line_ = 0;
};

enum class Encoding : std::uint8_t {
    Detect,       // UTF-8 until a line is not, then Windows-1252
    Utf8,         // as the scan found it: a line that is not UTF-8 means the file changed
    Windows1252,  // every line
};

// The records of a file that are neither blank nor comments, one at a time, their fields
// split as parseCsv splits them.
class RecordReader {
public:
    RecordReader(const std::string& path, char separator, Encoding encoding, bool warn)
        : path_(path),
          lines_(path),
          separator_(separator),
          encoding_(encoding),
          warn_(warn) {}

    // The next record's fields; false at the end of the file, or where a scan that guessed
    // UTF-8 must start again (restart()).
    bool next(std::vector<std::string>& fields) {
        for (;;) {
            raw_.clear();
            const FileLines::Read read = lines_.next(raw_, kMaxRecordBytes);
            if (read == FileLines::Read::End) {
                return false;
            }
            // Taken before readRestOfRecord reads on, so that a record over several lines is known
            // by its first.
            line_ = lines_.line();
            if (read == FileLines::Read::TooLong) {
                throw CommandError(located(path_, line_, tooLong()));
            }
            if (isLineEnd(raw_.front())) {
                continue;  // blank
            }
            if (raw_.front() == '#' && isComment()) {
                // A comment's bytes say what the file's encoding is, as in any line.
                checkEncoding();
                if (restart_) {
                    return false;
                }
                continue;
            }
            // The whole record is gathered before its encoding is judged, since bytes that are not
            // UTF-8 may stand on a later line of a quoted field. The encoding is settled before
            // the split, which converts by it.
            readRestOfRecord();
            checkEncoding();
            if (restart_) {
                return false;
            }
            split(fields);
            return true;
        }
    }

    // The current record's first line.
    std::uint64_t line() const { return line_; }
    bool windows1252() const { return encoding_ == Encoding::Windows1252; }
    // A line that is not UTF-8 came after text that is not ASCII, read as UTF-8 so far.
    bool restart() const { return restart_; }

private:
    // Where the character scan stands in a field. Closed means that a quote was just met inside a
    // quoted field: another quote makes it a doubled one and the field goes on, a separator ends
    // the field, and other text is left for CsvScanner to refuse.
    enum class Quoting : std::uint8_t { FieldStart, Plain, Quoted, Closed };

    static std::string tooLong() {
        return "a record longer than " + std::to_string(kMaxRecordBytes >> 20) +
               " MiB, more than any line of a survey table (a quoted field not closed, or not a text file?)";
    }

    // As the CSV scanner tells a comment: the first field is no error value such as #N/A.
    bool isComment() const {
        const char stops[] = {separator_, '\r', '\n', '\0'};
        const std::string_view text(raw_);
        return !errorLiteral(text.substr(0, text.find_first_of(stops))).has_value();
    }

    // Appends the physical lines of a record whose quoted field goes on past a line end.
    void readRestOfRecord() {
        Quoting state = Quoting::FieldStart;
        std::size_t from = 0;
        for (;;) {
            // The line ends stay in raw_ as content for a field that goes on. Where there was
            // none, `end` equals raw_.size(), which marks the file's last line.
            std::size_t end = raw_.size();
            while (end > from && isLineEnd(raw_[end - 1])) {
                --end;
            }
            // For 1,"a"",b" the 1 gives Plain, the comma FieldStart, and the quote Quoted, which a
            // keeps. The next two quotes give Closed and Quoted again, so the comma behind them is
            // content, and the last quote gives Closed: the record ends with this line.
            for (std::size_t i = from; i < end; ++i) {
                const char c = raw_[i];
                switch (state) {
                    case Quoting::FieldStart:
                        state = c == '"' ? Quoting::Quoted : c == separator_ ? Quoting::FieldStart : Quoting::Plain;
                        break;
                    case Quoting::Plain: state = c == separator_ ? Quoting::FieldStart : Quoting::Plain; break;
                    case Quoting::Quoted: state = c == '"' ? Quoting::Closed : Quoting::Quoted; break;
                    case Quoting::Closed:
                        state = c == '"' ? Quoting::Quoted : c == separator_ ? Quoting::FieldStart : Quoting::Plain;
                        break;
                }
            }
            // A line end inside quotes is the field's; the end of the file leaves the field
            // open for the scanner to refuse.
            if (state != Quoting::Quoted || end == raw_.size()) {
                return;
            }
            from = raw_.size();
            // Line ends alone would pass any cap on a line's length.
            if (from > kMaxRecordBytes) {
                throw CommandError(located(path_, line_, tooLong()));
            }
            // The next line may take what the lines before it left of kMaxRecordBytes, so the cap
            // holds for the record as a whole and not line by line.
            const std::size_t room = raw_.size() < kMaxRecordBytes ? kMaxRecordBytes - raw_.size() : 0;
            const FileLines::Read read = lines_.next(raw_, room);
            if (read == FileLines::Read::End) {
                return;
            }
            if (read == FileLines::Read::TooLong) {
                throw CommandError(located(path_, line_, tooLong()));
            }
        }
    }

    void checkEncoding() {
        // In Detect the first line that is not UTF-8 settles the encoding for the rest of the
        // reading. Returning here from then on also keeps the warning to one.
        if (encoding_ == Encoding::Windows1252 || isAscii(raw_)) {
            return;
        }
        if (isValidUtf8(raw_)) {
            nonAscii_ = true;
            return;
        }
        if (encoding_ == Encoding::Utf8) {
            throw CommandError(changedMessage(path_));
        }
        encoding_ = Encoding::Windows1252;
        // What was read as UTF-8 reads otherwise now; but ASCII is the same in both.
        restart_ = nonAscii_;
        if (warn_) {
            std::cerr << "calyndra: warning: " << windows1252Warning(path_) << '\n';
        }
    }

    void split(std::vector<std::string>& fields) {
        if (encoding_ == Encoding::Windows1252) {
            raw_ = windows1252ToUtf8(raw_);
        }
        // raw_ holds a single record, so one call of nextRecord is enough. Passing line_ as the
        // first line keeps the scanner's messages on the file's own numbering. The views it gives
        // point into raw_ and scratch_, which change with the next record or field, hence the
        // copies into `fields`.
        CsvScanner scanner(raw_, path_, separator_, CommentLines::Skip, static_cast<std::size_t>(line_));
        scanner.nextRecord();
        // The strings already in `fields` are reused. The resize to n drops what a longer record
        // before this one left, so that callers can compare the size with the header's.
        std::size_t n = 0;
        while (const auto field = scanner.nextField(scratch_)) {
            if (n < fields.size()) {
                fields[n].assign(*field);
            } else {
                fields.emplace_back(*field);
            }
            ++n;
        }
        fields.resize(n);
    }

    const std::string& path_;
    FileLines lines_;
    char separator_;
    Encoding encoding_;
    bool warn_;
    bool nonAscii_ = false;
    bool restart_ = false;
    std::uint64_t line_ = 0;
    std::string raw_;
    std::string scratch_;
};

// The separator as the header line uses it (detectSeparator), read from the file's start.
char headerSeparator(const std::string& path) {
    // Runs before there is a RecordReader, which needs the separator to tell fields and comments
    // apart. A file without a header line leaves `text` empty, and detectSeparator then gives a
    // comma.
    FileLines lines(path);
    std::string text;
    bool header = false;  // `text` holds the header's start
    for (;;) {
        const std::size_t start = text.size();
        const FileLines::Read read = lines.next(text, kMaxRecordBytes);
        if (read != FileLines::Read::Line) {
            break;
        }
        if (!header) {
            const std::string_view line = std::string_view(text).substr(start);
            if (isLineEnd(line.front()) || line.front() == '#') {
                text.clear();
                continue;
            }
            header = true;
        }
        // As detectSeparator reads the header: to the first line end outside quotes.
        if (std::ranges::count(text, '"') % 2 == 0 || text.size() >= kMaxRecordBytes) {
            break;
        }
    }
    return detectSeparator(text);
}

FieldFormat fieldFormat(const std::string& path, const FieldFormatOptions& options) {
    FieldFormat format;
    format.separator = options.separator ? *options.separator : headerSeparator(path);
    // A comma cannot separate fields and mark decimals at once, so decimal commas are the default
    // just where something else separates the fields: a file with ';' reads 2,5 as 2.5 unless the
    // options say otherwise.
    format.decimalComma = options.decimalComma.value_or(format.separator != ',');
    if (format.separator == ',' && format.decimalComma) {
        throw CommandError(path +
                           ": --decimal , needs fields separated by ';' or tabs, but the header line separates them "
                           "by commas; give the separator with --sep");
    }
    return format;
}

// Where the columns are, from the header's fields and what the command line names.
GroupFileLayout resolveLayout(const std::vector<std::string>& fields, std::uint64_t line, const GroupColumns& columns,
                              const std::string& path, FieldFormat format) {
    const auto fail = [&](const std::string& what) { return CommandError(located(path, line, what)); };
    GroupFileLayout layout;
    layout.format = format;
    layout.headerLine = line;
    std::vector<std::string>& headings = layout.headings;
    for (std::size_t j = 0; j < fields.size(); ++j) {
        // Headings are stored trimmed but in their own letter case, for messages and category
        // names. The comparisons lower both sides, so Year and year clash.
        const std::string& name = headings.emplace_back(trimBlanks(fields[j]));
        if (name.empty()) {
            throw fail("column " + std::to_string(j + 1) + " of the header has no name");
        }
        for (std::size_t i = 0; i < j; ++i) {
            if (lowerCase(headings[i]) == lowerCase(name)) {
                throw fail("columns " + std::to_string(i + 1) + " and " + std::to_string(j + 1) +
                           " of the header are both named '" + name + "'");
            }
        }
    }
    const auto quoted = [&](std::size_t j) { return "'" + headings[j] + "'"; };
    const auto listing = [&] {
        std::string text = "the header's columns are ";
        for (std::size_t j = 0; j < headings.size(); ++j) {
            text += (j == 0 ? "" : ", ") + quoted(j);
        }
        if (headings.size() == 1) {
            text += " (one column, with " + separatedBy(format.separator) + "; use --sep for another separator)";
        }
        return text;
    };

    // What each column is, by the option that names it (or would have named it).
    std::vector<std::string_view> role(headings.size());
    // Claims a column for one option. A column has one role at most, so a second claim is an
    // error, and the message tells one option naming the column twice from two options naming it.
    const auto assign = [&](std::size_t j, std::string_view option) {
        if (!role[j].empty()) {
            throw fail(role[j] == option ? std::string(option) + " names column " + quoted(j) + " twice"
                                         : "column " + quoted(j) + " cannot be named by both " + std::string(role[j]) +
                                               " and " + std::string(option));
        }
        role[j] = option;
        return j;
    };
    // Throws when no heading matches, so that a misspelt name is reported and not replaced by a
    // guess.
    const auto named = [&](const std::string& name, std::string_view option) {
        const std::string lower = lowerCase(trimBlanks(name));
        for (std::size_t j = 0; j < headings.size(); ++j) {
            if (lowerCase(headings[j]) == lower) {
                return assign(j, option);
            }
        }
        throw fail("no column '" + name + "' for " + std::string(option) + "; " + listing());
    };
    // The one column left whose heading `fits`, if any.
    const auto guessed = [&](const auto& fits, std::string_view option,
                             std::string_view what) -> std::optional<std::size_t> {
        // Columns with a role are passed over, so the options given must be resolved before the
        // first guess. Two matches are refused instead of taking the first; no match is left for
        // the caller to deal with.
        std::optional<std::size_t> found;
        for (std::size_t j = 0; j < headings.size(); ++j) {
            if (role[j].empty() && fits(headings[j])) {
                if (found) {
                    throw fail("two columns could be the " + std::string(what) + ": " + quoted(*found) + " and " +
                               quoted(j) + "; name one with " + std::string(option));
                }
                found = j;
            }
        }
        if (found) {
            assign(*found, option);
        }
        return found;
    };
    const auto in = [](const auto& names) { return [&names](std::string_view h) { return headingIn(h, names); }; };

    if (columns.by.empty()) {
        throw CommandError("--by needs at least one column");
    }
    // keyColumns keeps the order of --by, which is then the order of the parts in a GroupKey and
    // in messages.
    for (const std::string& name : columns.by) {
        layout.keyColumns.push_back(named(name, "--by"));
    }
    std::optional<std::size_t> time = columns.time ? std::optional(named(*columns.time, "--time")) : std::nullopt;
    layout.categoryColumn = columns.category ? std::optional(named(*columns.category, "--category")) : std::nullopt;
    layout.valueColumn = columns.share ? std::optional(named(*columns.share, "--share")) : std::nullopt;
    layout.surveysColumn = columns.surveys ? std::optional(named(*columns.surveys, "--surveys")) : std::nullopt;

    // The category column decides the shape of the table. With one, a record holds the value of
    // one category (long form); without one, the columns that no role claims are the categories
    // themselves (wide form).
    if (!layout.categoryColumn) {
        layout.categoryColumn = guessed(in(kCategoryHeadings), "--category", "category");
    }
    layout.longForm = layout.categoryColumn.has_value();
    if (!time) {
        time = guessed(in(kTimeHeadings), "--time", "time");
    }
    // The survey column must be claimed before the wide form gathers its categories, or it would
    // be taken for one of them.
    if (!layout.surveysColumn) {
        layout.surveysColumn = guessed(in(kSurveysHeadings), "--surveys", "survey counts");
    }
    bool counts = columns.counts;
    if (layout.longForm) {
        if (!time) {
            throw fail("no time column (such as year): name it with --time; " + listing());
        }
        if (!layout.valueColumn) {
            // Share and count headings are searched together, so a table with both is refused
            // until --share names one. A count heading found this way turns the values into
            // counts; for a column named by --share, columns.counts alone decides.
            const auto value = [](std::string_view h) {
                return headingIn(h, kShareHeadings) || headingIn(h, kCountHeadings);
            };
            layout.valueColumn = guessed(value, "--share", "values");
            if (!layout.valueColumn) {
                throw fail("no value column (such as share or count): name it with --share; " + listing() +
                           (columns.category ? std::string()
                                             : "; column " + quoted(*layout.categoryColumn) +
                                                   " reads as a category column, so the file as one line per "
                                                   "category"));
            }
            counts = counts || headingIn(headings[*layout.valueColumn], kCountHeadings);
        }
    } else {
        if (layout.valueColumn) {
            throw fail(
                "--share names the value column of a file with one line per category, but the header has no "
                "category column: name it with --category");
        }
        if (!time) {
            // As the single-series layout has it: the times come first.
            const auto first = std::ranges::find_if(role, [](std::string_view r) { return r.empty(); });
            if (first == role.end()) {
                throw fail("no time column and no category: " + listing());
            }
            // With the headings region,t,A,B, --by region and no other role given or guessed, t
            // becomes the time (index 1), and A and B are left as the categories (indexes 2 and
            // 3).
            time = assign(static_cast<std::size_t>(first - role.begin()), "--time");
        }
        for (std::size_t j = 0; j < headings.size(); ++j) {
            if (role[j].empty()) {
                layout.categoryColumns.push_back(j);
                layout.categories.push_back(headings[j]);
            }
        }
        if (layout.categories.empty()) {
            throw fail(
                "the header names no category: expected the --by columns, the time and the categories "
                "(or category and share), with " +
                separatedBy(format.separator) + " (use --sep for another separator)");
        }
    }
    layout.timeColumn = *time;
    if (counts && layout.surveysColumn) {
        throw fail("the values are counts, and a year's surveys are their sum: column " +
                   quoted(*layout.surveysColumn) + " cannot give them too (leave it out, or read the values as " +
                   "shares by naming the column with --share)");
    }
    layout.values = counts ? batch::RowValues::Counts : batch::RowValues::Shares;
    return layout;
}

// The parts are the fields as they stand, neither trimmed nor lowered, and hasKey compares them
// the same way: North and north are two groups. The record must have as many fields as the header,
// which the callers check first.
batch::GroupKey keyOf(const std::vector<std::string>& fields, const std::vector<std::size_t>& keyColumns) {
    batch::GroupKey key;
    key.reserve(keyColumns.size());
    for (const std::size_t j : keyColumns) {
        key.push_back(fields[j]);
    }
    return key;
}

bool hasKey(const std::vector<std::string>& fields, const std::vector<std::size_t>& keyColumns,
            const batch::GroupKey& key) {
    for (std::size_t i = 0; i < keyColumns.size(); ++i) {
        if (fields[keyColumns[i]] != key[i]) {
            return false;
        }
    }
    return true;
}

std::string keyText(const GroupFileLayout& layout, const batch::GroupKey& key) {
    std::string text;
    for (std::size_t i = 0; i < key.size(); ++i) {
        text += (i == 0 ? "" : ", ") + layout.headings[layout.keyColumns[i]] + "=" + key[i];
    }
    return text;
}

std::string keyHeadings(const GroupFileLayout& layout) {
    std::string text;
    for (std::size_t i = 0; i < layout.keyColumns.size(); ++i) {
        text += (i == 0 ? "" : ",") + layout.headings[layout.keyColumns[i]];
    }
    return text;
}

// The key of the record on `line`, read again for the message that names it.
batch::GroupKey keyOnLine(const std::string& path, const GroupFileLayout& layout, std::uint64_t line) {
    // Reads the file from its start once more, which the scan does on the way to an error alone.
    // The warning is off, as the scan has given its own. The key comes back empty when the line is
    // not found again.
    RecordReader reader(path, layout.format.separator, layout.windows1252 ? Encoding::Windows1252 : Encoding::Utf8,
                        false);
    std::vector<std::string> fields;
    while (reader.next(fields)) {
        if (reader.line() == line && fields.size() == layout.headings.size()) {
            return keyOf(fields, layout.keyColumns);
        }
    }
    return {};
}

// Each group's start (the hash of its key, its first line): a key that starts twice has
// lines elsewhere in the file. A hash shared by two keys only refuses a good file.
void checkTogether(const std::string& path, const GroupFileLayout& layout,
                   std::vector<std::pair<std::uint64_t, std::uint64_t>>& starts) {
    std::ranges::sort(starts);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first;  // (first line, line again)
    for (std::size_t i = 1; i < starts.size(); ++i) {
        // The test of i - 2 takes just the second start of a hash, so that the pair holds the
        // group's first line. Among several such groups, the one that starts again earliest in the
        // file is reported.
        if (starts[i].first == starts[i - 1].first && (i < 2 || starts[i - 2].first != starts[i].first) &&
            (!first || starts[i].second < first->second)) {
            first = std::pair(starts[i - 1].second, starts[i].second);
        }
    }
    if (!first) {
        return;
    }
    const batch::GroupKey key = keyOnLine(path, layout, first->second);
    throw CommandError(located(path, first->second,
                               "group " + keyText(layout, key) +
                                   " again, after other groups (its lines start on line " +
                                   std::to_string(first->first) +
                                   "); a group's lines must be together, as the file is read group by group: sort it "
                                   "by " +
                                   keyHeadings(layout)));
}

// One scan of the file; nothing where it must start again, reading every line as
// Windows-1252.
std::optional<GroupFileScan> scanOnce(const std::string& path, const GroupColumns& columns, FieldFormat format,
                                      const std::function<bool(const batch::GroupKey&)>& wanted, Encoding encoding) {
    RecordReader reader(path, format.separator, encoding, encoding == Encoding::Detect);
    std::vector<std::string> fields;
    // No record can also mean that the lines up to the header asked for a restart, so that is
    // checked before the header is called missing.
    if (!reader.next(fields)) {
        if (reader.restart()) {
            return std::nullopt;
        }
        std::string keys;
        for (const std::string& name : columns.by) {
            keys += name + ",";
        }
        throw CommandError(path + ": no header line (expected " + keys + "year,category,share[,surveys] or " + keys +
                           "year,<category names>[,surveys])");
    }
    GroupFileScan scan;
    scan.layout = resolveLayout(fields, reader.line(), columns, path, format);
    const GroupFileLayout& layout = scan.layout;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;
    batch::GroupKey key;
    while (reader.next(fields)) {
        if (fields.size() != layout.headings.size()) {
            throw CommandError(fieldCountMessage(path, reader.line(), fields.size(), layout));
        }
        ++scan.lines;
        // Before the first group `key` is empty, and hasKey would read past its end; the test of
        // scan.groups must therefore come first.
        if (scan.groups == 0 || !hasKey(fields, layout.keyColumns, key)) {
            key = keyOf(fields, layout.keyColumns);
            // A hash and a line number are kept for each group and not its key, so memory grows
            // little even with many groups. The price is the second reading in keyOnLine.
            starts.emplace_back(batch::groupHash(key), reader.line());
            ++scan.groups;
            // An empty `wanted` means that the group counts. The short circuit also keeps an empty
            // function from being called, which would throw.
            scan.wanted += !wanted || wanted(key);
        }
    }
    // next returns false for a restart as it does at the end of the file, so the counts so far may
    // cover part of the file and are dropped.
    if (reader.restart()) {
        return std::nullopt;
    }
    // Set before checkTogether, as keyOnLine picks the encoding of its own reading from it.
    scan.layout.windows1252 = reader.windows1252();
    if (scan.lines == 0) {
        throw CommandError(path + ": no observations below the header");
    }
    checkTogether(path, scan.layout, starts);
    return scan;
}

}  // namespace

GroupFileScan scanGroupFile(const std::string& path, const GroupColumns& columns, const FieldFormatOptions& format,
                            const std::function<bool(const batch::GroupKey&)>& wanted) {
    const FieldFormat fields = fieldFormat(path, format);
    if (std::optional<GroupFileScan> scan = scanOnce(path, columns, fields, wanted, Encoding::Detect)) {
        return *std::move(scan);
    }
    // A scan that starts as Windows-1252 cannot ask for a restart, because checkEncoding returns
    // at once, so the result holds a value. `wanted` is asked again about groups the first attempt
    // had reached, so its answers must not depend on how often it is called.
    return *scanOnce(path, columns, fields, wanted, Encoding::Windows1252);
}

struct GroupFileSource::State {
    State(const std::string& file, const GroupFileScan& scan, bool percentages,
          std::function<bool(const batch::GroupKey&)> wants)
        : path(file),
          layout(scan.layout),
          lines(scan.lines),
          percent(percentages),
          wanted(std::move(wants)),
          reader(this->path, layout.format.separator, layout.windows1252 ? Encoding::Windows1252 : Encoding::Utf8,
                 false) {
        // Consumes the header, so that the first advance gives a data record. A header on another
        // line than the scan found means that the file has changed.
        if (!reader.next(fields) || reader.line() != layout.headerLine) {
            throw CommandError(changedMessage(path));
        }
    }

    // The next data record into `fields`; false at the end of the file.
    bool advance() {
        if (done) {
            return false;
        }
        if (!reader.next(fields)) {
            done = true;
            // Records lost or added since the scan show here, at the end of the file, after
            // earlier groups have been handed out.
            if (read != lines) {
                throw CommandError(changedMessage(path));
            }
            return false;
        }
        if (fields.size() != layout.headings.size()) {
            throw CommandError(fieldCountMessage(path, reader.line(), fields.size(), layout));
        }
        ++read;
        return true;
    }

    // The number in column `j`, or the group's error.
    std::optional<double> number(batch::GroupSeriesBuilder& builder, std::size_t j) {
        const std::string& field = fields[j];
        std::optional<double> value;
        // "2,5" becomes "2.5". "1.234,5" becomes "1.234.5", which numberLiteral refuses, so digit
        // grouping is an error and not a wrong number. A field without a comma may still use a
        // point.
        if (layout.format.decimalComma && field.find(',') != std::string::npos) {
            scratch = field;
            std::ranges::replace(scratch, ',', '.');
            value = numberLiteral(scratch);
        } else {
            value = numberLiteral(field);
        }
        if (!value) {
            const std::string what =
                trimBlanks(field).empty() ? std::string("empty field") : "'" + field + "' is not a number";
            // Reported to the group's builder and not thrown, so next reads on through the group's
            // remaining lines.
            builder.fail("line " + std::to_string(reader.line()) + ": " + what + " in column '" + layout.headings[j] +
                         "'");
        }
        return value;
    }

    void add(batch::GroupSeriesBuilder& builder, std::uint64_t& values) {
        if (builder.failed()) {
            return;  // its lines are of no more use
        }
        const std::uint64_t line = reader.line();
        // Counted before the numbers are read, so the builder gets no values past kMaxGroupValues.
        // A long line counts for one value and a wide line for its categories: with 3 of them, 10
        // lines make 30.
        values += layout.longForm ? 1 : layout.categoryColumns.size();
        if (values > kMaxGroupValues) {
            builder.fail("line " + std::to_string(line) + ": more than " + std::to_string(kMaxGroupValues) +
                         " values in the group, more than a series may hold");
            return;
        }
        const std::optional<double> time = number(builder, layout.timeColumn);
        if (!time) {
            return;
        }
        std::optional<double> surveys;
        // A blank survey count leaves the line's time to its other lines.
        if (layout.surveysColumn && !trimBlanks(fields[*layout.surveysColumn]).empty()) {
            surveys = number(builder, *layout.surveysColumn);
            if (!surveys) {
                return;
            }
        }
        if (layout.longForm) {
            const std::string_view category = trimBlanks(fields[*layout.categoryColumn]);
            if (category.empty()) {
                builder.fail("line " + std::to_string(line) + ": empty field in column '" +
                             layout.headings[*layout.categoryColumn] + "'");
                return;
            }
            const std::optional<double> value = number(builder, *layout.valueColumn);
            if (value) {
                builder.addLong(line, *time, category, *value, surveys);
            }
            return;
        }
        // The whole line is parsed before addWide is called, so a bad field keeps all of its line
        // out. `wide` is a member so that its storage serves line after line.
        wide.clear();
        for (const std::size_t j : layout.categoryColumns) {
            const std::optional<double> value = number(builder, j);
            if (!value) {
                return;
            }
            wide.push_back(*value);
        }
        builder.addWide(line, *time, wide, surveys);
    }

    // A group's end shows only in the first line of the following one, so that line is read too.
    // It stays in `fields` with `pending` set, and the next call starts from it instead of
    // advancing.
    std::optional<batch::Group> next() {
        for (;;) {
            if (!pending && !advance()) {
                return std::nullopt;
            }
            pending = false;
            batch::Group group;
            group.key = keyOf(fields, layout.keyColumns);
            group.line = reader.line();
            // A group that is not wanted gets no builder, but its lines are still read, since
            // advance checks their number at the end of the file.
            const bool take = !wanted || wanted(group.key);
            std::optional<batch::GroupSeriesBuilder> builder;
            if (take) {
                builder.emplace(layout.values, percent,
                                layout.longForm ? std::vector<std::string>{} : layout.categories);
            }
            std::uint64_t values = 0;
            do {
                if (builder) {
                    add(*builder, values);
                }
                if (!advance()) {
                    break;
                }
                // With the keys A, A, B the loop adds two lines, sets `pending` at B, and A is
                // returned. The next call adds B and meets the end with `pending` false; the call
                // after that returns nothing.
                pending = !hasKey(fields, layout.keyColumns, group.key);
            } while (!pending);
            if (builder) {
                group.rows = builder->build();
                return group;
            }
            // The file ended inside a group that is not wanted, so nothing is left to hand out.
            // Otherwise the outer loop goes on with the pending line.
            if (!pending) {
                return std::nullopt;
            }
        }
    }

    // Members are initialised in the order they are declared. `reader` is built from `path` and
    // `layout` and keeps a reference to `path`, so those two must stay ahead of it.
    std::string path;
    GroupFileLayout layout;
    std::uint64_t lines;
    bool percent;
    std::function<bool(const batch::GroupKey&)> wanted;
    RecordReader reader;
    std::vector<std::string> fields;
    bool pending = false;  // `fields` holds the first line of the next group
    bool done = false;
    std::uint64_t read = 0;  // data lines
    std::string scratch;
    std::vector<double> wide;
};

GroupFileSource::GroupFileSource(const std::string& path, const GroupFileScan& scan, bool percent,
                                 std::function<bool(const batch::GroupKey&)> wanted)
    : state_(std::make_unique<State>(path, scan, percent, std::move(wanted))) {}

// Defined here, where State is complete, as the unique_ptr needs the full type to delete it.
GroupFileSource::~GroupFileSource() = default;

std::optional<batch::Group> GroupFileSource::next() { return state_->next(); }

}  // namespace calyndra::cli
