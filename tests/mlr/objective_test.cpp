// fitKL: its constant, its gradient against central differences, and the least-squares
// starting point with every rule of its scan.
#include "mlr/objective.hpp"

#include "series_fixtures.hpp"
#include "support/finite_differences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace calyndra::mlr {
namespace {

using fixtures::differenceSteps;
using fixtures::logisticSeries;
using fixtures::makeSeries;
using fixtures::modelWith;
using fixtures::SeriesAtPoint;
using test_support::asRow;
using test_support::centralDifferences;
using test_support::DifferenceTolerance;
using test_support::matchesDifferences;

// f is a difference of two sums of size about sum_t n_t; at a perfect fit only the rounding
// of those sums remains, a few ulps of each term.
constexpr double kPerfectFitTolPerSurvey = 1e-14;
// Central differences with a step of 1e-5 in the scaled coordinate have a truncation error
// of about 1e-10 relative to the curvature; rounding of f at that step adds about 1e-11.
// Both stay far below 1e-6 of the largest entry of the gradient's group, which bounds them.
constexpr double kDifferenceStep = 1e-5;
constexpr DifferenceTolerance kGradientTol{.truncation = 1e-6, .evaluation = 0.0};
// The least-squares line through exactly linear log-odds, recovered up to the rounding of
// the log-odds and of the 2 x 2 closed-form inverse at times of size 10.
constexpr double kLineTol = 1e-12;

std::vector<double> thetaOf(const MLRModel& model) { return {model.parameters().begin(), model.parameters().end()}; }

double valueAt(MLRObjectiveFunction& f, const std::vector<double>& theta) {
    std::vector<double> noGradient;
    return f.evaluate(theta, noGradient);
}

TEST(MLRObjectiveTest, PerfectFitHasValueZero) {
    const MLRModel truth = modelWith({0.5, -39.2}, {-0.01, 0.02});
    const std::vector<double> counts{120, 80, 1500, 60, 95};
    const data::SurveySeries series = logisticSeries(truth, {1990, 1995, 2000, 2007.5, 2012}, counts);
    MLRModel model(3);
    MLRObjectiveFunction f(model, series);
    EXPECT_NEAR(valueAt(f, thetaOf(truth)), 0.0, kPerfectFitTolPerSurvey * series.nbrSurveys.sum());
    EXPECT_LT(f.constant(), 0.0);
}

TEST(MLRObjectiveTest, ValueAtZeroCoefficientsIsTheDivergenceFromEqualShares) {
    // With theta = 0 every p_i = 1/K, so f = sum_t n_t sum_{i: P_it > 0} P_it log(K P_it):
    // zero shares add nothing, to the value or to C.
    const data::SurveySeries series =
        makeSeries({0, 1, 2}, {{0.2, 0.8, 0.0}, {0.0, 0.0, 1.0}, {0.5, 0.25, 0.25}}, {10, 3, 7});
    double expected = 0.0;
    double C = 0.0;
    for (Eigen::Index t = 0; t < 3; ++t) {
        for (Eigen::Index i = 0; i < 3; ++i) {
            const double P = series.probabilities(i, t);
            if (P > 0.0) {
                expected += series.nbrSurveys[t] * P * std::log(3.0 * P);
                C += series.nbrSurveys[t] * P * std::log(P);
            }
        }
    }
    MLRModel model(3);
    MLRObjectiveFunction f(model, series);
    EXPECT_NEAR(f.constant(), C, 1e-14 * std::abs(C));
    EXPECT_NEAR(valueAt(f, std::vector<double>(4, 0.0)), expected, 1e-14 * std::abs(expected));
}

TEST(MLRObjectiveTest, GradientMatchesCentralDifferences) {
    const std::vector<SeriesAtPoint> cases = {
        {"two categories",
         makeSeries({0, 1, 2, 3}, {{0.9, 0.1}, {0.7, 0.3}, {0.6, 0.4}, {0.2, 0.8}}, {5, 1, 2, 8}),
         {0.3, -0.7}},
        {"three categories with zero shares",
         makeSeries({0.5, 1.5, 4}, {{0.0, 0.6, 0.4}, {0.3, 0.0, 0.7}, {0.25, 0.25, 0.5}}, {3, 10, 0.5}),
         {1.2, -0.4, 0.25, 0.6}},
        {"four categories at year times",
         makeSeries({1998, 2003, 2010}, {{0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}, {0.25, 0.25, 0.25, 0.25}},
                    {100, 250, 40}),
         {-20.0, 10.0, 35.0, 0.01, -0.005, -0.0175}},
        {"survey count zero", makeSeries({0, 1}, {{0.5, 0.5}, {0.1, 0.9}}, {0, 4}), {-1.0, 2.0}},
    };
    for (const auto& c : cases) {
        MLRModel model(static_cast<std::uint32_t>(c.series.probabilities.rows()));
        MLRObjectiveFunction f(model, c.series);
        const std::size_t n = c.theta.size();
        std::vector<double> grad(n, 123.0);  // stale contents must not leak into the result
        const double value = f.evaluate(c.theta, grad);
        EXPECT_EQ(value, valueAt(f, c.theta)) << c.what;
        std::vector<double> again(grad);
        f.evaluate(c.theta, again);
        EXPECT_EQ(again, grad) << c.what << ": the gradient accumulated across evaluations";
        // Intercept and slope entries differ in size by about the size of the times: each group
        // is compared against its own largest entry.
        const auto half = static_cast<Eigen::Index>(n / 2);
        const Eigen::Map<const Eigen::VectorXd> g(grad.data(), 2 * half);
        const double interceptScale = std::max(1.0, g.head(half).cwiseAbs().maxCoeff());
        const double slopeScale = std::max(1.0, g.tail(half).cwiseAbs().maxCoeff());
        const auto groupScale = [&](Eigen::Index, Eigen::Index k) { return k >= half ? slopeScale : interceptScale; };
        const auto valueOf = [&](const std::vector<double>& theta) { return valueAt(f, theta); };
        const auto differences = centralDifferences(valueOf, c.theta, differenceSteps(c.series, n, kDifferenceStep));
        EXPECT_TRUE(matchesDifferences(asRow(grad), differences, kGradientTol, groupScale)) << c.what;
    }
}

TEST(MLRObjectiveTest, EvaluationWritesThetaIntoTheModel) {
    const data::SurveySeries series = makeSeries({0, 1}, {{0.2, 0.3, 0.5}, {0.3, 0.3, 0.4}});
    MLRModel model(3);
    MLRObjectiveFunction f(model, series);
    const std::vector<double> theta{1.0, 2.0, 3.0, 4.0};
    valueAt(f, theta);
    EXPECT_EQ(thetaOf(model), theta);
}

struct GuessCase {
    const char* what;
    data::SurveySeries series;
    std::vector<double> expected;
};

TEST(MLRInitialGuessTest, FollowsEveryRuleOfTheScan) {
    // Log-odds exactly linear in t: category 1 has ln(P1/P0) = 0.5 - 0.25 t, category 2 has
    // ln(P2/P0) = -1 + 0.5 t; the line through them is recovered.
    const MLRModel line = modelWith({0.5, -1.0}, {-0.25, 0.5});
    const data::SurveySeries linear = logisticSeries(line, {0, 1, 2.5, 7, 10});

    const std::vector<GuessCase> cases = {
        {"exactly linear log-odds", linear, {0.5, -1.0, -0.25, 0.5}},
        {"category 1 equal to the reference everywhere, category 2 fitted",
         makeSeries({0, 1}, {{0.25, 0.25, 0.5}, {0.2, 0.2, 0.6}}),
         {0.0, std::log(2.0), 0.0, std::log(3.0) - std::log(2.0)}},
        // y = 0, 0, ln 4 at t = 0, 1, 2: slope ln 4 / 2, intercept -ln 4 / 6.
        {"both shares zero counts as equal, not as a zero reference share",
         makeSeries({0, 1, 2}, {{0.0, 0.0}, {0.5, 0.5}, {0.2, 0.8}}),
         {-std::log(4.0) / 6, std::log(4.0) / 2}},
        {"zero share in category 2 leaves it at 0, 0 and still fits category 1",
         makeSeries({0, 1}, {{0.5, 0.25, 0.25}, {0.25, 0.5, 0.0}}),
         {-std::log(2.0), 0.0, 2 * std::log(2.0), 0.0}},
        {"a zero reference share against a positive share zeroes everything",
         makeSeries({0, 1, 2}, {{0.0, 0.6, 0.4}, {0.3, 0.3, 0.4}, {0.2, 0.5, 0.3}}),
         {0.0, 0.0, 0.0, 0.0}},
        {"the zero-reference rule also undoes categories fitted before it",
         makeSeries({0, 1}, {{0.5, 0.25, 0.25}, {0.0, 0.0, 1.0}}),
         {0.0, 0.0, 0.0, 0.0}},
        {"a single time determines no line", makeSeries({2020}, {{0.2, 0.3, 0.5}}), {0.0, 0.0, 0.0, 0.0}},
        {"all times equal determine no line",
         makeSeries({2020, 2020, 2020}, {{0.2, 0.3, 0.5}, {0.1, 0.3, 0.6}, {0.3, 0.3, 0.4}}),
         {0.0, 0.0, 0.0, 0.0}},
        {"a single category has nothing to start", makeSeries({0, 1}, {{1.0}, {1.0}}), {}},
    };
    for (const auto& c : cases) {
        const std::vector<double> guess = initialGuess(c.series);
        ASSERT_EQ(guess.size(), c.expected.size()) << c.what;
        for (std::size_t k = 0; k < guess.size(); ++k) {
            EXPECT_NEAR(guess[k], c.expected[k], kLineTol) << c.what << ", entry " << k;
        }
    }
}

}  // namespace
}  // namespace calyndra::mlr
