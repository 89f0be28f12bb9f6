// The global (multistart) fit of the Markov model: the staged fit of CSMEstimator often
// stops in a local optimum, so the same problem is also solved from reproducible random
// starts and the best stationary point is kept, with diagnostics that say how sure it is.
//
// Start 0 is the staged fit exactly as the worksheet's vantorelCSM runs it (the lower-memory
// hierarchy included), then taken on by the local method; so the global value is never
// above the staged one. Starts 1 ... S-1 draw every transition group uniformly from the
// simplex (clamped into its bounds) and spread the first observed year's share of each
// state over the histories ending in it, from a stream of their own keyed by (seed, start):
// the result does not depend on the thread count or on which start finishes first.
//
// The best point is then polished by projected Newton steps on the exact Hessian until its
// KKT residual (the largest entry of the projected gradient) is below kKktTolerance, or no
// step lowers the objective. Parameters that sit at a bound with the gradient pushing them
// out are held there; that same set, taken at the result, is what the global analytic
// bounds hold fixed (bounds.hpp).
//
// Local method, chosen by measurement (bench/csm/global_fit_bench.cpp, bench/README.md):
// SLSQP for small problems (at most kDenseLocalParameters parameters: memory 0 up to five
// categories, two categories up to memory 2), where it reaches the best value from more starts than L-BFGS at a small cost;
// NLopt's L-BFGS with bounds above, where SLSQP's dense quasi-Newton update costs four to
// five times as much for the same optima. CCSA ("MMA") trails both.
#pragma once

#include "csm/csm_params.hpp"
#include "csm/estimator.hpp"
#include "csm/objective.hpp"
#include "data/survey_series.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace calyndra::csm {

// Starts of the worksheet's global fit when the argument is omitted, and the most it takes.
inline constexpr std::uint32_t kDefaultStarts = 20;
inline constexpr std::uint32_t kMaxStarts = 1000;
// The seed of the random starts: fixed, so that a worksheet recalculates to the same array.
inline constexpr std::uint64_t kDefaultGlobalSeed = 42;
// A start reached the best when its value is within this of the best, relative to
// max(1, |best|): well above what the local method's ftol of 1e-12 leaves between two runs
// into the same optimum, well below the gaps between distinct optima (units of the
// survey-weighted divergence).
inline constexpr double kReachedBestTolerance = 1e-6;
// The polished point is stationary when no entry of its projected gradient exceeds this,
// relative to max(1, the sum of the survey weights): the gradient scales with the weights.
inline constexpr double kKktTolerance = 1e-6;
// A parameter within this of a bound sits on it (parameters are probabilities; the floor
// itself is 1e-14).
inline constexpr double kAtBoundTolerance = 1e-12;

// Auto: SLSQP up to kDenseLocalParameters parameters, L-BFGS above.
enum class LocalMethod { SLSQP, LBFGS, CCSA, Auto };
inline constexpr std::uint32_t kDenseLocalParameters = 30;

struct GlobalFitOptions {
    std::uint32_t starts = kDefaultStarts;  // S >= 1
    std::uint64_t seed = kDefaultGlobalSeed;
    bool useMMA = true;  // how start 0 runs the staged fit, as vantorelCSM's argument
    LocalMethod method = LocalMethod::Auto;
    // Run the starts through parallelFor; false runs them in order on this thread (for
    // callers that already run in parallel, such as bootstrap replicates).
    bool parallel = true;
    // Report "global fit" with the starts done of S to the call's monitor as starts finish.
    bool reportsProgress = false;
};

// One fitted chain: the D x D extended transition matrix, the initial distribution over
// the D extended states, the normalised parameter vector and the objective there.
struct CSMFit {
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    std::vector<double> theta;
    double value = 0.0;
};

struct GlobalFitDiagnostics {
    std::uint32_t starts = 0;        // starts run
    std::uint32_t reachedBest = 0;   // starts whose value is within kReachedBestTolerance of the best
    std::uint32_t failedStarts = 0;  // random starts whose local run failed (skipped)
    std::uint32_t bestStart = 0;     // the start the best point came from (lowest index on ties)
    // Largest difference between the transition entries of the starts that reached the best:
    // near 0 when the optimum is unique, large when the data leave the matrix open.
    double matrixSpread = 0.0;
    double kktResidual = 0.0;  // largest entry of the projected gradient at the result
    bool stationary = false;   // kktResidual within kKktTolerance (scaled)
    double stagedValue = 0.0;  // the fit error of the staged fit alone
};

struct GlobalFit {
    CSMFit best;
    CSMFit staged;  // start 0's staged fit, before the local method took it on
    GlobalFitDiagnostics diagnostics;
};

// The staged fit as vantorelCSM runs it: MMA from no starting matrix, or SLSQP from the
// model's guessed matrix.
CSMFit fitStaged(CSMEstimator& estimator, bool useMMA);

// The global fit. Start 0 runs on `estimator` (whose series and params every start shares);
// the others build estimators of their own on its kernel. A failure of start 0 propagates as
// the staged fit's would; a random start whose run fails is counted and skipped.
// Throws DataException for starts outside [1, kMaxStarts].
GlobalFit fitGlobal(CSMEstimator& estimator, const GlobalFitOptions& options);

// The local method from `start` (P values, clamped into the bounds) to a stationary point;
// the result is normalised group by group. Throws as runOptimizer does.
CSMFit fitLocal(CSMEstimator& estimator, std::span<const double> start, LocalMethod method);

// At most maxSteps projected Newton steps from fit.theta, until the KKT residual is a
// thousandth of kktThreshold; rewrites fit in place. Returns the KKT residual at the result.
double polish(CSMEstimator& estimator, CSMFit& fit, int maxSteps = 50);

// The largest |theta_i - clamp(theta_i - g_i, lower_i, upper_i)| with g the objective's
// gradient at theta: 0 exactly at a KKT point of the bounded problem.
double kktResidual(CSMEstimator& estimator, std::span<const double> theta);

// Whether a fit of this value reached the best value: within kReachedBestTolerance of it,
// relative to max(1, |best|). False for a NaN on either side.
bool reachesBest(double value, double best);

// The tolerance kktResidual is held to for this estimator's data.
double kktThreshold(const CSMEstimator& estimator);

// 1 for every parameter within kAtBoundTolerance of one of its bounds, else 0.
std::vector<std::uint8_t> parametersAtBounds(const CSMEstimator& estimator, std::span<const double> theta);

// The random starting vector of start `index` (>= 1) for `seed`.
std::vector<double> randomStart(const CSMEstimator& estimator, std::uint64_t seed, std::uint32_t index);

}  // namespace calyndra::csm
