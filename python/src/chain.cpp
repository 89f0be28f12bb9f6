// The Markov model: a fit from arrays, then extrapolations with bounds at any level and any
// number of periods, and the command line's report, through csm/chain_model.hpp with the
// options and the order of checks of vantorelCSM (staged) and vantorelCSMGlobal (global).
#include "arrays.hpp"
#include "bindings.hpp"
#include "interrupt.hpp"

#include "batch/batch.hpp"
#include "csm/chain_model.hpp"
#include "csm/model_selection.hpp"
#include "numerics/check.hpp"
#include "numerics/confidence_level.hpp"
#include "report/report.hpp"
#include "report/result_layout.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace calyndra::python {

namespace py = pybind11;
using numerics::DataException;

namespace {

// A fitted chain with the bounds it was asked for, and the replicates of its last bootstrap
// so that bounds at other levels come from the same draws. One Python thread at a time
// uses the fit (its bounds reuse the estimator's workspace): the mutex sees to it.
class ChainModel {
public:
    // Takes the fit over by move. The seed plays no part in later bounds here; it is kept for the
    // report's settings.
    ChainModel(csm::ChainFit fit, std::uint32_t bootstrap, std::optional<csm::AnalyticInterval> analytic,
               std::uint64_t seed)
        : fit_(std::move(fit)),
          bootstrap_(bootstrap),
          analytic_(analytic),
          seed_(seed) {}

    const csm::ChainFit& fit() const { return fit_; }

    // The record of an extrapolation over `periods` periods from the first observed year,
    // as the worksheet functions lay it out for those periods and that level.
    csm::ChainResult result(double periods, double level) {
        // The level is refused before the number of periods, and both before the mutex is taken or
        // any draw is made.
        numerics::requireConfidenceLevel(level);
        csm::ChainBoundsOptions bounds;
        bounds.periods = periodCount("periods", periods);
        bounds.confLevel = level;
        bounds.bootstrapIterations = bootstrap_;
        bounds.analytic = analytic_;
        // The lock lives inside this call and is released when it ends, so the callers build their
        // Python objects from the returned record without holding the mutex.
        return releasedCall([&] {
            const std::lock_guard<std::mutex> lock(mutex_);
            csm::ChainExtrapolation extrapolation;
            if (bootstrap_ > 0) {
                // The draws depend on the number of periods but not on the level, so periods alone
                // decides whether they can be reused. Asking for 10 periods at 0.95 and then at
                // 0.8 draws once; asking for 12 next draws again, and going back to 10 draws a
                // third time, because one set is kept.
                if (!replicates_ || replicates_->periods != bounds.periods) {
                    // Frees the old draws first, so two sets are not held in memory together. If
                    // the bootstrap throws, the cache stays empty and the next call starts afresh.
                    replicates_.reset();
                    replicates_ = csm::bootstrapChain(fit_, bounds);
                }
                extrapolation = csm::extrapolateChain(fit_, *replicates_, bounds);
            } else {
                // Without a bootstrap nothing is cached: each call computes its bounds from the
                // fit, by the method in `analytic`.
                extrapolation = csm::extrapolateChain(fit_, bounds);
            }
            csm::ChainResult record = csm::chainResult(fit_, std::move(extrapolation));
            // Done here, before the record is handed out, so that extrapolate and report are both
            // covered by the same check.
            csm::requireFiniteResult(record);
            return record;
        });
    }

    // The key "near_best" is present in every answer: None for a staged fit, which has no
    // diagnostics, and for a global fit whose count of near-best fits is 0. Python code can
    // therefore read it without testing for the key.
    py::dict extrapolate(double periods, double level) {
        const csm::ChainResult record = result(periods, level);
        py::dict out;
        putPath(out, "years", record.years, record.shares, record.lower, record.upper);
        if (record.diagnostics && record.diagnostics->nearBestFits > 0) {
            const csm::NearBestSpread& s = record.diagnostics->nearBestSpread;
            py::dict spread;
            spread["largest_share_difference"] = s.largestShareDifference;
            spread["period"] = s.period;
            spread["category"] = s.category;
            spread["start"] = s.start;
            spread["fit_error"] = s.value;
            out["near_best"] = spread;
        } else {
            out["near_best"] = py::none();
        }
        return out;
    }

