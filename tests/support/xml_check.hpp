// Whether a document is well-formed XML 1.0, as far as the tool's SVG pictures use it: valid
// UTF-8 of the characters XML allows, one root element, elements that nest and close,
// quoted attributes, and '<' and '&' only as markup or references. Comments and
// processing instructions are skipped; DTDs and CDATA sections are not read.
#pragma once

#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calyndra::test_support {

namespace xml_check_detail {

// The code point of the well-formed UTF-8 sequence at `pos`, advancing past it; -1 for none.
inline long nextCharacter(std::string_view s, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    // The high bits of the lead byte give the length: 110xxxxx shifted right by 5 is 6, so 0xC3
    // starts two bytes. A continuation byte (10xxxxxx) or a lead of 0xF8 and above gets 0 and is
    // refused.
    const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || pos + n > s.size()) {
        return -1;
    }
    // The mask keeps the payload bits of the lead, 5, 4 or 3 of them for n = 2, 3 or 4. For C3 A9,
    // 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
    long c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(s[pos + i]);
        if ((byte & 0xC0) != 0x80) {
            return -1;
        }
        c = (c << 6) | (byte & 0x3F);
    }
    // Indexed by n: a smaller code point would have fitted a shorter sequence. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong; surrogates are refused too.
    constexpr long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return -1;
    }
    // Moves only on success, so after a failure the caller's message still points at the
    // sequence's first byte.
    pos += n;
    return c;
}

inline bool isXmlCharacter(long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           c >= 0x10000;
}

inline bool isNameCharacter(char c) {
    // The cast matters: isalnum is undefined for the negative values a signed char takes from 0x80
    // up.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' || c == '-' || c == '.';
}

// "&amp;", "&#233;", "&#xE9;" and the other predefined entities; advances past it.
inline bool reference(std::string_view s, std::size_t& pos) {
    const std::size_t end = s.find(';', pos);
    if (end == std::string_view::npos) {
        return false;
    }
    const std::string_view name = s.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
        return true;
    }
    // Only a lowercase x marks hexadecimal: "#XE9" is read as decimal and fails at the 'X'.
    const bool hex = name.starts_with("#x");
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (!name.starts_with('#') || digits.empty()) {
        return false;
    }
    for (const char c : digits) {
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)))) {
            return false;
        }
    }
    return true;
}

}  // namespace xml_check_detail

// Empty when `document` is well-formed, else what is wrong and at which byte.
inline std::string xmlProblem(std::string_view s) {
    using namespace xml_check_detail;
    std::size_t pos = 0;
    // Captures pos by reference, so the message gives the position at the moment of failure.
    const auto at = [&](const std::string& what) { return what + " at byte " + std::to_string(pos); };
    // A first pass over the whole text checks the encoding. The second can then go byte by byte,
    // since the bytes of a multibyte sequence are all 0x80 or above and cannot be mistaken for
    // markup.
    while (pos < s.size()) {
        const long c = nextCharacter(s, pos);
        if (c < 0) {
            return at("no valid UTF-8");
        }
        if (!isXmlCharacter(c)) {
            return at("character " + std::to_string(c) + ", which XML does not allow,");
        }
    }

    // Names of the elements still open, innermost last, as views into s.
    std::vector<std::string_view> open;
    bool rootSeen = false;
    const auto skipSpace = [&] {
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])) != 0) {
            ++pos;
        }
    };
    const auto name = [&] {
        const std::size_t start = pos;
        while (pos < s.size() && isNameCharacter(s[pos])) {
            ++pos;
        }
        return s.substr(start, pos - start);
    };
    pos = 0;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '&') {
            if (!reference(s, pos)) {
                return at("an '&' that starts no reference");
            }
            continue;
        }
        if (c != '<') {
            // Between and around top-level markup only white space may stand.
            if (open.empty() && std::isspace(static_cast<unsigned char>(c)) == 0) {
                return at("text outside the root element");
            }
            ++pos;
            continue;
        }
        bool skipped = false;
        // Tried before tags, since '!' and '?' are no name characters. The content is jumped over
        // unread, so a '<' inside a comment does no harm.
        for (const auto& [opening, closing] : {std::pair{"<!--", "-->"}, std::pair{"<?", "?>"}}) {
            if (s.substr(pos).starts_with(opening)) {
                const std::size_t end = s.find(closing, pos);
                if (end == std::string_view::npos) {
                    return at(std::string("an unclosed ") + opening);
                }
                pos = end + std::string_view(closing).size();
                skipped = true;
                break;
            }
        }
        // A continue inside the for loop above would only have continued that loop.
        if (skipped) {
            continue;
        }
        ++pos;
        const bool endTag = pos < s.size() && s[pos] == '/';
        // Adds 1 for an end tag, stepping over the '/', and 0 otherwise.
        pos += endTag;
        const std::string_view element = name();
        // "<!DOCTYPE" and "<![CDATA[" end here too, as no name can start with '!'.
        if (element.empty()) {
            return at("a '<' that starts no tag");
        }
        if (endTag) {
            skipSpace();
            // Only the innermost element may close: in "<a><b></a>" the last entry is b, so </a>
            // fails. The empty test must come before back().
            if (pos >= s.size() || s[pos] != '>' || open.empty() || open.back() != element) {
                return at("an end tag </" + std::string(element) + "> that closes no open element");
            }
            open.pop_back();
            ++pos;
            continue;
        }
        // Nothing open but a root seen means the root has closed, as at <b/> in "<a/><b/>".
        if (open.empty() && rootSeen) {
            return at("a second root element");
        }
        rootSeen = true;
        // Each pass reads one attribute; at the end of the input name() comes back empty, which
        // ends the loop with an error.
        for (;;) {
            skipSpace();
            if (pos < s.size() && s[pos] == '>') {
                open.push_back(element);
                ++pos;
                break;
            }
            // A self-closing element never goes on the stack, as no end tag will follow.
            if (s.substr(pos).starts_with("/>")) {
                pos += 2;
                break;
            }
            if (name().empty()) {
                return at("no attribute name in <" + std::string(element) + ">");
            }
            skipSpace();
            if (pos >= s.size() || s[pos] != '=') {
                return at("an attribute without '='");
            }
            ++pos;
            skipSpace();
            if (pos >= s.size() || (s[pos] != '"' && s[pos] != '\'')) {
                return at("an attribute value without quotes");
            }
            // Only the same quote ends the value, so the other kind may stand inside it.
            const char quote = s[pos++];
            while (pos < s.size() && s[pos] != quote) {
                if (s[pos] == '<') {
                    return at("a '<' in an attribute value");
                }
                if (s[pos] == '&') {
                    if (!reference(s, pos)) {
                        return at("an '&' that starts no reference");
                    }
                } else {
                    ++pos;
                }
            }
            if (pos >= s.size()) {
                return at("an unclosed attribute value");
            }
            ++pos;
        }
    }
    // The input has run out here, so the position reported is the document's length.
    if (!open.empty()) {
        return at("<" + std::string(open.back()) + "> not closed");
    }
    // An empty document, or one of only comments and white space, fails here.
    return rootSeen ? std::string() : at("no root element");
}

}  // namespace calyndra::test_support
