// calyndra end to end: the built binary run on the examples and on bad input, its eval
// output compared with direct calls of the worksheet functions, its JSON parsed strictly.
#include "input/csv_reader.hpp"
#include "input/observations.hpp"
#include "report/report.hpp"
#include "report/result_layout.hpp"

#include "addin/csm_function.hpp"
#include "addin/mlr_function.hpp"
#include "csm/global_fit.hpp"
#include "support/cli_process.hpp"
#include "support/log_capture.hpp"
#include "support/scratch_directory.hpp"
#include "support/worksheet_values.hpp"
#include "support/xml_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

namespace fs = std::filesystem;
using platform::XlfOper;
using test_support::CliRun;
using test_support::contentOf;
using test_support::csvFields;
using test_support::fixedText;
using test_support::linesOf;
using test_support::writeText;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const fs::path kExamples = CALYNDRA_EXAMPLES_DIR;

// The text with every run of white space made one space: the report's prose as one line,
// wherever it was wrapped.
std::string collapsed(const std::string& text) {
    std::string flat;
    for (const char c : text) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space) {
            flat += c;
        } else if (!flat.empty() && flat.back() != ' ') {
            flat += ' ';
        }
    }
    return flat;
}

// A strict reader of the JSON the tool writes: arrays of rows of numbers, strings,
// true/false, null and {"error": ...} objects. Throws std::runtime_error on anything
// that is not JSON.
struct Json {
    // The kind tells which of the other fields carries the value; the rest keep their defaults. A
    // string cell therefore has number 0 and a number cell has empty text, which is why a
    // comparison must look at the kind as well.
    enum class Kind { Null, Boolean, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;                            // array elements
    // A vector of pairs keeps the members in the order written, and keeps a repeated key twice
    // instead of merging the two.
    std::vector<std::pair<std::string, Json>> members;  // object members
};

// A recursive descent parser whose methods share one cursor, pos_: each starts reading there and
// leaves it just behind what it consumed. The reader holds a view and not a copy, so the text must
// outlive it; the Json it returns owns its strings and may be kept longer.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    // After the value nothing but white space may follow, such as the closing newline. Without
    // this check, output like "[1] 2" would pass as the array alone.
    Json document() {
        Json value = read();
        skipSpace();
        if (pos_ != s_.size()) {
            fail("text after the value");
        }
        return value;
    }

private:
    // Chooses by the first character and calls itself for array elements and member values. What
    // matches no other form is read as a number, so a bare nan ends in number() with "expected a
    // digit" and is not accepted.
    Json read() {
        skipSpace();
        Json v;
        if (pos_ >= s_.size()) {
            fail("unexpected end");
        }
        const char c = s_[pos_];
        if (c == '[') {
            v.kind = Json::Kind::Array;
            ++pos_;
            skipSpace();
            // The empty array is settled before the loop, because the loop begins with a value and
            // read() would take the ']' for a malformed number.
            if (peek() == ']') {
                ++pos_;
                return v;
            }
            // Each element must be followed by ']' or a comma, and a comma by another value. In
            // "[1,]" the read() after the comma meets ']' and fails, so a trailing comma is
            // refused.
            for (;;) {
                v.items.push_back(read());
                skipSpace();
                if (take(']')) {
                    return v;
                }
                expect(',');
            }
        }
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++pos_;
            skipSpace();
            if (take('}')) {
                return v;
            }
            // As in the array, a comma commits to another member: in a text like {"a":1,} string()
            // then finds '}' where the opening quote of a key must stand, and throws.
            for (;;) {
                skipSpace();
                std::string key = string();
                skipSpace();
                expect(':');
                v.members.emplace_back(std::move(key), read());
                skipSpace();
                if (take('}')) {
                    return v;
                }
                expect(',');
            }
        }
        if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
            return v;
        }
        if (literal("true") || literal("false")) {
            v.kind = Json::Kind::Boolean;
            // c was read before literal() moved the cursor, so it is still the first letter of the
            // word and tells true from false.
            v.boolean = c == 't';
            return v;
        }
        // Nothing to set: a new Json already has the kind Null.
        if (literal("null")) {
            return v;
        }
        v.kind = Json::Kind::Number;
        v.number = number();
        return v;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    double number() {
        // Remembers where the number begins. The steps below only move the cursor over the
        // characters the grammar allows; the conversion then takes exactly that stretch.
        const std::size_t start = pos_;
        take('-');
        // A leading zero stands alone. In "01" the 0 is taken as the integer part and the 1 is
        // left over, which the caller then refuses because it is neither a comma nor the end.
        if (!take('0')) {
            digits();
        }
        if (take('.')) {
            digits();
        }
        if (take('e') || take('E')) {
            // The minus is tried only when there was no plus, so "1e+-5" fails for want of a
            // digit.
            if (!take('+')) {
                take('-');
            }
            digits();
        }
        double x = 0.0;
        // from_chars does not depend on the locale and gives the nearest double, so a number
        // printed in its round-trip form comes back bit for bit. A value beyond the range of a
        // double, such as 1e999, sets the error and is refused.
        const auto [end, error] = std::from_chars(s_.data() + start, s_.data() + pos_, x);
        if (error != std::errc() || end != s_.data() + pos_) {
            fail("bad number");
        }
        return x;
    }

    // Takes one digit or more. The cast matters because isdigit is undefined for negative values,
    // which a plain char may have; at the end of the text peek() gives a zero byte, which is no
    // digit and ends the loop.
    void digits() {
        if (!std::isdigit(static_cast<unsigned char>(peek()))) {
            fail("expected a digit");
        }
        while (std::isdigit(static_cast<unsigned char>(peek()))) {
            ++pos_;
        }
    }

    // Starts at the opening quote and stops behind the closing one. The result has the quotes
    // removed and the escapes replaced; bytes beyond ASCII are copied as they are.
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) {
                fail("unclosed string");
            }
            const char c = s_[pos_++];
            if (c == '"') {
                return out;
            }
            // JSON wants control characters escaped. The cast keeps the bytes of UTF-8 text, from
            // 0x80 up, from turning negative where char is signed and being mistaken for control
            // characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = s_[pos_++];
            // This string and the next run in parallel: the escape letter at one index stands for
            // the character at the same index of the other. For n that is index 5, a newline. A
            // change to one needs the same change to the other.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meaning = "\"\\/\b\f\n\r\t";
            if (const auto at = simple.find(e); at != std::string_view::npos) {
                out += meaning[at];
            } else if (e == 'u' && pos_ + 4 <= s_.size()) {
                unsigned code = 0;
                // Reads the four digits as hexadecimal: 001b gives 27, the escape character, which
                // fits in one char.
                std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, code, 16);
                out += static_cast<char>(code);  // the tool escapes only control characters
                pos_ += 4;
            } else {
                fail("bad escape");
            }
        }
    }

    // Moves the cursor only on a match, so several words can be tried in turn from the same place.
    // What follows the word is not looked at here: in "nullx" the x is left for the caller, which
    // finds neither a comma nor an end.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }
    // A zero byte stands for the end of the text. It equals none of the characters the grammar
    // looks for, so callers need no bounds check of their own.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    // Serves both as a test and as an optional step: number() ignores the result for the minus
    // sign, which may be there or not. Where the character is required, expect() turns a false
    // into a failure.
    bool take(char c) {
        if (peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) {
            fail(std::string("expected '") + c + "'");
        }
    }
    // These four are the white space characters that JSON allows between tokens.
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) {
            ++pos_;
        }
    }
    // Throws, because parsing cannot go on from a broken place; GoogleTest reports an exception
    // that leaves a test body as that test's failure. With noreturn the compiler knows that read()
    // and string() need no value behind the call.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("invalid JSON at offset " + std::to_string(pos_) + ": " + what);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Each cell of `expected` (a direct call's result) against what the tool printed, read
// back from CSV fields or JSON values. Numbers must be bit-for-bit the same: both sides
// run the same code, and the tool prints numbers in their round-trip form.
void expectSameCell(const XlfOper& expected, double number, const std::string& text, bool isNumber,
                    const std::string& where) {
    // Integer cells count as numbers too, since printed text shows no difference between the two
    // kinds.
    if (expected.isNumber() || expected.isInteger()) {
        // Needed beside the comparison of values: a JSON string cell carries number 0, so without
        // this check it would pass where 0 is expected.
        EXPECT_TRUE(isNumber) << where << " should be a number";
        // Exact equality, with no tolerance. It would fail for NaN, which is not equal to itself.
        EXPECT_EQ(number, expected.toDouble()) << where;
    } else {
        EXPECT_EQ(text, expected.toString()) << where;
    }
}

// Walks the expected array and the parsed rows side by side. An ASSERT that fails here leaves this
// helper only; the calling test goes on with its next statement.
void expectJsonMatches(const std::string& printed, const XlfOper& expected) {
    const Json document = JsonReader(printed).document();
    ASSERT_EQ(document.kind, Json::Kind::Array);
    // The sizes are compared before the loops because both index the parsed rows by the expected
    // dimensions; with fewer rows printed, document.items[i] would run past its end.
    ASSERT_EQ(document.items.size(), static_cast<std::size_t>(expected.rows()));
    for (std::int32_t i = 0; i < expected.rows(); ++i) {
        const Json& row = document.items[static_cast<std::size_t>(i)];
        // This also catches a row that is not an array: its items are empty, so their count
        // differs from that of the expected columns.
        ASSERT_EQ(row.items.size(), static_cast<std::size_t>(expected.columns())) << "row " << i;
        for (std::int32_t j = 0; j < expected.columns(); ++j) {
            const Json& cell = row.items[static_cast<std::size_t>(j)];
            expectSameCell(expected.at(i, j), cell.number, cell.text, cell.kind == Json::Kind::Number,
                           "cell (" + std::to_string(i) + ", " + std::to_string(j) + ")");
        }
    }
}

// CSV has no types, so whether a field is a number is decided by parsing it. The shape is checked
// first, as for JSON, before any cell is indexed.
void expectCsvMatches(const std::string& printed, const XlfOper& expected) {
    const std::vector<std::string> lines = linesOf(printed);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(expected.rows()));
    for (std::int32_t i = 0; i < expected.rows(); ++i) {
        const std::vector<std::string> fields = csvFields(lines[static_cast<std::size_t>(i)]);
        ASSERT_EQ(fields.size(), static_cast<std::size_t>(expected.columns())) << "row " << i;
        for (std::int32_t j = 0; j < expected.columns(); ++j) {
            const std::string& field = fields[static_cast<std::size_t>(j)];
            double x = 0.0;
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), x);
            // The whole field must be used up: from "12abc" the parser reads 12 and stops at the
            // a, so the field is text. An empty field is text as well.
            const bool isNumber = !field.empty() && error == std::errc() && end == field.data() + field.size();
            expectSameCell(expected.at(i, j), x, field, isNumber,
                           "cell (" + std::to_string(i) + ", " + std::to_string(j) + ")");
        }
    }
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { writeText(sheet(), kSheet); }

    // Only joins the names and creates nothing. The name may contain slashes, as in the test that
    // asks for a file in a folder that does not exist.
    fs::path file(const std::string& name) const { return dir_ / name; }

    // The tool's temporary files are hidden ones beside their targets.
    static std::vector<std::string> hiddenEntries(const fs::path& folder) {
        // Looks at this folder alone, not below it, and gives the names in no fixed order. The
        // tests therefore compare the count or an empty list, and check subfolders with calls of
        // their own.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with(".")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }
    std::string sheet() const { return file("sheet.csv").string(); }

    using Launch = test_support::CliProcess::Launch;

    pid_t start(const std::vector<std::string>& args, const Launch& how = {}) const { return tool_.start(args, how); }
    CliRun finish(pid_t pid, const Launch& how = {}) const { return tool_.finish(pid, how); }
    CliRun run(const std::vector<std::string>& args, const Launch& how = {}) const { return tool_.run(args, how); }

    // A small sheet: a header row, then five years (2003 missing) of three shares and a
    // survey count.
    static constexpr const char* kSheet =
        "year,a,b,c,surveys\n"
        "2000,0.5,0.3,0.2,100\n"
        "2001,0.48,0.32,0.2,120\n"
        "2002,0.47,0.31,0.22,90\n"
        "2004,0.44,0.33,0.23,110\n"
        "2005,0.43,0.35,0.22,100\n";

    // times, shares and surveys repeat the columns of kSheet as the cell ranges A2:A6, B2:D6 and
    // E2:E6, for direct calls of the worksheet functions. A change to the sheet must be made here
    // too, because results are compared exactly.
    static XlfOper times() { return test_support::columnRange(Eigen::Vector<double, 5>(2000, 2001, 2002, 2004, 2005)); }
    static XlfOper shares() {
        Eigen::Matrix<double, 5, 3> p;
        // Eigen fills the matrix row by row, so each group of three is one year's shares.
        p << 0.5, 0.3, 0.2, 0.48, 0.32, 0.2, 0.47, 0.31, 0.22, 0.44, 0.33, 0.23, 0.43, 0.35, 0.22;
        return test_support::matrixRange(p);
    }
    static XlfOper surveys() { return test_support::columnRange(Eigen::Vector<double, 5>(100, 120, 90, 110, 100)); }

    test_support::ScratchDirectory scratch_{"calyndra-cli"};
    const fs::path dir_ = scratch_.path();
    const test_support::CliProcess tool_{CALYNDRA_CLI, dir_};
    test_support::LogCapture quiet_;  // the direct calls' log records stay out of the test output
};

