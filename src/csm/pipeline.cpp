#include "csm/pipeline.hpp"

#include "csm/bounds.hpp"
#include "csm/extrapolation.hpp"
#include "csm/fit_memory.hpp"
#include "csm/profile_bounds.hpp"
#include "data/bootstrap.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/parallel_for.hpp"
#include "numerics/quantile.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace calyndra::csm {

namespace {

// The outputs, sized before anything else so that a size that cannot be held fails first,
// then the bootstrap's checks, all before the estimator is built.
CSMPipelineResult prepare(const data::SurveySeries& series, const CSMParams& params,
                          const CSMPipelineOptions& options) {
    const auto K = static_cast<Eigen::Index>(series.dimension());
    const auto J = static_cast<Eigen::Index>(options.periods);
    CSMPipelineResult result;
    result.extrapolated.resize(K, J);
    result.lower.resize(K, J);
    result.upper.resize(K, J);
    const auto D = static_cast<Eigen::Index>(params.extendedDimension());
    result.T.resize(D, D);
    result.pi.resize(D);
    if (options.bootstrapIterations > 0) {
        // Before the main fit, so that a count the resampler refuses fails at once.
        data::checkBootstrapSurveyCounts(series);
        // Studentized bounds keep a matrix of standard errors beside each replicate.
        const bool studentized = options.interval == BootstrapInterval::Studentized || options.replicateStandardErrors;
        checkReplicateStore(std::uint64_t{options.bootstrapIterations} * (studentized ? 2 : 1), series.dimension(),
                            options.periods);
        // After the checks the function has always made, so that their messages stay first.
        data::checkBootstrapWork(series, options.bootstrapIterations);
    }
    return result;
}

// How far the fits kept beside the best extrapolate from the best's extrapolation E (K x J):
// the largest difference of one share, the first where several tie.
NearBestSpread nearBestSpread(const StateSpace& s, const std::vector<NearBestFit>& fits, const Eigen::MatrixXd& E) {
    NearBestSpread spread;
    Eigen::MatrixXd T, other(E.rows(), E.cols());
    Eigen::VectorXd pi;
    for (const NearBestFit& fit : fits) {
        numerics::checkpoint();
        chainFromParameters(fit.theta, s, T, pi);
        extrapolate(T, pi, other);
        for (Eigen::Index j = 0; j < E.cols(); ++j) {
            for (Eigen::Index k = 0; k < E.rows(); ++k) {
                const double difference = std::abs(other(k, j) - E(k, j));
                if (difference > spread.largestShareDifference) {
                    spread = {difference, static_cast<std::uint64_t>(j), static_cast<std::uint32_t>(k), fit.start,
                              fit.value};
                }
            }
        }
    }
    return spread;
}

}  // namespace

CSMPipelineOptions worksheetOptions(std::uint64_t periods, double confLevel, std::uint32_t bootstrapIterations,
                                    bool useMMA, std::optional<GlobalFitOptions> global) {
    CSMPipelineOptions options;
    options.periods = periods;
    options.confLevel = confLevel;
    options.bootstrapIterations = bootstrapIterations;
    options.useMMA = useMMA;
    // The global fit's bounds are those the calibration study found to hold their level
    // (README, "Bounds that keep their level"): profile likelihood without a bootstrap;
    // with one, parametric resamples whose percentile bounds are widened to the profile
    // bounds where those reach further.
    if (global) {
        options.analytic = AnalyticInterval::Profile;
        options.resampling = BootstrapResampling::Parametric;
        options.interval = BootstrapInterval::PercentileOrProfile;
    }
    options.global = std::move(global);
    return options;
}

void checkReplicateStore(std::uint64_t n, std::uint64_t K, std::uint64_t J) {
    const std::uint64_t bytes = n * (sizeof(Eigen::MatrixXd) + K * J * sizeof(double));
    if (bytes > kReplicateBudgetBytes) {
        numerics::throwFormatted<numerics::DataException>(
            "%d bootstrapping iterations over %d periods need more "
            "memory than the add-in can use; ask for fewer iterations "
            "or periods",
            n, J);
    }
}

