// The multinomial logistic regression for every front end: a series in, a fit object out,
// predictions with bounds at any times from the fit, and the result record the front ends
// lay out. vantorelMLR is a view of these steps; anything that calls them as it does gets
// its numbers, bit for bit.
//
//   mlr::RegressionPredictionOptions prediction;
//   prediction.times = Eigen::VectorXd::LinSpaced(5, 2025, 2029);
//   mlr::RegressionFit fit = mlr::fitRegression(std::move(series), {&prediction, 1});
//   mlr::RegressionResult result = mlr::regressionResult(fit, mlr::predictRegression(fit, prediction));
//   prediction.confLevel = 0.8;                 // same fit, other bounds
//   mlr::RegressionPrediction other = mlr::predictRegression(fit, prediction);
//
// The model has nothing to choose: one intercept and one slope on time for each category but
// the first (model.hpp). The steps and what they refuse:
// - RegressionPredictionOptions::check refuses a confidence level outside (0, 1)
//   (numerics::requireConfidenceLevel) and extrapolation times checkExtrapolationTimes
//   rejects, as DataExceptions.
// - fitRegression refuses, before the optimizer runs and in this order: more than
//   kMaxCategories categories (checkCategoryCount), the planned predictions' options, then
//   what MLREstimator::fit refuses (the objective's checks of single values,
//   data::checkSharesAndCounts, checkTimeSpread). The optimizer's errors pass through.
// - predictRegression checks its options again and predicts; regressionResult assembles.
//
// Threads and cancellation: a fit runs on the calling thread and polls numerics::checkpoint()
// in its loops, so a call monitor installed around it (numerics::MonitoredCall) sees
// "fitting" and "bounds" and can cancel it (numerics::CancelledError). The fit object is
// immutable after fitRegression: any number of threads may predict from it at once.
//
// Determinism: there is nothing random; the same series gives the same fit everywhere.
#pragma once

#include "data/survey_series.hpp"
#include "mlr/model.hpp"
#include "mlr/objective.hpp"
#include "numerics/confidence_level.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <span>
#include <utility>

namespace calyndra::mlr {

struct RegressionPredictionOptions {
    Eigen::VectorXd times;  // the times to predict at, in any order
    double confLevel = numerics::kDefaultConfidenceLevel;

    // The level, then the times (see the overview).
    void check() const;
};

class RegressionFit;

// Fits the model to the series after the checks of the overview. `planned`: the predictions
// the caller will ask of the fit, checked now so that a refusal comes before the fit.
RegressionFit fitRegression(data::SurveySeries series, std::span<const RegressionPredictionOptions> planned = {});

// A fitted regression: its coefficients, their covariance and the fit error, with the
// series it was fitted to.
class RegressionFit {
public:
    const data::SurveySeries& series() const { return series_; }
    // The fitted coefficients: intercepts model().A() and slopes model().B().
    const MLRModel& model() const { return model_; }
    std::uint32_t categories() const { return model_.dim(); }
    // The 2(K-1) x 2(K-1) coefficient covariance (coefficientCovariance), intercepts first.
    const Eigen::MatrixXd& covariance() const { return covariance_; }
    double fitError() const { return fitError_; }
    // How far the coefficients are from the optimum (newtonStep). Formed when asked: it costs
    // another decomposition of a matrix of the covariance's size, which the worksheet, not
    // showing it, does not pay for.
    Stationarity stationarity() const;

private:
    friend RegressionFit fitRegression(data::SurveySeries series, std::span<const RegressionPredictionOptions> planned);
    RegressionFit(data::SurveySeries series, MLRModel model) : series_(std::move(series)), model_(std::move(model)) {}

    data::SurveySeries series_;
    MLRModel model_;
    Eigen::MatrixXd covariance_;
    double fitError_ = 0.0;
};

// The predictions at options.times with their delta-method bounds at options.confLevel
// (covariance.hpp): K x J each, column j at times[j].
struct RegressionPrediction {
    Eigen::VectorXd times;
    Eigen::MatrixXd shares;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
};

RegressionPrediction predictRegression(const RegressionFit& fit, const RegressionPredictionOptions& options);

// What the worksheet lays out and other front ends print.
struct RegressionResult {
    std::uint32_t categories = 0;  // K
    double fitError = 0.0;
    Eigen::VectorXd intercepts;  // A: K - 1, category k + 1's at k
    Eigen::VectorXd slopes;      // B: K - 1
    Eigen::MatrixXd covariance;  // 2(K-1) x 2(K-1), A then B
    Eigen::VectorXd times;       // J prediction times
    Eigen::MatrixXd shares;      // K x J
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
};

RegressionResult regressionResult(const RegressionFit& fit, RegressionPrediction prediction);

// What a record passes before a front end shows it, as numerics::requireFinite's
// DataException naming the worksheet's block, in this order: "Fit Error", "A, B", "A,B
// Covariance Matrix", "Extrapolated Probabilities"; then an upper bound that overflows far
// from the observed times ("The upper bound at extrapolation time ... overflows"); then
// "Lower Bounds".
void requireFiniteResult(const RegressionResult& result);

}  // namespace calyndra::mlr
