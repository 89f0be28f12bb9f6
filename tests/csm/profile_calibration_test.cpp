// Profile bounds at thresholds calibrated on parametric replicates: the thresholds' pooling,
// the rises the replicates give, and the bounds at per-period thresholds.
#include "csm/profile_calibration.hpp"

#include "csm/profile_bounds.hpp"
#include "support/manufactured_chain.hpp"
#include "support/rounded_slow_chain_fit.hpp"
#include "support/scoped_logging_off.hpp"
#include "support/scoped_worker_threads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace calyndra::csm {
namespace {

TEST(CalibratedThresholdsTest, EachPeriodTakesTheQuantileOverItsWindowOfPeriodsAndCategories) {
    // Two replicates, two categories, seven periods; period c holds c in every cell but
    // one replicate's first category, which holds 100 + c.
    std::vector<Eigen::MatrixXd> rises(2, Eigen::MatrixXd(2, 7));
    for (Eigen::Index c = 0; c < 7; ++c) {
        rises[0].col(c).setConstant(static_cast<double>(c));
        rises[1].col(c).setConstant(static_cast<double>(c));
        rises[1](0, c) = 100.0 + static_cast<double>(c);
    }
    // Period 3 pools periods 1 ... 5: 1 1 1 2 2 2 3 3 3 4 4 4 5 5 5 101 ... 105, whose
    // median is 4 and whose 0.95 quantile lies among the large ones.
    const std::vector<double> median = calibratedThresholds(rises, 0.5);
    ASSERT_EQ(median.size(), 7U);
    EXPECT_DOUBLE_EQ(median[3], 4.0);
    const std::vector<double> high = calibratedThresholds(rises, 0.95);
    EXPECT_DOUBLE_EQ(high[3], 104.05);
    // At the edges the window is cut: period 0 pools periods 0 ... 2 alone,
    // 0 0 0 1 1 1 2 2 2 100 101 102.
    EXPECT_DOUBLE_EQ(median[0], 1.5);
    EXPECT_DOUBLE_EQ(high[0], 101.45);
}

TEST(ProfileCalibrationTest, RisesAreDeterministicAndThresholdsAtTheChiSquareGiveTheLevelsBounds) {
    const test_support::ScopedLoggingOff quiet;
    ChainFit fit = test_support::roundedSlowChainFit(10, 400.0);
    const std::uint64_t periods = 14;
    const std::vector<Eigen::MatrixXd> rises = profileRises(fit, periods, 8);
    ASSERT_EQ(rises.size(), 8U);
    for (const Eigen::MatrixXd& one : rises) {
        ASSERT_EQ(one.rows(), 3);
        ASSERT_EQ(one.cols(), 14);
        EXPECT_TRUE(one.allFinite());
        EXPECT_GE(one.minCoeff(), 0.0);
        // A replicate of a fit this close to its data rises a little, not by hundreds.
        EXPECT_LT(one.maxCoeff(), 50.0);
    }
    {
        const test_support::ScopedWorkerThreads one(1);
        const std::vector<Eigen::MatrixXd> again = profileRises(fit, periods, 8);
        for (std::size_t r = 0; r < rises.size(); ++r) {
            EXPECT_EQ(rises[r], again[r]) << r;
        }
    }
    // At chi2_1(0.95) / 2 in every period the bounds are the profile bounds at 0.95; at
    // larger thresholds they hold those.
    Eigen::MatrixXd E(3, 14), L(3, 14), U(3, 14);
    calibratedProfileBounds(fit, std::vector<double>(periods, profileThreshold(0.95)), E, L, U);
    ChainBoundsOptions bounds;
    bounds.periods = periods;
    bounds.reportsProgress = false;
    const ChainExtrapolation atLevel = extrapolateChain(fit, bounds);
    EXPECT_EQ(L, atLevel.lower);
    EXPECT_EQ(U, atLevel.upper);
    EXPECT_EQ(E, atLevel.shares);
    std::vector<double> wider(periods, profileThreshold(0.95));
    wider[12] = 4.0;
    Eigen::MatrixXd Lw(3, 14), Uw(3, 14);
    calibratedProfileBounds(fit, wider, E, Lw, Uw);
    EXPECT_LT(Lw(0, 12), L(0, 12));
    EXPECT_GT(Uw(0, 12), U(0, 12));
    EXPECT_EQ(Lw.col(3), L.col(3));
}

TEST(ProfileCalibrationTest, RefusesAStagedFitAndNoReplicates) {
    const test_support::ScopedLoggingOff quiet;
    const data::SurveySeries series = test_support::manufacturedSeries(2, 0, 6);
    ChainFitOptions staged;
    staged.reportsProgress = false;
    ChainFit fit = fitChain(series, staged);
    EXPECT_THROW(profileRises(fit, 6, 4), std::invalid_argument);
    ChainFitOptions global = staged;
    global.global.emplace();
    global.global->starts = 2;
    ChainFit globalFit = fitChain(series, global);
    EXPECT_THROW(profileRises(globalFit, 6, 0), std::invalid_argument);
}

}  // namespace
}  // namespace calyndra::csm