    // Goes through result() like extrapolate, so a report for the same number of periods reuses
    // the cached draws and shows the same bounds. Labels that do not match the series are refused
    // by tableOf, after the extrapolation has been computed.
    std::string report(const Labels& labels, bool surveysGiven, double periods, double level) {
        const csm::ChainResult record = result(periods, level);
        const cli::ObservationTable table = tableOf(labels, fit_.series(), surveysGiven);
        cli::CsmSettings settings;
        settings.source = labels.source;
        settings.confLevel = level;
        settings.memory = fit_.options().memory;
        settings.bootstrapIterations = bootstrap_;
        settings.useMma = fit_.options().useMMA;
        // An empty optional compares unequal to Delta, so this is true just when delta bounds were
        // asked for by name.
        settings.deltaBounds = analytic_ == csm::AnalyticInterval::Delta;
        // Diagnostics exist for a global fit alone, and the seed is passed on with them because a
        // staged fit has no random starts to repeat.
        if (record.diagnostics) {
            settings.global = *record.diagnostics;
            settings.seed = seed_;
        }
        std::ostringstream out;
        cli::writeCsmReport(out, table, settings, cli::csmResultOf(record));
        return out.str();
    }

    // The sample size behind the criteria is the sum of the survey counts, not the number of
    // observed times. With counts of 100, 150 and 50 it is 300; with None given for the counts, it
    // rests on one survey per time.
    py::dict criteria() const {
        const auto K = static_cast<std::uint32_t>(fit_.series().dimension());
        const csm::InformationCriteria c =
            csm::informationCriteria(fit_.fitError(), K, fit_.options().memory, fit_.series().nbrSurveys.sum());
        py::dict out;
        out["parameters"] = c.parameters;
        out["surveys"] = c.surveys;
        out["aic"] = c.aic;
        out["bic"] = c.bic;
        return out;
    }

    // Gives a list of no or one text; the list form lets Python loop over it without a test for
    // None.
    py::list warnings() const {
        py::list out;
        const auto K = static_cast<std::uint32_t>(fit_.series().dimension());
        if (auto warning = csm::identificationWarning(fit_.series(), K, fit_.options().memory)) {
            out.append(*warning);
        }
        return out;
    }

private:
    // A mutex can be neither copied nor moved, and so neither can this class: fitChainModel builds
    // it in place and hands it out by unique_ptr.
    std::mutex mutex_;
    csm::ChainFit fit_;
    std::uint32_t bootstrap_;
    std::optional<csm::AnalyticInterval> analytic_;
    std::uint64_t seed_;
    // Empty until the first extrapolation with a bootstrap. The draws belong to `fit_` and
    // `bootstrap_`, which no method reassigns; a method that did would have to reset this too.
    // Read and written under `mutex_`.
    std::optional<csm::ChainReplicates> replicates_;
};

// All checks come before the costly step: the series, the options, the options against the number
// of categories, then the planned bounds together with the problem. Only a problem that passes
// reaches fitChain.
std::unique_ptr<ChainModel> fitChainModel(const Eigen::VectorXd& times, const Eigen::MatrixXd& rows,
                                          const std::optional<Eigen::VectorXd>& surveys, std::int64_t memory,
                                          bool useMma, std::optional<double> starts, std::uint64_t seed,
                                          const std::string& bounds, std::int64_t bootstrap, double level) {
    // vantorelCSM's order: the series, then its other arguments.
    data::SurveySeries series = seriesOf(times, rows, surveys);
    ChainArguments arguments = chainArguments(level, memory, useMma, starts, seed, bounds, bootstrap);
    csm::ChainFitOptions& options = arguments.fit;
    // Capped rather than cast, so that a huge number of categories cannot wrap round to a small
    // one that the check would accept.
    options.check(static_cast<std::uint32_t>(std::min<std::uint64_t>(series.dimension(), UINT32_MAX)));
    // The extrapolation over the observed years, planned so that what a bootstrap refuses is
    // refused before the fit.
    csm::ChainBoundsOptions planned;
    // Must be read before `series` is moved into the problem below.
    const double span = batch::yearSpan(series);
    // The range test also guards the cast. A span of 20.5 years plans 20 periods; a span of 0 (one
    // observation), a span beyond the limit or a NaN plans 1. This is a plan for the checks:
    // extrapolate takes its own number of periods later.
    planned.periods = span >= 1.0 && span <= data::kMaxYearSpan ? static_cast<std::uint64_t>(span) : 1;
    planned.confLevel = level;
    planned.bootstrapIterations = arguments.bootstrap;
    planned.analytic = arguments.analytic;
    csm::ChainProblem problem(std::move(series), options, std::span<const csm::ChainBoundsOptions>(&planned, 1));
    csm::ChainFit fit = releasedCall([&] { return csm::fitChain(std::move(problem)); });
    return std::make_unique<ChainModel>(std::move(fit), arguments.bootstrap, arguments.analytic, seed);
}

}  // namespace