// Runs a formula through the binary and calls the same function here with the same cells, then
// compares cell by cell. Between them the cases cover both functions and both machine-readable
// formats.
TEST_F(CliTest, EvalPrintsExactlyTheArrayOfADirectCall) {
    const XlfOper num2010 = XlfOper::number(2010);
    const XlfOper num2020 = XlfOper::number(2020);
    struct Case {
        std::string formula;
        std::string format;
        XlfOper expected;
    };
    // The second formula also leaves out the '=', changes the case of the function's name, adds
    // spaces and skips the surveys. An argument skipped or left off in a formula corresponds to a
    // default XlfOper in the direct call.
    const std::vector<Case> cases = {
        {"=vantorelMLR(A2:A6,B2:D6,E2:E6,{2010,2020})", "json",
         addin::xlMLR(times(), shares(), surveys(), XlfOper::fromRows({{num2010, num2020}}), XlfOper())},
        {"VANTORELmlr( A2:A6 , B2:D6 ,, 2010, 0.9 )", "csv",
         addin::xlMLR(times(), shares(), XlfOper(), num2010, XlfOper::number(0.9))},
        {"=vantorelCSM(A2:A6,B2:D6,E2:E6,8)", "csv",
         addin::xlCSM(times(), shares(), surveys(), XlfOper::number(8), XlfOper(), XlfOper(), XlfOper(), XlfOper())},
        {"=vantorelCSM(A2:A6,B2:D6,E2:E6,8,0.9,0,3,FALSE)", "json",
         addin::xlCSM(times(), shares(), surveys(), XlfOper::number(8), XlfOper::number(0.9), XlfOper::number(0),
                      XlfOper::number(3), XlfOper::logical(false))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        // Makes sure that the direct call succeeded. If it had returned an error text, there would
        // be no array to hold the tool's output against.
        ASSERT_TRUE(c.expected.isArray()) << c.expected;
        const CliRun r = run({"eval", sheet(), c.formula, "--format", c.format});
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.format == "json") {
            expectJsonMatches(r.out, c.expected);
        } else {
            expectCsvMatches(r.out, c.expected);
        }
    }
}

