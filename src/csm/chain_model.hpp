// The Markov model for every front end: a series in, a fit object out, extrapolations with
// bounds from the fit as often as wanted, and the result record the front ends lay out.
// vantorelCSM and vantorelCSMGlobal are views of these steps; anything that fits as they do
// gets the same numbers, bit for bit, by calling the same steps with the same options.
//
//   csm::ChainFitOptions fitOptions;     // the staged fit of vantorelCSM ...
//   fitOptions.memory = 1;
//   fitOptions.global.emplace();         // ... or, with this line, vantorelCSMGlobal's
//   csm::ChainBoundsOptions bounds;      // the worksheet's bounds for that kind of fit
//   bounds.periods = 20;
//   bounds.bootstrapIterations = 200;
//   csm::ChainProblem problem(std::move(series), fitOptions, {&bounds, 1});  // checks only
//   csm::ChainFit fit = csm::fitChain(std::move(problem));
//   csm::ChainResult result = csm::chainResult(fit, csm::extrapolateChain(fit, bounds));
//   bounds.periods = 40;                 // the same fit, other periods, analytic bounds
//   bounds.bootstrapIterations = 0;
//   csm::ChainExtrapolation longer = csm::extrapolateChain(fit, bounds);
//
// The steps and what they refuse:
// - ChainFitOptions::check and ChainBoundsOptions::check refuse options that no series can
//   take (a memory above kMaxMemory, starts outside [1, kMaxStarts], a confidence level
//   outside (0, 1)). Every step checks the options it is given; a front end that wants its
//   own order of messages calls check() where it wants them.
// - ChainProblem takes the series and checks everything that can be checked without a fit,
//   in this order: the options; for each planned extrapolation the sizes of its result and,
//   with a bootstrap, the survey counts the resampler takes (data::checkBootstrapSurveyCounts),
//   the replicates' store (checkReplicateStore) and the draws (data::checkBootstrapWork);
//   the objective's checks of the series; data::checkSharesAndCounts; and, for the global
//   fit or a planned bootstrap, that a second fit fits the working memory beside the first
//   (checkFitMemory). What the data or the sizes make impossible is a
//   numerics::DataException with the worksheet function's text; a result no memory can hold
//   is std::bad_alloc.
// - fitChain runs the fit. The staged fit's failures pass through; so do those of start 0 of
//   the global fit (other starts that fail are counted and skipped).
// - extrapolateChain makes the same checks for its own options (the first planned one's
//   result storage, taken by the problem before the fit, is used for it), then extrapolates
//   and bounds. bootstrapChain draws and fits the replicates alone, so that bounds at other
//   levels or by other intervals come from the same replicates (the overload of
//   extrapolateChain that takes them).
// - chainResult assembles the record; it checks nothing more.
//
// Threads and cancellation: the global fit's starts and the bootstrap's replicates run
// through numerics::parallelFor, as many side by side as the working memory allows, and
// every fit polls numerics::checkpoint(): a call monitor installed around the calls
// (numerics::MonitoredCall, one per process at a time) sees the progress (unless
// reportsProgress is off) and can cancel, which ends the step with numerics::CancelledError.
// A fit object is used by one thread at a time (its bounds reuse the objective's workspace);
// distinct fits may run on distinct threads. A caller that runs many fits side by side
// turns reportsProgress off (their reports would take turns on one display) and
// GlobalFitOptions::parallel off (the starts then run in order, with the same result); a
// bootstrap inside a numerics::parallelFor task runs its replicates in order on that task's
// thread, with the same result.
// ChainProblem and ChainFit own what they use (the series, the estimator) and move
// cheaply; a moved-from one is empty and may only be destroyed or assigned to.
//
// Determinism: the same series and options give the same numbers on any machine and any
// number of threads. The global fit's random starts come from GlobalFitOptions::seed (42 by
// default, as the worksheet); the bootstrap's resamples from one engine seeded with
// kBootstrapSeed in every call, drawn in replicate order.
//
// Bootstrap: a replicate of the staged fit is the staged fit of its resample. A replicate of
// the global fit runs the local method from warm starts (the global best, the staged fit of
// the full series and at most two of the fits as good as the best) and keeps the best
// (the first on ties); with bootstrapFullGlobal it runs the whole global fit instead, each
// replicate's starts seeded as the main fit's.
//
// Bounds: the staged fit's analytic bounds are the delta method over the whole Hessian, as
// vantorelCSM has them; the global fit's hold the parameters that sit at a bound fixed and
// take the covariance over the others (parameterCovarianceOverFree). The global fit's
// extrapolation also says how far the other starts' fits within nearBestMargin() of the best
// extrapolate from it over its periods (NearBestSpread): fits the data cannot tell apart may
// still part ways beyond them.
#pragma once