void bindChain(py::module_& module) {
    // No constructor is bound, so Python gets a ChainFit from fit_chain alone and never sees one
    // without a fit.
    py::class_<ChainModel>(module, "ChainFit", "A fitted Markov chain (see calyndra.CSM).")
        .def_property_readonly("fit_error", [](const ChainModel& m) { return m.fit().fitError(); })
        .def_property_readonly("memory", [](const ChainModel& m) { return m.fit().options().memory; })
        .def_property_readonly("categories", [](const ChainModel& m) { return m.fit().series().probabilities.rows(); })
        .def_property_readonly("is_global", [](const ChainModel& m) { return m.fit().isGlobal(); })
        .def_property_readonly("theta",
                               [](const ChainModel& m) {
                                   // Copied into a vector, which pybind11 turns into a list that
                                   // does not depend on the model's lifetime.
                                   const auto theta = m.fit().theta();
                                   return std::vector<double>(theta.begin(), theta.end());
                               })
        .def_property_readonly("initial", [](const ChainModel& m) { return m.fit().initialDistribution(); })
        .def_property_readonly("transition", [](const ChainModel& m) { return m.fit().transitionMatrix(); })
        .def_property_readonly("diagnostics",
                               [](const ChainModel& m) -> py::object {
                                   const auto& d = m.fit().diagnostics();
                                   return d ? py::object(diagnosticsOf(*d)) : py::object(py::none());
                               })
        .def("criteria", &ChainModel::criteria)
        .def("warnings", &ChainModel::warnings)
        .def("extrapolate", &ChainModel::extrapolate, py::arg("periods"), py::arg("level"))
        .def(
            "report",
            [](ChainModel& m, const std::string& source, const std::string& timeHeading,
               const std::vector<std::string>& categories, bool surveysGiven, double periods, double level) {
                return m.report(Labels{source, timeHeading, categories}, surveysGiven, periods, level);
            },
            py::arg("source"), py::arg("time_heading"), py::arg("categories"), py::arg("surveys_given"),
            py::arg("periods"), py::arg("level"));

    // Everything after the counts must be given by name and has no default here, so the defaults
    // are the Python layer's to choose.
    module.def("fit_chain", &fitChainModel, py::arg("times"), py::arg("rows"), py::arg("surveys"), py::kw_only(),
               py::arg("memory"), py::arg("use_mma"), py::arg("starts"), py::arg("seed"), py::arg("bounds"),
               py::arg("bootstrap"), py::arg("level"),
               "Fits the chain to T times, T x K shares and T survey counts (or None); starts None is the "
               "staged fit alone.");
}

}  // namespace calyndra::python