TEST_F(CliTest, CsmOnTheExampleReportsAndWritesTheRawArrayAndPlot) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    const CliRun r =
        run({"csm", data, "--extrap", "26", "--csv", file("raw.csv").string(), "--plot", file("plot.svg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Categories: owner, renter, family"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("year +owner +renter +family"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\n  2030 +0\\.[0-9]{4} \\[0\\.[0-9]{4}, 0\\.[0-9]{4}\\]"));
    EXPECT_THAT(r.out,
                HasSubstr("\nGlobal fit: the staged fit from that start and 19 random starts (seed 42), the best "
                          "kept\nFit error: "));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\n  [0-9]+ of 20 starts reached the best fit\n"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\n  KKT residual: [-+.e0-9]+, a stationary point\n"));
    EXPECT_THAT(r.out, HasSubstr("\nNote: a chain fitted to aggregate shares describes the path of the shares"));

    // By default the fit is the worksheet's global one, seed included. The examples' first
    // line is a comment, which is row 1 as a spreadsheet opens the file: the header is row
    // 2 and the 15 years rows 3 to 17.
    const CliRun eval = run({"eval", data, "=vantorelCSMGlobal(A3:A17,B3:D17,E3:E17,26)"});
    ASSERT_EQ(eval.status, 0) << eval.err;
    EXPECT_EQ(contentOf(file("raw.csv")), eval.out);

    const std::string svg = contentOf(file("plot.svg"));
    EXPECT_THAT(svg, HasSubstr(">Cross-sectional Markov model, global fit (20 starts): housing_tenure.csv<"));
    EXPECT_THAT(svg, HasSubstr("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_THAT(svg, ::testing::EndsWith("</svg>\n"));
    for (const char* name : {">owner<", ">renter<", ">family<", ">year<", ">share<", ">95% bounds<"}) {
        EXPECT_THAT(svg, HasSubstr(name));
    }
    EXPECT_THAT(svg, HasSubstr("stroke-dasharray")) << "extrapolation beyond 2020 is dashed";
    EXPECT_THAT(svg, HasSubstr("<polygon")) << "bounds are bands";
}

TEST_F(CliTest, CsmWithOneStartIsExactlyTheStagedFitOfVantorelCsm) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    struct Case {
        std::vector<std::string> options;
        std::string formula;
    };
    // The seed plays no part in the staged fit; the default extrapolation covers 2005 to 2020.
    const std::vector<Case> cases = {
        {{"--starts", "1"}, "=vantorelCSM(A3:A17,B3:D17,E3:E17,16)"},
        {{"--starts=1.0", "--seed", "7", "--memory", "1", "--conf", "0.9", "--no-mma", "--extrap", "5"},
         "=vantorelCSM(A3:A17,B3:D17,E3:E17,5,0.9,1,,FALSE)"},
        // --ahead counts from the last observation year: 2021 to 2023 after 2005 to 2020.
        {{"--starts", "1", "--ahead", "3"}, "=vantorelCSM(A3:A17,B3:D17,E3:E17,19)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        std::vector<std::string> args{
            "csm", data, "--csv", file("raw.csv").string(), "--plot", file("plot.svg").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const CliRun eval = run({"eval", data, c.formula});
        ASSERT_EQ(eval.status, 0) << eval.err;
        EXPECT_EQ(contentOf(file("raw.csv")), eval.out);

        // The report of the staged fit alone says nothing of starts.
        EXPECT_THAT(r.out,
                    ::testing::ContainsRegex("\nFit error: [-+.e0-9]+; AIC [-+.e0-9]+, BIC [-+.e0-9]+ \\([0-9]+ "
                                             "free parameters, 12390 surveys\\)\n  AIC and BIC compare only "
                                             "models fitted to these same data[^\n]*\n[^\n]*\n\nFitted chain: "));
        for (const char* global : {"Global fit", "starts reached", "staged fit alone", "KKT", "Note:"}) {
            EXPECT_THAT(r.out, Not(HasSubstr(global)));
        }
        EXPECT_THAT(contentOf(file("plot.svg")),
                    HasSubstr(">Cross-sectional Markov model, staged fit: housing_tenure.csv<"));
    }
}

TEST_F(CliTest, CsmSeedAndStartsReachTheGlobalFit) {
    const XlfOper sixYears = XlfOper::number(6);
    struct Case {
        std::vector<std::string> options;
        std::uint32_t starts;
        std::uint64_t seed;
    };
    const std::vector<Case> cases = {
        {{}, csm::kDefaultStarts, csm::kDefaultGlobalSeed},
        {{"--seed", "7", "--starts", "5"}, 5, 7},
        {{"--seed=1e3", "--starts", "2"}, 2, 1000},
        {{"--seed", "18446744073709551615"}, csm::kDefaultStarts, 18446744073709551615u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        csm::GlobalFitDiagnostics details;
        const XlfOper expected =
            addin::xlCSMGlobalSeeded(times(), shares(), surveys(), sixYears, XlfOper(), XlfOper(), XlfOper(), XlfOper(),
                                     XlfOper::number(c.starts), c.seed, &details);
        ASSERT_TRUE(expected.isArray()) << expected;
        std::vector<std::string> args{"csm", sheet(), "--extrap", "6", "--csv", file("raw.csv").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        expectCsvMatches(contentOf(file("raw.csv")), expected);
        EXPECT_THAT(collapsed(r.out), HasSubstr("random start" + std::string(c.starts == 2 ? "" : "s") + " (seed " +
                                                std::to_string(c.seed) + "), the best kept Fit error: "));
        EXPECT_THAT(r.out, HasSubstr("\n  " + std::to_string(details.reachedBest) + " of " + std::to_string(c.starts) +
                                     " starts reached the best fit\n"));
    }
}

TEST_F(CliTest, CsmReportSaysHowSureTheGlobalFitIs) {
    // Shares that never move fit every chain that keeps them: the matrix is wide open.
    writeText(file("flat.csv"), "year,a,b\n2000,0.5,0.5\n2001,0.5,0.5\n2002,0.5,0.5\n2003,0.5,0.5\n");
    const std::string tenure = (kExamples / "housing_tenure.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
        std::vector<std::string> absent;
    };
    // The line breaks inside these texts are the places where the report wraps its prose.
    // Rewording a note in the tool moves them and needs a change here.
    const std::vector<Case> cases = {
        {{"csm", file("flat.csv").string()},
         {"\nNote: the starts that reached the best fit disagree on some transition probability by up\nto ",
          " (more than 0.05): the shares leave the matrix open.", "not a finding about how\nindividuals move"},
         {"Note: a chain fitted to aggregate shares"}},
        // One optimum, which the staged fit finds too.
        {{"csm", tenure},
         {"\n  20 of 20 starts reached the best fit\n  the staged fit alone reaches it too\n",
          "\nNote: a chain fitted to aggregate shares describes the path of the shares, not how\nindividuals move "
          "between categories.\n"},
         {"staged fit alone ends at", "leave the matrix open", "Only one start"}},
        // With memory the staged fit stops in a poorer local optimum.
        {{"csm", tenure, "--memory", "1"}, {"\n  the staged fit alone ends at "}, {"reaches it too"}},
    };
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        ASSERT_EQ(r.status, 0) << shown << "\n" << r.err;
        // Texts that must be there and texts that must not are checked together, because the notes
        // exclude one another: the flat shares get the note on an open matrix and must not get the
        // milder one on aggregate shares.
        for (const std::string& mention : c.mentions) {
            EXPECT_THAT(r.out, HasSubstr(mention)) << shown;
        }
        for (const std::string& text : c.absent) {
            EXPECT_THAT(r.out, Not(HasSubstr(text))) << shown;
        }
        for (const std::string& line : linesOf(r.out)) {
            EXPECT_LE(line.size(), 90u) << "the report's prose should fit a terminal: " << line;
        }
    }
}

// Free parameters against observed years: K^(m+2) - 1 of them, K - 1 numbers a year.
TEST_F(CliTest, CsmReportWarnsWhenTheObservedYearsCannotPinTheChainDown) {
    // Four years, one of them without surveys: three observed years, and memory 0 on three
    // categories needs four.
    writeText(file("gap.csv"),
              "year,a,b,c,surveys\n2000,0.5,0.3,0.2,100\n2001,0.48,0.32,0.2,0\n"
              "2002,0.47,0.31,0.22,90\n2003,0.44,0.33,0.23,110\n");
    const std::string tenure = (kExamples / "housing_tenure.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string warning;  // empty: none
    };
    const std::vector<Case> cases = {
        {{"csm", sheet(), "--memory", "1"},
         "Warning: 5 observed years are too few to pin down a chain of 3 categories with memory 1 (it needs at "
         "least 13 even without survey noise); many chains fit these shares equally well and may extrapolate "
         "differently. Global fit: "},
        {{"csm", sheet(), "--memory", "1", "--starts", "1"}, "Warning: 5 observed years are too few"},
        {{"csm", file("gap.csv").string()},
         "Warning: 3 observed years are too few to pin down a chain of 3 categories with memory 0 (it needs at "
         "least 4 even"},
        {{"csm", sheet()}, ""},
        {{"csm", tenure, "--memory", "1"}, ""},
    };
    for (const Case& c : cases) {
        const std::string shown = ::testing::PrintToString(c.args);
        const CliRun r = run(c.args);
        ASSERT_EQ(r.status, 0) << shown << "\n" << r.err;
        if (c.warning.empty()) {
            EXPECT_THAT(r.out, Not(HasSubstr("Warning"))) << shown;
        } else {
            EXPECT_THAT(collapsed(r.out), HasSubstr(c.warning)) << shown;
        }
    }
}

// AIC = 2 fitError + 2k and BIC = 2 fitError + k ln N, N = 520 surveys on the sheet.
TEST_F(CliTest, CsmReportGivesAicAndBicBesideTheFitError) {
    struct Case {
        std::vector<std::string> options;
        int parameters;
    };
    const std::vector<Case> cases = {{{}, 8}, {{"--starts", "1"}, 8}, {{"--memory", "1"}, 26}};
    const std::regex line(
        "\nFit error: ([^;]+); AIC ([^,]+), BIC ([^ ]+) \\(([0-9]+) free parameters, 520 surveys\\)\n");
    for (const Case& c : cases) {
        std::vector<std::string> args{"csm", sheet()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
        const double fitError = std::stod(m[1]);
        EXPECT_EQ(std::stoi(m[4]), c.parameters);
        // Six significant digits printed.
        const double aic = 2.0 * fitError + 2.0 * c.parameters;
        const double bic = 2.0 * fitError + c.parameters * std::log(520.0);
        EXPECT_NEAR(std::stod(m[2]), aic, 1e-5 * aic);
        EXPECT_NEAR(std::stod(m[3]), bic, 1e-5 * bic);
        EXPECT_THAT(collapsed(r.out), HasSubstr("AIC and BIC compare only models fitted to these same data"));
    }
}

TEST_F(CliTest, CsmReportSaysWhenFitsAsGoodExtrapolateDifferently) {
    // Memory 1 on five years: many chains fit the shares exactly and part ways after them.
    csm::GlobalFitDiagnostics details;
    const XlfOper expected =
        addin::xlCSMGlobalSeeded(times(), shares(), surveys(), XlfOper::number(20), XlfOper(), XlfOper::number(1),
                                 XlfOper(), XlfOper(), XlfOper::number(20), csm::kDefaultGlobalSeed, &details);
    ASSERT_TRUE(expected.isArray()) << expected;
    ASSERT_GT(details.nearBestFits, 0u);
    ASSERT_GT(details.nearBestSpread.largestShareDifference, kDistinctExtrapolation);
    const CliRun open = run({"csm", sheet(), "--memory", "1", "--extrap", "20"});
    ASSERT_EQ(open.status, 0) << open.err;
    const std::string names[] = {"a", "b", "c"};
    EXPECT_THAT(collapsed(open.out),
                HasSubstr(" Note: " + std::to_string(details.nearBestFits) +
                          " other fits among the starts ended within 1.92 of the best fit error, closer than these "
                          "data can tell apart (a likelihood-ratio test at 95%), yet extrapolate differently: a "
                          "share differs from the best fit's by up to " +
                          fixedText(details.nearBestSpread.largestShareDifference) + " (" +
                          names[details.nearBestSpread.category] + " in " +
                          std::to_string(2000 + details.nearBestSpread.period) + ")."));

    // With memory the profile bounds are said to run short where the path bends; the delta
    // method's and memory 0's reports say nothing of it.
    const std::string shortNote = "Note: with memory the profile bounds run short of their level";
    EXPECT_THAT(collapsed(open.out), HasSubstr(shortNote));
    const CliRun delta = run({"csm", sheet(), "--memory", "1", "--bounds", "delta"});
    ASSERT_EQ(delta.status, 0) << delta.err;
    EXPECT_THAT(collapsed(delta.out), Not(HasSubstr(shortNote)));

    // One optimum, reached from many starts: nothing to say.
    const CliRun unique = run({"csm", (kExamples / "housing_tenure.csv").string(), "--extrap", "26"});
    ASSERT_EQ(unique.status, 0) << unique.err;
    EXPECT_THAT(unique.out, Not(HasSubstr("extrapolate differently")));
    EXPECT_THAT(collapsed(unique.out), Not(HasSubstr(shortNote)));
}

TEST_F(CliTest, MlrOnTheExampleReportsAndWritesTheRawArrayAndPlot) {
    const std::string data = (kExamples / "commute_mode.csv").string();
    const CliRun r =
        run({"mlr", data, "--at", "2025,2030", "--csv", file("raw.csv").string(), "--plot", file("plot.svg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("log(share / share of car) = A + B * year"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("year +car +transit +bicycle +walk"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\n  2025 +0\\.[0-9]{4} \\[0\\.[0-9]{4}, 0\\.[0-9]{4}\\]"));

    const CliRun eval = run({"eval", data, "=vantorelMLR(A3:A21,B3:E21,F3:F21,{2025,2030})"});
    ASSERT_EQ(eval.status, 0) << eval.err;
    EXPECT_EQ(contentOf(file("raw.csv")), eval.out);

    const std::string svg = contentOf(file("plot.svg"));
    for (const char* name : {">car<", ">transit<", ">bicycle<", ">walk<"}) {
        EXPECT_THAT(svg, HasSubstr(name));
    }
}

// Times the plot cannot show are left out of it, with a warning; the report still has them.
TEST_F(CliTest, MlrPlotsOnlyWhatItCanDrawWhateverTheTimesAsked) {
    const std::string data = (kExamples / "commute_mode.csv").string();
    // Far beyond the plot, within what the function takes (it refuses times beyond 1e100).
    for (const char* at : {"1e50", "-1e20,2030", "-1e100,1e100"}) {
        // The second list mixes a time far out with 2030, which can be drawn, and the third has
        // nothing but extremes. The warning and a complete picture are expected for each.
        SCOPED_TRACE(at);
        const CliRun r = run({"mlr", data, "--at", at, "--plot", file("plot.svg").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("calyndra: warning: the plot leaves out the times asked beyond 1e+09"));
        const std::string svg = contentOf(file("plot.svg"));
        EXPECT_THAT(svg, ::testing::EndsWith("</svg>\n"));
        // Looks for coordinates that came out as NaN or infinity. The character in front must not
        // be a lower-case letter, so that words which merely contain these letters do not match.
        EXPECT_THAT(svg, Not(::testing::ContainsRegex("[^a-z](nan|inf)"))) << svg;
        EXPECT_THAT(svg, HasSubstr("<polyline")) << "the curves over the observed years";
    }
}

// A category the data never show has no finite log-odds: the fit's value is where the
// optimizer stopped and its variance 0, which the report must not give as exact. Only
// observations with surveys count; the returned array stays the function's own.
TEST_F(CliTest, MlrReportsCoefficientsTheDataCannotEstimateAsSuch) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> rows;     // categories whose coefficients are not estimable
        std::vector<std::string> columns;  // share columns whose bounds are not estimable
        std::string reason;
        bool predict = true;  // with a reference of 0 throughout, the function's upper bounds overflow here
    };
    // No one walks in any year but perhaps 2002, which the case gives.
    const auto data = [](const std::string& row2002) {
        return "year,car,transit,walk,surveys\n2000,0.7,0.3,0,50\n2001,0.65,0.35,0,60\n" + row2002 +
               "\n2003,0.55,0.45,0,70\n2004,0.5,0.5,0,80\n";
    };
    const std::vector<Case> cases{
        {"never walk",
         data("2002,0.6,0.4,0,40"),
         {"walk"},
         {"walk"},
         "walk is 0 in every observation: its log-odds against car have no finite estimate."},
        {"no car",
         "year,walk,car,transit,surveys\n2000,0,0.7,0.3,50\n2001,0,0.65,0.35,60\n2002,0,0.6,0.4,40\n"
         "2003,0,0.55,0.45,70\n2004,0,0.5,0.5,80\n",
         {"car", "transit"},
         {"walk"},
         "walk is 0 in every observation: no log-odds against it have a finite estimate.",
         false},
        {"walk only where no one was asked",
         data("2002,0.5,0.3,0.2,0"),
         {"walk"},
         {"walk"},
         "walk is 0 in every observation: its log-odds against car have no finite estimate."},
        // Walk between years without it: its log-odds have a finite optimum.
        {"walk once", data("2002,0.5,0.3,0.2,40"), {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file("data.csv"), c.data);
        const std::string at = c.predict ? "2010" : "";
        std::vector<std::string> args{"mlr", file("data.csv").string(), "--csv", file("raw.csv").string()};
        if (c.predict) {
            args.insert(args.end(), {"--at", at, "--plot", file("plot.svg").string()});
        }
        const CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string reference = c.data.substr(5, c.data.find(',', 5) - 5);
        for (const std::string& name : {std::string("car"), std::string("transit"), std::string("walk")}) {
            if (name == reference) {
                continue;  // the reference has no coefficients of its own
            }
            const bool open = std::ranges::count(c.rows, name) > 0;
            const std::regex row("\n  " + name + " +" +
                                 (open ? std::string("not estimable +not estimable\n")
                                       : std::string("-?[0-9][^ ]* +[0-9][^ ]* +-?[0-9][^ ]* +[0-9][^ ]*\n")));
            EXPECT_TRUE(std::regex_search(r.out, row)) << name << "\n" << r.out;
        }
        if (c.reason.empty()) {
            EXPECT_THAT(r.out, Not(HasSubstr("estimable"))) << r.out;
        } else {
            EXPECT_THAT(collapsed(r.out), HasSubstr(" " + c.reason + " ")) << r.out;
        }
        const CliRun eval = run({"eval", file("data.csv").string(), "=vantorelMLR(A2:A6,B2:D6,E2:E6," + at + ")"});
        ASSERT_EQ(eval.status, 0) << eval.err;
        EXPECT_EQ(contentOf(file("raw.csv")), eval.out);
        if (!c.predict) {
            continue;
        }

        const std::vector<std::string> lines = linesOf(r.out);
        const auto table = std::ranges::find(lines, "Predicted shares with 95% bounds");
        ASSERT_NE(table, lines.end()) << r.out;
        std::istringstream words(*(table + 1));
        const std::vector<std::string> heading(std::istream_iterator<std::string>(words), {});
        const std::string shares = *(table + 2);
        // Each share stays as the fit gives it; only its bounds are withheld.
        std::size_t withheld = 0;
        for (std::size_t k = 1; k < heading.size(); ++k) {
            const bool open = std::ranges::count(c.columns, heading[k]) > 0;
            withheld += open ? 1 : 0;
        }
        const std::regex numbered("[0-9]\\.[0-9]{4} \\[[0-9]\\.[0-9]{4}, [0-9]\\.[0-9]{4}\\]");
        const std::regex withheldShare("0\\.0000 \\[not estimable\\]");
        const auto count = [&](const std::regex& re) {
            return static_cast<std::size_t>(
                std::distance(std::sregex_iterator(shares.begin(), shares.end(), re), std::sregex_iterator()));
        };
        EXPECT_EQ(count(withheldShare), withheld) << shares;
        EXPECT_EQ(count(numbered), heading.size() - 1 - withheld) << shares;
        if (withheld > 0) {
            EXPECT_THAT(collapsed(r.out),
                        HasSubstr(" Bounds not estimable rest on coefficients the data cannot estimate (above)."));
        }
        // One band per category whose bounds are given, none of width 0 for the others.
        const std::string svg = contentOf(file("plot.svg"));
        std::size_t bands = 0;
        for (auto p = svg.find("<polygon"); p != std::string::npos; p = svg.find("<polygon", p + 1)) {
            ++bands;
        }
        EXPECT_EQ(bands, heading.size() - 1 - withheld);
    }
}

TEST_F(CliTest, ReadsTheSameDataInAnyCsvDress) {
    const std::string plain =
        "year,a,b,surveys\n"
        "2000,0.6,0.4,50\n"
        "2001,0.55,0.45,60\n"
        "2002,0.5,0.5,40\n";
    // Differs from the plain text in form alone: a byte order mark, a comment line, CRLF line
    // ends, quoted fields, an empty line, no newline at the end, and the surveys moved to the
    // second column. The columns must thus be found by their names and not by their position.
    const std::string dressed =
        "\xEF\xBB\xBF# source: the same numbers\r\n"
        "\"year\",surveys,\"a\",b\r\n"
        "\r\n"
        "2000,50,\"0.6\",0.4\r\n"
        "2001,60,0.55,0.45\r\n"
        "2002,40,0.5,0.5";
    writeText(file("plain.csv"), plain);
    writeText(file("dressed.csv"), dressed);
    ASSERT_EQ(run({"mlr", file("plain.csv").string(), "--at", "2010", "--csv", file("plain-out.csv").string()}).status,
              0);
    ASSERT_EQ(
        run({"mlr", file("dressed.csv").string(), "--at", "2010", "--csv", file("dressed-out.csv").string()}).status,
        0);
    // The two outputs are compared as bytes. The results would differ if, say, the moved surveys
    // column were taken for a category.
    EXPECT_EQ(contentOf(file("dressed-out.csv")), contentOf(file("plain-out.csv")));
}

TEST_F(CliTest, BadInputEndsWithOneLineOnStandardErrorAndStatusTwo) {
    writeText(file("unclosed.csv"), "year,a\n\"2000,1\n");
    writeText(file("ragged.csv"), "year,a,b\n2000,0.5,0.5\n2001,0.4\n");
    writeText(file("words.csv"), "year,a,b\n2000,0.5,0.5\n2001,0.4,x\n");
    writeText(file("comments.csv"), "# nothing but a comment\n");
    writeText(file("nocategory.csv"), "year,surveys\n2000,10\n");
    writeText(file("header-only.csv"), "year,a,b\n");
    writeText(file("nul.csv"), std::string("year,a,b\n2000,x\0y\x1b,0.5\n", 23));
    writeText(file("control.csv"), "year,a,b\n2000,x\x01y\x1b,0.5\n");
    // As a spreadsheet's "Unicode text" saves it, with its byte order mark, and as iconv
    // writes it, without one.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("year,a,b\n2000,0.5,0.5\n")) {
        utf16 += std::string{c, '\0'};
    }
    writeText(file("utf16.csv"), utf16);
    writeText(file("utf16-no-mark.csv"), utf16.substr(2));
    writeText(file("semicolons.csv"), "year;a;b\n2000;0,5;0,5\n2001;0,4;0,6\n");
    writeText(file("unsorted.csv"), "year,a,b\n2000,.5,.5\n2002,.4,.6\n2001,.3,.7\n2003,.3,.7\n2004,.2,.8\n");
    writeText(file("one-category.csv"), "year,a\n2000,1\n2001,1\n2002,1\n2003,1\n2004,1\n");
    const std::string data = (kExamples / "commute_mode.csv").string();
    const std::string missing = file("missing.csv").string();
    // Thirteen whole columns would be 520 MiB of values, refused before one is built.
    std::string wholeColumns = "=vantorelMLR(A1:A1048576";
    for (int i = 1; i < 13; ++i) {
        wholeColumns += ",A1:A1048576";
    }
    wholeColumns += ")";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"functions", "extra"}, "functions: takes no arguments"},
        {{"eval", sheet()}, "eval: needs a sheet file and a formula"},
        {{"eval", missing, "=vantorelMLR(A1)"}, "cannot read '" + missing + "': no such file"},
        {{"eval", dir_.string(), "=vantorelMLR(A1)"}, "is a directory"},
        {{"eval", file("unclosed.csv").string(), "=vantorelMLR(A1)"}, "unclosed.csv:2: a quoted field is not closed"},
        {{"eval", sheet(), "=vantorelXYZ(A1)"},
         "unknown function 'vantorelXYZ'; the functions are vantorelCSM, vantorelMLR"},
        {{"eval", sheet(), "=vantorelMLR(A2:A6"}, "malformed formula at column 19: expected ',' or ')'"},
        {{"eval", sheet(), "=vantorelMLR(A0:A6)"}, "cell A0: rows are numbered 1 to 1048576"},
        {{"eval", sheet(), "=vantorelMLR(A1:XFD1048576)"}, "range A1:XFD1048576 holds 17179869184 cells"},
        {{"eval", sheet(), wholeColumns},
         "sheet.csv: the sheet and the values of its ranges need about 521 MiB of memory, more than the 512 MiB "
         "allowed"},
        {{"eval", sheet(), "=vantorelMLR(A2:A6,B2:D6,E2:E6,,,1)"},
         "vantorelMLR takes at most 5 arguments but was given 6"},
        {{"eval", sheet(), "=vantorelMLR(A1)", "--format", "xml"}, "unknown format 'xml'"},
        {{"csm", file("ragged.csv").string()},
         "ragged.csv:3: 2 fields, but the header on line 1 has 3 (fields separated by ','; use --sep for another "
         "separator)"},
        {{"mlr", file("words.csv").string()}, "words.csv:3: 'x' is not a number in column 'b'"},
        // Control characters in what the message quotes are shown, escaped, and do not cut it short.
        {{"mlr", file("control.csv").string()}, "control.csv:2: 'x\\x01y\\x1b' is not a number in column 'a'"},
        // Text holds no NUL byte: the file is refused as a whole, for every command.
        {{"mlr", file("nul.csv").string()}, "nul.csv: the file holds NUL bytes, and so is not text"},
        {{"csm", file("utf16.csv").string()},
         "utf16.csv: the file is UTF-16 text; save it as UTF-8 (\"CSV UTF-8\" in a spreadsheet's Save As)"},
        {{"compare", file("utf16.csv").string()}, "utf16.csv: the file is UTF-16 text"},
        {{"eval", file("utf16-no-mark.csv").string(), "=vantorelMLR(A2,B2:C2)"},
         "utf16-no-mark.csv: the file is UTF-16 text"},
        // The separator and the decimal mark, refused before the file is read.
        {{"csm", missing, "--sep", "|"}, "--sep needs ',', ';' or tab, not '|'"},
        {{"mlr", missing, "--sep", ""}, "--sep needs ',', ';' or tab, not ''"},
        {{"compare", missing, "--decimal", "x"}, "--decimal needs '.' or ',', not 'x'"},
        {{"mlr", missing, "--sep", ",", "--decimal", ","},
         "--sep , and --decimal , cannot go together: 0,5 would be two fields"},
        {{"csm", data, "--decimal", ","},
         "commute_mode.csv: --decimal , needs fields separated by ';' or tabs, but the header line separates them by "
         "commas; give the separator with --sep"},
        // A point as the decimal mark leaves the comma in 0,5.
        {{"mlr", file("semicolons.csv").string(), "--decimal", "."},
         "semicolons.csv:2: '0,5' is not a number in column 'a'"},
        // A separator that splits no header names the one used.
        {{"mlr", file("semicolons.csv").string(), "--sep", ","},
         "semicolons.csv:1: the header names no category: expected time,<category names>[,surveys], with fields "
         "separated by ',' (use --sep for another separator)"},
        {{"compare", data, "--sep", "tab"}, "with fields separated by tabs (use --sep for another separator)"},
        // A read error is no empty file.
        {{"eval", "/proc/self/mem", "=vantorelMLR(A1)"}, "cannot read '/proc/self/mem': Input/output error"},
        {{"eval", sheet(), "=vantorelMLR(Sheet1!A2:A6,B2:D6)"},
         "column 14: a reference with a sheet name, such as Sheet1!A2, is not supported: the CSV file is the only "
         "sheet"},
        {{"mlr", file("comments.csv").string()}, "no header line"},
        {{"mlr", file("nocategory.csv").string()}, "the header names no category"},
        {{"mlr", file("header-only.csv").string()}, "no observations below the header"},
        {{"csm", data, "--conf", "high"}, "--conf needs a number, not 'high'"},
        {{"csm", data, "--extrap", "-1"}, "--extrap needs a number of years, 0 or more"},
        // Counts the function would cut to a whole number, or refuse without naming the option.
        {{"csm", data, "--extrap", "2.5"}, "--extrap needs a whole number of years, not '2.5'"},
        {{"csm", data, "--ahead", "2.5"}, "--ahead needs a whole number from 0 to 1048576, not '2.5'"},
        {{"csm", data, "--ahead", "1", "--extrap", "3"}, "--extrap and --ahead cannot both be given"},
        {{"csm", data, "--memory", "2.5"}, "--memory needs a whole number, not '2.5'"},
        {{"csm", data, "--memory", "1e10"}, "--memory needs a whole number from -2147483648 to 2147483647, not '1e10'"},
        {{"csm", data, "--bootstrap", "0.5"}, "--bootstrap needs a whole number, not '0.5'"},
        {{"csm", data, "--bootstrap", "1e10"},
         "--bootstrap needs a whole number from -2147483648 to 2147483647, not '1e10'"},
        {{"csm", data, "--csv", ""}, "cannot write '': the name is empty; name a file, or '-' for standard output"},
        {{"compare", data, "--plot", ""}, "cannot write '': the name is empty"},
        {{"csm", data, "--bootstrap"}, "csm: --bootstrap needs a value"},
        {{"csm", data, "--frob"}, "csm: unknown option '--frob'"},
        {{"csm", data, "--conf", "0.9", "--conf=0.8"}, "csm: --conf is given twice"},
        {{"csm", data, "--no-mma=yes"}, "csm: --no-mma takes no value"},
        {{"csm", data, "--check-bounds", "0"}, "--check-bounds needs a whole number from 1 to 10000, not '0'"},
        {{"csm", data, "--budget", "0"}, "--budget needs a number of seconds above 0, or none, not '0'"},
        {{"compare", data, "--budget", "-5"}, "--budget needs a number of seconds above 0, or none, not '-5'"},
        {{"compare", data, "--budget", "soon"}, "--budget needs a number, not 'soon'"},
        {{"csm", data, "--check-bounds", "2.5"}, "--check-bounds needs a whole number from 1 to 10000, not '2.5'"},
        {{"csm", data, "--check-bounds", "many"}, "--check-bounds needs a number, not 'many'"},
        {{"calibrate", "extra"}, "calibrate: takes options only"},
        {{"calibrate", "--series", "0"}, "--series needs a whole number from 1 to 10000, not '0'"},
        {{"calibrate", "--replicates", "1"}, "--replicates needs a whole number from 2 to 1000, not '1'"},
        {{"calibrate", "--scenarios", "k9"},
         "calibrate: unknown scenario 'k9'; 'calyndra calibrate --list' names them"},
        {{"calibrate", "--methods", "guess"}, "calibrate: unknown method 'guess'; the methods are staged-analytic"},
        {{"calibrate", "--basins", "--replicates", "5"}, "calibrate: --basins takes no --replicates"},
        {{"csm", data, "--starts", "many"}, "--starts needs a number, not 'many'"},
        {{"csm", data, "--starts", "inf"}, "--starts needs a number, not 'inf'"},
        {{"csm", data, "--seed", "abc"}, "--seed needs a number, not 'abc'"},
        {{"csm", data, "--seed", "-1"}, "--seed needs a whole number from 0 to 18446744073709551615, not '-1'"},
        {{"csm", data, "--seed", "1.5"}, "--seed needs a whole number from 0 to 18446744073709551615, not '1.5'"},
        {{"csm", data, "--seed", "18446744073709551616"}, "--seed needs a whole number from 0 to"},
        {{"csm", data, "--seed", "1e20"}, "--seed needs a whole number from 0 to"},
        {{"csm", data, "--starts", "1", "--seed", "-2"}, "--seed needs a whole number from 0 to"},
        {{"csm"}, "csm: needs one data file"},
        {{"mlr", data, "--at", "2030;2035"}, "--at needs numbers separated by commas"},
        {{"mlr", data, "--csv", file("no/such/dir/out.csv").string()}, "cannot write '"},
        {{"compare"}, "compare: needs one data file"},
        {{"compare", data, "--holdout", "0"}, "--holdout needs a whole number from 1 to 1048576, not '0'"},
        {{"compare", data, "--holdout", "-2"}, "--holdout needs a whole number from 1 to 1048576, not '-2'"},
        {{"compare", data, "--holdout", "nan"}, "--holdout needs a number, not 'nan'"},
        {{"compare", data, "--holdout", "17"},
         "the series has 19 observations, too few for a holdout of 17: the smallest training set of 3 and 17 to "
         "predict need 20 (see --holdout and --min-train)"},
        {{"compare", data, "--holdout", "1e6"}, "too few for a holdout of 1000000"},
        {{"compare", data, "--min-train", "2"}, "--min-train needs a whole number from 3 to 1048576, not '2'"},
        {{"compare", data, "--min-train", "17"}, "the smallest training set of 17 and 3 to predict need 20"},
        {{"compare", data, "--starts", "0"}, "--starts needs a whole number from 1 to 1000, not '0'"},
        {{"compare", data, "--starts", "1001"}, "--starts needs a whole number from 1 to 1000, not '1001'"},
        {{"compare", data, "--conf", "1"}, "--conf needs a level between 0 and 1, such as 0.95, not '1'"},
        {{"compare", data, "--seed", "-1"}, "--seed needs a whole number from 0 to"},
        {{"compare", data, "--models", ""}, "--models needs model names separated by commas"},
        {{"compare", data, "--models", "csm0,arima"}, "unknown model 'arima'; the models are csm0 to csm9"},
        {{"compare", data, "--models", "mlr,MLR"}, "--models names mlr twice"},
        {{"compare", file("unsorted.csv").string()},
         "unsorted.csv: the times must increase from one observation to the next, but 2001 follows 2002"},
        {{"compare", file("one-category.csv").string()}, "compare needs two categories or more"},
        {{"compare", data, "--csv", "-", "--plot", "-"},
         "only one of --csv, --predictions and --plot can be '-' (standard output)"},
        {{"compare", data, "--predictions", dir_.string()}, "Is a directory"},
    };
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        const std::vector<std::string> lines = linesOf(r.err);
        ASSERT_EQ(lines.size(), 1u) << shown << "\n" << r.err;
        EXPECT_THAT(lines[0], ::testing::StartsWith("calyndra: ")) << shown;
        EXPECT_THAT(lines[0], HasSubstr(c.message)) << shown;
        EXPECT_EQ(r.err.find('\0'), std::string::npos) << shown;
    }
}

// Output files land whole or not at all: the path the user named is never truncated or
// removed, a link stays a link, and no temporary file is left.
TEST_F(CliTest, OutputFilesReplaceTheirTargetOnlyWhenComplete) {
    const std::string data = (kExamples / "housing_tenure.csv").string();

    // A run whose function fails never writes its plot: the old plot stays as it was.
    writeText(file("plot.svg"), "earlier plot");
    // The negative memory length is refused by the worksheet function, hence status 1, and that
    // happens after the output path has been accepted.
    EXPECT_EQ(run({"csm", data, "--memory", "-1", "--plot", file("plot.svg").string()}).status, 1);
    EXPECT_EQ(contentOf(file("plot.svg")), "earlier plot");

    // Through a link: the link remains, its target gets the array.
    writeText(file("target.csv"), "earlier array");
    // Made after its target was filled, so the next run finds an existing file behind the link and
    // has to replace that file and not the link.
    fs::create_symlink(file("target.csv"), file("link.csv"));
    ASSERT_EQ(run({"mlr", data, "--at", "2030", "--csv", file("link.csv").string()}).status, 0);
    // symlink_status looks at the link itself. status would follow it and describe the target, and
    // a link replaced by a regular file would go unnoticed.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file("link.csv"))));
    // The raw array opens with a quoted cell that begins with a parenthesis, so this start shows
    // that the earlier text is gone.
    EXPECT_THAT(contentOf(file("target.csv")), ::testing::StartsWith("\"("));

    // A link to a name not yet taken creates its target, as the shell's '>' does.
    fs::create_symlink("new.csv", file("dangling.csv"));
    // The link holds the relative name new.csv, which is resolved against the folder of the link.
    // A tool that took it relative to its own working directory would put the file somewhere else.
    ASSERT_EQ(run({"mlr", data, "--at", "2030", "--csv", file("dangling.csv").string()}).status, 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file("dangling.csv"))));
    EXPECT_EQ(contentOf(file("new.csv")), contentOf(file("target.csv")));

    EXPECT_EQ(hiddenEntries(dir_), std::vector<std::string>{}) << "no temporary file left behind";
}

