// Survey series for the MLR tests: written out by hand, or with shares generated exactly
// from a model with known coefficients (a perfect fit exists).
#pragma once

#include "data/survey_series.hpp"
#include "mlr/model.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace calyndra::mlr::fixtures {

inline Eigen::VectorXd vec(const std::vector<double>& values) {
    return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// One distribution per entry of `distributions`, as the worksheet holds them.
inline data::SurveySeries makeSeries(const std::vector<double>& times,
                                     const std::vector<std::vector<double>>& distributions,
                                     const std::vector<double>& counts = {}) {
    const auto T = static_cast<Eigen::Index>(distributions.size());
    const auto K = T > 0 ? static_cast<Eigen::Index>(distributions.front().size()) : 0;
    Eigen::MatrixXd rows(T, K);
    for (Eigen::Index t = 0; t < T; ++t) {
        rows.row(t) = vec(distributions[static_cast<std::size_t>(t)]).transpose();
    }
    return data::SurveySeries::fromObservations(vec(times), rows, vec(counts));
}

// Shares at each time are the model's probabilities there.
inline data::SurveySeries logisticSeries(const MLRModel& truth, const std::vector<double>& times,
                                         const std::vector<double>& counts = {}) {
    const auto T = static_cast<Eigen::Index>(times.size());
    Eigen::MatrixXd rows(T, truth.dim());
    Eigen::VectorXd p(truth.dim());
    for (Eigen::Index t = 0; t < T; ++t) {
        truth.probabilities(times[static_cast<std::size_t>(t)], p);
        rows.row(t) = p.transpose();
    }
    return data::SurveySeries::fromObservations(vec(times), rows, vec(counts));
}

// A series and a point of its coefficients (the intercepts, then the slopes), for the tests
// that differentiate the objective there.
struct SeriesAtPoint {
    const char* what;
    data::SurveySeries series;
    std::vector<double> theta;
};

// The size of the series' times, at least 1: slopes multiply t, so an intercept moves that
// many times as far as a slope for the same change of the shares.
inline double timeScale(const data::SurveySeries& series) { return std::max(1.0, series.times.cwiseAbs().maxCoeff()); }

// Central-difference steps for `coefficients` intercepts and slopes: `step` for each
// intercept, the step scaled down by the size of the times for each slope.
inline std::vector<double> differenceSteps(const data::SurveySeries& series, std::size_t coefficients, double step) {
    std::vector<double> steps(coefficients, step);
    std::fill(steps.begin() + static_cast<std::ptrdiff_t>(coefficients / 2), steps.end(), step / timeScale(series));
    return steps;
}

// A model of K = intercepts.size() + 1 categories with the given coefficients.
inline MLRModel modelWith(const std::vector<double>& intercepts, const std::vector<double>& slopes) {
    MLRModel model(static_cast<std::uint32_t>(intercepts.size() + 1));
    std::vector<double> theta = intercepts;
    theta.insert(theta.end(), slopes.begin(), slopes.end());
    model.setParameters(theta);
    return model;
}

}  // namespace calyndra::mlr::fixtures
