/*
 * Computes the weighted Kullback-Leibler objective that the fit minimises, together with its input
 * checks, its starting point and its Newton step. The constructor checks the series and sums the
 * part that depends on the observed shares alone; evaluate adds the part that depends on the
 * coefficients, and fitKL passes the optimizer's calls on to it. Both evaluate and newtonStep
 * write the coefficients they are given into the shared model, so after a search the model holds
 * the last point tried, and the caller has to set the chosen one again.
 */
#include "mlr/objective.hpp"

#include "mlr/covariance.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/pseudo_inverse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace calyndra::mlr {

using numerics::checkEquals;
using numerics::DataException;

namespace {

// Shares enter through log P and survey counts as weights: a negative or non-finite value
// would turn the fit into NaN or an unbounded problem without any message.
void validateValues(const data::SurveySeries& series) {
    const Eigen::MatrixXd& P = series.probabilities;
    // Indexes times and survey counts by the columns of P, so the constructor must compare the
    // sizes before it calls this.
    for (Eigen::Index t = 0; t < P.cols(); ++t) {
        if (!std::isfinite(series.times[t])) {
            numerics::throwFormatted<DataException>("MLR: the time at index %d is %g; times must be finite numbers", t,
                                                    series.times[t]);
        }
        if (std::abs(series.times[t]) > kMaxTimeMagnitude) {
            numerics::throwFormatted<DataException>("MLR: the time at index %d is %g; times must lie within -%g to %g",
                                                    t, series.times[t], kMaxTimeMagnitude, kMaxTimeMagnitude);
        }
        const double n = series.nbrSurveys[t];
        if (!(std::isfinite(n) && n >= 0.0)) {
            numerics::throwFormatted<DataException>(
                "MLR: the survey count at index %d is %g; survey counts must be finite and not negative", t, n);
        }
        for (Eigen::Index i = 0; i < P.rows(); ++i) {
            if (!(std::isfinite(P(i, t)) && P(i, t) >= 0.0)) {
                numerics::throwFormatted<DataException>(
                    "MLR: the share of category %d at index %d is %g; shares must be finite and not negative", i, t,
                    P(i, t));
            }
        }
    }
}

}  // namespace

// Observations without surveys are passed over because their zero weight removes them from value
// and gradient: they can't help to determine a slope.
void checkTimeSpread(const data::SurveySeries& series) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (Eigen::Index t = 0; t < series.times.size(); ++t) {
        if (series.nbrSurveys[t] > 0.0) {
            lowest = std::min(lowest, series.times[t]);
            highest = std::max(highest, series.times[t]);
        }
    }
    if (lowest == highest) {
        numerics::throwFormatted<DataException>(
            "MLR: every observation with surveys is at time %.10g; the slopes "
            "need surveys at two or more distinct times",
            lowest);
    }
    const double span = highest - lowest;
    // Times 2000 to 2020 have span 20 and offset 2020, a ratio of 101; counted from 2000 they run
    // from 0 to 20 and the ratio drops to 1.
    const double offset = std::max(std::abs(lowest), std::abs(highest));
    if (offset > kMaxTimeOffsetToSpan * span) {
        numerics::throwFormatted<DataException>(
            "MLR: the times span %g but lie as far as %g from 0; the span must "
            "be at least 1/%g of that distance for the fit in raw times to keep "
            "its precision (measure the times from a nearer origin)",
            span, offset, kMaxTimeOffsetToSpan);
    }
}

void checkExtrapolationTimes(const Eigen::VectorXd& times) {
    for (Eigen::Index j = 0; j < times.size(); ++j) {
        // Written as a negated <= so that NaN, which fails every comparison, is rejected too.
        if (!(std::abs(times[j]) <= kMaxTimeMagnitude)) {
            numerics::throwFormatted<DataException>(
                "MLR: the extrapolation time at index %d is %g; times must lie within -%g to %g", j, times[j],
                kMaxTimeMagnitude, kMaxTimeMagnitude);
        }
    }
}

