// A CSV file as a sheet: how fields are typed, and what a formula receives for a cell or
// a range, including ranges past the data and ranges too large to pass.
#include "sheet/sheet.hpp"

#include "run/command_error.hpp"
#include "sheet/formula.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

using platform::XlErrorCode;
using platform::XlfOper;
using ::testing::HasSubstr;

Sheet sheetOf(const std::string& text) { return Sheet::fromCsv(text, "s.csv"); }

TEST(SheetTest, TypesFieldsAsASpreadsheetDoes) {
    struct Case {
        std::string field;
        XlfOper expected;
    };
    // A field becomes a number only if all of it, less the blanks around it, is a finite number.
    // That is why "nan", "inf" and the overflowing "1e999" stay texts, though common number
    // parsers know the first two. A field of blanks alone is an empty cell, not a text.
    const std::vector<Case> cases = {
        {"2.5", XlfOper::number(2.5)},
        {" -4 ", XlfOper::number(-4)},
        {"+4", XlfOper::number(4)},
        {".5", XlfOper::number(0.5)},
        {"1e3", XlfOper::number(1000)},
        {"TRUE", XlfOper::logical(true)},
        {"false", XlfOper::logical(false)},
        {"#N/A", XlfOper::error(XlErrorCode::NA)},
        {"#DIV/0!", XlfOper::error(XlErrorCode::Div0)},
        {"", XlfOper::empty()},
        {"  ", XlfOper::empty()},
        {"1,5", XlfOper::text("1,5")},
        {"12 kg", XlfOper::text("12 kg")},
        {"nan", XlfOper::text("nan")},
        {"inf", XlfOper::text("inf")},
        {"1e999", XlfOper::text("1e999")},
        {"+-4", XlfOper::text("+-4")},
        {"#N/A!", XlfOper::text("#N/A!")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sheet::typedCell(c.field), c.expected) << "'" << c.field << "'";
    }
}

TEST(SheetTest, ShortLinesEndInEmptyCells) {
    // The longest line sets the width, here 3. The blank line after "4" counts as a row of its
    // own, while the newline that ends it adds no further one, which makes 3 rows.
    const Sheet sheet = sheetOf("1,2,3\n4\n\n");
    EXPECT_EQ(sheet.rows(), 3);
    EXPECT_EQ(sheet.columns(), 3);
    // Cell positions are row then column, both from zero, so {1, 0} is A2.
    EXPECT_EQ(sheet.cell({1, 0}), XlfOper::number(4));
    EXPECT_EQ(sheet.cell({1, 2}), XlfOper::empty());
    EXPECT_EQ(sheet.cell({2, 0}), XlfOper::empty());
}

