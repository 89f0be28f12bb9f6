/*
 * Reads a file into memory under a size cap, converts it to UTF-8 and walks the text as CSV.
 * CsvScanner keeps one cursor: nextRecord places it on a record, and nextField moves it past one
 * field and the separator or line end behind it, so nextRecord must come first. The line count
 * advances with the cursor, inside quoted fields too, so that messages name physical lines.
 * parseCsv copies what the scanner yields, since a view may point into a scratch string that a
 * later field overwrites.
 */
#include "input/csv_reader.hpp"

#include "input/cell_literals.hpp"
#include "input/text_encoding.hpp"
#include "run/command_error.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calyndra::cli {

namespace {

// Closes the descriptor however readTextFile is left once the file is open, by return or by throw.
// It cannot be copied, as two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

private:
    int fd_;
};

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

CsvScanner::CsvScanner(std::string_view text, const std::string& source, char separator, CommentLines comments,
                       std::size_t firstLine)
    : text_(text),
      source_(source),
      separator_(separator),
      comments_(comments),
      line_(firstLine) {}

bool CsvScanner::nextRecord() {
    // A caller may leave a record half read. Its remaining fields are parsed here rather than
    // skipped to the line end, because a quoted field can hold line ends; malformed quoting in
    // them therefore still throws.
    std::string discarded;
    while (nextField(discarded)) {
    }
    while (comments_ == CommentLines::Skip && pos_ < text_.size() && text_[pos_] == '#' && isComment()) {
        skipPhysicalLine();
    }
    if (pos_ >= text_.size()) {
        return false;
    }
    recordLine_ = line_;
    recordOffset_ = pos_;
    // In Skip mode the loop above has passed the comments, so this becomes true for a kept comment
    // line alone.
    inComment_ = text_[pos_] == '#' && isComment();
    // A blank line is a record without fields: its line end is consumed at once, and nextField
    // returns nothing until the next record.
    fieldsLeft_ = !isLineEnd(text_[pos_]);
    if (!fieldsLeft_) {
        skipLineEnd();
    }
    return true;
}

std::optional<std::string_view> CsvScanner::nextField(std::string& scratch) {
    if (!fieldsLeft_) {
        return std::nullopt;
    }
    const std::string_view field = pos_ < text_.size() && text_[pos_] == '"' ? quotedField(scratch) : plainField();
    // A separator promises another field, even an empty one at the end of the text: "a," gives "a"
    // and then "", because fieldsLeft_ stays true.
    if (pos_ < text_.size() && text_[pos_] == separator_) {
        ++pos_;
    } else {
        skipLineEnd();
        fieldsLeft_ = false;
    }
    return field;
}

// A line starting with '#' is a comment unless its first field reads as an error value.
bool CsvScanner::isComment() const {
    // The zero at the end terminates the array as a C string for find_first_of and is not itself
    // searched for.
    const char stops[] = {separator_, '\r', '\n', '\0'};
    const std::size_t end = text_.find_first_of(stops, pos_);
    const std::string_view first = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
    return !errorLiteral(first).has_value();
}

void CsvScanner::skipPhysicalLine() {
    while (pos_ < text_.size() && !isLineEnd(text_[pos_])) {
        ++pos_;
    }
    skipLineEnd();
}

// Consumes one LF, CRLF or lone CR, if there is one.
void CsvScanner::skipLineEnd() {
    if (pos_ >= text_.size()) {
        return;
    }
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        ++pos_;
    }
    ++pos_;
    ++line_;
}

std::string_view CsvScanner::plainField() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != separator_ && !isLineEnd(text_[pos_])) {
        if (text_[pos_] == '"' && !inComment_) {
            fail(line_,
                 "a quote inside a field that does not start with one (quote the whole field and "
                 "double the quote)");
        }
        ++pos_;
    }
    return text_.substr(start, pos_ - start);
}

// The content is a view of the text until a doubled quote turns up; from there it is built in
// `scratch`. For "a""b" the scratch takes a, then one quote, then b, and the field reads a"b.
std::string_view CsvScanner::quotedField(std::string& scratch) {
    const std::size_t openedAt = line_;
    ++pos_;
    const std::size_t start = pos_;
    bool unquoted = false;  // the content is in `scratch`, its doubled quotes undone
    for (;;) {
        if (pos_ >= text_.size()) {
            fail(openedAt, "a quoted field is not closed");
        }
        const char c = text_[pos_];
        if (c == '"') {
            if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                if (!unquoted) {
                    scratch.assign(text_.substr(start, pos_ - start));
                    unquoted = true;
                }
                scratch += '"';
                pos_ += 2;
                continue;
            }
            break;
        }
        // CRLF counts once, at its LF; a CR counts here when no LF follows it.
        if (c == '\n' || (c == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'))) {
            ++line_;
        }
        if (unquoted) {
            scratch += c;
        }
        ++pos_;
    }
    const std::string_view field = unquoted ? std::string_view(scratch) : text_.substr(start, pos_ - start);
    ++pos_;
    if (pos_ < text_.size() && text_[pos_] != separator_ && !isLineEnd(text_[pos_])) {
        fail(line_, "text after the closing quote of a field");
    }
    return field;
}