// A target that is no regular file or new name is refused before any fit, and left as it
// was: a write or a rename would hang on a FIFO, or replace a device node or a folder.
TEST_F(CliTest, OutputFilesRefuseWhatIsNotARegularFile) {
    const std::string data = (kExamples / "commute_mode.csv").string();
    // Opening a FIFO for writing blocks until somebody reads from it, so a tool that simply opened
    // its target would hang the test here. The link made next checks that the kind of the target
    // is judged behind a link as well.
    ASSERT_EQ(::mkfifo(file("pipe").c_str(), 0600), 0);
    fs::create_symlink(file("pipe"), file("link-to-pipe"));
    fs::create_directory(file("folder"));
    // A device of our own where the system lets us make one; a link to /dev/null otherwise,
    // unless this is root, whom a faulty tool could let replace the system's.
    const bool haveDevice = ::mknod(file("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ||
                            (::geteuid() != 0 && ::symlink("/dev/null", file("device").c_str()) == 0);
    // A folder this user cannot write in, which holds a file anyone may write; root writes
    // anywhere, so the tool runs as nobody.
    fs::create_directory(file("read-only"));
    // Written before the folder loses its write permission, as afterwards an ordinary user could
    // no longer create it.
    writeText(file("read-only/old.csv"), "earlier array");
    fs::permissions(file("read-only/old.csv"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    // Replaces the permissions with read and search for everyone, 0555. The file inside stays
    // writable, but putting a new file in its place needs write permission on the folder, so the
    // tool must refuse.
    fs::permissions(file("read-only"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // A file this user may not write, in a folder anyone may.
    fs::create_directory(file("shared"));
    fs::permissions(file("shared"), fs::perms::all);
    writeText(file("shared/protected.csv"), "earlier array");
    // The opposite case: in a folder open to all, a rename could replace this read-only file
    // without asking for its own permissions. The refusal must therefore come from a check of the
    // file itself.
    fs::permissions(file("shared/protected.csv"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The unprivileged user has to pass through the scratch folder to reach the ones below. The
    // flags are added to those already set, so this process keeps its own access.
    fs::permissions(dir_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // 65534 is the usual id of nobody on Linux. When the tests do not run as root there is no need
    // to switch: the empty value leaves the tool with this user, whom the permissions already
    // bind.
    const std::optional<uid_t> unprivileged = ::geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;

    struct Case {
        std::string target;
        std::string message;
        std::optional<uid_t> user;
    };
    const std::string notRegular =
        "not a regular file (a device, FIFO or socket); name a file, or '-' for standard output";
    std::vector<Case> cases = {
        {file("pipe").string(), notRegular, {}},
        {file("link-to-pipe").string(), notRegular, {}},
        {file("folder").string(), "Is a directory", {}},
        {file("read-only/old.csv").string(),
         "cannot create a file in its folder '" + file("read-only").string() + "': Permission denied", unprivileged},
        {file("read-only/new.csv").string(), "Permission denied", unprivileged},
        {file("shared/protected.csv").string(), "Permission denied", unprivileged},
    };
    // Where neither a device node nor a link to one could be made there is nothing to refuse, so
    // the case is left out.
    if (haveDevice) {
        cases.push_back({file("device").string(), notRegular, {}});
    }
    for (const Case& c : cases) {
        // The array and the plot are written by separate options, so every target is tried with
        // both.
        for (const char* option : {"--csv", "--plot"}) {
            SCOPED_TRACE(c.target + " as " + option);
            const CliRun r = run({"mlr", data, option, c.target}, {.out = {}, .user = c.user});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
            EXPECT_THAT(r.err, ::testing::StartsWith("calyndra: cannot write '" + c.target + "': "));
            EXPECT_THAT(r.err, HasSubstr(c.message));
        }
    }
    // The checks from here on look at the targets after all the refusals: the files keep their
    // text, no new file has appeared, the FIFO is still a FIFO and the folder is still empty.
    EXPECT_EQ(contentOf(file("read-only/old.csv")), "earlier array");
    EXPECT_EQ(contentOf(file("shared/protected.csv")), "earlier array");
    EXPECT_FALSE(fs::exists(file("read-only/new.csv")));
    EXPECT_TRUE(fs::is_fifo(file("pipe")));
    EXPECT_TRUE(fs::is_empty(file("folder")));
    if (haveDevice) {
        EXPECT_TRUE(fs::is_character_file(file("device")));
    }
    EXPECT_EQ(hiddenEntries(dir_), std::vector<std::string>{});
    EXPECT_EQ(hiddenEntries(file("read-only")), std::vector<std::string>{});
    EXPECT_EQ(hiddenEntries(file("shared")), std::vector<std::string>{});
    fs::permissions(file("read-only"), fs::perms::owner_all, fs::perm_options::add);  // for the clean-up
}

// A run that does not succeed writes none of its files: each keeps every byte it held,
// and the status and the report are the failure's.
// Files as survey tools export them: the survey column under another name or case, and
// shares in percent. Each is read as its user meant it, or said to be off.
TEST_F(CliTest, ReadsTheSurveyColumnByItsUsualNamesAndWarnsOfSharesThatDoNotSumToOne) {
    const std::string body = "2000,0.563,0.437,500\n2001,0.55,0.45,400\n2002,0.54,0.46,450\n2003,0.535,0.465,500\n";
    const std::string percent = "2000,56.3,43.7,500\n2001,55,45,400\n2002,54,46,450\n2003,53.5,46.5,500\n";
    struct Case {
        std::string header;
        std::string rows;
        std::vector<std::string> extra;
        std::string warning;  // on standard error, "" for none
    };
    const std::vector<Case> cases = {
        {"year,owner,renter,surveys", body, {}, ""},
        {"year,owner,renter,Surveys", body, {}, ""},
        {"year,owner,renter,n", body, {}, ""},
        {"year,owner,renter,NbrSurveys", body, {}, ""},
        {"year,owner,renter,N", percent, {"--percent"}, ""},
        {"year,owner,renter,surveys",
         percent,
         {},
         "calyndra: warning: " + file("data.csv").string() +
             ": the shares of 4 of 4 observations do not sum to 1 (line 2: 100); they look like percentages: "
             "--percent reads them so\n"},
        {"year,owner,renter,surveys",
         "2000,0.6,0.6,500\n2001,0.55,0.45,400\n2002,0.54,0.46,450\n",
         {},
         "calyndra: warning: " + file("data.csv").string() +
             ": the shares of 1 of 3 observations do not sum to 1 (line 2: 1.2); the fits take the shares as they "
             "are\n"},
    };
    writeText(file("ref.csv"), "year,owner,renter,surveys\n" + body);
    const CliRun reference = run({"mlr", file("ref.csv").string()});
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + (c.extra.empty() ? "" : " " + c.extra.front()));
        writeText(file("data.csv"), c.header + "\n" + c.rows);
        std::vector<std::string> args = {"mlr", file("data.csv").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The fit's own records may follow the reader's warning.
        EXPECT_THAT(r.err, StartsWith(c.warning));
        EXPECT_THAT(r.out, HasSubstr("Categories: owner, renter\n"));
        if (c.warning.empty()) {
            EXPECT_EQ(r.err, "");
            // The same fit as the file with our own heading and shares.
            EXPECT_EQ(r.out.substr(r.out.find('\n')), reference.out.substr(reference.out.find('\n')));
        }
    }
    writeText(file("data.csv"), "year,owner,surveys,renter,n\n" + body + "\n");
    const CliRun two = run({"mlr", file("data.csv").string()});
    EXPECT_EQ(two.status, 2);
    EXPECT_THAT(two.err, HasSubstr("two columns name survey counts: 'surveys' and 'n'"));
}

// The same data as spreadsheets in other locales export it: separated by ';' with decimal
// commas, or by tabs. Each gives the report of the comma-separated file.
TEST_F(CliTest, ReadsDataSeparatedBySemicolonsWithDecimalCommasOrByTabs) {
    const std::string comma =
        "year,owner,renter,surveys\n2000,0.563,0.437,500\n2001,0.55,0.45,400\n"
        "2002,0.54,0.46,450\n2003,0.535,0.465,500\n";
    std::string semicolon = comma;
    std::ranges::replace(semicolon, ',', ';');
    std::ranges::replace(semicolon, '.', ',');
    std::string tab = comma;
    std::ranges::replace(tab, ',', '\t');
    const auto reportOf = [&](const std::string& name, const std::string& text, const std::string& command) {
        writeText(file(name), text);
        const CliRun r = run({command, file(name).string()});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("warning: " + file(name).string()))) << name;
        return r.out.substr(r.out.find('\n')) + r.err;  // past the line that names the file
    };
    for (const std::string command : {"csm", "mlr"}) {
        SCOPED_TRACE(command);
        const std::string expected = reportOf("comma.csv", comma, command);
        EXPECT_THAT(expected, HasSubstr("Categories: owner, renter"));
        EXPECT_EQ(reportOf("semicolon.csv", semicolon, command), expected);
        EXPECT_EQ(reportOf("tab.csv", tab, command), expected);
    }
}

// Names with commas in a file separated by ';' or tabs: the header line holds more commas,
// so it alone tells the comma, and the lines then split into other counts of fields than
// the header. --sep and --decimal read the file as it is, to the report of the
// comma-separated file.
TEST_F(CliTest, TheSeparatorAndDecimalMarkGivenOverrideWhatTheHeaderLineShows) {
    const std::string body = "2000,0.563,0.437,500\n2001,0.55,0.45,400\n2002,0.54,0.46,450\n2003,0.535,0.465,500\n";
    const std::string comma = "year,\"owner, outright, mortgaged\",\"renter, private, social\",surveys\n" + body;
    const auto dressed = [&](char separator, bool decimalComma) {
        std::string lines = body;
        std::ranges::replace(lines, ',', separator);
        if (decimalComma) {
            std::ranges::replace(lines, '.', ',');
        }
        const std::string s(1, separator);
        return "year" + s + "owner, outright, mortgaged" + s + "renter, private, social" + s + "surveys\n" + lines;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"semicolons, decimal commas", dressed(';', true), {"--sep", ";"}},
        {"semicolons, decimal points", dressed(';', false), {"--sep", ";", "--decimal", "."}},
        {"tabs by name", dressed('\t', false), {"--sep", "TAB"}},
        {"a tab itself, decimal commas", dressed('\t', true), {"--sep", "\t", "--decimal", ","}},
        {"tabs as \\t", dressed('\t', false), {"--sep=\\t"}},
    };
    for (const std::string command : {"csm", "mlr"}) {
        writeText(file("comma.csv"), comma);
        const CliRun reference = run({command, file("comma.csv").string()});
        ASSERT_EQ(reference.status, 0) << reference.err;
        ASSERT_THAT(reference.out, HasSubstr("Categories: owner, outright, mortgaged, renter, private, social"));
        for (const Case& c : cases) {
            SCOPED_TRACE(command + ", " + c.name);
            writeText(file("data.csv"), c.text);
            const CliRun detected = run({command, file("data.csv").string()});
            EXPECT_EQ(detected.status, 2);
            EXPECT_THAT(detected.err, HasSubstr("(fields separated by ','; use --sep for another separator)"));
            std::vector<std::string> args = {command, file("data.csv").string()};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const CliRun given = run(args);
            EXPECT_EQ(given.status, 0) << given.err;
            EXPECT_EQ(given.err, reference.err);
            EXPECT_EQ(given.out.substr(given.out.find('\n')), reference.out.substr(reference.out.find('\n')));
        }
    }
}

// A data file or sheet saved as Windows-1252 (accented names, the code page's dash) reads
// as UTF-8 with one warning: the report, the plot and eval's result hold its names in
// UTF-8, and the plot is well-formed XML even with a file name that is no UTF-8 in its title.
TEST_F(CliTest, ReadsWindows1252TextWithOneWarningAndWritesWellFormedUtf8) {
    const std::string e = "\xE9";  // é in Windows-1252 and Latin-1
    const std::string data = file("donn" + e + "es.csv").string();
    writeText(data, "ann" + e + "e,propri" + e +
                        "taire,locataire \x96 HLM,surveys\n2000,0.6,0.4,50\n2001,0.55,0.45,60\n2002,0.5,0.5,40\n");
    const std::string warning =
        "calyndra: warning: " + data + ": the file is not UTF-8; read as Windows-1252 (Latin-1)\n";
    const std::string owner = "propri\xC3\xA9taire";
    const std::string renter = "locataire \xE2\x80\x93 HLM";
    for (const std::string command : {"csm", "mlr"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, data, "--plot", file("plot.svg").string()};
        if (command == "csm") {
            args.insert(args.end(), {"--starts", "1"});  // the staged fit is enough here
        }
        const CliRun fit = run(args);
        ASSERT_EQ(fit.status, 0) << fit.err;
        EXPECT_EQ(fit.err, warning);
        EXPECT_THAT(fit.out, HasSubstr("Categories: " + owner + ", " + renter));
        const std::string svg = contentOf(file("plot.svg"));
        EXPECT_EQ(test_support::xmlProblem(svg), "");
        EXPECT_THAT(svg, HasSubstr(">" + owner + "<"));
        EXPECT_THAT(svg, HasSubstr(">" + renter + "<"));
        EXPECT_THAT(svg, HasSubstr(": donn\xEF\xBF\xBD" + std::string("es.csv<")));
    }
    // The sheet of eval too: the function's message quotes a cell as UTF-8.
    const CliRun eval = run({"eval", data, "=vantorelMLR(A2:A4,B1:C3)", "--format", "json"});
    EXPECT_EQ(eval.status, 1);
    EXPECT_EQ(eval.err, warning);
    EXPECT_THAT(eval.out, HasSubstr("Cannot convert text \\\"" + owner + "\\\" to a number"));
}

TEST_F(CliTest, AFailedRunLeavesEveryOutputFileAsItWas) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    writeText(file("one.csv"), "year,a,b,surveys\n2005,0.4,0.6,100\n");
    struct Case {
        std::vector<std::string> args;
        std::string report;  // its first line
    };
    const std::vector<Case> cases = {
        {{"csm", data, "--memory", "-1", "--starts", "1"}, "Memory length cannot be negative"},
        {{"csm", data, "--memory", "-1"}, "Memory length cannot be negative"},
        {{"csm", data, "--conf", "1.5", "--starts", "3"}, "Error: Confidence level must be lower than 1"},
        {{"mlr", data, "--conf", "0"}, "Error: Confidence level must be higher than 0"},
        {{"mlr", file("one.csv").string()}, "Error: MLR: every observation with surveys is at time 2005"},
        {{"compare", sheet(), "--models", "csm9", "--holdout", "1", "--predictions", file("predictions.csv").string()},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const std::string earlierArray = "earlier array\r\nno newline at the end";
        const std::string earlierPlot = "<svg>earlier plot</svg>\n";
        writeText(file("raw.csv"), earlierArray);
        writeText(file("plot.svg"), earlierPlot);
        writeText(file("predictions.csv"), earlierArray);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--csv", file("raw.csv").string(), "--plot", file("plot.svg").string()});
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        if (!c.report.empty()) {
            EXPECT_THAT(r.out, StartsWith(c.report));
        }
        EXPECT_EQ(contentOf(file("raw.csv")), earlierArray);
        EXPECT_EQ(contentOf(file("plot.svg")), earlierPlot);
        EXPECT_EQ(contentOf(file("predictions.csv")), earlierArray);
        EXPECT_EQ(hiddenEntries(dir_), std::vector<std::string>{});
    }
}

// An output that would land on the input file or on another output of the run is refused
// before any fit, whatever name reaches it, and every file stays as it was.
TEST_F(CliTest, OutputsThatNameTheInputOrEachOtherAreRefused) {
    const std::string input = file("data.csv").string();
    const std::string data = contentOf(kExamples / "housing_tenure.csv");
    writeText(input, data);
    fs::create_symlink("data.csv", file("data-link.csv"));
    fs::create_hard_link(input, file("data-hard.csv"));
    writeText(file("out.csv"), "earlier table");
    fs::create_symlink(file("out.csv"), file("out-link.csv"));
    fs::create_hard_link(file("out.csv"), file("out-hard.csv"));
    fs::create_symlink("new.csv", file("new-link.csv"));
    fs::create_directory(file("sub"));
    const auto f = [&](const std::string& name) { return file(name).string(); };
    const std::string newThroughFolder = (dir_ / "sub" / ".." / "new.csv").string();

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"compare", input, "--csv", input}, "--csv names the input file '" + input + "'"},
        {{"csm", input, "--csv", input}, "--csv names the input file '" + input + "'"},
        {{"mlr", input, "--plot", input}, "--plot names the input file '" + input + "'"},
        {{"csm", input, "--plot", f("data-link.csv")},
         "--plot '" + f("data-link.csv") + "' names the input file '" + input + "'"},
        {{"mlr", f("data-link.csv"), "--csv", f("data-hard.csv")},
         "--csv '" + f("data-hard.csv") + "' names the input file '" + f("data-link.csv") + "'"},
        {{"compare", input, "--predictions", f("data-hard.csv")},
         "--predictions '" + f("data-hard.csv") + "' names the input file '" + input + "'"},
        {{"compare", input, "--csv", f("out.csv"), "--predictions", f("out.csv")},
         "--csv and --predictions name the same file '" + f("out.csv") + "'"},
        {{"compare", input, "--predictions", f("out-link.csv"), "--plot", f("out-hard.csv")},
         "--predictions '" + f("out-link.csv") + "' and --plot '" + f("out-hard.csv") + "' name the same file"},
        {{"csm", input, "--csv", f("out.csv"), "--plot", f("out-link.csv")},
         "--csv '" + f("out.csv") + "' and --plot '" + f("out-link.csv") + "' name the same file"},
        {{"mlr", input, "--csv", f("new-link.csv"), "--plot", newThroughFolder},
         "--csv '" + f("new-link.csv") + "' and --plot '" + newThroughFolder + "' name the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "calyndra: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(contentOf(input), data);
        EXPECT_EQ(contentOf(file("out.csv")), "earlier table");
        EXPECT_FALSE(fs::exists(file("new.csv")));
        EXPECT_EQ(hiddenEntries(dir_), std::vector<std::string>{});
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file("data-link.csv"))));
    EXPECT_EQ(fs::hard_link_count(input), 2u);
}

// '-' names standard output, which then holds that file alone; the report goes to
// standard error.
TEST_F(CliTest, AnOutputFileNamedDashIsStandardOutput) {
    const std::string data = (kExamples / "commute_mode.csv").string();
    const CliRun eval = run({"eval", data, "=vantorelMLR(A3:A21,B3:E21,F3:F21,2030)"});
    ASSERT_EQ(eval.status, 0) << eval.err;

    const CliRun csv = run({"mlr", data, "--at", "2030", "--csv", "-", "--plot", file("plot.svg").string()});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, eval.out);
    EXPECT_THAT(csv.err, HasSubstr("log(share / share of car) = A + B * year"));
    EXPECT_THAT(contentOf(file("plot.svg")), ::testing::EndsWith("</svg>\n"));

    const CliRun plot = run({"mlr", data, "--plot", "-"});
    ASSERT_EQ(plot.status, 0) << plot.err;
    EXPECT_THAT(plot.out, ::testing::StartsWith("<?xml"));
    EXPECT_THAT(plot.out, ::testing::EndsWith("</svg>\n"));
    EXPECT_THAT(plot.err, HasSubstr("log(share / share of car) = A + B * year"));

    // A failed run writes no file, standard output included; its error text is the report.
    const CliRun failed = run({"mlr", data, "--conf", "0", "--csv", "-"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "Error: Confidence level must be higher than 0\n");

    const CliRun both = run({"mlr", data, "--csv", "-", "--plot", "-"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "calyndra: --csv and --plot cannot both be '-' (standard output)\n");
}

// A terminating signal during a run removes the temporary files and leaves the targets as
// they were; the exit status is the signal's (SIGTERM, SIGHUP) or 130 (SIGINT: the first
// stops the computation at its next poll, a second ends the tool at once).
TEST_F(CliTest, ASignalDuringARunLeavesNoTemporaryFileAndTheTargetsAsTheyWere) {
    // Long enough that the signal comes while it computes: a bootstrap of many fits.
    const std::string data = (kExamples / "housing_tenure.csv").string();
    const std::vector<std::string> slowRun = {"csm",         data,
                                              "--memory",    "1",
                                              "--bootstrap", "100",
                                              "--starts",    "1",
                                              "--csv",       file("raw.csv").string(),
                                              "--plot",      file("plot.svg").string()};
    // Describes one way of ending the tool. With repeat set, the signal is sent until the process
    // is gone; killed tells a death by the signal from an ordinary exit, which the status alone
    // cannot do.
    struct Case {
        int signal;
        bool repeat;
        int status;
        bool killed;  // ended by the signal's default action
    };
    // One SIGINT stops the fit through its polls; without them the run would finish and exit 0.
    for (const Case& c : {Case{SIGTERM, false, 128 + SIGTERM, true}, Case{SIGHUP, false, 128 + SIGHUP, true},
                          Case{SIGINT, true, 130, false}, Case{SIGINT, false, 130, false}}) {
        SCOPED_TRACE(strsignal(c.signal));
        // Both targets are written anew for each signal, so the checks at the end of a round do
        // not depend on what the round before left.
        writeText(file("raw.csv"), "earlier array");
        writeText(file("plot.svg"), "earlier plot");
        const pid_t pid = start(slowRun);
        // Guards the calls of kill below: with a pid of -1, kill would signal every process this
        // user is allowed to signal.
        ASSERT_GT(pid, 0);
        // The temporary files exist once the data is read, before the fit.
        int status = 0;
        bool ended = false;
        // Waits until both temporary files are there, one each for --csv and --plot, for up to
        // 3000 rounds of 10 ms or 30 seconds. The poll with WNOHANG notices a tool that ended
        // early, so the test need not sit out the time.
        for (int i = 0; i < 3000 && hiddenEntries(dir_).size() < 2; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            ::usleep(10000);
        }
        // If the tool has ended by itself there is nothing left to interrupt; what it wrote to
        // standard error is shown as the reason.
        ASSERT_FALSE(ended) << contentOf(file("stderr.txt"));
        ASSERT_EQ(hiddenEntries(dir_).size(), 2u);
        if (c.repeat) {
            // Again and again until it ends: signals sent before the first is handled merge.
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, c.signal);
                ::usleep(20000);
            }
        } else {
            ::kill(pid, c.signal);
            ::waitpid(pid, &status, 0);
        }
        // Repeats the rule of finish, which cannot be used here: the process was already waited
        // for above, and a second waitpid would fail.
        const int ended_with = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_EQ(ended_with, c.status);
        // An exit with status 143 and a death by SIGTERM both give 143 in the check above. This
        // one tells them apart: SIGTERM and SIGHUP must end the process themselves, while SIGINT
        // leads to an ordinary exit with 130.
        EXPECT_EQ(WIFSIGNALED(status), c.killed) << "ended by the signal itself";
        EXPECT_EQ(hiddenEntries(dir_), std::vector<std::string>{});
        EXPECT_EQ(contentOf(file("raw.csv")), "earlier array");
        EXPECT_EQ(contentOf(file("plot.svg")), "earlier plot");
        if (c.signal == SIGINT) {
            // Only the last line is compared, since log records may come before it.
            const std::vector<std::string> lines = linesOf(contentOf(file("stderr.txt")));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "calyndra: interrupted");
        }
    }
}

