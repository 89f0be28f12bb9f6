// Printing results: CSV that reads back to the same values, JSON that stays valid for
// any text or number, and a table whose labels run on over empty cells.
#include "report/output_format.hpp"

#include "input/cell_literals.hpp"
#include "input/csv_reader.hpp"
#include "run/command_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

using platform::XlErrorCode;
using platform::XlfOper;

// Each test but the last builds an XlfOper by hand, passes it with one of the writers to the
// helper below and checks the string that comes back. The CSV test parses that string again, so it
// checks writer and reader as a pair and leaves the choice of digits open. The JSON and table
// tests compare byte for byte, so a change of spacing, escapes or final newline breaks them.
template <typename Write>
std::string printed(Write write, const XlfOper& result) {
    std::ostringstream out;
    write(out, result);
    return out.str();
}

TEST(OutputFormatTest, CsvRoundTripsNumbersAndQuotesLabels) {
    // 0.1 + 0.2 is 0.30000000000000004, which needs 17 significant digits to read back; 5e-324 is
    // the smallest positive double.
    const std::vector<double> numbers = {0.1 + 0.2, 1e-300, -2.5e17, 5e-324, 1.0 / 3.0, 2030};
    // The six numbers set the width, and the second row fills columns 0 to 5 by hand, so another
    // number needs another label.
    XlfOper result = XlfOper::array(2, static_cast<std::int32_t>(numbers.size()));
    for (std::size_t j = 0; j < numbers.size(); ++j) {
        result.set(0, static_cast<std::int32_t>(j), XlfOper::number(numbers[j]));
    }
    result.set(1, 0, XlfOper::text("A,B Covariance Matrix"));
    result.set(1, 1, XlfOper::text("say \"hi\""));
    result.set(1, 2, XlfOper::text(""));
    result.set(1, 3, XlfOper::integer(2010));
    result.set(1, 4, XlfOper::logical(false));
    result.set(1, 5, XlfOper::error(XlErrorCode::NA));

    const auto records = parseCsv(printed(writeCsv, result), "out.csv");
    // A wrong count must end the test here, since the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[0].fields.size(), numbers.size());
    for (std::size_t j = 0; j < numbers.size(); ++j) {
        EXPECT_EQ(numberLiteral(records[0].fields[j]), numbers[j]) << records[0].fields[j];
    }
    EXPECT_EQ(records[1].fields,
              (std::vector<std::string>{"A,B Covariance Matrix", "say \"hi\"", "", "2010", "FALSE", "#N/A"}));
}

TEST(OutputFormatTest, JsonEscapesTextsAndWritesNullForNonFiniteNumbers) {
    XlfOper result = XlfOper::array(1, 5);
    result.set(0, 0, XlfOper::text("tab\tquote\"back\\slash\nbell\x07"));
    result.set(0, 1, XlfOper::number(std::numeric_limits<double>::quiet_NaN()));
    result.set(0, 2, XlfOper::number(-std::numeric_limits<double>::infinity()));
    result.set(0, 3, XlfOper::logical(true));
    result.set(0, 4, XlfOper::error(XlErrorCode::Value));
    EXPECT_EQ(printed(writeJson, result),
              "[\n  [\"tab\\tquote\\\"back\\\\slash\\nbell\\u0007\", null, null, true, {\"error\": \"#VALUE!\"}]\n]\n");
}

// An error text that quotes a cell: the table shows its control characters as an error
// message does, and JSON stays UTF-8 whatever bytes the text holds.
TEST(OutputFormatTest, TextsPrintWithoutRawControlCharactersOrBytesThatAreNoUtf8) {
    // 0xE9 opens a three-byte sequence that 0xC3 cannot continue, so it is a bad byte on its own;
    // 0xC3 0xA9 is a whole letter and must pass through unchanged.
    const XlfOper error = XlfOper::text("Error: Cannot convert text \"0.5\x01x\n\xE9\xC3\xA9\" to a number");
    EXPECT_EQ(printed(writeTable, error), "Error: Cannot convert text \"0.5\\x01x\\n\\xe9\xC3\xA9\" to a number\n");
    EXPECT_EQ(printed(writeJson, error),
              "[\n  [\"Error: Cannot convert text \\\"0.5\\u0001x\\n\xEF\xBF\xBD\xC3\xA9\\\" to a number\"]\n]\n");
}

TEST(OutputFormatTest, ASingleValuePrintsAsOneCell) {
    const XlfOper error = XlfOper::text("Error: No observed data");
    EXPECT_EQ(printed(writeCsv, error), "Error: No observed data\n");
    EXPECT_EQ(printed(writeJson, error), "[\n  [\"Error: No observed data\"]\n]\n");
    EXPECT_EQ(printed(writeTable, error), "Error: No observed data\n");
}

TEST(OutputFormatTest, TableLetsLabelsRunOnOverEmptyCells) {
    const XlfOper result = XlfOper::fromRows({
        {XlfOper::text("Fit Error"), XlfOper::text("Initial State"), XlfOper::text(""), XlfOper::text("")},
        {XlfOper::number(0.123456789), XlfOper::number(0.5), XlfOper::number(0.25), XlfOper::number(0.25)},
    });
    // The 13-character label does not widen its column, or 0.5 would be padded; 0.123457 has 8
    // characters and is right-aligned under the 9 of Fit Error.
    EXPECT_EQ(printed(writeTable, result),
              "Fit Error  Initial State\n"
              " 0.123457  0.5  0.25  0.25\n");
}

TEST(OutputFormatTest, KnowsItsThreeFormats) {
    EXPECT_EQ(parseOutputFormat("csv"), OutputFormat::Csv);
    EXPECT_EQ(parseOutputFormat("table"), OutputFormat::Table);
    EXPECT_EQ(parseOutputFormat("json"), OutputFormat::Json);
    EXPECT_THROW(parseOutputFormat("JSON"), CommandError);
}

}  // namespace
}  // namespace calyndra::cli
