/*
 * Turns the text of one function call into a name and arguments, and later turns those arguments
 * into values. The parser is a recursive descent over the text: its methods share one position and
 * leave it just past what they read, and the first problem throws CommandError with the column
 * where it lies. References stay as ranges in the parsed formula, so parsing needs no sheet;
 * argumentValues then reads them from the one it is given.
 */
#include "sheet/formula.hpp"

#include "input/cell_literals.hpp"
#include "run/command_error.hpp"
#include "sheet/sheet.hpp"

#include <cstdint>

namespace calyndra::cli {

namespace {

using platform::XlfOper;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '.' || c == '$';
}

// One parser serves one call of parse(): the position is not reset, so a second call would start
// at the end of the text.
class FormulaParser {
public:
    explicit FormulaParser(std::string_view text) : text_(text) {}

    Formula parse() {
        skipBlanks();
        // The leading '=' is optional, so =F(1) and F(1) parse alike.
        if (peek() == '=') {
            ++pos_;
            skipBlanks();
        }
        Formula formula;
        formula.functionName = word();
        if (formula.functionName.empty()) {
            fail("expected a function name");
        }
        skipBlanks();
        expect('(', "expected '(' after the function name");
        skipBlanks();
        // Handled apart from the loop because argument() would read the ')' as an omitted
        // argument: F() has no arguments, while F(,) has two omitted ones.
        if (peek() == ')') {
            ++pos_;
        } else {
            for (;;) {
                formula.arguments.push_back(argument());
                skipBlanks();
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect(')', "expected ',' or ')' after an argument");
                break;
            }
        }
        skipBlanks();
        // The whole text must be one call, so =F(1)+2 is refused here rather than cut short at the
        // ')'.
        if (pos_ != text_.size()) {
            fail("unexpected text after the closing ')'");
        }
        return formula;
    }

private:
    // The end of the text reads as '\0', which matches none of the characters the callers test
    // for, so they need no bounds check of their own.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    void skipBlanks() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) {
            ++pos_;
        }
    }

    void expect(char c, const char* what) {
        if (peek() != c) {
            fail(what);
        }
        ++pos_;
    }

    std::string word() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && isWordChar(text_[pos_])) {
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    FormulaArgument argument() {
        skipBlanks();
        const char c = peek();
        // The separator is only looked at, not consumed: parse() reads it next to decide whether
        // another argument follows.
        if (c == ',' || c == ')') {
            return OmittedArgument{};
        }
        if (c == '{') {
            return arrayConstant();
        }
        if (c == '\'') {
            failSheetQualified(pos_);  // 'My sheet'!A2
        }
        // A digit or '.' starts a number, though both are word characters. What remains, a letter,
        // '_' or '$', can start a cell or a logical, and reference() tells them apart.
        if (isWordChar(c) && !isDigit(c) && c != '.') {
            return reference();
        }
        return constant();
    }

    // A number, a text, a logical or an error literal.
    XlfOper constant() {
        const char c = peek();
        if (c == '"') {
            return XlfOper::text(quotedText());
        }
        if (c == '#') {
            // word() cannot read these literals, since '/', '!', '?' and '#' are not word
            // characters. The scan runs to a blank or a separator instead; ';' and '}' count
            // because the literal may stand inside an array constant.
            const std::size_t start = pos_;
            while (pos_ < text_.size() && !isBlank(text_[pos_]) && text_[pos_] != ',' && text_[pos_] != ')' &&
                   text_[pos_] != ';' && text_[pos_] != '}') {
                ++pos_;
            }
            const std::string_view literal = text_.substr(start, pos_ - start);
            if (const auto code = errorLiteral(literal)) {
                return XlfOper::error(*code);
            }
            failAt(start, "'" + std::string(literal) +
                              "' is not an error value (#N/A, #VALUE!, #REF!, #NAME?, "
                              "#NUM!, #DIV/0!, #NULL!)");
        }
        if (c == '+' || c == '-' || c == '.' || isDigit(c)) {
            return XlfOper::number(number());
        }
        // Reached from arrayConstant(), where a bare word can only be a logical; outside braces
        // such words go to reference().
        if (isWordChar(c)) {
            const std::size_t start = pos_;
            const std::string name = word();
            if (const auto logical = logicalLiteral(name)) {
                return XlfOper::logical(*logical);
            }
            failAt(start, "'" + name + "' is not a constant");
        }
        fail(c == '\0' ? "the formula ends before ')'" : "unexpected character '" + std::string(1, c) + "'");
    }

    double number() {
        const std::size_t start = pos_;
        if (peek() == '+' || peek() == '-') {
            ++pos_;
        }
        // The scan is loose and takes any mix of digits and dots; numberLiteral decides whether
        // the piece as a whole is a number, so an error quotes all of it.
        while (isDigit(peek()) || peek() == '.') {
            ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') {
                ++pos_;
            }
            while (isDigit(peek())) {
                ++pos_;
            }
        }
        const std::string_view literal = text_.substr(start, pos_ - start);
        const auto value = numberLiteral(literal);
        if (!value) {
            failAt(start, "'" + std::string(literal) + "' is not a number");
        }
        return *value;
    }

    std::string quotedText() {
        const std::size_t start = pos_;
        ++pos_;
        std::string s;
        for (;;) {
            if (pos_ >= text_.size()) {
                failAt(start, "a text in quotes is not closed");
            }
            if (text_[pos_] == '"') {
                // A doubled quote stands for one quote inside the text: "a""b" yields a"b. The
                // next character must be checked before a quote is taken as the closing one.
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                    s += '"';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return s;
            }
            s += text_[pos_++];
        }
    }

    // A cell, a range of two cells, or TRUE/FALSE.
    FormulaArgument reference() {
        const std::size_t start = pos_;
        const std::string first = word();
        if (peek() == '!') {
            failSheetQualified(start);
        }
        skipBlanks();
        // Without ':' the word is a logical or a single cell. The logical is tried first because
        // parseCellRef refuses TRUE, which has no digits.
        if (peek() != ':') {
            if (const auto logical = logicalLiteral(first)) {
                return XlfOper::logical(*logical);
            }
            if (peek() == '(') {
                failAt(start, "nested function calls are not supported");
            }
            const CellRef cell = cellRef(first, start);
            // A single cell is a range with equal corners, so argumentValues has one kind of
            // reference to handle.
            return CellRange{cell, cell};
        }
        ++pos_;
        skipBlanks();
        const std::size_t secondStart = pos_;
        const std::string second = word();
        if (second.empty()) {
            fail("expected a cell after ':'");
        }
        if (peek() == '!') {
            failSheetQualified(secondStart);
        }
        return spanning(cellRef(first, start), cellRef(second, secondStart));
    }

    // Rethrows the parser's message with the place of the cell in the formula: in =F(A0) the word
    // starts at offset 3, so column 4 is reported.
    CellRef cellRef(const std::string& name, std::size_t start) const {
        try {
            return parseCellRef(name);
        } catch (const CommandError& e) {
            failAt(start, e.what());
        }
    }

    // {1,2;3,4}: ',' between the cells of a row, ';' between rows, constants only.
    XlfOper arrayConstant() {
        const std::size_t start = pos_;
        ++pos_;
        std::vector<std::vector<XlfOper>> rows(1);
        for (;;) {
            skipBlanks();
            // A constant is required after '{', ',' and ';', so {} and {1,} are refused and no row
            // is ever empty.
            rows.back().push_back(constant());
            skipBlanks();
            const char c = peek();
            ++pos_;
            if (c == ',') {
                continue;
            }
            if (c == ';') {
                rows.emplace_back();
                continue;
            }
            if (c == '}') {
                break;
            }
            // The position was already moved past c; stepping back makes the error point at the
            // offending character.
            --pos_;
            fail("expected ',', ';' or '}' in an array constant");
        }
        // The first row sets the width, and {1,2;3} is refused, so the indexing below stays within
        // each row.
        const std::size_t width = rows.front().size();
        for (const auto& row : rows) {
            if (row.size() != width) {
                failAt(start, "the rows of an array constant must have the same length");
            }
        }
        if (rows.size() > static_cast<std::size_t>(platform::kMaxArrayRows) ||
            width > static_cast<std::size_t>(platform::kMaxArrayColumns)) {
            failAt(start, "an array constant larger than a worksheet");
        }
        XlfOper array = XlfOper::array(static_cast<std::int32_t>(rows.size()), static_cast<std::int32_t>(width));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (std::size_t j = 0; j < width; ++j) {
                array.set(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), std::move(rows[i][j]));
            }
        }
        return array;
    }

    // The tool's one sheet is the CSV file, so a reference cannot name another.
    [[noreturn]] void failSheetQualified(std::size_t at) const {
        failAt(at,
               "a reference with a sheet name, such as Sheet1!A2, is not supported: the CSV file is the only "
               "sheet, so write the cell alone, such as A2");
    }

    [[noreturn]] void fail(const std::string& what) const { failAt(pos_, what); }

    // Offsets count from 0 and reported columns from 1, a leading '=' included. Being noreturn
    // lets methods such as constant() end on a failure without returning a value.
    [[noreturn]] void failAt(std::size_t at, const std::string& what) const {
        throw CommandError("malformed formula at column " + std::to_string(at + 1) + ": " + what);
    }

    // A view, not a copy: the caller's text must outlive the parser.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Formula parseFormula(std::string_view text) { return FormulaParser(text).parse(); }

std::vector<XlfOper> argumentValues(const Formula& formula, const Sheet& sheet) {
    // Counted before any is built: a formula may pass the same large range many times.
    std::vector<CellRange> ranges;
    // A range passed twice is listed twice, since each use builds its own value below.
    for (const FormulaArgument& argument : formula.arguments) {
        if (const auto* range = std::get_if<CellRange>(&argument)) {
            ranges.push_back(*range);
        }
    }
    sheet.checkBudget(ranges);
    std::vector<XlfOper> values;
    values.reserve(formula.arguments.size());
    for (const FormulaArgument& argument : formula.arguments) {
        if (std::holds_alternative<OmittedArgument>(argument)) {
            // An omitted argument keeps its place in the list, so the ones after it do not shift.
            values.push_back(XlfOper::missing());
        } else if (const auto* constant = std::get_if<XlfOper>(&argument)) {
            // Copied, not moved: the formula is const and can be evaluated again.
            values.push_back(*constant);
        } else {
            values.push_back(sheet.valueOf(std::get<CellRange>(argument)));
        }
    }
    return values;
}

}  // namespace calyndra::cli
