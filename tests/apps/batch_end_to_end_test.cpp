// calyndra csm --by and mlr --by end to end: every group's numbers are those of a
// single-series run on its data with its seed; the run does not depend on the threads or
// the file's order; Ctrl-C keeps what is complete and --resume finishes it; bad files and
// groups say what is wrong in one line.
#include "support/cli_process.hpp"
#include "support/scratch_directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace calyndra::cli {
namespace {

namespace fs = std::filesystem;
using test_support::CliRun;
using test_support::contentOf;
using test_support::fixedText;
using test_support::linesOf;
using test_support::writeText;
using ::testing::HasSubstr;

using Row = std::vector<std::string>;

// The header line stays as row 0, so callers find the first data row at index 1. Lines are split
// before fields, which suits tables whose quoted fields hold no line break.
std::vector<Row> rowsOf(const fs::path& file) {
    std::vector<Row> rows;
    for (const std::string& line : linesOf(contentOf(file))) {
        rows.push_back(test_support::csvFields(line));
    }
    return rows;
}

// A group's shares: a slow three-state chain from a start of its own, rounded as surveys
// publish them, every third group with a gap year.
struct GroupData {
    std::string region, age;
    // The three vectors run in parallel: index t is the same observed year in years, shares and
    // surveys. A gap year has no entry in them.
    std::vector<int> years;
    std::vector<std::array<double, 3>> shares;
    std::vector<int> surveys;
};

// Nothing here is random, so a group's data depend on its number g alone and groups(3) is the
// start of groups(6). Pairs of groups share a region and differ in age: g = 4 is r2/young and g =
// 5 is r2/old, so neither key column identifies a group by itself.
std::vector<GroupData> groups(int count) {
    std::vector<GroupData> all;
    for (int g = 0; g < count; ++g) {
        GroupData d{"r" + std::to_string(g / 2), g % 2 == 0 ? "young" : "old", {}, {}, {}};
        std::array<double, 3> p{0.5 + 0.02 * (g % 5), 0.3 - 0.01 * (g % 3), 0.0};
        p[2] = 1.0 - p[0] - p[1];
        for (int y = 2010; y < 2022; ++y) {
            // Holds for g = 0, 3, 6 and so on, which get 11 years instead of 12. The skip comes
            // before the step at the end of the loop, so the chain stands still over 2014.
            if (g % 3 == 0 && y == 2014) {
                continue;
            }
            d.years.push_back(y);
            std::array<double, 3> r{};
            for (std::size_t k = 0; k < 3; ++k) {
                r[k] = std::round(p[k] * 10000.0) / 10000.0;
            }
            // The last share is the remainder of the two rounded ones, replacing its own rounding
            // above, so the three still sum to 1 and the tool has no cause to warn about the sums.
            r[2] = 1.0 - r[0] - r[1];
            d.shares.push_back(r);
            // Counts run from 200 to 422 and differ between years and groups: g = 0 in 2010 gives
            // 2010 % 7 = 1, hence 237.
            d.surveys.push_back(200 + 37 * ((g + y) % 7));
            const std::array<double, 3> next{0.9 * p[0] + 0.05 * p[1] + 0.02 * p[2],
                                             0.07 * p[0] + 0.85 * p[1] + 0.08 * p[2], 0.0};
            // The step starts from the unrounded p, so rounding does not build up over the years.
            // For g = 0, (0.5, 0.3, 0.2) in 2010 becomes (0.469, 0.306, 0.225) in 2011.
            p = {next[0], next[1], 1.0 - next[0] - next[1]};
        }
        all.push_back(std::move(d));
    }
    return all;
}

std::string longFile(const std::vector<GroupData>& data) {
    std::string text = "region,age,year,category,share,surveys\n";
    const char* names[] = {"own", "rent", "social"};
    // A group's rows are written in one unbroken block. The tool refuses a file in which a group
    // comes back after another one, as the apart.csv case further down shows.
    for (const GroupData& d : data) {
        for (std::size_t t = 0; t < d.years.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                // Shares go through fixedText here and in wideFile, so the batch run and the
                // single run parse the same digits. Different rounding in one of them would break
                // the exact comparisons. The year's survey count is repeated on its three category
                // rows.
                text += d.region + "," + d.age + "," + std::to_string(d.years[t]) + "," + names[k] + "," +
                        fixedText(d.shares[t][static_cast<std::size_t>(k)]) + "," + std::to_string(d.surveys[t]) + "\n";
            }
        }
    }
    return text;
}

