#include "csm/bounds.hpp"

#include "csm/estimator.hpp"
#include "csm/extrapolation.hpp"
#include "csm/state_space.hpp"
#include "data/survey_series.hpp"
#include "numerics/pseudo_inverse.hpp"
#include "support/finite_differences.hpp"
#include "support/manufactured_chain.hpp"
#include "support/scoped_logging_off.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::csm {
namespace {

using test_support::centralDifferences;
using test_support::equalSteps;
using test_support::ScopedLoggingOff;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- The delta method against finite differences ------------------------------------

// The model's shares over J periods as plain doubles, by a road of their own: each group of
// theta divided by its sum as the objective does, the chain built and extrapolated.
Eigen::MatrixXd sharesOf(const Eigen::VectorXd& theta, const StateSpace& s, Eigen::Index J) {
    Eigen::VectorXd normalised = theta;
    for (std::uint32_t g = 0; g <= s.D; ++g) {
        const std::uint32_t size = g < s.D ? s.K : s.D;
        auto group = normalised.segment(static_cast<Eigen::Index>(s.K) * g, size);
        group /= group.sum();
    }
    const Eigen::MatrixXd T =
        extendedTransitionMatrix(std::span<const double>(normalised.data(), static_cast<std::size_t>(s.P)), s.K, s.m);
    Eigen::MatrixXd E(s.K, J);
    extrapolate(T, normalised.tail(s.D), E);
    return E;
}

// The staged fit to ten yearly observations, 100 surveys each, of the slow three-category
// chain, whose every parameter is well identified.
struct FittedChain {
    data::SurveySeries series = test_support::yearlySeries(test_support::slowChainShares(10));
    CSMEstimator estimator{series, CSMParams(0, 1.0, 0, 0.0)};
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    Eigen::VectorXd theta;

    FittedChain() {
        {
            const ScopedLoggingOff quiet;
            estimator.estimateWithoutGuess(T, pi);
        }
        theta.resize(estimator.stateSpace().P);
        theta << transitionParameters(T, 3, 0), pi;
    }
};

TEST(AnalyticBoundsTest, AgreeWithTheDeltaMethodFromFiniteDifferences) {
    FittedChain fit;
    const StateSpace& s = fit.estimator.stateSpace();
    const Eigen::Index J = 6;
    const auto P = static_cast<Eigen::Index>(s.P);

    Eigen::MatrixXd Sigma, E(3, J), L(3, J), U(3, J);
    analyticBounds(fit.estimator, fit.estimator.theta(), 0.95, Sigma, E, L, U);

    // Hessian: central differences of the objective's exact gradient, step 1e-5; the error
    // is O(h^2) ~ 1e-10 relative plus the gradient's rounding over 2h, ~ 1e-10 as well.
    constexpr double kHessianStep = 1e-5;
    const std::vector<double> x(fit.theta.begin(), fit.theta.end());
    const auto gradientAt = [&](const std::vector<double>& y) {
        Eigen::VectorXd g(P);
        fit.estimator.objective().evaluate(y, std::span<double>(g.data(), s.P));
        return g;
    };
    const Eigen::MatrixXd H = centralDifferences(gradientAt, x, equalSteps(s.P, kHessianStep)).jacobian;
    const Eigen::MatrixXd Hsym = 0.5 * (H + H.transpose());
    Eigen::MatrixXd expectedSigma;
    numerics::pseudoInverse(Hsym, kHessianPseudoInverseTolerance, expectedSigma);

    // Jacobian of the logit shares: central differences, step 1e-6 (truncation ~1e-12,
    // rounding ~1e-10 of logits of order 1). G has a row per parameter and a column per
    // share, k + 3 t.
    constexpr double kJacobianStep = 1e-6;
    const Eigen::MatrixXd shares = sharesOf(fit.theta, s, J);
    const auto logits = [&](const std::vector<double>& y) {
        const Eigen::ArrayXXd q = sharesOf(Eigen::Map<const Eigen::VectorXd>(y.data(), P), s, J).array();
        const Eigen::ArrayXXd l = (q / (1 - q)).log();
        return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(l.data(), 3 * J));
    };
    const Eigen::MatrixXd G = centralDifferences(logits, x, equalSteps(s.P, kJacobianStep)).jacobian.transpose();

