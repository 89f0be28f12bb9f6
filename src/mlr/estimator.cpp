#include "mlr/estimator.hpp"

#include "mlr/covariance.hpp"
#include "mlr/objective.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/logging.hpp"
#include "numerics/optimizer.hpp"
#include "numerics/utils.hpp"

#include <nlopt.hpp>

#include <ctime>
#include <vector>

namespace calyndra::mlr {

namespace {

// The likelihood is smooth and convex in the coefficients, so the fit is driven to the
// limits of double precision; the evaluation cap bounds the time of a slow convergence.
constexpr double kFitTolerance = 1e-14;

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
        numerics::runOptimizer("MLR", optimizer, theta, value);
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

    const auto K = static_cast<Eigen::Index>(model_.dim());
    predicted.resize(K, J);
    lower.resize(K, J);
    upper.resize(K, J);
    for (Eigen::Index j = 0; j < J; ++j) {
        model_.probabilities(extrapolationTimes[j], predicted.col(j));
    }
    if (J > 0) {
        numerics::reportProgress({"bounds"});
        const Eigen::MatrixXd C = coefficientCovariance(model_, series.times, series.nbrSurveys);
        Eigen::MatrixXd predictorCov;
        for (Eigen::Index j = 0; j < J; ++j) {
            numerics::checkpoint();
            predictorCovariance(C, extrapolationTimes[j], predictorCov);
            confidenceBounds(predictorCov, predicted.col(j), confLevel, lower.col(j), upper.col(j));
        }
    }
    return value;
}

}  // namespace calyndra::mlr
