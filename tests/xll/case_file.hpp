// The case file that joins the two halves of the add-in's end-to-end test: the Linux
// program xll_cases writes the registration records and, per case, the worksheet
// arguments and the result of the Linux build; the Windows test host reads it back.
// Plain standard C++ so that the host links nothing of ours.
//
// One item per line, the first word saying what it is; words are separated by single
// spaces, texts are double-quoted with C escapes (\\ \" \n \r \t \xHH; other bytes,
// UTF-8 included, stand as they are). Lines starting with '#' are comments. A value is
//   num <C99 hex float, or inf, -inf, nan>   int <decimal>   text "<text>"
//   bool TRUE|FALSE   err <literal such as #N/A>   missing   nil (an empty cell)
//   array <rows> <columns> <the rows x columns elements, row-major>
// The file:
//   calyndra-xll-cases 1
//   record                       (one block per registration record, in registry order)
//   exportedName "xlCSM"   excelName "..."   helpText "..."   category "..."
//   helpTopic "..."   returnTypeCode "..."
//   volatile|threadSafe|asynchronous|macroSheetEquivalent|clusterSafe TRUE|FALSE
//   argument "<name>" "<help text>" "<type>"     (one line per argument, in order)
//   end
//   case "<label>"               (one block per call)
//   function "<excel name>"   wizard TRUE|FALSE
//   abort TRUE|FALSE             (optional, FALSE: whether the host answers its abort query TRUE)
//   argument <value>             (one line per argument, in order)
//   result <value>
//   end
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calyndra::xll_cases {

// Turns typed worksheet values and the blocks around them into lines of text and back. write()
// spells a CaseFile through quoted() and encode(); read() gives each data line to a LineReader and
// fills the block that is open at that moment. The two directions mirror each other by hand, so a
// new field or value kind has to be added to both. Malformed input ends in a std::runtime_error
// instead of a partly filled CaseFile. This line comes before any block, and read() compares it
// whole, so both programs must agree on it exactly.
inline constexpr std::string_view kFormatLine = "calyndra-xll-cases 1";

// A tagged value: kind says which of the other fields count, and the rest keep their defaults. A
// default-constructed Value is Missing, which ofMissing() and ofArray() rely on.
struct Value {
    enum class Kind { Number, Integer, Text, Logical, Error, Missing, Nil, Array };

    Kind kind = Kind::Missing;
    double number = 0.0;
    std::int64_t integer = 0;
    bool logical = false;
    std::string text;  // the text of a Text, the literal of an Error (UTF-8)
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<Value> elements;  // row-major; never arrays themselves

    static Value ofNumber(double x) {
        Value v;
        v.kind = Kind::Number;
        v.number = x;
        return v;
    }
    static Value ofInteger(std::int64_t n) {
        Value v;
        v.kind = Kind::Integer;
        v.integer = n;
        return v;
    }
    static Value ofText(std::string s) {
        Value v;
        v.kind = Kind::Text;
        v.text = std::move(s);
        return v;
    }
    static Value ofLogical(bool b) {
        Value v;
        v.kind = Kind::Logical;
        v.logical = b;
        return v;
    }
    static Value ofError(std::string literal) {
        Value v;
        v.kind = Kind::Error;
        v.text = std::move(literal);
        return v;
    }
    static Value ofMissing() { return {}; }
    static Value ofNil() {
        Value v;
        v.kind = Kind::Nil;
        return v;
    }
    // rows x columns missing values, to be overwritten.
    static Value ofArray(std::int32_t rows, std::int32_t columns) {
        Value v;
        v.kind = Kind::Array;
        v.rows = rows;
        v.columns = columns;
        // Both factors are widened before the multiplication, because the largest size that
        // value() accepts, 1048576 x 16384 = 2^34 elements, does not fit 32 bits. Neither count
        // may be negative, since the cast would turn it into a huge size.
        v.elements.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
        return v;
    }
    // vector::at checks the flat offset and not the row and column separately, so the caller must
    // keep column below columns.
    Value& at(std::int32_t row, std::int32_t column) { return elements.at(offset(row, column)); }
    const Value& at(std::int32_t row, std::int32_t column) const { return elements.at(offset(row, column)); }
    std::size_t offset(std::int32_t row, std::int32_t column) const {
        // Row-major position: in a 2 x 3 array, cell (1, 2) is 1 * 3 + 2 = 5, the last element.
        // encode() and value() walk elements in this same order.
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column);
    }
};

struct Argument {
    std::string name;
    std::string helpText;
    std::string type;
};

struct Record {
    std::string exportedName;
    std::string excelName;
    std::string helpText;
    std::string category;
    std::string helpTopic;
    std::string returnTypeCode;
    bool isVolatile = false;
    bool threadSafe = false;
    bool asynchronous = false;
    bool macroSheetEquivalent = false;
    bool clusterSafe = false;
    std::vector<Argument> arguments;
};

