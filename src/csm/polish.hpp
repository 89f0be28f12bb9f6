// The projected-Newton polish that finishes every fit of the global search, and its KKT
// check: the largest entry of the projected gradient, scaled by the survey weights.
#pragma once

#include "csm/estimator.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <span>
#include <vector>

namespace calyndra::csm {

// The polished point is stationary when no entry of its projected gradient exceeds this,
// relative to max(1, the sum of the survey weights): the gradient scales with the weights.
inline constexpr double kKktTolerance = 1e-6;
// A parameter within this of a bound sits on it (parameters are probabilities; the floor
// itself is 1e-14).
inline constexpr double kAtBoundTolerance = 1e-12;

// One fitted chain: the D x D extended transition matrix, the initial distribution over
// the D extended states, the normalised parameter vector and the objective there.
struct CSMFit {
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    std::vector<double> theta;
    double value = 0.0;
};

// The fit at theta (normalised group by group already) with its chain built, and the value.
CSMFit fitFromTheta(const CSMEstimator& estimator, std::vector<double> theta, double value);

// The sum of the objective's survey weights, by which its gradient scales.
double totalWeight(const CSMEstimator& estimator);

// At most maxSteps projected Newton steps from fit.theta, until the KKT residual is a
// thousandth of kktThreshold; rewrites fit in place. Returns the KKT residual at the result.
double polish(CSMEstimator& estimator, CSMFit& fit, int maxSteps = 50);

// The largest |theta_i - clamp(theta_i - g_i, lower_i, upper_i)| with g the objective's
// gradient at theta: 0 exactly at a KKT point of the bounded problem.
double kktResidual(CSMEstimator& estimator, std::span<const double> theta);

// The tolerance kktResidual is held to for this estimator's data.
double kktThreshold(const CSMEstimator& estimator);

// 1 for every parameter within kAtBoundTolerance of one of its bounds, else 0.
std::vector<std::uint8_t> parametersAtBounds(const CSMEstimator& estimator, std::span<const double> theta);

}  // namespace calyndra::csm
