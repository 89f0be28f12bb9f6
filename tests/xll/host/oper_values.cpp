/*
 * Converts worksheet values in both directions between the case file's form and the XLOPER12
 * layout. OperTree builds the structure passed to the add-in and keeps the memory behind its
 * pointers, while readOper copies a structure received from it into an independent value. Both
 * directions share one table of error literals and the UTF-8 and UTF-16 conversions. Whatever
 * cannot be represented throws std::runtime_error instead of being approximated.
 */
#include "oper_values.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace calyndra::xll_host {

namespace {

using xll_cases::Value;

// Read by errorLiteral and errorCode alike, so a code and its text always convert back to each
// other.
constexpr std::array<std::pair<int, std::string_view>, 7> kErrorLiterals = {{
    {xl::kErrNull, "#NULL!"},
    {xl::kErrDiv0, "#DIV/0!"},
    {xl::kErrValue, "#VALUE!"},
    {xl::kErrRef, "#REF!"},
    {xl::kErrName, "#NAME?"},
    {xl::kErrNum, "#NUM!"},
    {xl::kErrNA, "#N/A"},
}};

// Pads to at least four digits, so 0x1 prints as 0x0001; the longest result, 0x and eight digits,
// fits the buffer.
std::string hex(std::uint32_t x) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(x));
    return text;
}

}  // namespace

// Calls the API twice, first to measure and then to convert. The size is passed explicitly, so no
// terminating zero is counted: the three bytes of a euro sign give a length of 1.
std::wstring widen(std::string_view utf8) {
    // The API fails for a size of 0, which would make an empty text look malformed.
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // With MB_ERR_INVALID_CHARS malformed bytes give 0 instead of replacement characters, so a
    // damaged text is reported rather than altered.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) {
        throw std::runtime_error("not UTF-8: " + std::string(utf8));
    }
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), length);
    return out;
}

// The mirror of widen, with the same two calls and the same early return for an empty text. A
// surrogate without its partner makes the first call return 0 and so throws.
std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        throw std::runtime_error("a text that is not valid UTF-16");
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

std::optional<std::string> errorLiteral(int code) {
    for (const auto& [c, literal] : kErrorLiterals) {
        if (c == code) {
            return std::string(literal);
        }
    }
    return std::nullopt;
}

std::optional<int> errorCode(std::string_view literal) {
    for (const auto& [c, l] : kErrorLiterals) {
        if (l == literal) {
            return c;
        }
    }
    return std::nullopt;
}

// Puts the length in front and adds no terminator: "abc" becomes the four units 3, a, b, c, and an
// empty text the single unit 0.
std::vector<xl::Char> countedText(std::wstring_view text) {
    // Checked before the cast below, which would otherwise cut the length down to fit one unit.
    if (text.size() > static_cast<std::size_t>(xl::kMaxTextLength)) {
        throw std::runtime_error("a text of " + std::to_string(text.size()) +
                                 " units, more than the interface carries");
    }
    std::vector<xl::Char> counted(text.size() + 1);
    counted[0] = static_cast<xl::Char>(text.size());
    std::transform(text.begin(), text.end(), counted.begin() + 1,
                   [](wchar_t unit) { return static_cast<xl::Char>(unit); });
    return counted;
}

// Builds a single value directly in root_, or an array with its cells in elements_ and root_
// pointing at them.
OperTree::OperTree(const Value& value) {
    if (value.kind == Value::Kind::Array) {
        // Sized once, before any cell is filled, so the address stored in root_ stays valid.
        elements_.resize(value.elements.size());
        for (std::size_t i = 0; i < value.elements.size(); ++i) {
            if (value.elements[i].kind == Value::Kind::Array) {
                throw std::runtime_error("an array inside an array");
            }
            fill(elements_[i], value.elements[i]);
        }
        root_.xltype = xl::kTypeMulti;
        root_.val.array.elements = elements_.data();
        root_.val.array.rows = value.rows;
        root_.val.array.columns = value.columns;
        return;
    }
    fill(root_, value);
}

