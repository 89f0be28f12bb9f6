/*
 * Checks how three worksheet arguments, the times, the distributions and the survey counts, become
 * one survey series. Distributions are turned from rows into columns, and omitted counts become
 * ones. Reading comes before any comparison of lengths, so with several faults in the input the
 * first one in that order decides the message.
 */
#include "addin/survey_input.hpp"

#include "numerics/check.hpp"
#include "support/worksheet_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::addin {
namespace {

using platform::XlfOper;
using test_support::numberRange;

// Valid inputs shared by the tests, so that a failing case differs from a good call only in the
// arguments it replaces.
const XlfOper kThreeTimes = numberRange({{2000.0}, {2001.0}, {2002.0}});
// Three distributions over K = 2 categories, one per worksheet row.
const XlfOper kThreeDistributions = numberRange({{0.1, 0.9}, {0.2, 0.8}, {0.3, 0.7}});

// The 3 by 2 range becomes a 2 by 3 matrix, one column per time. Times are given as a row and
// counts as a column to show that their orientation does not matter.
TEST(ReadSurveySeriesTest, WorksheetRowsBecomeColumnsOfTheSeries) {
    const data::SurveySeries series = readSurveySeries(numberRange({{2000.0, 2001.0, 2002.0}}), kThreeDistributions,
                                                       numberRange({{10.0}, {20.0}, {30.0}}));
    EXPECT_EQ(series.dimension(), 2U);
    EXPECT_EQ(series.periods(), 3);
    EXPECT_EQ(series.probabilities, Eigen::MatrixXd(Eigen::MatrixXd{{0.1, 0.2, 0.3}, {0.9, 0.8, 0.7}}));
    EXPECT_EQ(series.times, Eigen::VectorXd(Eigen::VectorXd{{2000.0, 2001.0, 2002.0}}));
    EXPECT_EQ(series.nbrSurveys, Eigen::VectorXd(Eigen::VectorXd{{10.0, 20.0, 30.0}}));
}

// The ones are as many as the times, so the later length check passes.
TEST(ReadSurveySeriesTest, OmittedSurveyCountsMeanOneSurveyPerTime) {
    const data::SurveySeries series = readSurveySeries(kThreeTimes, kThreeDistributions, XlfOper::missing());
    EXPECT_EQ(series.nbrSurveys, Eigen::VectorXd::Ones(3));
}

struct FailureCase {
    const char* name;
    XlfOper times;
    XlfOper probabilities;
    XlfOper nbrSurveys;
    std::string message;
};

// The three reads come first, in argument order, so their errors pass unchanged; the
// survey-count check comes before the distribution-count check.
TEST(ReadSurveySeriesTest, ChecksInOrderWithTheirMessages) {
    // Both ranges have an acceptable shape and one bad cell, so they fail on converting that cell
    // and not on their layout.
    const XlfOper nilInRange = XlfOper::fromRows({{XlfOper::number(1.0)}, {XlfOper::empty()}});
    const XlfOper errorInRange = XlfOper::fromRows({{XlfOper::number(0.5), XlfOper::error(platform::XlErrorCode::NA)}});
    // Several rows hold more than one fault to pin the order. In "counts before distributions" 3
    // times meet 2 counts and 1 distribution, and the counts are reported. With nothing observed
    // all lengths are 0 and agree, so only the separate check for no data can refuse it; 0 times
    // with 2 distributions is still a mismatch.
    const std::vector<FailureCase> cases = {
        {"two survey counts", kThreeTimes, kThreeDistributions, numberRange({{1.0, 1.0}}),
         "3 times but 2 survey numbers"},
        {"four distributions", kThreeTimes, numberRange({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}),
         XlfOper::missing(), "3 times but 4 probability distributions"},
        {"counts before distributions", kThreeTimes, numberRange({{0.5, 0.5}}), numberRange({{1.0, 1.0}}),
         "3 times but 2 survey numbers"},
        {"nothing observed", XlfOper::missing(), XlfOper::missing(), XlfOper::missing(), "No observed data"},
        {"empty cells", XlfOper::empty(), XlfOper::empty(), XlfOper::missing(), "No observed data"},
        {"distributions without times", XlfOper::missing(), numberRange({{0.5, 0.5}, {0.5, 0.5}}), XlfOper::missing(),
         "0 times but 2 probability distributions"},
        {"times not a vector", numberRange({{1.0, 2.0}, {3.0, 4.0}}), kThreeDistributions, XlfOper::missing(),
         "Expecting a vector range"},
        {"times before shares", nilInRange, errorInRange, XlfOper::text("x"), "parameter is nil Conversion to Double"},
        {"shares before counts", kThreeTimes, errorInRange, XlfOper::text("x"),
         "parameter is error Conversion to Double"},
        {"conversion error in counts", kThreeTimes, kThreeDistributions, XlfOper::text("x"),
         "Cannot convert text \"x\" to a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { readSurveySeries(c.times, c.probabilities, c.nbrSurveys); },
                    ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(c.message)));
    }
    // The loop above accepts any runtime_error; this pins the narrower type for missing data.
    EXPECT_THROW(readSurveySeries(XlfOper::missing(), XlfOper::missing(), XlfOper::missing()), numerics::DataException);
}

}  // namespace
}  // namespace calyndra::addin
