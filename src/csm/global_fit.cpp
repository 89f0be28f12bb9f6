#include "csm/global_fit.hpp"

#include "csm/fit_memory.hpp"
#include "csm/propagation_kernel.hpp"
#include "csm/state_space.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/logging.hpp"
#include "numerics/optimizer.hpp"
#include "numerics/parallel_for.hpp"
#include "numerics/quantile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

namespace calyndra::csm {

namespace {

// Projected Newton steps of the final polish, and of the polish of each start (enough to
// settle a converged start's value for the count of starts that reached the best, at a
// fraction of the cost where the optimum is flat).
constexpr int kMaxPolishSteps = 50;
constexpr int kMaxStartPolishSteps = 8;
// Relative tolerance on f and x of the local method: looser than the staged fit's last
// stage, since the Newton polish finishes every start (measured: a third fewer evaluations
// on flat optima, the same optima reached).
constexpr double kLocalTolerance = 1e-10;
constexpr double kLocalAbsoluteTolerance = 1e-13;

nlopt::algorithm algorithmOf(LocalMethod method, std::uint32_t P) {
    switch (method) {
        case LocalMethod::Auto: return P <= kDenseLocalParameters ? nlopt::LD_SLSQP : nlopt::LD_LBFGS;
        case LocalMethod::SLSQP: return nlopt::LD_SLSQP;
        case LocalMethod::LBFGS: return nlopt::LD_LBFGS;
        case LocalMethod::CCSA: return nlopt::LD_CCSAQ;
    }
    throw std::invalid_argument("unknown local method");
}

// One start's result: what the diagnostics and the selection of fits need (the chain is
// built for the best alone, since a D x D matrix per start adds up at high memory).
struct StartResult {
    std::vector<double> theta;
    double value = 0.0;
};

// Whether a is a better result than b: a lower value, a number against a NaN.
bool betterThan(const StartResult& a, const StartResult& b) {
    return a.value < b.value || (std::isnan(b.value) && !std::isnan(a.value));
}

// The start with the best result among results (lowest index on ties); empty if none has one.
std::optional<std::size_t> bestOf(const std::vector<std::optional<StartResult>>& results) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i] && (!best || betterThan(*results[i], *results[*best]))) {
            best = i;
        }
    }
    return best;
}

// The largest difference between two parameter vectors.
double largestDifference(std::span<const double> a, std::span<const double> b) {
    double largest = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

// How much of the chain's weight each history holds over the objective's years: the sum of
// pi_t(e) over t. The histories that hold least are where a fit's row is least pinned down.
std::vector<double> historyOccupation(const CSMEstimator& estimator, std::span<const double> theta) {
    const StateSpace& s = estimator.stateSpace();
    std::vector<double> p(theta.begin() + static_cast<std::ptrdiff_t>(s.KD), theta.end());
    double sum = 0.0;
    for (const double x : p) {
        sum += x;
    }
    for (double& x : p) {
        x /= sum;
    }
    std::vector<double> next(s.D);
    std::vector<double> occupation(s.D, 0.0);
    const std::span<const double> columns = theta.first(s.KD);
    for (std::uint32_t t = 0; t < estimator.objective().N(); ++t) {
        for (std::size_t e = 0; e < s.D; ++e) {
            occupation[e] += p[e];
        }
        propagateSparse<double>(columns, s.K, s.Km, p, next);
        p.swap(next);
    }
    return occupation;
}

// The refinement moves of one fit, least occupied history first (lowest index on ties),
// each to next state 0 ... K-1: move c sends history order[c / K] to next state c mod K
// with certainty and gives it the whole initial share of its current state.
class RefinementMoves {
public:
    RefinementMoves(const CSMEstimator& estimator, std::vector<double> anchor, double anchorValue)
        : space_(estimator.stateSpace()),
          anchor_(std::move(anchor)),
          anchorValue_(anchorValue) {
        const std::vector<double> occupation = historyOccupation(estimator, anchor_);
        order_.resize(space_.D);
        for (std::uint32_t e = 0; e < space_.D; ++e) {
            order_[e] = e;
        }
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return occupation[a] < occupation[b]; });
    }

    double anchorValue() const { return anchorValue_; }

    // The next move that changes the fit, or nothing once they are used up.
    std::optional<std::vector<double>> next() {
        const std::size_t moves = static_cast<std::size_t>(space_.D) * space_.K;
        while (next_ < moves) {
            const std::uint32_t history = order_[next_ / space_.K];
            const auto state = static_cast<std::uint32_t>(next_ % space_.K);
            ++next_;
            std::vector<double> theta = anchor_;
            const std::span<double> row = space_.group(std::span<double>(theta), history);
            for (std::uint32_t j = 0; j < space_.K; ++j) {
                row[j] = j == state ? 1.0 : 0.0;
            }
            const std::uint32_t current = history % space_.K;
            double share = 0.0;
            for (std::uint32_t h = 0; h < space_.Km; ++h) {
                double& initial = theta[space_.KD + current + static_cast<std::size_t>(space_.K) * h];
                share += initial;
                initial = 0.0;
            }
            theta[space_.KD + history] = share;
            // A history already sent there with its share gives the fit back unchanged.
            if (largestDifference(theta, anchor_) > kAtBoundTolerance) {
                return theta;
            }
        }
        return std::nullopt;
    }

