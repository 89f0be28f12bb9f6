// What the bootstrap's bounds are formed with beyond the envelope of bounds.hpp: the
// replicates' store budget, percentile and bias-corrected percentile bounds, and bootstrap-t
// bounds on the logit scale with the delta method's standard errors.
#pragma once

#include "csm/memory_budgets.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <span>

namespace calyndra::csm {

class CSMEstimator;

// With a bootstrap of n iterations over K x J results: DataException when the replicates
// would need more than kReplicateBudgetBytes.
void checkReplicateStore(std::uint64_t n, std::uint64_t K, std::uint64_t J);

// The delta method's standard errors of the logit of each share (K x periods) at the fit's
// parameters theta on the estimator's objective, the parameters in heldFixed held
// (analyticBounds).
Eigen::MatrixXd logitStandardErrors(CSMEstimator& estimator, std::span<const double> theta, Eigen::Index periods,
                                    std::span<const std::uint8_t> heldFixed);

// Bootstrap-t bounds (E's shape) at confLevel in (0, 1): around logit E with standard
// errors se, the quantiles of (logit S_b - logit E) / se_b over the replicates S_b with their
// own standard errors se_b. Replicates whose ratio is not finite are left out of a share;
// a share without any gets NaN bounds.
void studentizedBounds(double confLevel, const Eigen::MatrixXd& E, const Eigen::MatrixXd& se,
                       std::span<const Eigen::MatrixXd> replicates, std::span<const Eigen::MatrixXd> replicateSe,
                       Eigen::MatrixXd& L, Eigen::MatrixXd& U);

// Fills L and U (E's shape) from the replicates (each E's shape) at confLevel in (0, 1):
// each share's percentile bounds, or with biasCorrected Efron's bias-corrected ones around
// E. Quantiles interpolate linearly between order statistics; replicates that are not
// finite at a share are left out there, and a share without any finite replicate gets
// NaN bounds. Throws std::domain_error (checkEquals' message, or "Condition not met"
// without replicates) before anything is written.
void percentileBounds(double confLevel, const Eigen::MatrixXd& E, std::span<const Eigen::MatrixXd> replicates,
                      bool biasCorrected, Eigen::MatrixXd& L, Eigen::MatrixXd& U);

}  // namespace calyndra::csm
