// The case file must carry every value across unchanged, bit for bit for numbers and byte
// for byte for texts, or the end-to-end test would compare the add-in against inputs
// that the Linux build never saw.
#include "case_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::xll_cases {
namespace {

// Compares the stored bytes because == treats 0.0 and -0.0 as equal and would let a lost sign
// pass.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Checks the kind first, since it decides which field carries the value, then compares that field
// alone. An array recurses into its elements and extends the where text, so a failure is reported
// as, say, "argument 17, element 4". An ASSERT leaves only the current call, so the caller still
// goes on to its next value.
void expectSame(const Value& expected, const Value& actual, const std::string& where) {
    ASSERT_EQ(expected.kind, actual.kind) << where;
    switch (expected.kind) {
        case Value::Kind::Number:
            // A NaN only has to come back as some NaN; its sign and payload bits are not compared.
            if (std::isnan(expected.number)) {
                EXPECT_TRUE(std::isnan(actual.number)) << where;
            } else {
                EXPECT_TRUE(sameBits(expected.number, actual.number))
                    << where << ": " << expected.number << " came back as " << actual.number;
            }
            break;
        case Value::Kind::Integer: EXPECT_EQ(expected.integer, actual.integer) << where; break;
        case Value::Kind::Logical: EXPECT_EQ(expected.logical, actual.logical) << where; break;
        case Value::Kind::Text:
        case Value::Kind::Error: EXPECT_EQ(expected.text, actual.text) << where; break;
        case Value::Kind::Array:
            // The shape is settled before the loop, which indexes the actual elements by the
            // expected count.
            ASSERT_EQ(expected.rows, actual.rows) << where;
            ASSERT_EQ(expected.columns, actual.columns) << where;
            for (std::size_t i = 0; i < expected.elements.size(); ++i) {
                expectSame(expected.elements[i], actual.elements[i], where + ", element " + std::to_string(i));
            }
            break;
        case Value::Kind::Missing:
        case Value::Kind::Nil: break;
    }
}

// The stream keeps separate positions for writing and reading, so read starts at the first byte
// written without a rewind.
CaseFile roundTrip(const CaseFile& file) {
    std::stringstream stream;
    write(stream, file);
    return read(stream);
}

TEST(CaseFileTest, CarriesEveryKindOfValueUnchanged) {
    // The numbers include a fraction with no exact binary form, a negative zero, both ends of the
    // positive range, an infinity and a NaN. The texts mix the empty text, quotes, a backslash,
    // control characters, a double space and multi-byte UTF-8, all of which a format split into
    // words and lines must escape or quote to keep.
    const std::vector<Value> values = {
        Value::ofNumber(0.1),
        Value::ofNumber(-0.0),
        Value::ofNumber(2010.7),
        Value::ofNumber(std::numeric_limits<double>::denorm_min()),
        Value::ofNumber(std::numeric_limits<double>::max()),
        Value::ofNumber(-std::numeric_limits<double>::infinity()),
        Value::ofNumber(std::numeric_limits<double>::quiet_NaN()),
        Value::ofInteger(-2147483648LL),
        Value::ofText(""),
        Value::ofText("Error: Cannot convert text \"z\xc3\xa9ro \xe2\x82\xac\" to a number"),
        Value::ofText("back\\slash, tab\t, line\nbreak, CR\r, bell\x07, DEL\x7f, two  spaces"),
        Value::ofLogical(true),
        Value::ofLogical(false),
        Value::ofError("#N/A"),
        Value::ofError("#DIV/0!"),
        Value::ofMissing(),
        Value::ofNil(),
    };
    // Mixes kinds within each row, so an element read with the wrong number of words would shift
    // the ones after it.
    Value array = Value::ofArray(2, 3);
    array.at(0, 0) = Value::ofText("(2, 3)");
    array.at(0, 1) = Value::ofNil();
    array.at(0, 2) = Value::ofNumber(1.0 / 3.0);
    array.at(1, 0) = Value::ofError("#NUM!");
    array.at(1, 1) = Value::ofText("a \"quoted\" label");
    array.at(1, 2) = Value::ofInteger(2030);

    CaseFile file;
    Case c;
    c.label = "every kind \"quoted\"";
    c.function = "vantorelCSM";
    c.wizard = true;
    c.abort = true;
    c.arguments = values;
    // The 17 values above take indexes 0 to 16, so the array is argument 17; it also serves as the
    // result, which sends it through both places a value can stand in a case.
    c.arguments.push_back(array);
    c.result = array;
    file.cases.push_back(c);

    const CaseFile back = roundTrip(file);
    // Fatal, because the lines below index the first case.
    ASSERT_EQ(back.cases.size(), 1U);
    EXPECT_EQ(back.cases[0].label, c.label);
    EXPECT_EQ(back.cases[0].function, c.function);
    EXPECT_TRUE(back.cases[0].wizard);
    EXPECT_TRUE(back.cases[0].abort);
    ASSERT_EQ(back.cases[0].arguments.size(), c.arguments.size());
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
        expectSame(c.arguments[i], back.cases[0].arguments[i], "argument " + std::to_string(i));
    }
    expectSame(c.result, back.cases[0].result, "result");
}