// The default result is Missing, which is also a legal result, so read() notes separately whether
// a result line was present.
struct Case {
    std::string label;
    std::string function;  // the Excel name
    bool wizard = false;   // called while the function wizard is open
    bool abort = false;    // the user pressed Esc: the host's abort query answers TRUE
    std::vector<Value> arguments;
    Value result;
};

// Both vectors keep the order of the blocks in the file. write() puts the records first, while
// read() accepts the two kinds of block in any mixture.
struct CaseFile {
    std::vector<Record> records;
    std::vector<Case> cases;
};

// ---- writing

inline std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of UTF-8 sequences are negative and would pass the test
        // for control characters below; as unsigned they are 0x80 or more and go out unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char escape[8];
                    // Two digits even for small bytes, because text() takes exactly two: byte 1
                    // followed by the letter f becomes \x01f and reads back as those same two
                    // characters.
                    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(byte));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

inline std::string logicalWord(bool b) { return b ? "TRUE" : "FALSE"; }

inline std::string encode(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Number: {
            // NaN and the infinities are spelled by hand because printf's words for them can
            // differ between runtimes, and hexFloat() accepts just these three. The sign and
            // payload of a NaN are not kept.
            if (std::isnan(value.number)) {
                return "num nan";
            }
            if (std::isinf(value.number)) {
                return value.number > 0 ? "num inf" : "num -inf";
            }
            char hex[64];
            // Hex digits hold the binary fraction exactly, so the double comes back bit for bit,
            // negative zero included; 0.5 is 0x1p-1 with glibc. A decimal form would depend on
            // enough digits being printed and on both runtimes rounding alike.
            std::snprintf(hex, sizeof hex, "%a", value.number);
            return std::string("num ") + hex;
        }
        case Value::Kind::Integer: return "int " + std::to_string(value.integer);
        case Value::Kind::Text: return "text " + quoted(value.text);
        case Value::Kind::Logical: return "bool " + logicalWord(value.logical);
        // The literal goes out without quotes and is read back by word(), so it must be non-empty
        // and contain no space or line break.
        case Value::Kind::Error: return "err " + value.text;
        case Value::Kind::Missing: return "missing";
        case Value::Kind::Nil: return "nil";
        case Value::Kind::Array: {
            // The reader learns the number of elements from these two counts alone, so elements
            // must hold exactly rows * columns values. A 1 x 2 array of 1.0 and a missing value
            // becomes: array 1 2 num 0x1p+0 missing.
            std::string out = "array " + std::to_string(value.rows) + " " + std::to_string(value.columns);
            for (const Value& element : value.elements) {
                out += " " + encode(element);
            }
            return out;
        }
    }
    // Reached just for a kind outside the enum. The switch has no default, so a compiler can warn
    // when a new kind is left out.
    throw std::logic_error("unknown value kind");
}

// Failed writes are not checked here; they show in the state of the stream, which the caller has
// to look at.
inline void write(std::ostream& out, const CaseFile& file) {
    out << kFormatLine << "\n";
    for (const Record& r : file.records) {
        out << "record\n"
            << "exportedName " << quoted(r.exportedName) << "\n"
            << "excelName " << quoted(r.excelName) << "\n"
            << "helpText " << quoted(r.helpText) << "\n"
            << "category " << quoted(r.category) << "\n"
            << "helpTopic " << quoted(r.helpTopic) << "\n"
            << "returnTypeCode " << quoted(r.returnTypeCode) << "\n"
            << "volatile " << logicalWord(r.isVolatile) << "\n"
            << "threadSafe " << logicalWord(r.threadSafe) << "\n"
            << "asynchronous " << logicalWord(r.asynchronous) << "\n"
            << "macroSheetEquivalent " << logicalWord(r.macroSheetEquivalent) << "\n"
            << "clusterSafe " << logicalWord(r.clusterSafe) << "\n";
        for (const Argument& a : r.arguments) {
            out << "argument " << quoted(a.name) << " " << quoted(a.helpText) << " " << quoted(a.type) << "\n";
        }
        out << "end\n";
    }
    for (const Case& c : file.cases) {
        out << "case " << quoted(c.label) << "\n"
            << "function " << quoted(c.function) << "\n"
            << "wizard " << logicalWord(c.wizard) << "\n"
            << "abort " << logicalWord(c.abort) << "\n";
        for (const Value& a : c.arguments) {
            out << "argument " << encode(a) << "\n";
        }
        out << "result " << encode(c.result) << "\n"
            << "end\n";
    }
}

// ---- reading

// The words of one line; throws std::runtime_error naming the line for anything malformed.
class LineReader {
public:
    // Starts at the first character of the line, which must already be free of its line ending.
    // The number serves the error messages alone.
    LineReader(std::string line, int lineNumber) : line_(std::move(line)), lineNumber_(lineNumber) {}

