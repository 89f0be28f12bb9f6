// MLRModel: construction, probabilities and log-probabilities, and their behaviour far out
// in the tails where the textbook softmax overflows.
#include "mlr/model.hpp"

#include "series_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::mlr {
namespace {

using fixtures::modelWith;

// Used as a time below, where any slope times t that slips into the result would show up as NaN or
// as a share driven to 0 or 1.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The overflow-safe form and the textbook softmax round differently: each exp carries an
// argument error of about |x| ulps, with |x| up to about 10 here.
constexpr double kFormulaRelTol = 1e-13;
// Probabilities summing to one: K additions of values in [0, 1], a few ulps.
constexpr double kSumTol = 8 * std::numeric_limits<double>::epsilon();

// Textbook reference for the tests: exp of each linear predictor divided by their sum. Nothing is
// shifted before exp, so a predictor above about 709 overflows and gives inf / inf = NaN; call it
// only with moderate predictors. With A = {0.5, -1}, B = {0, 0} the predictors are 0, 0.5, -1, the
// sum is about 3.017 and the shares are about 0.331, 0.547, 0.122.
std::vector<double> softmax(const MLRModel& model, double t) {
    // Category 0 is the reference with predictor 0 and has no coefficients, so entry k of A and B
    // belongs to category k + 1.
    std::vector<double> eta{0.0};
    for (Eigen::Index k = 0; k < model.M(); ++k) {
        eta.push_back(model.A()[k] + model.B()[k] * t);
    }
    double sum = 0.0;
    for (double e : eta) {
        sum += std::exp(e);
    }
    std::vector<double> p;
    for (double e : eta) {
        p.push_back(std::exp(e) / sum);
    }
    return p;
}

// The message is checked as well as the type, hence try/catch; FAIL covers the case where nothing
// is thrown.
TEST(MLRModelTest, ZeroCategoriesFailTheDimensionCheck) {
    try {
        MLRModel model(0);
        FAIL() << "a model with K = 0 was created";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Condition \"Dimension positive\" not met");
    }
}

TEST(MLRModelTest, NewModelHasZeroCoefficientsAndEqualShares) {
    const MLRModel model(4);
    EXPECT_EQ(model.dim(), 4u);
    EXPECT_EQ(model.M(), 3u);
    // Two coefficients for each category but the reference: 2 * (4 - 1) = 6.
    EXPECT_EQ(model.parameters(), Eigen::VectorXd::Zero(6));
    Eigen::VectorXd p(4);
    model.probabilities(2024.0, p);
    EXPECT_EQ(p, Eigen::VectorXd::Constant(4, 0.25));
}

// Four different values, so swapped or interleaved blocks would fail.
TEST(MLRModelTest, ParametersAreInterceptsThenSlopes) {
    const MLRModel model = modelWith({1.0, 2.0}, {3.0, 4.0});
    EXPECT_EQ(model.A(), fixtures::vec({1.0, 2.0}));
    EXPECT_EQ(model.B(), fixtures::vec({3.0, 4.0}));
}

TEST(MLRModelTest, TwoCategoriesFollowTheLogisticCurve) {
    // The curve crosses one half at t = 40 / 0.02 = 2000; at 1990 the predictor is -0.2 and the
    // share of category 1 about 0.450.
    const MLRModel model = modelWith({-40.0}, {0.02});
    for (double t : {1990.0, 2000.0, 2010.0, 2025.5}) {
        const double expected = 1.0 / (std::exp(-(-40.0 + 0.02 * t)) + 1.0);
        EXPECT_NEAR(model.probability(1, t), expected, kFormulaRelTol * expected) << "t = " << t;
        EXPECT_NEAR(model.probability(0, t), 1.0 - expected, kFormulaRelTol) << "t = " << t;
    }
}

TEST(MLRModelTest, AgreesWithTheSoftmaxOfTheLinearPredictors) {
    const MLRModel model = modelWith({0.5, -1.25, 2.0}, {0.3, 0.1, -0.4});
    Eigen::VectorXd p(4);
    Eigen::VectorXd logP(4);
    for (double t : {-3.0, 0.0, 1.5, 4.0, 10.0}) {
        model.probabilities(t, p);
        model.logProbabilities(t, logP);
        const std::vector<double> expected = softmax(model, t);
        for (std::uint32_t i = 0; i < 4; ++i) {
            const double e = expected[i];
            EXPECT_NEAR(p[i], e, kFormulaRelTol * e) << "category " << i << ", t = " << t;
            // The absolute term matters where a share is near 1 and its log near 0: a relative
            // error in the share becomes an absolute error in the log. At t = 10 category 1 has a
            // share of about 0.945 and a log of only about -0.056.
            EXPECT_NEAR(logP[i], std::log(e), kFormulaRelTol * std::abs(std::log(e)) + kFormulaRelTol)
                << "category " << i << ", t = " << t;
            // Exact equality on purpose: the single-category calls must give the same bits as the
            // vector calls.
            EXPECT_EQ(model.probability(i, t), p[i]);
            EXPECT_EQ(model.logProbability(i, t), logP[i]);
        }
    }
}