void CsvScanner::fail(std::size_t line, const std::string& what) const {
    throw CommandError(source_ + ":" + std::to_string(line) + ": " + what);
}

std::string readTextFile(const std::string& path) {
    const auto fail = [&](const std::string& why) { return CommandError("cannot read '" + path + "': " + why); };
    const auto tooLarge = [&] {
        return fail("larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB, the most the tool reads");
    };
    // Opening a FIFO waits for its writer, as any reader of one does.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw fail(errno == ENOENT ? std::string("no such file") : std::strerror(errno));
    }
    const FileDescriptor file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw fail(std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw fail("it is a directory");
    }
    // A regular file says its size; anything else (a device, a FIFO) is read until the cap.
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > kMaxInputBytes) {
        throw tooLarge();
    }
    std::string content;
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    // Growing by doubling would hold the old copy beside one twice its size; a regular
    // file's size is known, and the last read needs a chunk of room past it.
    if (S_ISREG(status.st_mode)) {
        content.reserve(static_cast<std::size_t>(status.st_size) + kChunk);
    }
    for (;;) {
        const std::size_t used = content.size();
        content.resize(used + kChunk);
        const ssize_t got = ::read(fd, content.data() + used, kChunk);
        // A signal interrupted the read before a byte came, so the chunk just added is dropped and
        // the read tried again.
        if (got < 0 && errno == EINTR) {
            content.resize(used);
            continue;
        }
        if (got < 0) {
            throw fail(std::strerror(errno));
        }
        // A read may return less than a chunk, so the string shrinks to what came. Zero bytes, and
        // not a short read, mean the end of the file.
        content.resize(used + static_cast<std::size_t>(got));
        if (got == 0) {
            return content;
        }
        if (content.size() > kMaxInputBytes) {
            throw tooLarge();
        }
    }
}

std::string readUtf8File(const std::string& path) {
    DecodedText decoded = decodeText(readTextFile(path), path);
    if (decoded.readAsWindows1252) {
        std::cerr << "calyndra: warning: " << windows1252Warning(path) << '\n';
    }
    // `decoded.text` is a member and not a local variable, so without the move the return would
    // copy the whole text.
    return std::move(decoded.text);
}

std::string_view withoutByteOrderMark(std::string_view text) {
    return text.starts_with(kUtf8ByteOrderMark) ? text.substr(kUtf8ByteOrderMark.size()) : text;
}

std::vector<CsvRecord> parseCsv(std::string_view text, const std::string& source, char separator,
                                CommentLines comments) {
    CsvScanner scanner(withoutByteOrderMark(text), source, separator, comments);
    std::vector<CsvRecord> records;
    std::string scratch;
    while (scanner.nextRecord()) {
        CsvRecord& record = records.emplace_back();
        record.line = scanner.line();
        while (const auto field = scanner.nextField(scratch)) {
            record.fields.emplace_back(*field);
        }
    }
    return records;
}

char detectSeparator(std::string_view text) {
    text = withoutByteOrderMark(text);
    std::size_t pos = 0;
    // The first line that is neither blank nor a comment.
    while (pos < text.size() && (isLineEnd(text[pos]) || text[pos] == '#')) {
        if (text[pos] == '#') {
            while (pos < text.size() && !isLineEnd(text[pos])) {
                ++pos;
            }
        } else {
            ++pos;
        }
    }
    std::size_t commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (; pos < text.size() && (quoted || !isLineEnd(text[pos])); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            // A doubled quote toggles twice and leaves the state as it was, so a quoted heading
            // may hold quotes, separators and line ends.
            quoted = !quoted;
        } else if (!quoted) {
            commas += c == ',';
            semicolons += c == ';';
            tabs += c == '\t';
        }
    }
    // Commas win a tie, and semicolons win one against tabs: 1 comma, 2 semicolons and 2 tabs give
    // ';', while 1 comma and 1 tab give ','.
    if (semicolons > commas && semicolons >= tabs) {
        return ';';
    }
    if (tabs > commas && tabs > semicolons) {
        return '\t';
    }
    return ',';
}

}  // namespace calyndra::cli
