// The MLR fit criterion fitKL, the survey-weighted Kullback-Leibler divergence of the model
// from the observed distributions, with its exact gradient, and the least-squares starting point.
#pragma once

#include "data/survey_series.hpp"
#include "mlr/model.hpp"

#include <Eigen/Dense>

#include <vector>

namespace calyndra::mlr {

// Largest magnitude of an observation or extrapolation time. The information matrix sums
// count x t^2 (counts up to 1e12, over up to a million rows), the starting point squares
// sums of times, and the bounds scale the covariance by tau^2: from 1e100 all of these stay
// far inside the double range, where times near 1e300 turn them into inf and NaN.
inline constexpr double kMaxTimeMagnitude = 1e100;
// How far from 0 the observation times may lie, in multiples of their span. The model is
// fitted in raw times, so the intercepts and slopes are nearly collinear by about this
// ratio squared: at 1e4 (a span of one year at the year 10000) fits keep full precision,
// from about 3e4 SLSQP stops short in the valley, and past 1e6 the covariance collapses.
inline constexpr double kMaxTimeOffsetToSpan = 1e4;

// The slopes are estimated from the times that carry surveys: rejects, with a
// DataException, a series whose times with a positive survey count are fewer than two
// distinct ones, or lie further from 0 than kMaxTimeOffsetToSpan times their span.
void checkTimeSpread(const data::SurveySeries& series);

// Rejects, with a DataException naming the index, an extrapolation time that is not finite
// or lies beyond kMaxTimeMagnitude.
void checkExtrapolationTimes(const Eigen::VectorXd& times);

// f(theta) = - sum_t n_t sum_i P_it log p_i(t_t) + C,  C = sum_t n_t sum_{i: P_it != 0} P_it log P_it,
// so that f = 0 for a perfect fit. Categories with P_it = 0 contribute nothing. The gradient
//     df/dA_k = - sum_t n_t (P_kt - p_k(t_t)),   df/dB_k = - sum_t n_t (P_kt - p_k(t_t)) t_t
// is exact when every observed distribution sums to 1; shares are not normalised first.
// One evaluation costs O(T K^2) and allocates nothing.
class MLRObjectiveFunction {
public:
    // Validates the series against the model and computes C. The model and the series must
    // outlive the object; every evaluation writes theta into the model.
    // A model with another K than the series' rows, or a series whose times, distributions and
    // survey counts differ in number, fails checkEquals ("Expected %g but actual %g"). A share or
    // survey count that is negative or not finite, or a time that is not finite or beyond
    // kMaxTimeMagnitude, is a DataException naming the entry.
    MLRObjectiveFunction(MLRModel& model, const data::SurveySeries& series);

    // f(theta); when grad is not empty (2M entries), also the gradient into grad.
    double evaluate(const std::vector<double>& theta, std::vector<double>& grad);

    double constant() const { return C_; }
    MLRModel& model() const { return model_; }
    const data::SurveySeries& series() const { return series_; }

private:
    MLRModel& model_;
    const data::SurveySeries& series_;
    double C_ = 0.0;
    Eigen::VectorXd p_;     // model probabilities at one time
    Eigen::VectorXd logP_;  // model log-probabilities at one time
};

// How far coefficients are from an optimum of fitKL. The Newton decrease 1/2 g' H+ g is
// what a Newton step would take off the fit error, H being fitKL's Hessian: the
// information matrix with each time weighed by n_t times its row sum. Unlike the gradient,
// it does not grow with the counts, the times or a scale of the shares, so one threshold
// serves every series.
struct Stationarity {
    double largestGradient = 0.0;  // max |df/dtheta_i|
    double newtonDecrease = 0.0;   // 1/2 g' H+ g, in the fit error's units
};

// Below this Newton decrease a fit is an optimum for every purpose of the report: the fit
// error is a log-likelihood, and a millionth of one moves no estimate or bound visibly.
// Fits that converge leave about 1e-20.
inline constexpr double kStationaryDecrease = 1e-6;

// The Newton step at theta, theta - step being the Newton point (H+ for a Hessian that is
// singular, as it is along coefficients the data cannot estimate), and theta's
// stationarity, both from the exact gradient of fitKL (whose own takes every row sum as 1).
// Leaves theta in `objective`'s model.
struct NewtonStep {
    Eigen::VectorXd step;
    Stationarity stationarity;
};
NewtonStep newtonStep(MLRObjectiveFunction& objective, const std::vector<double>& theta);

// fitKL in the form NLopt calls: data points at an MLRObjectiveFunction.
double fitKL(const std::vector<double>& theta, std::vector<double>& grad, void* data);

// Starting point of the fit (2M values, intercepts then slopes): for each category j >= 1 in
// order, an unweighted least-squares line through the log-odds y_t = ln(P_jt / P_0t) against t.
// y_t = 0 where P_jt = P_0t; a category with P_jt = 0 somewhere (P_0t > 0) starts at 0, 0; a
// reference share of 0 against a positive share anywhere makes the whole start zero. With one
// time, or all times equal, the line is not determined and the start is zero as well.
std::vector<double> initialGuess(const data::SurveySeries& series);

}  // namespace calyndra::mlr