MLRObjectiveFunction::MLRObjectiveFunction(MLRModel& model, const data::SurveySeries& series)
    : model_(model),
      series_(series) {
    const Eigen::MatrixXd& P = series.probabilities;
    checkEquals(static_cast<Eigen::Index>(model.dim()), P.rows());
    checkEquals(series.times.size(), P.cols());
    checkEquals(series.times.size(), series.nbrSurveys.size());
    validateValues(series);

    // C_ gathers sum n P log P, the counterpart of the -n P log p in evaluate. With n = 10, shares
    // 0.5 and 0.5 and zero coefficients, C_ is 10 ln 0.5 = -6.93 and evaluate adds +6.93, so a
    // perfect fit gives 0.
    for (Eigen::Index t = 0; t < P.cols(); ++t) {
        double sum = 0.0;
        for (Eigen::Index i = 0; i < P.rows(); ++i) {
            // A zero share counts as the limit 0 of x log x; computed directly, 0 * log 0 would be
            // NaN.
            if (P(i, t) != 0.0) {
                sum += P(i, t) * std::log(P(i, t));
            }
        }
        C_ += series.nbrSurveys[t] * sum;
    }
    p_.resize(P.rows());
    logP_.resize(P.rows());
}

double MLRObjectiveFunction::evaluate(const std::vector<double>& theta, std::vector<double>& grad) {
    const auto M = static_cast<Eigen::Index>(model_.M());
    // An empty grad asks for the value alone, as the line search in finishByNewton does.
    const bool wantGradient = !grad.empty();
    if (wantGradient) {
        checkEquals(2 * M, static_cast<Eigen::Index>(grad.size()));
    }
    model_.setParameters(theta);
    // The gradient is accumulated with -= below, so whatever the caller's vector held must be
    // cleared first.
    std::fill(grad.begin(), grad.end(), 0.0);

    const Eigen::MatrixXd& P = series_.probabilities;
    double value = 0.0;
    for (Eigen::Index t = 0; t < P.cols(); ++t) {
        const double n = series_.nbrSurveys[t];
        const double s = series_.times[t];
        // Taken from the predictors and not as the log of p, which can underflow: for K = 2 and
        // eta_1 = 1000, p_0 is 0 but log p_0 is still -1000.
        model_.logProbabilities(s, logP_);
        double weighted = 0.0;
        for (Eigen::Index i = 0; i < P.rows(); ++i) {
            if (P(i, t) != 0.0) {
                weighted += P(i, t) * logP_[i];
            }
        }
        value -= n * weighted;
        if (wantGradient) {
            model_.probabilities(s, p_);
            for (Eigen::Index k = 1; k <= M; ++k) {
                // With n = 100, observed share 0.3, predicted 0.25 and s = 2 the residual is 5:
                // the entry of A_k falls by 5 and that of B_k by 10, so a descent step raises
                // eta_k.
                const double residual = n * (P(k, t) - p_[k]);
                grad[static_cast<std::size_t>(k - 1)] -= residual;
                grad[static_cast<std::size_t>(M + k - 1)] -= residual * s;
            }
        }
    }
    return value + C_;
}

double fitKL(const std::vector<double>& theta, std::vector<double>& grad, void* data) {
    numerics::checkpoint();
    // The cast is unchecked: data must point to a live MLRObjectiveFunction, as MLREstimator::fit
    // arranges.
    return static_cast<MLRObjectiveFunction*>(data)->evaluate(theta, grad);
}