#include "csm/csm_params.hpp"
#include "csm/estimator.hpp"
#include "csm/global_fit.hpp"
#include "csm/objective.hpp"
#include "csm/state_space.hpp"
#include "data/survey_series.hpp"
#include "numerics/confidence_level.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace calyndra::csm {

// The seed of the bootstrap's engine in every call, so that identical arguments give
// identical results.
inline constexpr std::uint32_t kBootstrapSeed = 42;

// How a bootstrap draws its resamples.
enum class BootstrapResampling {
    // vantorelCSM's: for each time a "true" distribution from the Dirichlet posterior of the
    // observed shares, then a survey from it. The survey noise enters twice, so the spread
    // of the replicates is about 1.4 times the sampling spread of the fit.
    DirichletMultinomial,
    // One survey of each time's size from the fitted chain's share at that time: the
    // sampling model of the fit's likelihood, counted once.
    Parametric,
};

// How the replicates' extrapolations become bounds.
enum class BootstrapInterval {
    // vantorelCSM's: the pointwise envelope of the round(B level) replicates closest to the
    // central extrapolation (bootstrapBounds).
    Envelope,
    // Each share's (1 - level) / 2 and (1 + level) / 2 quantiles over the replicates.
    Percentile,
    // The percentile levels moved by the replicates' median bias (Efron's bias-corrected
    // percentile): where most replicates fall on one side of the estimate, the interval
    // leans the other way.
    BiasCorrected,
    // Bootstrap-t on the logit scale: each replicate's deviation from the estimate divided by
    // its own delta-method standard error gives the quantiles that replace the normal ones
    // around the estimate's standard error. Costs one Hessian per replicate.
    Studentized,
    // The wider of the percentile bounds and the profile-likelihood bounds, share by share.
    PercentileOrProfile,
};

// How bounds are formed without a bootstrap.
enum class AnalyticInterval {
    // The delta method on the logit scale (bounds.hpp): vantorelCSM's over the whole
    // Hessian, the global fit's with the parameters at their bounds held.
    Delta,
    // Profile likelihood (profile_bounds.hpp) around the global fit; the staged fit keeps
    // the delta method.
    Profile,
};

struct ChainFitOptions {
    std::uint32_t memory = 0;  // m: earlier periods the next state depends on
    // How the staged fit starts: MMA from no matrix, or SLSQP from the model's guessed one
    // (vantorelCSM's useMMA). The global fit's start 0 is that staged fit.
    bool useMMA = true;
    // Set: the global fit with these options (their useMMA is replaced by the one above).
    // Empty: the staged fit alone, as vantorelCSM.
    std::optional<GlobalFitOptions> global;
    ObjectiveKernel kernel = ObjectiveKernel::Fast;
    double jumpBound = 1.0;  // upper bound of jump probabilities (memory 0 only; CSMParams)
    double lambda = 0.0;     // weight of the penalty on jump probabilities
    // Report the fit's stages to the call's monitor; off for callers that run many fits and
    // report their own progress.
    bool reportsProgress = true;

    // Throws what CSMParams refuses, in its order (the jump bound and lambda, then a memory
    // above kMaxMemory as a DataException), then, with K > 0 categories, a state space beyond
    // kMaxParameterCount (DataException), then global starts outside [1, kMaxStarts]
    // (checkStartCount's DataException).
    void check(std::uint32_t K = 0) const;
};

struct ChainBoundsOptions {
    std::uint64_t periods = 0;  // J, the extrapolated periods from grid year 0
    double confLevel = numerics::kDefaultConfidenceLevel;
    std::uint32_t bootstrapIterations = 0;  // 0: analytic bounds
    // Empty: what the worksheet function of the fit's kind uses (resolvedFor).
    std::optional<BootstrapResampling> resampling;
    std::optional<BootstrapInterval> interval;
    std::optional<AnalyticInterval> analytic;
    // Bootstrap replicates of the global fit run the whole global fit, not warm starts.
    bool bootstrapFullGlobal = false;
    // Keep each replicate's delta-method standard errors even when the interval does not
    // need them, so that studentized bounds can be formed from the same replicates.
    bool replicateStandardErrors = false;
    // Report the bounds and the bootstrap to the call's monitor.
    bool reportsProgress = true;
    // Called as each profile bound is found (profileBounds' boundFound): 2 K J calls for
    // each time the profile bounds are formed. With the starts of the global fit
    // (GlobalFitOptions::startFinished), for a front end that counts the runs of many fits.
    std::function<void()> boundFound;

