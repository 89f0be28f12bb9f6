// The Markov model from series to answer, as the worksheet functions and the command-line
// tool run it: one fit (the staged fit of CSMEstimator, or the global fit), then the
// extrapolation over the asked periods with analytic or bootstrapped bounds.
//
// Bootstrap: the resamples are drawn from one MT19937 engine seeded with 42, in iteration
// order, a batch at a time; the fits of a batch run through parallelFor. Each replicate
// depends only on its resample, so any number of threads gives the same bounds. A replicate
// of the staged fit is the staged fit of its resample. A replicate of the global fit runs
// the local method from two warm starts, the global best and the staged fit of the full
// series, and keeps the better (the first on ties); with bootstrapFullGlobal it runs the
// whole global fit instead, each replicate's starts seeded as the main fit's.
//
// Progress goes to the call's monitor (numerics/call_monitor.hpp): the staged fit's memory
// levels, the global fit's starts, the bounds, the bootstrap's replicates.
//
// Global analytic bounds hold the parameters that sit at a bound fixed and take the
// covariance over the others (parameterCovarianceOverFree); the staged fit's bounds use the
// whole Hessian, as vantorelCSM has it.
//
// The global fit's diagnostics end with how far the other starts' fits within
// nearBestMargin() of the best extrapolate from it over the periods asked (nearBestSpread):
// fits the data cannot tell apart may still part ways beyond them.
#pragma once

#include "csm/csm_params.hpp"
#include "csm/estimator.hpp"
#include "csm/global_fit.hpp"
#include "csm/memory_budgets.hpp"
#include "csm/objective.hpp"
#include "data/survey_series.hpp"
#include "numerics/confidence_level.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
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

struct CSMPipelineOptions {
    std::uint64_t periods = 0;  // J, the extrapolated periods from grid year 0
    double confLevel = numerics::kDefaultConfidenceLevel;
    std::uint32_t bootstrapIterations = 0;  // 0: analytic bounds
    bool useMMA = true;                     // how the staged fit starts
    ObjectiveKernel kernel = ObjectiveKernel::Fast;
    // Set: the global fit with these options (its useMMA is replaced by the one above).
    std::optional<GlobalFitOptions> global;
    // Bootstrap replicates of the global fit run the whole global fit, not two warm starts.
    bool bootstrapFullGlobal = false;
    BootstrapResampling resampling = BootstrapResampling::DirichletMultinomial;
    BootstrapInterval interval = BootstrapInterval::Envelope;
    AnalyticInterval analytic = AnalyticInterval::Delta;
    // Keep each replicate's delta-method standard errors even when the interval does not
    // need them, so that boundsAt can form studentized bounds too (the calibration study).
    bool replicateStandardErrors = false;
    // Report the stages to the call's monitor; off for callers that run many pipelines
    // and report their own progress (the calibration study).
    bool reportsProgress = true;
    // Called as each profile bound is found (profileBounds' boundFound): 2 K J calls for
    // each time the profile bounds are formed. With the starts of the global fit
    // (GlobalFitOptions::startFinished), for a front end that counts the runs of many fits.
    std::function<void()> boundFound;
};

struct CSMPipelineResult {
    double fitError = 0.0;
    Eigen::MatrixXd T;   // D x D extended transition matrix
    Eigen::VectorXd pi;  // initial distribution over the D extended states
    // K x periods: the extrapolated shares and their bounds
    Eigen::MatrixXd extrapolated;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
    std::optional<GlobalFitDiagnostics> global;  // set for the global fit
};

class CSMPipeline {
public:
    // Sizes the outputs, checks with a bootstrap that the resampler takes the survey counts,
    // that the replicates fit kReplicateBudgetBytes and that its draws stay within
    // data::kMaxBootstrapDraws (DataException), then builds the
    // estimator (whose errors pass through) and applies data::checkSharesAndCounts; with the
    // global fit or a bootstrap, checks that a second objective's fit fits the working
    // memory beside the first (checkFitMemory). The series must outlive the pipeline.
    CSMPipeline(const data::SurveySeries& series, const CSMParams& params, CSMPipelineOptions options);

    // Fits, extrapolates and bounds. Errors of the fits and bounds pass through.
    CSMPipelineResult run();

