/*
 * Builds worksheet values and turns them back into plain C++ types, throwing where a value has no
 * sensible reading. A value's behaviour follows from its kind: the conversions and the stream
 * operator switch on it and read the matching alternative of the variant. Array access goes
 * through one bounds check shared by reading and writing, so a stored shape must always agree with
 * its number of cells. The conversions pass a 1 x 1 array on to its element and share one source
 * of messages for kinds they cannot convert. Parsing and formatting of numbers sit in the local
 * helpers, which know nothing of the value type.
 */
#include "platform/xlf_oper.hpp"

#include "platform/text.hpp"

#include <charconv>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace calyndra::platform {

namespace {

// The shortest text that reads back as the same double ("2.5", "1e+20", "nan").
std::string shortestText(double x) {
    char buffer[32];  // the longest shortest form of a double has 24 characters
    // to_chars writes no terminating zero, so the string is built from the returned end pointer
    // and not from the buffer alone.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

// Strips the space character only, so a tab or line break stays and makes the later parse fail.
// For " 2.5 " the first and last non-spaces are at 1 and 3, giving a length of 3 - 1 + 1 = 3. The
// result is a view into the caller's characters and must not outlive them.
std::string_view trimSpaces(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    // A blank text has no first non-space; returning here keeps npos out of the arithmetic below.
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// What the worksheet's VALUE() makes of a text, for the forms a number is typed in:
// " 2.5 ", "-4", "+4", ".5", "1e3". Percentages, thousands separators, currencies and
// dates are not numbers here. std::from_chars is locale-independent and accepts "nan"
// and "inf", which no cell can hold, so those are refused after parsing.
double textToNumber(const std::string& text) {
    std::string_view s = trimSpaces(text);
    // from_chars rejects a leading plus, so one is removed. In "+-4" it is kept, since dropping it
    // would let the text pass as -4; "++4" becomes "+4", which from_chars still refuses.
    if (s.starts_with('+') && !s.substr(1).starts_with('-')) {
        s.remove_prefix(1);
    }
    double value = 0.0;
    const char* end = s.data() + s.size();
    const auto [stop, error] = std::from_chars(s.data(), end, value);
    // The error code catches blank text and out-of-range values such as "1e999"; the stop position
    // catches trailing characters, as in "2.5%", where parsing ends before the percent sign.
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        throw std::runtime_error("Cannot convert text \"" + text + "\" to a number");
    }
    return value;
}

// Truncates first and checks the range after, so 2147483647.9 is accepted as 2147483647 while
// 2147483648.0 is refused. The check must precede the cast, because converting an out-of-range
// double to an integer is undefined behaviour. Both limits are exact as doubles.
std::int32_t numberToInt(double x) {
    const double whole = std::trunc(x);
    // Written so that NaN fails too.
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
        throw std::runtime_error("Cannot convert " + shortestText(x) + " to a 32-bit integer");
    }
    return static_cast<std::int32_t>(whole);
}

// Only the two words count: the text "1" is refused here, although the number 1 converts to true
// in toBool().
bool textToBool(const std::string& text) {
    const std::string_view s = trimSpaces(text);
    if (equalsIgnoringCase(s, "TRUE")) {
        return true;
    }
    if (equalsIgnoringCase(s, "FALSE")) {
        return false;
    }
    throw std::runtime_error("Cannot convert text \"" + text + "\" to a logical value");
}

std::string sizeText(std::int32_t rows, std::int32_t columns) {
    return std::to_string(rows) + " x " + std::to_string(columns);
}

}  // namespace

std::string_view errorText(XlErrorCode code) {
    switch (code) {
        case XlErrorCode::Null: return "#NULL!";
        case XlErrorCode::Div0: return "#DIV/0!";
        case XlErrorCode::Value: return "#VALUE!";
        case XlErrorCode::Ref: return "#REF!";
        case XlErrorCode::Name: return "#NAME?";
        case XlErrorCode::Num: return "#NUM!";
        case XlErrorCode::NA: return "#N/A";
    }
    // Reached only by a value cast from outside the enumeration, since each enumerator returns
    // above.
    throw std::invalid_argument("errorText: unknown error code " + std::to_string(static_cast<int>(code)));
}

// The alternative is named explicitly because a default-constructed variant would hold its first
// one, the number 0.
XlfOper::XlfOper() : value_(std::in_place_type<MissingArgument>) {}

XlfOper XlfOper::number(double x) { return XlfOper(std::in_place_type<double>, x); }
XlfOper XlfOper::integer(std::int32_t n) { return XlfOper(std::in_place_type<std::int32_t>, n); }
XlfOper XlfOper::logical(bool b) { return XlfOper(std::in_place_type<bool>, b); }
XlfOper XlfOper::text(std::string s) { return XlfOper(std::in_place_type<std::string>, std::move(s)); }
XlfOper XlfOper::error(XlErrorCode code) { return XlfOper(std::in_place_type<XlErrorCode>, code); }
XlfOper XlfOper::missing() { return XlfOper(); }
XlfOper XlfOper::empty() { return XlfOper(std::in_place_type<EmptyCell>); }

