#include "csm/pipeline.hpp"

#include "csm/bounds.hpp"
#include "csm/extrapolation.hpp"
#include "csm/fit_memory.hpp"
#include "data/bootstrap.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/parallel_for.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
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
        checkReplicateStore(options.bootstrapIterations, series.dimension(), options.periods);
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
    estimator_.setReportsProgress(!options_.global);
}

CSMPipelineResult CSMPipeline::run() {
    CSMPipelineResult result = result_;
    std::optional<GlobalFit> global;
    if (options_.global) {
        GlobalFitOptions mainFit = *options_.global;
        mainFit.reportsProgress = true;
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

    if (options_.bootstrapIterations == 0) {
        numerics::reportProgress({"bounds", memory()});
        Eigen::MatrixXd covariance;
        std::vector<std::uint8_t> held;
        if (global) {
            held = parametersAtBounds(estimator_, global->best.theta);
        }
        analyticBounds(estimator_, result.T, result.pi, options_.confLevel, covariance, result.extrapolated,
                       result.lower, result.upper, held);
    } else {
        bootstrap(result, global ? &*global : nullptr);
    }
    if (global) {
        result.global->nearBestSpread = nearBestSpread(estimator_.stateSpace(), global->nearBest, result.extrapolated);
    }
    return result;
}

CSMFit CSMPipeline::fitReplicate(const data::SurveySeries& resample, const GlobalFit* global) const {
    CSMEstimator estimator(resample, params_, options_.kernel);
    if (global == nullptr) {
        return fitStaged(estimator, options_.useMMA);
    }
    if (options_.bootstrapFullGlobal) {
        GlobalFitOptions replicateOptions = *options_.global;
        replicateOptions.parallel = false;
        replicateOptions.reportsProgress = false;
        return fitGlobal(estimator, replicateOptions).best;
    }
    // Two warm starts; a failed one leaves the other, and only both failing is an error.
    std::optional<CSMFit> best;
    std::exception_ptr firstFailure;
    for (const std::vector<double>* start : {&global->best.theta, &global->staged.theta}) {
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
    std::vector<Eigen::MatrixXd> replicates(iterations, Eigen::MatrixXd(K, J));
    // Resamples are drawn from the one engine in iteration order, a batch at a time; the
    // fits of a batch are independent and run on all cores.
    const std::size_t batchSize = 16 * std::size_t{numerics::workerThreads()};
    std::vector<data::SurveySeries> resamples;
    numerics::reportProgress({"bootstrap", memory(), 0, iterations});
    // Each replicate fit holds an objective of its own.
    const unsigned replicateThreads = parallelFitsWithinBudget(estimator_.stateSpace(), estimator_.objective().N(),
                                                               options_.periods, numerics::workerThreads());
    for (std::size_t first = 0; first < iterations; first += batchSize) {
        const std::size_t count = std::min(batchSize, iterations - first);
        resamples.clear();
        for (std::size_t i = 0; i < count; ++i) {
            resamples.push_back(data::bootstrapResample(engine, series_));
        }
        numerics::parallelFor(
            count,
            [&](std::size_t i) {
                const CSMFit fit = fitReplicate(resamples[i], global);
                extrapolate(fit.T, fit.pi, replicates[first + i]);
            },
            [&](std::size_t done) {
                numerics::reportProgress({"bootstrap", memory(), first + done, iterations});
            },
            replicateThreads);
    }
    bootstrapBounds(options_.confLevel, result.extrapolated, replicates, result.lower, result.upper);
}

}  // namespace calyndra::csm
