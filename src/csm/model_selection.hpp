// What the data can tell about a chain of K categories with memory m, for the reports: the
// information criteria of its fit, and whether the observed years are enough to pin its
// parameters down at all.
//
// The fit error is the negative log-likelihood of the surveys less a constant that depends
// on the data alone (objective.hpp), so AIC and BIC built on it rank models fitted to the
// same data, and mean nothing across data sets.
#pragma once

#include "data/survey_series.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace calyndra::csm {

// k = D (K - 1) transition probabilities and D - 1 initial shares, D = K^(m+1): K^(m+2) - 1
// (0 for K = 0). Throws DataException for a state space beyond the model-size caps.
std::uint64_t freeParameters(std::uint32_t K, std::uint32_t m);

struct InformationCriteria {
    std::uint64_t parameters = 0;  // k
    double surveys = 0.0;          // N, the surveys the likelihood rests on
    double aic = 0.0;              // 2 fitError + 2 k
    double bic = 0.0;              // 2 fitError + k ln N
};

// For a fit of the chain to a series of N surveys in all (the sum of the survey counts).
InformationCriteria informationCriteria(double fitError, std::uint32_t K, std::uint32_t m, double surveys);

// The observed years below which the shares cannot pin the chain down even without survey
// noise: its K^(m+2) - 1 free parameters against the K - 1 numbers each observed year adds,
// (K^(m+2) - 1) / (K - 1) = 1 + K + ... + K^(m+1). 0 for K < 2, where nothing is free.
std::uint64_t yearsToIdentify(std::uint32_t K, std::uint32_t m);

// The distinct whole years (times truncated, as the fits read them) with surveys behind
// them: observations with a count of 0 add nothing.
std::uint64_t observedYears(const data::SurveySeries& series);

// "9 observed years are too few to pin down a chain of 3 categories with memory 1 (it needs
// at least 13)" when the series' observed years are fewer than yearsToIdentify; empty
// otherwise. For the front ends that list warnings in one line each.
std::optional<std::string> identificationWarning(const data::SurveySeries& series, std::uint32_t K, std::uint32_t m);

}  // namespace calyndra::csm