    // After run(): the bounds of the same fit (and the same replicates) at another level,
    // into L and U (K x periods). Errors of the bounds pass through.
    // With a bootstrap, `interval` (when set) forms them in place of the options' interval;
    // without, `analytic` in place of the options' analytic interval.
    void boundsAt(double confLevel, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                  std::optional<BootstrapInterval> interval = std::nullopt,
                  std::optional<AnalyticInterval> analytic = std::nullopt);

    CSMEstimator& estimator() { return estimator_; }

private:
    CSMFit fitReplicate(CSMEstimator& estimator, const GlobalFit* global) const;
    void bootstrap(CSMPipelineResult& result, const GlobalFit* global);
    void boundsFromReplicates(double confLevel, BootstrapInterval interval, const Eigen::MatrixXd& E,
                              Eigen::MatrixXd& L, Eigen::MatrixXd& U);
    // The fit's shares at the observation times (K x T), which parametric resamples draw from.
    Eigen::MatrixXd fittedAtObservations(const CSMPipelineResult& fit) const;
    int memory() const { return static_cast<int>(params_.memory); }

    const data::SurveySeries& series_;
    CSMParams params_;
    CSMPipelineOptions options_;
    CSMPipelineResult result_;
    CSMEstimator estimator_;
    // What boundsAt needs of the last run: the fit, the parameters held at their bounds,
    // the replicates' extrapolations.
    std::vector<std::uint8_t> held_;
    std::vector<Eigen::MatrixXd> replicates_;
    std::vector<Eigen::MatrixXd> replicateErrors_;  // their logit standard errors, when kept
    Eigen::MatrixXd centreErrors_;
    Eigen::MatrixXd fitT_;
    Eigen::VectorXd fitPi_;
    Eigen::MatrixXd centre_;  // the central extrapolation, kept with a bootstrap
    // The global fit's parameters, value and other fits, for profile bounds.
    std::vector<double> fitTheta_;
    double fitValue_ = 0.0;
    std::vector<std::vector<double>> alternatives_;
    void analyticAt(double confLevel, AnalyticInterval analytic, Eigen::MatrixXd& E, Eigen::MatrixXd& L,
                    Eigen::MatrixXd& U);
};

// The options of the worksheet functions: vantorelCSM's without `global`, and
// vantorelCSMGlobal's with it, whose bounds are the calibrated ones (README, "Bounds that
// keep their level"). Every front end that fits as those functions do starts from here.
CSMPipelineOptions worksheetOptions(std::uint64_t periods, double confLevel, std::uint32_t bootstrapIterations,
                                    bool useMMA, std::optional<GlobalFitOptions> global);

// With a bootstrap of n iterations over K x J results: DataException when the replicates
// would need more than kReplicateBudgetBytes.
void checkReplicateStore(std::uint64_t n, std::uint64_t K, std::uint64_t J);

// The delta method's standard errors of the logit of each share (K x periods) at the fit
// (T, pi) on the estimator's objective, the parameters in heldFixed held (analyticBounds).
Eigen::MatrixXd logitStandardErrors(CSMEstimator& estimator, const Eigen::MatrixXd& T, const Eigen::VectorXd& pi,
                                    Eigen::Index periods, std::span<const std::uint8_t> heldFixed);

// Bootstrap-t bounds (E's shape) at confLevel in (0, 1): around logit E with standard
// errors se, the quantiles of (logit S_b - logit E) / se_b over the replicates S_b with their
// own standard errors se_b. Replicates whose ratio is not finite are left out of a share;
// a share without any gets NaN bounds.
void studentizedBounds(double confLevel, const Eigen::MatrixXd& E, const Eigen::MatrixXd& se,
                       std::span<const Eigen::MatrixXd> replicates, std::span<const Eigen::MatrixXd> replicateSe,
                       Eigen::MatrixXd& L, Eigen::MatrixXd& U);

// Fills L and U (E's shape) from the replicates (each E's shape) at confLevel in (0, 1):
// each share's percentile bounds, or with biasCorrected Efron's bias-corrected ones around
// E. Quantiles interpolate linearly between order statistics; replicates that are not
// finite at a share are left out there, and a share without any finite replicate gets
// NaN bounds. Throws std::domain_error (checkEquals' message, or "Condition not met"
// without replicates) before anything is written.
void percentileBounds(double confLevel, const Eigen::MatrixXd& E, std::span<const Eigen::MatrixXd> replicates,
                      bool biasCorrected, Eigen::MatrixXd& L, Eigen::MatrixXd& U);

}  // namespace calyndra::csm
