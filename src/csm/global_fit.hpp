// The global (multistart) fit of the Markov model: the staged fit of CSMEstimator often
// stops in a local optimum, so the same problem is also solved from other reproducible
// starts and the best stationary point is kept, with diagnostics that say how sure it is.
//
// Start 0 is the staged fit exactly as the worksheet's vantorelCSM runs it (the lower-memory
// hierarchy included), then taken on by the local method; so the global value is never
// above the staged one. Without memory, starts 1 ... S-1 are random: every transition group
// drawn uniformly from the simplex (clamped into its bounds) and the first observed year's
// share of each state spread at random over the histories ending in it, from a stream of
// their own keyed by (seed, start).
//
// With memory m >= 1 the other starts come in two rounds. The first: start 1 is the global
// fit of memory m - 1 on the same series (same seed, at most kLowerMemoryStarts starts)
// embedded in memory m, which fits the shares exactly as well, so the fit of memory m is
// never worse than that of memory m - 1 (nor, in turn, than memory 0's); start 2 is the
// convex one-step fit of memory 0 (oneStepTransitions) embedded likewise; random starts
// follow. The second round, a tenth of the starts but at least K of them, refines the best
// fit found so far, kRefinementRound starts at a time: each start sends one rarely visited
// history of that fit (least occupied first) to one next state with certainty, gives it
// its current state's initial share, and runs the local method. Memory-1 fits stop in many
// local optima that differ in such a history: its row barely moves the fit while the
// history holds little weight, so no local method turns it. When the moves of a fit are
// used up, the remaining starts are random. Each round depends only on the rounds before
// it: the result does not depend on the thread count or on which start finishes first.
//
// The best point is then polished by projected Newton steps on the exact Hessian (polish):
// at most 50, until its KKT residual (the largest entry of the projected gradient) is a
// thousandth of kKktTolerance x max(1, the survey weights), or no step lowers the objective
// (or, within its rounding, the residual); the polished point is kept only where its value
// is no worse than the start's beyond that rounding. Parameters that sit at a bound with the gradient pushing them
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
#include "csm/polish.hpp"
#include "csm/start_points.hpp"
#include "data/survey_series.hpp"

#include <Eigen/Dense>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace calyndra::csm {

// Starts of the worksheet's global fit when the argument is omitted, and the most it takes.
inline constexpr std::uint32_t kDefaultStarts = 20;
inline constexpr std::uint32_t kMaxStarts = 1000;

// The one rule for a count of starts, in the worksheet's words: DataException "Number of
// starts must be a whole number" (a fraction, or not finite), "... must be at least 1" or
// "... cannot exceed 1000".
void checkStartCount(double starts);

// The seed of the random starts: fixed, so that a worksheet recalculates to the same array.
inline constexpr std::uint64_t kDefaultGlobalSeed = 42;
// A start reached the best when its value is within this of the best, relative to
// max(1, |best|): well above what the local method's ftol of 1e-12 leaves between two runs
// into the same optimum, well below the gaps between distinct optima (units of the
// survey-weighted divergence).
inline constexpr double kReachedBestTolerance = 1e-6;

// Starts of the lower-memory global fit behind start 1 (at most the fit's own count):
// enough that memory 0 reaches its optimum from several starts, few enough to cost a
// fraction of the fit at memory m.
inline constexpr std::uint32_t kLowerMemoryStarts = 20;
// Starts of one refinement round: each round begins from the best fit of the rounds before.
inline constexpr std::uint32_t kRefinementRound = 4;
// Other fits within nearBestMargin() of the best kept for the identification diagnostics:
// the most distinct ones, at most this many (each holds P numbers).
inline constexpr std::size_t kMaxNearBestFits = 24;
// Two fits whose parameters all lie within this of each other are one fit: far above what
// the local method leaves between two runs into one optimum (about 1e-6 along flat
// directions), far below a difference that would show in the shares.
inline constexpr double kDistinctFitTolerance = 1e-3;

// How much worse than the best fit error another fit may be and still not be told apart
// from it by these data: half the 95% quantile of the chi-squared distribution with one
// degree of freedom (1.9207...), since the fit error differs from the negative
// log-likelihood by a constant that depends on the data alone, and twice a difference of
// log-likelihoods is what a likelihood-ratio test holds against that quantile.
double nearBestMargin();

