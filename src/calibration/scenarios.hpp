// The calibration study's grid of known chains and survey designs, and the ways of bounding
// that it compares. Each scenario has a fixed seed, so that its table repeats.
#pragma once

#include "calibration/study.hpp"

#include <string>
#include <vector>

namespace calyndra::calibration {

struct Scenario {
    std::string name;         // "k3-m0-15y-n300"
    std::string description;  // one line for the report
    StudyCase studyCase;      // series count from the caller
};

// The grid: K = 2 to 5, memory 0 and 1 (truth and fit), 6 to 25 observed years with and
// without gap years, survey counts from 30 to 5000 equal and unequal, interior chains and
// chains with zero transitions.
std::vector<Scenario> studyScenarios(std::uint64_t series);

// The methods the study compares at a scenario's memory, with `replicates` bootstrap
// replicates where they bootstrap. Their names:
//   staged-analytic      vantorelCSM without bootstrap
//   staged-bootstrap     vantorelCSM with a bootstrap
//   global-delta         the global fit's delta method (parameters at bounds held)
//   global-profile       the global fit's profile-likelihood bounds
//   global-profile-calibrated  the same at thresholds calibrated on the replicates
//   global-bayes         the global fit with vantorelCSM's resampling and envelope
//   global-parametric    the global fit with parametric resamples: percentile and
//                        bias-corrected intervals from the same replicates
std::vector<Method> studyMethods(std::uint32_t memory, std::uint32_t replicates);

// The row names of a method's coverages: its name, or name/interval per interval.
std::vector<std::string> coverageNames(const Method& method);

}  // namespace calyndra::calibration