// Writes one non-array value into target. Only a text needs memory outside the target, and that is
// kept in texts_ for the life of the tree.
void OperTree::fill(xl::Oper12& target, const Value& value) {
    switch (value.kind) {
        case Value::Kind::Number:
            target.xltype = xl::kTypeNum;
            target.val.num = value.number;
            return;
        case Value::Kind::Integer:
            target.xltype = xl::kTypeInt;
            target.val.w = static_cast<int>(value.integer);
            return;
        case Value::Kind::Text:
            texts_.push_back(countedText(widen(value.text)));
            target.xltype = xl::kTypeStr;
            target.val.str = texts_.back().data();  // the vector's buffer stays put as texts_ grows
            return;
        case Value::Kind::Logical:
            target.xltype = xl::kTypeBool;
            target.val.xbool = value.logical ? 1 : 0;
            return;
        case Value::Kind::Error: {
            const std::optional<int> code = errorCode(value.text);
            if (!code) {
                throw std::runtime_error("unknown error value " + value.text);
            }
            target.xltype = xl::kTypeErr;
            target.val.err = *code;
            return;
        }
        case Value::Kind::Missing: target.xltype = xl::kTypeMissing; return;
        case Value::Kind::Nil: target.xltype = xl::kTypeNil; return;
        case Value::Kind::Array: break;
    }
    // The constructor handles arrays itself, so this is reached only if fill is called with one
    // directly.
    throw std::runtime_error("an array where a single value belongs");
}

namespace {

// Reads a value that is not an array. The switch uses the base type, so a value flagged for
// freeing is read like a plain one; freeing it is left to the caller.
Value readSingle(const xl::Oper12& value) {
    switch (xl::baseType(value)) {
        case xl::kTypeNum: return Value::ofNumber(value.val.num);
        case xl::kTypeInt: return Value::ofInteger(value.val.w);
        case xl::kTypeBool: return Value::ofLogical(value.val.xbool != 0);
        case xl::kTypeMissing: return Value::ofMissing();
        case xl::kTypeNil: return Value::ofNil();
        case xl::kTypeStr: {
            if (value.val.str == nullptr) {
                throw std::runtime_error("a text without characters (null pointer)");
            }
            // The first unit is the length and the characters follow it, so zero units inside the
            // text are kept and nothing past the count is read.
            const std::size_t length = value.val.str[0];
            const xl::Char* first = value.val.str + 1;
            return Value::ofText(narrow(std::wstring(first, first + length)));
        }
        case xl::kTypeErr: {
            const std::optional<std::string> literal = errorLiteral(value.val.err);
            if (!literal) {
                throw std::runtime_error("an unknown error code " + std::to_string(value.val.err));
            }
            return Value::ofError(*literal);
        }
        // Prints the whole xltype, memory bits included, so the number can be larger than the base
        // type alone.
        default: throw std::runtime_error("a value of kind " + hex(value.xltype) + ", which no worksheet cell holds");
    }
}

}  // namespace

// Checks the pointer, shape and element pointer in that order before touching a cell, then copies
// the cells in their stored order.
Value readOper(const xl::Oper12* value) {
    if (value == nullptr) {
        throw std::runtime_error("a null pointer instead of a value");
    }
    if (xl::baseType(*value) != xl::kTypeMulti) {
        return readSingle(*value);
    }
    const auto rows = value->val.array.rows;
    const auto columns = value->val.array.columns;
    // Bounds the shape before it is used to allocate: 0 x 3 is refused, and so is a huge or
    // negative count from an uninitialised array.
    if (rows < 1 || columns < 1 || rows > 1048576 || columns > 16384) {
        throw std::runtime_error("an array of " + std::to_string(rows) + " x " + std::to_string(columns));
    }
    if (value->val.array.elements == nullptr) {
        throw std::runtime_error("an array without elements (null pointer)");
    }
    Value array = Value::ofArray(rows, columns);
    for (std::size_t i = 0; i < array.elements.size(); ++i) {
        const xl::Oper12& element = value->val.array.elements[i];
        // Caught here for a clear message; readSingle would report it only as an unexpected kind.
        if (xl::baseType(element) == xl::kTypeMulti) {
            throw std::runtime_error("an array inside an array");
        }
        array.elements[i] = readSingle(element);
    }
    return array;
}

}  // namespace calyndra::xll_host
