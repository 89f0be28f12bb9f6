#include "plot/svg_canvas.hpp"

#include "input/text_encoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

namespace calyndra::cli {

namespace {

// Near-equal values are drawn as one, so that a step never gets too small to compute.
constexpr double kSmallestRelativeSpan = 1e-9;

// A step of 1, 2 or 5 times a power of ten that cuts `span` into about `parts` pieces.
double niceStep(double span, double parts) {
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double mantissa = raw / power;
    return (mantissa < 1.5 ? 1.0 : mantissa < 3.5 ? 2.0 : mantissa < 7.5 ? 5.0 : 10.0) * power;
}

// The characters XML 1.0 allows in a document: no control characters but tab, line feed
// and carriage return, and neither U+FFFE nor U+FFFF (surrogates are no UTF-8).
bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

}  // namespace

std::string escapeXml(const std::string& text) {
    std::string s;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::optional<CodePoint> c = firstCodePoint(rest);
        rest.remove_prefix(c ? c->length : 1);
        if (!c || !isXmlCharacter(c->value)) {
            appendUtf8(s, kReplacementCharacter);
            continue;
        }
        switch (c->value) {
            case '&': s += "&amp;"; break;
            case '<': s += "&lt;"; break;
            case '>': s += "&gt;"; break;
            case '"': s += "&quot;"; break;
            default: appendUtf8(s, c->value);
        }
    }
    return s;
}

std::string coordinate(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", x);
    return buffer;
}

Axis Axis::covering(double min, double max, double parts, double smallestStep, double pad) {
    if (!(max - min > kSmallestRelativeSpan * std::max({1.0, std::fabs(min), std::fabs(max)}))) {
        min = max = (min + max) / 2;
        min -= pad;
        max += pad;
    }
    Axis a;
    a.step = std::max(niceStep(max - min, parts), smallestStep);
    a.low = std::floor(min / a.step + 1e-9) * a.step;
    a.high = std::ceil(max / a.step - 1e-9) * a.step;
    return a;
}

std::vector<double> Axis::ticks() const {
    std::vector<double> values;
    const double count = std::round((high - low) / step);
    if (std::isfinite(count) && count >= 0 && count <= 100) {
        for (int i = 0; i <= static_cast<int>(count); ++i) {
            values.push_back(low + i * step);
        }
    }
    return values;
}

std::string Axis::label(double value) const {
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace calyndra::cli
