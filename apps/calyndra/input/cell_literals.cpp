/*
 * Turns the text of one typed-in value into a number, a logical or an error code. The three
 * readers trim blanks first and return nothing, without throwing, for text that is not theirs, so
 * a caller can try them in turn.
 */
#include "input/cell_literals.hpp"

#include "platform/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace calyndra::cli {

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Blank text has no first character to keep; returning here avoids a substr from npos, which
    // throws.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<double> numberLiteral(std::string_view text) {
    std::string_view s = trimBlanks(text);
    // std::from_chars takes no '+' sign; a second sign after it ("+-4") is not a number.
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-') || s.starts_with('+')) {
            return std::nullopt;
        }
    }
    if (s.empty()) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = s.data() + s.size();
    // The check of `stop` refuses trailing text: "12 kg" reads 12 and stops at the space. A number
    // too large for a double, such as "1e999", comes back as an error.
    const auto [stop, error] = std::from_chars(s.data(), end, value);
    // from_chars reads "inf" and "nan", which no cell can hold.
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> logicalLiteral(std::string_view text) {
    const std::string_view s = trimBlanks(text);
    if (platform::equalsIgnoringCase(s, "TRUE")) {
        return true;
    }
    if (platform::equalsIgnoringCase(s, "FALSE")) {
        return false;
    }
    return std::nullopt;
}

std::optional<platform::XlErrorCode> errorLiteral(std::string_view text) {
    using platform::XlErrorCode;
    static constexpr std::array kCodes{XlErrorCode::Null, XlErrorCode::Div0, XlErrorCode::Value, XlErrorCode::Ref,
                                       XlErrorCode::Name, XlErrorCode::Num,  XlErrorCode::NA};
    const std::string_view s = trimBlanks(text);
    for (const XlErrorCode code : kCodes) {
        if (platform::equalsIgnoringCase(s, platform::errorText(code))) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace calyndra::cli