TEST(CaseFileTest, CarriesRecordsWordForWord) {
    Record record;
    record.exportedName = "xlCSM";
    record.excelName = "vantorelCSM";
    record.helpText = "Help; with \"quotes\" and a trailing space ";
    record.category = "Vantorel";
    record.threadSafe = true;
    record.clusterSafe = true;
    // The second argument has an empty help text between two filled fields; if it were dropped in
    // the file, the type would move into its place.
    record.arguments = {{"times", "Vector (column or row)", "XLF_OPER"}, {"useMMA", "", "XLF_OPER"}};
    CaseFile file;
    // Two records that differ in one name show that the end of the first block is recognised and
    // that the second does not overwrite it.
    file.records = {record, record};
    file.records[1].exportedName = "xlMLR";

    const CaseFile back = roundTrip(file);
    ASSERT_EQ(back.records.size(), 2U);
    EXPECT_EQ(back.records[1].exportedName, "xlMLR");
    const Record& r = back.records[0];
    EXPECT_EQ(r.exportedName, record.exportedName);
    EXPECT_EQ(r.excelName, record.excelName);
    EXPECT_EQ(r.helpText, record.helpText);
    EXPECT_EQ(r.category, record.category);
    // The topic, the return type code and three of the flags were never set above, so they must
    // come back empty or false rather than pick up a neighbouring field.
    EXPECT_EQ(r.helpTopic, "");
    EXPECT_EQ(r.returnTypeCode, "");
    EXPECT_FALSE(r.isVolatile);
    EXPECT_TRUE(r.threadSafe);
    EXPECT_FALSE(r.asynchronous);
    EXPECT_FALSE(r.macroSheetEquivalent);
    EXPECT_TRUE(r.clusterSafe);
    ASSERT_EQ(r.arguments.size(), 2U);
    EXPECT_EQ(r.arguments[0].name, "times");
    EXPECT_EQ(r.arguments[0].helpText, "Vector (column or row)");
    EXPECT_EQ(r.arguments[1].helpText, "");
    EXPECT_EQ(r.arguments[1].type, "XLF_OPER");
}

// A damaged or truncated file must stop the host with the line at fault, not feed the
// add-in half a case.
TEST(CaseFileTest, RejectsMalformedFilesNamingTheLine) {
    const std::string header = std::string(kFormatLine) + "\n";
    // Each pair holds a file and a fragment its error message must contain. Apart from the bad
    // format line, each sample starts out well formed or is empty, and breaks one rule: a decimal
    // where a hex float belongs, too few array elements, a nested array, an open quote, a bad
    // escape, no result, surplus words or a block that never ends.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "case file is empty"},
        {"calyndra-xll-cases 2\n", "line 1: not a case file"},
        {header + "case \"a\"\nfunction \"f\"\nargument num 1.5\nresult nil\nend\n", "line 4: expected a hex float"},
        {header + "case \"a\"\nargument array 2 2 num 0x1p+0\nresult nil\nend\n", "line 3: a word is missing"},
        {header + "case \"a\"\nargument array 1 1 array 1 1 nil\nresult nil\nend\n", "line 3: unknown value kind"},
        {header + "case \"a\"\nargument text \"open\nresult nil\nend\n", "line 3: unterminated text"},
        {header + "case \"a\"\nargument text \"\\xZ1\"\nresult nil\nend\n", "line 3: a \\x escape"},
        {header + "case \"a\"\nargument nil\nend\n", "line 4: case without a result"},
        {header + "case \"a\"\nresult nil nil\nend\n", "line 3: unexpected words"},
        {header + "record\nexportedName \"x\"\n", "ends inside a block"},
    };
    for (const auto& [text, message] : bad) {
        std::istringstream in(text);
        try {
            // Returning normally means the malformed text was accepted. The failure recorded next
            // is not fatal, so the remaining samples still run.
            read(in);
            ADD_FAILURE() << "accepted:\n" << text;
        } catch (const std::runtime_error& e) {
            // Looks for the fragment anywhere in the message, which leaves the rest of the wording
            // free to change.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << "message \"" << e.what() << "\" for:\n"
                                                                              << text;
        }
    }
}

}  // namespace
}  // namespace calyndra::xll_cases
