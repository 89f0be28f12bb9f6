/*
 * Turns text into the number, logical or error value that a worksheet cell would hold. The readers
 * share trimBlanks, then demand that the whole remaining text be the literal; std::nullopt means
 * it is not of that kind, which leaves a caller free to try another. No state is kept between
 * calls.
 */
#include "cell_literals.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace calyndra::cli {

namespace {

// Folds ASCII letters by hand, so the result does not depend on the locale as std::toupper's
// would.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Blank text gives an empty view; otherwise the result points into the caller's text and must not
// outlive it.
std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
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
    // A lone "+" is empty by now, just as blank text is.
    if (s.empty()) {
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = s.data() + s.size();
    // "12abc" stops at 'a', short of the end, and is refused; "1e999" fails as out of a double's
    // range.
    const auto [stop, error] = std::from_chars(s.data(), end, value);
    // from_chars reads "inf" and "nan", which no cell can hold.
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> logicalLiteral(std::string_view text) {
    const std::string_view s = trimBlanks(text);
    if (equalIgnoringCase(s, "TRUE")) {
        return true;
    }
    if (equalIgnoringCase(s, "FALSE")) {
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
        if (equalIgnoringCase(s, platform::errorText(code))) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace calyndra::cli