    // Throws numerics::requireConfidenceLevel's DataException for a level outside (0, 1).
    void check() const;

    // These options with every empty choice made as the worksheet functions make it:
    // vantorelCSM's (Dirichlet-multinomial resamples, the envelope, the delta method) for the
    // staged fit; for the global fit the bounds the calibration study found to keep their
    // level (README, "Bounds that keep their level"): profile likelihood without a
    // bootstrap, and with one parametric resamples whose percentile bounds are widened to the
    // profile bounds where those reach further.
    ChainBoundsOptions resolvedFor(bool globalFit) const;
    // Whether the replicates keep their standard errors (Studentized or asked for).
    bool keepsReplicateErrors(bool globalFit) const;
};

namespace detail {
struct ChainState;  // the series, its estimator and, once fitted, the fit (chain_model.cpp)
}  // namespace detail

class ChainFit;
struct ChainExtrapolation;
struct ChainReplicates;

// A series with the options of its fit, checked and ready to fit (the checks in the
// overview). Holds its own series and the estimator over it; moves cheaply.
class ChainProblem {
public:
    // `planned`: the extrapolations the caller will ask of the fit, checked now so that a
    // refusal comes before the fit's time is spent.
    ChainProblem(data::SurveySeries series, const ChainFitOptions& options,
                 std::span<const ChainBoundsOptions> planned = {});
    ChainProblem(ChainProblem&&) noexcept;
    ChainProblem& operator=(ChainProblem&&) noexcept;
    ~ChainProblem();

    const data::SurveySeries& series() const;
    // As given, with the global fit's useMMA set from the options' own.
    const ChainFitOptions& options() const;
    const CSMParams& params() const;
    const StateSpace& stateSpace() const;

private:
    friend ChainFit fitChain(ChainProblem problem);
    std::unique_ptr<detail::ChainState> state_;
};

// A fitted chain: its parameters theta (P values, state_space.hpp's layout) over the state
// space, the fit error, and for the global fit its diagnostics and the fits behind them.
// The dense matrices are built from theta on request. Bounds reuse the estimator's
// objective, so the object is used by one thread at a time.
class ChainFit {
public:
    ChainFit(ChainFit&&) noexcept;
    ChainFit& operator=(ChainFit&&) noexcept;
    ~ChainFit();

    const data::SurveySeries& series() const;
    const ChainFitOptions& options() const;
    const CSMParams& params() const;
    const StateSpace& stateSpace() const;
    bool isGlobal() const;

    // The normalised parameters of the fitted chain.
    std::span<const double> theta() const;
    double fitError() const;
    // The global fit's diagnostics, its nearBestSpread left at zero: that one belongs to an
    // extrapolation (ChainExtrapolation::nearBestSpread). Empty for the staged fit.
    const std::optional<GlobalFitDiagnostics>& diagnostics() const;
    // The global fit's start 0, the staged fit (P values), and the other starts' fits kept
    // beside the best (GlobalFit::nearBest); empty for the staged fit.
    std::span<const double> stagedTheta() const;
    std::span<const NearBestFit> nearBest() const;
    // 1 for each parameter the global fit's bounds hold at its bound (parametersAtBounds);
    // empty for the staged fit, whose bounds hold none.
    std::vector<std::uint8_t> heldParameters() const;

    // The D x D extended transition matrix and the initial distribution over the D extended
    // states (chainFromParameters), for callers that want the matrix; extrapolation and
    // bounds run on theta.
    void chain(Eigen::MatrixXd& T, Eigen::VectorXd& pi) const;
    // What the worksheet shows: the compact K x D transition matrix (compactTransitionMatrix)
    // and the initial distribution.
    Eigen::MatrixXd transitionMatrix() const;
    Eigen::VectorXd initialDistribution() const;

