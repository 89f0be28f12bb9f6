#include "csm/fit_cost.hpp"

#include "csm/fit_memory.hpp"
#include "csm/global_fit.hpp"
#include "csm/state_space.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

namespace calyndra::csm {

namespace {

// Calibration: the pipeline timed phase by phase on one core of the 15-core development
// machine (Release build, little else running), with the objective evaluations and Hessians
// counted, on noisy series of 500 surveys a year: K = 2 to 8, memory 0 to 3 (6 to 576
// parameters), 10 and 20 yearly observations, the staged fit with delta bounds and the
// global fit of 20 starts with delta and with profile bounds. The constants below put the
// estimate within a factor of 0.3 to 4 of every measurement (most within 0.5 to 2); the
// misses come from the data, which set how many evaluations a local run takes (the staged
// fit of K = 3, memory 2 took 0.46 s on 10 years and 3.98 s on 20).

// One objective evaluation with its gradient (the sparse reverse sweep), per parameter and
// year of the grid.
constexpr double kEvaluationSeconds = 6e-9;
// One step of SLSQP, whose dense quasi-Newton update and subproblem grow with P^3, per P^3.
constexpr double kDenseStepSeconds = 1.8e-10;
// One Hessian (forward over reverse), per P^2 and year.
constexpr double kHessianSeconds = 2e-9;
// The SVD behind the delta method's covariance, per P^3.
constexpr double kDecompositionSeconds = 1.6e-8;

// Evaluations of one local run from a start, as counted: they grow with the parameters up
// to about 4000 (250 at 12 parameters, 1500 at 80, 3300 at 324).
double localEvaluations(double P) { return std::min(15.0 * P + 100.0, 4000.0); }
// Newton steps of a start's short polish (up to 8; 2 to 4 were taken), and of the best fit's.
constexpr double kStartNewtonSteps = 4.0;
constexpr double kFinalNewtonSteps = 10.0;
// The staged fit at each memory level: MMA, then SLSQP from its end (each to at most
// 10000 evaluations; 2000 to 10000 were counted over the levels).
constexpr double kStagedMmaEvaluations = 5000.0;
constexpr double kStagedSlsqpSteps = 4000.0;
// Evaluations of one profile bound (its continuation, polish and look past it): 400 at 6
// parameters, 3000 at 80, 5700 at 324. Up to kDensePolishParameters (profile_bounds.cpp)
// the polish runs SLSQP, about half of the evaluations.
double profileEvaluations(double P) { return std::min(500.0 + 25.0 * P, 6000.0); }
constexpr double kDensePolishParameters = 200.0;
constexpr double kDensePolishShare = 0.5;
// A bootstrap replicate of the global fit runs the local method from warm starts (up to
// four), which end sooner than runs from a random start: about two of those.
constexpr double kReplicateLocalRuns = 2.0;

// StateSpace::P in doubles, so that sizes beyond its caps get an estimate too.
double parametersOf(double K, std::uint32_t m) { return std::pow(K, static_cast<double>(m) + 1.0) * (K + 1.0); }

double denseSteps(double P, double steps) { return steps * kDenseStepSeconds * P * P * P; }

double newtonStep(double P, double N) { return kHessianSeconds * P * P * N + kDenseStepSeconds * P * P * P; }

// One local run from a start with its short polish; SLSQP below kDenseLocalParameters.
double localRun(double P, double N) {
    const double evaluations = localEvaluations(P);
    double seconds = evaluations * kEvaluationSeconds * P * N + kStartNewtonSteps * newtonStep(P, N);
    if (P <= kDenseLocalParameters) {
        seconds += denseSteps(P, evaluations);
    }
    return seconds;
}

// vantorelCSM's staged fit: every memory level from 0 up to m, each from the one below.
double stagedFit(double K, std::uint32_t m, double N) {
    double seconds = 0.0;
    for (std::uint32_t level = 0; level <= m; ++level) {
        const double P = parametersOf(K, level);
        seconds +=
            (kStagedMmaEvaluations + kStagedSlsqpSteps) * kEvaluationSeconds * P * N + denseSteps(P, kStagedSlsqpSteps);
    }
    return seconds;
}

// The delta method: one Hessian, its pseudo-inverse, and the D extended states' shares
// carried with their P derivatives over the J periods.
double deltaBounds(double P, double N, double D, double J) {
    return kHessianSeconds * P * P * N + kDecompositionSeconds * P * P * P + kEvaluationSeconds * D * P * J;
}

// One profile bound of one share; the share's own evaluations run over its periods.
double profileBound(double P, double N, double J) {
    const double evaluations = profileEvaluations(P);
    double seconds = evaluations * kEvaluationSeconds * P * (N + J);
    if (P <= kDensePolishParameters) {
        seconds += denseSteps(P, kDensePolishShare * evaluations);
    }
    return seconds;
}

// Fits that may run side by side within the working memory, as the fit caps them.
double sideBySide(std::uint32_t K, std::uint32_t m, std::uint64_t N, std::uint64_t J, unsigned threads) {
    try {
        const StateSpace space(K, m);
        return parallelFitsWithinBudget(space, static_cast<std::uint32_t>(std::min<std::uint64_t>(N, UINT32_MAX)), J,
                                        threads);
    } catch (const std::exception&) {
        // A state space beyond the caps: the fit refuses it before any work.
        return threads;
    }
}

}  // namespace

FitCost estimateFitCost(const FitSize& size, unsigned threads) {
    const double K = size.categories;
    const std::uint32_t m = size.memory;
    const double N = static_cast<double>(std::max<std::uint64_t>(size.years, 1));
    const double J = static_cast<double>(size.periods);
    const double S = std::max<std::uint32_t>(size.starts, 1);
    const double B = size.bootstrap;
    const double P = parametersOf(K, m);
    const double D = std::pow(K, static_cast<double>(m) + 1.0);
    const double cores = std::max(threads, 1u);
    const double parallel = std::max(1.0, sideBySide(size.categories, m, size.years, size.periods, threads));

    FitCost cost;
    cost.parameters = P;
    const double staged = stagedFit(K, m, N);
    if (S <= 1.0) {
        // The staged fit, the delta method, and a bootstrap of staged fits.
        const double replicates = B * staged;
        const double delta = deltaBounds(P, N, D, J);
        cost.work = staged + delta + replicates;
        cost.seconds = staged + delta + replicates / parallel;
        return cost;
    }
    // The lower-memory global fits behind start 1 run first, their starts side by side.
    double lower = 0.0;
    for (std::uint32_t level = m, starts = size.starts; level > 0 && starts > 1;) {
        --level;
        starts = std::min(starts, kLowerMemoryStarts);
        lower += starts * localRun(parametersOf(K, level), N) + stagedFit(K, level, N);
    }
    // Start 0 runs the staged fit and a local run beside the other starts.
    const double first = staged + localRun(P, N);
    const double others = (S - 1.0) * localRun(P, N);
    const double polish = kFinalNewtonSteps * newtonStep(P, N);
    const double delta = deltaBounds(P, N, D, J);
    // Profile bounds: 2 K searches over the periods, one task per category and side (also
    // beside a bootstrap, whose bounds reach at least as far as they do).
    const double profile = size.deltaBounds && B == 0.0 ? 0.0 : 2.0 * K * J * profileBound(P, N, J);
    const double replicates = B * kReplicateLocalRuns * localEvaluations(P) * kEvaluationSeconds * P * N;
    cost.work = lower + first + others + polish + delta + profile + replicates;
    cost.seconds = lower / parallel + std::max(first, (first + others) / parallel) + polish + delta +
                   profile / std::max(1.0, std::min(cores, 2.0 * K)) + replicates / parallel;
    return cost;
}

}  // namespace calyndra::csm
