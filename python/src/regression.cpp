// The multinomial logistic regression: a fit from arrays, predictions with bounds at any
// times and level, and the command line's report, through mlr/regression_model.hpp in
// vantorelMLR's order of checks.
#include "arrays.hpp"
#include "bindings.hpp"
#include "interrupt.hpp"

#include "mlr/regression_model.hpp"
#include "numerics/confidence_level.hpp"
#include "report/report.hpp"
#include "report/result_layout.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace calyndra::python {

namespace py = pybind11;

namespace {

// The fit is immutable: any number of threads may predict from it at once.
class RegressionModel {
public:
    explicit RegressionModel(mlr::RegressionFit fit) : fit_(std::move(fit)) {}
    const mlr::RegressionFit& fit() const { return fit_; }

    // Shared by predict and report, so both take their numbers from the same steps. The options
    // are checked before the GIL is released; then the prediction runs on the stored fit, and
    // requireFiniteResult sees the record before it is returned.
    mlr::RegressionResult result(const Eigen::VectorXd& times, double level) const {
        mlr::RegressionPredictionOptions prediction;
        prediction.times = times;
        prediction.confLevel = level;
        prediction.check();
        return releasedCall([&] {
            mlr::RegressionResult record = mlr::regressionResult(fit_, mlr::predictRegression(fit_, prediction));
            mlr::requireFiniteResult(record);
            return record;
        });
    }

    py::dict predict(const Eigen::VectorXd& times, double level) const {
        const mlr::RegressionResult record = result(times, level);
        py::dict out;
        // Runs after result has returned, with the GIL held again, as it fills a Python dict.
        putPath(out, "times", record.times, record.shares, record.lower, record.upper);
        return out;
    }

    // Nothing of the report is stored: each call predicts again, rebuilds the observation table
    // from the labels and the fitted series, and has the report written into a string stream.
    std::string report(const Labels& labels, bool surveysGiven, const Eigen::VectorXd& times, double level) const {
        const mlr::RegressionResult record = result(times, level);
        cli::MlrSettings settings;
        settings.source = labels.source;
        settings.confLevel = level;
        std::ostringstream out;
        cli::writeMlrReport(out, tableOf(labels, fit_.series(), surveysGiven), settings, cli::mlrResultOf(record));
        return out.str();
    }

private:
    mlr::RegressionFit fit_;
};

// Reads the arrays into a series with the GIL held, then fits with it released, which is why the
// lambda uses only C++ values.
std::unique_ptr<RegressionModel> fitRegressionModel(const Eigen::VectorXd& times, const Eigen::MatrixXd& rows,
                                                    const std::optional<Eigen::VectorXd>& surveys, double level) {
    data::SurveySeries series = seriesOf(times, rows, surveys);
    // Only the level is set here; prediction times come later, with each call to result.
    mlr::RegressionPredictionOptions planned;
    planned.confLevel = level;
    return std::make_unique<RegressionModel>(releasedCall([&] {
        // The series is moved out, so the lambda can be run only once. The span points at the
        // local planned, which lives until releasedCall returns.
        return mlr::fitRegression(std::move(series), std::span<const mlr::RegressionPredictionOptions>(&planned, 1));
    }));
}

}  // namespace

// The class is bound without a constructor: Python gets an instance from fit_regression and cannot
// create one itself.
void bindRegression(py::module_& module) {
    py::class_<RegressionModel>(module, "RegressionFit", "A fitted regression (see calyndra.MLR).")
        .def_property_readonly("fit_error", [](const RegressionModel& m) { return m.fit().fitError(); })
        .def_property_readonly("categories", [](const RegressionModel& m) { return m.fit().categories(); })
        .def_property_readonly("intercepts",
                               [](const RegressionModel& m) { return Eigen::VectorXd(m.fit().model().A()); })
        .def_property_readonly("slopes", [](const RegressionModel& m) { return Eigen::VectorXd(m.fit().model().B()); })
        .def_property_readonly("covariance", [](const RegressionModel& m) { return m.fit().covariance(); })
        .def("stationarity",
             [](const RegressionModel& m) {
                 const mlr::Stationarity s = m.fit().stationarity();
                 py::dict out;
                 out["largest_gradient"] = s.largestGradient;
                 out["newton_decrease"] = s.newtonDecrease;
                 // The limit itself still counts as stationary; largest_gradient is reported but
                 // plays no part in the verdict.
                 out["stationary"] = s.newtonDecrease <= mlr::kStationaryDecrease;
                 return out;
             })
        .def("predict", &RegressionModel::predict, py::arg("times"), py::arg("level"))
        .def(
            "report",
            [](const RegressionModel& m, const std::string& source, const std::string& timeHeading,
               const std::vector<std::string>& categories, bool surveysGiven, const Eigen::VectorXd& times,
               double level) {
                // Labels is filled by position, so this order must match its members.
                return m.report(Labels{source, timeHeading, categories}, surveysGiven, times, level);
            },
            py::arg("source"), py::arg("time_heading"), py::arg("categories"), py::arg("surveys_given"),
            py::arg("times"), py::arg("level"));

    // surveys has no default: a caller without counts passes None, which arrives as an empty
    // optional. level must be given by name.
    module.def("fit_regression", &fitRegressionModel, py::arg("times"), py::arg("rows"), py::arg("surveys"),
               py::kw_only(), py::arg("level"),
               "Fits the regression to T times, T x K shares and T survey counts (or None).");
}

}  // namespace calyndra::python
