/*
 * Measures how often a method's bounds hold the truth over many simulated series. runStudyCase
 * computes one true share path, lets forEachSeries spread the series over threads, and adds up the
 * results afterwards. For each index fitAndScore draws the series and takes one of two routes:
 * scoreOwnBounds for calibrated profile or posterior bounds, scorePipeline for the rest. Each task
 * writes a slot of its own and the merge follows index order, so the counts do not hang on which
 * thread finishes first.
 */
#include "calibration/study.hpp"

#include "csm/csm_params.hpp"
#include "csm/extrapolation.hpp"
#include "csm/fit_memory.hpp"
#include "csm/posterior_bounds.hpp"
#include "csm/profile_calibration.hpp"
#include "csm/replicate_bounds.hpp"
#include "csm/state_space.hpp"
#include "numerics/check.hpp"
#include "numerics/parallel_for.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace calyndra::calibration {

namespace {

// The global fit of the method's memory, its bounds at every level from a method of the
// study's own: the calibrated profile bounds or the posterior's central intervals.
void scoreOwnBounds(const StudyCase& c, const Method& method, const Eigen::MatrixXd& path,
                    const data::SurveySeries& series, Coverage& coverage) {
    csm::ChainFit fit = csm::fitChain(series, sideBySideFitOptions(method.memory, method.options.global));
    const auto periods = static_cast<std::uint64_t>(path.cols());
    Eigen::MatrixXd E(path.rows(), path.cols());
    Eigen::MatrixXd L(path.rows(), path.cols());
    Eigen::MatrixXd U(path.rows(), path.cols());
    // boundsAt captures the fit, the draws and the matrices by reference, so it must not outlive
    // this call. The draws are made once and serve every level.
    std::function<void(double)> boundsAt;
    std::vector<Eigen::MatrixXd> draws;  // the rises of the replicates, or the posterior's paths
    // If a method sets both counts, the calibration wins and posteriorDraws has no effect.
    if (method.calibrationReplicates > 0) {
        draws = csm::profileRises(fit, periods, method.calibrationReplicates);
        boundsAt = [&](double level) {
            csm::calibratedProfileBounds(fit, csm::calibratedThresholds(draws, level), E, L, U);
        };
    } else {
        csm::PosteriorOptions options;
        options.draws = method.posteriorDraws;
        draws = csm::posteriorPaths(fit, periods, options).shares;
        csm::extrapolate(fit.theta(), fit.stateSpace(), E);
        boundsAt = [&](double level) { csm::percentileBounds(level, E, draws, false, L, U); };
    }
    for (std::size_t level = 0; level < c.levels.size(); ++level) {
        boundsAt(c.levels[level]);
        coverage.score(level, path, L, U, c.design.span());
    }
}

// The method's own pipeline, its bounds at every level (by each of its intervals).
void scorePipeline(const StudyCase& c, const Method& method, const Eigen::MatrixXd& path,
                   const data::SurveySeries& series, bool byInterval, std::vector<Coverage>& coverages) {
    csm::CSMPipelineOptions options = method.options;
    options.periods = static_cast<std::uint64_t>(path.cols());
    // Running at the last level lets its bounds be read straight from the result; the other levels
    // ask boundsAt without a second run.
    options.confLevel = c.levels.back();
    options.reportsProgress = false;
    if (options.global) {
        // The series already run side by side; the starts of one series run in order
        // (which gives the same fit).
        options.global->parallel = false;
    }
    const std::size_t levels = c.levels.size();
    const csm::CSMParams params(method.memory, 1.0, c.truth.K, 0.0);
    csm::CSMPipeline pipeline(series, params, options);
    const csm::CSMPipelineResult result = pipeline.run();
    const Eigen::Index span = c.design.span();
    Eigen::MatrixXd L;
    Eigen::MatrixXd U;
    for (std::size_t i = 0; i < coverages.size(); ++i) {
        for (std::size_t level = 0; level < levels; ++level) {
            // With an interval list even the last level goes through boundsAt, because each
            // coverage needs the bounds of its own interval kind and the result holds a single
            // pair.
            if (!byInterval && level + 1 == levels) {
                coverages[i].score(level, path, result.lower, result.upper, span);
                continue;
            }
            pipeline.boundsAt(c.levels[level], L, U, byInterval ? std::optional(method.intervals[i]) : std::nullopt);
            coverages[i].score(level, path, L, U, span);
        }
    }
}

std::vector<Coverage> fitAndScore(const StudyCase& c, const Method& method, const Eigen::MatrixXd& path,
                                  std::uint64_t index) {
    const bool byInterval = method.options.bootstrapIterations > 0 && !method.intervals.empty();
    const std::size_t levels = c.levels.size();
    std::vector<Coverage> coverages(byInterval ? method.intervals.size() : 1, Coverage(levels));
    // The engine depends on the case's seed and the index, not on the method, so all methods meet
    // the same series and their differences do not come from different survey noise.
    SimulationEngine engine = seriesEngine(c.seed, index);
    const data::SurveySeries series = simulateSeries(path, c.design, engine);
    // The clock starts after the draw, so it covers fitting, bounds and scoring but not the
    // simulation, and it runs for failed series too.
    const auto started = std::chrono::steady_clock::now();
    try {
        if (method.calibrationReplicates > 0 || method.posteriorDraws > 0) {
            scoreOwnBounds(c, method, path, series, coverages.front());
        } else {
            scorePipeline(c, method, path, series, byInterval, coverages);
        }
        for (Coverage& one : coverages) {
            one.series = 1;
        }
    } catch (const std::runtime_error&) {
        // The exception may come after some levels were scored, so each coverage is replaced by an
        // empty one; otherwise part of a failed series would enter the rates. Exceptions not
        // derived from std::runtime_error pass through.
        for (Coverage& one : coverages) {
            one = Coverage(levels);
            one.failures = 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Each interval's coverage carries the full time of the shared fit, so summing seconds over a
    // method's intervals would count it repeatedly.
    for (Coverage& one : coverages) {
        one.seconds = seconds;
    }
    return coverages;
}

}  // namespace

// Sets up one fit among many running at once: the threads are already taken by the series, so the
// starts within a global fit run in order. An empty global stays empty.
csm::ChainFitOptions sideBySideFitOptions(std::uint32_t memory, std::optional<csm::GlobalFitOptions> global) {
    csm::ChainFitOptions options;
    options.memory = memory;
    options.global = std::move(global);
    if (options.global) {
        options.global->parallel = false;
    }
    options.reportsProgress = false;
    return options;
}

void forEachSeries(const StudyCase& c, std::uint32_t memory, std::uint64_t periods,
                   const std::function<void(std::size_t)>& task, const std::function<void(std::uint64_t)>& progress) {
    // Each series side by side holds a fit of its own.
    const csm::StateSpace space(c.truth.K, memory);
    // The state space is built from the fitted memory, not the truth's, since the fits are what
    // take up the room; the result caps how many series run at once.
    const unsigned threads = csm::parallelFitsWithinBudget(space, static_cast<std::uint32_t>(c.design.span()), periods,
                                                           numerics::workerThreads());
    numerics::parallelFor(
        static_cast<std::size_t>(c.series), task,
        [&](std::size_t done) {
            // Calling an empty std::function would throw, and progress is allowed to be empty.
            if (progress) {
                progress(done);
            }
        },
        threads);
}

std::vector<Coverage> runStudyCase(const StudyCase& c, const Method& method,
                                   const std::function<void(std::uint64_t)>& progress) {
    numerics::checkEquals(c.design.years.size(), c.design.surveys.size());
    // scorePipeline reads the last level unconditionally, so an empty list has to stop here.
    numerics::check(!c.levels.empty());
    const Eigen::Index span = c.design.span();
    // The path runs kMaxHorizon years past the last observation so that each horizon bucket gets
    // cells: a span of 15 gives 25 columns.
    const Eigen::MatrixXd path = sharePath(c.truth, span + static_cast<Eigen::Index>(kMaxHorizon));
    // Sized before the tasks start, so that each can assign its own element without a lock and
    // nothing reallocates meanwhile.
    std::vector<std::vector<Coverage>> perSeries(static_cast<std::size_t>(c.series));
    forEachSeries(
        c, method.memory, static_cast<std::uint64_t>(path.cols()),
        [&](std::size_t i) { perSeries[i] = fitAndScore(c, method, path, i); }, progress);
    // The length must match what fitAndScore returns, because the merge indexes both with i.
    std::vector<Coverage> total(
        method.options.bootstrapIterations > 0 && !method.intervals.empty() ? method.intervals.size() : 1,
        Coverage(c.levels.size()));
    // Floating-point sums depend on their order, so merging by index keeps the width totals the
    // same from run to run.
    for (const std::vector<Coverage>& one : perSeries) {
        for (std::size_t i = 0; i < total.size(); ++i) {
            total[i].add(one[i]);
        }
    }
    return total;
}

}  // namespace calyndra::calibration
