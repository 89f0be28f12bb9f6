// The observed-data record: its construction messages and the year grid.
#include "data/survey_series.hpp"

#include "numerics/check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::data {
namespace {

// Builds small series from literal times, share rows and survey counts, then checks how they are
// stored, which values are refused and how they are spread over a grid of whole years.
// Construction comes first in every path but one, and the share checks and the year grid work on
// its result. The grid function returns a new series and also fills an index that maps each
// observation to its grid column. Helpers turn a data exception into its text, or a fixed phrase
// when nothing is thrown, so tables of cases can compare strings.
Eigen::VectorXd vec(std::initializer_list<double> values) {
    Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double x : values) {
        v[i++] = x;
    }
    return v;
}

// T x K rows as the worksheet holds them; row t is 0.1 * (t + 1) in every category.
Eigen::MatrixXd rows(Eigen::Index T, Eigen::Index K) {
    Eigen::MatrixXd m(T, K);
    for (Eigen::Index t = 0; t < T; ++t) {
        for (Eigen::Index k = 0; k < K; ++k) {
            // Entry (1, 2) is 0.2 + 0.02 = 0.22. At the sizes used here all entries differ, so a
            // transposed or shifted copy cannot pass as equal. The rows do not sum to one, which
            // construction accepts.
            m(t, k) = 0.1 * static_cast<double>(t + 1) + 0.01 * static_cast<double>(k);
        }
    }
    return m;
}

// Only a data exception becomes text; an exception of another type leaves the helper and fails the
// test.
std::string constructionError(const Eigen::VectorXd& times, const Eigen::MatrixXd& distributionRows,
                              const Eigen::VectorXd& nbrSurveys) {
    try {
        SurveySeries::fromObservations(times, distributionRows, nbrSurveys);
    } catch (const numerics::DataException& e) {
        return e.what();
    }
    return "no error";
}

// Three rows of two categories are not square, so swapping dimension and periods would show. An
// empty count vector means one survey per time.
TEST(SurveySeriesTest, HoldsDistributionsAsColumnsAndDefaultsSurveyCountsToOne) {
    const Eigen::MatrixXd worksheet = rows(3, 2);
    const SurveySeries s = SurveySeries::fromObservations(vec({2000, 2001, 2002}), worksheet, Eigen::VectorXd());
    EXPECT_EQ(s.dimension(), 2u);
    EXPECT_EQ(s.periods(), 3);
    for (Eigen::Index t = 0; t < 3; ++t) {
        EXPECT_EQ(s.distribution(t), worksheet.row(t).transpose()) << "column " << t;
    }
    EXPECT_EQ(s.nbrSurveys, Eigen::VectorXd::Ones(3));
}