CSMPipeline::CSMPipeline(const data::SurveySeries& series, const CSMParams& params, CSMPipelineOptions options)
    : series_(series),
      params_(params),
      options_(std::move(options)),
      result_(prepare(series_, params_, options_)),
      estimator_(series_, params_, options_.kernel) {
    // After the objective's checks of single values (finite, not negative), with their messages.
    data::checkSharesAndCounts(series_);
    // The objective has checked one fit; the global fit's starts and the bootstrap's
    // replicates also hold an objective of their own beside it (one at least, more only as
    // far as the budget allows).
    if (options_.global || options_.bootstrapIterations > 0) {
        const StateSpace& s = estimator_.stateSpace();
        const std::uint32_t N = estimator_.objective().N();
        const FitMemory m = fitMemory(s, N, options_.periods);
        checkFitMemory(s, N, m.objective + m.fit());
    }
    if (options_.global) {
        options_.global->useMMA = options_.useMMA;
    }
    // The global fit reports its starts; its start 0, the staged fit on this estimator,
    // runs beside the others and would only make the display flicker.
    estimator_.setReportsProgress(!options_.global && options_.reportsProgress);
}

CSMPipelineResult CSMPipeline::run() {
    CSMPipelineResult result = result_;
    std::optional<GlobalFit> global;
    if (options_.global) {
        GlobalFitOptions mainFit = *options_.global;
        mainFit.reportsProgress = options_.reportsProgress;
        global = fitGlobal(estimator_, mainFit);
        result.T = global->best.T;
        result.pi = global->best.pi;
        result.fitError = global->best.value;
        result.global = global->diagnostics;
    } else {
        CSMFit fit = fitStaged(estimator_, options_.useMMA);
        result.T = std::move(fit.T);
        result.pi = std::move(fit.pi);
        result.fitError = fit.value;
    }

    held_.clear();
    replicates_.clear();
    fitTheta_.clear();
    alternatives_.clear();
    if (global) {
        held_ = parametersAtBounds(estimator_, global->best.theta);
        fitTheta_ = global->best.theta;
        fitValue_ = global->best.value;
        // Fits the data cannot tell from the best lie in the region at the usual levels;
        // their shares bound it from inside wherever they reach further.
        alternatives_ = {global->staged.theta};
        for (const NearBestFit& near : global->nearBest) {
            alternatives_.push_back(near.theta);
        }
    }
    fitT_ = result.T;
    fitPi_ = result.pi;
    if (options_.bootstrapIterations == 0) {
        if (options_.reportsProgress) {
            numerics::reportProgress({"bounds", memory()});
        }
        analyticAt(options_.confLevel, options_.analytic, result.extrapolated, result.lower, result.upper);
    } else {
        bootstrap(result, global ? &*global : nullptr);
    }
    if (options_.bootstrapIterations > 0) {
        centre_ = result.extrapolated;
    }
    if (global) {
        result.global->nearBestSpread = nearBestSpread(estimator_.stateSpace(), global->nearBest, result.extrapolated);
    }
    return result;
}

void CSMPipeline::boundsAt(double confLevel, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                           std::optional<BootstrapInterval> interval, std::optional<AnalyticInterval> analytic) {
    L.resize(static_cast<Eigen::Index>(series_.dimension()), static_cast<Eigen::Index>(options_.periods));
    U.resize(L.rows(), L.cols());
    if (options_.bootstrapIterations == 0) {
        Eigen::MatrixXd E(L.rows(), L.cols());
        analyticAt(confLevel, analytic.value_or(options_.analytic), E, L, U);
    } else {
        boundsFromReplicates(confLevel, interval.value_or(options_.interval), centre_, L, U);
    }
}

void CSMPipeline::analyticAt(double confLevel, AnalyticInterval analytic, Eigen::MatrixXd& E, Eigen::MatrixXd& L,
                             Eigen::MatrixXd& U) {
    Eigen::MatrixXd covariance;
    analyticBounds(estimator_, fitT_, fitPi_, confLevel, covariance, E, L, U, held_);
    // The staged fit has no region to search: only the global fit's optimum is one.
    if (analytic == AnalyticInterval::Profile && !fitTheta_.empty()) {
        profileBounds(estimator_, fitTheta_, fitValue_, confLevel, covariance, alternatives_, L, U,
                      options_.reportsProgress, options_.boundFound);
    }
}