// What a start began from.
enum class StartKind : std::uint8_t {
    Staged,       // start 0: vantorelCSM's fit
    LowerMemory,  // the global fit of memory m - 1, embedded
    OneStep,      // oneStepTransitions, embedded
    Random,       // randomStart
    Refinement,   // a rarely visited history of the best fit so far, redirected
};
inline constexpr std::size_t kStartKinds = 5;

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
    // Called when a start has run, failed or not, on the thread that ran it (several at once
    // when the starts run in parallel), for the starts of the lower-memory fit behind start 1
    // too: startsInAll calls in all. For a front end that runs many fits side by side and
    // shows how far they are together; the call's monitor sees only one fit's stage.
    std::function<void()> startFinished;
};

// The starts a global fit of `starts` starts at memory m runs in all, those of the
// lower-memory fits behind its start 1 included (at most kLowerMemoryStarts at each level).
std::uint64_t startsInAll(std::uint32_t memory, std::uint32_t starts);

// How far the fits kept beside the best (GlobalFit::nearBest) extrapolate from it: the
// largest difference of one category's share in one period, where it lies, and the fit
// that makes it. Set by each extrapolation of the fit over its periods (chain_model.hpp).
struct NearBestSpread {
    double largestShareDifference = 0.0;
    std::uint64_t period = 0;    // from grid year 0
    std::uint32_t category = 0;  // 0 ... K-1
    std::uint32_t start = 0;     // the start whose fit it is
    double value = 0.0;          // and that fit's error
};

struct GlobalFitDiagnostics {
    std::uint32_t starts = 0;  // starts run
    // Starts whose value is within kReachedBestTolerance of the best, but for refinements of
    // a fit that was already there: those only return to where they began.
    std::uint32_t reachedBest = 0;
    std::uint32_t failedStarts = 0;  // starts other than 0 whose run failed (skipped)
    std::uint32_t bestStart = 0;     // the start the best point came from (lowest index on ties)
    StartKind bestKind = StartKind::Staged;
    // How many starts began from each kind of point, indexed by StartKind.
    std::array<std::uint32_t, kStartKinds> startsOfKind{};
    // Largest difference between the transition entries of the starts that reached the best:
    // near 0 when the optimum is unique, large when the data leave the matrix open.
    double matrixSpread = 0.0;
    double kktResidual = 0.0;  // largest entry of the projected gradient at the result
    bool stationary = false;   // kktResidual within kKktTolerance (scaled)
    double stagedValue = 0.0;  // the fit error of the staged fit alone
    // Other starts' fits within nearBestMargin() of the best that differ from it and from
    // each other by more than kDistinctFitTolerance (GlobalFit::nearBest), and how far they
    // extrapolate from it once the pipeline has extrapolated.
    std::uint32_t nearBestFits = 0;
    NearBestSpread nearBestSpread;

    std::uint32_t startsOf(StartKind kind) const { return startsOfKind[static_cast<std::size_t>(kind)]; }
};

// A start's fit kept beside the best: the normalised parameters and the objective there
// (chainFromParameters gives its chain).
struct NearBestFit {
    std::uint32_t start = 0;
    double value = 0.0;
    std::vector<double> theta;
};

struct GlobalFit {
    CSMFit best;
    CSMFit staged;  // start 0's staged fit, before the local method took it on
    GlobalFitDiagnostics diagnostics;
    // At most kMaxNearBestFits of them, the most distinct first (each the farthest from the
    // best and those before it).
    std::vector<NearBestFit> nearBest;
};

// The staged fit as vantorelCSM runs it: MMA from no starting matrix, or SLSQP from the
// model's guessed matrix.
CSMFit fitStaged(CSMEstimator& estimator, bool useMMA);

// The global fit. Start 0 runs on `estimator` (whose series and params every start shares);
// the others build estimators of their own on its kernel. A failure of start 0 propagates as
// the staged fit's would; a random start whose run fails is counted and skipped.
// Throws checkStartCount's DataException for starts outside [1, kMaxStarts].
GlobalFit fitGlobal(CSMEstimator& estimator, const GlobalFitOptions& options);

// The local method from `start` (P values, clamped into the bounds) to a stationary point;
// the result is normalised group by group. Throws as runOptimizer does.
CSMFit fitLocal(CSMEstimator& estimator, std::span<const double> start, LocalMethod method);

// Whether a fit of this value reached the best value: within kReachedBestTolerance of it,
// relative to max(1, |best|). False for a NaN on either side.
bool reachesBest(double value, double best);

}  // namespace calyndra::csm
