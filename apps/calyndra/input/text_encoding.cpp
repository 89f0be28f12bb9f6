/*
 * Decides whether the bytes of an input file can be used as text and turns them into UTF-8.
 * decodeText first has checkNarrowText throw for UTF-16, UTF-32 or stray NUL bytes, then keeps the
 * bytes if isValidUtf8 accepts them, and otherwise converts them with windows1252ToUtf8. The
 * refusal has to come first: a NUL is itself valid UTF-8, so mostly-ASCII UTF-16 without a mark
 * would otherwise pass as text. Validation rests on the strict decoder firstCodePoint, conversion
 * on the encoder appendUtf8; nothing is shared between calls.
 */
#include "input/text_encoding.hpp"

#include "run/command_error.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace calyndra::cli {

namespace {

// What the refusals of wide text suggest instead.
constexpr std::string_view kSaveAsUtf8 = "save it as UTF-8 (\"CSV UTF-8\" in a spreadsheet's Save As)";

// Windows-1252 in 0x80-0x9F, where it differs from Latin-1; 0 where it defines nothing.
constexpr std::array<char32_t, 32> kWindows1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The encoding of text without a byte order mark that holds NUL bytes, told by where they
// fall among the first few kilobytes: survey files are mostly ASCII, whose characters in
// UTF-16 have a NUL high byte, and in UTF-32 two or three. Nothing when the NUL bytes
// follow neither pattern.
std::optional<std::string_view> wideEncodingByNulBytes(std::string_view bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
    // Counts NUL bytes by offset modulo 4, the position of a byte within a UTF-32 unit; offsets of
    // equal parity together give its position within a UTF-16 unit.
    std::array<std::size_t, 4> nuls{};
    std::array<std::size_t, 4> all{};
    for (std::size_t i = 0; i < n; ++i) {
        ++all[i % 4];
        nuls[i % 4] += bytes[i] == '\0';
    }
    // At least 90 % NUL, in whole numbers; without the test for a positive count, a slot that no
    // byte fell into would pass as 0 >= 0.
    const auto mostly = [&](std::size_t slot) { return all[slot] > 0 && 10 * nuls[slot] >= 9 * all[slot]; };
    const auto rarely = [&](std::size_t slot) { return 10 * nuls[slot] <= all[slot]; };
    // Little-endian: "A" is 41 00 00 00. Slot 1 is left out because it is not NUL for characters
    // from U+0100 on.
    if (mostly(2) && mostly(3) && rarely(0)) {
        return "UTF-32";
    }
    // Big-endian, the mirror image: "A" is 00 00 00 41, and slot 2 is the one left out.
    if (mostly(0) && mostly(1) && rarely(3)) {
        return "UTF-32";
    }
    const std::size_t even = all[0] + all[2];
    const std::size_t odd = all[1] + all[3];
    const std::size_t evenNuls = nuls[0] + nuls[2];
    const std::size_t oddNuls = nuls[1] + nuls[3];
    // Little-endian: "A1" is 41 00 31 00, so both odd bytes are NUL and no even one is. Half is
    // enough here, so that text with many characters beyond U+00FF is still recognised.
    if (odd > 0 && 2 * oddNuls >= odd && 10 * evenNuls <= even) {
        return "UTF-16";
    }
    if (even > 0 && 2 * evenNuls >= even && 10 * oddNuls <= odd) {
        return "UTF-16";
    }
    return std::nullopt;
}

}  // namespace

std::optional<CodePoint> firstCodePoint(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return CodePoint{lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        // A continuation byte (0x80-0xBF) or 0xF8 and above cannot start a sequence.
        return std::nullopt;
    }
    // Checked before the loop, which indexes up to length - 1.
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!isContinuation(byte)) {
            return std::nullopt;
        }
        // Each continuation byte adds six low bits: for C3 A9 the lead leaves 0x03, and (0x03 <<
        // 6) | 0x29 is 0xE9.
        value = (value << 6) | (byte & 0x3F);
    }
    // The bit patterns alone let these through: C0 80 decodes to 0, below the 0x80 that needs two
    // bytes, and F4 90 80 80 to 0x110000.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return CodePoint{value, length};
}

// Empty text is valid. The loop ends because every decoded code point removes at least one byte.
bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const auto c = firstCodePoint(text);
        if (!c) {
            return false;
        }
        text.remove_prefix(c->length);
    }
    return true;
}

// Expects a code point that UTF-8 can carry; surrogates and values above 0x10FFFF are not checked
// for here. U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    const auto byte = [](char32_t bits) { return static_cast<char>(static_cast<unsigned char>(bits)); };
    if (c < 0x80) {
        out += byte(c);
    } else if (c < 0x800) {
        out += byte(0xC0 | (c >> 6));
        out += byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += byte(0xE0 | (c >> 12));
        out += byte(0x80 | ((c >> 6) & 0x3F));
        out += byte(0x80 | (c & 0x3F));
    } else {
        out += byte(0xF0 | (c >> 18));
        out += byte(0x80 | ((c >> 12) & 0x3F));
        out += byte(0x80 | ((c >> 6) & 0x3F));
        out += byte(0x80 | (c & 0x3F));
    }
}

void checkNarrowText(std::string_view head, const std::string& source, bool nulLater) {
    const auto refuse = [&](std::string_view encoding) {
        return CommandError(source + ": the file is " + std::string(encoding) + " text; " + std::string(kSaveAsUtf8));
    };
    // UTF-32's little-endian mark starts with UTF-16's.
    if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
        head.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        throw refuse("UTF-32");
    }
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        throw refuse("UTF-16");
    }
    // The pattern is sought in `head` alone, so a NUL that occurs only later gets the general
    // message below.
    if (nulLater || head.find('\0') != std::string_view::npos) {
        if (const auto encoding = wideEncodingByNulBytes(head)) {
            throw refuse(*encoding);
        }
        throw CommandError(source + ": the file holds NUL bytes, and so is not text; " + std::string(kSaveAsUtf8));
    }
}

std::string windows1252ToUtf8(std::string_view bytes) {
    std::string text;
    // Only a first guess at the size: each byte from 0x80 up grows to two or three, and the string
    // reallocates if there are many.
    text.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else if (byte < 0xA0) {
            const char32_t mapped = kWindows1252High[byte - 0x80];
            appendUtf8(text, mapped == 0 ? kReplacementCharacter : mapped);
        } else {
            // From 0xA0 up the byte is its own code point, as in Latin-1: 0xE9 is U+00E9.
            appendUtf8(text, byte);
        }
    }
    return text;
}

DecodedText decodeText(std::string bytes, const std::string& source) {
    const std::string_view view(bytes);
    checkNarrowText(view, source);
    if (isValidUtf8(view)) {
        // `view` points into `bytes`, so it must not be used after this move.
        return {std::move(bytes), false};
    }
    // A byte order mark that the rest belies says nothing; kept, it would read as "ï»¿".
    const std::string_view body = view.starts_with(kUtf8ByteOrderMark) ? view.substr(kUtf8ByteOrderMark.size()) : view;
    return {windows1252ToUtf8(body), true};
}

std::string windows1252Warning(const std::string& source) {
    return source + ": the file is not UTF-8; read as Windows-1252 (Latin-1)";
}

}  // namespace calyndra::cli
