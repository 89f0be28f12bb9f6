// MLREstimator: the fit (perfect data, an independent maximum-likelihood reference, the
// degenerate series), its log record and messages, and fitAndExtrapolate with its bounds.
#include "mlr/estimator.hpp"

#include "mlr/covariance.hpp"
#include "mlr/objective.hpp"
#include "numerics/check.hpp"
#include "series_fixtures.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::mlr {
namespace {

using fixtures::logisticSeries;
using fixtures::makeSeries;
using fixtures::modelWith;
using fixtures::timeScale;
using fixtures::vec;
using test_support::LogCapture;

// Series that the model fits exactly: SLSQP stops on the flat bottom of the objective within
// about 1e-10 of the exact coefficients (slopes, and intercepts per unit of time), which moves
// a share by about as much; 1e-8 leaves two orders of margin.
constexpr double kExactFitTol = 1e-8;
// The value of an exact fit is what remains of the cancellation between C and the weighted
// log-likelihood, sums of size up to sum_t n_t log K: a few hundred ulps of that size.
constexpr double kExactFitValueTolPerSurvey = 1e-13;
// Agreement with the independent reference fit below (Newton's method on centred times, score
// below 1e-12). With raw years the intercepts and slopes are strongly correlated (intercept
// about -2000 x slope) and SLSQP stops about 2e-8 (relative) from the exact coefficients; the
// covariance and the bounds inherit that.
constexpr double kReferenceRelTol = 1e-7;

double relativeDifference(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

TEST(MLREstimatorTest, PerfectLogisticDataIsFittedExactly) {
    struct Case {
        const char* what;
        std::vector<double> A, B, times, counts;
    };
    const Case cases[] = {
        {"two categories, small times", {0.4}, {-0.3}, {0, 1, 2, 3, 4, 5}, {10, 10, 10, 10, 10, 10}},
        {"three categories, years",
         {-39.5, 60.8},
         {0.02, -0.03},
         {2000, 2002, 2005, 2009, 2010},
         {100, 250, 80, 40, 60}},
        {"four categories, unequal counts, uneven times",
         {0.2, -1.0, 0.7},
         {0.15, 0.3, -0.2},
         {-2.0, 0.0, 0.5, 3.0},
         {1, 1000, 20, 3}},
    };
    for (const auto& c : cases) {
        const MLRModel truth = modelWith(c.A, c.B);
        const data::SurveySeries series = logisticSeries(truth, c.times, c.counts);
        MLRModel model(truth.dim());
        const double value = MLREstimator(model).fit(series);
        EXPECT_NEAR(value, 0.0, kExactFitValueTolPerSurvey * series.nbrSurveys.sum()) << c.what;
        Eigen::VectorXd fitted(truth.dim());
        Eigen::VectorXd expected(truth.dim());
        for (double t : c.times) {
            model.probabilities(t, fitted);
            truth.probabilities(t, expected);
            EXPECT_LT((fitted - expected).cwiseAbs().maxCoeff(), kExactFitTol) << c.what << ", t = " << t;
        }
        // Intercepts are the lines' values at t = 0, far from year times: their error scales with t.
        for (Eigen::Index k = 0; k < model.M(); ++k) {
            EXPECT_NEAR(model.B()[k], truth.B()[k], kExactFitTol) << c.what << ", slope " << k;
            EXPECT_NEAR(model.A()[k], truth.A()[k], kExactFitTol * timeScale(series)) << c.what << ", intercept " << k;
        }
    }
}

// Reference, computed once by a separate program: the maximum-likelihood fit of these counts
// by Newton's method on centred times in double arithmetic (score below 1e-12), mapped back
// to raw times; covariance = inverse expected information; bounds by the delta method on the
// log-probabilities with z = 1.959963984540054.
struct Reference {
    data::SurveySeries series =
        makeSeries({1990, 1995, 2000, 2005, 2010},
                   {{0.50, 0.30, 0.20}, {0.46, 0.31, 0.23}, {0.40, 0.33, 0.27}, {0.37, 0.31, 0.32}, {0.30, 0.34, 0.36}},
                   {120, 80, 150, 100, 60});
    double value = 0.1278294724585099;
    std::vector<double> theta{-56.993479600933334, -108.53526045322855, 0.02838134230970766, 0.05407040384150582};
    double C[4][4] = {
        {1033.3941103928162, 461.1591658096872, -0.5170280478582573, -0.23080229485142645},
        {461.15916580968724, 1165.060330685434, -0.2308038410590843, -0.5826954736966407},
        {-0.5170280478582573, -0.23080384105908427, 0.00025868237926225456, 0.00011551456794445948},
        {-0.23080229485142648, -0.5826954736966407, 0.0001155145679444595, 0.00029143351858769624},
    };
    Eigen::VectorXd times = vec({2015.0, 2020.0});
    double predicted[2][3] = {{0.2679513549862774, 0.32561985301995017, 0.4064287919937724},
                              {0.22788604723504957, 0.3191552226649439, 0.4529587301000066}};
    double lower[2][3] = {{0.1884548370700614, 0.23292516567086882, 0.3017001261073144},
                          {0.14188995235337595, 0.20578025568990518, 0.3178489934066156}};
    double upper[2][3] = {{0.3809821480585819, 0.45520323394577095, 0.5475117464908226},
                          {0.3660023113904417, 0.49499431232025043, 0.6455002703480018}};
};

TEST(MLREstimatorTest, AgreesWithAnIndependentMaximumLikelihoodFit) {
    const Reference ref;
    MLRModel model(3);
    Eigen::MatrixXd predicted;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
    const double value = MLREstimator(model).fitAndExtrapolate(ref.series, ref.times, 0.95, predicted, lower, upper);

    EXPECT_LT(relativeDifference(value, ref.value), kReferenceRelTol) << value;
    for (Eigen::Index k = 0; k < 4; ++k) {
        EXPECT_LT(relativeDifference(model.parameters()[k], ref.theta[static_cast<std::size_t>(k)]), kReferenceRelTol)
            << "coefficient " << k << ": " << model.parameters()[k];
    }
    const Eigen::MatrixXd C = coefficientCovariance(model, ref.series.times, ref.series.nbrSurveys);
    for (Eigen::Index r = 0; r < 4; ++r) {
        for (Eigen::Index c = 0; c < 4; ++c) {
            EXPECT_LT(relativeDifference(C(r, c), ref.C[r][c]), kReferenceRelTol) << "C(" << r << ", " << c << ")";
        }
    }
    ASSERT_EQ(predicted.rows(), 3);
    ASSERT_EQ(predicted.cols(), 2);
    for (Eigen::Index j = 0; j < 2; ++j) {
        for (Eigen::Index i = 0; i < 3; ++i) {
            EXPECT_LT(relativeDifference(predicted(i, j), ref.predicted[j][i]), kReferenceRelTol) << i << ", " << j;
            EXPECT_LT(relativeDifference(lower(i, j), ref.lower[j][i]), kReferenceRelTol) << i << ", " << j;
            EXPECT_LT(relativeDifference(upper(i, j), ref.upper[j][i]), kReferenceRelTol) << i << ", " << j;
        }
    }
    // At the optimum the intercept scores sum_t n_t (P_kt - p_k) vanish: the fitted shares
    // reproduce the observed totals, to the reference tolerance per survey.
    MLRObjectiveFunction f(model, ref.series);
    std::vector<double> grad(4);
    f.evaluate({model.parameters().begin(), model.parameters().end()}, grad);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_LT(std::abs(grad[k]), kReferenceRelTol * ref.series.nbrSurveys.sum()) << "intercept score " << k;
    }
}

// Shares on another scale (percentages, or rows that sum to 2) have the same optimum: the
// fit error is the same likelihood weighed S times. SLSQP, fed a gradient that takes the row
// sums as 1, stops short on them; the fit must still end there.
TEST(MLREstimatorTest, SharesOnAnotherScaleReachTheSameOptimum) {
    const Reference ref;
    for (const double scale : {2.0, 100.0}) {
        data::SurveySeries scaled = ref.series;
        scaled.probabilities *= scale;
        MLRModel model(3);
        MLREstimator(model).fit(scaled);
        for (Eigen::Index k = 0; k < 4; ++k) {
            EXPECT_LT(relativeDifference(model.parameters()[k], ref.theta[static_cast<std::size_t>(k)]), 1e-6)
                << "scale " << scale << ", coefficient " << k << ": " << model.parameters()[k];
        }
        MLRObjectiveFunction f(model, scaled);
        EXPECT_LE(newtonStep(f, {model.parameters().begin(), model.parameters().end()}).stationarity.newtonDecrease,
                  kStationaryDecrease)
            << "scale " << scale;
    }
}

// The Newton decrease is what the fit error can still lose: far from the optimum it is about
// the gap to the optimum's value, and at the reference optimum nothing.
TEST(MLRStationarityTest, TheNewtonDecreaseMeasuresTheGapToTheOptimum) {
    const Reference ref;
    MLRModel model(3);
    MLRObjectiveFunction f(model, ref.series);
    std::vector<double> noGradient;
    const Stationarity atOptimum = newtonStep(f, ref.theta).stationarity;
    EXPECT_LE(atOptimum.newtonDecrease, 1e-12);
    // A point one standard error off in the first intercept, the others following as they
    // correlate (C e_0 / sqrt(C_00), at Mahalanobis distance 1): the quadratic model is
    // good there, so the decrease matches the gap (about 1/2) within a few percent.
    std::vector<double> off = ref.theta;
    for (std::size_t k = 0; k < 4; ++k) {
        off[k] += ref.C[k][0] / std::sqrt(ref.C[0][0]);
    }
    const double gap = f.evaluate(off, noGradient) - ref.value;
    const Stationarity there = newtonStep(f, off).stationarity;
    EXPECT_GT(there.newtonDecrease, kStationaryDecrease);
    EXPECT_NEAR(there.newtonDecrease, gap, 0.05 * gap);
    EXPECT_GT(there.largestGradient, atOptimum.largestGradient);
}

TEST(MLREstimatorTest, MoreSurveysNarrowTheBoundsAroundAnUnchangedPrediction) {
    // Doubling every count leaves the fit where it is, doubles the information and so halves
    // the covariance and shrinks every half-width h = ln(upper / p) by sqrt(2).
    const Reference ref;
    data::SurveySeries doubled = ref.series;
    doubled.nbrSurveys *= 2.0;
    Eigen::MatrixXd predicted[2], lower[2], upper[2];
    MLRModel once(3);
    MLRModel twice(3);
    MLREstimator(once).fitAndExtrapolate(ref.series, ref.times, 0.95, predicted[0], lower[0], upper[0]);
    MLREstimator(twice).fitAndExtrapolate(doubled, ref.times, 0.95, predicted[1], lower[1], upper[1]);

    EXPECT_LT((predicted[1] - predicted[0]).cwiseAbs().maxCoeff(), kExactFitTol);
    const Eigen::MatrixXd C1 = coefficientCovariance(once, ref.series.times, ref.series.nbrSurveys);
    const Eigen::MatrixXd C2 = coefficientCovariance(twice, doubled.times, doubled.nbrSurveys);
    EXPECT_TRUE(C2.isApprox(C1 / 2, kReferenceRelTol)) << C2 << "\nhalf of\n" << C1;
    for (Eigen::Index j = 0; j < predicted[0].cols(); ++j) {
        for (Eigen::Index i = 0; i < 3; ++i) {
            EXPECT_LT(lower[0](i, j), predicted[0](i, j));
            EXPECT_GT(upper[0](i, j), predicted[0](i, j));
            EXPECT_GT(lower[1](i, j), lower[0](i, j)) << i << ", " << j;
            EXPECT_LT(upper[1](i, j), upper[0](i, j)) << i << ", " << j;
            const double h1 = std::log(upper[0](i, j) / predicted[0](i, j));
            const double h2 = std::log(upper[1](i, j) / predicted[1](i, j));
            EXPECT_NEAR(h1 / h2, std::sqrt(2.0), kReferenceRelTol) << i << ", " << j;
        }
    }
}

TEST(MLREstimatorTest, RefusesInputsItsArithmeticCannotHonourBeforeFitting) {
    // Each of these gave NaN, a zero covariance, bounds set by the counts alone or a fit error
    // far below zero; now a message, and no optimizer runs.
    const std::vector<std::vector<double>> shares = {{0.5, 0.5}, {0.6, 0.4}, {0.55, 0.45}};
    struct Case {
        const char* what;
        data::SurveySeries series;
        std::vector<double> extrapolation;
        std::string message;
    };
    const Case cases[] = {
        {"times near 1e300",
         makeSeries({1e300, 1.0000001e300, 1.0000002e300}, shares, {10, 10, 10}),
         {2005},
         "MLR: the time at index 0 is 1e+300; times must lie within -1e+100 to 1e+100"},
        {"an extrapolation time of 1e308",
         makeSeries({2000, 2001, 2002}, shares, {10, 10, 10}),
         {2005, -1e308},
         "MLR: the extrapolation time at index 1 is -1e+308; times must lie within -1e+100 to 1e+100"},
        {"a single time",
         makeSeries({2020}, {{0.2, 0.8}}, {50}),
         {2020},
         "MLR: every observation with surveys is at time 2020; the slopes need surveys at two or more distinct "
         "times"},
        {"all times equal, counts of 1e20",
         makeSeries({2020, 2020, 2020}, shares, {1e20, 1e20, 1e20}),
         {2020},
         "The survey count at time 2020 is 1e+20; survey counts must be at most 1e+12, beyond which rounding "
         "swamps the fit error"},
        {"surveys at one of three times",
         makeSeries({2000, 2001, 2002}, shares, {0, 10, 0}),
         {2005},
         "MLR: every observation with surveys is at time 2001; the slopes need surveys at two or more distinct "
         "times"},
        {"all counts zero",
         makeSeries({2000, 2001, 2002}, shares, {0, 0, 0}),
         {2005},
         "Every survey count is 0, so there is nothing to fit"},
        {"a share of 1e308",
         makeSeries({2000, 2001, 2002}, {{0.5, 0.5}, {1e308, 0.4}, {0.55, 0.45}}, {10, 10, 10}),
         {2005},
         "The share of category 1 at time 2001 is 1e+308; shares must be at most 1e+100"},
        // One year's span at the year 1e9: the raw-time design is singular to double precision.
        {"times far from 0 for their span",
         makeSeries({1e9, 1e9 + 1, 1e9 + 2}, shares, {10, 10, 10}),
         {1e9},
         "MLR: the times span 2 but lie as far as 1e+09 from 0; the span must be at least 1/10000 of that distance "
         "for the fit in raw times to keep its precision (measure the times from a nearer origin)"},
    };
    for (const auto& c : cases) {
        MLRModel model(2);
        Eigen::MatrixXd predicted;
        Eigen::MatrixXd lower;
        Eigen::MatrixXd upper;
        LogCapture log;
        try {
            MLREstimator(model).fitAndExtrapolate(c.series, vec(c.extrapolation), 0.95, predicted, lower, upper);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const numerics::DataException& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
        EXPECT_TRUE(log.records().empty()) << c.what << ": the optimizer ran";
    }
}

TEST(MLREstimatorTest, TimesAtTheSpreadLimitKeepTheirPrecision) {
    // A span of 2 at 2e4 (offset 1e4 times the span) fits the same shares and slope as at 0.
    const MLRModel truth = modelWith({0.4}, {-0.3});
    const data::SurveySeries near = logisticSeries(truth, {0, 1, 2}, {10, 10, 10});
    data::SurveySeries far = near;
    far.times.array() += 2e4 - 2;
    MLRModel nearModel(2);
    MLRModel farModel(2);
    MLREstimator(nearModel).fit(near);
    MLREstimator(farModel).fit(far);
    EXPECT_NEAR(farModel.B()[0], nearModel.B()[0], 1e-6);
    EXPECT_NEAR(farModel.probability(1, 2e4), nearModel.probability(1, 2), 1e-6);
}

TEST(MLREstimatorTest, SingleCategoryNeedsNoOptimizer) {
    const data::SurveySeries series = makeSeries({2000, 2001, 2001}, {{1.0}, {1.0}, {1.0}}, {3, 4, 5});
    MLRModel model(1);
    Eigen::MatrixXd predicted;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
    LogCapture log;
    const double value =
        MLREstimator(model).fitAndExtrapolate(series, vec({1990.0, 2050.0}), 0.95, predicted, lower, upper);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(predicted, Eigen::MatrixXd::Ones(1, 2));
    EXPECT_EQ(lower, Eigen::MatrixXd::Ones(1, 2));
    EXPECT_EQ(upper, Eigen::MatrixXd::Ones(1, 2));
    // Only the estimator's own record: no optimizer ran to report a status.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].severity, boost::log::trivial::trace);

    // No slope to estimate: one time is enough.
    const data::SurveySeries oneTime = makeSeries({2000}, {{1.0}}, {3});
    EXPECT_EQ(MLREstimator(model).fit(oneTime), 0.0);
}

TEST(MLREstimatorTest, LogsTheEstimationTimeAndTheFinalValue) {
    const MLRModel truth = modelWith({0.4}, {-0.3});
    const data::SurveySeries series = logisticSeries(truth, {0, 1, 2}, {5, 5, 5});
    MLRModel model(2);
    LogCapture log;
    const double value = MLREstimator(model).fit(series);
    const auto records = log.records();
    ASSERT_FALSE(records.empty());
    // The optimizer adapter may report its ending first; the estimator's record is last.
    const auto& last = records.back();
    EXPECT_EQ(last.severity, boost::log::trivial::trace);
    std::ostringstream printedValue;
    printedValue << value;
    const std::string prefix = "MLR estimation time in ms: ";
    const std::string separator = ", return norm ";
    ASSERT_EQ(last.message.rfind(prefix, 0), 0u) << last.message;
    const std::size_t at = last.message.find(separator);
    ASSERT_NE(at, std::string::npos) << last.message;
    const std::string milliseconds = last.message.substr(prefix.size(), at - prefix.size());
    EXPECT_GE(std::stod(milliseconds), 0.0) << last.message;
    EXPECT_EQ(last.message.substr(at + separator.size()), printedValue.str());
}

TEST(MLREstimatorTest, PredictsAtTheGivenTimesInTheirOrder) {
    const MLRModel truth = modelWith({0.4, -0.2}, {-0.3, 0.1});
    const data::SurveySeries series = logisticSeries(truth, {0, 1, 2, 3}, {5, 5, 5, 5});
    MLRModel model(3);
    const Eigen::VectorXd times = vec({30.0, -10.0, 2.5});
    Eigen::MatrixXd predicted;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
    MLREstimator(model).fitAndExtrapolate(series, times, 0.95, predicted, lower, upper);
    ASSERT_EQ(predicted.cols(), 3);
    Eigen::VectorXd p(3);
    for (Eigen::Index j = 0; j < 3; ++j) {
        model.probabilities(times[j], p);
        EXPECT_EQ(predicted.col(j), p) << "time " << times[j];
        EXPECT_TRUE((lower.col(j).array() < p.array()).all() && (upper.col(j).array() > p.array()).all())
            << "time " << times[j];
    }
}

TEST(MLREstimatorTest, WithoutExtrapolationTimesNoBoundsAreNeeded) {
    const data::SurveySeries series = makeSeries({0, 1}, {{0.2, 0.8}, {0.4, 0.6}});
    MLRModel model(2);
    Eigen::MatrixXd predicted;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
    // The confidence level is not used, so not checked either.
    EXPECT_NO_THROW(MLREstimator(model).fitAndExtrapolate(series, Eigen::VectorXd(), 7.0, predicted, lower, upper));
    EXPECT_EQ(predicted.rows(), 2);
    EXPECT_EQ(predicted.cols(), 0);
    EXPECT_EQ(lower.cols(), 0);
    EXPECT_EQ(upper.cols(), 0);
}

TEST(MLREstimatorTest, BadConfidenceLevelFailsBeforeFitting) {
    const data::SurveySeries series = makeSeries({0, 1}, {{0.2, 0.8}, {0.4, 0.6}});
    MLRModel model(2);
    Eigen::MatrixXd predicted;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
    try {
        MLREstimator(model).fitAndExtrapolate(series, vec({2.0}), 1.5, predicted, lower, upper);
        FAIL() << "confLevel 1.5 accepted";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Condition not met");
    }
    EXPECT_EQ(model.parameters(), Eigen::VectorXd::Zero(2));
}

TEST(MLREstimatorTest, SeriesThatDoNotFitTheModelAreInternalErrors) {
    struct Case {
        const char* what;
        std::uint32_t K;
        data::SurveySeries series;
        std::string message;
    };
    data::SurveySeries shortTimes = makeSeries({0, 1, 2}, {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}});
    shortTimes.times.conservativeResize(2);
    data::SurveySeries shortCounts = makeSeries({0, 1, 2}, {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}});
    shortCounts.nbrSurveys.conservativeResize(1);
    const Case cases[] = {
        {"K differs from the rows", 3, makeSeries({0, 1}, {{0.5, 0.5}, {0.5, 0.5}}), "Expected 3 but actual 2"},
        {"times differ from the distributions", 2, shortTimes, "Expected 2 but actual 3"},
        {"survey counts differ from the times", 2, shortCounts, "Expected 3 but actual 1"},
    };
    for (const auto& c : cases) {
        MLRModel model(c.K);
        try {
            MLREstimator(model).fit(c.series);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::domain_error& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
    }
}

TEST(MLREstimatorTest, ValuesThatMakeNoLikelihoodAreInputErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> times;
        std::vector<std::vector<double>> shares;
        std::vector<double> counts;
        std::string message;
    };
    const Case cases[] = {
        {{0, 1},
         {{0.5, 0.5}, {1.2, -0.2}},
         {1, 1},
         "MLR: the share of category 1 at index 1 is -0.2; shares must be finite and not negative"},
        {{0, 1},
         {{nan, 0.5}, {0.5, 0.5}},
         {1, 1},
         "MLR: the share of category 0 at index 0 is nan; shares must be finite and not negative"},
        {{0, 1},
         {{0.5, 0.5}, {0.5, 0.5}},
         {1, -3},
         "MLR: the survey count at index 1 is -3; survey counts must be finite and not negative"},
        {{0, 1},
         {{0.5, 0.5}, {0.5, 0.5}},
         {inf, 1},
         "MLR: the survey count at index 0 is inf; survey counts must be finite and not negative"},
        {{0, inf}, {{0.5, 0.5}, {0.5, 0.5}}, {1, 1}, "MLR: the time at index 1 is inf; times must be finite numbers"},
    };
    for (const auto& c : cases) {
        MLRModel model(2);
        try {
            MLREstimator(model).fit(makeSeries(c.times, c.shares, c.counts));
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const numerics::DataException& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace calyndra::mlr