    // The Hessian's condition number here is about 3e4 (singular values 1.5e4 to 0.45), so
    // the differenced Hessian's ~1e-10 relative error grows to a few 1e-6 in its inverse;
    // 1e-4 leaves a wide margin and still catches a wrong derivative or a missing term.
    constexpr double kCovarianceRelTol = 1e-4;
    EXPECT_TRUE(Sigma.isApprox(expectedSigma, kCovarianceRelTol)) << "analytic\n"
                                                                  << Sigma << "\ndifferenced\n"
                                                                  << expectedSigma;

    constexpr double kShareTol = 1e-14;  // two summation orders of the same products
    const double z = 1.959963984540054;  // the 0.975 quantile of the standard normal
    for (Eigen::Index t = 0; t < J; ++t) {
        for (Eigen::Index k = 0; k < 3; ++k) {
            const Eigen::Index c = k + 3 * t;
            const double q = shares(k, t);
            const double se = std::sqrt(G.col(c).dot(expectedSigma * G.col(c)));
            const double l = std::log(q / (1 - q));
            EXPECT_NEAR(E(k, t), q, kShareTol) << "k " << k << ", t " << t;
            // The bounds move with se through the logistic slope q (1 - q) <= 1/4, so the
            // relative error of se (kCovarianceRelTol) bounds theirs absolutely.
            EXPECT_NEAR(L(k, t), 1 / (1 + std::exp(-(l - z * se))), kCovarianceRelTol * z * se)
                << "k " << k << ", t " << t;
            EXPECT_NEAR(U(k, t), 1 / (1 + std::exp(-(l + z * se))), kCovarianceRelTol * z * se)
                << "k " << k << ", t " << t;
            EXPECT_LT(L(k, t), E(k, t));
            EXPECT_GT(U(k, t), E(k, t));
        }
    }
    EXPECT_TRUE(E.col(0).isApprox(marginal(fit.pi, 3), kShareTol)) << "period 0 is the fitted initial marginal";
}

TEST(AnalyticBoundsTest, NoPeriodsFillOnlyTheCovariance) {
    FittedChain fit;
    Eigen::MatrixXd Sigma, E(3, 0), L(3, 0), U(3, 0);
    analyticBounds(fit.estimator, fit.estimator.theta(), 0.95, Sigma, E, L, U);
    EXPECT_EQ(Sigma.rows(), 12);
    EXPECT_EQ(Sigma.cols(), 12);
    EXPECT_EQ(E.size() + L.size() + U.size(), 0);
}

TEST(AnalyticBoundsTest, RejectsOutputsOfTheWrongShapeBeforeWriting) {
    FittedChain fit;
    Eigen::MatrixXd Sigma, E = Eigen::MatrixXd::Constant(3, 4, -1.0), L(3, 4), U(3, 5);
    EXPECT_THROW(analyticBounds(fit.estimator, fit.estimator.theta(), 0.95, Sigma, E, L, U), std::domain_error);
    const std::vector<double> wrongTheta(6, 0.5);
    Eigen::MatrixXd U4(3, 4);
    EXPECT_THROW(analyticBounds(fit.estimator, wrongTheta, 0.95, Sigma, E, L, U4), std::domain_error);
    EXPECT_TRUE((E.array() == -1.0).all());
    EXPECT_EQ(Sigma.size(), 0);
}

