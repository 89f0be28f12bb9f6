/*
 * Runs one regression call from worksheet arguments to labelled array. The arguments are read
 * first, so that bad input fails before any fitting; the estimator then fills the model and the
 * three prediction matrices, and the covariance is taken from the fitted model. The results pass a
 * finiteness check before the table is laid out, since a failure must replace the whole array with
 * a text.
 */
#include "addin/mlr_function.hpp"

#include "addin/host_monitor.hpp"
#include "addin/readers.hpp"
#include "addin/result_table.hpp"
#include "addin/survey_input.hpp"
#include "mlr/covariance.hpp"
#include "mlr/estimator.hpp"
#include "mlr/model.hpp"
#include "numerics/check.hpp"
#include "platform/host.hpp"

#include <cstdint>

namespace calyndra::addin {

platform::XlfOper xlMLR(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                        const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                        const platform::XlfOper& confLevel) {
    // Answered before the arguments are read, so a half-filled dialog starts no fit.
    if (platform::calledByFunctionWizard()) {
        return platform::XlfOper::text("Multinomial Logistic Regression");
    }
    return monitoredWorksheetCall("vantorelMLR", [&] {
        const data::SurveySeries series = readSurveySeries(times, probabilities, nbrSurveys);
        const Eigen::VectorXd tau = readRealVector(extrapT);
        const double level = readConfidenceLevel(confLevel);
        const std::uint64_t K = series.dimension();
        // Checked while K is still 64 bits wide: after the cast below, 2^32 + 3 categories would
        // pass for 3.
        mlr::checkCategoryCount(K);
        mlr::MLRModel model(static_cast<std::uint32_t>(K));
        mlr::MLREstimator estimator(model);

        Eigen::MatrixXd predicted;
        Eigen::MatrixXd lower;
        Eigen::MatrixXd upper;
        const double fitError = estimator.fitAndExtrapolate(series, tau, level, predicted, lower, upper);
        // Must follow the fit, because it reads the model the estimator has just filled.
        const Eigen::MatrixXd covariance = mlr::coefficientCovariance(model, series.times, series.nbrSurveys);
        requireFinite("Fit Error", Eigen::Matrix<double, 1, 1>::Constant(fitError));
        requireFinite("A, B", model.parameters());
        requireFinite("A,B Covariance Matrix", covariance);
        requireFinite("Extrapolated Probabilities", predicted);
        // Far from the observed times the delta method's log-scale half-width can pass
        // ln(DBL_MAX), and the upper bound overflow.
        for (Eigen::Index j = 0; j < tau.size(); ++j) {
            // Column j of the bounds belongs to tau[j], so the message can name the time; an empty
            // tau skips the loop.
            if (!upper.col(j).allFinite()) {
                numerics::throwFormatted<numerics::DataException>(
                    "The upper bound at extrapolation time %.10g overflows: that time lies too far from the "
                    "observed ones for the survey counts behind them",
                    tau[j]);
            }
        }
        requireFinite("Lower Bounds", lower);

        ResultTable table;
        table.appendBlock(scalarBlock("Fit Error", fitError));
        table.appendBlock(vectorBlock("A", model.A(), Orientation::Row));
        table.appendBlock(vectorBlock("B", model.B(), Orientation::Row));
        table.appendBlock(matrixBlock("A,B Covariance Matrix", covariance));
        table.newLine();
        table.appendBlock(vectorBlock("Extrapolation Times", tau, Orientation::Column));
        // Transposed from one column per time to one row per time, so each row lines up with its
        // entry in the times column.
        table.appendBlock(matrixBlock("Extrapolated Probabilities", predicted.transpose()));
        table.appendBlock(matrixBlock("Lower Bounds", lower.transpose()));
        table.appendBlock(matrixBlock("Upper Bounds", upper.transpose()));
        return toWorksheetArray(table);
    });
}

}  // namespace calyndra::addin
