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

namespace calyndra::csm {

// The seed of the bootstrap's engine in every call, so that identical arguments give
// identical results.
inline constexpr std::uint32_t kBootstrapSeed = 42;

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

    CSMEstimator& estimator() { return estimator_; }

private:
    CSMFit fitReplicate(const data::SurveySeries& resample, const GlobalFit* global) const;
    void bootstrap(CSMPipelineResult& result, const GlobalFit* global);
    int memory() const { return static_cast<int>(params_.memory); }

    const data::SurveySeries& series_;
    CSMParams params_;
    CSMPipelineOptions options_;
    CSMPipelineResult result_;
    CSMEstimator estimator_;
};

// With a bootstrap of n iterations over K x J results: DataException when the replicates
// would need more than kReplicateBudgetBytes.
void checkReplicateStore(std::uint64_t n, std::uint64_t K, std::uint64_t J);

}  // namespace calyndra::csm
