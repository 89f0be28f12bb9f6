// MLREstimator: fits an MLRModel to a survey series and predicts the distributions, with
// confidence bounds, at extrapolation times.
#pragma once

#include "data/survey_series.hpp"
#include "mlr/model.hpp"

#include <Eigen/Dense>

namespace calyndra::mlr {

class MLREstimator {
public:
    // The estimator fits and reads `model`, which must outlive it; it keeps no other state.
    explicit MLREstimator(MLRModel& model) : model_(model) {}

    // Fits A and B by minimising fitKL (see objective.hpp) with SLSQP from the least-squares
    // start and returns the final objective value (0 for a perfect fit). A run that ends
    // ROUNDOFF_LIMITED or at the evaluation cap while not stationary (newtonStep above
    // kStationaryDecrease) is finished by Newton steps, with one warning record; a run
    // that converges is returned as SLSQP ends it. Writes one trace
    // record "MLR estimation time in ms: <ms>, return norm <value>".
    // Fails with checkEquals ("Expected %g but actual %g") when the model's K differs from the
    // series' rows or the series' counts disagree, with a DataException for a negative or
    // non-finite share or survey count, a time that is not finite or beyond
    // kMaxTimeMagnitude, then for what data::checkSharesAndCounts and (with K > 1)
    // checkTimeSpread reject, all before the optimizer runs; and with the optimizer's errors
    // (runOptimizer). With K = 1 there is nothing to fit: the value is the objective at the
    // empty coefficient vector and no optimizer runs.
    double fit(const data::SurveySeries& series);

    // fit, then column j of `predicted` = probabilities(extrapolationTimes[j]) and, when there
    // is at least one time, `lower` and `upper` = the confidence bounds at confLevel from the
    // covariance of the coefficients (covariance.hpp). The three matrices are resized to
    // K x J. Returns fit's value. With at least one time, confLevel outside [0, 1] fails with
    // std::domain_error "Condition not met" before anything is fitted; so does an
    // extrapolation time that checkExtrapolationTimes rejects, with its DataException.
    double fitAndExtrapolate(const data::SurveySeries& series, const Eigen::VectorXd& extrapolationTimes,
                             double confLevel, Eigen::MatrixXd& predicted, Eigen::MatrixXd& lower,
                             Eigen::MatrixXd& upper);

private:
    MLRModel& model_;
};

}  // namespace calyndra::mlr
