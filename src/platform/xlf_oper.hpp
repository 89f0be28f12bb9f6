// XlfOper: one worksheet value as the host hands it to a worksheet function and takes it
// back as the result (number, text, logical, error value, missing argument, empty cell,
// 32-bit integer, or an array of such values), with the host's conversions of one value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace calyndra::platform {

// The worksheet error values.
enum class XlErrorCode : std::uint8_t { Null, Div0, Value, Ref, Name, Num, NA };

// The literal a cell shows for the error: "#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
// "#NAME?", "#NUM!" or "#N/A".
std::string_view errorText(XlErrorCode code);

// The host's largest array is a whole worksheet; no array may exceed it.
inline constexpr std::int32_t kMaxArrayRows = 1048576;
inline constexpr std::int32_t kMaxArrayColumns = 16384;

// A value type: copies are deep, moves are cheap. Arrays hold their elements row-major
// and never contain arrays; elements are counted from 0.
class XlfOper {
public:
    enum class Kind : std::uint8_t { Number, Text, Logical, Error, Missing, Empty, Integer, Array };

    // A missing argument, which is what the host passes for an omitted one.
    XlfOper();

    static XlfOper number(double x);
    static XlfOper integer(std::int32_t n);
    static XlfOper logical(bool b);
    static XlfOper text(std::string s);
    static XlfOper error(XlErrorCode code);
    static XlfOper missing();
    static XlfOper empty();
    // An array whose elements are all empty cells, to be filled with set(). Throws
    // std::invalid_argument for a negative size and std::length_error beyond the limits.
    static XlfOper array(std::int32_t rows, std::int32_t columns);
    // An array from its rows, which must all have the same length and hold no arrays.
    static XlfOper fromRows(std::initializer_list<std::initializer_list<XlfOper>> rows);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isText() const { return kind() == Kind::Text; }
    bool isLogical() const { return kind() == Kind::Logical; }
    bool isError() const { return kind() == Kind::Error; }
    bool isMissing() const { return kind() == Kind::Missing; }
    bool isEmpty() const { return kind() == Kind::Empty; }  // an empty cell
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isArray() const { return kind() == Kind::Array; }

    // 0 x 0 for a missing argument, an empty cell and an error value; 1 x 1 for any other
    // single value; the shape of an array.
    std::int32_t rows() const;
    std::int32_t columns() const;

    // Element (row, column) of an array; a single value is its own element (0, 0).
    // Throws std::out_of_range outside rows() x columns().
    const XlfOper& at(std::int32_t row, std::int32_t column) const;
    // Overwrites element (row, column) of an array; throws std::out_of_range outside it,
    // std::logic_error on a value that is not an array and std::invalid_argument for an
    // array as the new element.
    void set(std::int32_t row, std::int32_t column, XlfOper value);

    // The host's conversions of a single value (a 1 x 1 array converts its element).
    // An error value, a missing argument and an empty cell throw std::runtime_error
    // "parameter is error", "parameter is missing" or "parameter is nil", followed by a
    // space and "Conversion to Double" (or Int, Bool, String); so does a larger array,
    // as "parameter is array".
    //
    // Number: a number as is, a logical as 1 or 0, an integer as is, and a text as the
    // worksheet's VALUE() reads it: surrounding spaces ignored, plain decimal or
    // scientific notation, finite and in range; anything else throws std::runtime_error
    // "Cannot convert text \"<text>\" to a number".
    double toDouble() const;
    // Integer: an integer as is, a number (or a text read as one) truncated toward zero
    // when it fits 32 bits, a logical as 1 or 0.
    std::int32_t toInt() const;
    // Logical: a logical as is, a number or integer as "not zero", a text TRUE or FALSE
    // in any letter case.
    bool toBool() const;
    // Text: a text as is, a number in its shortest round-trip form, an integer in
    // decimal, a logical as TRUE or FALSE.
    std::string toString() const;
    // The code of an error value; throws std::logic_error for any other kind.
    XlErrorCode errorCode() const;

    friend bool operator==(const XlfOper& a, const XlfOper& b) { return a.value_ == b.value_; }

private:
    struct MissingArgument {
        friend bool operator==(const MissingArgument&, const MissingArgument&) = default;
    };
    struct EmptyCell {
        friend bool operator==(const EmptyCell&, const EmptyCell&) = default;
    };
    struct Elements {
        std::int32_t rows = 0;
        std::int32_t columns = 0;
        std::vector<XlfOper> cells;  // row-major
        friend bool operator==(const Elements&, const Elements&) = default;
    };
    // Alternatives in the order of Kind, so that the index is the kind.
    using Payload =
        std::variant<double, std::string, bool, XlErrorCode, MissingArgument, EmptyCell, std::int32_t, Elements>;

    template <typename T, typename... Args>
    explicit XlfOper(std::in_place_type_t<T> type, Args&&... args) : value_(type, std::forward<Args>(args)...) {}

    // The conversions' error for a value that holds no single value.
    std::runtime_error refusal(const char* target) const;
    // The element of a 1 x 1 array; throws refusal(target) for any other shape.
    const XlfOper& onlyElement(const char* target) const;
    // Index into the elements, or std::out_of_range.
    std::size_t offset(std::int32_t row, std::int32_t column) const;

    Payload value_;
};

// A readable form for diagnostics and test messages: 2.5, 7 (integer), "abc", TRUE,
// #N/A, <missing>, <empty>, and arrays as {{..., ...}, {...}}.
std::ostream& operator<<(std::ostream& out, const XlfOper& value);

}  // namespace calyndra::platform
