#include "mlr/estimator.hpp"

#include "mlr/covariance.hpp"
#include "mlr/objective.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/logging.hpp"
#include "numerics/optimizer.hpp"
#include "numerics/utils.hpp"

#include <nlopt.hpp>

#include <ctime>
#include <utility>
#include <vector>

namespace calyndra::mlr {

namespace {

// The likelihood is smooth and convex in the coefficients, so the fit is driven to the
// limits of double precision; the evaluation cap bounds the time of a slow convergence.
constexpr double kFitTolerance = 1e-14;

// Newton steps after a run that did not converge: near the optimum each about squares the
// distance to it, so a handful finish; the cap bounds a pathological case.
constexpr int kMaxNewtonSteps = 50;
// Halvings of a Newton step before the polish gives up on it: rounding of the fit error.
constexpr int kMaxStepHalvings = 40;

// SLSQP can stop ROUNDOFF_LIMITED (or at the evaluation cap) short of the optimum: on
// shares given as percentages it ended 0.02 off in a predicted share. fitKL is convex, so
// Newton steps with a halving line search finish the way. Only such runs, and only when
// they are not stationary, take them: a converged fit stays where SLSQP ends it.
void finishByNewton(MLRObjectiveFunction& objective, NewtonStep newton, std::vector<double>& theta, double& value) {
    std::vector<double> trial(theta.size());
    std::vector<double> noGradient;
    for (int iteration = 0; iteration < kMaxNewtonSteps; ++iteration) {
        if (iteration > 0) {
            newton = newtonStep(objective, theta);
        }
        if (!(newton.stationarity.newtonDecrease > kStationaryDecrease * 1e-6)) {
            break;
        }
        bool improved = false;
        double length = 1.0;
        for (int halving = 0; halving < kMaxStepHalvings && !improved; ++halving, length *= 0.5) {
            numerics::checkpoint();
            for (std::size_t i = 0; i < theta.size(); ++i) {
                trial[i] = theta[i] - length * newton.step[static_cast<Eigen::Index>(i)];
            }
            const double trialValue = objective.evaluate(trial, noGradient);
            if (trialValue < value) {
                theta = trial;
                value = trialValue;
                improved = true;
            }
        }
        if (!improved) {
            break;
        }
    }
}

bool converged(int code) { return code != NLOPT_ROUNDOFF_LIMITED && code != NLOPT_MAXEVAL_REACHED; }

}  // namespace

double MLREstimator::fit(const data::SurveySeries& series) {
    const std::clock_t start = std::clock();
    numerics::reportProgress({"fitting"});
    MLRObjectiveFunction objective(model_, series);
    // After the objective's checks of single values, with their messages.
    data::checkSharesAndCounts(series);
    if (model_.M() > 0) {
        checkTimeSpread(series);
    }
    std::vector<double> theta;
    double value = 0.0;
    if (model_.M() == 0) {
        // K = 1: no coefficients, every prediction is 1; NLopt is not asked to optimise nothing.
        std::vector<double> noGradient;
        value = objective.evaluate(theta, noGradient);
    } else {
        nlopt::opt optimizer(nlopt::LD_SLSQP, numerics::Utils::safe_cast<unsigned>(model_.parameters().size()));
        numerics::OptimizerSettings settings;
        settings.objective = fitKL;
        settings.data = &objective;
        settings.ftolRel = kFitTolerance;
        settings.xtolRel = kFitTolerance;
        settings.maxEvaluations = numerics::kMaxEvaluations;
        numerics::configureOptimizer(optimizer, settings);
        theta = initialGuess(series);
        const int code = numerics::runOptimizer("MLR", optimizer, theta, value);
        if (!converged(code)) {
            NewtonStep newton = newtonStep(objective, theta);
            if (!(newton.stationarity.newtonDecrease <= kStationaryDecrease)) {
                CALYNDRA_LOG(warning) << "MLR: the optimizer stopped short of the optimum; Newton steps finish the fit";
                finishByNewton(objective, std::move(newton), theta, value);
            }
        }
        // The objective leaves the last point it evaluated in the model, not the best one.
        model_.setParameters(theta);
    }
    CALYNDRA_LOG(trace) << "MLR estimation time in ms: " << numerics::elapsedMilliseconds(start) << ", return norm "
                        << value;
    return value;
}

double MLREstimator::fitAndExtrapolate(const data::SurveySeries& series, const Eigen::VectorXd& extrapolationTimes,
                                       double confLevel, Eigen::MatrixXd& predicted, Eigen::MatrixXd& lower,
                                       Eigen::MatrixXd& upper) {
    const Eigen::Index J = extrapolationTimes.size();
    if (J > 0) {
        // confidenceBounds would reject it after the fit; say so before spending the fit.
        checkConfidenceLevel(confLevel);
    }
    checkExtrapolationTimes(extrapolationTimes);
    const double value = fit(series);
    Eigen::MatrixXd C;
    if (J > 0) {
        numerics::reportProgress({"bounds"});
        C = coefficientCovariance(model_, series.times, series.nbrSurveys);
    }
    predictWithBounds(model_, C, extrapolationTimes, confLevel, predicted, lower, upper);
    return value;
}

}  // namespace calyndra::mlr
