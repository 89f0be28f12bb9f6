// The backtest of models on one series (backtest/backtest.hpp), as the command line's
// compare runs it: every model fitted at every origin, scored on the held-out years, ranked.
#include "arrays.hpp"
#include "bindings.hpp"
#include "interrupt.hpp"

#include "backtest/backtest.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace calyndra::python {

namespace py = pybind11;

namespace {

// Serves both a model's total and each of its horizons, so the two carry the same keys.
py::dict scoresOf(const backtest::Scores& s) {
    py::dict out;
    out["divergence"] = s.totalDivergence();
    out["mean_absolute_error"] = s.meanAbsoluteError();
    out["coverage"] = s.coverage();
    out["coverage_with_noise"] = s.coverageWithNoise();
    out["predictions"] = s.predictions;
    out["scored"] = s.scored;
    return out;
}

// Checks the series, the models and the options, in that order, then plans the origins and refuses
// a plan with nothing to score, all before the first fit. The answer has one dictionary per model,
// in the order of the results and not of the ranking.
py::dict compare(const Eigen::VectorXd& times, const Eigen::MatrixXd& rows,
                 const std::optional<Eigen::VectorXd>& surveys, const std::vector<std::string>& categories,
                 const std::optional<std::vector<std::string>>& models, double holdout,
                 std::optional<double> smallestTraining, double level, double starts, std::uint64_t seed,
                 std::optional<double> budget) {
    const data::SurveySeries series = seriesOf(times, rows, surveys);
    std::vector<backtest::ModelSpec> specs;
    if (models) {
        std::string list;
        for (const std::string& name : *models) {
            // Joined into the comma-separated form the command line takes, so that one parser
            // reads both.
            list += (list.empty() ? "" : ",") + name;
        }
        // An empty name among others would vanish in the joined list.
        for (const std::string& name : *models) {
            // A comma inside a name is refused as well: the single name "csm0,mlr" would otherwise
            // be read as two models. An empty list has no name to refuse and reaches the parser as
            // an empty text.
            if (name.find_first_not_of(" \t") == std::string::npos || name.find(',') != std::string::npos) {
                throw backtest::InputError(backtest::InputError::Input::ModelList,
                                           "needs model names such as csm0, csm1-staged or mlr, not '" + name + "'");
            }
        }
        specs = backtest::parseModelList(list);
    } else {
        specs = backtest::defaultModels();
    }
    // Reads a count that arrives as a double. NaN fails the comparisons and is refused, 2.5
    // differs from its truncation 2, and the upper limit keeps the cast within range.
    const auto whole = [](const char* name, double value, double lowest) {
        if (!(value >= lowest && value <= 1.0e9 && value == std::trunc(value))) {
            throw numerics::DataException(
                std::string(name) + " must be a whole number of " +
                (lowest > 0.0 ? "at least " + std::to_string(static_cast<int>(lowest)) : std::string("0 or more")));
        }
        return static_cast<std::size_t>(value);
    };
    backtest::BacktestOptions options;
    options.holdout = whole("holdout", holdout, 1.0);
    // When not given, the option keeps the default of BacktestOptions.
    if (smallestTraining) {
        options.smallestTraining =
            whole("min_train", *smallestTraining, static_cast<double>(backtest::kSmallestTrainingFloor));
    }
    options.confLevel = level;
    // Before the cast below, which is undefined for a double outside the 32-bit range.
    csm::checkStartCount(starts);
    options.starts = static_cast<std::uint32_t>(starts);
    options.seed = seed;
    // Recorded apart from the series, which after seriesOf no longer tells None from counts of 1.
    options.surveyCountsGiven = surveys.has_value();
    // No budget means an infinite one, so no time limit applies.
    options.budgetSeconds = budget.value_or(std::numeric_limits<double>::infinity());
    options.check();
    // Made after options.check(), from the same options that runBacktest receives; the origins,
    // holdout and smallest training reported at the end are read from this plan.
    const backtest::BacktestPlan plan = backtest::planBacktest(static_cast<std::size_t>(series.periods()), options);
    if (!backtest::anyHeldOutSurvey(series, plan)) {
        throw numerics::DataException("nothing to score: every held-out observation (after the first " +
                                      std::to_string(plan.smallestTraining) + ") has a survey count of 0");
    }
    backtest::checkSeries(series, categories);

    const backtest::Backtest result = releasedCall([&] { return backtest::runBacktest(series, specs, options); });

    py::list rowsOut;
    for (std::size_t i = 0; i < result.models.size(); ++i) {
        const backtest::ModelBacktest& m = result.models[i];
        py::dict row = scoresOf(m.total);
        row["model"] = m.model.name;
        row["description"] = backtest::describeModel(m.model, result.options);
        py::object rank = py::none();
        // `ranking` holds indices into `models`, and `ranks` runs parallel to it. With a ranking
        // of {2, 0}, model 0 gets ranks[1], and model 1, which is not in it, keeps the rank None.
        for (std::size_t r = 0; r < result.ranking.size(); ++r) {
            if (result.ranking[r] == i) {
                rank = py::int_(result.ranks[r]);
            }
        }
        row["rank"] = rank;
        row["fit_error"] = m.fitError ? py::object(py::float_(*m.fitError)) : py::object(py::none());
        row["parameters"] = m.freeParameters;
        row["skipped"] = m.skipped;
        // Collects texts from three sources in a fixed order: the fit to the whole series, the
        // fits at single origins, then the scoring. The list is empty when nothing failed.
        std::vector<std::string> failures;
        if (!m.fitFailure.empty()) {
            failures.push_back("the fit to the whole series: " + m.fitFailure);
        }
        for (const auto* list : {&m.failures, &m.scoreFailures}) {
            for (const backtest::WindowFailure& f : *list) {
                // Origins are counted from 0 inside and from 1 in the text, so origin 0 reads
                // "origin 1".
                failures.push_back("origin " + std::to_string(f.origin + 1) + ": " + f.reason);
            }
        }
        row["failures"] = failures;
        py::list byHorizon;
        for (const backtest::Scores& s : m.byHorizon) {
            byHorizon.append(scoresOf(s));
        }
        row["by_horizon"] = byHorizon;
        rowsOut.append(row);
    }
    py::dict out;
    out["models"] = rowsOut;
    out["origins"] = plan.origins();
    out["holdout"] = plan.holdout;
    out["smallest_training"] = plan.smallestTraining;
    out["threads"] = result.threads;
    return out;
}

}  // namespace

// The options follow by name and without defaults; None is accepted for `surveys`, `models`,
// `min_train` and `budget`, which are optionals in compare.
void bindCompare(py::module_& module) {
    module.def("compare", &compare, py::arg("times"), py::arg("rows"), py::arg("surveys"), py::kw_only(),
               py::arg("categories"), py::arg("models"), py::arg("holdout"), py::arg("min_train"), py::arg("level"),
               py::arg("starts"), py::arg("seed"), py::arg("budget"),
               "Backtests the models on the series and ranks them.");
}

}  // namespace calyndra::python
