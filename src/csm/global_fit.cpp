#include "csm/global_fit.hpp"

#include "csm/bounds.hpp"
#include "csm/fit_memory.hpp"
#include "csm/state_space.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/logging.hpp"
#include "numerics/optimizer.hpp"
#include "numerics/parallel_for.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

namespace calyndra::csm {

namespace {

// Projected Newton steps of the final polish, of the polish of each start (enough to settle
// a converged start's value for the count of starts that reached the best, at a fraction of
// the cost where the optimum is flat), and step halvings of each line search.
constexpr int kMaxPolishSteps = 50;
constexpr int kMaxStartPolishSteps = 8;
constexpr int kMaxStepHalvings = 40;
// Relative tolerance on f and x of the local method: looser than the staged fit's last
// stage, since the Newton polish finishes every start (measured: a third fewer evaluations
// on flat optima, the same optima reached).
constexpr double kLocalTolerance = 1e-10;
constexpr double kLocalAbsoluteTolerance = 1e-13;
// Curvatures of the free Hessian block at or below this (relative to its largest) are not
// inverted: a flat direction gets no Newton step, a negative one none either.
constexpr double kPolishCurvatureFloor = 1e-12;

// A uniform double in [0, 1) from 53 bits of the engine: the same bits on every platform
// (the standard distributions may differ between library implementations).
double uniform01(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }

// A draw from the uniform distribution on the simplex with n >= 1 parts: the gaps between
// n - 1 sorted uniforms (no logarithm, so bit-identical across maths libraries).
void uniformSimplex(std::mt19937_64& engine, std::span<double> out) {
    const std::size_t n = out.size();
    std::vector<double> cuts(n + 1);
    cuts[0] = 0.0;
    cuts[n] = 1.0;
    for (std::size_t i = 1; i < n; ++i) {
        cuts[i] = uniform01(engine);
    }
    std::sort(cuts.begin() + 1, cuts.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = cuts[i + 1] - cuts[i];
    }
}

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

nlopt::algorithm algorithmOf(LocalMethod method, std::uint32_t P) {
    switch (method) {
        case LocalMethod::Auto: return P <= kDenseLocalParameters ? nlopt::LD_SLSQP : nlopt::LD_LBFGS;
        case LocalMethod::SLSQP: return nlopt::LD_SLSQP;
        case LocalMethod::LBFGS: return nlopt::LD_LBFGS;
        case LocalMethod::CCSA: return nlopt::LD_CCSAQ;
    }
    throw std::invalid_argument("unknown local method");
}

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

CSMFit fitStaged(CSMEstimator& estimator, bool useMMA) {
    const auto D = static_cast<Eigen::Index>(estimator.stateSpace().D);
    CSMFit fit;
    fit.T.resize(D, D);
    fit.pi.resize(D);
    if (useMMA) {
        fit.value = estimator.estimateWithoutGuess(fit.T, fit.pi);
    } else {
        estimator.defaultGuess(fit.T);
        fit.value = estimator.estimate(fit.T, fit.pi, fit.T);
    }
    // After a fallback the estimator's working vector can hold another stage's point:
    // build the vector from the chain that was selected.
    const StateSpace& s = estimator.stateSpace();
    fit.theta.resize(s.P);
    transitionParameters<double>(std::span<const double>(fit.T.data(), static_cast<std::size_t>(fit.T.size())), s.K,
                                 s.m, fit.theta);
    std::copy(fit.pi.begin(), fit.pi.end(), fit.theta.begin() + static_cast<std::ptrdiff_t>(s.KD));
    return fit;
}

CSMFit fitLocal(CSMEstimator& estimator, std::span<const double> start, LocalMethod method) {
    const StateSpace& s = estimator.stateSpace();
    numerics::checkEquals(static_cast<std::size_t>(s.P), start.size());
    std::vector<double> theta(start.begin(), start.end());
    estimator.clampIntoBounds(theta);

    const nlopt::algorithm algorithm = algorithmOf(method, s.P);
    nlopt::opt optimizer(algorithm, s.P);
    numerics::OptimizerSettings settings;
    settings.objective = &CSMEstimator::objectiveCallback;
    settings.data = &estimator.objective();
    settings.lowerBounds = &estimator.lowerBounds();
    settings.upperBounds = &estimator.upperBounds();
    settings.ftolRel = kLocalTolerance;
    settings.xtolRel = kLocalTolerance;
    // Where the chain fits the shares almost exactly, f is near 0 and no relative change
    // ends the run: it would creep along a valley of equally good fits. A change far below
    // f's own rounding (which grows with the survey weights) ends it.
    settings.ftolAbs = kLocalAbsoluteTolerance * std::max(1.0, totalWeight(estimator));
    settings.maxEvaluations = numerics::kMaxEvaluations;
    if (algorithm != nlopt::LD_CCSAQ) {
        settings.vectorStorage = std::max(10u, 2 * s.P);
    }
    numerics::configureOptimizer(optimizer, settings);
    double optimizerValue = 0.0;
    try {
        numerics::runOptimizer("CSM", optimizer, theta, optimizerValue);
    } catch (const std::runtime_error& e) {
        // L-BFGS ends in a failed line search where roundoff hides the descent; NLopt has
        // left its last point in theta, which the polish takes on. A point that is not
        // finite has nothing to give.
        if (!std::all_of(theta.begin(), theta.end(), [](double v) { return std::isfinite(v); })) {
            throw;
        }
        CALYNDRA_LOG(debug) << "CSM: local fit stopped early, polishing its last point: " << e.what();
    }

    normaliseGroups(theta, s);
    estimator.clampIntoBounds(theta);
    const double value = estimator.objective().evaluate(theta, {});
    return fitFromTheta(estimator, std::move(theta), value);
}

double kktResidual(CSMEstimator& estimator, std::span<const double> theta) {
    std::vector<double> g;
    objectiveWithGradient(estimator, theta, g);
    return projectedGradientNorm(estimator, theta, g);
}

bool reachesBest(double value, double best) {
    return value - best <= kReachedBestTolerance * std::max(1.0, std::abs(best));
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

std::vector<double> randomStart(const CSMEstimator& estimator, std::uint64_t seed, std::uint32_t index) {
    const StateSpace& s = estimator.stateSpace();
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), index};
    std::mt19937_64 engine(sequence);
    std::vector<double> theta(s.P);
    const std::span<double> all(theta);
    for (std::size_t e = 0; e < s.D; ++e) {
        uniformSimplex(engine, all.subspan(e * s.K, s.K));
    }
    // The initial group: the first observed year's share of state k spread at random over
    // the K^m histories whose current state is k, so that the start matches that year.
    const std::span<const double> firstYear = estimator.objective().observed().first(s.K);
    std::vector<double> spread(s.Km);
    for (std::size_t k = 0; k < s.K; ++k) {
        uniformSimplex(engine, spread);
        for (std::size_t h = 0; h < s.Km; ++h) {
            theta[s.KD + k + s.K * h] = firstYear[k] * spread[h];
        }
    }
    estimator.clampIntoBounds(theta);
    return theta;
}

GlobalFit fitGlobal(CSMEstimator& estimator, const GlobalFitOptions& options) {
    if (options.starts < 1 || options.starts > kMaxStarts) {
        numerics::throwFormatted<numerics::DataException>("Number of starts must be from 1 to %d", kMaxStarts);
    }
    const std::size_t S = options.starts;
    std::vector<std::optional<CSMFit>> results(S);  // empty where a random start failed
    CSMFit staged;

    const auto runStart = [&](std::size_t i) {
        if (i == 0) {
            staged = fitStaged(estimator, options.useMMA);
            // The staged fit can stop short of stationarity; the local method takes it on.
            CSMFit onward = staged;
            try {
                CSMFit local = fitLocal(estimator, staged.theta, options.method);
                polish(estimator, local, kMaxStartPolishSteps);
                if (local.value <= onward.value) {
                    onward = std::move(local);
                }
            } catch (const std::runtime_error& e) {
                CALYNDRA_LOG(warning) << "CSM: local fit from the staged fit failed: " << e.what();
            }
            results[0] = std::move(onward);
            return;
        }
        CSMEstimator own(estimator.series(), estimator.params(), estimator.kernel());
        const std::vector<double> start = randomStart(own, options.seed, static_cast<std::uint32_t>(i));
        try {
            CSMFit fit = fitLocal(own, start, options.method);
            polish(own, fit, kMaxStartPolishSteps);
            results[i] = std::move(fit);
        } catch (const std::runtime_error& e) {
            CALYNDRA_LOG(warning) << "CSM: start " << i << " failed: " << e.what();
        }
    };
    const int memory = static_cast<int>(estimator.stateSpace().m);
    const auto progress = [&](std::size_t done) {
        if (options.reportsProgress) {
            numerics::reportProgress({"global fit", memory, done, S});
        }
    };
    progress(0);
    if (options.parallel) {
        // Each random start holds an objective and a Hessian of its own.
        const unsigned threads =
            parallelFitsWithinBudget(estimator.stateSpace(), estimator.objective().N(), 0, numerics::workerThreads());
        numerics::parallelFor(S, runStart, progress, threads);
    } else {
        for (std::size_t i = 0; i < S; ++i) {
            runStart(i);
            progress(i + 1);
        }
    }

    GlobalFit global;
    GlobalFitDiagnostics& d = global.diagnostics;
    d.starts = static_cast<std::uint32_t>(S);
    d.stagedValue = staged.value;
    // The best value, lowest start on ties; a NaN value wins only when nothing else is left.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < S; ++i) {
        if (!results[i]) {
            ++d.failedStarts;
            continue;
        }
        const double v = results[i]->value;
        if (!best || v < results[*best]->value || (std::isnan(results[*best]->value) && !std::isnan(v))) {
            best = i;
        }
    }
    // Start 0 always has a fit (its failure propagates), so best is set.
    const double bestValue = results[*best]->value;
    const std::size_t transitions = estimator.stateSpace().KD;
    std::vector<double> lowest(transitions, std::numeric_limits<double>::infinity());
    std::vector<double> highest(transitions, -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < S; ++i) {
        if (!results[i] || !reachesBest(results[i]->value, bestValue)) {
            continue;
        }
        ++d.reachedBest;
        for (std::size_t j = 0; j < transitions; ++j) {
            lowest[j] = std::min(lowest[j], results[i]->theta[j]);
            highest[j] = std::max(highest[j], results[i]->theta[j]);
        }
    }
    for (std::size_t j = 0; j < transitions && d.reachedBest > 0; ++j) {
        d.matrixSpread = std::max(d.matrixSpread, highest[j] - lowest[j]);
    }
    d.bestStart = static_cast<std::uint32_t>(*best);
    global.best = std::move(*results[*best]);
    d.kktResidual = polish(estimator, global.best, kMaxPolishSteps);
    d.stationary = d.kktResidual <= kktThreshold(estimator);
    global.staged = std::move(staged);
    return global;
}

}  // namespace calyndra::csm
