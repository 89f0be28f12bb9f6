// The intervals the global fit can use beside the delta method: percentile, bias-corrected
// and studentized bounds from bootstrap replicates, and profile-likelihood bounds with the
// share function and gradient they rest on.
#include "csm/pipeline.hpp"
#include "csm/profile_bounds.hpp"

#include "csm/bounds.hpp"
#include "csm/extrapolation.hpp"
#include "csm/global_fit.hpp"
#include "csm/state_space.hpp"
#include "support/finite_differences.hpp"
#include "support/manufactured_chain.hpp"
#include "support/scoped_logging_off.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace calyndra::csm {
namespace {

using test_support::centralDifferences;
using test_support::equalSteps;

// Replicates 1 x 1 holding the values 1 ... n in a scrambled order.
std::vector<Eigen::MatrixXd> scrambled(int n) {
    std::vector<Eigen::MatrixXd> r;
    for (int i = 0; i < n; ++i) {
        r.push_back(Eigen::MatrixXd::Constant(1, 1, static_cast<double>((i * 37) % n + 1)));
    }
    return r;
}

TEST(PercentileBoundsTest, QuantilesInterpolateBetweenOrderStatistics) {
    // 1 ... 101: the p-quantile is 1 + 100 p exactly.
    const std::vector<Eigen::MatrixXd> replicates = scrambled(101);
    Eigen::MatrixXd E = Eigen::MatrixXd::Constant(1, 1, 51.0);
    Eigen::MatrixXd L(1, 1), U(1, 1);
    struct Case {
        double level, lower, upper;
    };
    for (const Case c : {Case{0.9, 6.0, 96.0}, Case{0.95, 3.5, 98.5}, Case{0.5, 26.0, 76.0}}) {
        percentileBounds(c.level, E, replicates, false, L, U);
        EXPECT_NEAR(L(0, 0), c.lower, 1e-12) << c.level;
        EXPECT_NEAR(U(0, 0), c.upper, 1e-12) << c.level;
        // With the estimate at the median the bias correction is nil.
        Eigen::MatrixXd Lbc(1, 1), Ubc(1, 1);
        percentileBounds(c.level, E, replicates, true, Lbc, Ubc);
        EXPECT_NEAR(Lbc(0, 0), c.lower, 1e-9) << c.level;
        EXPECT_NEAR(Ubc(0, 0), c.upper, 1e-9) << c.level;
    }
    // Replicates that mostly fall above the estimate say the fit lands high: the bias
    // correction moves both bounds down.
    E(0, 0) = 20.0;
    Eigen::MatrixXd Lbc(1, 1), Ubc(1, 1);
    percentileBounds(0.9, E, replicates, false, L, U);
    percentileBounds(0.9, E, replicates, true, Lbc, Ubc);
    EXPECT_LT(Lbc(0, 0), L(0, 0));
    EXPECT_LT(Ubc(0, 0), U(0, 0));
}

TEST(PercentileBoundsTest, NonFiniteReplicatesAreLeftOutAndShapesChecked) {
    std::vector<Eigen::MatrixXd> replicates = scrambled(11);
    replicates.push_back(Eigen::MatrixXd::Constant(1, 1, std::numeric_limits<double>::quiet_NaN()));
    const Eigen::MatrixXd E = Eigen::MatrixXd::Constant(1, 1, 6.0);
    Eigen::MatrixXd L(1, 1), U(1, 1);
    percentileBounds(0.8, E, replicates, false, L, U);
    EXPECT_DOUBLE_EQ(L(0, 0), 2.0);
    EXPECT_DOUBLE_EQ(U(0, 0), 10.0);
    const std::vector<Eigen::MatrixXd> none(3, Eigen::MatrixXd::Constant(1, 1, std::nan("")));
    percentileBounds(0.8, E, none, false, L, U);
    EXPECT_TRUE(std::isnan(L(0, 0)) && std::isnan(U(0, 0)));
    Eigen::MatrixXd wrong(2, 1);
    EXPECT_THROW(percentileBounds(0.8, E, replicates, false, wrong, U), std::domain_error);
    EXPECT_THROW(percentileBounds(0.8, E, {}, false, L, U), std::domain_error);
}

TEST(StudentizedBoundsTest, EqualStandardErrorsGivePercentileBoundsOfTheReflectedLogits) {
    // With every standard error 1 the bootstrap-t bounds reflect the replicates' logit
    // quantiles around the estimate: logistic(2 l - quantile).
    const auto logit = [](double q) { return std::log(q / (1 - q)); };
    const auto logistic = [](double l) { return 1 / (1 + std::exp(-l)); };
    std::vector<Eigen::MatrixXd> replicates, errors;
    for (int i = 1; i <= 21; ++i) {
        replicates.push_back(Eigen::MatrixXd::Constant(1, 1, logistic(0.1 * (i - 11) + 0.3)));
        errors.push_back(Eigen::MatrixXd::Ones(1, 1));
    }
    const Eigen::MatrixXd E = Eigen::MatrixXd::Constant(1, 1, logistic(0.2));
    Eigen::MatrixXd L(1, 1), U(1, 1);
    studentizedBounds(0.9, E, Eigen::MatrixXd::Ones(1, 1), replicates, errors, L, U);
    // Deviations from 0.2 run from -0.9 to 1.1 in steps of 0.1; their 5% and 95% quantiles
    // are -0.8 and 1.0.
    EXPECT_NEAR(logit(L(0, 0)), 0.2 - 1.0, 1e-12);
    EXPECT_NEAR(logit(U(0, 0)), 0.2 + 0.8, 1e-12);
}

// The shares of theta by a road of their own: groups normalised, the chain extrapolated.
Eigen::MatrixXd sharesOf(const std::vector<double>& theta, const StateSpace& s, Eigen::Index J) {
    std::vector<double> x = theta;
    for (std::uint32_t g = 0; g <= s.D; ++g) {
        std::span<double> group = s.group(std::span<double>(x), g);
        double sum = 0;
        for (double v : group) {
            sum += v;
        }
        for (double& v : group) {
            v /= sum;
        }
    }
    Eigen::MatrixXd E(s.K, J);
    extrapolate(extendedTransitionMatrix(x, s.K, s.m), Eigen::Map<const Eigen::VectorXd>(x.data() + s.KD, s.D), E);
    return E;
}

TEST(ProfileBoundsTest, ShareAndGradientMatchTheExtrapolationAndItsDifferences) {
    // Memory 1 over three categories, groups that do not sum to 1 (the normalisation is part
    // of the function).
    const StateSpace s(3, 1);
    std::vector<double> theta = test_support::knownChainParameters(3, 1);
    for (std::size_t i = 0; i < theta.size(); ++i) {
        theta[i] *= 1.0 + 0.1 * static_cast<double>(i % 4);
    }
    const Eigen::MatrixXd E = sharesOf(theta, s, 8);
    std::vector<double> gradient(s.P);
    for (std::size_t t : {0u, 1u, 7u}) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(shareAt(s, theta, t, k, gradient), E(k, static_cast<Eigen::Index>(t)), 1e-14);
            // Step 1e-6: truncation ~1e-12, rounding ~1e-10 of shares of order 1.
            const auto d = centralDifferences([&](const std::vector<double>& y) { return shareAt(s, y, t, k, {}); },
                                              theta, equalSteps(s.P, 1e-6));
            EXPECT_TRUE(test_support::matchesDifferences(test_support::asRow(gradient), d, {1e-6, 1e-10}))
                << "t " << t << ", k " << k;
        }
    }
}