// A zero size is allowed: 0 x 5 gives an array without cells that is still of kind Array, unlike a
// missing argument.
XlfOper XlfOper::array(std::int32_t rows, std::int32_t columns) {
    if (rows < 0 || columns < 0) {
        throw std::invalid_argument("XlfOper: negative array size " + sizeText(rows, columns));
    }
    if (rows > kMaxArrayRows || columns > kMaxArrayColumns) {
        throw std::length_error("XlfOper: an array of " + sizeText(rows, columns) + " exceeds the worksheet limit of " +
                                std::to_string(kMaxArrayRows) + " rows and " + std::to_string(kMaxArrayColumns) +
                                " columns");
    }
    Elements elements;
    elements.rows = rows;
    elements.columns = columns;
    // Each factor is widened before multiplying, since a permitted size can overflow 32-bit signed
    // arithmetic: 200000 x 16384 is 3276800000. The cell count set here is what makes the indices
    // from offset() valid.
    elements.cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), empty());
    return XlfOper(std::in_place_type<Elements>, std::move(elements));
}

// The first row fixes the width. No rows give a 0 x 0 array, and two empty rows give a 2 x 0 one.
XlfOper XlfOper::fromRows(std::initializer_list<std::initializer_list<XlfOper>> rows) {
    const std::size_t width = rows.size() == 0 ? 0 : rows.begin()->size();
    // Sizes are compared as std::size_t before the casts below, so an oversized list cannot be
    // narrowed into a small or negative count.
    if (rows.size() > static_cast<std::size_t>(kMaxArrayRows) || width > static_cast<std::size_t>(kMaxArrayColumns)) {
        throw std::length_error("XlfOper: too many rows or columns for an array");
    }
    XlfOper result = array(static_cast<std::int32_t>(rows.size()), static_cast<std::int32_t>(width));
    std::int32_t r = 0;
    for (const auto& row : rows) {
        // Checked before the row's elements are stored, so a ragged row is reported as such and
        // not as an out-of-range index from set().
        if (row.size() != width) {
            throw std::invalid_argument("XlfOper: the rows of an array must have the same length");
        }
        std::int32_t c = 0;
        for (const auto& value : row) {
            result.set(r, c++, value);
        }
        ++r;
    }
    return result;
}

std::int32_t XlfOper::rows() const {
    switch (kind()) {
        case Kind::Missing:
        case Kind::Empty:
        case Kind::Error: return 0;
        case Kind::Array: return std::get<Elements>(value_).rows;
        case Kind::Number:
        case Kind::Text:
        case Kind::Logical:
        case Kind::Integer: break;
    }
    return 1;
}

std::int32_t XlfOper::columns() const {
    if (isArray()) {
        return std::get<Elements>(value_).columns;
    }
    // A single value is square, 0 x 0 or 1 x 1, so its row count serves as its column count.
    return rows();
}

// Row-major position: in a 2 x 3 array, element (1, 2) is at 1 * 3 + 2 = 5. A 1 x 1 value accepts
// only (0, 0), and a shape with a zero side accepts no index at all.
std::size_t XlfOper::offset(std::int32_t row, std::int32_t column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= columns()) {
        throw std::out_of_range("XlfOper: element (" + std::to_string(row) + ", " + std::to_string(column) +
                                ") is outside a value of " + sizeText(rows(), columns()));
    }
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns()) + static_cast<std::size_t>(column);
}

// The result refers into this object, or is the object itself for a single value, so it must not
// outlive it. A missing argument, empty cell or error value throws even for (0, 0), because its
// shape is 0 x 0.
const XlfOper& XlfOper::at(std::int32_t row, std::int32_t column) const {
    const std::size_t index = offset(row, column);
    if (isArray()) {
        return std::get<Elements>(value_).cells[index];
    }
    return *this;
}

// All checks come before the write, so a refused call leaves the array unchanged. The new element
// is taken by value, which makes it a separate object even when the caller passes a cell of this
// same array.
void XlfOper::set(std::int32_t row, std::int32_t column, XlfOper value) {
    if (!isArray()) {
        throw std::logic_error("XlfOper: set() needs an array");
    }
    if (value.isArray()) {
        throw std::invalid_argument("XlfOper: an array element cannot be an array");
    }
    const std::size_t index = offset(row, column);
    std::get<Elements>(value_).cells[index] = std::move(value);
}