    // The estimator over the series, for bounds of one's own (bounds.hpp, profile_bounds.hpp).
    CSMEstimator& estimator();

private:
    friend ChainFit fitChain(ChainProblem problem);
    friend ChainExtrapolation extrapolateChain(ChainFit& fit, const ChainBoundsOptions& options);
    friend ChainExtrapolation extrapolateChain(ChainFit& fit, const ChainReplicates& replicates,
                                               const ChainBoundsOptions& options);
    friend ChainReplicates bootstrapChain(ChainFit& fit, const ChainBoundsOptions& options);
    explicit ChainFit(std::unique_ptr<detail::ChainState> state);
    std::unique_ptr<detail::ChainState> state_;
};

// Fits the problem: the global fit with options().global, the staged fit without.
ChainFit fitChain(ChainProblem problem);
// ChainProblem without planned extrapolations, then fitChain.
ChainFit fitChain(data::SurveySeries series, const ChainFitOptions& options);

// The extrapolation of a fit over `periods` periods from grid year 0 with its bounds at one
// level: K x periods each.
struct ChainExtrapolation {
    Eigen::MatrixXd shares;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
    // The global fit's: how far its near-best fits extrapolate from it over these periods.
    std::optional<NearBestSpread> nearBestSpread;
};

// A bootstrap of a fit: the replicates' extrapolations over `periods`, in the order their
// resamples were drawn, kept so that bounds can be formed from them at any level.
struct ChainReplicates {
    std::uint64_t periods = 0;
    Eigen::MatrixXd centre;               // the fit's own extrapolation, K x periods
    std::vector<Eigen::MatrixXd> shares;  // one K x periods matrix per replicate
    Eigen::MatrixXd centreErrors;         // with standard errors kept: those of centre's logits
    std::vector<Eigen::MatrixXd> errors;  // and of each replicate's
};

// Extrapolates the fit over options.periods with analytic bounds (no bootstrap) or
// bootstrapped ones, after the checks the options take (see the overview). Errors of the
// fits and bounds pass through.
ChainExtrapolation extrapolateChain(ChainFit& fit, const ChainBoundsOptions& options);

// The same from replicates already drawn: the bounds at options.confLevel by the options'
// interval (its resampling and iteration count are the replicates'). Throws
// std::invalid_argument when options.periods is not the replicates' or there are none.
ChainExtrapolation extrapolateChain(ChainFit& fit, const ChainReplicates& replicates,
                                    const ChainBoundsOptions& options);

// Draws and fits options.bootstrapIterations replicates (at least one, else
// std::invalid_argument), after extrapolateChain's checks.
ChainReplicates bootstrapChain(ChainFit& fit, const ChainBoundsOptions& options);

// The other fits whose shares bound the global fit's profile region from inside where they
// lie in it: the staged fit and the fits as good as the best.
std::vector<std::vector<double>> regionAlternatives(const ChainFit& fit);

// The fit's shares at the observation times (K x T), which parametric resamples draw from.
Eigen::MatrixXd fittedAtObservations(const ChainFit& fit);

// The parameters of one bootstrap replicate's fit, on an estimator over its resample: the
// staged fit for a staged fit; for the global fit its warm starts, or the whole global fit
// with options.bootstrapFullGlobal (the overview's "Bootstrap").
std::vector<double> fitReplicate(const ChainFit& fit, const ChainBoundsOptions& options, CSMEstimator& estimator);

// What the worksheet lays out and other front ends print.
struct ChainResult {
    std::uint32_t categories = 0;  // K
    std::uint32_t memory = 0;
    double fitError = 0.0;
    Eigen::VectorXd initialDistribution;  // D = K^(memory+1) extended states
    Eigen::MatrixXd transitionMatrix;     // K x D, compact
    // The global fit's, with the extrapolation's nearBestSpread; empty for the staged fit.
    std::optional<GlobalFitDiagnostics> diagnostics;
    // The period's years: t0, t0 + 1, ... with t0 the first observation time truncated
    // toward zero.
    Eigen::VectorXd years;
    Eigen::MatrixXd shares;  // K x periods
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
};

ChainResult chainResult(const ChainFit& fit, ChainExtrapolation extrapolation);

// What a record passes before a front end shows it: every number finite (the bounds only
// with K > 1, where they are formed), else numerics::requireFinite's DataException naming
// the worksheet's block ("Fit Error", "Initial State", "Transition Matrix", "Extrapolated
// Probabilities", "Lower Bounds", "Upper Bounds"), in that order.
void requireFiniteResult(const ChainResult& result);

}  // namespace calyndra::csm