TEST(ProfileBoundsTest, BoundsHoldTheEstimateWidenWithTheLevelAndAgreeAcrossTwoCategories) {
    // Two categories: q0 = 1 - q1 everywhere in the region, so the bounds must mirror.
    Eigen::MatrixXd rows(8, 2);
    for (Eigen::Index t = 0; t < 8; ++t) {
        const double q = 0.6 + 0.1 * std::pow(0.75, static_cast<double>(t));
        rows.row(t) << q + (t % 2 == 0 ? 0.01 : -0.01), 1 - q - (t % 2 == 0 ? 0.01 : -0.01);
    }
    const data::SurveySeries series = test_support::yearlySeries(rows, 200.0);
    const test_support::ScopedLoggingOff quiet;
    CSMPipelineOptions options;
    options.periods = 14;
    options.global.emplace();
    options.analytic = AnalyticInterval::Profile;
    CSMPipeline pipeline(series, CSMParams(0, 1.0, 2, 0.0), options);
    const CSMPipelineResult result = pipeline.run();
    Eigen::MatrixXd L90, U90, L99, U99;
    pipeline.boundsAt(0.90, L90, U90);
    pipeline.boundsAt(0.99, L99, U99);
    for (Eigen::Index t = 0; t < 14; ++t) {
        for (Eigen::Index k = 0; k < 2; ++k) {
            EXPECT_LT(result.lower(k, t), result.extrapolated(k, t));
            EXPECT_GT(result.upper(k, t), result.extrapolated(k, t));
            EXPECT_LE(L99(k, t), result.lower(k, t));
            EXPECT_GE(U99(k, t), result.upper(k, t));
            EXPECT_GE(L90(k, t), result.lower(k, t));
            EXPECT_LE(U90(k, t), result.upper(k, t));
        }
        // The runs stop within 1% of the region's edge (in the square root of the rise).
        EXPECT_NEAR(result.lower(0, t), 1 - result.upper(1, t), 0.02 * (result.upper(1, t) - result.lower(1, t))) << t;
    }
}

