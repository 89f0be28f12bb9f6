// The reader of files of many series: both layouts with their columns guessed or named,
// the refusals that end a run and the row errors that only fail their group, text as
// spreadsheets save it, and a file read group by group.
#include "input/group_file.hpp"

#include "input/text_encoding.hpp"
#include "run/command_error.hpp"

#include "support/scratch_directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace calyndra::cli {
namespace {

using ::testing::HasSubstr;

// Standard error while it lives.
class ErrorCapture {
public:
    // rdbuf installs the new buffer and returns the one it replaces, so one call both redirects
    // std::cerr and saves what the destructor needs.
    ErrorCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    // The old buffer goes back before text_ is destroyed; otherwise std::cerr would keep writing
    // to a buffer that no longer exists.
    ~ErrorCapture() { std::cerr.rdbuf(old_); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    std::string text() const { return text_.str(); }

private:
    // Declared before old_, because members are initialised in this order and old_'s initialiser
    // already uses text_'s buffer.
    std::ostringstream text_;
    std::streambuf* old_;
};

class GroupFileTest : public ::testing::Test {
protected:
    // Binary mode keeps bytes such as CRLF as given. The temporary stream closes at the end of its
    // statement, so the file is complete on return. A second call with the same name replaces the
    // file, which lets the tests run case after case through t.csv.
    std::string write(const std::string& text, const std::string& name = "t.csv") const {
        const std::string path = (dir_.path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    // GoogleTest makes a new fixture object for every test, so tests do not share this directory,
    // while the cases inside one test do.
    test_support::ScratchDirectory dir_{"group-file"};
};

// "key|key @line [categories] time:share/share nSurveys; ..." or "key @line error: ...".
std::string describe(const batch::Group& group) {
    std::ostringstream out;
    for (std::size_t i = 0; i < group.key.size(); ++i) {
        out << (i == 0 ? "" : "|") << group.key[i];
    }
    out << " @" << group.line;
    if (group.rows.error) {
        out << " error: " << *group.rows.error;
        return out.str();
    }
    out << " [";
    for (std::size_t k = 0; k < group.rows.categories.size(); ++k) {
        out << (k == 0 ? "" : " ") << group.rows.categories[k];
    }
    out << "]";
    const data::SurveySeries& series = group.rows.series;
    // Each column of probabilities is a time and each row a category, in the order of
    // rows.categories. The stream's default of six significant digits hides last-digit rounding,
    // so 60 percent prints as 0.6.
    for (Eigen::Index t = 0; t < series.times.size(); ++t) {
        out << (t == 0 ? " " : "; ") << series.times[t] << ":";
        for (Eigen::Index k = 0; k < series.probabilities.rows(); ++k) {
            out << (k == 0 ? "" : "/") << series.probabilities(k, t);
        }
        // One survey, what a series without counts has, is left unsaid.
        if (series.nbrSurveys[t] != 1.0) {
            out << " n" << series.nbrSurveys[t];
        }
    }
    return out.str();
}

struct Read {
    GroupFileScan scan;
    std::vector<std::string> groups;
};

// Goes through the file twice: the source is built from the scan's result, so the scan has to come
// first. Both get the same `wanted`, or the scan's counts would not match the groups read. An
// error that ends the run leaves here as an exception, while a row error becomes a string in
// groups.
Read readAll(const std::string& path, const GroupColumns& columns, const FieldFormatOptions& format = {},
             bool percent = false, const std::function<bool(const batch::GroupKey&)>& wanted = {}) {
    Read read;
    read.scan = scanGroupFile(path, columns, format, wanted);
    GroupFileSource source(path, read.scan, percent, wanted);
    while (const std::optional<batch::Group> group = source.next()) {
        read.groups.push_back(describe(*group));
    }
    return read;
}

// The last three fields have defaults, so that a case names them only where it departs from them.
// An empty warning is itself checked: nothing may be written to standard error.
struct GoodCase {
    const char* name;
    std::string text;
    GroupColumns columns;
    std::vector<std::string> expected;
    FieldFormatOptions format = {};
    bool percent = false;
    std::string warning = {};  // on standard error
};

void expectGroups(const std::string& path, const GoodCase& c) {
    ErrorCapture errors;
    const Read read = readAll(path, c.columns, c.format, c.percent);
    EXPECT_EQ(read.groups, c.expected) << c.name;
    // No `wanted` is given here, so the scan's count has to equal the number of groups read.
    EXPECT_EQ(read.scan.groups, c.expected.size()) << c.name;
    EXPECT_EQ(errors.text(), c.warning) << c.name;
}

TEST_F(GroupFileTest, ReadsBothLayoutsWithColumnsGuessedOrNamed) {
    // Categories keep the order in which their group first shows them: the first case has b before
    // a in 2011, yet prints [a b] with the shares put in that order. With percent, 60 and 40
    // become 0.6 and 0.4. Counts are divided by their sum, which becomes the number of surveys: 30
    // and 10 give 0.75/0.25 n40.
    const std::vector<GoodCase> cases = {
        {"long, guessed",
         "region,year,category,share,surveys\n"
         "N,2010,a,0.6,100\nN,2010,b,0.4,100\nN,2011,b,0.5,120\nN,2011,a,0.5,120\n"
         "S,2010,a,0.3,50\nS,2010,b,0.7,50\n",
         {.by = {"region"}},
         {"N @2 [a b] 2010:0.6/0.4 n100; 2011:0.5/0.5 n120", "S @6 [a b] 2010:0.3/0.7 n50"}},
        {"long, named, in any order and case, other columns left aside",
         "Kind,Area,note,T,Pct\nx,N,hi,2,60\ny,N,,2,40\nx,S,,1,20\ny,S,,1,80\n",
         {.by = {"area"}, .time = "t", .category = "KIND", .share = "pct"},
         {"N @2 [x y] 2:0.6/0.4", "S @4 [x y] 1:0.2/0.8"},
         {},
         true},
        {"long, counts by their heading",
         "region,wave,answer,Respondents\nN,1,yes,30\nN,1,no,10\nN,2,yes,5\nN,2,no,15\n",
         {.by = {"region"}},
         {"N @2 [yes no] 1:0.75/0.25 n40; 2:0.25/0.75 n20"}},
        {"wide, two keys, guessed",
         "region,age,year,owner,renter,surveys\nN,young,2010,0.2,0.8,10\nN,young,2011,0.3,0.7,20\n"
         "N,old,2010,0.9,0.1,30\nS,young,2010,0.5,0.5,40\n",
         {.by = {"region", "age"}},
         {"N|young @2 [owner renter] 2010:0.2/0.8 n10; 2011:0.3/0.7 n20", "N|old @4 [owner renter] 2010:0.9/0.1 n30",
          "S|young @5 [owner renter] 2010:0.5/0.5 n40"}},
        {"wide, the first column past the keys is the time, counts",
         "region,when,a,b\nN,1,3,1\nN,2,1,1\n",
         {.by = {"region"}, .counts = true},
         {"N @2 [a b] 1:0.75/0.25 n4; 2:0.5/0.5 n2"}},
    };
    for (const GoodCase& c : cases) {
        expectGroups(write(c.text), c);
    }
}

// As spreadsheets save files: line ends, quoting, other separators and decimal marks, the
// encodings the single-series reader takes.
TEST_F(GroupFileTest, ReadsTextAsSpreadsheetsSaveIt) {
    const std::string header = "region,year,category,share\n";
    const std::vector<GoodCase> cases = {
        {"CRLF, byte order mark, comments and blank lines",
         "\xEF\xBB\xBF# made up\r\nregion,year,category,share\r\n\r\nN,1,a,1\r\n# between\r\nS,1,a,1\r\n",
         {.by = {"region"}},
         {"N @4 [a] 1:1", "S @6 [a] 1:1"}},
        {"a quoted key with a line break and a separator inside",
         header + "\"North,\nEast\",1,a,1\n\"North,\nEast\",2,a,1\nS,1,\"a\",1\n",
         {.by = {"region"}},
         {"North,\nEast @2 [a] 1:1; 2:1", "S @6 [a] 1:1"}},
        {"semicolons and decimal commas",
         "region;year;category;share\nN;2010;a;0,25\nN;2010;b;0,75\n",
         {.by = {"region"}},
         {"N @2 [a b] 2010:0.25/0.75"}},
        {"tabs, with points as told",
         "region\tyear\tcategory\tshare\nN\t2010\ta\t0.25\nN\t2010\tb\t0.75\n",
         {.by = {"region"}},
         {"N @2 [a b] 2010:0.25/0.75"},
         fieldFormatOptions(std::nullopt, ".")},
        {"Windows-1252",
         header + "R\xE9union,1,\x80,1\nS,1,\x80,1\n",
         {.by = {"region"}},
         {"R\xC3\xA9union @2 [\xE2\x82\xAC] 1:1", "S @3 [\xE2\x82\xAC] 1:1"},
         {},
         false,
         "calyndra: warning: " + windows1252Warning((dir() / "t.csv").string()) + "\n"},
        {"UTF-8 letters before the first line that is not UTF-8: the whole file is Windows-1252",
         header + "Z\xC3\xBCrich,1,a,1\nR\xE9union,1,a,1\n",
         {.by = {"region"}},
         {"Z\xC3\x83\xC2\xBCrich @2 [a] 1:1", "R\xC3\xA9union @3 [a] 1:1"},
         {},
         false,
         "calyndra: warning: " + windows1252Warning((dir() / "t.csv").string()) + "\n"},
    };
    for (const GoodCase& c : cases) {
        expectGroups(write(c.text), c);
    }
}

TEST_F(GroupFileTest, RefusesWhatEndsTheRunInOneLine) {
    enum class Kind { File, Missing, Directory, Fifo };
    struct Case {
        std::string text;
        std::string expected;  // a fragment of the message
        GroupColumns columns = {.by = {"region"}};
        FieldFormatOptions format = {};
        Kind kind = Kind::File;
    };
    const std::string header = "region,year,category,share\n";
    const std::vector<Case> cases = {
        {"", "t.csv: no header line (expected region,year,category,share[,surveys]"},
        {"# only a comment\n\n", "t.csv: no header line"},
        {header, "t.csv: no observations below the header"},
        {"", "missing.csv': no such file", {.by = {"region"}}, {}, Kind::Missing},
        {"", "': it is a directory", {.by = {"region"}}, {}, Kind::Directory},
        {"", "': not a regular file", {.by = {"region"}}, {}, Kind::Fifo},
        {header + "N,1,a,1\n",
         "t.csv:1: no column 'regio' for --by; the header's columns are 'region', 'year', 'category', 'share'",
         {.by = {"regio"}}},
        {"region|year|a\nN|1|1\n", "(one column, with fields separated by ','; use --sep for another separator)"},
        {header + "N,1,a,1\n", "t.csv:1: --by names column 'region' twice", {.by = {"region", "Region"}}},
        {header + "N,1,a,1\n",
         "t.csv:1: column 'year' cannot be named by both --by and --time",
         {.by = {"year"}, .time = "year"}},
        {"region,year,category,amount\nN,1,a,1\n",
         "t.csv:1: no value column (such as share or count): name it with --share"},
        {"region,year,category,share,count\nN,1,a,1,1\n",
         "t.csv:1: two columns could be the values: 'share' and 'count'; name one with --share"},
        {"region,category,share\nN,a,1\n", "t.csv:1: no time column (such as year): name it with --time"},
        {"region,year,category,count,surveys\nN,1,a,1,1\n", "t.csv:1: the values are counts"},
        {"region,year,a,surveys\nN,1,1,1\n", "t.csv:1: the values are counts", {.by = {"region"}, .counts = true}},
        {"region,year,a,b\nN,1,1,0\n", "t.csv:1: --share names the value column", {.by = {"region"}, .share = "a"}},
        {"region,year,share,Share\nN,1,1,1\n", "t.csv:1: columns 3 and 4 of the header are both named 'Share'"},
        {header + "N,1,a,1\nN,1,b\n",
         "t.csv:3: 3 fields, but the header on line 1 has 4 (fields separated by ','; use --sep"},
        {header + "N,1,a,1\n\"N,1,b,1\n", "t.csv:3: a quoted field is not closed"},
        {header + "N,1,a,1\nN\"x,1,b,1\n", "t.csv:3: a quote inside a field"},
        {header + "N,1,a,1\n",
         "t.csv: --decimal , needs fields separated by ';' or tabs",
         {.by = {"region"}},
         fieldFormatOptions(std::nullopt, ",")},
        {std::string("\xFF\xFEr\0e\0", 6), "t.csv: the file is UTF-16 text; save it as UTF-8"},
        {header + std::string("N,1,a\0,1\n", 9), "t.csv: the file holds NUL bytes"},
        {header + std::string(100000, '\n') + std::string("N,1,a\0,1\n", 9), "t.csv: the file holds NUL bytes"},
        {header + std::string(std::size_t{1} << 21, 'x') + "\n", "t.csv:2: a record longer than 1 MiB"},
        {header + "\"N" + std::string(std::size_t{1} << 20, '\n') + "\",1,a,1\n",
         "t.csv:2: a record longer than 1 MiB"},
        {header + "N,1,a,1\nS,1,a,1\nN,2,a,1\nS,2,a,1\n",
         "t.csv:4: group region=N again, after other groups (its lines start on line 2); a group's lines must be "
         "together, as the file is read group by group: sort it by region"},
    };
    for (const Case& c : cases) {
        std::string path = write(c.text);
        if (c.kind == Kind::Missing) {
            path = (dir() / "missing.csv").string();
        } else if (c.kind == Kind::Directory) {
            path = dir().string();
        } else if (c.kind == Kind::Fifo) {
            // Nothing writes to this FIFO, and a plain open for reading would wait for a writer,
            // so the refusal has to come without such a wait or the test would hang.
            path = (dir() / "fifo").string();
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        try {
            // The scan alone has to throw; no GroupFileSource is made, so these errors come before
            // the first group is handed out.
            scanGroupFile(path, c.columns, c.format);
            ADD_FAILURE() << "no error for: " << c.expected;
        } catch (const CommandError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected));
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

// The bad group's error names its line; the groups before and after it are read as ever.
TEST_F(GroupFileTest, FailsOnlyTheGroupWhoseRowsAreWrong) {
    struct Case {
        std::string rows;  // group B's, from line 4
        std::string expected;
        // One case swaps in a count column. Groups A and C then hold counts of 0.5 and 0.5, whose
        // sum of 1 gives the same shares and one survey, so their descriptions do not change.
        std::string header = "g,year,category,share\n";
    };
    const std::vector<Case> cases = {
        {"B,2010,a,abc\nB,2010,b,1\n", "B @4 error: line 4: 'abc' is not a number in column 'share'"},
        {"B,2010,a,0.5\nB,2010,b, \n", "B @4 error: line 5: empty field in column 'share'"},
        {"B,20x0,a,1\n", "B @4 error: line 4: '20x0' is not a number in column 'year'"},
        {"B,2010,,1\n", "B @4 error: line 4: empty field in column 'category'"},
        {"B,2010,a,0.5\nB,2010,a,0.5\n",
         "B @4 error: line 5: a second share for category 'a' at time 2010 (the first is on line 4)"},
        {"B,2010,a,0.5\nB,2010,b,0.5\nB,2011,a,1\n",
         "B @4 error: line 6: no share for category 'b' at time 2011 (the group has it at other times)"},
        {"B,2010,a,0\nB,2010,b,0\n", "B @4 error: line 4: the counts at time 2010 sum to 0", "g,year,category,count\n"},
    };
    for (const Case& c : cases) {
        const std::string text = c.header + "A,2010,a,0.5\nA,2010,b,0.5\n" + c.rows + "C,2010,a,0.5\nC,2010,b,0.5\n";
        const Read read = readAll(write(text), {.by = {"g"}});
        ASSERT_EQ(read.groups.size(), 3U) << c.expected;
        EXPECT_THAT(read.groups[0], HasSubstr("A @2 [a b] 2010:0.5/0.5")) << c.expected;
        EXPECT_EQ(read.groups[1], c.expected);
        EXPECT_THAT(read.groups[2],
                    HasSubstr("C @" + std::to_string(4 + std::ranges::count(c.rows, '\n')) + " [a b] 2010:0.5/0.5"))
            << c.expected;
    }
}

// Past the cap the group stops keeping its lines, and is an error; the next is read.
TEST_F(GroupFileTest, RefusesAGroupOfMoreValuesThanASeriesHolds) {
    constexpr int kCategories = 1000;
    std::string text = "g,year";
    for (int k = 0; k < kCategories; ++k) {
        text += ",c" + std::to_string(k);
    }
    text += "\n";
    // The first category takes the whole share of 1 and the other 999 are 0, so the rows are valid
    // and the group fails by its size alone.
    std::string zeros;
    for (int k = 1; k < kCategories; ++k) {
        zeros += ",0";
    }
    for (int year = 0; year <= static_cast<int>(kMaxGroupValues / kCategories); ++year) {
        text += "A," + std::to_string(year) + ",1" + zeros + "\n";
    }
    text += "B,0,1" + zeros + "\n";
    const GroupFileScan scan = scanGroupFile(write(text), {.by = {"g"}}, {});
    GroupFileSource source((dir() / "t.csv").string(), scan, false);
    const std::optional<batch::Group> a = source.next();
    ASSERT_TRUE(a && a->rows.error);
    EXPECT_EQ(*a->rows.error, "line 1002: more than 1000000 values in the group, more than a series may hold");
    const std::optional<batch::Group> b = source.next();
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->rows.error);
    EXPECT_EQ(b->line, 1003U);
    EXPECT_FALSE(source.next());
}

// The groups `wanted` refuses are counted by the scan and read past, bad rows and all.
TEST_F(GroupFileTest, SkipsTheGroupsNotWanted) {
    const std::string path = write("g,year,category,share\nA,1,a,1\nB,1,a,x\nB,2,a,1\nC,1,a,1\n");
    const auto wanted = [](const batch::GroupKey& key) { return key[0] != "B"; };
    const Read read = readAll(path, {.by = {"g"}}, {}, false, wanted);
    EXPECT_EQ(read.scan.groups, 3U);
    EXPECT_EQ(read.scan.wanted, 2U);
    EXPECT_EQ(read.scan.lines, 4U);
    EXPECT_EQ(read.groups, (std::vector<std::string>{"A @2 [a] 1:1", "C @5 [a] 1:1"}));
}

// 200,000 lines: every group whole and in order, with about half of them skipped, as a run
// split in two skips them.
TEST_F(GroupFileTest, ReadsALargeFileGroupByGroup) {
    // With the four categories this gives 2000 * 25 * 4 = 200,000 lines, 100 to a group.
    constexpr int kGroups = 2000, kYears = 25;
    const std::array<const char*, 4> categories = {"a", "b", "c", "d"};
    {
        // The enclosing block ends the stream's life, so that the file is flushed and closed
        // before the scan opens it.
        std::ofstream out(dir() / "large.csv", std::ios::binary);
        out << "region,age,year,category,share,surveys\n";
        for (int g = 0; g < kGroups; ++g) {
            for (int year = 2000; year < 2000 + kYears; ++year) {
                for (const char* category : categories) {
                    // The number g is split into region and age: 1234 becomes r123 and a4. That
                    // makes each pair of keys different, and writing in the order of g keeps a
                    // group's lines together, as the scan demands. Four shares of 0.25 sum to 1.
                    out << "r" << g / 10 << ",a" << g % 10 << "," << year << "," << category << ",0.25,100\n";
                }
            }
        }
    }
    const std::string path = (dir() / "large.csv").string();
    // Used by the scan, by the source and by the loop below; the three agree only if the answer
    // for a key is the same each time.
    const auto wanted = [](const batch::GroupKey& key) { return batch::inPart(key, 1, 2); };
    const GroupFileScan scan = scanGroupFile(path, {.by = {"region", "age"}}, {}, wanted);
    EXPECT_EQ(scan.groups, std::uint64_t{kGroups});
    EXPECT_EQ(scan.lines, std::uint64_t{kGroups} * kYears * categories.size());
    // How the keys fall into the two parts is left open; the test needs some kept and some
    // skipped.
    EXPECT_GT(scan.wanted, 0U);
    EXPECT_LT(scan.wanted, scan.groups);
    GroupFileSource source(path, scan, false, wanted);
    std::uint64_t seen = 0;
    // Walks every group in file order, builds its key again and passes over the unwanted ones
    // without calling next(). The source must therefore return exactly the remaining groups in
    // this order; a lost or repeated one would show as a key mismatch.
    for (int g = 0; g < kGroups; ++g) {
        // Appended, not "r" + to_string(...), which GCC 12 takes for an overlapping copy.
        batch::GroupKey key = {"r", "a"};
        key[0] += std::to_string(g / 10);
        key[1] += std::to_string(g % 10);
        if (!wanted(key)) {
            continue;
        }
        const std::optional<batch::Group> group = source.next();
        ASSERT_TRUE(group);
        ASSERT_EQ(group->key, key);
        EXPECT_EQ(group->line, 2U + static_cast<std::uint64_t>(g) * kYears * categories.size());
        ASSERT_FALSE(group->rows.error) << *group->rows.error;
        EXPECT_EQ(group->rows.series.times.size(), kYears);
        EXPECT_EQ(group->rows.series.probabilities.rows(), 4);
        ++seen;
    }
    EXPECT_FALSE(source.next());
    EXPECT_EQ(seen, scan.wanted);
}

}  // namespace
}  // namespace calyndra::cli
