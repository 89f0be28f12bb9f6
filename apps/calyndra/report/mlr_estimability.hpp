// Which coefficients of a `calyndra mlr` fit the data cannot estimate, and why. The
// worksheet array gives every coefficient a value and a variance; where the likelihood
// has no finite optimum or is flat along a coefficient, the value is wherever the optimizer
// stopped and the pseudo-inverse gives the variance as 0, which the report must not show
// as an exact estimate.
#pragma once

#include "input/observations.hpp"
#include "report/result_layout.hpp"

#include "mlr/objective.hpp"

#include <string>
#include <vector>

namespace calyndra::cli {

// A coefficient is not estimable when either
//  - its category, or the reference category, has no share above 0 in any observation with
//    surveys: the likelihood then rises without end as that log-odds runs off toward minus
//    (or, for the reference, plus) infinity, so it has no finite estimate; or
//  - its variance in the returned covariance is not finite, not above 0, or below half of
//    1 / I_ii, I the information matrix at the fit (mlr/covariance.hpp). For an invertible
//    information (I^-1)_ii I_ii >= 1 always; the pseudo-inverse comes out below that only
//    by leaving out a singular direction that moves the coefficient, one the data do not
//    pin down at the fit.
// A category's share bounds rest on its own coefficients' variances; they are not
// estimable when one of those is not (the reference's when it is 0 throughout).
struct MlrEstimability {
    std::vector<bool> coefficient;     // 2(K - 1): A_1 ... A_M, then B_1 ... B_M; true if estimable
    std::vector<bool> bounds;          // K: true where the category's share bounds can be given
    std::vector<std::string> reasons;  // one sentence per category with anything not estimable
};

MlrEstimability mlrEstimability(const ObservationTable& data, const MlrResult& result);

// How close the fitted coefficients are to the optimum of the fit error on these data
// (mlr::newtonStep), for the report to say whether the fit is a stationary point.
mlr::Stationarity mlrStationarity(const ObservationTable& data, const MlrResult& result);

// The extrapolation with the bounds that are not estimable made NaN, which the plot leaves
// out, so that it draws no band of width 0 around them.
Extrapolation withoutUnestimableBounds(Extrapolation e, const MlrEstimability& estimability);

}  // namespace calyndra::cli
