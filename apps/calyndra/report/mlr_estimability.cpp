/*
 * Judges every fitted coefficient by two tests: whether its category and the reference ever have a
 * share above 0, and whether its variance holds up against the information matrix rebuilt at the
 * fit. Category 0 is the reference and has no coefficients, so entry k of A and B belongs to
 * category k + 1, and B follows A at offset M in the covariance, the diagonal and the flags alike.
 * The flags can then blank an extrapolation's bounds; the stationarity check does not use them.
 */
#include "report/mlr_estimability.hpp"

#include "mlr/covariance.hpp"
#include "mlr/model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace calyndra::cli {

namespace {

// Below this fraction of the bound 1 / I_ii a variance has lost a direction of the
// information; rounding in a pseudo-inverse of data in raw years moves it by far less.
constexpr double kVarianceFloorFraction = 0.5;

double surveysAt(const ObservationTable& data, std::size_t t) { return data.surveys.empty() ? 1.0 : data.surveys[t]; }

// Whether category k has a share above 0 in some observation with surveys: only those
// enter the likelihood.
bool everObserved(const ObservationTable& data, std::size_t k) {
    for (std::size_t t = 0; t < data.observationCount(); ++t) {
        if (surveysAt(data, t) > 0.0 && data.shares[t][k] > 0.0) {
            return true;
        }
    }
    return false;
}

mlr::MLRModel fittedModel(const MlrResult& result) {
    mlr::MLRModel model(static_cast<std::uint32_t>(result.A.size() + 1));
    model.A() = result.A;
    model.B() = result.B;
    return model;
}

// The diagonal of the information matrix at the fitted coefficients (A_1 ... A_M, then
// B_1 ... B_M).
Eigen::VectorXd informationDiagonal(const ObservationTable& data, const MlrResult& result) {
    // The observed shares act here only through the fitted coefficients: the matrix takes just
    // times and survey counts.
    const data::SurveySeries series = surveySeriesOf(data);
    return mlr::informationMatrix(fittedModel(result), series.times, series.nbrSurveys).diagonal();
}

bool varianceKnown(double variance, double information) {
    // For information 4 the bound is 0.25: a variance of 0.2 gives 0.8 and passes, 0.1 gives 0.4
    // and fails. A NaN information fails the comparison too.
    return std::isfinite(variance) && variance > 0.0 && variance * information >= kVarianceFloorFraction;
}

}  // namespace

MlrEstimability mlrEstimability(const ObservationTable& data, const MlrResult& result) {
    const auto M = static_cast<std::size_t>(result.A.size());
    const std::size_t K = M + 1;
    MlrEstimability e;
    e.coefficient.assign(2 * M, true);
    e.bounds.assign(K, true);
    // A single category leaves nothing to estimate, and returning here keeps its bounds marked as
    // known.
    if (M == 0) {
        return e;
    }
    const std::string& reference = data.categories[0];
    // Every log-odds is taken against category 0, so its absence settles all 2M coefficients
    // before any matrix is formed.
    if (!everObserved(data, 0)) {
        e.coefficient.assign(2 * M, false);
        e.bounds[0] = false;
        e.reasons.push_back(reference + " is 0 in every observation: no log-odds against it have a finite estimate.");
        return e;
    }
    const Eigen::VectorXd information = informationDiagonal(data, result);
    for (std::size_t k = 0; k < M; ++k) {
        const std::string& name = data.categories[k + 1];
        const auto a = static_cast<Eigen::Index>(k);
        // With M = 2 and k = 1, A_2 sits at index 1 and B_2 at 3.
        const auto b = static_cast<Eigen::Index>(M + k);
        if (!everObserved(data, k + 1)) {
            e.coefficient[k] = e.coefficient[M + k] = false;
            e.bounds[k + 1] = false;
            e.reasons.push_back(name + " is 0 in every observation: its log-odds against " + reference +
                                " have no finite estimate.");
            continue;
        }
        e.coefficient[k] = varianceKnown(result.covariance(a, a), information[a]);
        e.coefficient[M + k] = varianceKnown(result.covariance(b, b), information[b]);
        if (e.coefficient[k] && e.coefficient[M + k]) {
            continue;
        }
        // A share depends on both A and B, so one open coefficient is enough to lose the bounds.
        e.bounds[k + 1] = false;
        const std::string which = !e.coefficient[k] && !e.coefficient[M + k] ? "A and B"
                                  : !e.coefficient[k]                        ? "A"
                                                                             : "B";
        e.reasons.push_back(which + " of " + name + ": the information matrix at the fit is singular along " +
                            (which == "A and B" ? "them" : "it") + ", so the data leave " +
                            (which == "A and B" ? "them" : "it") + " open.");
    }
    return e;
}

Extrapolation withoutUnestimableBounds(Extrapolation e, const MlrEstimability& estimability) {
    for (Eigen::Index k = 0; k < e.lower.cols(); ++k) {
        // A column past the end of the flags keeps its bounds; the predicted shares are never
        // touched.
        if (static_cast<std::size_t>(k) < estimability.bounds.size() &&
            !estimability.bounds[static_cast<std::size_t>(k)]) {
            e.lower.col(k).setConstant(std::numeric_limits<double>::quiet_NaN());
            e.upper.col(k).setConstant(std::numeric_limits<double>::quiet_NaN());
        }
    }
    return e;
}

mlr::Stationarity mlrStationarity(const ObservationTable& data, const MlrResult& result) {
    const data::SurveySeries series = surveySeriesOf(data);
    mlr::MLRModel model = fittedModel(result);
    // A copy of the coefficients, taken before the objective is given the model, so that the step
    // starts from the fitted point.
    const std::vector<double> theta(model.parameters().begin(), model.parameters().end());
    mlr::MLRObjectiveFunction objective(model, series);
    return mlr::newtonStep(objective, theta).stationarity;
}

}  // namespace calyndra::cli