// Ctrl-C cancels the run wherever it comes: early, inside a long global fit or bootstrap,
// or in the check of the bounds after the fit. The run ends with status 130 and writes no
// file, although the fit would have given one.
TEST_F(CliTest, AnInterruptedRunEndsWithStatus130AndWritesNoFile) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    struct Case {
        std::vector<std::string> args;  // each runs for many seconds
        useconds_t delay;               // from the moment the data is read
    };
    const std::vector<std::string> globalFit = {"csm", data, "--memory", "2", "--starts", "1000"};
    const std::vector<std::string> bootstrap = {"csm", data, "--memory", "2", "--bootstrap", "1000", "--starts", "1"};
    // The staged fit before the check takes a moment; the check then runs for seconds.
    const std::vector<std::string> check = {"csm", data, "--starts", "1", "--check-bounds", "10000"};
    for (const Case& c : {Case{globalFit, 0}, Case{globalFit, 500000}, Case{bootstrap, 500000}, Case{check, 300000}}) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " after " + std::to_string(c.delay) + " us");
        writeText(file("raw.csv"), "earlier array");
        writeText(file("plot.svg"), "earlier plot");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--csv", file("raw.csv").string(), "--plot", file("plot.svg").string()});
        const pid_t pid = start(args);
        ASSERT_GT(pid, 0);
        // The temporary files exist once the data is read.
        for (int i = 0; i < 3000 && hiddenEntries(dir_).size() < 2; ++i) {
            ::usleep(10000);
        }
        ::usleep(c.delay);
        ::kill(pid, SIGINT);
        const CliRun r = finish(pid);
        EXPECT_EQ(r.status, 130) << r.err;
        const std::vector<std::string> lines = linesOf(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "calyndra: interrupted");
        EXPECT_EQ(contentOf(file("raw.csv")), "earlier array");
        EXPECT_EQ(contentOf(file("plot.svg")), "earlier plot");
        EXPECT_EQ(hiddenEntries(dir_), std::vector<std::string>{});
    }
}