// One category: every share is exactly 1, its logit +inf, and the bounds NaN.
// A long extrapolation is bounded window by window so that its memory does not grow with
// the periods; the windows must not show in the numbers. Windows of 2, 3 and 7 periods (the
// smallest the window allows, and uneven splits with a short last window) against one
// window over everything, for the whole Hessian and the global fit's held parameters.
TEST(AnalyticBoundsTest, BoundsFormedInWindowsAreThoseOfOneWindow) {
    FittedChain fit;
    const StateSpace& s = fit.estimator.stateSpace();
    const Eigen::Index J = 40;
    const std::size_t perPeriod = (std::size_t{s.D} + s.K) * (s.P + 1) + std::size_t{2} * s.K * s.P;
    std::vector<std::uint8_t> held(s.P, 0);
    held[1] = 1;
    for (const std::vector<std::uint8_t>& heldFixed : {std::vector<std::uint8_t>(), held}) {
        Eigen::MatrixXd Sigma, E(3, J), L(3, J), U(3, J);
        analyticBoundsInWindows(fit.estimator, fit.estimator.theta(), 0.9, Sigma, E, L, U, heldFixed, J * perPeriod);
        for (const std::size_t periods : {2u, 3u, 7u}) {
            Eigen::MatrixXd SigmaW, EW(3, J), LW(3, J), UW(3, J);
            analyticBoundsInWindows(fit.estimator, fit.estimator.theta(), 0.9, SigmaW, EW, LW, UW, heldFixed,
                                    periods * perPeriod);
            EXPECT_EQ(EW, E) << periods << "-period windows";
            EXPECT_EQ(LW, L) << periods << "-period windows";
            EXPECT_EQ(UW, U) << periods << "-period windows";
        }
        analyticBounds(fit.estimator, fit.estimator.theta(), 0.9, Sigma, E, L, U, heldFixed);
        EXPECT_EQ(boundsWindowBlocks(s, kBoundsWindowDoubles), kBoundsWindowDoubles / perPeriod);
    }
}

TEST(AnalyticBoundsTest, OneCategoryGivesCertainSharesAndNaNBounds) {
    const data::SurveySeries series = data::SurveySeries::fromObservations(
        Eigen::Vector3d(2000, 2001, 2002), Eigen::MatrixXd::Ones(3, 1), Eigen::VectorXd());
    CSMEstimator estimator(series, CSMParams(0, 1.0, 0, 0.0));
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    {
        const ScopedLoggingOff quiet;
        estimator.estimateWithoutGuess(T, pi);
    }

    Eigen::MatrixXd Sigma, E(1, 3), L(1, 3), U(1, 3);
    analyticBounds(estimator, estimator.theta(), 0.95, Sigma, E, L, U);
    EXPECT_EQ(E, Eigen::MatrixXd::Ones(1, 3));
    EXPECT_TRUE(L.array().isNaN().all()) << L;
    EXPECT_TRUE(U.array().isNaN().all()) << U;
}

// ---- The pieces ----------------------------------------------------------------------

TEST(BoundsPiecesTest, LogitAppliesTheChainRule) {
    FirstOrderNumber q(0.2);
    q.derivatives().assignZeros(3);
    q.derivatives()[0] = 1.0;
    q.derivatives()[1] = 0.5;
    const FirstOrderNumber l = logit(q);
    // d ln(q / (1 - q)) / dq = 1 / (q (1 - q)) = 1 / 0.16.
    constexpr double kRoundingTol = 1e-15;
    EXPECT_NEAR(l.value(), std::log(0.25), kRoundingTol);
    ASSERT_EQ(l.derivatives().size(), 3u);
    EXPECT_NEAR(l.derivatives()[0], 6.25, 6.25 * kRoundingTol);
    EXPECT_NEAR(l.derivatives()[1], 3.125, 3.125 * kRoundingTol);
    EXPECT_EQ(l.derivatives()[2], 0.0);
    EXPECT_EQ(q.value(), 0.2) << "logit leaves its argument alone";

    EXPECT_TRUE(logit(FirstOrderNumber(0.5)).isConstant());
    FirstOrderNumber certain(1.0);
    certain.derivatives().assignZeros(2);
    applyLogit(certain);
    EXPECT_EQ(certain.value(), kInf);
    EXPECT_TRUE(std::isnan(certain.derivatives()[0]));
}

