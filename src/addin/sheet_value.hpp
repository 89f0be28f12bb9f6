// SheetValue: the add-in's own tagged cell value, the form every scalar argument is read
// into and the element type of result tables, and its conversions from and to XlfOper.
#pragma once

#include "platform/xlf_oper.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace calyndra::addin {

class SheetValue {
public:
    // The kinds with their tags.
    enum class Kind : std::uint8_t { Real = 0, Integer = 1, Logical = 2, Text = 3, Shared = 4, List = 5, Empty = 6 };

    // Alternatives in tag order: the variant's index is the tag. `Shared` refers to an
    // object owned jointly with others; no worksheet function produces it or `List`.
    using Payload = std::variant<double, std::int32_t, bool, std::string, std::shared_ptr<const void>,
                                 std::vector<SheetValue>, std::monostate>;

    // An Empty value.
    SheetValue() = default;

    static SheetValue real(double x) { return SheetValue(std::in_place_type<double>, x); }
    static SheetValue integer(std::int32_t n) { return SheetValue(std::in_place_type<std::int32_t>, n); }
    static SheetValue logical(bool b) { return SheetValue(std::in_place_type<bool>, b); }
    static SheetValue text(std::string s) { return SheetValue(std::in_place_type<std::string>, std::move(s)); }
    static SheetValue shared(std::shared_ptr<const void> object) {
        return SheetValue(std::in_place_type<std::shared_ptr<const void>>, std::move(object));
    }
    static SheetValue list(std::vector<SheetValue> values) {
        return SheetValue(std::in_place_type<std::vector<SheetValue>>, std::move(values));
    }

    // Copies are deep (a Shared copy shares its object, as a reference does). Copying a
    // value without a valid tag throws std::logic_error "Unknown Type value".
    SheetValue(const SheetValue& other);
    SheetValue& operator=(const SheetValue& other);
    SheetValue(SheetValue&&) noexcept = default;
    SheetValue& operator=(SheetValue&&) noexcept = default;
    ~SheetValue() = default;

    // 0 to 6 as in Kind. The one way to lose the tag is the standard's: an in-place
    // change through payload() that throws midway may leave the variant valueless (with
    // libstdc++ these alternatives never are). Such a value reads as kInvalidTag.
    static constexpr std::uint8_t kInvalidTag = 0xFF;
    std::uint8_t tag() const;
    Kind kind() const { return static_cast<Kind>(tag()); }

    // The payload, for reading it (std::get throws std::bad_variant_access on the wrong
    // kind) or changing it in place.
    const Payload& payload() const { return payload_; }
    Payload& payload() { return payload_; }

    friend bool operator==(const SheetValue& a, const SheetValue& b) { return a.payload_ == b.payload_; }

private:
    template <typename T, typename... Args>
    explicit SheetValue(std::in_place_type_t<T> type, Args&&... args) : payload_(type, std::forward<Args>(args)...) {}

    Payload payload_{std::in_place_type<std::monostate>};
};

// A readable form for diagnostics and test messages: 2.5, 7 (integer), TRUE, "abc",
// <shared>, [1, "a"], <empty>.
std::ostream& operator<<(std::ostream& out, const SheetValue& value);

// One worksheet argument as a scalar: a missing argument is Empty, an array its top-left
// element (Empty when it has no elements), a logical Logical, an integer Integer, a
// number Real, a text Text. An error value or an empty cell throws std::runtime_error
// "Cannot convert to scalar value".
SheetValue toSheetValue(const platform::XlfOper& value);

// The worksheet value of a result cell: Real a number, Integer an integer, Logical a
// logical, Text a text; Shared, List and Empty a text of length zero.
platform::XlfOper toWorksheetValue(const SheetValue& value);

}  // namespace calyndra::addin