void CSMPipeline::boundsFromReplicates(double confLevel, BootstrapInterval interval, const Eigen::MatrixXd& E,
                                       Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
    switch (interval) {
        case BootstrapInterval::Envelope: bootstrapBounds(confLevel, E, replicates_, L, U); break;
        case BootstrapInterval::Percentile: percentileBounds(confLevel, E, replicates_, false, L, U); break;
        case BootstrapInterval::BiasCorrected: percentileBounds(confLevel, E, replicates_, true, L, U); break;
        case BootstrapInterval::PercentileOrProfile: {
            percentileBounds(confLevel, E, replicates_, false, L, U);
            Eigen::MatrixXd profileL(L.rows(), L.cols());
            Eigen::MatrixXd profileU(L.rows(), L.cols());
            Eigen::MatrixXd centre(L.rows(), L.cols());
            analyticAt(confLevel, AnalyticInterval::Profile, centre, profileL, profileU);
            L = L.cwiseMin(profileL);
            U = U.cwiseMax(profileU);
            break;
        }
        case BootstrapInterval::Studentized:
            numerics::check(replicateErrors_.size() == replicates_.size());
            studentizedBounds(confLevel, E, centreErrors_, replicates_, replicateErrors_, L, U);
            break;
    }
}

Eigen::MatrixXd CSMPipeline::fittedAtObservations(const CSMPipelineResult& fit) const {
    const Eigen::Index T = series_.periods();
    const std::vector<Eigen::Index> columns = data::yearGridColumns(series_.times);
    Eigen::MatrixXd path(series_.probabilities.rows(), columns.back() + 1);
    extrapolate(fit.T, fit.pi, path);
    Eigen::MatrixXd atObservations(path.rows(), T);
    for (Eigen::Index j = 0; j < T; ++j) {
        atObservations.col(j) = path.col(columns[static_cast<std::size_t>(j)]);
    }
    return atObservations;
}

namespace {

// Fits as good as the best that also start each bootstrap replicate of the global fit.
constexpr std::size_t kReplicateNearBestStarts = 2;

}  // namespace