// SIGINT while nothing is computed ends the tool at once: here it waits for a FIFO's data.
TEST_F(CliTest, AnInterruptWhileNothingIsComputedEndsTheToolAtOnce) {
    // The FIFO takes the place of the sheet. Opening it and reading from it both wait for a
    // writer, which keeps the tool in its input stage with nothing to compute.
    ASSERT_EQ(::mkfifo(file("sheet-pipe").c_str(), 0600), 0);
    const pid_t pid = start({"eval", file("sheet-pipe").string(), "=vantorelMLR(A1)"});
    ASSERT_GT(pid, 0);
    // Once the tool has the FIFO open its handlers are in place; it then waits for data.
    int writer = -1;
    for (int i = 0; i < 3000 && writer < 0; ++i) {
        // With O_NONBLOCK, opening a FIFO for writing fails until some process has it open for
        // reading. The first success therefore shows that the tool has reached its input, without
        // guessing at a delay.
        writer = ::open(file("sheet-pipe").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) {
            ::usleep(10000);
        }
    }
    ASSERT_GE(writer, 0);
    ::kill(pid, SIGINT);
    // The writing end stays open until the tool has ended. Closed earlier, it would give the tool
    // an end of file, and the tool would go on with an empty sheet instead of waiting for the
    // signal.
    const CliRun r = finish(pid);
    ::close(writer);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "calyndra: interrupted\n");
    EXPECT_EQ(r.out, "");
}

// Output that cannot reach standard output is no success.
TEST_F(CliTest, AFullStandardOutputEndsWithStatusTwo) {
    const std::string data = (kExamples / "commute_mode.csv").string();
    const std::vector<std::vector<std::string>> cases = {
        {"eval", data, "=vantorelMLR(A3:A21,B3:E21,F3:F21,2030)"},
        {"eval", data, "=vantorelMLR(A3:A21,B3:E21,F3:F21,2030,0)"},  // the error text is the output
        {"mlr", data, "--at", "2030"},
        {"mlr", data, "--plot", "-"},
        {"csm", sheet(), "--starts", "1"},
        {"csm", sheet(), "--starts", "1", "--csv", "-"},
        {"compare", sheet(), "--models", "csm0-staged,mlr", "--holdout", "1"},
        {"compare", sheet(), "--models", "mlr", "--holdout", "1", "--predictions", "-"},
    };
    for (const auto& args : cases) {
        const CliRun r = run(args, {.out = "/dev/full", .user = {}});
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_THAT(r.err, HasSubstr("calyndra: cannot write the standard output\n")) << ::testing::PrintToString(args);
    }
}

