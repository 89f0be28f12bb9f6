// The CSV reader: RFC 4180 quoting, line ends, byte order mark, comment lines, and the
// line numbers its error messages point at; reading files of any kind, with a size cap.
#include "input/csv_reader.hpp"

#include "run/command_error.hpp"

#include "support/scratch_directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calyndra::cli {
namespace {

using ::testing::HasSubstr;
using Fields = std::vector<std::string>;

// Keeps only the fields of each record, so that the cases below can be written as nested lists.
// The line numbers have a test of their own. The name passed along is the one error messages begin
// with.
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
    // Separators make the field count: ",a,," has three commas and so four fields, three of them
    // empty. A blank line still yields a record, one with no fields, whereas a comment line yields
    // none.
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

// As a spreadsheet shows them: split at their commas, quoting as in any line, and a quote
// inside a field taken as it stands, since comments are prose.
TEST(CsvReaderTest, KeepsCommentLinesAsRecordsWhenAsked) {
    struct Case {
        std::string text;
        std::vector<Fields> expected;
    };
    const std::vector<Case> cases = {
        {"# source: made up, 2020\na\n\n#x\n", {{"# source: made up", " 2020"}, {"a"}, {}, {"#x"}}},
        {"# a \"quoted\" word, \"b\n", {{"# a \"quoted\" word", " \"b"}}},
        {"#x,\"a,\"\"b\"\"\nc\"\n1\n", {{"#x", "a,\"b\"\nc"}, {"1"}}},
        {"#N/A,1\n", {{"#N/A", "1"}}},
    };
    for (const Case& c : cases) {
        std::vector<Fields> rows;
        for (const CsvRecord& record : parseCsv(c.text, "t.csv", ',', CommentLines::Keep)) {
            rows.push_back(record.fields);
        }
        EXPECT_EQ(rows, c.expected) << c.text;
    }
    // Data lines keep their rules.
    EXPECT_THAT([] { parseCsv("# a \"b\"\n5\"\n", "t.csv", ',', CommentLines::Keep); },
                ::testing::ThrowsMessage<CommandError>(HasSubstr("t.csv:2: a quote inside a field")));
}

TEST(CsvReaderTest, DetectsTheSeparatorFromTheHeaderLine) {
    struct Case {
        std::string text;
        char separator;
    };
    const std::vector<Case> cases = {
        {"year,a,b\n2000,0.5,0.5\n", ','},
        {"year;a;b\n2000;0,5;0,5\n", ';'},
        {"year\ta\tb\n2000\t0.5\t0.5\n", '\t'},
        // Past comments and blank lines, behind a byte order mark; quoted separators
        // are the name's own.
        {"\xEF\xBB\xBF# exported 2026; by hand, twice\n\nyear;\"a, b\";c\n", ';'},
        {"year,\"a;b\",\"c;d\"\n", ','},
        // One column has no separator to tell: the comma, as before.
        {"year\n2000\n", ','},
        {"", ','},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detectSeparator(c.text), c.separator) << c.text;
    }
    const std::vector<CsvRecord> records = parseCsv("year;\"a;b\";c\n2000;0,5;1\n", "f.csv", ';');
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fields, (Fields{"year", "a;b", "c"}));
    EXPECT_EQ(records[1].fields, (Fields{"2000", "0,5", "1"}));
}

TEST(CsvReaderTest, CountsLinesInsideQuotesAndPastComments) {
    const auto records = parseCsv("# c\n\"a\nb\",1\r\n2\n", "t.csv");
    // Indexing follows, so a wrong count has to stop the test here.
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
    // A file just past the cap, sparse, so that it takes no room: refused by its size.
    std::string pattern = (std::filesystem::temp_directory_path() / "calyndra-large-XXXXXX").string();
    // mkstemp overwrites the X characters in place, so it needs a writable buffer, and the cases
    // below must be built after this call to hold the real path.
    const int fd = ::mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    // One byte over the cap is the smallest size that must be refused.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxInputBytes) + 1), 0);
    ::close(fd);

    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/calyndra.csv", "cannot read '/nonexistent/calyndra.csv': no such file"},
        {"/", "cannot read '/': it is a directory"},
        {pattern, "cannot read '" + pattern + "': larger than 64 MiB, the most the tool reads"},
        // A device that never ends is read only up to the cap.
        {"/dev/zero", "cannot read '/dev/zero': larger than 64 MiB"},
        // A read error is no empty file: the system's reason is given.
        {"/proc/self/mem", "cannot read '/proc/self/mem': Input/output error"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT([&] { readTextFile(c.path); }, ::testing::ThrowsMessage<CommandError>(HasSubstr(c.message)))
            << c.path;
    }
    std::filesystem::remove(pattern);
}

TEST(CsvReaderTest, ReadTextFileReadsAFifoToItsEnd) {
    const test_support::ScratchDirectory dir("calyndra-fifo");
    const std::string fifo = (dir.path() / "data.csv").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // At just over 200000 bytes this is more than a Linux pipe holds by default, so the content
    // cannot arrive in a single read.
    const std::string content = "year,a\n" + std::string(200000, '#') + "\n";
    // Opening a FIFO blocks until the other end is opened too, so writing from the test's own
    // thread would hang. The temporary stream closes at the end of the statement, and that close
    // is what gives the reader its end of file.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << content; });
    EXPECT_EQ(readTextFile(fifo), content);
    // The thread uses the path and the content by reference, so it must finish before they go out
    // of scope.
    writer.join();
}

}  // namespace
}  // namespace calyndra::cli
