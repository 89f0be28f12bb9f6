// Draws from the fit's posterior: reproducible, and on a well-identified chain spread as
// the delta method's standard errors say, around the fit.
#include "csm/posterior_bounds.hpp"

#include "csm/extrapolation.hpp"
#include "csm/replicate_bounds.hpp"
#include "support/rounded_slow_chain_fit.hpp"
#include "support/scoped_logging_off.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace calyndra::csm {
namespace {

TEST(PosteriorPathsTest, DrawsAreReproducibleAndSpreadAsTheCurvatureSaysWhereTheDataPinTheChainDown) {
    const test_support::ScopedLoggingOff quiet;
    // Twelve years of 2000 surveys from a chain well inside its simplexes.
    ChainFit fit = test_support::roundedSlowChainFit(12, 2000.0);
    const std::uint64_t periods = 15;
    PosteriorOptions options;
    options.burnIn = 100000;
    options.thin = 50;
    options.draws = 2000;
    const PosteriorPaths draws = posteriorPaths(fit, periods, options);
    ASSERT_EQ(draws.shares.size(), 2000U);
    EXPECT_GT(draws.acceptance, 0.1);
    EXPECT_LT(draws.acceptance, 0.5);
    const PosteriorPaths again = posteriorPaths(fit, periods, options);
    EXPECT_EQ(again.shares.back(), draws.shares.back());
    options.seed += 1;
    EXPECT_NE(posteriorPaths(fit, periods, options).shares.back(), draws.shares.back());

    Eigen::MatrixXd E(3, static_cast<Eigen::Index>(periods));
    extrapolate(fit.theta(), fit.stateSpace(), E);
    const Eigen::MatrixXd se =
        logitStandardErrors(fit.estimator(), fit.theta(), static_cast<Eigen::Index>(periods), fit.heldParameters());
    Eigen::MatrixXd mean = Eigen::MatrixXd::Zero(3, E.cols());
    Eigen::MatrixXd square = mean;
    for (const Eigen::MatrixXd& path : draws.shares) {
        EXPECT_NEAR(path.colwise().sum().maxCoeff(), 1.0, 1e-12);
        mean += path;
        square += path.cwiseProduct(path);
    }
    mean /= 2000.0;
    square /= 2000.0;
    // In the fitted years the draws' spread is the curvature's, cell by cell to within a
    // third and on average to within a fifth: a likelihood off by a factor of 2 would put
    // the average at 0.71 or 1.41. The mean lies within a standard error of the fit.
    double ratioSum = 0.0;
    for (Eigen::Index t = 0; t < 12; ++t) {
        for (Eigen::Index k = 0; k < 3; ++k) {
            const double sd = std::sqrt(square(k, t) - mean(k, t) * mean(k, t));
            const double delta = E(k, t) * (1.0 - E(k, t)) * se(k, t);
            EXPECT_NEAR(sd / delta, 1.0, 0.35) << "period " << t << ", category " << k;
            EXPECT_NEAR(mean(k, t), E(k, t), delta) << "period " << t << ", category " << k;
            ratioSum += sd / delta;
        }
    }
    EXPECT_NEAR(ratioSum / 36.0, 1.0, 0.2);
    Eigen::MatrixXd L(3, E.cols());
    Eigen::MatrixXd U(3, E.cols());
    percentileBounds(0.95, E, draws.shares, false, L, U);
    EXPECT_TRUE((L.array() < E.array() && E.array() < U.array()).all());

    options.draws = 0;
    EXPECT_THROW(posteriorPaths(fit, periods, options), std::invalid_argument);
}

}  // namespace
}  // namespace calyndra::csm