    bool atEnd() const { return position_ >= line_.size(); }

    // Being noreturn, it lets value() and text() end in a call to it without a return statement,
    // and keeps the default case in text() from running on.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("case file line " + std::to_string(lineNumber_) + ": " + what);
    }

    std::string word() {
        skipSeparator();
        const std::size_t end = line_.find(' ', position_);
        // At the end of the line position_ equals the size, for which substr gives an empty string
        // instead of throwing. The same happens at a second space in a row, so both end in the
        // failure below.
        std::string w = line_.substr(position_, end == std::string::npos ? std::string::npos : end - position_);
        if (w.empty()) {
            fail("a word is missing");
        }
        // Stops on the space, not behind it: the next call skips it, and atEnd() stays false for a
        // line with a trailing space.
        position_ = end == std::string::npos ? line_.size() : end;
        return w;
    }

    std::string text() {
        skipSeparator();
        if (position_ >= line_.size() || line_[position_] != '"') {
            fail("expected a quoted text");
        }
        std::string out;
        for (++position_; position_ < line_.size(); ++position_) {
            const char c = line_[position_];
            if (c == '"') {
                // Moves past the closing quote, so that the next word or text starts at its
                // separator.
                ++position_;
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character has nothing to escape; leaving the loop reports
            // the text as unterminated.
            if (++position_ >= line_.size()) {
                break;
            }
            // Each escape leaves position_ on its own last character, and the loop's increment
            // then moves past it.
            switch (line_[position_]) {
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'x': {
                    const std::string digits = line_.substr(position_ + 1, 2);
                    // Checked before strtol, which would also take a sign or leading blanks, as in
                    // "+1". The casts are needed because isxdigit is undefined for negative
                    // values.
                    if (digits.size() != 2 || std::isxdigit(static_cast<unsigned char>(digits[0])) == 0 ||
                        std::isxdigit(static_cast<unsigned char>(digits[1])) == 0) {
                        fail("a \\x escape needs two hex digits");
                    }
                    out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 16));
                    // From the x to the second digit: for \x0a the position ends on the a.
                    position_ += 2;
                    break;
                }
                default: fail("unknown escape");
            }
        }
        fail("unterminated text");
    }

    bool logical() {
        const std::string w = word();
        if (w != "TRUE" && w != "FALSE") {
            fail("expected TRUE or FALSE, got " + w);
        }
        return w == "TRUE";
    }

    std::int64_t integer() {
        const std::string w = word();
        std::size_t used = 0;
        std::int64_t n = 0;
        try {
            n = std::stoll(w, &used, 10);
        } catch (const std::exception&) {
            // stoll throws for words that are no number or exceed 64 bits. word() returns no empty
            // string, so a count of 0 fails the length test below, as does 12x, where 2 of 3
            // characters are used.
            used = 0;
        }
        if (used != w.size()) {
            fail("expected an integer, got " + w);
        }
        return n;
    }

    Value value(bool inArray = false) {
        const std::string kind = word();
        if (kind == "num") {
            return Value::ofNumber(hexFloat(word()));
        }
        if (kind == "int") {
            return Value::ofInteger(integer());
        }
        if (kind == "text") {
            return Value::ofText(text());
        }
        if (kind == "bool") {
            return Value::ofLogical(logical());
        }
        if (kind == "err") {
            return Value::ofError(word());
        }
        if (kind == "missing") {
            return Value::ofMissing();
        }
        if (kind == "nil") {
            return Value::ofNil();
        }
        // Inside an array the word array falls through to the failure at the end, which keeps
        // elements flat and the recursion one level deep.
        if (kind == "array" && !inArray) {
            const std::int64_t rows = integer();
            const std::int64_t columns = integer();
            // Tested in 64 bits, before the casts to 32 bits could change an oversized count.
            // Empty arrays are refused too.
            if (rows < 1 || columns < 1 || rows > 1048576 || columns > 16384) {
                fail("bad array size");
            }
            Value array = Value::ofArray(static_cast<std::int32_t>(rows), static_cast<std::int32_t>(columns));
            // Takes as many values as the header announced: too few end in "a word is missing",
            // and surplus ones are left for expectEnd() to reject.
            for (Value& element : array.elements) {
                element = value(true);
            }
            return array;
        }
        fail("unknown value kind " + kind);
    }

    void expectEnd() {
        if (!atEnd()) {
            fail("unexpected words at the end of the line");
        }
    }

