// Information and covariance matrices of the MLR coefficients, the predictor covariance and
// the delta-method bounds.
#include "mlr/covariance.hpp"

#include "mlr/objective.hpp"
#include "series_fixtures.hpp"
#include "support/finite_differences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::mlr {
namespace {

using fixtures::differenceSteps;
using fixtures::makeSeries;
using fixtures::modelWith;
using fixtures::SeriesAtPoint;
using fixtures::vec;
using test_support::centralDifferences;
using test_support::DifferenceTolerance;
using test_support::matchesDifferences;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Central differences of the exact gradient with a step of 1e-6 (scaled by the times for
// slopes): truncation about 1e-12, rounding of the gradient over the step about 1e-9. Both
// stay far below 1e-6 of the entry's diagonal scale, which bounds them.
constexpr double kDifferenceStep = 1e-6;
constexpr DifferenceTolerance kHessianTol{.truncation = 1e-6, .evaluation = 0.0};
// Sums of a few products of O(1) numbers, compared after different association orders.
constexpr double kAlgebraRelTol = 1e-13;
// Inverting a well-conditioned (condition number below 1e4) 2 x 2 or 4 x 4 matrix.
constexpr double kInverseRelTol = 1e-11;
// Standard normal quantile at 0.025 and 0.05 (reference values of the quantile function).
constexpr double kZ95 = 1.959963984540054;
constexpr double kZ90 = 1.6448536269514724;

TEST(MLRInformationTest, IsTheHessianOfTheObjective) {
    const std::vector<SeriesAtPoint> cases = {
        {"three categories",
         makeSeries({0, 1, 2.5}, {{0.2, 0.3, 0.5}, {0.3, 0.3, 0.4}, {0.6, 0.1, 0.3}}, {10, 20, 5}),
         {0.4, -0.3, 0.2, -0.5}},
        {"four categories at year times",
         makeSeries({1999, 2004, 2010, 2011},
                    {{0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}, {0.25, 0.25, 0.25, 0.25}, {0.0, 0.5, 0.5, 0.0}},
                    {100, 250, 40, 10}),
         {-20.0, 10.0, 35.0, 0.01, -0.005, -0.0175}},
    };
    for (const auto& c : cases) {
        MLRModel model(static_cast<std::uint32_t>(c.series.probabilities.rows()));
        MLRObjectiveFunction f(model, c.series);
        const std::size_t n = c.theta.size();

        model.setParameters(c.theta);
        const Eigen::MatrixXd I = informationMatrix(model, c.series.times, c.series.nbrSurveys);
        ASSERT_EQ(I.rows(), static_cast<Eigen::Index>(n)) << c.what;
        EXPECT_EQ(I, I.transpose()) << c.what << ": not exactly symmetric";

        const std::vector<double> steps = differenceSteps(c.series, n, kDifferenceStep);
        const auto gradientAt = [&](const std::vector<double>& theta) {
            std::vector<double> gradient(n);
            f.evaluate(theta, gradient);
            return Eigen::VectorXd(vec(gradient));
        };
        // Entries differ in scale by t^2; compare each against its diagonal scale.
        const auto diagonalScale = [&](Eigen::Index r, Eigen::Index k) { return std::sqrt(I(r, r) * I(k, k)); };
        EXPECT_TRUE(matchesDifferences(I, centralDifferences(gradientAt, c.theta, steps), kHessianTol, diagonalScale))
            << c.what;
    }
}

TEST(MLRInformationTest, TwoCategoriesHaveTheClosedForm) {
    // I = sum_t n p1 (1 - p1) [1 s; s s^2], and C is its inverse when the times differ.
    const MLRModel model = modelWith({0.3}, {-0.2});
    const Eigen::VectorXd times = vec({-1.0, 0.5, 2.0});
    const Eigen::VectorXd counts = vec({4.0, 10.0, 2.5});
    Eigen::Matrix2d expected = Eigen::Matrix2d::Zero();
    for (Eigen::Index t = 0; t < 3; ++t) {
        const double p1 = 1.0 / (std::exp(-(0.3 - 0.2 * times[t])) + 1.0);
        const double w = counts[t] * p1 * (1.0 - p1);
        const double s = times[t];
        expected += w * (Eigen::Matrix2d() << 1.0, s, s, s * s).finished();
    }
    const Eigen::MatrixXd I = informationMatrix(model, times, counts);
    EXPECT_TRUE(I.isApprox(expected, kAlgebraRelTol)) << I << "\nexpected\n" << expected;

    const double det = expected(0, 0) * expected(1, 1) - expected(0, 1) * expected(1, 0);
    const Eigen::Matrix2d inverse =
        (Eigen::Matrix2d() << expected(1, 1), -expected(0, 1), -expected(1, 0), expected(0, 0)).finished() / det;
    const Eigen::MatrixXd C = coefficientCovariance(model, times, counts);
    EXPECT_TRUE(C.isApprox(inverse, kInverseRelTol)) << C << "\nexpected\n" << inverse;
}

TEST(MLRInformationTest, ScalesWithTheSurveyCounts) {
    // Doubling every count doubles I exactly, and the covariance is halved.
    const MLRModel model = modelWith({0.1, -0.4}, {0.3, 0.2});
    const Eigen::VectorXd times = vec({0.0, 1.0, 3.0});
    const Eigen::VectorXd counts = vec({3.0, 7.0, 5.0});
    const Eigen::MatrixXd I = informationMatrix(model, times, counts);
    EXPECT_EQ(informationMatrix(model, times, 2 * counts), 2 * I);
    const Eigen::MatrixXd C = coefficientCovariance(model, times, counts);
    EXPECT_TRUE(coefficientCovariance(model, times, 2 * counts).isApprox(C / 2, kInverseRelTol));
}

TEST(MLRInformationTest, EqualTimesGiveASingularInformationWithoutError) {
    // Intercept and slope cannot be told apart: I has rank M, and the pseudo-inverse keeps
    // only the identified directions instead of failing.
    const MLRModel model = modelWith({0.2}, {0.0});
    const Eigen::VectorXd times = vec({3.0, 3.0});
    const Eigen::VectorXd counts = vec({10.0, 10.0});
    const Eigen::MatrixXd I = informationMatrix(model, times, counts);
    const Eigen::MatrixXd C = coefficientCovariance(model, times, counts);
    EXPECT_TRUE(C.allFinite()) << C;
    EXPECT_TRUE((I * C * I).isApprox(I, kInverseRelTol)) << C;
}

TEST(MLRInformationTest, SingleCategoryHasEmptyMatrices) {
    const MLRModel model(1);
    const Eigen::VectorXd times = vec({0.0, 1.0});
    const Eigen::VectorXd counts = vec({1.0, 1.0});
    EXPECT_EQ(informationMatrix(model, times, counts).size(), 0);
    const Eigen::MatrixXd C = coefficientCovariance(model, times, counts);
    EXPECT_EQ(C.size(), 0);
    EXPECT_EQ(predictorCovariance(C, 5.0).size(), 0);
}

TEST(MLRPredictorCovarianceTest, IsTheVarianceOfTheLinearPredictors) {
    // eta(tau) = A + tau B = L' theta with L = [I_M; tau I_M], so Var(eta) = L' C L.
    std::mt19937 engine(20240611u);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const Eigen::Index M = 3;
    Eigen::MatrixXd root(2 * M, 2 * M);
    for (Eigen::Index i = 0; i < root.size(); ++i) {
        root.data()[i] = uniform(engine);
    }
    const Eigen::MatrixXd C = root * root.transpose();
    for (double tau : {0.0, 1.0, -2.5, 2030.0}) {
        Eigen::MatrixXd L(2 * M, M);
        L << Eigen::MatrixXd::Identity(M, M), tau * Eigen::MatrixXd::Identity(M, M);
        const Eigen::MatrixXd expected = L.transpose() * C * L;
        const Eigen::MatrixXd S = predictorCovariance(C, tau);
        EXPECT_TRUE(S.isApprox(expected, kAlgebraRelTol)) << "tau = " << tau << "\n" << S << "\nexpected\n" << expected;
        EXPECT_EQ(S, S.transpose()) << "tau = " << tau;
    }
}

TEST(MLRBoundsTest, LogNormalAroundThePrediction) {
    // K = 2, p = (0.3, 0.7), Var(eta_1) = 0.04: g = -0.7 for the reference, 0.3 for
    // category 1, so h = z * 0.14 and z * 0.06.
    struct Case {
        double confLevel;
        double z;
    };
    for (const Case c : {Case{0.95, kZ95}, Case{0.9, kZ90}}) {
        const Eigen::MatrixXd S = Eigen::MatrixXd::Constant(1, 1, 0.04);
        const Eigen::VectorXd p = vec({0.3, 0.7});
        Eigen::VectorXd lower(2);
        Eigen::VectorXd upper(2);
        confidenceBounds(S, p, c.confLevel, lower, upper);
        const double h0 = c.z * 0.7 * 0.2;
        const double h1 = c.z * 0.3 * 0.2;
        EXPECT_NEAR(lower[0], 0.3 * std::exp(-h0), kAlgebraRelTol) << c.confLevel;
        EXPECT_NEAR(upper[0], 0.3 * std::exp(h0), kAlgebraRelTol) << c.confLevel;
        EXPECT_NEAR(lower[1], 0.7 * std::exp(-h1), kAlgebraRelTol) << c.confLevel;
        EXPECT_NEAR(upper[1], 0.7 * std::exp(h1), kAlgebraRelTol) << c.confLevel;
    }
}

TEST(MLRBoundsTest, UsesTheFullGradientOfTheLogProbability) {
    // K = 3 with correlated predictors: v_i = g_i' S g_i with g_i = e_i - (p_1, p_2).
    Eigen::MatrixXd S(2, 2);
    S << 0.09, -0.02, -0.02, 0.05;
    const Eigen::VectorXd p = vec({0.5, 0.2, 0.3});
    Eigen::VectorXd lower(3);
    Eigen::VectorXd upper(3);
    confidenceBounds(S, p, 0.95, lower, upper);
    const Eigen::Vector2d gradients[] = {{-0.2, -0.3}, {0.8, -0.3}, {-0.2, 0.7}};
    for (Eigen::Index i = 0; i < 3; ++i) {
        const Eigen::Vector2d& g = gradients[i];
        const double h = kZ95 * std::sqrt(g.dot(S * g));
        EXPECT_NEAR(std::log(upper[i] / p[i]), h, kAlgebraRelTol) << "category " << i;
        EXPECT_NEAR(std::log(p[i] / lower[i]), h, kAlgebraRelTol) << "category " << i;
    }
}

TEST(MLRBoundsTest, EdgesOfTheProbabilityAndTheVariance) {
    struct Case {
        const char* what;
        Eigen::VectorXd p;
        double variance;
        Eigen::VectorXd lower, upper;  // NaN: only checked to lie on the right side of p
    };
    const double z = kZ95;
    const Case cases[] = {
        {"a zero probability has zero bounds", vec({0.0, 1.0}), 0.5, vec({0.0, 1.0}), vec({0.0, 1.0})},
        {"a NaN probability has zero bounds", vec({kNaN, 0.5}), 0.5, vec({0.0, kNaN}), vec({0.0, kNaN})},
        // g = 0.01 for category 1, h = z * 0.02: the upper bound is 0.99 e^0.0392 = 1.0296.
        {"near one with a large variance the upper bound exceeds one", vec({0.01, 0.99}), 4.0, vec({kNaN, kNaN}),
         vec({kNaN, 0.99 * std::exp(z * 0.01 * 2.0)})},
        {"a slightly negative variance is taken by its size", vec({0.5, 0.5}), -1e-18,
         vec({0.5 * std::exp(-z * 0.5e-9), 0.5 * std::exp(-z * 0.5e-9)}),
         vec({0.5 * std::exp(z * 0.5e-9), 0.5 * std::exp(z * 0.5e-9)})},
    };
    for (const auto& c : cases) {
        const Eigen::MatrixXd S = Eigen::MatrixXd::Constant(1, 1, c.variance);
        Eigen::VectorXd lower(2);
        Eigen::VectorXd upper(2);
        confidenceBounds(S, c.p, 0.95, lower, upper);
        for (Eigen::Index i = 0; i < 2; ++i) {
            if (std::isnan(c.lower[i])) {
                EXPECT_LT(lower[i], c.p[i]) << c.what << ", category " << i;
            } else {
                EXPECT_NEAR(lower[i], c.lower[i], kAlgebraRelTol) << c.what << ", category " << i;
            }
            if (std::isnan(c.upper[i])) {
                EXPECT_GT(upper[i], c.p[i]) << c.what << ", category " << i;
            } else {
                EXPECT_NEAR(upper[i], c.upper[i], kAlgebraRelTol) << c.what << ", category " << i;
            }
        }
    }
}

TEST(MLRBoundsTest, ConfidenceLevelOutsideZeroToOneIsRejected) {
    const Eigen::MatrixXd S = Eigen::MatrixXd::Constant(1, 1, 0.04);
    const Eigen::VectorXd p = vec({0.3, 0.7});
    Eigen::VectorXd lower(2);
    Eigen::VectorXd upper(2);
    for (double confLevel : {-0.01, 1.01, kNaN, -std::numeric_limits<double>::infinity()}) {
        try {
            confidenceBounds(S, p, confLevel, lower, upper);
            ADD_FAILURE() << "confLevel " << confLevel << " accepted";
        } catch (const std::domain_error& e) {
            EXPECT_STREQ(e.what(), "Condition not met") << "confLevel " << confLevel;
        }
    }
    // Level 0 is allowed and gives zero width.
    confidenceBounds(S, p, 0.0, lower, upper);
    EXPECT_NEAR(lower[1], 0.7, kAlgebraRelTol);
    EXPECT_NEAR(upper[1], 0.7, kAlgebraRelTol);
}

}  // namespace
}  // namespace calyndra::mlr
