// The Markov model's fit, extrapolation and bounds in one object, for the callers that run
// them together with one flat set of options (the command-line tool's backtest, the
// calibration study, benchmarks): a thin layer over the typed API of chain_model.hpp, which
// it runs step for step, so that its numbers are that API's and the worksheet functions'.
#pragma once

#include "csm/chain_model.hpp"
#include "csm/csm_params.hpp"
#include "csm/global_fit.hpp"
#include "csm/objective.hpp"
#include "csm/replicate_bounds.hpp"
#include "data/survey_series.hpp"
#include "numerics/confidence_level.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <optional>

namespace calyndra::csm {

// The bounds' options of chain_model.hpp with the fit's beside them. The interval choices
// start as vantorelCSM's (Dirichlet-multinomial resamples, the envelope, the delta method)
// whatever the fit, as this struct has always had them; worksheetOptions gives the
// worksheet's choices for the kind of fit.
struct CSMPipelineOptions : ChainBoundsOptions {
    CSMPipelineOptions() {
        resampling = BootstrapResampling::DirichletMultinomial;
        interval = BootstrapInterval::Envelope;
        analytic = AnalyticInterval::Delta;
    }
    bool useMMA = true;  // how the staged fit starts
    ObjectiveKernel kernel = ObjectiveKernel::Fast;
    // Set: the global fit with these options (its useMMA is replaced by the one above).
    std::optional<GlobalFitOptions> global;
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
    // ChainProblem's checks (chain_model.hpp) for these options, with the extrapolation they
    // ask for planned; a params.dimension other than 0 and the series' K is a
    // std::invalid_argument. Keeps a copy of the series.
    CSMPipeline(const data::SurveySeries& series, const CSMParams& params, CSMPipelineOptions options);

    // Fits (the first time), extrapolates and bounds. Errors of the fits and bounds pass through.
    CSMPipelineResult run();

    // After run(): the bounds of the same fit (and the same replicates) at another level,
    // into L and U (K x periods). Errors of the bounds pass through.
    // With a bootstrap, `interval` (when set) forms them in place of the options' interval;
    // without, `analytic` in place of the options' analytic interval.
    void boundsAt(double confLevel, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                  std::optional<BootstrapInterval> interval = std::nullopt,
                  std::optional<AnalyticInterval> analytic = std::nullopt);

private:
    ChainBoundsOptions bounds_;
    std::optional<ChainProblem> problem_;  // until the fit
    std::optional<ChainFit> fit_;
    std::optional<ChainReplicates> replicates_;
};

// The options of the worksheet functions: vantorelCSM's without `global`, and
// vantorelCSMGlobal's with it (ChainBoundsOptions::resolvedFor). Every front end that fits
// as those functions do starts from here.
CSMPipelineOptions worksheetOptions(std::uint64_t periods, double confLevel, std::uint32_t bootstrapIterations,
                                    bool useMMA, std::optional<GlobalFitOptions> global);

}  // namespace calyndra::csm
