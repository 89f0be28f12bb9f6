// Text encodings at the tool's edges: the bytes of an input file turned into UTF-8, as
// whatever a spreadsheet saved it as allows, and UTF-8 walked code point by code point so
// that every output can be kept valid.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace calyndra::cli {

// How UTF-8 text may begin, as spreadsheets save "CSV UTF-8".
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes of its UTF-8 sequence
};

// The code point whose UTF-8 sequence starts `text`; nothing when the text is empty or does
// not start with a well-formed sequence (a stray continuation byte, a sequence cut short,
// an overlong form, a surrogate, or beyond U+10FFFF).
std::optional<CodePoint> firstCodePoint(std::string_view text);

bool isValidUtf8(std::string_view text);

void appendUtf8(std::string& out, char32_t c);

// U+FFFD, what stands in for a character that cannot be shown.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedText {
    std::string text;                // UTF-8
    bool readAsWindows1252 = false;  // the file was not UTF-8 and was converted
};

// The bytes of the text file `source` as UTF-8. UTF-8, with or without a byte order mark, is
// kept as it is. Text that is not valid UTF-8 is read as Windows-1252, what spreadsheets on
// Windows save as "CSV": its Latin-1 letters and the code page's own signs in 0x80-0x9F,
// the five bytes it leaves undefined as U+FFFD. UTF-16 and UTF-32, told by their byte order
// mark or by the NUL bytes that mostly-ASCII text in them holds, and any other text with a
// NUL byte are refused: CommandError "<source>: the file is UTF-16 text; save it as UTF-8
// ...", on one line.
DecodedText decodeText(std::string bytes, const std::string& source);

// What decodeText refuses, for a reader that sees a file piece by piece: `head` is how the
// file starts (its byte order mark, and the first 4 KiB where decodeText looks for the NUL
// bytes of wide text), `nulLater` whether a NUL byte comes after it. Throws CommandError as
// decodeText does; returns for text decodeText takes.
void checkNarrowText(std::string_view head, const std::string& source, bool nulLater = false);

// Windows-1252 bytes as UTF-8, as decodeText converts a file that is not UTF-8.
std::string windows1252ToUtf8(std::string_view bytes);

// The warning for a file that decodeText read as Windows-1252.
std::string windows1252Warning(const std::string& source);

}  // namespace calyndra::cli