TEST(MLRModelTest, HugeLinearPredictorsGiveFiniteProbabilitiesSummingToOne) {
    struct Case {
        std::vector<double> A, B;
        double t;
        std::vector<double> limit;  // the exact probabilities, rounded
        const char* what;
    };
    // In each case a share either stays near 0.5 or 1 or underflows to 0. In the third, both
    // predictors are about 5e5, so the reference vanishes and the other two split evenly.
    const Case cases[] = {
        {{800.0, 0.0}, {0.0, 0.0}, 0.0, {0.0, 1.0, 0.0}, "one intercept beyond exp's range"},
        {{-800.0, -900.0}, {0.0, 0.0}, 0.0, {1.0, 0.0, 0.0}, "reference dominates"},
        {{0.0, 0.0}, {0.5, 0.5}, 1e6, {0.0, 0.5, 0.5}, "two equal slopes running away together"},
        {{1.0, 2.0}, {-1e3, 1e3}, 1e4, {0.0, 0.0, 1.0}, "slopes of opposite sign, |eta| = 1e7"},
        {{1e300, 0.0}, {0.0, 0.0}, 5.0, {0.0, 1.0, 0.0}, "an intercept near the largest double"},
    };
    for (const auto& c : cases) {
        const MLRModel model = modelWith(c.A, c.B);
        Eigen::VectorXd p(3);
        Eigen::VectorXd logP(3);
        model.probabilities(c.t, p);
        model.logProbabilities(c.t, logP);
        EXPECT_TRUE(p.allFinite()) << c.what << ": " << p.transpose();
        EXPECT_NEAR(p.sum(), 1.0, kSumTol) << c.what;
        for (Eigen::Index i = 0; i < 3; ++i) {
            EXPECT_NEAR(p[i], c.limit[static_cast<std::size_t>(i)], kSumTol) << c.what << ", category " << i;
            // Where p is a normal number its log must be the log-probability; where it
            // underflowed the log-probability is very negative or -inf, never NaN.
            if (p[i] > std::numeric_limits<double>::min()) {
                EXPECT_NEAR(logP[i], std::log(p[i]), kSumTol) << c.what << ", category " << i;
            } else {
                // The smallest normal double, about 2.2e-308, has a log of about -708.4, so -700
                // leaves some room. A NaN fails too, since it compares false.
                EXPECT_LT(logP[i], -700.0) << c.what << ", category " << i;
            }
        }
    }
}

TEST(MLRModelTest, ZeroSlopesLeaveTheTimeOut) {
    // 0 * inf would be NaN; with the time term left out the shares are the intercepts' softmax.
    const MLRModel model = modelWith({0.5, -1.0}, {0.0, 0.0});
    // The reference is taken at time 0 because softmax() multiplies slope by time itself and would
    // return NaN at infinity; with zero slopes each finite time gives the same shares.
    const std::vector<double> expected = softmax(model, 0.0);
    Eigen::VectorXd p(3);
    Eigen::VectorXd logP(3);
    for (double t : {kInf, -kInf}) {
        model.probabilities(t, p);
        model.logProbabilities(t, logP);
        for (Eigen::Index i = 0; i < 3; ++i) {
            const double e = expected[static_cast<std::size_t>(i)];
            EXPECT_NEAR(p[i], e, kFormulaRelTol * e) << "t = " << t << ", category " << i;
            EXPECT_NEAR(logP[i], std::log(e), kFormulaRelTol) << "t = " << t << ", category " << i;
        }
    }
}

// With K = 1 there are no coefficients, so even an infinite time must give exactly 1 and a log of
// exactly 0.
TEST(MLRModelTest, SingleCategoryAlwaysPredictsOne) {
    const MLRModel model(1);
    EXPECT_EQ(model.parameters().size(), 0);
    for (double t : {-1e308, 0.0, 2030.0, kInf}) {
        EXPECT_EQ(model.probability(0, t), 1.0) << "t = " << t;
        EXPECT_EQ(model.logProbability(0, t), 0.0) << "t = " << t;
    }
}

TEST(MLRModelTest, MisSizedArgumentsAreInternalErrors) {
    MLRModel model(3);
    Eigen::VectorXd tooLong(4);
    EXPECT_THROW(model.probabilities(0.0, tooLong), std::domain_error);
    EXPECT_THROW(model.logProbabilities(0.0, tooLong), std::domain_error);
    // K = 3 needs 2 * (3 - 1) = 4 coefficients, so 3 are refused; likewise category 3 below is one
    // past the last valid index, 2.
    EXPECT_THROW(model.setParameters(std::vector<double>(3, 0.0)), std::domain_error);
    EXPECT_THROW(static_cast<void>(model.probability(3, 0.0)), std::domain_error);
    EXPECT_THROW(static_cast<void>(model.logProbability(3, 0.0)), std::domain_error);
}

}  // namespace
}  // namespace calyndra::mlr
