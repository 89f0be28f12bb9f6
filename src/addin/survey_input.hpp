// Reads the observed data of a worksheet call (times, shares, survey counts) from its
// first three arguments into a SurveySeries.
#pragma once

#include "data/survey_series.hpp"
#include "platform/xlf_oper.hpp"

namespace calyndra::addin {

// Reads `times` (readRealVector), `probabilities` (readRealMatrix, one distribution per
// worksheet row) and `nbrSurveys` (readRealVector) in that order, so that the first
// conversion error wins and passes unchanged; then SurveySeries::fromObservations checks
// the counts ("%d times but %d survey numbers", "%d times but %d probability
// distributions", "No observed data"). An omitted `nbrSurveys` means one survey per time.
data::SurveySeries readSurveySeries(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                                    const platform::XlfOper& nbrSurveys);

}  // namespace calyndra::addin