// The group's data as the single-series commands read them.
std::string wideFile(const GroupData& d) {
    std::string text = "year,own,rent,social,surveys\n";
    for (std::size_t t = 0; t < d.years.size(); ++t) {
        text += std::to_string(d.years[t]);
        for (double x : d.shares[t]) {
            text += "," + fixedText(x);
        }
        text += "," + std::to_string(d.surveys[t]) + "\n";
    }
    return text;
}

// The worksheet array's prediction blocks as tidy rows: year, category, share, lower, upper.
std::vector<Row> arrayPredictions(const fs::path& csv, const std::vector<std::string>& categories) {
    // Finds the blocks by their labels, not by fixed positions, because the columns shift with the
    // number of categories and with what else the function puts in the array. Fields stay text, so
    // a later comparison is of the printed digits.
    const std::vector<Row> rows = rowsOf(csv);
    std::vector<Row> predictions;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto found = std::ranges::find(rows[r], "Extrapolated Probabilities");
        // A label row has to start with "Extrapolation Times" and also hold "Extrapolated
        // Probabilities"; rows with just one of the two are passed over.
        if (rows[r].empty() || rows[r][0] != "Extrapolation Times" || found == rows[r].end()) {
            continue;
        }
        const auto shares = static_cast<std::size_t>(found - rows[r].begin());
        // The label row must also carry "Lower Bounds" and "Upper Bounds". Each label stands over
        // the first category of its block, so category k is found k columns to its right.
        const std::size_t lower =
            static_cast<std::size_t>(std::ranges::find(rows[r], "Lower Bounds") - rows[r].begin());
        const std::size_t upper =
            static_cast<std::size_t>(std::ranges::find(rows[r], "Upper Bounds") - rows[r].begin());
        // A block runs from the row below its labels to the first row whose first field is empty,
        // or to the end of the file.
        for (std::size_t j = r + 1; j < rows.size() && !rows[j][0].empty(); ++j) {
            for (std::size_t k = 0; k < categories.size(); ++k) {
                predictions.push_back(
                    {rows[j][0], categories[k], rows[j][shares + k], rows[j][lower + k], rows[j][upper + k]});
            }
        }
    }
    return predictions;
}

// Lines sorted, and the summary's seconds (its last column) left out: what two runs of the
// same groups must share byte for byte.
std::vector<std::string> comparable(const fs::path& file, bool dropLastColumn) {
    std::vector<std::string> lines = linesOf(contentOf(file));
    if (dropLastColumn) {
        for (std::string& line : lines) {
            line = line.substr(0, line.rfind(','));
        }
    }
    // Sorting starts at the second line so that the header stays first and is compared with the
    // other header. The file must have at least that one line.
    std::sort(lines.begin() + 1, lines.end());
    return lines;
}

class BatchTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return dir_ / name; }
    CliRun run(const std::vector<std::string>& args) const { return tool_.run(args); }

    // Members are initialized in the order they are declared: dir_ reads scratch_, and tool_ reads
    // dir_. Reordering them would use a member before it exists. The scratch directory is
    // destroyed last, after the tool object.
    test_support::ScratchDirectory scratch_{"calyndra-batch"};
    const fs::path dir_ = scratch_.path();
    const test_support::CliProcess tool_{CALYNDRA_CLI, dir_};
};

