// The projected-Newton polish of a fit and its KKT check: steps on the exact Hessian over
// the parameters that no bound holds, with a halving line search.
#include "csm/polish.hpp"

#include "csm/bounds.hpp"
#include "csm/propagation_kernel.hpp"
#include "csm/state_space.hpp"
#include "numerics/check.hpp"
#include "numerics/logging.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace calyndra::csm {

namespace {

// Step halvings of each line search.
constexpr int kMaxStepHalvings = 40;
// Curvatures of the free Hessian block at or below this (relative to its largest) are not
// inverted: a flat direction gets no Newton step, a negative one none either.
constexpr double kPolishCurvatureFloor = 1e-12;

// The projected gradient's largest entry at theta for gradient g.
double projectedGradientNorm(const CSMEstimator& estimator, std::span<const double> theta, std::span<const double> g) {
    double worst = 0.0;
    for (std::size_t i = 0; i < theta.size(); ++i) {
        const double projected =
            theta[i] - std::clamp(theta[i] - g[i], estimator.lowerBounds()[i], estimator.upperBounds()[i]);
        worst = std::max(worst, std::abs(projected));
        if (std::isnan(projected)) {
            return projected;
        }
    }
    return worst;
}

// Parameters that a Newton step leaves where they are: on a bound, with the gradient
// pushing them out of the box.
std::vector<std::uint8_t> blockedParameters(const CSMEstimator& estimator, std::span<const double> theta,
                                            std::span<const double> g) {
    std::vector<std::uint8_t> blocked(theta.size(), 0);
    for (std::size_t i = 0; i < theta.size(); ++i) {
        const bool atLower = theta[i] - estimator.lowerBounds()[i] <= kAtBoundTolerance;
        const bool atUpper = estimator.upperBounds()[i] - theta[i] <= kAtBoundTolerance;
        blocked[i] = static_cast<std::uint8_t>((atLower && g[i] > 0.0) || (atUpper && g[i] < 0.0));
    }
    return blocked;
}

// The Newton direction over the unblocked parameters, inverting only positive curvatures;
// the steepest descent direction when that is not a descent direction.
std::vector<double> newtonDirection(const Eigen::MatrixXd& H, std::span<const double> g,
                                    std::span<const std::uint8_t> blocked) {
    const std::vector<Eigen::Index> free = unflaggedIndices(blocked);
    const auto n = static_cast<Eigen::Index>(free.size());
    std::vector<double> direction(g.size(), 0.0);
    if (n == 0) {
        return direction;
    }
    const Eigen::VectorXd gFree =
        Eigen::Map<const Eigen::VectorXd>(g.data(), static_cast<Eigen::Index>(g.size()))(free);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(H(free, free));
    Eigen::VectorXd step = Eigen::VectorXd::Zero(n);
    if (eigen.info() == Eigen::Success) {
        const double largest = eigen.eigenvalues().cwiseAbs().maxCoeff();
        const Eigen::VectorXd projected = eigen.eigenvectors().transpose() * gFree;
        for (Eigen::Index k = 0; k < n; ++k) {
            const double lambda = eigen.eigenvalues()[k];
            if (lambda > kPolishCurvatureFloor * largest) {
                step -= eigen.eigenvectors().col(k) * (projected[k] / lambda);
            }
        }
    }
    if (!(step.dot(gFree) < 0.0)) {
        step = -gFree;
    }
    Eigen::Map<Eigen::VectorXd>(direction.data(), static_cast<Eigen::Index>(direction.size()))(free) = step;
    return direction;
}

double objectiveWithGradient(CSMEstimator& estimator, std::span<const double> theta, std::vector<double>& g) {
    g.assign(theta.size(), 0.0);
    return estimator.objective().evaluate(theta, g);
}

}  // namespace

double totalWeight(const CSMEstimator& estimator) {
    double weight = 0.0;
    for (const double w : estimator.objective().weights()) {
        weight += w;
    }
    return weight;
}

