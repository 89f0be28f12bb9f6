// Where the fit from the truth ends: for each series of a study case, the global fit (as
// the worksheet's) and a local run of the same method started at the true chain's own
// parameters. Where the likelihood has one optimum near the truth, both end in it; where
// the aggregate shares leave the chain unidentified, the truth's optimum is often another
// one, worse than the best by a rise the likelihood-ratio region (1.92 at 95%) may not
// reach, and profile bounds around the best then miss the truth more often than their level
// says. Deterministic: series i is drawn as the study draws it.
#pragma once

#include "calibration/study.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace calyndra::calibration {

// Fit errors within this of each other are one optimum: far below a difference that
// matters to the likelihood-ratio region, far above what a local run leaves.
inline constexpr double kSameOptimumRise = 1e-3;

struct BasinSummary {
    std::uint64_t series = 0;
    std::uint64_t failures = 0;  // series whose fits failed (std::runtime_error)
    // Per series fitted: the fit error of the run from the truth less the global fit's
    // (negative where the truth's optimum is better than the one the starts found), and
    // the largest difference between their shares over the observed years.
    std::vector<double> rises;
    std::vector<double> shareGaps;
    double seconds = 0.0;  // summed over the series
};

// The parameters theta (csm/state_space.hpp's layout) of a known chain.
std::vector<double> chainTheta(const KnownChain& chain);

// The case's series, each fitted both ways; progress(done) as series finish.
BasinSummary truthBasins(const StudyCase& studyCase, const std::function<void(std::uint64_t)>& progress = {});

// The p-quantile (type 7) of values, NaN for none.
double quantileOf(std::span<const double> values, double p);

}  // namespace calyndra::calibration
