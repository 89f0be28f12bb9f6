#include "csm/profile_calibration.hpp"

#include "csm/bounds.hpp"
#include "csm/fit_memory.hpp"
#include "csm/profile_bounds.hpp"
#include "data/bootstrap.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/parallel_for.hpp"
#include "numerics/quantile.hpp"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace calyndra::csm {

namespace {

// The held share's run: SLSQP up to this many parameters (as the profile's polish), CCSA
// above; it starts on the constraint, at the fit, close to its end.
constexpr std::size_t kDenseHeldParameters = 200;
constexpr int kHeldEvaluations = 5000;
constexpr double kHeldTolerance = 1e-10;
// How far from the held value a run's end may be and still count as holding it.
constexpr double kHeldSlack = 1e-8;

struct Held {
    CSMEstimator* estimator;
    const StateSpace* space;
    std::size_t t;
    std::uint32_t k;
    double value;
};

double heldObjective(unsigned n, const double* x, double* grad, void* data) {
    numerics::checkpoint();
    auto& held = *static_cast<Held*>(data);
    return held.estimator->objective().evaluate(std::span<const double>(x, n),
                                                grad ? std::span<double>(grad, n) : std::span<double>());
}

double heldConstraint(unsigned n, const double* x, double* grad, void* data) {
    const auto& held = *static_cast<Held*>(data);
    return shareAt(*held.space, std::span<const double>(x, n), held.t, held.k,
                   grad ? std::span<double>(grad, n) : std::span<double>()) -
           held.value;
}

// The rises of one replicate (K x J) on an estimator over its resample.
Eigen::MatrixXd replicateRises(const ChainFit& fit, CSMEstimator& estimator, std::size_t J) {
    const StateSpace& s = estimator.stateSpace();
    const std::size_t P = s.P;
    const std::vector<double> best = fitReplicate(fit, ChainBoundsOptions{}, estimator);
    const double bestValue = estimator.objective().evaluate(best, {});
    const std::span<const double> theta = fit.theta();
    // The fit holds every share at its own value, so it bounds each least fit error.
    const double atFit = estimator.objective().evaluate(theta, {});
    nlopt::opt run(P <= kDenseHeldParameters ? nlopt::LD_SLSQP : nlopt::LD_MMA, static_cast<unsigned>(P));
    run.set_lower_bounds(estimator.lowerBounds());
    run.set_upper_bounds(estimator.upperBounds());
    run.set_ftol_rel(kHeldTolerance);
    run.set_xtol_rel(kHeldTolerance);
    run.set_maxeval(kHeldEvaluations);
    Eigen::MatrixXd rises(s.K, static_cast<Eigen::Index>(J));
    for (std::size_t t = 0; t < J; ++t) {
        for (std::uint32_t k = 0; k < s.K; ++k) {
            Held held{&estimator, &s, t, k, shareAt(s, theta, t, k, {})};
            run.set_min_objective(heldObjective, &held);
            run.remove_equality_constraints();
            run.add_equality_constraint(heldConstraint, &held, kHeldTolerance);
            // From the fit, which holds the share, and from the replicate's best, which lies
            // close to the least fit error where the fit lies in another of the optima.
            double least = atFit;
            for (const std::span<const double> start : {theta, std::span<const double>(best)}) {
                std::vector<double> x(start.begin(), start.end());
                double value = 0.0;
                try {
                    run.optimize(x, value);
                } catch (const std::exception&) {
                    // A run NLopt stops keeps its end when that still holds the share.
                }
                numerics::checkpoint();
                if (std::abs(shareAt(s, x, t, k, {}) - held.value) <= kHeldSlack) {
                    least = std::min(least, estimator.objective().evaluate(x, {}));
                }
            }
            rises(k, static_cast<Eigen::Index>(t)) = std::max(0.0, least - bestValue);
        }
    }
    return rises;
}

}  // namespace

std::vector<Eigen::MatrixXd> profileRises(ChainFit& fit, std::uint64_t periods, std::uint32_t replicates) {
    if (!fit.isGlobal() || replicates == 0) {
        throw std::invalid_argument("Calibrated profile bounds need a global fit and at least one replicate");
    }
    const data::SurveySeries& series = fit.series();
    const Eigen::MatrixXd fitted = fittedAtObservations(fit);
    data::BootstrapEngine engine(kBootstrapSeed);
    std::vector<data::SurveySeries> resamples;
    for (std::uint32_t r = 0; r < replicates; ++r) {
        resamples.push_back(data::parametricResample(engine, series, fitted));
    }
    std::vector<Eigen::MatrixXd> rises(replicates);
    CSMEstimator& main = fit.estimator();
    const unsigned threads =
        parallelFitsWithinBudget(main.stateSpace(), main.objective().N(), periods, numerics::workerThreads());
    const CSMParams& params = fit.params();
    const ObjectiveKernel kernel = fit.options().kernel;
    numerics::parallelFor(
        replicates,
        [&](std::size_t r) {
            CSMEstimator estimator(resamples[r], params, kernel);
            rises[r] = replicateRises(fit, estimator, static_cast<std::size_t>(periods));
        },
        {}, threads);
    return rises;
}

std::vector<double> calibratedThresholds(const std::vector<Eigen::MatrixXd>& rises, double confLevel) {
    numerics::check(!rises.empty());
    const auto J = static_cast<std::size_t>(rises.front().cols());
    std::vector<double> thresholds(J);
    std::vector<double> pooled;
    for (std::size_t t = 0; t < J; ++t) {
        pooled.clear();
        const std::size_t first = t > kCalibrationWindow ? t - kCalibrationWindow : 0;
        const std::size_t last = std::min(J - 1, t + kCalibrationWindow);
        for (const Eigen::MatrixXd& one : rises) {
            for (std::size_t c = first; c <= last; ++c) {
                for (Eigen::Index k = 0; k < one.rows(); ++k) {
                    pooled.push_back(one(k, static_cast<Eigen::Index>(c)));
                }
            }
        }
        std::sort(pooled.begin(), pooled.end());
        thresholds[t] = numerics::sortedQuantile(pooled, confLevel);
    }
    return thresholds;
}

void calibratedProfileBounds(ChainFit& fit, const std::vector<double>& thresholds, Eigen::MatrixXd& E,
                             Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
    Eigen::MatrixXd covariance;
    // The delta method's covariance only places the runs' starts; its bounds are replaced.
    analyticBounds(fit.estimator(), fit.theta(), numerics::kDefaultConfidenceLevel, covariance, E, L, U,
                   fit.heldParameters());
    profileBounds(fit.estimator(), fit.theta(), fit.fitError(), thresholds, covariance, regionAlternatives(fit), L, U);
}

}  // namespace calyndra::csm