TEST(BoundsPiecesTest, StandardErrorsAreTheRootsOfTheQuadraticForms) {
    const Eigen::Matrix2d Sigma = (Eigen::Matrix2d() << 4, 1, 1, 1).finished();
    const Eigen::MatrixXd G = (Eigen::MatrixXd(2, 4) << 1, 0, 1, kNaN,  //
                               0, 2, -1, 0)
                                  .finished();
    // g' Sigma g: (1,0) -> 4, (0,2) -> 4, (1,-1) -> 4 - 2 + 1 = 3, NaN stays NaN.
    const Eigen::VectorXd se = standardErrors(Sigma, G);
    constexpr double kRoundingTol = 1e-15;
    EXPECT_NEAR(se[0], 2.0, kRoundingTol);
    EXPECT_NEAR(se[1], 2.0, kRoundingTol);
    EXPECT_NEAR(se[2], std::sqrt(3.0), kRoundingTol);
    EXPECT_TRUE(std::isnan(se[3]));

    // An indefinite Sigma's negative form gives 0; a Sigma without rows gives 0 for all.
    EXPECT_EQ(standardErrors(Eigen::Matrix2d(Eigen::Vector2d(1, -4).asDiagonal()), Eigen::Vector2d(0, 1))[0], 0.0);
    EXPECT_EQ(standardErrors(Eigen::MatrixXd(0, 0), Eigen::MatrixXd(0, 2)), Eigen::VectorXd::Zero(2));

    EXPECT_THROW(standardErrors(Eigen::MatrixXd(2, 3), Eigen::MatrixXd(2, 1)), std::domain_error);
    EXPECT_THROW(standardErrors(Eigen::MatrixXd(2, 2), Eigen::MatrixXd(3, 1)), std::domain_error);
}

TEST(BoundsPiecesTest, ParameterCovarianceInvertsTheSymmetricHessian) {
    FittedChain fit;
    Eigen::MatrixXd Sigma;
    parameterCovariance(fit.estimator.objective(), std::vector<double>(fit.theta.begin(), fit.theta.end()), Sigma);
    std::vector<FirstOrderNumber> rows(12);
    fit.estimator.objective().evaluateSecondOrder(std::vector<double>(fit.theta.begin(), fit.theta.end()), rows);
    Eigen::MatrixXd H(12, 12);
    for (Eigen::Index i = 0; i < 12; ++i) {
        for (Eigen::Index j = 0; j < 12; ++j) {
            H(i, j) =
                rows[static_cast<std::size_t>(std::max(i, j))].derivatives()[static_cast<std::size_t>(std::min(i, j))];
        }
    }
    // The inverse of a full-rank symmetric matrix, to the rounding of a matrix of condition
    // ~3e4 (about 1e-11).
    constexpr double kInverseTol = 1e-8;
    EXPECT_TRUE((H * Sigma).isApprox(Eigen::MatrixXd::Identity(12, 12), kInverseTol)) << H * Sigma;
    EXPECT_TRUE(Sigma.isApprox(Sigma.transpose(), kInverseTol));
}

// ---- The bootstrap envelope ----------------------------------------------------------

// Central extrapolation over two categories and three periods.
const Eigen::MatrixXd kCentral = (Eigen::MatrixXd(2, 3) << 0.6, 0.5, 0.4,  //
                                  0.4, 0.5, 0.6)
                                     .finished();

// A replicate that moves delta of every period's share from category 1 to category 0:
// its score grows with |delta|.
Eigen::MatrixXd shifted(double delta) {
    Eigen::MatrixXd S = kCentral;
    S.row(0).array() += delta;
    S.row(1).array() -= delta;
    return S;
}