private:
    const StateSpace& space_;
    std::vector<double> anchor_;
    double anchorValue_;
    std::vector<std::uint32_t> order_;
    std::size_t next_ = 0;
};

// The other starts' fits within nearBestMargin() of the best that differ from it: each
// pick the farthest (largest difference of parameters) from the best and the picks before
// it, lower value then lower start on ties, until none lies farther than
// kDistinctFitTolerance or kMaxNearBestFits are kept.
std::vector<NearBestFit> nearBestFits(const std::vector<std::optional<StartResult>>& results, std::size_t bestStart,
                                      const CSMFit& best) {
    const double margin = nearBestMargin();
    std::vector<std::size_t> candidates;
    std::vector<double> distance;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i != bestStart && results[i] && results[i]->value - best.value <= margin) {
            candidates.push_back(i);
            distance.push_back(largestDifference(results[i]->theta, best.theta));
        }
    }
    std::vector<NearBestFit> kept;
    while (kept.size() < kMaxNearBestFits) {
        std::optional<std::size_t> pick;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (!pick || distance[c] > distance[*pick] ||
                (distance[c] == distance[*pick] && results[candidates[c]]->value < results[candidates[*pick]]->value)) {
                pick = c;
            }
        }
        if (!pick || !(distance[*pick] > kDistinctFitTolerance)) {
            break;
        }
        const StartResult& chosen = *results[candidates[*pick]];
        kept.push_back({static_cast<std::uint32_t>(candidates[*pick]), chosen.value, chosen.theta});
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            distance[c] = std::min(distance[c], largestDifference(results[candidates[c]]->theta, chosen.theta));
        }
    }
    return kept;
}

}  // namespace

double nearBestMargin() {
    const double z = numerics::normalQuantile(0.975);
    return 0.5 * z * z;
}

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

bool reachesBest(double value, double best) {
    return value - best <= kReachedBestTolerance * std::max(1.0, std::abs(best));
}

std::uint64_t startsInAll(std::uint32_t memory, std::uint32_t starts) {
    std::uint64_t all = starts;
    // As fitGlobal runs them: a lower-memory fit behind start 1 wherever there is a start 1.
    for (std::uint32_t m = memory; m > 0 && starts > 1; --m) {
        starts = std::min(starts, kLowerMemoryStarts);
        all += starts;
    }
    return all;
}

void checkStartCount(double starts) {
    if (!std::isfinite(starts) || starts != std::trunc(starts)) {
        throw numerics::DataException("Number of starts must be a whole number");
    }
    if (starts < 1.0) {
        throw numerics::DataException("Number of starts must be at least 1");
    }
    if (starts > kMaxStarts) {
        numerics::throwFormatted<numerics::DataException>("Number of starts cannot exceed %d", kMaxStarts);
    }
}

