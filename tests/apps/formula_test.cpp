// The formula parser: what each kind of argument becomes, and the column its errors
// point at.
#include "sheet/formula.hpp"

#include "run/command_error.hpp"
#include "sheet/sheet.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

using platform::XlErrorCode;
using platform::XlfOper;
using ::testing::HasSubstr;

// The arguments as the function would receive them from this sheet.
std::vector<XlfOper> valuesOf(const std::string& formula) {
    // Built on the first call and kept for later ones; it is const, so one test cannot change what
    // the next reads. The text gives A1 = 1, B1 = 2, A2 = 3 and B2 = 4.
    static const Sheet sheet = Sheet::fromCsv("1,2\n3,4\n", "s.csv");
    return argumentValues(parseFormula(formula), sheet);
}

TEST(FormulaTest, ReadsEveryKindOfArgument) {
    // In the order of the arguments in both formulas. Nothing between the two commas after 10
    // gives the missing value, and $B$1 reads the same cell as B1, 2. The range A1:B2 and the
    // constant {1,2;3,4} come out equal, as ',' parts columns and ';' parts rows.
    const std::vector<XlfOper> expected = {
        XlfOper::fromRows({{XlfOper::number(1), XlfOper::number(2)}, {XlfOper::number(3), XlfOper::number(4)}}),
        XlfOper::number(10),
        XlfOper::missing(),
        XlfOper::text("a \"b\""),
        XlfOper::error(XlErrorCode::NA),
        XlfOper::logical(true),
        XlfOper::number(2),
        XlfOper::fromRows({{XlfOper::number(1), XlfOper::number(2)}, {XlfOper::number(3), XlfOper::number(4)}}),
        XlfOper::number(-15),
    };
    // Blanks between tokens change nothing.
    for (const char* formula :
         {"=vantorelCSM(A1:B2,10,,\"a \"\"b\"\"\",#n/a,true,$B$1,{1,2;3,4},-1.5e1)",
          " = vantorelCSM ( A1 : B2 , 10 ,, \"a \"\"b\"\"\" , #n/a, true , $B$1 , { 1 , 2 ; 3 , 4 } , -1.5e1 ) "}) {
        EXPECT_EQ(parseFormula(formula).functionName, "vantorelCSM") << formula;
        EXPECT_EQ(valuesOf(formula), expected) << formula;
    }
}

// A comma makes an argument on each side of it, even with nothing there, so f(,) has two. Empty
// parentheses without a comma mean no arguments, not one missing argument.
TEST(FormulaTest, CountsOmittedArgumentsAsASpreadsheetDoes) {
    EXPECT_TRUE(valuesOf("f()").empty());
    EXPECT_EQ(valuesOf("f( )").size(), 0u);
    EXPECT_EQ(valuesOf("f(,)"), (std::vector<XlfOper>{XlfOper::missing(), XlfOper::missing()}));
    EXPECT_EQ(valuesOf("f(1,)"), (std::vector<XlfOper>{XlfOper::number(1), XlfOper::missing()}));
}

TEST(FormulaTest, ReversedCornersSpanTheSameRange) { EXPECT_EQ(valuesOf("f(B2:A1)"), valuesOf("f(A1:B2)")); }

TEST(FormulaTest, RejectsWhatItCannotEvaluateAndSaysWhere) {
    struct Case {
        std::string formula;
        std::string message;
    };
    // Columns count from 1 and include the leading '='. In =f(A1+1) the '+' is the sixth
    // character, where a ',' or ')' was due; =f(A1 has five, so its error points one past the end.
    // A bad token is reported at its first character, rows of unequal length at the opening brace.
    const std::vector<Case> cases = {
        {"", "column 1: expected a function name"},
        {"=(A1)", "column 2: expected a function name"},
        {"=f A1", "column 4: expected '(' after the function name"},
        {"=f(A1", "column 6: expected ',' or ')' after an argument"},
        {"=f(A1) x", "column 8: unexpected text after the closing ')'"},
        {"=f(A1+1)", "column 6: expected ',' or ')'"},
        {"=f(SUM(A1))", "column 4: nested function calls are not supported"},
        {"=f(A0)", "column 4: cell A0: rows are numbered 1 to 1048576"},
        {"=f(A1:XFE2)", "column 7: cell XFE2: column XFE is past the last column XFD"},
        {"=f(A1:)", "column 7: expected a cell after ':'"},
        {"=f(\"open)", "column 4: a text in quotes is not closed"},
        {"=f(#OOPS)", "column 4: '#OOPS' is not an error value"},
        {"=f(1.2.3)", "column 4: '1.2.3' is not a number"},
        {"=f({1,2;3})", "column 4: the rows of an array constant must have the same length"},
        {"=f({A1})", "column 5: 'A1' is not a constant"},
        {"=f(name)", "column 4: 'name' is not a cell reference"},
        {"=f(Sheet1!A2)", "column 4: a reference with a sheet name, such as Sheet1!A2, is not supported"},
        {"=f(A1,'My sheet'!B2:C3)", "column 7: a reference with a sheet name"},
        {"=f(A1:Sheet2!B3)", "column 7: a reference with a sheet name"},
    };
    for (const Case& c : cases) {
        // Parsing alone must throw, before a sheet is involved. The message is matched as a
        // fragment, so a case may give just its beginning.
        EXPECT_THAT([&] { parseFormula(c.formula); },
                    ::testing::ThrowsMessage<CommandError>(HasSubstr("malformed formula at " + c.message)))
            << c.formula;
    }
}

}  // namespace
}  // namespace calyndra::cli
