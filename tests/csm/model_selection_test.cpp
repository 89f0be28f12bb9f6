/*
 * Checks by small worked numbers the arithmetic for weighing memory lengths against each other:
 * parameter counts, the years they call for, AIC and BIC, and the years a series really offers.
 */
#include "csm/model_selection.hpp"

#include "numerics/check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace calyndra::csm {
namespace {

TEST(ModelSelectionTest, CountsFreeParametersAndTheYearsThatPinThemDown) {
    struct Case {
        std::uint32_t K, m;
        std::uint64_t parameters;  // K^(m+2) - 1
        std::uint64_t years;       // (K^(m+2) - 1) / (K - 1)
    };
    // For K = 3, m = 1 that is 3^3 - 1 = 26 parameters over 26 / 2 = 13 years. With K = 1 the
    // quotient would be 0 / 0, so the last row fixes both counts at 0.
    const Case cases[] = {
        {2, 0, 3, 3}, {3, 0, 8, 4}, {3, 1, 26, 13}, {3, 2, 80, 40}, {2, 3, 31, 31}, {5, 0, 24, 6}, {1, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("K " + std::to_string(c.K) + ", memory " + std::to_string(c.m));
        EXPECT_EQ(freeParameters(c.K, c.m), c.parameters);
        EXPECT_EQ(yearsToIdentify(c.K, c.m), c.years);
    }
    // 3^11 - 1 = 177146 parameters are refused, not returned.
    EXPECT_THROW(freeParameters(3, 9), numerics::DataException);
}

TEST(ModelSelectionTest, InformationCriteriaOfATinyFit) {
    // K = 2 without memory: 2 transition probabilities and 1 initial share.
    const InformationCriteria c = informationCriteria(1.5, 2, 0, 100.0);
    EXPECT_EQ(c.parameters, 3u);
    EXPECT_EQ(c.surveys, 100.0);
    // The fit value enters doubled: 3 + 6 = 9 here, and about 3 + 13.8 = 16.8 for the BIC.
    EXPECT_DOUBLE_EQ(c.aic, 2.0 * 1.5 + 2.0 * 3);
    EXPECT_DOUBLE_EQ(c.bic, 2.0 * 1.5 + 3 * std::log(100.0));
}

// 2000.2 and 2000.9 share one whole year; 2002 and 2006 drop out for having 0 surveys.
TEST(ModelSelectionTest, ObservedYearsAreTheDistinctWholeYearsWithSurveys) {
    data::SurveySeries series;
    series.times = Eigen::Vector<double, 6>(2000.2, 2000.9, 2002, 2003.5, 2005, 2006);
    series.nbrSurveys = Eigen::Vector<double, 6>(10, 5, 0, 7, 3, 0);
    EXPECT_EQ(observedYears(series), 3u);  // 2000, 2003 and 2005
}

}  // namespace
}  // namespace calyndra::csm