GlobalFit fitGlobal(CSMEstimator& estimator, const GlobalFitOptions& options) {
    checkStartCount(options.starts);
    const std::size_t S = options.starts;
    const StateSpace& space = estimator.stateSpace();
    const std::uint32_t m = space.m;
    const int memory = static_cast<int>(m);
    // Each start holds an objective and a Hessian of its own.
    const unsigned threads =
        options.parallel ? parallelFitsWithinBudget(space, estimator.objective().N(), 0, numerics::workerThreads()) : 1;
    std::vector<std::optional<StartResult>> results(S);  // empty where a start failed
    std::vector<StartKind> kinds(S, StartKind::Random);
    // For a refinement, the value of the fit it refined; NaN for the others.
    std::vector<double> refinedValue(S, std::numeric_limits<double>::quiet_NaN());
    CSMFit staged;

    // Without memory the starts are the staged fit and random ones. With memory, the first
    // round holds the staged fit, the data's own starts and random ones, and the rest refine:
    // a tenth of the starts, but at least the K moves of the least visited history.
    const std::size_t refinements =
        m == 0 || S <= 3 ? 0 : std::min<std::size_t>(S - 3, std::max<std::size_t>(space.K, S / 10));
    const std::size_t firstRound = S - refinements;
    std::vector<std::vector<double>> startingPoints(S);
    kinds[0] = StartKind::Staged;
    if (m > 0 && S > 1) {
        kinds[1] = StartKind::LowerMemory;
        // Before the starts, with the threads the budget leaves (its fits are smaller).
        try {
            CSMEstimator lower(estimator.series(), estimator.params().withMemory(m - 1), estimator.kernel());
            GlobalFitOptions lowerOptions = options;
            lowerOptions.starts = std::min<std::uint32_t>(options.starts, kLowerMemoryStarts);
            lowerOptions.parallel = options.parallel && threads > 1;
            const GlobalFit lowerFit = fitGlobal(lower, lowerOptions);
            startingPoints[1] = embedInMemory(lowerFit.best.theta, space.K, m - 1, m);
        } catch (const std::runtime_error& e) {
            CALYNDRA_LOG(warning) << "CSM: start 1, the global fit of memory " << (m - 1) << ", failed: " << e.what();
        }
    }
    if (m > 0 && S > 2) {
        if (const std::optional<std::vector<double>> T = oneStepTransitions(estimator.objective())) {
            std::vector<double> theta = *T;
            const std::span<const double> firstYear = estimator.objective().observed().first(space.K);
            theta.insert(theta.end(), firstYear.begin(), firstYear.end());
            startingPoints[2] = embedInMemory(theta, space.K, 0, m);
            kinds[2] = StartKind::OneStep;
        }
    }

    // The data's own starts come from iterative fits whose last bits differ between maths
    // libraries; rounded to 1e-9 they start the same local runs on every platform.
    for (std::size_t i = 1; i < std::min<std::size_t>(3, S); ++i) {
        for (double& x : startingPoints[i]) {
            x = std::round(x * 1e9) / 1e9;
        }
    }

    // The local method from start i's point, then the short polish. The lower-memory start's
    // own point fits as well as the lower memory's optimum, so it stands if the run ends
    // higher or fails.
    const auto runFrom = [&](std::size_t i) {
        CSMEstimator own(estimator.series(), estimator.params(), estimator.kernel());
        // Taken out: at high memory the starts' points add up.
        const std::vector<double> start = kinds[i] == StartKind::Random
                                              ? randomStart(own, options.seed, static_cast<std::uint32_t>(i))
                                              : std::move(startingPoints[i]);
        if (start.empty()) {
            return;  // the lower-memory fit failed
        }
        std::optional<StartResult> kept;
        if (kinds[i] == StartKind::LowerMemory) {
            std::vector<double> theta = start;
            own.clampIntoBounds(theta);
            normaliseGroups(theta, space);
            own.clampIntoBounds(theta);
            const double value = own.objective().evaluate(theta, {});
            kept = StartResult{std::move(theta), value};
        }
        try {
            CSMFit fit = fitLocal(own, start, options.method);
            polish(own, fit, kMaxStartPolishSteps);
            StartResult result{std::move(fit.theta), fit.value};
            if (!kept || !betterThan(*kept, result)) {
                kept = std::move(result);
            }
        } catch (const std::runtime_error& e) {
            CALYNDRA_LOG(warning) << "CSM: start " << i << " failed: " << e.what();
        }
        results[i] = std::move(kept);
    };
    const auto runStart = [&](std::size_t i) {
        if (i > 0) {
            runFrom(i);
            if (options.startFinished) {
                options.startFinished();
            }
            return;
        }
        staged = fitStaged(estimator, options.useMMA);
        // The staged fit can stop short of stationarity; the local method takes it on.
        StartResult onward{staged.theta, staged.value};
        try {
            CSMFit local = fitLocal(estimator, staged.theta, options.method);
            polish(estimator, local, kMaxStartPolishSteps);
            if (local.value <= onward.value) {
                onward = StartResult{std::move(local.theta), local.value};
            }
        } catch (const std::runtime_error& e) {
            CALYNDRA_LOG(warning) << "CSM: local fit from the staged fit failed: " << e.what();
        }
        results[0] = std::move(onward);
        if (options.startFinished) {
            options.startFinished();
        }
    };
    const auto progress = [&](std::size_t done) {
        if (options.reportsProgress) {
            numerics::reportProgress({"global fit", memory, done, S});
        }
    };
    const auto runRound = [&](std::size_t first, std::size_t count) {
        const auto task = [&](std::size_t i) { runStart(first + i); };
        const auto roundProgress = [&](std::size_t done) { progress(first + done); };
        if (options.parallel) {
            numerics::parallelFor(count, task, roundProgress, threads);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                task(i);
                roundProgress(i + 1);
            }
        }
    };
    progress(0);
    runRound(0, firstRound);

    // Refinement rounds: the moves of the best fit so far, taken up again from the first
    // move whenever a round finds a better one.
    std::optional<std::size_t> anchor;
    std::optional<RefinementMoves> moves;
    for (std::size_t first = firstRound; first < S; first += kRefinementRound) {
        const std::size_t count = std::min<std::size_t>(kRefinementRound, S - first);
        const std::optional<std::size_t> best = bestOf(results);
        if (best != anchor) {
            anchor = best;
            moves.reset();
            // A fit that is not a number has no history to refine: random starts instead.
            if (std::isfinite(results[*best]->value)) {
                moves.emplace(estimator, results[*best]->theta, results[*best]->value);
            }
        }
        for (std::size_t i = first; i < first + count && moves; ++i) {
            if (std::optional<std::vector<double>> move = moves->next()) {
                startingPoints[i] = std::move(*move);
                kinds[i] = StartKind::Refinement;
                refinedValue[i] = moves->anchorValue();
            }
        }
        runRound(first, count);
    }

    GlobalFit global;
    GlobalFitDiagnostics& d = global.diagnostics;
    d.starts = static_cast<std::uint32_t>(S);
    d.stagedValue = staged.value;
    d.failedStarts = static_cast<std::uint32_t>(std::count(results.begin(), results.end(), std::nullopt));
    // Start 0 always has a fit (its failure propagates), so there is a best.
    const std::size_t best = *bestOf(results);
    const double bestValue = results[best]->value;
    const std::size_t transitions = space.KD;
    std::vector<double> lowest(transitions, std::numeric_limits<double>::infinity());
    std::vector<double> highest(transitions, -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < S; ++i) {
        // A refinement of a fit that had the best value confirms nothing new.
        if (!results[i] || !reachesBest(results[i]->value, bestValue) || reachesBest(refinedValue[i], bestValue)) {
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
    for (const StartKind kind : kinds) {
        ++d.startsOfKind[static_cast<std::size_t>(kind)];
    }
    d.bestStart = static_cast<std::uint32_t>(best);
    d.bestKind = kinds[best];
    global.best = fitFromTheta(estimator, std::move(results[best]->theta), bestValue);
    d.kktResidual = polish(estimator, global.best, kMaxPolishSteps);
    d.stationary = d.kktResidual <= kktThreshold(estimator);
    results[best].reset();
    global.nearBest = nearBestFits(results, best, global.best);
    d.nearBestFits = static_cast<std::uint32_t>(global.nearBest.size());
    global.staged = std::move(staged);
    return global;
}

}  // namespace calyndra::csm
