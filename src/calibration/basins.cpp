/*
 * Compares, on simulated series, the fit a study would make with a local fit started from the true
 * parameters. The share path and the true parameter vector are computed once and shared by all
 * series; each series is then simulated, fitted both ways and measured in a slot of its own. The
 * summary gathers the differences in fit error and in shares from the series that fitted, and
 * counts the others as failures.
 */
#include "calibration/basins.hpp"

#include "csm/chain_model.hpp"
#include "csm/profile_bounds.hpp"
#include "csm/state_space.hpp"
#include "numerics/quantile.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace calyndra::calibration {

// The order matters: transition parameters first, then pi, because the local fit takes this vector
// as its starting point.
std::vector<double> chainTheta(const KnownChain& chain) {
    const Eigen::VectorXd transitions = csm::transitionParameters(chain.T, chain.K, chain.m);
    std::vector<double> theta(transitions.begin(), transitions.end());
    theta.insert(theta.end(), chain.pi.begin(), chain.pi.end());
    return theta;
}

namespace {

struct SeriesBasin {
    bool fitted = false;
    double rise = 0.0;
    double shareGap = 0.0;
    double seconds = 0.0;
};

SeriesBasin basinOf(const StudyCase& c, const Eigen::MatrixXd& path, std::span<const double> truth,
                    std::uint64_t index) {
    // Each series has an engine made from the study's seed and its own index, so its draws do not
    // depend on which series run before it.
    SimulationEngine engine = seriesEngine(c.seed, index);
    const data::SurveySeries series = simulateSeries(path, c.design, engine);
    // Started after the simulation, so the seconds cover the fits and their comparison only.
    const auto started = std::chrono::steady_clock::now();
    SeriesBasin result;
    try {
        const csm::ChainFitOptions options = sideBySideFitOptions(c.truth.m, csm::GlobalFitOptions{});
        csm::ChainFit fit = csm::fitChain(series, options);
        const csm::CSMFit fromTruth = csm::fitLocal(fit.estimator(), truth, options.global->method);
        // Positive when the start from the truth ends at a higher error than the fit: 105.0
        // against 103.5 gives 1.5. Near zero, both reached the same level.
        result.rise = fromTruth.value - fit.fitError();
        const csm::StateSpace& s = fit.stateSpace();
        for (std::size_t t = 0; t < static_cast<std::size_t>(c.design.span()); ++t) {
            for (std::uint32_t k = 0; k < s.K; ++k) {
                const double gap =
                    std::abs(csm::shareAt(s, fit.theta(), t, k, {}) - csm::shareAt(s, fromTruth.theta, t, k, {}));
                // Keeps the largest gap over all years and categories, so a single differing share
                // is enough to show.
                result.shareGap = std::max(result.shareGap, gap);
            }
        }
        result.fitted = true;
    } catch (const std::runtime_error&) {
        result.fitted = false;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace

BasinSummary truthBasins(const StudyCase& c, const std::function<void(std::uint64_t)>& progress) {
    const Eigen::MatrixXd path = sharePath(c.truth, c.design.span());
    const std::vector<double> truth = chainTheta(c.truth);
    std::vector<SeriesBasin> perSeries(static_cast<std::size_t>(c.series));
    forEachSeries(
        c, c.truth.m, 0, [&](std::size_t i) { perSeries[i] = basinOf(c, path, truth, i); }, progress);
    BasinSummary summary;
    for (const SeriesBasin& one : perSeries) {
        // Added before the test, so that failed series count towards the time as well.
        summary.seconds += one.seconds;
        if (!one.fitted) {
            ++summary.failures;
            continue;
        }
        ++summary.series;
        summary.rises.push_back(one.rise);
        summary.shareGaps.push_back(one.shareGap);
    }
    return summary;
}

// Sorts a copy, as sortedQuantile needs ascending values and the caller's are read-only. No values
// give NaN; the values themselves must not be NaN, which sorting cannot order.
double quantileOf(std::span<const double> values, double p) {
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<double> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    return numerics::sortedQuantile(sorted, p);
}

}  // namespace calyndra::calibration
