// Input files as UTF-8: UTF-8 kept, other text read as Windows-1252, wide text and NUL
// bytes refused in one printable line; and the UTF-8 reader's edges of well-formedness.
#include "input/text_encoding.hpp"

#include "run/command_error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

using ::testing::HasSubstr;

// ASCII text as UTF-16 or UTF-32 in either byte order, as iconv writes it without a mark.
std::string wide(const std::string& ascii, std::size_t width, bool bigEndian) {
    std::string out;
    for (const char c : ascii) {
        std::string unit(width, '\0');
        unit[bigEndian ? width - 1 : 0] = c;
        out += unit;
    }
    return out;
}

TEST(TextEncodingTest, KeepsUtf8AndReadsAnyOtherTextAsWindows1252) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        bool converted;
    };
    const std::vector<Case> cases = {
        {"ASCII", "year,a\n2000,1\n", "year,a\n2000,1\n", false},
        {"UTF-8", "propri\xC3\xA9taire,\xE2\x82\xAC,\xF0\x9F\x98\x80",
         "propri\xC3\xA9taire,\xE2\x82\xAC,\xF0\x9F\x98\x80", false},
        {"UTF-8 with its mark, which the CSV reader drops", "\xEF\xBB\xBFyear,\xC3\xA9", "\xEF\xBB\xBFyear,\xC3\xA9",
         false},
        {"Latin-1 letters", "propri\xE9taire,\xC0 louer,\xFF", "propri\xC3\xA9taire,\xC3\x80 louer,\xC3\xBF", true},
        {"no-break space and the top of Latin-1", "\xA0\xBF\xD7", "\xC2\xA0\xC2\xBF\xC3\x97", true},
        {"Windows-1252's own signs", "\x80 \x92 \x96 \x9F", "\xE2\x82\xAC \xE2\x80\x99 \xE2\x80\x93 \xC5\xB8", true},
        {"the five bytes Windows-1252 leaves undefined", "\x81\x8D\x8F\x90\x9D",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"a mark that the rest belies is dropped", "\xEF\xBB\xBFyear,\xE9", "year,\xC3\xA9", true},
        // UTF-8 lookalikes that are none: each byte is a Windows-1252 character.
        {"a sequence cut short at the end", "caf\xC3", "caf\xC3\x83", true},
        {"an overlong form", "\xC1\xBF", "\xC3\x81\xC2\xBF", true},
        {"a surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedText decoded = decodeText(c.bytes, "f.csv");
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.readAsWindows1252, c.converted);
        EXPECT_TRUE(isValidUtf8(decoded.text));
    }
    EXPECT_EQ(windows1252Warning("f.csv"), "f.csv: the file is not UTF-8; read as Windows-1252 (Latin-1)");
}

TEST(TextEncodingTest, RefusesUtf16Utf32AndNulBytesInOnePrintableLine) {
    const std::string csv = "year,owner,renter\n2000,0.5,0.5\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    const std::string utf16 =
        "f.csv: the file is UTF-16 text; save it as UTF-8 (\"CSV UTF-8\" in a spreadsheet's Save As)";
    const std::string utf32 = "f.csv: the file is UTF-32 text; save it as UTF-8";
    const std::vector<Case> cases = {
        {"UTF-16 LE with its mark", "\xFF\xFE" + wide(csv, 2, false), utf16},
        {"UTF-16 BE with its mark", "\xFE\xFF" + wide(csv, 2, true), utf16},
        {"UTF-16 LE without a mark", wide(csv, 2, false), utf16},
        {"UTF-16 BE without a mark", wide(csv, 2, true), utf16},
        {"a UTF-16 mark alone", "\xFF\xFE", utf16},
        {"UTF-32 LE with its mark", std::string("\xFF\xFE\0\0", 4) + wide(csv, 4, false), utf32},
        {"UTF-32 BE with its mark", std::string("\0\0\xFE\xFF", 4) + wide(csv, 4, true), utf32},
        {"UTF-32 LE without a mark", wide(csv, 4, false), utf32},
        {"UTF-32 BE without a mark", wide(csv, 4, true), utf32},
        {"one NUL byte in UTF-8", std::string("year,a\n2000,x\0y\n", 16), "f.csv: the file holds NUL bytes"},
        {"NUL bytes in Latin-1", std::string("ann\xE9\0e,a\n", 9), "f.csv: the file holds NUL bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decodeText(c.bytes, "f.csv");
            ADD_FAILURE() << "not refused";
        } catch (const CommandError& e) {
            const std::string message = e.what();
            EXPECT_THAT(message, HasSubstr(c.message));
            EXPECT_EQ(message.find_first_of(std::string("\0\n\r", 3)), std::string::npos) << message;
        }
    }
}

TEST(TextEncodingTest, ReadsUtf8UpToTheEdgesOfWellFormedness) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"\x7F", true},
        {"\xC2\x80", true},           // the smallest two-byte sequence
        {"\xC1\xBF", false},          // U+007F in two bytes
        {"\xE0\xA0\x80", true},       // U+0800
        {"\xE0\x9F\xBF", false},      // U+07FF in three bytes
        {"\xED\x9F\xBF", true},       // U+D7FF, below the surrogates
        {"\xED\xA0\x80", false},      // U+D800
        {"\xED\xBF\xBF", false},      // U+DFFF
        {"\xEE\x80\x80", true},       // U+E000, above them
        {"\xF0\x90\x80\x80", true},   // U+10000
        {"\xF0\x8F\xBF\xBF", false},  // U+FFFF in four bytes
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
        {"\xF4\x90\x80\x80", false},  // beyond it
        {"\xF8\x88\x80\x80\x80", false},
        {"\x80", false},          // a continuation byte alone
        {"\xE2\x82", false},      // cut short
        {"\xE2\x28\xA1", false},  // a continuation byte missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
        if (c.valid) {
            // Decoded and encoded again, the sequence is itself.
            const auto code = firstCodePoint(c.bytes);
            ASSERT_TRUE(code.has_value());
            EXPECT_EQ(code->length, c.bytes.size());
            std::string again;
            appendUtf8(again, code->value);
            EXPECT_EQ(again, c.bytes);
        }
    }
}

}  // namespace
}  // namespace calyndra::cli