private:
    // Skips one space at most, which holds the format to single spaces, and does nothing at the
    // start of a line.
    void skipSeparator() {
        if (position_ < line_.size() && line_[position_] == ' ') {
            ++position_;
        }
    }

    // strtod reads C99 hex floats with glibc and with MinGW-w64's runtime alike.
    double hexFloat(const std::string& w) {
        if (w == "nan") {
            return std::nan("");
        }
        if (w == "inf" || w == "-inf") {
            return w == "inf" ? HUGE_VAL : -HUGE_VAL;
        }
        // Refuses decimals such as 0.5, which strtod would accept, so that a number that is not
        // spelled exactly cannot slip in. The named values have to be handled before this test, as
        // they contain no 0x.
        if (w.find("0x") == std::string::npos) {
            fail("expected a hex float, got " + w);
        }
        char* end = nullptr;
        const double x = std::strtod(w.c_str(), &end);
        // strtod stops at the first character it cannot use, so a word with anything left over is
        // refused.
        if (end != w.c_str() + w.size()) {
            fail("expected a hex float, got " + w);
        }
        return x;
    }

    std::string line_;
    int lineNumber_;
    // Index of the next unread character, at most the length of the line.
    std::size_t position_ = 0;
};

// Works as a small state machine: outside a block both pointers are null, inside one exactly one
// of them is set, and it decides which keys are legal.
inline CaseFile read(std::istream& in) {
    CaseFile file;
    std::string line;
    int lineNumber = 0;
    bool sawFormat = false;
    Record* record = nullptr;
    Case* current = nullptr;
    bool sawResult = false;
    while (std::getline(in, line)) {
        ++lineNumber;
        // getline leaves the carriage return of a Windows line ending in place, where it would
        // spoil the format line and the last word of other lines. Removing it first also lets a
        // line with nothing else count as blank.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        LineReader reader(line, lineNumber);
        if (!sawFormat) {
            if (line != kFormatLine) {
                reader.fail("not a case file: expected \"" + std::string(kFormatLine) + "\"");
            }
            sawFormat = true;
            continue;
        }
        const std::string key = reader.word();
        if (record == nullptr && current == nullptr) {
            if (key == "record") {
                // The pointer goes into a vector that may move its elements when it grows. That is
                // harmless because the block must end, which clears the pointer, before another
                // one can be added.
                record = &file.records.emplace_back();
            } else if (key == "case") {
                current = &file.cases.emplace_back();
                current->label = reader.text();
                sawResult = false;
            } else {
                reader.fail("expected record or case, got " + key);
            }
        } else if (key == "end") {
            // A case needs its result line; the other fields, and those of a record, may be left
            // out and then keep their defaults.
            if (current != nullptr && !sawResult) {
                reader.fail("case without a result");
            }
            record = nullptr;
            current = nullptr;
        } else if (record != nullptr) {
            // Fields may come in any order and a repeated one replaces the earlier value, except
            // argument, which appends, so the order of those lines is the order of the parameters.
            if (key == "exportedName") {
                record->exportedName = reader.text();
            } else if (key == "excelName") {
                record->excelName = reader.text();
            } else if (key == "helpText") {
                record->helpText = reader.text();
            } else if (key == "category") {
                record->category = reader.text();
            } else if (key == "helpTopic") {
                record->helpTopic = reader.text();
            } else if (key == "returnTypeCode") {
                record->returnTypeCode = reader.text();
            } else if (key == "volatile") {
                record->isVolatile = reader.logical();
            } else if (key == "threadSafe") {
                record->threadSafe = reader.logical();
            } else if (key == "asynchronous") {
                record->asynchronous = reader.logical();
            } else if (key == "macroSheetEquivalent") {
                record->macroSheetEquivalent = reader.logical();
            } else if (key == "clusterSafe") {
                record->clusterSafe = reader.logical();
            } else if (key == "argument") {
                Argument a;
                a.name = reader.text();
                a.helpText = reader.text();
                a.type = reader.text();
                record->arguments.push_back(std::move(a));
            } else {
                reader.fail("unknown record field " + key);
            }
        } else if (key == "function") {
            current->function = reader.text();
        } else if (key == "wizard") {
            current->wizard = reader.logical();
        } else if (key == "abort") {
            current->abort = reader.logical();
        } else if (key == "argument") {
            current->arguments.push_back(reader.value());
        } else if (key == "result") {
            current->result = reader.value();
            sawResult = true;
        } else {
            reader.fail("unknown case field " + key);
        }
        // Runs after every line but the format line, so words left over behind a complete field
        // are an error and not silently dropped.
        reader.expectEnd();
    }
    // Also reached when the stream could not be read at all, or holds nothing but blank lines and
    // comments.
    if (!sawFormat) {
        throw std::runtime_error("case file is empty");
    }
    // A file cut off in the middle of a block is refused as a whole; one cut off exactly between
    // two blocks still reads as complete.
    if (record != nullptr || current != nullptr) {
        throw std::runtime_error("case file ends inside a block");
    }
    return file;
}

}  // namespace calyndra::xll_cases
