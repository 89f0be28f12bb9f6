/*
 * Checks the UTF-8 and UTF-16 conversions and the passage of values between the host's xl::Oper12
 * layout and XlfOper. On the way in, the tests build Oper12 values by hand and read them with
 * fromOper12. On the way out, an Oper12Value lays out an XlfOper, and get() gives the structure to
 * inspect or read back. The hand-built values hold bare pointers, so their buffers must stay alive
 * and unresized until fromOper12 returns.
 */
#include "platform/windows/oper12.hpp"

#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace calyndra::platform {
namespace {

// A counted UTF-16 text as the host lays it out.
struct HostText {
    // The count goes first, in one UTF-16 unit, and the characters follow: u"x" becomes {1, 'x'}.
    // The count is in units, so a surrogate pair counts as two.
    explicit HostText(const std::u16string& text) : units(1, static_cast<char16_t>(text.size())) {
        units.insert(units.end(), text.begin(), text.end());
    }
    std::u16string units;
};

xl::Oper12 oper(std::uint32_t type) {
    xl::Oper12 value{};
    value.xltype = type;
    return value;
}

TEST(Utf16Test, ConvertsBothWaysAndReplacesMalformedSequences) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // The pair in the last case follows from 0x1F600 - 0x10000 = 0xF600: its upper ten bits give
    // 0xD83D and its lower ten 0xDE00.
    const std::vector<Case> roundTrips{
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},  // two-byte forms
        {"\xE2\x82\xAC", u"\u20AC"},              // three bytes
        {"\xF0\x9F\x98\x80", u"\U0001F600"},      // a surrogate pair
    };
    for (const auto& c : roundTrips) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    // Stray continuation, truncated sequence, overlong slash, encoded surrogate.
    EXPECT_EQ(utf8ToUtf16("a\x80z"), u"a\uFFFDz");
    // Each leftover byte gets its own U+FFFD, so the two bytes of this cut-off sequence give two,
    // not one.
    EXPECT_EQ(utf8ToUtf16("a\xE2\x82"), u"a\uFFFD\uFFFD");
    // Decoded without a check, C0 AF would give 0x2F, a slash, which has a one-byte form; both
    // bytes are refused.
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
    // Lone surrogates from the host.
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t{0xD800}) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");
}

TEST(FromOper12Test, ReadsEveryKindTheHostPassesByValue) {
    // The text looks partly like a number and has outer spaces; both must arrive untouched. Its
    // count is 6 units, though its UTF-8 form takes 7 bytes.
    HostText text(u" 2.5 \u00E9");
    xl::Oper12 number = oper(xl::kTypeNum);
    number.val.num = -1.25;
    xl::Oper12 str = oper(xl::kTypeStr | xl::kBitXLFree);  // memory bits do not change the kind
    str.val.str = text.units.data();
    xl::Oper12 logical = oper(xl::kTypeBool);
    logical.val.xbool = 1;
    xl::Oper12 integer = oper(xl::kTypeInt);
    integer.val.w = -7;
    xl::Oper12 gettingData = oper(xl::kTypeErr);
    // Getting-data reads as NA, while NA is written as kErrNA, so this code cannot join the
    // two-way table below.
    gettingData.val.err = xl::kErrGettingData;

    // A null pointer reads like an omitted argument, not like an empty cell, which kTypeNil stands
    // for.
    EXPECT_EQ(fromOper12(nullptr), XlfOper::missing());
    EXPECT_EQ(fromOper12(&number), XlfOper::number(-1.25));
    EXPECT_EQ(fromOper12(&str), XlfOper::text(" 2.5 \xC3\xA9"));
    EXPECT_EQ(fromOper12(&logical), XlfOper::logical(true));
    EXPECT_EQ(fromOper12(&integer), XlfOper::integer(-7));
    xl::Oper12 missing = oper(xl::kTypeMissing);
    xl::Oper12 nil = oper(xl::kTypeNil);
    EXPECT_EQ(fromOper12(&missing), XlfOper::missing());
    EXPECT_EQ(fromOper12(&nil), XlfOper::empty());
    EXPECT_EQ(fromOper12(&gettingData), XlfOper::error(XlErrorCode::NA));

    const std::vector<std::pair<int, XlErrorCode>> errors{
        {xl::kErrNull, XlErrorCode::Null}, {xl::kErrDiv0, XlErrorCode::Div0}, {xl::kErrValue, XlErrorCode::Value},
        {xl::kErrRef, XlErrorCode::Ref},   {xl::kErrName, XlErrorCode::Name}, {xl::kErrNum, XlErrorCode::Num},
        {xl::kErrNA, XlErrorCode::NA}};
    for (const auto& [code, expected] : errors) {
        xl::Oper12 error = oper(xl::kTypeErr);
        error.val.err = code;
        EXPECT_EQ(fromOper12(&error), XlfOper::error(expected)) << code;
        // And back: the host sees the code it would have written itself.
        Oper12Value back(XlfOper::error(expected));
        EXPECT_EQ(back.get()->xltype, xl::kTypeErr);
        EXPECT_EQ(back.get()->val.err, code);
    }
}