TEST_F(CliTest, AWorksheetErrorIsPrintedAsTheResultWithStatusOne) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string result;
    };
    // E2:E7 reaches one row below the sheet's data, so its last cell is empty and cannot be
    // converted. The csm cases show that --starts 1001 is refused by the function, with status 1
    // and its own wording, whereas compare checks the same option itself and ends with 2.
    const std::vector<Case> cases = {
        {{"eval", sheet(), "=vantorelMLR(A2:A6,B2:D6,E2:E6,2030,1.5)"}, "Error: Confidence level must be lower than 1"},
        {{"eval", sheet(), "=vantorelMLR(A2:A6,B2:D6,E2:E7)"}, "Error: parameter is nil Conversion to Double"},
        {{"eval", sheet(), "=vantorelMLR(A2:A6,B2:D6,E2:E6,#N/A,#N/A)"}, "Error: Cannot convert to scalar value"},
        {{"eval", sheet(), "=vantorelCSM(A2:A6,B2:D6,,5,,-1,-1)"}, "Memory length cannot be negative"},
        {{"csm", data, "--bootstrap", "-1"}, "Number of bootstrapping iterations cannot be negative"},
        {{"csm", data, "--starts", "0"}, "Error: Number of starts must be at least 1"},
        {{"csm", data, "--starts", "2.5"}, "Error: Number of starts must be a whole number"},
        {{"csm", data, "--starts", "1001"}, "Error: Number of starts cannot exceed 1000"},
        {{"mlr", data, "--conf", "0"}, "Error: Confidence level must be higher than 0"},
    };
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args) << "\n" << r.err;
        // The output must be the error text and a newline, with nothing around it.
        EXPECT_EQ(r.out, c.result + "\n") << ::testing::PrintToString(c.args);
    }
}

TEST_F(CliTest, ListsTheRegisteredFunctionsAndHasHelpForEveryCommand) {
    const CliRun functions = run({"functions"});
    ASSERT_EQ(functions.status, 0);
    EXPECT_THAT(functions.out, HasSubstr("vantorelCSM (category Vantorel)\n  Estimate Cross-sectional Markov Model"));
    EXPECT_THAT(functions.out, HasSubstr("vantorelMLR (category Vantorel)\n  Extrapolate observed data using"));
    EXPECT_THAT(functions.out, HasSubstr("  8. useMMA: Use the Method of Moving Asymptotes"));

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> mentions;
    };
    const std::vector<Case> cases = {
        {{"--help"}, {"eval", "csm", "mlr", "compare", "functions", "--verbose", "Exit status"}},
        {{"compare", "--help"},
         {"--models", "--holdout", "--min-train", "--conf", "--starts", "--seed", "--csv", "--predictions", "--plot",
          "csm0-staged", "Exit status"}},
        {{"eval", "--help"}, {"--format csv", "--format table", "--format json", "{2030,2035}", "1048576"}},
        {{"csm", "-h"},
         {"--extrap", "--ahead", "--conf", "--memory", "--bootstrap", "--no-mma", "--starts", "--seed", "--csv",
          "--plot", "--percent", "\"nbrSurveys\" or\n\"n\" in any case"}},
        {{"mlr", "--help"}, {"--at", "--conf", "--csv", "--plot", "--percent", "\"nbrSurveys\" or\n\"n\" in any case"}},
        {{"functions", "--help"}, {"calyndra functions"}},
        {{"calibrate", "--help"},
         {"--series", "--replicates", "--scenarios", "--methods", "--seed", "--csv", "--list"}},
    };
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args);
        for (const std::string& mention : c.mentions) {
            EXPECT_THAT(r.out, HasSubstr(mention)) << ::testing::PrintToString(c.args);
        }
        for (const std::string& line : linesOf(r.out)) {
            EXPECT_LE(line.size(), 90u) << "help should fit a terminal: " << line;
        }
    }
}

TEST_F(CliTest, LogsWarningsByDefaultEverythingWithVerboseAndNoProgressOffATerminal) {
    const std::string data = (kExamples / "commute_mode.csv").string();
    EXPECT_THAT(run({"mlr", data}).err, Not(HasSubstr("trace:")));
    EXPECT_THAT(run({"mlr", data, "--verbose"}).err, HasSubstr("calyndra: trace: MLR estimation time in ms:"));

    // Standard error is a file here, so the bootstrap shows no progress line. The sheet's
    // header row makes it a data file too.
    const CliRun r = run({"csm", sheet(), "--bootstrap", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("bootstrap")));
    // A progress line that rewrites itself would use carriage returns, so their absence is checked
    // along with that of the word.
    EXPECT_THAT(r.err, Not(HasSubstr("\r")));
}

TEST_F(CliTest, SumsUpTheOptimizersRecordsAtTheEndWhenARunDidNotConvergeUnlessVerbose) {
    const std::string tenure = (kExamples / "housing_tenure.csv").string();
    const std::string commute = (kExamples / "commute_mode.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string name;  // of the optimizer whose records are expected
        bool counted;      // some run ended otherwise than by converging, so the count shows
    };
    // A bootstrap at memory 1 logs a record for nearly every one of its hundreds of fits,
    // and some of them stop at the evaluation cap; the regression's runs all converge.
    const std::vector<Case> cases = {
        {{"csm", tenure, "--memory", "1", "--bootstrap", "20"}, "CSM", true},
        {{"csm", tenure, "--memory", "1", "--bootstrap", "20", "--starts", "1"}, "CSM", true},
        {{"mlr", commute}, "MLR", false},
        {{"csm", tenure}, "CSM", false},
    };
    for (const Case& c : cases) {
        const std::string shown = ::testing::PrintToString(c.args);
        const CliRun quiet = run(c.args);
        ASSERT_EQ(quiet.status, 0) << shown << "\n" << quiet.err;
        const std::vector<std::string> lines = linesOf(quiet.err);
        EXPECT_LE(lines.size(), 6u) << shown << "\n" << quiet.err;
        if (c.counted) {
            EXPECT_THAT(quiet.err, HasSubstr("calyndra: " + c.name + " optimizer runs by how they ended: ")) << shown;
            EXPECT_THAT(quiet.err, HasSubstr("(runs that end in plain SUCCESS log nothing and are not counted)\n"))
                << shown;
        } else {
            EXPECT_EQ(quiet.err, "") << shown;
        }
        EXPECT_THAT(quiet.err, Not(HasSubstr("optimization ended with status"))) << shown;
        for (const std::string& line : lines) {
            EXPECT_THAT(line, ::testing::StartsWith("calyndra: ")) << shown;
        }

        std::vector<std::string> verboseArgs = c.args;
        verboseArgs.push_back("-v");
        const CliRun verbose = run(verboseArgs);
        ASSERT_EQ(verbose.status, 0) << shown << "\n" << verbose.err;
        EXPECT_THAT(verbose.err, HasSubstr("calyndra: warning: " + c.name + " optimization ended with status: "))
            << shown;
        EXPECT_THAT(verbose.err, Not(HasSubstr("runs by how they ended"))) << shown;
        EXPECT_EQ(verbose.out, quiet.out) << shown;
    }
}

// vantorelCSMGlobal reaches the tool through the registry alone: listed with its ninth
// argument, evaluated to vantorelCSM's layout with the global fit's block closing the first
// line, and a refused Starts printed as the result.
TEST_F(CliTest, ListsAndEvaluatesTheGlobalFit) {
    const CliRun functions = run({"functions"});
    ASSERT_EQ(functions.status, 0);
    EXPECT_THAT(functions.out, HasSubstr("vantorelCSMGlobal (category Vantorel)\n  Estimate Cross-sectional Markov "
                                         "Model to observed data from many starting points"));
    EXPECT_THAT(functions.out, HasSubstr("  9. Starts: Number of starting points of the global fit"));

    const CliRun staged = run({"eval", sheet(), "=vantorelCSM(A2:A6,B2:D6,E2:E6,3)", "--format", "json"});
    // After the 3 come four empty arguments, for the confidence level, the memory, the bootstrap
    // count and useMMA; the 4 is then the ninth, Starts.
    const CliRun global = run({"eval", sheet(), "=vantorelCSMGlobal(A2:A6,B2:D6,E2:E6,3,,,,,4)", "--format", "json"});
    ASSERT_EQ(staged.status, 0) << staged.err;
    ASSERT_EQ(global.status, 0) << global.err;
    const Json s = JsonReader(staged.out).document();
    const Json g = JsonReader(global.out).document();
    // Three categories, memory 0, three periods: the size row, the first line's label row
    // and three matrix rows, the second line's label row and three periods; ten columns
    // either way (1 + 3 + 3 + 3 on the global fit's first line).
    ASSERT_EQ(g.items.size(), 9u);
    // The equal number of rows, and the ten columns checked next, are what allow the loops below
    // to use one pair of indices for both results.
    ASSERT_EQ(s.items.size(), g.items.size());
    for (std::size_t i = 0; i < g.items.size(); ++i) {
        ASSERT_EQ(g.items[i].items.size(), 10u) << "row " << i;
        ASSERT_EQ(s.items[i].items.size(), 10u) << "row " << i;
    }
    // Every label of vantorelCSM stands in the same cell; the three new ones follow the
    // transition matrix, where vantorelCSM's label row has empty cells.
    for (std::size_t i = 1; i < s.items.size(); ++i) {
        for (std::size_t j = 0; j < 10; ++j) {
            const Json& cell = s.items[i].items[j];
            // Numbers are passed over, because the two fits may end at different values. Empty
            // texts are passed over too, since the global fit's new labels stand in cells that are
            // empty in the staged result.
            if (cell.kind == Json::Kind::String && !cell.text.empty()) {
                EXPECT_EQ(g.items[i].items[j].kind, Json::Kind::String) << "cell (" << i << ", " << j << ")";
                EXPECT_EQ(g.items[i].items[j].text, cell.text) << "cell (" << i << ", " << j << ")";
            }
        }
    }
    // The block begins at column 7, counted from 0, behind one column of labels and two groups of
    // three. Row 1 holds its labels and row 2 its values.
    const std::vector<std::string> labels = {"Starts", "Reached Best", "KKT Residual"};
    for (std::size_t k = 0; k < labels.size(); ++k) {
        EXPECT_EQ(s.items[1].items[7 + k].text, "") << "column " << 7 + k;
        EXPECT_EQ(g.items[1].items[7 + k].text, labels[k]) << "column " << 7 + k;
        EXPECT_EQ(g.items[2].items[7 + k].kind, Json::Kind::Number) << labels[k];
    }
    EXPECT_EQ(g.items[2].items[7].number, 4.0);
    // The best fit comes from one of the starts, so at least one has reached it, and no more than
    // the 4 asked for can have.
    EXPECT_GE(g.items[2].items[8].number, 1.0);
    EXPECT_LE(g.items[2].items[8].number, 4.0);
    EXPECT_GE(g.items[2].items[9].number, 0.0);

    struct Case {
        std::string starts;
        std::string result;
    };
    // The quoted text is a string argument of the formula: it must get the function's own message
    // and not be refused by the formula parser, hence status 1 for it too.
    const std::vector<Case> refused = {
        {"0", "Error: Number of starts must be at least 1"},
        {"2.5", "Error: Number of starts must be a whole number"},
        {"1001", "Error: Number of starts cannot exceed 1000"},
        {"\"abc\"", "Error: Number of starts must be a number from 1 to 1000"},
    };
    for (const Case& c : refused) {
        const CliRun r = run({"eval", sheet(), "=vantorelCSMGlobal(A2:A6,B2:D6,E2:E6,3,,,,," + c.starts + ")"});
        EXPECT_EQ(r.status, 1) << c.starts << "\n" << r.err;
        EXPECT_EQ(r.out, c.result + "\n") << c.starts;
    }
}

// compare fits as csm and mlr do: its predictions from the last origin are those of
// vantorelCSMGlobal and vantorelMLR on the observations up to it, bit for bit; its table
// and predictions are whole CSV files, its picture one panel per model.
TEST_F(CliTest, CompareRanksTheModelsOnTheFitsOfTheWorksheetFunctions) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    const CliRun r = run({"compare", data, "--models", "csm1,mlr,csm0-staged", "--csv", file("table.csv").string(),
                          "--predictions", file("predictions.csv").string(), "--plot", file("plot.svg").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Backtest of 3 models on " + data + "\n"));
    EXPECT_THAT(r.out, HasSubstr("\nOrigins: 5, from 2013 to 2017 (training on the first 8 to 12 observations)\n"
                                 "Predicted: the next 3 observations after each origin\n"));
    EXPECT_THAT(r.out, HasSubstr("\n  csm1         Markov chain, memory 1, global fit (20 starts, seed 42)\n"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\n  rank +model +divergence +mean abs. error +coverage of 95% +"
                                                "with noise +fit error +parameters\n"
                                                "  1 +[a-z0-9-]+ +[0-9.]+ +0\\.[0-9]{4} +"));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("\n\nVerdict: [a-z0-9-]+ extrapolated best, with a divergence of "));

    const std::vector<std::string> table = linesOf(contentOf(file("table.csv")));
    ASSERT_EQ(table.size(), 4u);
    const std::vector<std::string> heading = csvFields(table[0]);
    EXPECT_EQ(heading.size(), 12u + 4u * 3u + 2u)
        << "the totals, four measures at three horizons, then the estimate and whether it was skipped";
    std::vector<std::string> ranks;
    for (std::size_t i = 1; i < table.size(); ++i) {
        const std::vector<std::string> fields = csvFields(table[i]);
        ASSERT_EQ(fields.size(), heading.size()) << table[i];
        ranks.push_back(fields[0]);
    }
    EXPECT_THAT(ranks, ::testing::UnorderedElementsAre("1", "2", "3"));

    // The observations up to 2017, the last origin, as the worksheet functions take them.
    ObservationTable training = readObservations(parseCsv(readTextFile(data), data), data);
    for (auto* column : {&training.times, &training.surveys}) {
        column->resize(12);
    }
    training.shares.resize(12);
    csm::ChainResult chain;
    const XlfOper defaultStarts = XlfOper::missing();
    ASSERT_TRUE(addin::csmWorksheetCall(timesArgument(training), sharesArgument(training), surveysArgument(training),
                                        XlfOper::number(16), XlfOper::missing(), XlfOper::number(1), XlfOper::missing(),
                                        XlfOper::missing(), &defaultStarts, csm::kDefaultGlobalSeed, &chain)
                    .isArray());
    mlr::RegressionResult regression;
    ASSERT_TRUE(addin::mlrWorksheetCall(timesArgument(training), sharesArgument(training), surveysArgument(training),
                                        test_support::columnRange(Eigen::Vector3d(2018, 2019, 2020)),
                                        XlfOper::missing(), &regression)
                    .isArray());
    const Extrapolation expectedChain = csmResultOf(chain).extrapolation;  // 2005 to 2020
    const Extrapolation expectedRegression = mlrResultOf(regression).extrapolation;

    // A header, then 3 models x 5 origins x 3 horizons x 3 categories.
    const std::vector<std::string> predictions = linesOf(contentOf(file("predictions.csv")));
    ASSERT_EQ(predictions.size(), 1u + 135u);
    EXPECT_EQ(predictions[0], "year (origin),model,horizon,year,category,observed,predicted,lower,upper,surveys");
    int compared = 0;
    for (std::size_t i = 1; i < predictions.size(); ++i) {
        const std::vector<std::string> f = csvFields(predictions[i]);
        ASSERT_EQ(f.size(), 10u) << predictions[i];
        if (f[0] != "2017" || f[1] == "csm0-staged") {
            continue;
        }
        const Extrapolation& expected = f[1] == "csm1" ? expectedChain : expectedRegression;
        const Eigen::Index row = f[1] == "csm1" ? std::stoi(f[3]) - 2005 : std::stoi(f[2]) - 1;
        const Eigen::Index k = f[4] == "owner" ? 0 : f[4] == "renter" ? 1 : 2;
        EXPECT_EQ(std::stod(f[6]), expected.predicted(row, k)) << predictions[i];
        EXPECT_EQ(std::stod(f[7]), expected.lower(row, k)) << predictions[i];
        EXPECT_EQ(std::stod(f[8]), expected.upper(row, k)) << predictions[i];
        ++compared;
    }
    EXPECT_EQ(compared, 2 * 3 * 3);

    const std::string svg = contentOf(file("plot.svg"));
    EXPECT_THAT(svg, HasSubstr(">Backtest, predicted against observed shares: housing_tenure.csv<"));
    for (const char* text : {" csm1: divergence ", " mlr: divergence ", " csm0-staged: divergence ", ">observed share<",
                             ">3 ahead<", ">95% bounds<"}) {
        EXPECT_THAT(svg, HasSubstr(text));
    }
    EXPECT_THAT(svg, ::testing::EndsWith("</svg>\n"));
}

