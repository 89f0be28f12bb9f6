/*
 * Runs the fit, the extrapolation and the bounds in sequence over one stored state. The
 * constructor builds the problem, the first run turns it into a fit, and later calls start from
 * that fit. Replicates drawn by run are kept, so boundsAt can form bounds at another level without
 * refitting or resampling; it therefore needs a run first.
 */
#include "csm/pipeline.hpp"

#include "numerics/check.hpp"

#include <stdexcept>
#include <utility>

namespace calyndra::csm {

namespace {

ChainFitOptions fitOptionsOf(const CSMParams& params, const CSMPipelineOptions& options) {
    return {.memory = params.memory,
            .useMMA = options.useMMA,
            .global = options.global,
            .kernel = options.kernel,
            .jumpBound = params.transitionProbabilityBound,
            .lambda = params.lambda,
            .reportsProgress = options.reportsProgress};
}

}  // namespace

CSMPipelineOptions worksheetOptions(std::uint64_t periods, double confLevel, std::uint32_t bootstrapIterations,
                                    bool useMMA, std::optional<GlobalFitOptions> global) {
    CSMPipelineOptions options;
    options.periods = periods;
    options.confLevel = confLevel;
    options.bootstrapIterations = bootstrapIterations;
    options.useMMA = useMMA;
    // Resolved from default bounds options, so these three choices replace the ones the
    // CSMPipelineOptions constructor set. This must come before global is moved from below.
    const ChainBoundsOptions choices = ChainBoundsOptions().resolvedFor(global.has_value());
    options.resampling = *choices.resampling;
    options.interval = *choices.interval;
    options.analytic = *choices.analytic;
    options.global = std::move(global);
    return options;
}

CSMPipeline::CSMPipeline(const data::SurveySeries& series, const CSMParams& params, CSMPipelineOptions options)
    : bounds_(options) {
    // A dimension of 0 passes, leaving K to the series; 3 against a series of 4 categories throws.
    if (params.dimension != 0 && params.dimension != series.dimension()) {
        numerics::throwFormatted<std::invalid_argument>("CSMPipeline: CSMParams has %d categories but the series %d",
                                                        params.dimension, series.dimension());
    }
    // The one-element span lets the problem plan for the same bounds options that run uses later.
    problem_.emplace(series, fitOptionsOf(params, options), std::span<const ChainBoundsOptions>(&bounds_, 1));
}

CSMPipelineResult CSMPipeline::run() {
    // The fit consumes the problem, so a second run skips this block and only repeats the
    // extrapolation and bounds, drawing the replicates again.
    if (!fit_) {
        fit_.emplace(fitChain(std::move(*problem_)));
        problem_.reset();
    }
    ChainExtrapolation e;
    if (bounds_.bootstrapIterations > 0) {
        replicates_ = bootstrapChain(*fit_, bounds_);
        e = extrapolateChain(*fit_, *replicates_, bounds_);
    } else {
        e = extrapolateChain(*fit_, bounds_);
    }
    CSMPipelineResult result;
    result.fitError = fit_->fitError();
    fit_->chain(result.T, result.pi);
    result.extrapolated = std::move(e.shares);
    result.lower = std::move(e.lower);
    result.upper = std::move(e.upper);
    result.global = fit_->diagnostics();
    // The spread comes from the extrapolation, not the fit, so it is added to the diagnostics
    // here, when both exist.
    if (result.global && e.nearBestSpread) {
        result.global->nearBestSpread = *e.nearBestSpread;
    }
    return result;
}

void CSMPipeline::boundsAt(double confLevel, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                           std::optional<BootstrapInterval> interval, std::optional<AnalyticInterval> analytic) {
    if (!fit_) {
        throw std::logic_error("CSMPipeline::boundsAt before run");
    }
    // A copy, so the level and interval asked for here do not carry over to later calls.
    ChainBoundsOptions options = bounds_;
    options.confLevel = confLevel;
    ChainExtrapolation e;
    if (replicates_) {
        // value_or evaluates its argument even when interval is set, so bounds_.interval must hold
        // a value either way; the same goes for analytic below.
        options.interval = interval.value_or(*bounds_.interval);
        e = extrapolateChain(*fit_, *replicates_, options);
    } else {
        options.analytic = analytic.value_or(*bounds_.analytic);
        e = extrapolateChain(*fit_, options);
    }
    L = std::move(e.lower);
    U = std::move(e.upper);
}

}  // namespace calyndra::csm
