/*
 * Runs the regression behind a worksheet call and lays its result out as a single labelled array.
 * The entry point the sheet calls answers the function wizard itself and otherwise forwards to the
 * shared body, which a front end can also call directly to get the typed record. That body reads
 * the arguments, fits, predicts, checks the numbers and only then builds the table, so a failure
 * at one step leaves the later ones undone.
 */
#include "addin/mlr_function.hpp"

#include "addin/host_monitor.hpp"
#include "addin/readers.hpp"
#include "addin/result_table.hpp"
#include "addin/survey_input.hpp"
#include "mlr/regression_model.hpp"
#include "numerics/check.hpp"
#include "platform/host.hpp"

#include <span>
#include <utility>

namespace calyndra::addin {

platform::XlfOper xlMLR(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                        const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                        const platform::XlfOper& confLevel) {
    // This test comes before an argument is read, so the wizard gets its fixed text without
    // waiting for a fit.
    if (platform::calledByFunctionWizard()) {
        return platform::XlfOper::text("Multinomial Logistic Regression");
    }
    return mlrWorksheetCall(times, probabilities, nbrSurveys, extrapT, confLevel, nullptr);
}

platform::XlfOper mlrWorksheetCall(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                                   const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                                   const platform::XlfOper& confLevel, mlr::RegressionResult* record) {
    return monitoredWorksheetCall("vantorelMLR", [&] {
        data::SurveySeries series = readSurveySeries(times, probabilities, nbrSurveys);
        mlr::RegressionPredictionOptions prediction;
        prediction.times = readRealVector(extrapT);
        prediction.confLevel = readConfidenceLevel(confLevel);
        // series is moved into the fit and must not be read below. The span of length 1 and the
        // later predictRegression call use the same options object, so both see the same times and
        // level.
        const mlr::RegressionFit fit =
            mlr::fitRegression(std::move(series), std::span<const mlr::RegressionPredictionOptions>(&prediction, 1));
        mlr::RegressionResult result = mlr::regressionResult(fit, mlr::predictRegression(fit, prediction));

        // Has to stay ahead of the layout and of the write to record, so that an exception here
        // leaves the caller's record untouched.
        mlr::requireFiniteResult(result);

        ResultTable table;
        table.appendBlock(scalarBlock("Fit Error", result.fitError));
        table.appendBlock(vectorBlock("A", result.intercepts, Orientation::Row));
        table.appendBlock(vectorBlock("B", result.slopes, Orientation::Row));
        table.appendBlock(matrixBlock("A,B Covariance Matrix", result.covariance));
        table.newLine();
        table.appendBlock(vectorBlock("Extrapolation Times", result.times, Orientation::Column));
        // The transposes put one time on each row, in step with the column of times to the left.
        table.appendBlock(matrixBlock("Extrapolated Probabilities", result.shares.transpose()));
        table.appendBlock(matrixBlock("Lower Bounds", result.lower.transpose()));
        table.appendBlock(matrixBlock("Upper Bounds", result.upper.transpose()));
        // Built before result is moved from, and before record is written, because an oversized
        // table makes this call throw.
        platform::XlfOper array = toWorksheetArray(table);
        if (record != nullptr) {
            *record = std::move(result);
        }
        return array;
    });
}

}  // namespace calyndra::addin
