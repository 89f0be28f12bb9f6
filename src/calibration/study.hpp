// The calibration study's engine: draw many series from a known chain, fit each as a front
// end would (the Markov pipeline with the method's options), and count how often the bounds
// held the true path, at every level of kLevels, in the fitted years and 1 to kMaxHorizon
// years ahead. The same engine checks a user's own fit (truth = the fitted chain, design =
// the user's years and survey counts).
//
// Reproducible: series i is drawn from seriesEngine(seed, i) and its result depends on
// nothing else, so any number of threads gives the same table; the series' results are
// added in index order.
#pragma once

#include "calibration/coverage.hpp"
#include "calibration/simulation.hpp"
#include "csm/pipeline.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace calyndra::calibration {

// One way of fitting and bounding: the fit's memory and the pipeline's options (the study
// sets the periods and the level).
struct Method {
    std::string name;
    std::uint32_t memory = 0;
    csm::CSMPipelineOptions options;
    // With a bootstrap: the intervals scored from the same replicates, one Coverage each
    // (empty: the options' own interval alone).
    std::vector<csm::BootstrapInterval> intervals;
    // Above 0: the global fit's profile bounds at thresholds calibrated on this many
    // parametric replicates (profile_calibration.hpp) instead of the options' bounds.
    std::uint32_t calibrationReplicates = 0;
    // Above 0: central intervals over this many draws from the global fit's posterior
    // (posterior_bounds.hpp, its default prior) instead of the options' bounds.
    std::uint32_t posteriorDraws = 0;
};

struct StudyCase {
    KnownChain truth;
    SurveyDesign design;
    std::uint64_t series = 200;
    std::uint64_t seed = 1;
    // The levels checked, each in (0, 1); the last is the one the pipeline runs with, the
    // others are formed from the same fit (and replicates).
    std::vector<double> levels{kLevels.begin(), kLevels.end()};
};

// The options of a global fit (or, with none, the staged fit) of one series among many run
// side by side: the starts in order on the series' own thread, no progress of its own.
csm::ChainFitOptions sideBySideFitOptions(std::uint32_t memory, std::optional<csm::GlobalFitOptions> global);

// Runs task(i) for each of the case's series i, side by side: as many at once as the working
// memory holds fits of that memory extrapolated over `periods`. progress(done) is called on
// this thread as series finish.
void forEachSeries(const StudyCase& studyCase, std::uint32_t memory, std::uint64_t periods,
                   const std::function<void(std::size_t)>& task, const std::function<void(std::uint64_t)>& progress);

// Fits case.series series with the method and scores them: one Coverage per interval of
// the method (one in all without a list). A series whose fit fails with
// a std::runtime_error is counted in `failures`; a cancellation (numerics::CancelledError)
// passes through. progress(done) is called on this thread as series finish.
std::vector<Coverage> runStudyCase(const StudyCase& studyCase, const Method& method,
                                   const std::function<void(std::uint64_t)>& progress = {});

}  // namespace calyndra::calibration