CSMFit CSMPipeline::fitReplicate(CSMEstimator& estimator, const GlobalFit* global) const {
    if (global == nullptr) {
        return fitStaged(estimator, options_.useMMA);
    }
    if (options_.bootstrapFullGlobal) {
        GlobalFitOptions replicateOptions = *options_.global;
        replicateOptions.parallel = false;
        replicateOptions.reportsProgress = false;
        // The replicates count as the bootstrap's progress, not as starts of the main fit.
        replicateOptions.startFinished = nullptr;
        return fitGlobal(estimator, replicateOptions).best;
    }
    // Warm starts; a failed one leaves the others, and only all failing is an error.
    std::optional<CSMFit> best;
    std::exception_ptr firstFailure;
    // The most distinct fits as good as the best (at most two) start it too, so that a
    // replicate can land in another of the optima the data leave open.
    std::vector<const std::vector<double>*> starts{&global->best.theta, &global->staged.theta};
    for (std::size_t i = 0; i < std::min<std::size_t>(global->nearBest.size(), kReplicateNearBestStarts); ++i) {
        starts.push_back(&global->nearBest[i].theta);
    }
    for (const std::vector<double>* start : starts) {
        try {
            CSMFit fit = fitLocal(estimator, *start, options_.global->method);
            if (!best || fit.value < best->value) {
                best = std::move(fit);
            }
        } catch (const std::runtime_error&) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (!best) {
        std::rethrow_exception(firstFailure);
    }
    return std::move(*best);
}

void CSMPipeline::bootstrap(CSMPipelineResult& result, const GlobalFit* global) {
    extrapolate(result.T, result.pi, result.extrapolated);
    data::BootstrapEngine engine(kBootstrapSeed);
    const std::size_t iterations = options_.bootstrapIterations;
    const auto K = static_cast<Eigen::Index>(series_.dimension());
    const auto J = static_cast<Eigen::Index>(options_.periods);
    std::vector<Eigen::MatrixXd>& replicates = replicates_;
    replicates.assign(iterations, Eigen::MatrixXd(K, J));
    const bool parametric = options_.resampling == BootstrapResampling::Parametric;
    const bool studentized = options_.interval == BootstrapInterval::Studentized || options_.replicateStandardErrors;
    replicateErrors_.assign(studentized ? iterations : 0, Eigen::MatrixXd());
    if (studentized) {
        const std::vector<std::uint8_t> held =
            global ? parametersAtBounds(estimator_, global->best.theta) : std::vector<std::uint8_t>();
        centreErrors_ = logitStandardErrors(estimator_, result.T, result.pi, J, held);
    }
    const Eigen::MatrixXd fitted = parametric ? fittedAtObservations(result) : Eigen::MatrixXd();
    // Resamples are drawn from the one engine in iteration order, a batch at a time; the
    // fits of a batch are independent and run on all cores.
    const std::size_t batchSize = 16 * std::size_t{numerics::workerThreads()};
    std::vector<data::SurveySeries> resamples;
    const auto report = [&](std::size_t done) {
        if (options_.reportsProgress) {
            numerics::reportProgress({"bootstrap", memory(), done, iterations});
        }
    };
    report(0);
    // Each replicate fit holds an objective of its own.
    const unsigned replicateThreads = parallelFitsWithinBudget(estimator_.stateSpace(), estimator_.objective().N(),
                                                               options_.periods, numerics::workerThreads());
    for (std::size_t first = 0; first < iterations; first += batchSize) {
        const std::size_t count = std::min(batchSize, iterations - first);
        resamples.clear();
        for (std::size_t i = 0; i < count; ++i) {
            resamples.push_back(parametric ? data::parametricResample(engine, series_, fitted)
                                           : data::bootstrapResample(engine, series_));
        }
        numerics::parallelFor(
            count,
            [&](std::size_t i) {
                CSMEstimator estimator(resamples[i], params_, options_.kernel);
                const CSMFit fit = fitReplicate(estimator, global);
                extrapolate(fit.T, fit.pi, replicates[first + i]);
                if (studentized) {
                    // The replicate's own delta-method standard errors, as the main fit's.
                    const std::vector<std::uint8_t> held =
                        global ? parametersAtBounds(estimator, fit.theta) : std::vector<std::uint8_t>();
                    replicateErrors_[first + i] = logitStandardErrors(estimator, fit.T, fit.pi, J, held);
                }
            },
            [&](std::size_t done) { report(first + done); }, replicateThreads);
    }
    boundsFromReplicates(options_.confLevel, options_.interval, result.extrapolated, result.lower, result.upper);
}

namespace {

// The p-quantile of the sorted values v (n >= 1), interpolated linearly between order
// statistics at position p (n - 1).
double sortedQuantile(const std::vector<double>& v, double p) {
    const double h = p * static_cast<double>(v.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(h));
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (h - static_cast<double>(below)) * (v[above] - v[below]);
}

double normalCdf(double x) { return 0.5 * numerics::complementaryErrorFunction(-x / std::sqrt(2.0)); }

double logitOf(double q) { return std::log(q / (1.0 - q)); }

double logistic(double l) { return 1.0 / (1.0 + std::exp(-l)); }

}  // namespace

Eigen::MatrixXd logitStandardErrors(CSMEstimator& estimator, const Eigen::MatrixXd& T, const Eigen::VectorXd& pi,
                                    Eigen::Index periods, std::span<const std::uint8_t> heldFixed) {
    const auto K = static_cast<Eigen::Index>(estimator.stateSpace().K);
    Eigen::MatrixXd E(K, periods);
    Eigen::MatrixXd L(K, periods);
    Eigen::MatrixXd U(K, periods);
    Eigen::MatrixXd covariance;
    // Any level will do: the half-width on the logit scale is |z| se.
    constexpr double kLevel = 0.95;
    analyticBounds(estimator, T, pi, kLevel, covariance, E, L, U, heldFixed);
    const double z = -numerics::normalQuantile(0.5 * (1.0 - kLevel));
    Eigen::MatrixXd se(K, periods);
    for (Eigen::Index t = 0; t < periods; ++t) {
        for (Eigen::Index k = 0; k < K; ++k) {
            se(k, t) = (logitOf(U(k, t)) - logitOf(L(k, t))) / (2.0 * z);
        }
    }
    return se;
}

void studentizedBounds(double confLevel, const Eigen::MatrixXd& E, const Eigen::MatrixXd& se,
                       std::span<const Eigen::MatrixXd> replicates, std::span<const Eigen::MatrixXd> replicateSe,
                       Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
    numerics::check(!replicates.empty());
    numerics::check(confLevel > 0.0 && confLevel < 1.0);
    numerics::checkEquals(replicates.size(), replicateSe.size());
    for (const Eigen::Index rows : {se.rows(), L.rows(), U.rows()}) {
        numerics::checkEquals(E.rows(), rows);
    }
    for (const Eigen::Index cols : {se.cols(), L.cols(), U.cols()}) {
        numerics::checkEquals(E.cols(), cols);
    }
    const double tail = 0.5 * (1.0 - confLevel);
    std::vector<double> t;
    t.reserve(replicates.size());
    for (Eigen::Index c = 0; c < E.cols(); ++c) {
        for (Eigen::Index k = 0; k < E.rows(); ++k) {
            const double centre = logitOf(E(k, c));
            t.clear();
            for (std::size_t b = 0; b < replicates.size(); ++b) {
                const double spread = replicateSe[b](k, c);
                const double v = (logitOf(replicates[b](k, c)) - centre) / spread;
                if (spread > 0.0 && std::isfinite(v)) {
                    t.push_back(v);
                }
            }
            if (t.empty() || !(se(k, c) >= 0.0)) {
                L(k, c) = U(k, c) = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            std::sort(t.begin(), t.end());
            L(k, c) = logistic(centre - sortedQuantile(t, 1.0 - tail) * se(k, c));
            U(k, c) = logistic(centre - sortedQuantile(t, tail) * se(k, c));
        }
    }
}

void percentileBounds(double confLevel, const Eigen::MatrixXd& E, std::span<const Eigen::MatrixXd> replicates,
                      bool biasCorrected, Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
    numerics::check(!replicates.empty());
    numerics::check(confLevel > 0.0 && confLevel < 1.0);
    numerics::checkEquals(E.rows(), L.rows());
    numerics::checkEquals(E.rows(), U.rows());
    numerics::checkEquals(E.cols(), L.cols());
    numerics::checkEquals(E.cols(), U.cols());
    for (const Eigen::MatrixXd& S : replicates) {
        numerics::checkEquals(E.rows(), S.rows());
        numerics::checkEquals(E.cols(), S.cols());
    }
    const double tail = 0.5 * (1.0 - confLevel);
    std::vector<double> values;
    values.reserve(replicates.size());
    for (Eigen::Index t = 0; t < E.cols(); ++t) {
        for (Eigen::Index k = 0; k < E.rows(); ++k) {
            values.clear();
            std::size_t below = 0;
            std::size_t tied = 0;
            for (const Eigen::MatrixXd& S : replicates) {
                const double v = S(k, t);
                if (std::isfinite(v)) {
                    values.push_back(v);
                    below += v < E(k, t) ? 1U : 0U;
                    tied += v == E(k, t) ? 1U : 0U;
                }
            }
            if (values.empty()) {
                L(k, t) = U(k, t) = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            std::sort(values.begin(), values.end());
            double lowerLevel = tail;
            double upperLevel = 1.0 - tail;
            if (biasCorrected) {
                // The share of replicates below the estimate, ties counted half, kept off 0
                // and 1 by half a replicate so that the correction stays finite.
                const double n = static_cast<double>(values.size());
                const double fraction = std::clamp((static_cast<double>(below) + 0.5 * static_cast<double>(tied)) / n,
                                                   0.5 / n, 1.0 - 0.5 / n);
                const double z0 = numerics::normalQuantile(fraction);
                const double z = numerics::normalQuantile(tail);  // negative
                lowerLevel = normalCdf(2.0 * z0 + z);
                upperLevel = normalCdf(2.0 * z0 - z);
            }
            L(k, t) = sortedQuantile(values, lowerLevel);
            U(k, t) = sortedQuantile(values, upperLevel);
        }
    }
}

}  // namespace calyndra::csm