// Addresses as a spreadsheet shows the same file: a comment line is a row of text cells
// split at its commas, a blank line an empty row, a record over two lines one row.
TEST(SheetTest, AddressesEveryLineAsASpreadsheetDoes) {
    const Sheet sheet = sheetOf(
        "\xEF\xBB\xBF# source: made up, a \"quoted\" word\n"
        "year,a\n"
        "\n"
        "2000,0.5\n"
        "\"two\nlines\",\"say \"\"hi\"\"\"\r\n"
        "# later\n"
        "#N/A,1\n");
    struct Case {
        const char* cell;
        XlfOper expected;
    };
    const std::vector<Case> cases = {
        {"A1", XlfOper::text("# source: made up")},
        {"B1", XlfOper::text(" a \"quoted\" word")},
        {"A2", XlfOper::text("year")},
        {"B2", XlfOper::text("a")},
        {"A3", XlfOper::empty()},
        {"A4", XlfOper::number(2000)},
        {"B4", XlfOper::number(0.5)},
        {"A5", XlfOper::text("two\nlines")},
        {"B5", XlfOper::text("say \"hi\"")},
        {"A6", XlfOper::text("# later")},
        {"A7", XlfOper::error(XlErrorCode::NA)},
        {"B7", XlfOper::number(1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sheet.valueOf({parseCellRef(c.cell), parseCellRef(c.cell)}), c.expected) << c.cell;
    }
    EXPECT_EQ(sheet.rows(), 7);
    EXPECT_EQ(sheet.valueOf(spanning(parseCellRef("A3"), parseCellRef("B4"))),
              XlfOper::fromRows({{XlfOper::empty(), XlfOper::empty()}, {XlfOper::number(2000), XlfOper::number(0.5)}}));
}

TEST(SheetTest, PassesOneCellAsItsValueAndARangeAsAnArray) {
    const Sheet sheet = sheetOf("x,1\ny,2\n");
    // A range whose two corners coincide gives the bare value and not a 1 by 1 array. Both corners
    // are included, so {0, 1} twice is B1 alone.
    EXPECT_EQ(sheet.valueOf({{0, 1}, {0, 1}}), XlfOper::number(1));
    EXPECT_EQ(sheet.valueOf({{5, 5}, {5, 5}}), XlfOper::empty()) << "a cell past the data is an empty cell";

    // B1:C3 reaches one column and one row past the data, which read as empty cells.
    const XlfOper range = sheet.valueOf({{0, 1}, {2, 2}});
    EXPECT_EQ(range, XlfOper::fromRows({{XlfOper::number(1), XlfOper::empty()},
                                        {XlfOper::number(2), XlfOper::empty()},
                                        {XlfOper::empty(), XlfOper::empty()}}));
}

TEST(SheetTest, RefusesARangeOfMoreThanTheCapBeforeAllocating) {
    const Sheet sheet = sheetOf("1\n");
    // This is the whole grid: 1048576 rows by 16384 columns, or 17179869184 cells. The count does
    // not fit in 32 bits, so it has to be computed in a wider type for the check and the message
    // to be right.
    const CellRange whole = spanning(parseCellRef("A1"), parseCellRef("XFD1048576"));
    EXPECT_THAT([&] { sheet.valueOf(whole); },
                ::testing::ThrowsMessage<CommandError>(HasSubstr("range A1:XFD1048576 holds 17179869184 cells")));
    // The cap itself is allowed: a whole column.
    EXPECT_EQ(sheet.valueOf(spanning(parseCellRef("A1"), parseCellRef("A1048576"))).rows(), 1048576);
}

// The sheet and what its formula passes are counted against the budget before the bulk is
// allocated: cells by the range, a range once each time it is passed, and the text of text
// cells. A small budget stands in for the tool's half gigabyte.
TEST(SheetTest, RefusesWhatWouldExceedItsMemoryBudget) {
    // 100 lines of 2000 characters, about 196 KiB; each of them a text cell of its own.
    std::string text(100 * 2001, 'x');
    for (std::size_t i = 2000; i < text.size(); i += 2001) {
        text[i] = '\n';
    }
    constexpr std::size_t kBudget = std::size_t{1} << 20;
    EXPECT_THAT([&] { Sheet::fromCsv(text, "s.csv", 100 << 10); },
                ::testing::ThrowsMessage<CommandError>(
                    "s.csv: the sheet needs about 196 KiB of memory, more than the 100 KiB allowed"));

    const Sheet sheet = Sheet::fromCsv(text, "s.csv", kBudget);
    struct Case {
        std::string formula;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"f(A1:A100,{1,2},5)", false},
        {"f(A1:A100,A1:A100,A1:A100)", false},
        // Five copies of its 200 KB of text.
        {"f(A1:A100,A1:A100,A1:A100,A1:A100,A1:A100)", true},
        // Empty cells take room too: 30000 of them are 1.2 MB.
        {"f(B1:B30000)", true},
    };
    for (const Case& c : cases) {
        const auto values = [&] { return argumentValues(parseFormula(c.formula), sheet); };
        if (c.refused) {
            EXPECT_THAT(values, ::testing::ThrowsMessage<CommandError>(
                                    ::testing::MatchesRegex("s\\.csv: the sheet and the values of its ranges need "
                                                            "about [0-9]+ MiB of memory, more than the 1 MiB allowed")))
                << c.formula;
        } else {
            EXPECT_EQ(values().size(), 3u) << c.formula;
        }
    }
}

TEST(CellReferenceTest, ParsesAndNamesA1Addresses) {
    // Dollar signs and lower case are accepted and leave no trace in the result. Indices start at
    // zero, so row 7 is stored as 6 and column B as 1.
    const CellRef b7 = parseCellRef("$b$7");
    EXPECT_EQ(b7.row, 6);
    EXPECT_EQ(b7.column, 1);
    EXPECT_EQ(cellName(parseCellRef("XFD1048576")), "XFD1048576");
    EXPECT_EQ(columnName(25), "Z");
    // Column letters have no zero digit: after Z, index 25, comes AA and not BA.
    EXPECT_EQ(columnName(26), "AA");
    // The corners are given in the wrong order, and spanning sorts rows and columns so that the
    // name starts at the top left.
    EXPECT_EQ(rangeName(spanning(parseCellRef("D16"), parseCellRef("B2"))), "B2:D16");

    // The first three are just outside the grid. The long run of letters and the long run of
    // digits would overflow even a 64-bit integer if they were accumulated unchecked, and could
    // then wrap round to an index that looks valid.
    for (const char* bad : {"A0", "A1048577", "XFE1", "AAAAAAAAAAAAAAAA1", "A99999999999999999999", "1A", "A"}) {
        EXPECT_THROW(parseCellRef(bad), CommandError) << bad;
    }
}

}  // namespace
}  // namespace calyndra::cli