TEST(FromOper12Test, ReadsARangeRowMajorWithEmptyCells) {
    HostText label(u"x");
    // Elements run row by row: cell (r, c) of the 2 x 3 range is at r * 3 + c, so cells[2] is (0,
    // 2) and cells[5] is (1, 2).
    std::vector<xl::Oper12> cells(6, oper(xl::kTypeNil));
    cells[0] = oper(xl::kTypeNum);
    cells[0].val.num = 1.0;
    cells[2] = oper(xl::kTypeStr);
    cells[2].val.str = label.units.data();
    cells[5] = oper(xl::kTypeErr);
    cells[5].val.err = xl::kErrNA;
    xl::Oper12 range = oper(xl::kTypeMulti);
    range.val.array = {cells.data(), 2, 3};

    EXPECT_EQ(fromOper12(&range),
              XlfOper::fromRows({{XlfOper::number(1.0), XlfOper::empty(), XlfOper::text("x")},
                                 {XlfOper::empty(), XlfOper::empty(), XlfOper::error(XlErrorCode::NA)}}));
}

TEST(FromOper12Test, RefusesWhatNoByValueArgumentHolds) {
    std::vector<xl::Oper12> inner(1, oper(xl::kTypeNum));
    xl::Oper12 nested = oper(xl::kTypeMulti);
    nested.val.array = {inner.data(), 1, 1};
    std::vector<xl::Oper12> outer(1, nested);

    std::vector<xl::Oper12> bad;
    xl::Oper12 zeroRows = oper(xl::kTypeMulti);
    zeroRows.val.array = {inner.data(), 0, 1};
    xl::Oper12 noElements = oper(xl::kTypeMulti);
    noElements.val.array = {nullptr, 1, 1};
    xl::Oper12 tooWide = oper(xl::kTypeMulti);
    // Only one element is really behind the pointer, so the width must be refused before the
    // elements are read.
    tooWide.val.array = {inner.data(), 1, kMaxArrayColumns + 1};
    xl::Oper12 nestedArray = oper(xl::kTypeMulti);
    nestedArray.val.array = {outer.data(), 1, 1};
    xl::Oper12 textWithoutCharacters = oper(xl::kTypeStr);
    textWithoutCharacters.val.str = nullptr;
    const xl::Oper12 cases[] = {oper(xl::kTypeSRef),
                                oper(xl::kTypeRef),
                                oper(xl::kTypeFlow),
                                oper(xl::kTypeBigData),
                                zeroRows,
                                noElements,
                                tooWide,
                                nestedArray,
                                textWithoutCharacters};
    for (const auto& value : cases) {
        EXPECT_THROW(fromOper12(&value), std::runtime_error) << value.xltype;
    }
}

TEST(Oper12ValueTest, LaysOutAResultTableTheHostCanRead) {
    const XlfOper table = XlfOper::fromRows({
        {XlfOper::text("(2, 3)"), XlfOper::number(0.5), XlfOper::integer(4)},
        {XlfOper::logical(false), XlfOper::empty(), XlfOper::text("\xE2\x82\xAC")},
    });
    Oper12Value value(table);
    const xl::Oper12* root = value.get();
    ASSERT_EQ(root->xltype, xl::kTypeMulti);
    ASSERT_EQ(root->val.array.rows, 2);
    ASSERT_EQ(root->val.array.columns, 3);
    const xl::Oper12* cells = root->val.array.elements;
    // One count unit and six characters make the 7 units read. The hex escape ends at the
    // parenthesis; a hex digit right after it would be taken into the count.
    EXPECT_EQ(std::u16string(cells[0].val.str, 7), u"\x0006(2, 3)");
    EXPECT_EQ(cells[2].xltype, xl::kTypeNum);  // integers go back as numbers
    EXPECT_EQ(cells[2].val.num, 4.0);
    EXPECT_EQ(cells[3].xltype, xl::kTypeBool);
    EXPECT_EQ(cells[4].xltype, xl::kTypeNil);
    EXPECT_EQ(std::u16string(cells[5].val.str, 2), u"\x0001\u20AC");

    // Integers come back as numbers; everything else survives the round trip, also after a move.
    Oper12Value moved = std::move(value);
    // XlfOper equality tells a number from an integer of the same value, so the integer cell (0,
    // 2) has to be replaced before comparing.
    XlfOper expected = table;
    expected.set(0, 2, XlfOper::number(4.0));
    EXPECT_EQ(fromOper12(moved.get()), expected);

    moved.assign(XlfOper::text("single"));
    EXPECT_EQ(fromOper12(moved.get()), XlfOper::text("single"));
    moved.clear();
    EXPECT_EQ(moved.get()->xltype, xl::kTypeMissing);
}

TEST(Oper12ValueTest, CutsTextsAtTheHostLimitWithoutSplittingACharacter) {
    const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
    std::string text(static_cast<std::size_t>(xl::kMaxTextLength) - 1, 'a');
    text += smile;  // would end one unit past the limit
    Oper12Value value(XlfOper::text(text));
    // With a limit of L, the text has (L - 1) + 2 = L + 1 units. A cut at L would keep half of the
    // pair, so the whole pair goes and L - 1 units remain.
    EXPECT_EQ(static_cast<int>(value.get()->val.str[0]), xl::kMaxTextLength - 1);
    EXPECT_EQ(fromOper12(value.get()), XlfOper::text(text.substr(0, text.size() - smile.size())));
}

}  // namespace
}  // namespace calyndra::platform