// The returned step is the pseudo-inverse of the Hessian times the gradient and is meant to be
// subtracted from theta.
NewtonStep newtonStep(MLRObjectiveFunction& objective, const std::vector<double>& theta) {
    MLRModel& model = objective.model();
    const data::SurveySeries& series = objective.series();
    const Eigen::MatrixXd& P = series.probabilities;
    const auto M = static_cast<Eigen::Index>(model.M());
    NewtonStep newton;
    if (M == 0) {
        return newton;
    }
    // Must come before the loop and informationMatrix, since both read the coefficients from the
    // model.
    model.setParameters(theta);
    // fitKL's own gradient takes every row sum as 1; here the exact one, so that shares on
    // another scale are judged by the function that is minimised.
    Eigen::VectorXd g = Eigen::VectorXd::Zero(2 * M);
    Eigen::VectorXd weights(P.cols());
    Eigen::VectorXd p(P.rows());
    for (Eigen::Index t = 0; t < P.cols(); ++t) {
        numerics::checkpoint();
        const double n = series.nbrSurveys[t];
        const double sum = P.col(t).sum();
        model.probabilities(series.times[t], p);
        for (Eigen::Index k = 1; k <= M; ++k) {
            // For percentages the sum is 100, so a share of 30 is compared with 100 * 0.25 = 25
            // and not with 0.25.
            const double residual = n * (P(k, t) - sum * p[k]);
            g[k - 1] -= residual;
            g[M + k - 1] -= residual * series.times[t];
        }
        // Shares that sum to S weigh the log-likelihood S times, and so its curvature.
        weights[t] = n * sum;
    }
    Eigen::MatrixXd inverse;
    // Directions whose singular value is at or below the tolerance get no step, where a plain
    // inverse would divide by almost zero.
    numerics::pseudoInverse(informationMatrix(model, series.times, weights), kCovarianceTolerance, inverse);
    newton.step = inverse * g;
    newton.stationarity.largestGradient = g.cwiseAbs().maxCoeff();
    // The drop a full step brings in the local quadratic model. In one dimension, gradient 4 and
    // curvature 2 give step 2 and decrease 0.5 * 4 * 2 = 4.
    newton.stationarity.newtonDecrease = 0.5 * g.dot(newton.step);
    return newton;
}

// Fits an unweighted least-squares line to log(P_j / P_0) for each j >= 1, because in the model
// that log ratio equals eta_j.
std::vector<double> initialGuess(const data::SurveySeries& series) {
    const Eigen::MatrixXd& P = series.probabilities;
    const Eigen::VectorXd& times = series.times;
    const Eigen::Index K = P.rows();
    const Eigen::Index T = P.cols();
    const Eigen::Index M = std::max<Eigen::Index>(K - 1, 0);
    std::vector<double> theta(static_cast<std::size_t>(2 * M), 0.0);
    if (M == 0 || T == 0) {
        return theta;
    }
    // With one distinct time X'X is singular: no line is determined, so start from zero.
    if ((times.array() == times[0]).all()) {
        return theta;
    }

    // X has rows (1, t); X'X = [T, St; St, Stt] and its inverse is adj(X'X) / det.
    const double sumT = times.sum();
    const double sumTT = times.squaredNorm();
    // Times 0, 1, 2 give det = 3 * 5 - 3 * 3 = 6. For y = 1, 3, 5 the sums are 9 and 13, so the
    // intercept is 7.5 - 6.5 = 1 and the slope -4.5 + 6.5 = 2.
    const double det = static_cast<double>(T) * sumTT - sumT * sumT;
    const double inv00 = sumTT / det;
    const double inv01 = -sumT / det;
    const double inv11 = static_cast<double>(T) / det;

    for (Eigen::Index j = 1; j <= M; ++j) {
        double sumY = 0.0;
        double sumTY = 0.0;
        bool fitted = true;
        for (Eigen::Index t = 0; t < T; ++t) {
            double y = 0.0;
            // Tested first so that two zero shares count as ratio 1 and never reach log(0 / 0).
            if (P(j, t) == P(0, t)) {
                y = 0.0;
            } else if (P(0, t) == 0.0) {
                // The reference share is the denominator for every category, so a zero here drops
                // the whole start, lines already fitted included.
                std::fill(theta.begin(), theta.end(), 0.0);
                return theta;
            } else if (P(j, t) == 0.0) {
                // Here the log ratio would be minus infinity for category j alone; it starts at
                // zero while the others keep their lines.
                fitted = false;
                break;
            } else {
                y = std::log(P(j, t) / P(0, t));
            }
            sumY += y;
            sumTY += times[t] * y;
        }
        const auto a = static_cast<std::size_t>(j - 1);
        const auto b = static_cast<std::size_t>(M + j - 1);
        if (fitted) {
            theta[a] = inv00 * sumY + inv01 * sumTY;
            theta[b] = inv01 * sumY + inv11 * sumTY;
        } else {
            theta[a] = 0.0;
            theta[b] = 0.0;
        }
    }
    // Times that differ only in their last bits leave det at rounding noise; a start that is
    // not finite would stop the optimizer at once, so fall back to zero.
    if (!std::all_of(theta.begin(), theta.end(), [](double x) { return std::isfinite(x); })) {
        std::fill(theta.begin(), theta.end(), 0.0);
    }
    return theta;
}

}  // namespace calyndra::mlr
