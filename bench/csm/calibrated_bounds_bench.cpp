// The bounds of the global fit, one complete pipeline call each (fit, extrapolation,
// bounds), on one noisy series of the calibration study's scenario k3-m0-15y-n300 (K = 3,
// memory 0, 15 yearly observations of 300 surveys, 10 years ahead): the delta method, the
// profile likelihood, and the bootstraps with 200 replicates (vantorelCSM's resampling and
// envelope, parametric resamples with percentile bounds, and those widened to the profile
// bounds), on 2 worker threads. Then `csm --check-bounds 200`'s study on the same series,
// the profile bounds at rises calibrated on 40 parametric replicates (the study's
// global-profile-calibrated, which it measured and dropped), and the central intervals of
// 2000 posterior draws (global-posterior, likewise).
#include "calibration/scenarios.hpp"
#include "csm/extrapolation.hpp"
#include "csm/pipeline.hpp"
#include "csm/posterior_bounds.hpp"
#include "csm/profile_calibration.hpp"
#include "csm/replicate_bounds.hpp"
#include "numerics/parallel_for.hpp"

#include <benchmark/benchmark.h>
#include <boost/log/core.hpp>

namespace {

using namespace calyndra;

constexpr unsigned kThreads = 2;

struct Series {
    calibration::StudyCase study = calibration::studyScenarios(1)[2].studyCase;
    data::SurveySeries series;
    Series() {
        const Eigen::MatrixXd path = calibration::sharePath(study.truth, study.design.span() + 10);
        calibration::SimulationEngine engine = calibration::seriesEngine(study.seed, 0);
        series = calibration::simulateSeries(path, study.design, engine);
    }
};

csm::CSMPipelineOptions globalOptions(std::uint32_t replicates) {
    csm::CSMPipelineOptions o;
    o.periods = 25;
    o.global.emplace();
    o.bootstrapIterations = replicates;
    return o;
}

template <class Configure>
void runPipeline(benchmark::State& state, Configure configure) {
    boost::log::core::get()->set_logging_enabled(false);
    numerics::setWorkerThreads(kThreads);
    const Series s;
    csm::CSMPipelineOptions options = globalOptions(0);
    configure(options);
    for (auto _ : state) {
        csm::CSMPipeline pipeline(s.series, csm::CSMParams(0, 1.0, 3, 0.0), options);
        benchmark::DoNotOptimize(pipeline.run());
    }
    numerics::setWorkerThreads(0);
}

void BM_GlobalDelta(benchmark::State& state) {
    runPipeline(state, [](csm::CSMPipelineOptions&) {});
}

void BM_GlobalProfile(benchmark::State& state) {
    runPipeline(state, [](csm::CSMPipelineOptions& o) { o.analytic = csm::AnalyticInterval::Profile; });
}

void BM_GlobalBayesEnvelope200(benchmark::State& state) {
    runPipeline(state, [](csm::CSMPipelineOptions& o) { o.bootstrapIterations = 200; });
}

void BM_GlobalParametricPercentile200(benchmark::State& state) {
    runPipeline(state, [](csm::CSMPipelineOptions& o) {
        o.bootstrapIterations = 200;
        o.resampling = csm::BootstrapResampling::Parametric;
        o.interval = csm::BootstrapInterval::Percentile;
    });
}

void BM_GlobalParametricOrProfile200(benchmark::State& state) {
    runPipeline(state, [](csm::CSMPipelineOptions& o) {
        o.bootstrapIterations = 200;
        o.resampling = csm::BootstrapResampling::Parametric;
        o.interval = csm::BootstrapInterval::PercentileOrProfile;
    });
}

// The worksheet's own choice for the global fit, without and with a bootstrap.
void BM_WorksheetGlobal(benchmark::State& state) {
    runPipeline(state, [&](csm::CSMPipelineOptions& o) {
        o = csm::worksheetOptions(25, 0.95, static_cast<std::uint32_t>(state.range(0)), true, csm::GlobalFitOptions{});
    });
}

// One fit of the series by the global fit, then `bound(fit, E, L, U)` over 25 periods.
template <class Bound>
void runFitAndBound(benchmark::State& state, Bound bound) {
    boost::log::core::get()->set_logging_enabled(false);
    numerics::setWorkerThreads(kThreads);
    const Series s;
    csm::ChainFitOptions options;
    options.global.emplace();
    options.reportsProgress = false;
    for (auto _ : state) {
        csm::ChainFit fit = csm::fitChain(s.series, options);
        Eigen::MatrixXd E(3, 25), L(3, 25), U(3, 25);
        bound(fit, E, L, U);
        benchmark::DoNotOptimize(U.data());
    }
    numerics::setWorkerThreads(0);
}

// Fit, 40 replicates' rises over the 25 periods, and the bounds at their 95% thresholds.
void BM_GlobalProfileCalibrated40(benchmark::State& state) {
    runFitAndBound(state, [](csm::ChainFit& fit, Eigen::MatrixXd& E, Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
        const std::vector<Eigen::MatrixXd> rises = csm::profileRises(fit, 25, 40);
        csm::calibratedProfileBounds(fit, csm::calibratedThresholds(rises, 0.95), E, L, U);
    });
}

// Fit, 2000 posterior draws of the 25 periods' shares, and their 95% central intervals. The
// sampler runs on one thread.
void BM_GlobalPosterior2000(benchmark::State& state) {
    runFitAndBound(state, [](csm::ChainFit& fit, Eigen::MatrixXd& E, Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
        const csm::PosteriorPaths draws = csm::posteriorPaths(fit, 25);
        csm::extrapolate(fit.theta(), fit.stateSpace(), E);
        csm::percentileBounds(0.95, E, draws.shares, false, L, U);
    });
}

BENCHMARK(BM_GlobalDelta)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalProfile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalBayesEnvelope200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalParametricPercentile200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalParametricOrProfile200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalProfileCalibrated40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalPosterior2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorksheetGlobal)->ArgName("bootstrap")->Arg(0)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