TEST(ProfileBoundsTest, BoundsAtMemoryOneMostlyDoNotFollowTheLastBitsOfTheirStart) {
    // Memory 1 on rounded shares: the chain is not pinned down, so the region has flat
    // directions, and a search that stops where its path led follows the last bits of its
    // start, as two builds whose maths libraries differ do. Here 78 of the 90 bounds moved
    // by more than a millionth of their width (up to 0.013) when the start moved by 1e-9,
    // before each bound ended at a local maximum of its share on the edge; now 7 do (up to
    // 0.003): where the edge has several maxima the one reached can still change.
    const data::SurveySeries series =
        test_support::yearlySeries(test_support::roundedToPercent(test_support::slowChainShares(12)), 400.0);
    const test_support::ScopedLoggingOff quiet;
    CSMEstimator estimator(series, CSMParams(1, 1.0, 3, 0.0));
    GlobalFitOptions options;
    options.starts = 8;
    const GlobalFit fit = fitGlobal(estimator, options);
    const Eigen::Index J = 15;
    Eigen::MatrixXd Sigma, E(3, J), L(3, J), U(3, J);
    analyticBounds(estimator, fit.best.theta, 0.95, Sigma, E, L, U, parametersAtBounds(estimator, fit.best.theta));
    Eigen::MatrixXd L2 = L, U2 = U;
    profileBounds(estimator, fit.best.theta, fit.best.value, 0.95, Sigma, {}, L, U);
    std::vector<double> start = fit.best.theta;
    for (std::size_t i = 0; i < start.size(); ++i) {
        start[i] = std::clamp(start[i] * (1.0 + 1e-9 * std::sin(1.0 + 7.0 * static_cast<double>(i))),
                              estimator.lowerBounds()[i], estimator.upperBounds()[i]);
    }
    profileBounds(estimator, start, estimator.objective().evaluate(start, {}), 0.95, Sigma, {}, L2, U2);
    int moved = 0;
    for (Eigen::Index t = 0; t < J; ++t) {
        for (Eigen::Index k = 0; k < 3; ++k) {
            const double width = U(k, t) - L(k, t);
            moved += (std::abs(L2(k, t) - L(k, t)) > 1e-6 * width) + (std::abs(U2(k, t) - U(k, t)) > 1e-6 * width);
        }
    }
    EXPECT_LT(moved, 18) << "of " << 6 * J << " bounds";
}

TEST(ProfileBoundsTest, NoPointOfTheRegionFoundAtRandomLiesBeyondTheBounds) {
    // The bounds are extremes over the region; points drawn around the fit that the region
    // holds must not pass them (by more than the runs' stopping tolerance).
    const data::SurveySeries series = test_support::yearlySeries(test_support::slowChainShares(8), 150.0);
    const test_support::ScopedLoggingOff quiet;
    CSMEstimator estimator(series, CSMParams(0, 1.0, 3, 0.0));
    const GlobalFit fit = fitGlobal(estimator, GlobalFitOptions{});
    const StateSpace& s = estimator.stateSpace();
    const Eigen::Index J = 12;
    Eigen::MatrixXd Sigma, E(3, J), L(3, J), U(3, J);
    analyticBounds(estimator, fit.best.theta, 0.95, Sigma, E, L, U, parametersAtBounds(estimator, fit.best.theta));
    profileBounds(estimator, fit.best.theta, fit.best.value, 0.95, Sigma, {}, L, U);
    const double limit = fit.best.value + profileThreshold(0.95);
    std::mt19937_64 engine(5);
    std::normal_distribution<double> normal;
    const Eigen::LLT<Eigen::MatrixXd> root(Sigma + 1e-12 * Eigen::MatrixXd::Identity(s.P, s.P));
    int inside = 0;
    for (int draw = 0; draw < 3000; ++draw) {
        Eigen::VectorXd z(s.P);
        for (Eigen::Index i = 0; i < z.size(); ++i) {
            z[i] = normal(engine);
        }
        const Eigen::VectorXd step = root.matrixL() * z * (0.15 + 0.0004 * (draw % 1000));
        std::vector<double> theta = fit.best.theta;
        for (std::size_t i = 0; i < theta.size(); ++i) {
            theta[i] = std::clamp(theta[i] + step[static_cast<Eigen::Index>(i)], estimator.lowerBounds()[i],
                                  estimator.upperBounds()[i]);
        }
        if (estimator.objective().evaluate(theta, {}) > limit) {
            continue;
        }
        ++inside;
        for (Eigen::Index t = 0; t < J; ++t) {
            for (std::uint32_t k = 0; k < 3; ++k) {
                const double q = shareAt(s, theta, static_cast<std::size_t>(t), k, {});
                const double slack = 0.03 * (U(k, t) - L(k, t));
                EXPECT_GE(q, L(k, t) - slack) << "t " << t << ", k " << k;
                EXPECT_LE(q, U(k, t) + slack) << "t " << t << ", k " << k;
            }
        }
    }
    EXPECT_GT(inside, 300) << "the draws should probe the region";
}

}  // namespace
}  // namespace calyndra::csm