TEST(BootstrapBoundsTest, EnvelopeOfTheKeptClosestReplicates) {
    struct Case {
        std::size_t B;
        double confLevel;
        std::size_t kept;  // min(B - 1, trunc(B confLevel + 0.5))
    };
    const Case cases[] = {
        {1, 0.95, 0},     // capped at B - 1 = 0: the single replicate alone
        {7, 0.95, 6},     // trunc(7.15) = 7, capped at 6
        {10, 0.95, 9},    // trunc(10) = 10, capped at 9
        {100, 0.95, 95},  // trunc(95.5) = 95
        {3, 0.5, 2},      // trunc(2.0) = 2
        {20, 0.5, 10},    // trunc(10.5) = 10
    };
    for (const Case& c : cases) {
        // Replicate b sits 0.001 (rank(b) + 1) from the centre, alternately above and below,
        // ranks scrambled against the list order: the kept ones are those of rank < kept.
        std::vector<Eigen::MatrixXd> replicates;
        std::vector<double> deltas;
        for (std::size_t b = 0; b < c.B; ++b) {
            const std::size_t rank = (b * 11 + 3) % c.B;  // 11 is prime to every B above
            const double delta = (rank % 2 == 0 ? 1.0 : -1.0) * 0.001 * static_cast<double>(rank + 1);
            replicates.push_back(shifted(delta));
            deltas.push_back(delta);
        }
        double lowest = kInf, highest = -kInf;
        for (const double delta : deltas) {
            const double rank = std::abs(delta) / 0.001 - 1;
            if (std::round(rank) < static_cast<double>(std::max<std::size_t>(c.kept, 1))) {
                lowest = std::min(lowest, delta);
                highest = std::max(highest, delta);
            }
        }
        Eigen::MatrixXd L(2, 3), U(2, 3);
        bootstrapBounds(c.confLevel, kCentral, replicates, L, U);
        const std::string name = "B = " + std::to_string(c.B) + ", confLevel " + std::to_string(c.confLevel);
        EXPECT_EQ(L, shifted(lowest).cwiseMin(shifted(highest))) << name << "\n" << L;
        EXPECT_EQ(U, shifted(lowest).cwiseMax(shifted(highest))) << name << "\n" << U;
    }
}

TEST(BootstrapBoundsTest, IdenticalReplicatesComeFirstAndInfiniteScoresLast) {
    Eigen::MatrixXd zeroShare = kCentral;
    zeroShare(1, 2) = 0.0;  // E > 0 there: score +inf
    zeroShare(0, 2) = 1.0;
    const std::vector<Eigen::MatrixXd> replicates = {shifted(0.05), zeroShare, kCentral, shifted(-0.01)};
    struct Case {
        double confLevel;
        std::vector<Eigen::MatrixXd> kept;
    };
    const Case cases[] = {
        {0.25, {kCentral}},                                 // kept 1: the identical one
        {0.5, {kCentral, shifted(-0.01)}},                  // kept 2: and the nearest
        {0.75, {kCentral, shifted(-0.01), shifted(0.05)}},  // kept 3: all but the infinite
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd lower = c.kept[0], upper = c.kept[0];
        for (const Eigen::MatrixXd& S : c.kept) {
            lower = lower.cwiseMin(S);
            upper = upper.cwiseMax(S);
        }
        Eigen::MatrixXd L(2, 3), U(2, 3);
        bootstrapBounds(c.confLevel, kCentral, replicates, L, U);
        EXPECT_EQ(L, lower) << "confLevel " << c.confLevel << "\n" << L;
        EXPECT_EQ(U, upper) << "confLevel " << c.confLevel << "\n" << U;
    }
}

TEST(BootstrapBoundsTest, RejectsBadShapesBeforeWritingAndLeavesNoPeriodsEmpty) {
    const std::vector<Eigen::MatrixXd> replicates = {shifted(0.01)};
    Eigen::MatrixXd L = Eigen::MatrixXd::Constant(2, 3, -1.0), U = L, shortU(2, 2), wrongRows(3, 3);
    EXPECT_THROW(bootstrapBounds(0.95, kCentral, replicates, L, shortU), std::domain_error);
    EXPECT_THROW(bootstrapBounds(0.95, kCentral, replicates, wrongRows, U), std::domain_error);
    EXPECT_THROW(bootstrapBounds(0.95, kCentral, {}, L, U), std::domain_error);
    EXPECT_THROW(bootstrapBounds(0.95, kCentral, std::vector<Eigen::MatrixXd>{Eigen::MatrixXd(2, 2)}, L, U),
                 std::domain_error);
    EXPECT_THROW(bootstrapBounds(kNaN, kCentral, replicates, L, U), std::domain_error);
    EXPECT_TRUE((L.array() == -1.0).all() && (U.array() == -1.0).all());

    Eigen::MatrixXd none(2, 0), L0(2, 0), U0(2, 0);
    EXPECT_NO_THROW(bootstrapBounds(0.95, none, std::vector<Eigen::MatrixXd>(3, none), L0, U0));
}

}  // namespace
}  // namespace calyndra::csm
