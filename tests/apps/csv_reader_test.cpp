// The CSV reader: RFC 4180 quoting, line ends, byte order mark, comment lines, and the
// line numbers its error messages point at.
#include "csv_reader.hpp"

#include "command_error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

using ::testing::HasSubstr;
using Fields = std::vector<std::string>;

std::vector<Fields> fieldsOf(const std::string& text) {
    std::vector<Fields> rows;
    for (const CsvRecord& record : parseCsv(text, "t.csv")) {
        rows.push_back(record.fields);
    }
    return rows;
}

TEST(CsvReaderTest, ReadsRecordsAsRfc4180Writes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Fields> expected;
    };
    const std::vector<Case> cases = {
        {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"CRLF and lone CR", "a,b\r\n1,2\r3,4\r\n", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"byte order mark", "\xEF\xBB\xBFyear,x\n", {{"year", "x"}}},
        {"empty fields", ",a,,\n", {{"", "a", "", ""}}},
        {"quoted comma, quote and line break",
         "\"A,B\",\"say \"\"hi\"\"\",\"two\nlines\"\n",
         {{"A,B", "say \"hi\"", "two\nlines"}}},
        {"quoted empty field", "\"\",x\n", {{"", "x"}}},
        {"blank line has no fields", "a\n\nb\n", {{"a"}, {}, {"b"}}},
        {"comments skipped", "# source: made up\na\n#another\n", {{"a"}}},
        {"an error value starts a data line, not a comment", "#N/A,1\n#value!\n", {{"#N/A", "1"}, {"#value!"}}},
        {"a quoted # is data", "\"#x\",1\n", {{"#x", "1"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fieldsOf(c.text), c.expected) << c.name;
    }
}

TEST(CsvReaderTest, CountsLinesInsideQuotesAndPastComments) {
    const auto records = parseCsv("# c\n\"a\nb\",1\r\n2\n", "t.csv");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].line, 2u);
    EXPECT_EQ(records[1].line, 4u);
}

TEST(CsvReaderTest, RejectsBrokenQuotingWithTheLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a\n\"open,1\n2\n", "t.csv:2: a quoted field is not closed"},
        {"a\n\"x\"y,1\n", "t.csv:2: text after the closing quote"},
        {"a\n\"x\ny\"z\n", "t.csv:3: text after the closing quote"},
        {"5\"\n", "t.csv:1: a quote inside a field"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT([&] { parseCsv(c.text, "t.csv"); }, ::testing::ThrowsMessage<CommandError>(HasSubstr(c.message)))
            << c.text;
    }
}

TEST(CsvReaderTest, ReadTextFileNamesWhatIsWrong) {
    EXPECT_THAT([] { readTextFile("/nonexistent/calyndra.csv"); },
                ::testing::ThrowsMessage<CommandError>(HasSubstr("no such file")));
    EXPECT_THAT([] { readTextFile("/"); }, ::testing::ThrowsMessage<CommandError>(HasSubstr("is a directory")));
}

}  // namespace
}  // namespace calyndra::cli
