// The calibration study's engine: the series it draws, how it scores bounds, and a small
// fixed-seed study of the global fit's own bounds whose bands catch bounds far too narrow
// or far too wide.
#include "calibration/basins.hpp"
#include "calibration/scenarios.hpp"
#include "calibration/study.hpp"

#include "csm/state_space.hpp"
#include "support/scoped_logging_off.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace calyndra::calibration {
namespace {

const Scenario& scenario(const std::vector<Scenario>& grid, const std::string& name) {
    for (const Scenario& s : grid) {
        if (s.name == name) {
            return s;
        }
    }
    throw std::logic_error("no scenario " + name);
}

TEST(SimulationTest, SeriesAreSurveysOfTheTruePathAtTheDesignsYears) {
    const std::vector<Scenario> grid = studyScenarios(1);
    const StudyCase& c = scenario(grid, "k3-m0-8y-gaps-n30").studyCase;
    const Eigen::MatrixXd path = sharePath(c.truth, c.design.span());
    ASSERT_EQ(c.design.span(), 14);
    SimulationEngine engine = seriesEngine(c.seed, 3);
    const data::SurveySeries series = simulateSeries(path, c.design, engine);
    ASSERT_EQ(series.periods(), 8);
    for (Eigen::Index j = 0; j < 8; ++j) {
        EXPECT_EQ(series.times[j], c.design.years[static_cast<std::size_t>(j)]);
        // 30 surveys: shares in thirtieths that sum to 1.
        const Eigen::VectorXd counts = 30.0 * series.distribution(j);
        EXPECT_TRUE(counts.isApprox(counts.array().round().matrix(), 1e-12)) << j;
        EXPECT_NEAR(series.distribution(j).sum(), 1.0, 1e-12);
    }
    // A series is a function of the seed and its index alone.
    SimulationEngine again = seriesEngine(c.seed, 3);
    EXPECT_EQ(simulateSeries(path, c.design, again).probabilities, series.probabilities);
    SimulationEngine other = seriesEngine(c.seed, 4);
    EXPECT_NE(simulateSeries(path, c.design, other).probabilities, series.probabilities);
    // Fewer than one survey: the true shares, nothing drawn.
    SurveyDesign thin{{2000, 2002}, {0.5, 0.0}};
    EXPECT_EQ(simulateSeries(path, thin, engine).probabilities.col(1), path.col(2));
    EXPECT_THROW(simulateSeries(path.leftCols(5), c.design, engine), numerics::DataException);
}

TEST(CoverageTest, CountsSharesInsideTheirBoundsByLevelAndHorizon) {
    // Two categories, three fitted years and two years ahead.
    Eigen::MatrixXd truth(2, 5), L(2, 5), U(2, 5);
    truth << 0.5, 0.5, 0.5, 0.5, 0.5,  //
        0.5, 0.5, 0.5, 0.5, 0.5;
    L << 0.4, 0.4, 0.6, 0.4, 0.51,  //
        0.4, 0.4, 0.4, 0.5, 0.3;
    U = L.array() + 0.2;
    Coverage c(2);
    c.score(1, truth, L, U, 3);
    EXPECT_DOUBLE_EQ(c.rate(1, 0), 5.0 / 6.0);  // one fitted share missed
    EXPECT_DOUBLE_EQ(c.rate(1, 1), 1.0);        // a bound equal to the truth holds it
    EXPECT_DOUBLE_EQ(c.rate(1, 2), 0.5);
    EXPECT_DOUBLE_EQ(c.rate(1, 1, 2), 0.75);
    EXPECT_NEAR(c.meanWidth(1, 0, 10), 0.2, 1e-15);
    EXPECT_TRUE(std::isnan(c.rate(0, 0))) << "nothing scored at that level";
    L(0, 0) = std::numeric_limits<double>::quiet_NaN();
    Coverage withNaN(2);
    withNaN.score(0, truth, L, U, 3);
    EXPECT_DOUBLE_EQ(withNaN.rate(0, 0), 4.0 / 6.0) << "a NaN bound holds nothing";
}

TEST(CoverageTest, ItsStandardErrorTakesTheSeriesAsTheDraws) {
    // Three series of one category and four fitted years, holding 4, 2 and 0 of their
    // shares: the rate is 1/2, and each series' count lies 2, 0 and 2 from rate times its
    // cells, so the error is sqrt((4 + 0 + 4) / (3 * 2)) / 4.
    const Eigen::MatrixXd truth = Eigen::MatrixXd::Constant(1, 4, 0.5);
    Coverage total(1);
    for (int inside : {4, 2, 0}) {
        Eigen::MatrixXd L = Eigen::MatrixXd::Constant(1, 4, 0.4);
        L.rightCols(4 - inside).setConstant(0.6);
        Coverage one(1);
        one.score(0, truth, L, (L.array() + 0.2).matrix(), 4);
        one.series = 1;
        total.add(one);
    }
    Coverage failed(1);
    failed.failures = 1;
    total.add(failed);
    EXPECT_DOUBLE_EQ(total.rate(0, 0), 0.5);
    EXPECT_NEAR(total.standardError(0, 0, 0), std::sqrt(8.0 / 6.0) / 4.0, 1e-15);
    // Were the shares the draws, it would be sqrt(0.25 / 12): half as large.
    EXPECT_TRUE(std::isnan(total.standardError(0, 1, 10))) << "no cells ahead";
    Coverage alone(1);
    alone.add(total);
    EXPECT_NEAR(alone.standardError(0, 0, 0), total.standardError(0, 0, 0), 1e-15) << "kept when added on";
    Coverage single(1);
    single.score(0, truth, truth, truth, 4);
    single.series = 1;
    EXPECT_TRUE(std::isnan(single.standardError(0, 0, 0))) << "one series has no spread";
}

TEST(StudyTest, TheGlobalFitsBoundsHoldTheirLevelOnAFixedSeed) {
    // 120 series of two categories, 15 years of 300 surveys: the worksheet's global fit with
    // its own bounds. Pooled over the fitted years and the ten years ahead, the 80% bounds
    // held 75.0% and the 95% bounds 92.3% at this seed (the full study, 200 series: 77-79%
    // and 93-94%). The shares of one series move together, so the rates are only as sure
    // as the series are many: about +-4% here. The bands [68%, 88%] and [88%, 98.5%] hold
    // a calibrated method, and catch bounds 1.45 times too wide (about 94% at 80%, all but
    // 100% at 95%) or as narrow as the staged fit's (60% to 70% ahead).
    const test_support::ScopedLoggingOff quiet;
    StudyCase c = scenario(studyScenarios(120), "k2-m0-15y-n300").studyCase;
    Method worksheet;
    worksheet.name = "worksheet";
    worksheet.options = csm::worksheetOptions(0, 0.95, 0, true, csm::GlobalFitOptions{});
    const Coverage coverage = runStudyCase(c, worksheet).front();
    EXPECT_EQ(coverage.series, 120u);
    EXPECT_EQ(coverage.failures, 0u);
    const double at80 = coverage.rate(0, 0, kMaxHorizon);
    EXPECT_GT(at80, 0.68);
    EXPECT_LT(at80, 0.88);
    EXPECT_GT(coverage.rate(2, 0, kMaxHorizon), 0.88);
    EXPECT_LT(coverage.rate(2, 0, kMaxHorizon), 0.985);
}

TEST(BasinTest, TheFitFromTheTruthEndsInTheBestOptimumWithoutMemoryAndElsewhereWithIt) {
    // 20 series each. Without memory the run from the truth ends in the global fit's own
    // optimum (197 of the full study's 200 series); at memory 1 with three categories it
    // almost never does (4 of 200), and its optimum lies above the best by a rise the 95%
    // region often does not reach (half the series, the median 1.2).
    const test_support::ScopedLoggingOff quiet;
    const std::vector<Scenario> grid = studyScenarios(20);
    const BasinSummary memoryless = truthBasins(scenario(grid, "k3-m0-15y-n300").studyCase);
    ASSERT_EQ(memoryless.series, 20u);
    EXPECT_EQ(memoryless.failures, 0u);
    EXPECT_LT(quantileOf(memoryless.rises, 0.9), kSameOptimumRise);
    const BasinSummary memoryOne = truthBasins(scenario(grid, "k3-m1-11y-n1000").studyCase);
    ASSERT_EQ(memoryOne.series, 20u);
    EXPECT_GT(quantileOf(memoryOne.rises, 0.5), 0.2);
    EXPECT_GT(quantileOf(memoryOne.shareGaps, 0.5), 0.003);
    // The truth's parameters rebuild its chain.
    const KnownChain& truth = scenario(grid, "k3-m1-11y-n1000").studyCase.truth;
    const std::vector<double> theta = chainTheta(truth);
    const csm::StateSpace s(truth.K, truth.m);
    EXPECT_EQ(csm::extendedTransitionMatrix(theta, truth.K, truth.m), truth.T);
    EXPECT_EQ(Eigen::Map<const Eigen::VectorXd>(theta.data() + s.KD, s.D), truth.pi);
}

}  // namespace
}  // namespace calyndra::calibration