// A model that cannot be fitted at some origin is named with the reason, and not ranked;
// with no model left to rank, the status is 1.
TEST_F(CliTest, CompareSaysWhichModelFailedWhereAndWhy) {
    const CliRun none = run({"compare", sheet(), "--models", "csm9", "--holdout", "1"});
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_THAT(none.out, HasSubstr("\nVerdict: no model gave finite scores at every origin, so none is ranked.\n"));
    EXPECT_THAT(none.out, HasSubstr("\n  csm9 at origins 2002 and 2004: "));
    EXPECT_THAT(none.out, HasSubstr("\n  csm9 is not ranked: its scores cover 0 of 2 origins\n"));
    EXPECT_THAT(none.out, HasSubstr("\n  csm9 on the whole series: "));

    const CliRun some = run({"compare", sheet(), "--models", "csm9,mlr", "--holdout", "1", "--starts", "1"});
    EXPECT_EQ(some.status, 0) << some.err;
    EXPECT_THAT(some.out, HasSubstr("\nVerdict: mlr is the only model ranked"));
    EXPECT_THAT(some.out, ::testing::ContainsRegex("\n  1 +mlr +"));
    EXPECT_THAT(some.out, ::testing::ContainsRegex("\n  - +csm9 +n/a +"));
}

// A fit estimated above the budget: csm warns on one line before it and fits as it would
// have, compare skips the Markov models with the reason and ranks what is left, or, with
// nothing left, says so with status 1 and writes no file. A budget of a millisecond is
// below any chain's estimate here; the regression has none and always runs.
TEST_F(CliTest, FitsEstimatedAboveTheBudgetAreWarnedOfOrSkipped) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    const CliRun plain = run({"csm", data, "--memory", "1"});
    const CliRun warned = run({"csm", data, "--memory", "1", "--budget", "0.001"});
    ASSERT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.out, plain.out);
    EXPECT_THAT(warned.err, ContainsRegex("^calyndra: warning: this fit is estimated to take about [0-9.]+ m?s \\(36 "
                                          "parameters, 16 years, 20 starts, profile bounds over 16 periods, on [0-9]+ "
                                          "threads?\\), more than the budget of 0.001 s \\(--budget\\); fewer "
                                          "--starts, --starts 1 \\(the staged fit alone\\) or a lower --memory "
                                          "would make it cheaper\n"));
    EXPECT_THAT(plain.err, Not(HasSubstr("estimated")));
    // A call the function refuses before its fit gets its message, and no estimate.
    const CliRun refused = run({"csm", data, "--extrap", "2000000", "--budget", "0.001"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.out, HasSubstr("Cannot show 2000000 extrapolation periods"));
    EXPECT_THAT(refused.err, Not(HasSubstr("estimated")));

    const CliRun some = run({"compare", data, "--budget", "0.001", "--csv", file("table.csv").string()});
    ASSERT_EQ(some.status, 0) << some.err;
    EXPECT_THAT(some.out, ContainsRegex("\n  1 +mlr +"));
    EXPECT_THAT(some.out, ContainsRegex("\n  - +csm1 +skipped +n/a +n/a +n/a +not run +26\n"));
    EXPECT_THAT(some.out, HasSubstr("\nVerdict: mlr is the only model ranked"));
    EXPECT_THAT(some.out, ContainsRegex("\n  csm1 is not ranked: not run: its 6 fits are estimated to take about "
                                        "[0-9.]+ m?s on [0-9]+ threads?, more than the budget of 0.001 s; --budget "
                                        "none runs it, and fewer --starts, csm1-staged \\(the staged fit alone\\) or "
                                        "csm0 \\(less memory\\) would cost less\n"));
    const std::vector<std::string> table = linesOf(contentOf(file("table.csv")));
    ASSERT_EQ(table.size(), 4u);
    EXPECT_THAT(table[0], EndsWith(",estimated_seconds,skipped"));
    EXPECT_THAT(table[1], StartsWith(",csm0,"));
    EXPECT_THAT(table[1], EndsWith(",1"));
    EXPECT_THAT(table[3], StartsWith("1,mlr,"));
    EXPECT_THAT(table[3], EndsWith(",,0"));

    const CliRun none =
        run({"compare", data, "--models", "csm0,csm1-staged", "--budget", "0.001", "--csv", file("none.csv").string()});
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_THAT(none.out, HasSubstr("\nVerdict: every model was estimated to take longer than the budget and none "
                                    "was run (see --budget).\n"));
    EXPECT_THAT(none.out, HasSubstr("csm1-staged is not ranked: not run: "));
    EXPECT_FALSE(fs::exists(file("none.csv")));
}

// compare ranks only what it scored: without a held-out survey it says so on one line with
// status 1 and writes no file; a model that predicts 0 for an observed share is not ranked.
TEST_F(CliTest, CompareScoresOnlyWhatItCan) {
    std::string unsurveyed = "year,a,b,surveys\n";
    std::string emerging = "year,a,b,c,surveys\n";
    for (int t = 0; t < 8; ++t) {
        unsurveyed += std::to_string(2000 + t) + ",0.4,0.6," + (t < 4 ? "100" : "0") + "\n";
        emerging += std::to_string(2000 + t) + (t < 6 ? ",0.5,0.5,0" : ",0.45,0.5,0.05") + ",100\n";
    }
    writeText(file("unsurveyed.csv"), unsurveyed);
    writeText(file("emerging.csv"), emerging);
    const std::string table = file("table.csv").string();

    const CliRun none = run({"compare", file("unsurveyed.csv").string(), "--csv", table});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "calyndra: " + file("unsurveyed.csv").string() +
                            ": nothing to score: every held-out observation (after the first 4) has a survey count "
                            "of 0\n");
    EXPECT_FALSE(fs::exists(table));

    const CliRun some = run(
        {"compare", file("emerging.csv").string(), "--models", "csm0-staged,mlr", "--holdout", "2", "--csv", table});
    EXPECT_EQ(some.status, 0) << some.err;
    EXPECT_THAT(some.out, ContainsRegex("\n  - +mlr +infinite +"));
    EXPECT_THAT(some.out,
                HasSubstr("\n  mlr at origins 2004 and 2005: predicted a share of 0 where the holdout observed some\n"
                          "  mlr is not ranked: its divergence is infinite\n"));
    EXPECT_THAT(some.out, HasSubstr("\nVerdict: csm0-staged is the only model ranked (divergence "));
    EXPECT_THAT(contentOf(table), HasSubstr("\n,mlr,"));
}

// Ctrl-C stops the backtest's fits as it stops one fit: status 130, and the files asked
// for keep what they held.
TEST_F(CliTest, CsmChecksItsBoundsOnSeriesDrawnFromItsFit) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    const CliRun r = run({"csm", data, "--check-bounds", "12"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Check of the bounds on 12 series drawn from the fitted chain"));
    EXPECT_THAT(r.out, ContainsRegex("the 95% bounds held the simulated truth in [0-9.]+% of fitted years and "
                                     "[0-9.]+% five years ahead"));
    EXPECT_THAT(r.out, HasSubstr("years ahead:  1: "));
    EXPECT_THAT(r.out, ContainsRegex("With 12 series these rates are good to about \\+-[0-9.]+% in the fitted years "
                                     "and \\+-[0-9.]+% five years ahead"));
    // The same seed draws the same series: the check repeats exactly.
    EXPECT_EQ(run({"csm", data, "--check-bounds", "12"}).out, r.out);
    // With memory the fitted chain is one of many, and the check says it reads low.
    const std::string caution = "With memory the check draws from one of many chains";
    EXPECT_THAT(r.out, Not(HasSubstr(caution)));
    const CliRun memory = run({"csm", data, "--memory", "1", "--starts", "2", "--check-bounds", "2"});
    ASSERT_EQ(memory.status, 0) << memory.err;
    EXPECT_THAT(memory.out, HasSubstr(caution));
}

TEST_F(CliTest, CalibrateReportsCoverageByScenarioAndMethod) {
    const CliRun list = run({"calibrate", "--list"});
    ASSERT_EQ(list.status, 0);
    EXPECT_THAT(list.out, HasSubstr("k3-m0-15y-n300  3 categories, 15 years, 300 surveys a year"));
    const CliRun r = run({"calibrate", "--series", "3", "--scenarios", "k2-m0-6y-n100", "--methods",
                          "global-delta,staged-analytic", "--csv", file("study.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("### k2-m0-6y-n100: 2 categories, 6 years, 100 surveys a year"));
    EXPECT_THAT(r.out, ContainsRegex("\\| global-delta \\| [0-9.]+% \\|"));
    EXPECT_THAT(r.out, ContainsRegex("\\| staged-analytic \\| [0-9.]+% \\|"));
    // The 95% figures' Monte Carlo errors over the three series, in points.
    EXPECT_THAT(r.out, ContainsRegex("\\| [0-9.]+ / [0-9.]+ / [0-9.]+ \\| [0-9.]+ \\|"));
    const std::vector<std::string> csv = linesOf(contentOf(file("study.csv")));
    ASSERT_EQ(csv.size(), 1u + 2u * 3u * 11u);
    EXPECT_EQ(csv[0], "scenario,method,level,horizon,coverage,cells,mean_width,series,failures,seconds,standard_error");
    EXPECT_THAT(csv[1], StartsWith("k2-m0-6y-n100,staged-analytic,0.8,0,"));
}

TEST_F(CliTest, CalibrateBasinsComparesTheFitFromTheTruthWithTheGlobalFit) {
    const CliRun r = run({"calibrate", "--basins", "--series", "4", "--scenarios", "k2-m0-6y-n100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("| scenario | series | same optimum |"));
    EXPECT_THAT(r.out, ContainsRegex("\\| k2-m0-6y-n100 \\| 4 \\| [0-9.]+% \\|"));
    // A long one stops on Ctrl-C, with status 130.
    const pid_t pid = start({"calibrate", "--basins", "--series", "10000", "--scenarios", "k3-m1-20y-n1000"});
    ASSERT_GT(pid, 0);
    ::usleep(500000);
    ::kill(pid, SIGINT);
    const CliRun stopped = finish(pid);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    ASSERT_FALSE(linesOf(stopped.err).empty());
    EXPECT_EQ(linesOf(stopped.err).back(), "calyndra: interrupted");
}

TEST_F(CliTest, AnInterruptStopsTheBacktest) {
    const std::string data = (kExamples / "housing_tenure.csv").string();
    writeText(file("table.csv"), "earlier table");
    const pid_t pid = start({"compare", data, "--models", "csm2", "--starts", "200", "--budget", "none", "--csv",
                             file("table.csv").string()});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3000 && hiddenEntries(dir_).empty(); ++i) {
        ::usleep(10000);
    }
    ASSERT_EQ(hiddenEntries(dir_).size(), 1u) << contentOf(file("stderr.txt"));
    ::usleep(300000);  // into the fits
    ::kill(pid, SIGINT);
    const CliRun r = finish(pid);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(linesOf(r.err).back(), "calyndra: interrupted");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(contentOf(file("table.csv")), "earlier table");
    EXPECT_EQ(hiddenEntries(dir_), std::vector<std::string>{});
}

}  // namespace
}  // namespace calyndra::cli