// Returns the exception and leaves the throw to the caller. Any kind not tested for is described
// as "array", so call this only for an error, missing, empty or array value.
std::runtime_error XlfOper::refusal(const char* target) const {
    const char* word = isError() ? "error" : isMissing() ? "missing" : isEmpty() ? "nil" : "array";
    return std::runtime_error(std::string("parameter is ") + word + " Conversion to " + target);
}

// Precondition: this value is an array. Since set() bars nested arrays, the conversion called on
// the result recurses just once. A wrong shape is reported as "array", but a 1 x 1 array holding
// an empty cell is reported as "nil", because the element then makes the refusal.
const XlfOper& XlfOper::onlyElement(const char* target) const {
    const auto& elements = std::get<Elements>(value_);
    if (elements.rows != 1 || elements.columns != 1) {
        throw refusal(target);
    }
    return elements.cells.front();
}

double XlfOper::toDouble() const {
    switch (kind()) {
        case Kind::Number: return std::get<double>(value_);
        case Kind::Text: return textToNumber(std::get<std::string>(value_));
        case Kind::Logical: return std::get<bool>(value_) ? 1.0 : 0.0;
        case Kind::Integer: return std::get<std::int32_t>(value_);
        case Kind::Array: return onlyElement("Double").toDouble();
        case Kind::Error:
        case Kind::Missing:
        case Kind::Empty: break;
    }
    throw refusal("Double");
}

std::int32_t XlfOper::toInt() const {
    switch (kind()) {
        case Kind::Number: return numberToInt(std::get<double>(value_));
        // Text takes both steps: "-2.9" parses to -2.9 and truncates to -2, while "3e9" parses but
        // is then refused as too large for 32 bits.
        case Kind::Text: return numberToInt(textToNumber(std::get<std::string>(value_)));
        case Kind::Logical: return std::get<bool>(value_) ? 1 : 0;
        case Kind::Integer: return std::get<std::int32_t>(value_);
        case Kind::Array: return onlyElement("Int").toInt();
        case Kind::Error:
        case Kind::Missing:
        case Kind::Empty: break;
    }
    throw refusal("Int");
}

bool XlfOper::toBool() const {
    switch (kind()) {
        // NaN compares unequal to zero and so converts to true; negative zero converts to false.
        case Kind::Number: return std::get<double>(value_) != 0.0;
        case Kind::Text: return textToBool(std::get<std::string>(value_));
        case Kind::Logical: return std::get<bool>(value_);
        case Kind::Integer: return std::get<std::int32_t>(value_) != 0;
        case Kind::Array: return onlyElement("Bool").toBool();
        case Kind::Error:
        case Kind::Missing:
        case Kind::Empty: break;
    }
    throw refusal("Bool");
}

std::string XlfOper::toString() const {
    switch (kind()) {
        case Kind::Number: return shortestText(std::get<double>(value_));
        case Kind::Text: return std::get<std::string>(value_);
        case Kind::Logical: return std::get<bool>(value_) ? "TRUE" : "FALSE";
        case Kind::Integer: return std::to_string(std::get<std::int32_t>(value_));
        case Kind::Array: return onlyElement("String").toString();
        case Kind::Error:
        case Kind::Missing:
        case Kind::Empty: break;
    }
    throw refusal("String");
}

// Does not look inside arrays: a 1 x 1 array holding an error value throws like any other kind
// that is not an error.
XlErrorCode XlfOper::errorCode() const {
    if (!isError()) {
        throw std::logic_error("XlfOper: errorCode() of a value that is not an error value");
    }
    return std::get<XlErrorCode>(value_);
}

std::ostream& operator<<(std::ostream& out, const XlfOper& value) {
    switch (value.kind()) {
        case XlfOper::Kind::Number: return out << value.toString();
        case XlfOper::Kind::Text: return out << '"' << value.toString() << '"';
        case XlfOper::Kind::Logical: return out << value.toString();
        // Error, missing and empty values are printed without toString(), which would throw for
        // them.
        case XlfOper::Kind::Error: return out << errorText(value.errorCode());
        case XlfOper::Kind::Missing: return out << "<missing>";
        case XlfOper::Kind::Empty: return out << "<empty>";
        case XlfOper::Kind::Integer: return out << value.toString() << " (integer)";
        case XlfOper::Kind::Array: break;
    }
    out << '{';
    // Each element is printed by this same operator, so texts inside arrays keep their quotes. A 0
    // x 0 array prints as {} and a 2 x 0 one as {{}, {}}.
    for (std::int32_t r = 0; r < value.rows(); ++r) {
        out << (r == 0 ? "{" : ", {");
        for (std::int32_t c = 0; c < value.columns(); ++c) {
            out << (c == 0 ? "" : ", ") << value.at(r, c);
        }
        out << '}';
    }
    return out << '}';
}

}  // namespace calyndra::platform
