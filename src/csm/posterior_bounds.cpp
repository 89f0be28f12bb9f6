#include "csm/posterior_bounds.hpp"

#include "csm/extrapolation.hpp"
#include "csm/state_space.hpp"
#include "numerics/call_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

namespace calyndra::csm {

namespace {

// Softmax coordinates: each group's entries (StateSpace::group) are exp(z_j) over their
// sum, the group's last z fixed at 0. The free coordinates are all the others, in order.
class Coordinates {
public:
    explicit Coordinates(const StateSpace& s) : s_(s) {}

    // One coordinate fewer than entries in each of the D + 1 groups.
    Eigen::Index dimension() const { return static_cast<Eigen::Index>(s_.P - (s_.D + 1)); }

    // The free coordinates of parameters theta, each entry kept above `floor` so that a
    // transition estimated at 0 starts at a finite coordinate.
    Eigen::VectorXd fromTheta(std::span<const double> theta, double floor) const {
        Eigen::VectorXd z(dimension());
        Eigen::Index i = 0;
        for (std::uint32_t g = 0; g <= s_.D; ++g) {
            const std::span<const double> group = s_.group(theta, g);
            const double last = std::log(std::max(group.back(), floor));
            for (std::size_t j = 0; j + 1 < group.size(); ++j) {
                z[i++] = std::log(std::max(group[j], floor)) - last;
            }
        }
        return z;
    }

    // Theta from the free coordinates, and sum log theta over every entry (the prior's
    // and the Jacobian's terms). False when an entry underflows.
    bool toTheta(const Eigen::VectorXd& z, std::vector<double>& theta, double& logSum) const {
        theta.assign(s_.P, 0.0);
        logSum = 0.0;
        Eigen::Index i = 0;
        for (std::uint32_t g = 0; g <= s_.D; ++g) {
            const std::span<double> group = s_.group(std::span<double>(theta), g);
            const std::size_t n = group.size();
            double top = 0.0;
            for (std::size_t j = 0; j + 1 < n; ++j) {
                top = std::max(top, z[i + static_cast<Eigen::Index>(j)]);
            }
            double sum = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                const double zj = j + 1 < n ? z[i + static_cast<Eigen::Index>(j)] : 0.0;
                sum += std::exp(zj - top);
            }
            const double logNorm = top + std::log(sum);
            for (std::size_t j = 0; j < n; ++j) {
                const double zj = j + 1 < n ? z[i + static_cast<Eigen::Index>(j)] : 0.0;
                const double logTheta = zj - logNorm;
                group[j] = std::exp(logTheta);
                if (!(group[j] > 0.0)) {
                    return false;
                }
                logSum += logTheta;
            }
            i += static_cast<Eigen::Index>(n - 1);
        }
        return true;
    }

private:
    const StateSpace& s_;
};

}  // namespace

PosteriorPaths posteriorPaths(ChainFit& fit, std::uint64_t periods, const PosteriorOptions& options) {
    if (options.draws == 0 || options.thin == 0) {
        throw std::invalid_argument("posteriorPaths: no draws");
    }
    const StateSpace& s = fit.stateSpace();
    CSMObjectiveFunction& objective = fit.estimator().objective();
    const Coordinates coordinates(s);
    const Eigen::Index d = coordinates.dimension();
    // The prior's density in softmax coordinates: Dirichlet(alpha) times the Jacobian
    // prod theta_j, so alpha times sum log theta.
    const double alpha = options.priorWeight;
    std::vector<double> theta;
    auto logTarget = [&](const Eigen::VectorXd& z) {
        double logSum = 0.0;
        if (!coordinates.toTheta(z, theta, logSum)) {
            return -std::numeric_limits<double>::infinity();
        }
        const double f = objective.evaluate(theta, {});
        return std::isfinite(f) ? -f + alpha * logSum : -std::numeric_limits<double>::infinity();
    };

    std::mt19937_64 engine(options.seed);
    std::normal_distribution<double> normal;
    Eigen::VectorXd z = coordinates.fromTheta(fit.theta(), 1e-4);
    double current = logTarget(z);
    if (!std::isfinite(current)) {
        throw std::invalid_argument("posteriorPaths: the fit is not a start");
    }
    // Adaptation (Andrieu and Thoms' global scale with the running covariance): the scale
    // moves towards an acceptance of 0.234, the covariance follows the chain.
    Eigen::VectorXd mean = z;
    Eigen::MatrixXd covariance = Eigen::MatrixXd::Identity(d, d) * 0.01;
    Eigen::MatrixXd factor = covariance.llt().matrixL();
    double logScale = std::log(2.38 * 2.38 / static_cast<double>(d));
    // Sized once: the loop below allocates nothing but the paths it keeps.
    Eigen::VectorXd step(d);
    Eigen::VectorXd proposal(d);
    Eigen::VectorXd deviation(d);
    Eigen::MatrixXd outer(d, d);
    PosteriorPaths result;
    result.shares.reserve(options.draws);
    const std::uint64_t kept = static_cast<std::uint64_t>(options.draws) * options.thin;
    std::uint64_t accepted = 0;
    Eigen::MatrixXd path(s.K, static_cast<Eigen::Index>(periods));
    for (std::uint64_t i = 0; i < options.burnIn + kept; ++i) {
        if (i % 1024 == 0) {
            numerics::checkpoint();
        }
        for (Eigen::Index j = 0; j < d; ++j) {
            step[j] = normal(engine);
        }
        proposal.noalias() = factor * step;
        proposal = z + std::exp(0.5 * logScale) * proposal;
        const double next = logTarget(proposal);
        const double ratio = std::isfinite(next) ? std::min(1.0, std::exp(next - current)) : 0.0;
        const bool accept = std::uniform_real_distribution<double>(0.0, 1.0)(engine) < ratio;
        if (accept) {
            z = proposal;
            current = next;
        }
        if (i < options.burnIn) {
            const double gain = 1.0 / std::pow(static_cast<double>(i) + 2.0, 0.6);
            logScale += gain * (ratio - 0.234);
            deviation = z - mean;
            mean += gain * deviation;
            outer.noalias() = deviation * deviation.transpose();
            covariance += gain * (outer - covariance);
            if (i % 200 == 199) {
                Eigen::LLT<Eigen::MatrixXd> llt(covariance + 1e-10 * Eigen::MatrixXd::Identity(d, d));
                if (llt.info() == Eigen::Success) {
                    factor = llt.matrixL();
                }
            }
            continue;
        }
        accepted += accept ? 1 : 0;
        if ((i - options.burnIn) % options.thin == options.thin - 1) {
            double logSum = 0.0;
            coordinates.toTheta(z, theta, logSum);
            extrapolate(theta, s, path);
            result.shares.push_back(path);
        }
    }
    result.acceptance = static_cast<double>(accepted) / static_cast<double>(kept);
    return result;
}

}  // namespace calyndra::csm
