// Confidence bounds of the extrapolated distributions: the delta method on the logit scale
// with the parameters' covariance taken from the objective's Hessian (analyticBounds), and
// the envelope of the bootstrap extrapolations closest to the central one (bootstrapBounds).
//
// Delta method: with q(theta) a model share and Sigma = H+ (the pseudo-inverse of the
// Hessian of the fitted objective, which is minus a log-likelihood up to a constant), the
// logit l = ln(q / (1 - q)) has the standard error se = sqrt(g' Sigma g) with g = dl/dtheta,
// and the bounds are the logistic function of l -+ |z| se, z the normal quantile of
// (1 - confLevel) / 2. Working on the logit scale keeps the bounds inside (0, 1); they are
// not renormalised across categories. Weak spots: the Hessian is that of the survey-weighted
// divergence, so the bounds are only as good as the survey counts are true sample sizes; a
// flat direction of the objective (an unidentified parameter) drops out of Sigma through the
// pseudo-inverse instead of widening the bounds; and a share of exactly 0 or 1 (K = 1) has
// an infinite logit, which gives NaN bounds.
//
// Bootstrap envelope: each replicate scores the Kullback-Leibler divergence of the central
// extrapolation from it, averaged over periods; the round(B confLevel) best, at most B - 1,
// form the pointwise minimum and maximum. This is an envelope, not per-entry percentiles.
#pragma once

#include "csm/fit_memory.hpp"
#include "csm/objective.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <span>
#include <vector>

namespace calyndra::csm {

class CSMEstimator;

// Absolute threshold below which singular values of the Hessian count as zero.
inline constexpr double kHessianPseudoInverseTolerance = 1e-12;

// ln(q / (1 - q)), with derivatives dq / (q (1 - q)). A constant stays a constant; q = 1
// gives +inf with NaN or infinite derivatives, q = 0 likewise -inf.
FirstOrderNumber logit(const FirstOrderNumber& q);
// The same in place, reusing q's derivative storage (allocates nothing).
void applyLogit(FirstOrderNumber& q);

// The positions whose flag is 0, in order: the free parameters when the flags mark those
// held fixed.
std::vector<Eigen::Index> unflaggedIndices(std::span<const std::uint8_t> flags);

// The Hessian (P x P) of the objective at theta (P values), read from its lower triangle
// and mirrored. Leaves the objective's own workspace untouched.
Eigen::MatrixXd objectiveHessian(CSMObjectiveFunction& objective, std::span<const double> theta);

// Sigma (P x P) = pseudo-inverse of the Hessian of the objective at theta (P values), read
// from its lower triangle and mirrored. Leaves the objective's own workspace untouched.
void parameterCovariance(CSMObjectiveFunction& objective, std::span<const double> theta, Eigen::MatrixXd& Sigma);

// The covariance with the parameters marked in heldFixed (P flags) held at their values:
// the pseudo-inverse of the Hessian over the other parameters, with zero rows and columns
// for the held ones. At an optimum on the boundary the whole Hessian is indefinite, and a
// negative quadratic form would collapse a bound onto the estimate; with the parameters
// at their bounds held, the free block is positive semi-definite at a local minimum, so a
// zero-width bound is left only where the free parameters do not move the share.
void parameterCovarianceOverFree(CSMObjectiveFunction& objective, std::span<const double> theta,
                                 std::span<const std::uint8_t> heldFixed, Eigen::MatrixXd& Sigma);

// For each column g of G (P rows), sqrt(max(0, g' Sigma g)): a negative quadratic form,
// which an indefinite Hessian can give, yields 0, and NaN stays NaN. Throws checkEquals'
// std::domain_error when Sigma is not square or its size is not G's row count.
Eigen::VectorXd standardErrors(const Eigen::MatrixXd& Sigma, const Eigen::MatrixXd& G);

// Writes the extrapolation of the fit's parameters theta (P values; its chain is
// chainParameters') into E and its bounds at confLevel into L and U (all K x J, sized by
// the caller, J = E.cols()), and the parameters' covariance at the chain into Sigma
// (P x P). Uses the estimator's objective and sizes. J = 0 writes only Sigma. Sizes that
// disagree throw checkEquals' domain_error before anything is written; failures of the
// objective's evaluations propagate.
// With heldFixed (P flags) the covariance is parameterCovarianceOverFree's, as the global
// fit asks; empty, it is parameterCovariance's, as vantorelCSM has it.
void analyticBounds(CSMEstimator& estimator, std::span<const double> theta, double confLevel, Eigen::MatrixXd& Sigma,
                    Eigen::MatrixXd& E, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                    std::span<const std::uint8_t> heldFixed = {});

// analyticBounds with windows of windowDoubles derivatives (kBoundsWindowDoubles there):
// for tests, which compare bounds formed in many windows with those formed in one.
void analyticBoundsInWindows(CSMEstimator& estimator, std::span<const double> theta, double confLevel,
                             Eigen::MatrixXd& Sigma, Eigen::MatrixXd& E, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                             std::span<const std::uint8_t> heldFixed, std::size_t windowDoubles);

// Fills L and U (E's shape) from the central extrapolation E and the replicates (each E's
// shape, in the order their fits were made): the envelope of the
// min(B - 1, trunc(B confLevel + 0.5)) replicates of least mean divergence, or the best
// replicate alone when that count is 0. Equal scores are taken in replicate order; a NaN
// score ranks after +inf. Throws std::domain_error (checkEquals' message, or "Condition not
// met" without replicates or for a confLevel outside [0, 1]) before anything is written.
void bootstrapBounds(double confLevel, const Eigen::MatrixXd& E, std::span<const Eigen::MatrixXd> replicates,
                     Eigen::MatrixXd& L, Eigen::MatrixXd& U);

}  // namespace calyndra::csm
