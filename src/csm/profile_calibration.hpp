// Profile bounds whose rise is calibrated by simulation. The profile bounds take chi2_1(level)
// / 2 as the rise of the fit error that bounds the region; where the data pin the chain down
// only weakly (memory 1, many categories over few years, transitions at zero) the rise at the
// true share is often larger than that, and the bounds fall short of their level. Here the
// rise is measured on parametric replicates of the fit: each replicate is drawn from the
// fitted chain with the series' years and survey counts and refitted as the bootstrap refits
// it; then, share by share, the least fit error of the replicate with that share held at the
// fitted chain's value (the replicate's truth) is found from the fit, and its rise over the
// replicate's own best is kept. A period's threshold is the level's quantile of the rises of
// all categories in that period and the periods next to it, over all replicates.
#pragma once

#include "csm/chain_model.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace calyndra::csm {

// Periods on each side of a period whose rises count towards its threshold.
inline constexpr std::size_t kCalibrationWindow = 2;

// The rises of `replicates` parametric replicates of the global fit over `periods` periods
// from grid year 0: one K x periods matrix per replicate, in fit-error units (0 where the
// replicate's best already has the share). Deterministic for any number of threads.
// Throws std::invalid_argument for a staged fit or no replicates; errors of the fits pass
// through, and a cancellation ends it with numerics::CancelledError.
std::vector<Eigen::MatrixXd> profileRises(ChainFit& fit, std::uint64_t periods, std::uint32_t replicates);

// Each period's threshold at confLevel from the rises (see the overview); periods as the
// rises' columns.
std::vector<double> calibratedThresholds(const std::vector<Eigen::MatrixXd>& rises, double confLevel);

// The profile bounds of the fit at those thresholds into E, L and U (K x periods, sized by
// the caller), around the same alternatives as the profile bounds at a level.
void calibratedProfileBounds(ChainFit& fit, const std::vector<double>& thresholds, Eigen::MatrixXd& E,
                             Eigen::MatrixXd& L, Eigen::MatrixXd& U);

}  // namespace calyndra::csm
