/*
 * Turns the arrays and options of a Python call into the library's own types and turns results
 * back into dictionaries and report tables. A call's series goes through seriesOf first; a chain's
 * options then go through chainArguments, which checks each number while it is still wide and
 * narrows it afterwards. Bad input leaves as an exception before a fit starts. On the way back,
 * putPath and diagnosticsOf fill Python dictionaries, and tableOf rebuilds the observations for a
 * text report.
 */
#include "arrays.hpp"

#include "numerics/check.hpp"
#include "numerics/confidence_level.hpp"

#include <pybind11/eigen.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace calyndra::python {

data::SurveySeries seriesOf(const Eigen::VectorXd& times, const Eigen::MatrixXd& rows,
                            const std::optional<Eigen::VectorXd>& surveys) {
    // An empty range of counts means one survey per time to the worksheet; an empty array
    // given for a series is a mistake.
    if (surveys && surveys->size() == 0 && times.size() > 0) {
        numerics::throwFormatted<numerics::DataException>("%d times but %d survey numbers", times.size(), 0);
    }
    // None becomes an empty vector, which stands for one survey per time.
    return data::SurveySeries::fromObservations(times, rows, surveys.value_or(Eigen::VectorXd()));
}

ChainArguments chainArguments(double level, std::int64_t memory, bool useMma, std::optional<double> starts,
                              std::uint64_t seed, const std::string& bounds, std::int64_t bootstrap) {
    numerics::requireConfidenceLevel(level);
    if (memory < 0) {
        throw numerics::DataException("Memory length cannot be negative");
    }
    if (bootstrap < 0) {
        throw numerics::DataException("Number of bootstrapping iterations cannot be negative");
    }
    ChainArguments out;
    if (starts) {
        // Checked while still a double: converting a value outside the 32-bit range, or a NaN, to
        // an integer is undefined.
        csm::checkStartCount(*starts);
        // Filling `global` is what selects the global fit; without starts it stays empty and the
        // seed goes unused.
        out.fit.global.emplace();
        out.fit.global->starts = static_cast<std::uint32_t>(*starts);
        out.fit.global->seed = seed;
    }
    if (bounds == "delta") {
        out.analytic = csm::AnalyticInterval::Delta;
    } else if (bounds != "profile") {
        throw std::invalid_argument("bounds must be 'profile' or 'delta', not '" + bounds + "'");
    }
    // Capped before narrowing, since a plain cast would wrap: 4294967296 would turn into a memory
    // of 0 and pass as an ordinary value, while here it becomes 2147483647.
    out.fit.memory = static_cast<std::uint32_t>(std::min<std::int64_t>(memory, INT32_MAX));
    out.fit.useMMA = useMma;
    out.bootstrap = static_cast<std::uint32_t>(std::min<std::int64_t>(bootstrap, INT32_MAX));
    return out;
}

std::uint64_t periodCount(const char* name, double value) {
    // Written as a negated condition so that NaN, which fails each comparison, is refused too.
    // 12.0 passes; 12.5 differs from its truncation 12 and does not.
    if (!(value >= 0.0 && value <= data::kMaxYearSpan && value == std::trunc(value))) {
        numerics::throwFormatted<numerics::DataException>("%s must be a whole number from 0 to %.0f, not %g", name,
                                                          data::kMaxYearSpan, value);
    }
    return static_cast<std::uint64_t>(value);
}

pybind11::dict diagnosticsOf(const csm::GlobalFitDiagnostics& d) {
    pybind11::dict out;
    out["starts"] = d.starts;
    out["reached_best"] = d.reachedBest;
    out["failed_starts"] = d.failedStarts;
    out["best_start"] = d.bestStart;
    out["matrix_spread"] = d.matrixSpread;
    out["kkt_residual"] = d.kktResidual;
    out["stationary"] = d.stationary;
    out["staged_fit_error"] = d.stagedValue;
    out["near_best_fits"] = d.nearBestFits;
    return out;
}

cli::ObservationTable tableOf(const Labels& labels, const data::SurveySeries& series, bool surveysGiven) {
    if (labels.categories.size() != static_cast<std::size_t>(series.probabilities.rows())) {
        throw std::invalid_argument("the report's labels name another number of categories than the series has");
    }
    cli::ObservationTable table;
    table.timeHeading = labels.timeHeading;
    table.categories = labels.categories;
    for (Eigen::Index t = 0; t < series.periods(); ++t) {
        table.times.push_back(series.times[t]);
        const auto column = series.distribution(t);
        table.shares.emplace_back(column.data(), column.data() + column.size());
        if (surveysGiven) {
            table.surveys.push_back(series.nbrSurveys[t]);
        }
    }
    return table;
}

void putPath(pybind11::dict& out, const char* timesKey, const Eigen::VectorXd& times, const Eigen::MatrixXd& shares,
             const Eigen::MatrixXd& lower, const Eigen::MatrixXd& upper) {
    out[timesKey] = times;
    out["shares"] = shares;
    out["lower"] = lower;
    out["upper"] = upper;
}

}  // namespace calyndra::python