CSMFit fitFromTheta(const CSMEstimator& estimator, std::vector<double> theta, double value) {
    CSMFit fit;
    chainFromParameters(theta, estimator.stateSpace(), fit.T, fit.pi);
    fit.theta = std::move(theta);
    fit.value = value;
    return fit;
}

double kktResidual(CSMEstimator& estimator, std::span<const double> theta) {
    std::vector<double> g;
    objectiveWithGradient(estimator, theta, g);
    return projectedGradientNorm(estimator, theta, g);
}

double kktThreshold(const CSMEstimator& estimator) { return kKktTolerance * std::max(1.0, totalWeight(estimator)); }

double polish(CSMEstimator& estimator, CSMFit& fit, int maxSteps) {
    const StateSpace& s = estimator.stateSpace();
    std::vector<double> theta = fit.theta;
    std::vector<double> g;
    double f = objectiveWithGradient(estimator, theta, g);
    double residual = projectedGradientNorm(estimator, theta, g);
    const double target = kktThreshold(estimator) * 1e-3;
    const double weight = totalWeight(estimator);
    constexpr double noise = 64.0 * std::numeric_limits<double>::epsilon();
    std::vector<double> trial(theta.size());
    std::vector<double> trialGradient;
    for (int step = 0; step < maxSteps && residual > target && std::isfinite(f); ++step) {
        const Eigen::MatrixXd H = objectiveHessian(estimator.objective(), theta);
        const std::vector<std::uint8_t> blocked = blockedParameters(estimator, theta, g);
        const std::vector<double> direction = newtonDirection(H, g, blocked);
        bool accepted = false;
        double alpha = 1.0;
        for (int halving = 0; halving < kMaxStepHalvings && !accepted; ++halving, alpha *= 0.5) {
            for (std::size_t i = 0; i < theta.size(); ++i) {
                trial[i] = theta[i] + alpha * direction[i];
            }
            estimator.clampIntoBounds(trial);
            normaliseGroups(trial, s);
            estimator.clampIntoBounds(trial);
            const double fTrial = objectiveWithGradient(estimator, trial, trialGradient);
            const double rTrial = projectedGradientNorm(estimator, trial, trialGradient);
            // Near the optimum f moves by less than its rounding, which grows with the
            // survey weights it sums; a smaller residual at a value within that is progress.
            const double slack = noise * (std::abs(f) + weight);
            if (fTrial < f || (fTrial <= f + slack && rTrial < residual)) {
                accepted = true;
                theta.swap(trial);
                g.swap(trialGradient);
                f = fTrial;
                residual = rTrial;
            }
        }
        CALYNDRA_LOG(trace) << "CSM: polish step " << step << (accepted ? "" : " found no descent") << ", value " << f
                            << ", KKT residual " << residual;
        if (!accepted) {
            break;
        }
    }
    // Every step taken lowered f or, within f's rounding, the residual.
    if (f <= fit.value + noise * (std::abs(fit.value) + weight) || std::isnan(fit.value)) {
        const double value = estimator.objective().evaluate(theta, {});
        fit = fitFromTheta(estimator, std::move(theta), value);
    } else {
        residual = kktResidual(estimator, fit.theta);
    }
    return residual;
}

std::vector<std::uint8_t> parametersAtBounds(const CSMEstimator& estimator, std::span<const double> theta) {
    numerics::checkEquals(estimator.lowerBounds().size(), theta.size());
    std::vector<std::uint8_t> at(theta.size(), 0);
    for (std::size_t i = 0; i < theta.size(); ++i) {
        at[i] = static_cast<std::uint8_t>(theta[i] - estimator.lowerBounds()[i] <= kAtBoundTolerance ||
                                          estimator.upperBounds()[i] - theta[i] <= kAtBoundTolerance);
    }
    return at;
}

}  // namespace calyndra::csm