TEST_F(BatchTest, EveryGroupsNumbersAreThoseOfASingleSeriesRunWithItsSeed) {
    const std::vector<GroupData> data = groups(6);
    writeText(file("long.csv"), longFile(data));
    struct Case {
        const char* name;
        std::vector<std::string> batch;   // after the data file
        std::vector<std::string> single;  // likewise, without the seed
    };
    // The two option lists agree for csm. For mlr they differ: the batch asks for two years ahead,
    // while the single run gets the same years spelled out through --at further down.
    const Case cases[] = {
        {"global fit", {"csm", "--starts", "4", "--ahead", "3"}, {"csm", "--starts", "4", "--ahead", "3"}},
        {"global fit, delta-method bounds",
         {"csm", "--starts", "3", "--bounds", "delta"},
         {"csm", "--starts", "3", "--bounds", "delta"}},
        {"staged fit with a bootstrap, memory 1",
         {"csm", "--starts", "1", "--memory", "1", "--bootstrap", "20", "--extrap", "14"},
         {"csm", "--starts", "1", "--memory", "1", "--bootstrap", "20", "--extrap", "14"}},
        {"regression", {"mlr", "--ahead", "2", "--conf", "0.9"}, {"mlr", "--conf", "0.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The command has to come first and the data file second, so batch[0] is placed here and
        // the remaining options are appended after the output files. The cases reuse the same
        // output names, each run replacing the tables of the one before.
        std::vector<std::string> args{c.batch[0], file("long.csv").string(), "--by",      "region,age",
                                      "--csv",    file("tidy.csv").string(), "--summary", file("summary.csv").string()};
        args.insert(args.end(), c.batch.begin() + 1, c.batch.end());
        const CliRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr(": 6 of 6 groups fitted"));
        const std::vector<Row> summary = rowsOf(file("summary.csv"));
        // A header and six groups.
        ASSERT_EQ(summary.size(), 7u);
        const std::vector<Row> tidy = rowsOf(file("tidy.csv"));
        EXPECT_EQ(tidy[0], (Row{"region", "age", "year", "category", "observed", "share", "lower", "upper", "kind"}));
        // The first group (a gap year) and the last.
        for (const std::size_t g : {std::size_t{0}, std::size_t{5}}) {
            const GroupData& d = data[g];
            // Row g + 1 is expected to be group g of the input. These are assertions that stop the
            // test because the seed is read from the same row: a mismatch would run the wrong
            // group's seed against this group's data.
            ASSERT_EQ(summary[g + 1][0], d.region);
            ASSERT_EQ(summary[g + 1][1], d.age);
            EXPECT_EQ(summary[g + 1][12], "") << summary[g + 1][12];  // error
            writeText(file("one.csv"), wideFile(d));
            std::vector<std::string> single{c.single[0], file("one.csv").string(), "--csv", file("array.csv").string()};
            // The batch run gives the seed it used for a group in column 2 of the summary. The
            // single run needs that very seed, or its random starts and bootstrap draws could
            // differ and the digits with them.
            if (c.single[0] == std::string("csm")) {
                single.insert(single.end(), {"--seed", summary[g + 1][2]});
            }
            single.insert(single.end(), c.single.begin() + 1, c.single.end());
            // The years are the 12 from 2010 to 2021 and the two that --ahead 2 adds. 2014 is
            // among them although group 0 did not observe it, so the batch table must predict the
            // gap year too.
            if (c.single[0] == std::string("mlr")) {
                single.insert(single.end(),
                              {"--at", "2010,2011,2012,2013,2014,2015,2016,2017,2018,2019,2020,2021,2022,2023"});
            }
            const CliRun one = run(single);
            ASSERT_EQ(one.status, 0) << one.err;
            std::vector<Row> expected = arrayPredictions(file("array.csv"), {"own", "rent", "social"});
            std::vector<Row> got;
            for (const Row& row : tidy) {
                if (row[0] == d.region && row[1] == d.age) {
                    // Picks year, category, share, lower and upper from the tidy row. The observed
                    // and kind columns are left out because the worksheet array's prediction block
                    // has no counterpart for them.
                    got.push_back({row[2], row[3], row[5], row[6], row[7]});
                }
            }
            // Without this, a failure to find the prediction block would go unnoticed whenever the
            // batch table had no rows for the group either: two empty lists are equal.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(got, expected) << "group " << g;
        }
    }
}

TEST_F(BatchTest, CompareByGroupScoresEachGroupAsItsOwnCompareDoes) {
    const std::vector<GroupData> data = groups(3);
    writeText(file("long.csv"), longFile(data));
    const CliRun r = run({"compare", file("long.csv").string(), "--by", "region,age", "--models", "csm0,mlr",
                          "--starts", "3", "--holdout", "2", "--summary", file("summary.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("compare: best by group: "));
    EXPECT_THAT(r.out, HasSubstr(" of 3 groups\n"));
    const std::vector<Row> summary = rowsOf(file("summary.csv"));
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[0], (Row{"region", "age", "seed", "observations", "best", "ranking", "csm0", "mlr", "error"}));
    // Group 0 has the gap year and group 2, the last, has none.
    for (const std::size_t g : {std::size_t{0}, std::size_t{2}}) {
        writeText(file("one.csv"), wideFile(data[g]));
        const CliRun one = run({"compare", file("one.csv").string(), "--models", "csm0,mlr", "--starts", "3",
                                "--holdout", "2", "--seed", summary[g + 1][2], "--csv", file("ranking.csv").string()});
        ASSERT_EQ(one.status, 0) << one.err;
        const std::vector<Row> ranking = rowsOf(file("ranking.csv"));
        // A header and one row for each of the two models, best first, so ranking[1] is the winner
        // that the summary's "best" column must name.
        ASSERT_EQ(ranking.size(), 3u);
        EXPECT_EQ(summary[g + 1][4], ranking[1][1]) << "the best model";
        for (std::size_t row = 1; row < ranking.size(); ++row) {
            // The ranking is in order of score while the summary's model columns are fixed, csm0
            // in column 6 and mlr in column 7, so the column is chosen from the model's name in
            // the ranking row.
            const std::size_t column = ranking[row][1] == "csm0" ? 6 : 7;
            EXPECT_EQ(summary[g + 1][column], ranking[row][3]) << ranking[row][1] << "'s divergence";
        }
    }
}

TEST_F(BatchTest, TheRunDoesNotDependOnTheThreadsOrTheOrderOfTheGroups) {
    const std::vector<GroupData> data = groups(8);
    std::vector<GroupData> reversed(data.rbegin(), data.rend());
    writeText(file("a.csv"), longFile(data));
    writeText(file("b.csv"), longFile(reversed));
    // The lambda must return nothing, since a failed ASSERT_EQ leaves it by a plain return.
    const auto fit = [&](const std::string& input, const std::string& threads, const std::string& out) {
        const CliRun r = run({"csm", file(input).string(), "--by", "region,age", "--starts", "6", "--threads", threads,
                              "--csv", file(out + ".tidy").string(), "--summary", file(out + ".summary").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    fit("a.csv", "1", "one");
    // Order and thread count change together against the first run. Matching results therefore
    // need seeds that follow from the group itself, not from its place in the file or the thread
    // that fits it.
    fit("b.csv", "3", "three");
    EXPECT_EQ(comparable(file("one.tidy"), false), comparable(file("three.tidy"), false));
    // The line column says where each group starts, which the order moves.
    const auto withoutLines = [&](const std::string& name) {
        std::vector<std::string> lines;
        for (const Row& row : rowsOf(file(name))) {
            Row kept = row;
            // Removes column 3, the line, and then the last one, the seconds. The seed in column 2
            // stays, so the comparison also covers the seeds.
            kept.erase(kept.begin() + 3);
            kept.pop_back();
            std::string line;
            for (const std::string& field : kept) {
                line += field + ",";
            }
            lines.push_back(line);
        }
        std::sort(lines.begin() + 1, lines.end());
        return lines;
    };
    EXPECT_EQ(withoutLines("one.summary"), withoutLines("three.summary"));
}

TEST_F(BatchTest, CtrlCKeepsTheCompleteGroupsAndResumeFinishesTheRun) {
    // 200 groups with 20 starts each are meant to outlast the wait before the signal; a machine
    // that finishes sooner takes the skip below.
    writeText(file("long.csv"), longFile(groups(200)));
    const std::vector<std::string> args{"csm",       file("long.csv").string(),
                                        "--by",      "region,age",
                                        "--starts",  "20",
                                        "--threads", "2",
                                        "--csv",     file("tidy.csv").string(),
                                        "--summary", file("summary.csv").string(),
                                        "--resume"};
    // start returns while the tool is still running, and finish waits for it. --resume is already
    // given on this first run, when there is no summary yet, so the same arguments serve for every
    // later run.
    const pid_t pid = tool_.start(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, SIGINT);
    const CliRun stopped = tool_.finish(pid);
    if (stopped.status == 0) {
        GTEST_SKIP() << "the run ended before the interrupt";
    }
    // 130 is 128 plus SIGINT's number, 2.
    ASSERT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr("groups written; "));
    EXPECT_THAT(stopped.err, HasSubstr("run the same command with --resume to fit them"));
    // The header is not a group. If the summary has 41 lines, 40 groups were written, and the
    // resumed run must report 160 of 160 groups fitted.
    const std::size_t written = rowsOf(file("summary.csv")).size() - 1;
    EXPECT_THAT(stopped.err, HasSubstr("interrupted: " + std::to_string(written) + " of 200 groups written"));

    const CliRun resumed = run(args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_THAT(resumed.out,
                HasSubstr(std::to_string(200 - written) + " of " + std::to_string(200 - written) + " groups fitted"));
    // Cuts the last five arguments: --csv and its file, --summary and its file, and --resume. An
    // option added to the end of args changes this count. The uninterrupted run then writes to
    // files of its own as the reference.
    std::vector<std::string> straight(args.begin(), args.end() - 5);
    straight.insert(straight.end(), {"--csv", file("all.tidy").string(), "--summary", file("all.summary").string()});
    ASSERT_EQ(run(straight).status, 0);
    // No group may be missing, doubled or half written after the interrupt, as the sorted lines
    // would then differ from those of the uninterrupted run.
    EXPECT_EQ(comparable(file("tidy.csv"), false), comparable(file("all.tidy"), false));
    EXPECT_EQ(comparable(file("summary.csv"), true), comparable(file("all.summary"), true));
    // Nothing left to do.
    const CliRun again = run(args);
    EXPECT_EQ(again.status, 0);
    EXPECT_THAT(again.out, HasSubstr("0 of 0 groups fitted"));
    // Other options would mix two models in one table.
    std::vector<std::string> other = args;
    // Index 5 is the value after --starts, so the rerun asks for 19 starts where the tables hold
    // fits with 20. The refusal names the earlier options in full, including memory 0 and seed 42,
    // which args leaves to their defaults.
    other[5] = "19";
    const CliRun refused = run(other);
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("the earlier run fitted with 'csm --memory 0 --starts 20 --seed 42"));
}

TEST_F(BatchTest, AGroupThatCannotBeFittedIsALineOfTheSummaryAndTheRunGoesOn) {
    writeText(file("bad.csv"),
              "region,year,category,share\n"
              "a,2001,x,0.5\na,2001,y,0.5\na,2002,x,0.4\na,2002,y,0.6\na,2003,x,0.3\na,2003,y,0.7\n"
              "dup,2001,x,0.5\ndup,2001,x,0.4\ndup,2001,y,0.5\n"
              "text,2001,x,abc\ntext,2001,y,0.5\n"
              "one,2001,x,0.5\none,2001,y,0.5\n"
              "gap,2001,x,0.5\ngap,2001,y,0.5\ngap,2002,x,0.5\n"
              "\"two\nlines\",2001,x,0.5\n\"two\nlines\",2001,y,0.5\n\"two\nlines\",2002,x,0.5\n");
    const CliRun r = run({"csm", file("bad.csv").string(), "--by", "region", "--starts", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out);
    // One line for each of the six groups, in file order, and the closing count.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_THAT(lines[0], HasSubstr("a: fit error "));
    EXPECT_EQ(lines[1], "dup: line 9: a second share for category 'x' at time 2001 (the first is on line 8)");
    EXPECT_THAT(lines[2], HasSubstr("text: line 11: 'abc' is not a number"));
    // One year is a fit, with the warning that it pins nothing down.
    EXPECT_THAT(lines[3], HasSubstr("one: fit error "));
    EXPECT_THAT(lines[3], HasSubstr("1 observed year is too few to pin down a chain of 2 categories"));
    EXPECT_EQ(lines[4], "gap: line 17: no share for category 'y' at time 2002 (the group has it at other times)");
    // A key's line break stays on the group's one line, escaped.
    EXPECT_THAT(lines[5], ::testing::StartsWith("two\\nlines: line 22: no share for category 'y'"));
    // The first count is of groups dealt with, those in error included. The four errors are dup,
    // text, gap and the key with the line break; the group with a single year counts as a fit.
    EXPECT_THAT(lines[6], HasSubstr("csm: 6 of 6 groups fitted (4 with an error)"));
}

TEST_F(BatchTest, WhatEndsTheRunIsOneLineWithStatusTwoBeforeAnyFit) {
    writeText(file("long.csv"), longFile(groups(2)));
    writeText(file("apart.csv"), "g,year,category,share\na,2001,x,1\nb,2001,x,1\na,2002,x,1\n");
    writeText(file("short.csv"), "g,year,category,share\na,2001,x\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string data = file("long.csv").string();
    // The messages are fragments to be found in the one line printed. --part is tried just outside
    // both ends of its range, with 0 and 4 of 3.
    const std::vector<Case> cases = {
        {{"csm", data, "--by", "regio"}, "regio"},
        {{"csm", file("apart.csv").string(), "--by", "g"}, "apart.csv:4:"},
        {{"csm", file("short.csv").string(), "--by", "g"}, "short.csv:2:"},
        {{"csm", data, "--by", "region", "--plot", file("p.svg").string()}, "--plot-dir"},
        {{"csm", data, "--by", "region", "--resume"}, "--resume needs --summary FILE"},
        {{"csm", data, "--by", "region", "--part", "0/3"}, "--part needs I/N"},
        {{"csm", data, "--by", "region", "--part", "4/3"}, "--part needs I/N"},
        {{"csm", data, "--by", "region,region"}, "--by names the column 'region' twice"},
        {{"csm", data, "--by", "region", "--conf", "2"}, "Confidence level"},
        {{"mlr", data, "--by", "region", "--at", "2030"}, "--ahead"},
        {{"csm", data, "--summary", file("s.csv").string()}, "--summary goes with --by"},
        {{"csm", data, "--by", "region", "--plot-dir", file("none").string()}, "is not a folder"},
        {{"compare", data, "--by", "region", "--csv", file("c.csv").string()}, "--summary FILE has a line per group"},
        {{"compare", data, "--summary", file("s.csv").string()}, "--summary goes with --by"},
    };
    for (const Case& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args) << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
        // A single line break means a single line of error text, with no usage text or second
        // complaint after it.
        EXPECT_EQ(std::ranges::count(r.err, '\n'), 1) << r.err;
    }
}

TEST_F(BatchTest, PlotsOneFilePerGroupInsideTheFolderWhateverTheKey) {
    // This file is in the wide layout, with a column per category, unlike the long ones above.
    // Used as it stands for a file name, the key ../up would lead out of the plot folder.
    writeText(file("keys.csv"),
              "region,year,a,b\n"
              "north,2001,0.5,0.5\nnorth,2002,0.45,0.55\nnorth,2003,0.4,0.6\n"
              "../up,2001,0.5,0.5\n../up,2002,0.45,0.55\n../up,2003,0.4,0.6\n");
    // The folder has to exist before the run, since --plot-dir refuses a missing one.
    fs::create_directory(file("plots"));
    const CliRun r = run({"mlr", file("keys.csv").string(), "--by", "region", "--plot-dir", file("plots").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file("plots"))) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order. After sorting, the name with '_' comes before
    // "north.svg", as '_' precedes the lower-case letters in ASCII.
    std::ranges::sort(names);
    ASSERT_EQ(names.size(), 2u);
    // The two dots and the slash of ../up each become '_', and 16 hexadecimal digits follow. A key
    // that needs no replacement, such as north, keeps its plain name.
    EXPECT_THAT(names[0], ::testing::MatchesRegex("___up-[0-9a-f]{16}\\.svg"));
    EXPECT_EQ(names[1], "north.svg");
    EXPECT_THAT(contentOf(file("plots") / "north.svg"), HasSubstr("region north"));
    // Looks at the parent of the plot folder, not inside it, because that is where ../up.svg would
    // have landed.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_NE(entry.path().extension(), ".svg") << "outside the folder: " << entry.path();
    }
}

}  // namespace
}  // namespace calyndra::cli
