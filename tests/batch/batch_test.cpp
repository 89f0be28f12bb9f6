// The batch runner: a group's numbers are those of its own fit with its own seed, whatever
// the threads, the order of the groups or the groups beside it; a group that fails is a
// row with its error; rows of a table become a series or one line that says what is wrong.
#include "batch/batch.hpp"

#include "support/manufactured_chain.hpp"
#include "support/same_bounds.hpp"
#include "support/scoped_worker_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace calyndra::batch {
namespace {

using test_support::expectSameSharesAndBounds;
using test_support::roundedToPercent;
using test_support::ScopedWorkerThreads;
using test_support::slowChainShares;

// Groups whose shares differ a little from one another, so that each fit is its own.
std::vector<Group> someGroups() {
    // The keys cycle through four regions and switch from "young" to "old" at g = 4, so the seven
    // pairs are distinct: g = 0 is region0/young and g = 4 is region0/old. The tests look results
    // up by key and rely on this.
    std::vector<Group> groups;
    for (int g = 0; g < 7; ++g) {
        Eigen::MatrixXd rows = slowChainShares(10 + g % 3);
        // What column 0 gains column 2 loses, so a row's sum is unchanged before rounding. At g =
        // 6 the shift is 0.024.
        rows.col(0).array() += 0.004 * g;
        rows.col(2).array() -= 0.004 * g;
        Group group;
        group.key = {"region" + std::to_string(g % 4), g < 4 ? "young" : "old"};
        group.line = 2 + 30 * static_cast<std::uint64_t>(g);
        group.rows.series = test_support::yearlySeries(roundedToPercent(rows), 100.0 + 50.0 * g);
        group.rows.categories = {"a", "b", "c"};
        groups.push_back(std::move(group));
    }
    // One whose rows made no series, and one the fit refuses.
    Group failedRows;
    // This group carries an error and no series, so the runner has to pass the message through
    // without fitting.
    failedRows.key = {"broken", "rows"};
    failedRows.rows.error = "line 9: 'x' is not a number in column 'share'";
    groups.push_back(std::move(failedRows));
    // A copy of group 0 with one negative share: the series is there, so the error can only arise
    // in the fit. The new key keeps it apart from the original in the result maps.
    Group negative = groups[0];
    negative.key = {"broken", "fit"};
    negative.rows.series.probabilities(1, 2) = -0.5;
    groups.push_back(std::move(negative));
    return groups;
}

// Settings shared by the comparisons below. The global options have to be emplaced before a member
// is set through them. The seed here is the batch's base seed, from which groupSeed derives one
// per key.
BatchOptions globalOptions(std::uint32_t memory = 0) {
    BatchOptions options;
    options.chain.memory = memory;
    options.chain.global.emplace();
    options.chain.global->starts = 4;
    options.ahead = 3;
    options.seed = 7;
    return options;
}

std::map<GroupKey, GroupResult> runAll(std::vector<Group> groups, const BatchOptions& options) {
    VectorGroupSource source(std::move(groups));
    std::map<GroupKey, GroupResult> results;
    // The callback fills the map without a lock, so it counts on results being handed over one at
    // a time. The map's pair copies the key before the result is moved into it. A repeated key
    // would be dropped by emplace and show up as a count below summary.groups.
    const BatchSummary summary =
        runBatch(source, options, [&](GroupResult result) { results.emplace(result.key, std::move(result)); });
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(summary.groups, results.size());
    return results;
}

// Compares exactly, without a tolerance, since the same seed must give the same bits. The ASSERT
// lines guard the dereferences below them; a fatal failure leaves only this helper, so the
// caller's loop goes on to the next group.
void expectSameNumbers(const GroupResult& a, const GroupResult& b) {
    ASSERT_EQ(a.error, b.error);
    EXPECT_EQ(a.seed, b.seed);
    EXPECT_EQ(a.fitError, b.fitError);
    ASSERT_EQ(a.chain.has_value(), b.chain.has_value());
    if (a.chain) {
        EXPECT_EQ(a.chain->transitionMatrix, b.chain->transitionMatrix);
        EXPECT_EQ(a.chain->initialDistribution, b.chain->initialDistribution);
        expectSameSharesAndBounds(*a.chain, *b.chain);
    }
    ASSERT_EQ(a.regression.has_value(), b.regression.has_value());
    if (a.regression) {
        expectSameSharesAndBounds(*a.regression, *b.regression);
    }
}

// Runs the batch once, then repeats each good group's fit directly through the csm functions and
// asks for identical numbers. someGroups() builds the same groups on every call, so the second
// call supplies the inputs that the first handed over to the runner.
TEST(BatchRunner, AGroupsNumbersAreThoseOfItsOwnFitWithItsOwnSeed) {
    const BatchOptions options = globalOptions();
    const std::map<GroupKey, GroupResult> results = runAll(someGroups(), options);
    ASSERT_EQ(results.size(), 9u);
    for (const Group& group : someGroups()) {
        const GroupResult& result = results.at(group.key);
        if (group.rows.error) {
            EXPECT_EQ(result.error, group.rows.error);
            continue;
        }
        // The group with the negative share: its error must name the cause, and no half-finished
        // chain may come with it.
        if (group.key[1] == "fit") {
            ASSERT_TRUE(result.error);
            EXPECT_NE(result.error->find("negative"), std::string::npos) << *result.error;
            EXPECT_FALSE(result.chain);
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so the empty error of a
        // good group is not dereferenced.
        ASSERT_TRUE(result.ok()) << *result.error;
        // The single-series fit as the command line's csm runs it, with the group's seed.
        csm::ChainFitOptions fitOptions = options.chain;
        fitOptions.global->seed = groupSeed(options.seed, group.key);
        csm::ChainBoundsOptions bounds;
        // The periods count the observed years as well as those ahead: group 0 has 10 years and
        // ahead is 3, so 13. Other bounds settings keep their defaults, as globalOptions leaves
        // options.bounds alone; a test that set them would have to set them here too.
        bounds.periods = static_cast<std::uint64_t>(group.rows.series.periods()) + options.ahead;
        csm::ChainFit fit = csm::fitChain(group.rows.series, fitOptions);
        const csm::ChainResult direct = csm::chainResult(fit, csm::extrapolateChain(fit, bounds));
        EXPECT_EQ(result.chain->transitionMatrix, direct.transitionMatrix);
        EXPECT_EQ(result.chain->shares, direct.shares);
        EXPECT_EQ(result.chain->lower, direct.lower);
        EXPECT_EQ(result.chain->upper, direct.upper);
        EXPECT_EQ(result.chain->diagnostics->kktResidual, direct.diagnostics->kktResidual);
        EXPECT_EQ(result.categories, group.rows.categories);
        // The criterion adds a penalty for the parameters to twice the fit error, so it must lie
        // strictly above that term. The size of the penalty is not checked.
        EXPECT_GT(result.aic, 2.0 * result.fitError);
    }
}

TEST(BatchRunner, ResultsDoNotDependOnThreadsOrderOrTheOtherGroups) {
    struct Case {
        const char* name;
        Model model;
    };
    for (const Case& c : {Case{"chain", Model::Chain}, Case{"regression", Model::Regression}}) {
        SCOPED_TRACE(c.name);
        BatchOptions options = globalOptions();
        options.model = c.model;
        std::map<GroupKey, GroupResult> reference;
        {
            // The inner block ends the one-thread setting before the three-thread one below
            // begins, so the two scopes do not overlap.
            const ScopedWorkerThreads one(1);
            reference = runAll(someGroups(), options);
        }
        std::vector<Group> reversed = someGroups();
        std::ranges::reverse(reversed);
        std::vector<Group> fewer = someGroups();
        // Drops the first three good groups and keeps six: four that fit and the two that fail.
        // The survivors now sit at other positions, so a seed taken from the position instead of
        // the key would show.
        fewer.erase(fewer.begin(), fewer.begin() + 3);
        const ScopedWorkerThreads three(3);
        for (const auto& variant : {someGroups(), reversed, fewer}) {
            for (const auto& [key, result] : runAll(variant, options)) {
                // Looks the reference up by key because positions differ between the variants;
                // at() throws if a result carries a key the reference run did not have.
                expectSameNumbers(result, reference.at(key));
            }
        }
    }
}

// With three workers a later group can finish before an earlier one, yet the results must arrive
// in source order, failed groups included.
TEST(BatchRunner, HandsTheGroupsOutInTheSourcesOrder) {
    const ScopedWorkerThreads three(3);
    BatchOptions options;
    std::vector<GroupKey> keys;
    for (const Group& group : someGroups()) {
        keys.push_back(group.key);
    }
    VectorGroupSource source(someGroups());
    std::vector<GroupKey> order;
    std::vector<std::uint64_t> progress;
    const BatchSummary summary = runBatch(
        source, options, [&](GroupResult result) { order.push_back(result.key); },
        [&](std::uint64_t done) { progress.push_back(done); });
    EXPECT_EQ(order, keys);
    // The two are the group without a series and the one with the negative share; a failure is
    // counted and does not stop the run.
    EXPECT_EQ(summary.failed, 2u);
    ASSERT_FALSE(progress.empty());
    // Only the last progress value is pinned: it must reach all nine groups, failed ones included.
    // The steps before it are left open.
    EXPECT_EQ(progress.back(), keys.size());
}

TEST(BatchRunner, OptionsAreCheckedBeforeAnyGroupIsRead) {
    struct ThrowingSource : GroupSource {
        // Reading a group throws a different exception type from the one expected, so a check made
        // only after the first read would fail the test.
        std::optional<Group> next() override { throw std::logic_error("read"); }
    } source;
    BatchOptions options;
    options.bounds.confLevel = 1.5;
    EXPECT_THROW(runBatch(source, options, [](GroupResult) {}), numerics::DataException);
    // Starts from fresh options so that the 1.5 set above cannot cause the second exception. The
    // regression takes its level from options.confLevel, not from options.bounds.
    options = BatchOptions{};
    options.model = Model::Regression;
    options.confLevel = 0.0;
    EXPECT_THROW(runBatch(source, options, [](GroupResult) {}), numerics::DataException);
}

TEST(GroupKeys, SeedsAndPartsDependOnTheKeyAlone) {
    // Pinned: a seed that changed would change every published batch result.
    EXPECT_EQ(groupHash({"north", "young"}), 0x736b384c1d9034a6ull);
    EXPECT_EQ(groupSeed(42, {"north", "young"}), 0x1ccf0a25cf68359bull);
    // Both keys join to "abc", so the hash has to take in where one field ends and the next
    // begins.
    EXPECT_NE(groupSeed(42, {"ab", "c"}), groupSeed(42, {"a", "bc"}));
    EXPECT_NE(groupSeed(42, {"north"}), groupSeed(43, {"north"}));
    std::set<std::uint64_t> seeds;
    for (int g = 0; g < 1000; ++g) {
        const GroupKey key{"g" + std::to_string(g)};
        seeds.insert(groupSeed(42, key));
        // Parts are numbered from 1. A key must fall in exactly one of the five, so that separate
        // runs of the parts cover the groups with no gap and no overlap.
        int parts = 0;
        for (std::uint64_t part = 1; part <= 5; ++part) {
            parts += inPart(key, part, 5) ? 1 : 0;
        }
        EXPECT_EQ(parts, 1) << key[0];
    }
    // The set drops duplicates, so a size of 1000 means that no two keys shared a seed.
    EXPECT_EQ(seeds.size(), 1000u);
}

// Rows of a table as the readers hand them over.
TEST(GroupSeriesBuilder, BuildsTheSeriesFromRowsInAnyOrder) {
    GroupSeriesBuilder longRows(RowValues::Shares, false);
    longRows.addLong(5, 2002, "rent", 0.4, 300);
    longRows.addLong(2, 2001, "own", 0.7, 200);
    longRows.addLong(3, 2001, "rent", 0.3, 200);
    longRows.addLong(4, 2002, "own", 0.6, 300);
    const GroupSeriesBuilder::Built built = longRows.build();
    ASSERT_FALSE(built.error) << *built.error;
    EXPECT_EQ(built.categories, (std::vector<std::string>{"rent", "own"}));
    EXPECT_EQ(built.series.times, Eigen::Vector2d(2001, 2002));
    // Rows follow the categories and columns the times: rent 0.3 then 0.4, own 0.7 then 0.6.
    EXPECT_EQ(built.series.probabilities, (Eigen::Matrix2d() << 0.3, 0.4, 0.7, 0.6).finished());
    EXPECT_EQ(built.series.nbrSurveys, Eigen::Vector2d(200, 300));
    EXPECT_TRUE(built.warnings.empty());

    GroupSeriesBuilder counts(RowValues::Counts, false, {"own", "rent"});
    // Wide values are matched by position to the categories given to the constructor. Counts also
    // supply the surveys: 30 + 10 = 40, and the shares are 30/40 and 10/40.
    counts.addWide(2, 2001, std::vector<double>{30, 10});
    const GroupSeriesBuilder::Built fromCounts = counts.build();
    ASSERT_FALSE(fromCounts.error);
    EXPECT_EQ(fromCounts.series.probabilities, Eigen::Vector2d(0.75, 0.25));
    EXPECT_EQ(fromCounts.series.nbrSurveys, Eigen::VectorXd::Constant(1, 40.0));

    GroupSeriesBuilder percent(RowValues::Shares, true, {"own", "rent"});
    // 70 and 20 sum to 90, which earns a warning and not an error. The shares are divided by 100
    // and not rescaled to sum to 1.
    percent.addWide(2, 2001, std::vector<double>{70, 20});
    const GroupSeriesBuilder::Built fromPercent = percent.build();
    EXPECT_EQ(fromPercent.series.probabilities, Eigen::Vector2d(0.7, 0.2));
    EXPECT_EQ(fromPercent.series.nbrSurveys, Eigen::VectorXd::Ones(1));  // one survey per time, as without the column
    ASSERT_EQ(fromPercent.warnings.size(), 1u);
    EXPECT_EQ(fromPercent.warnings[0],
              "the shares of 1 of 1 observations do not sum to 100 (line 2: 90); the fits take the shares as they are");
}

TEST(GroupSeriesBuilder, RowsThatDisagreeMakeTheGroupsErrorNamingTheLine) {
    using Rows = std::function<void(GroupSeriesBuilder&)>;
    struct Case {
        const char* name;
        RowValues values;
        // Each case feeds its rows to a fresh builder. Adding bad rows does not throw; the error
        // comes out of build().
        Rows rows;
        const char* error;
    };
    const Case cases[] = {
        {"nothing", RowValues::Shares, [](GroupSeriesBuilder&) {}, "no observations"},
        {"a share twice", RowValues::Shares,
         [](GroupSeriesBuilder& b) {
             b.addLong(2, 2001, "own", 0.5);
             b.addLong(7, 2001, "own", 0.6);
         },
         "line 7: a second share for category 'own' at time 2001 (the first is on line 2)"},
        {"a category missing in a year", RowValues::Shares,
         [](GroupSeriesBuilder& b) {
             b.addLong(2, 2001, "own", 0.5);
             b.addLong(3, 2002, "own", 0.5);
             b.addLong(4, 2002, "rent", 0.5);
         },
         "line 2: no share for category 'rent' at time 2001 (the group has it at other times)"},
        {"surveys that differ within a year", RowValues::Shares,
         [](GroupSeriesBuilder& b) {
             b.addLong(2, 2001, "own", 0.5, 100);
             b.addLong(3, 2001, "rent", 0.5, 120);
         },
         "line 3: surveys 120 at time 2001, where line 2 gives 100"},
        {"counts that sum to 0", RowValues::Counts,
         [](GroupSeriesBuilder& b) {
             b.addLong(2, 2001, "own", 0);
             b.addLong(3, 2001, "rent", 0);
         },
         "line 2: the counts at time 2001 sum to 0"},
        {"a time that is no number", RowValues::Shares,
         [](GroupSeriesBuilder& b) { b.addLong(4, std::numeric_limits<double>::infinity(), "own", 1); },
         "line 4: the time inf is not a finite number"},
        {"the reader's own error comes first", RowValues::Shares,
         [](GroupSeriesBuilder& b) {
             b.fail("line 3: 'x' is not a number in column 'share'");
             // These two rows repeat a category at one time, an error in itself, so the case shows
             // that the reader's message wins over it.
             b.addLong(4, 2001, "own", 0.5);
             b.addLong(5, 2001, "own", 0.5);
         },
         "line 3: 'x' is not a number in column 'share'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupSeriesBuilder builder(c.values, false);
        c.rows(builder);
        // The fallback text turns a missing error into a readable mismatch.
        EXPECT_EQ(builder.build().error.value_or("(none)"), c.error);
    }
    GroupSeriesBuilder wide(RowValues::Shares, false, {"own", "rent"});
    wide.addWide(2, 2001, std::vector<double>{0.5, 0.5});
    // Both rows are complete and sum to 1, but a time may have only one wide row; the message
    // speaks of the row, not of a single share.
    wide.addWide(3, 2001, std::vector<double>{0.4, 0.6});
    EXPECT_EQ(wide.build().error.value_or("(none)"), "line 3: a second row for time 2001 (the first is on line 2)");
}

}  // namespace
}  // namespace calyndra::batch