TEST(SurveySeriesTest, ConstructionMessagesInTheirOrder) {
    struct Case {
        Eigen::VectorXd times;
        Eigen::MatrixXd rows;
        Eigen::VectorXd surveys;
        std::string message;
    };
    // An empty count vector is not a length mismatch, since it stands for the default. The last
    // two cases fix the order of the later checks: no times with two rows is reported as a
    // mismatch, and only when both are empty does the message say there is no data.
    const Case cases[] = {
        {vec({1, 2, 3}), rows(3, 2), vec({5, 5}), "3 times but 2 survey numbers"},
        {vec({1, 2, 3}), rows(4, 2), Eigen::VectorXd(), "3 times but 4 probability distributions"},
        // The survey-count check comes first.
        {vec({1, 2, 3}), rows(4, 2), vec({5, 5}), "3 times but 2 survey numbers"},
        {Eigen::VectorXd(), Eigen::MatrixXd(), Eigen::VectorXd(), "No observed data"},
        {Eigen::VectorXd(), rows(2, 3), Eigen::VectorXd(), "0 times but 2 probability distributions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constructionError(c.times, c.rows, c.surveys), c.message);
    }
}

// checkSharesAndCounts' message for three yearly rows of two categories, or "accepted".
std::string sharesAndCountsError(const Eigen::MatrixXd& distributionRows, const Eigen::VectorXd& surveys) {
    try {
        // The times are fixed, so the middle row is the one that messages call time 2001.
        checkSharesAndCounts(SurveySeries::fromObservations(vec({2000, 2001, 2002}), distributionRows, surveys));
    } catch (const numerics::DataException& e) {
        return e.what();
    }
    return "accepted";
}

// Reads the first two values of each inner list, so every row must hold at least two.
Eigen::MatrixXd shareRows(std::initializer_list<std::initializer_list<double>> values) {
    Eigen::MatrixXd m(static_cast<Eigen::Index>(values.size()), 2);
    Eigen::Index t = 0;
    for (const auto& row : values) {
        m.row(t++) = Eigen::RowVector2d(*row.begin(), *(row.begin() + 1));
    }
    return m;
}

TEST(SurveySeriesTest, SharesAndCountsWithinWhatTheFitsHonour) {
    const Eigen::MatrixXd exact = shareRows({{0.5, 0.5}, {0.6, 0.4}, {0.55, 0.45}});
    struct Case {
        const char* what;
        Eigen::MatrixXd rows;
        Eigen::VectorXd surveys;
        std::string message;
    };
    // The totals probe both sides of the limit: 4e11 + 3e11 + 3e11 is exactly 1e12 and passes,
    // while 6e11 + 6e11 + 1 fails although each count alone is allowed. Messages name the time
    // rather than the index and number categories from one, so 1e300 in the first column is
    // category 1. The row 0.333333, 0.666666 misses one by 1e-6, which 1000 surveys turn into a
    // thousandth of a survey.
    const Case cases[] = {
        {"survey sizes", exact, vec({1000, 800, 1200}), "accepted"},
        {"counts up to their total's limit", exact, vec({4e11, 3e11, 3e11}), "accepted"},
        {"one count of 1e18", exact, vec({10, 1e18, 10}),
         "The survey count at time 2001 is 1e+18; survey counts must be at most 1e+12, beyond which rounding "
         "swamps the fit error"},
        {"one count near the largest double", exact, vec({10, 8e307, 10}),
         "The survey count at time 2001 is 8e+307; survey counts must be at most 1e+12, beyond which rounding "
         "swamps the fit error"},
        {"counts adding up past the limit", exact, vec({6e11, 6e11, 1}),
         "The survey counts add up to 1200000000001; their total must be at most 1e+12, beyond which rounding "
         "swamps the fit error"},
        {"no surveys at all", exact, vec({0, 0, 0}), "Every survey count is 0, so there is nothing to fit"},
        // Rounded to six decimals, as the examples are; weighted, far below one survey.
        {"shares off by rounding", shareRows({{0.333333, 0.666666}, {0.6, 0.4}, {0.55, 0.45}}), vec({1000, 1, 1}),
         "accepted"},
        {"whole percents with one survey each", shareRows({{0.33, 0.66}, {0.6, 0.41}, {0.55, 0.45}}), vec({1, 1, 1}),
         "accepted"},
        {"a share of 1e300", shareRows({{0.5, 0.5}, {1e300, 0.4}, {0.55, 0.45}}), vec({1, 1, 1}),
         "The share of category 1 at time 2001 is 1e+300; shares must be at most 1e+100"},
        // Shares need not sum to 1: such a row only weighs more or less in the fit.
        {"percentages", shareRows({{50, 50}, {60, 40}, {55, 45}}), vec({1, 1, 1}), "accepted"},
        {"a category left out", shareRows({{0.5, 0.5}, {0.6, 0.4}, {0.55, 0.0}}), vec({1000, 1000, 1000}), "accepted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sharesAndCountsError(c.rows, c.surveys), c.message) << c.what;
    }
}

TEST(SurveySeriesTest, DimensionIsZeroWithoutEntries) {
    SurveySeries s;
    // Categories are rows and times are columns, so this matrix has three rows but no entries; the
    // dimension must be 0, not 3.
    s.probabilities.resize(3, 0);
    EXPECT_EQ(s.dimension(), 0u);
}

// The constant count of 7 makes years without an observation stand out, because those carry 0.
SurveySeries seriesAt(const Eigen::VectorXd& times) {
    return SurveySeries::fromObservations(times, rows(times.size(), 3), Eigen::VectorXd::Constant(times.size(), 7.0));
}

// Year 2002 has no observation: its column repeats the shares of 2001 and its count is 0. The
// index 0, 1, 3 skips that column, so observations can still be found on the grid.
TEST(YearGridTest, FillsGapYearsWithTheLastDistributionAndNoWeight) {
    const SurveySeries s = seriesAt(vec({2000, 2001, 2003}));
    std::vector<std::uint64_t> yearIndex;
    const SurveySeries g = toYearGrid(s, yearIndex);
    ASSERT_EQ(g.periods(), 4);
    EXPECT_EQ(g.times, vec({2000, 2001, 2002, 2003}));
    EXPECT_EQ(g.distribution(2), s.distribution(1));
    EXPECT_EQ(g.distribution(3), s.distribution(2));
    EXPECT_EQ(g.nbrSurveys, vec({7, 7, 0, 7}));
    EXPECT_EQ(yearIndex, (std::vector<std::uint64_t>{0, 1, 3}));
}

// An empty index tells the caller that grid and observations coincide, so no mapping is needed.
TEST(YearGridTest, ConsecutiveYearsGiveAnUnchangedCopy) {
    const SurveySeries s = seriesAt(vec({2000, 2001, 2002}));
    std::vector<std::uint64_t> yearIndex;
    const SurveySeries g = toYearGrid(s, yearIndex);
    EXPECT_EQ(g.probabilities, s.probabilities);
    EXPECT_EQ(g.times, s.times);
    EXPECT_TRUE(yearIndex.empty());
}

// The span from 2000 to 2003 gives four columns, but each step of 1.5 years advances only one, so
// the observations land in columns 0, 1 and 2. Column 3 keeps equal shares of 1/3 and a count of
// 0.
TEST(YearGridTest, FractionalTimeLeavesAnUnreachedUniformColumn) {
    const SurveySeries s = seriesAt(vec({2000, 2001.5, 2003}));
    std::vector<std::uint64_t> yearIndex;
    const SurveySeries g = toYearGrid(s, yearIndex);
    ASSERT_EQ(g.periods(), 4);
    EXPECT_EQ(yearIndex, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(g.distribution(3), Eigen::VectorXd::Constant(3, 1.0 / 3.0));
    EXPECT_EQ(g.nbrSurveys[3], 0.0);
    EXPECT_EQ(g.times, vec({2000, 2001, 2002, 2003}));
}

TEST(YearGridTest, RejectsBadTimesBeforeAllocating) {
    struct Case {
        Eigen::VectorXd times;
        std::string message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The begin and end message appears where the span holds fewer years than there are
    // observations: 2000 to 2001 is two years for three times. Otherwise the steps are checked,
    // and the index names the observation a step starts from: 2003 to 2002 fails at index 1, and a
    // NaN at index 1 already fails at index 0. The finite-number message concerns the first and
    // last time.
    const Case cases[] = {
        {vec({2000, 2000}), "Wrong begin and end years"},
        {vec({2000, 2002, 2001}), "Wrong begin and end years"},
        {vec({2000, 2003, 2002, 2005}), "Bad year number increment at index 1"},
        // Last far before first: the span would be negative.
        {vec({2000, 1990}), "Wrong begin and end years"},
        {vec({2000, 1999.5}), "Wrong begin and end years"},
        // A long step forward and then back must not write past the grid.
        {vec({2000, 2010, 2003}), "Bad year number increment at index 1"},
        {vec({2000, std::nan(""), 2003}), "Bad year number increment at index 0"},
        {vec({2000, 1e12, 2005}), "Bad year number increment at index 1"},
        {vec({std::nan(""), 2003}), "Observation times must be finite numbers"},
        {vec({2000, inf}), "Observation times must be finite numbers"},
        {vec({0, 5e6}), "Observation times span more than 1000000 years"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint64_t> yearIndex;
        try {
            toYearGrid(seriesAt(c.times), yearIndex);
            ADD_FAILURE() << "no error for " << c.times.transpose();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.times.transpose();
        }
    }
}

TEST(YearGridTest, LeavesItsInputUnchanged) {
    // The gap of two years makes the grid differ from its source, so this takes the path that
    // fills columns rather than the plain copy.
    const SurveySeries s = seriesAt(vec({2000, 2003}));
    const SurveySeries before = s;
    std::vector<std::uint64_t> yearIndex;
    toYearGrid(s, yearIndex);
    EXPECT_EQ(s.probabilities, before.probabilities);
    EXPECT_EQ(s.nbrSurveys, before.nbrSurveys);
    EXPECT_EQ(s.times, before.times);
}

}  // namespace
}  // namespace calyndra::data
