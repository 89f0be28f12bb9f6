/*
 * Carries a survey series through fit, prediction and result record. The fit object owns the
 * series and the model, and its error and covariance are filled in after construction, so the
 * later steps only read it. A prediction can therefore be repeated with other times or levels
 * without fitting again. The finiteness check is a separate last step that the caller runs on the
 * assembled record.
 */
#include "mlr/regression_model.hpp"

#include "mlr/covariance.hpp"
#include "mlr/estimator.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/finite_check.hpp"

#include <utility>
#include <vector>

namespace calyndra::mlr {

void RegressionPredictionOptions::check() const {
    numerics::requireConfidenceLevel(confLevel);
    checkExtrapolationTimes(times);
}

RegressionFit fitRegression(data::SurveySeries series, std::span<const RegressionPredictionOptions> planned) {
    // K stays 64 bits wide until its check has passed: narrowed first, 2^32 + 3 categories would
    // pass as 3.
    const std::uint64_t K = series.dimension();
    checkCategoryCount(K);
    for (const RegressionPredictionOptions& prediction : planned) {
        prediction.check();
    }
    RegressionFit fit(std::move(series), MLRModel(static_cast<std::uint32_t>(K)));
    // The series has been moved into the fit, so from here on only fit.series_ holds the data. The
    // covariance is taken at the model's coefficients and so has to follow the fit.
    fit.fitError_ = MLREstimator(fit.model_).fit(fit.series_);
    numerics::reportProgress({"bounds"});
    fit.covariance_ = coefficientCovariance(fit.model_, fit.series_.times, fit.series_.nbrSurveys);
    return fit;
}

Stationarity RegressionFit::stationarity() const {
    // The objective writes theta into its model at every evaluation; working on a copy keeps this
    // const method from touching the shared fit.
    MLRModel model = model_;
    MLRObjectiveFunction objective(model, series_);
    const Eigen::VectorXd& theta = model_.parameters();
    return newtonStep(objective, std::vector<double>(theta.begin(), theta.end())).stationarity;
}

RegressionPrediction predictRegression(const RegressionFit& fit, const RegressionPredictionOptions& options) {
    options.check();
    RegressionPrediction prediction;
    prediction.times = options.times;
    predictWithBounds(fit.model(), fit.covariance(), options.times, options.confLevel, prediction.shares,
                      prediction.lower, prediction.upper);
    return prediction;
}

// The prediction is taken by value so that its matrices can be moved, while the fit's are copied
// and the fit stays usable.
RegressionResult regressionResult(const RegressionFit& fit, RegressionPrediction prediction) {
    RegressionResult result;
    result.categories = fit.categories();
    result.fitError = fit.fitError();
    result.intercepts = fit.model().A();
    result.slopes = fit.model().B();
    result.covariance = fit.covariance();
    result.times = std::move(prediction.times);
    result.shares = std::move(prediction.shares);
    result.lower = std::move(prediction.lower);
    result.upper = std::move(prediction.upper);
    return result;
}

void requireFiniteResult(const RegressionResult& result) {
    Eigen::VectorXd coefficients(result.intercepts.size() + result.slopes.size());
    coefficients << result.intercepts, result.slopes;
    numerics::requireFinite("Fit Error", Eigen::Matrix<double, 1, 1>::Constant(result.fitError));
    numerics::requireFinite("A, B", coefficients);
    numerics::requireFinite("A,B Covariance Matrix", result.covariance);
    numerics::requireFinite("Extrapolated Probabilities", result.shares);
    // Far from the observed times the delta method's log-scale half-width can pass
    // ln(DBL_MAX), and the upper bound overflow.
    for (Eigen::Index j = 0; j < result.times.size(); ++j) {
        // Tested column by column, because each column belongs to one time, which the message can
        // then name.
        if (!result.upper.col(j).allFinite()) {
            numerics::throwFormatted<numerics::DataException>(
                "The upper bound at extrapolation time %.10g overflows: that time lies too far from the "
                "observed ones for the survey counts behind them",
                result.times[j]);
        }
    }
    numerics::requireFinite("Lower Bounds", result.lower);
}

}  // namespace calyndra::mlr
