// Many series at once: the rows of a long table, grouped by the Python layer, through the
// batch runner (batch/batch.hpp) exactly as the command line's --by runs them; each group's
// record comes back as a dict.
#include "arrays.hpp"
#include "bindings.hpp"
#include "interrupt.hpp"

#include "batch/batch.hpp"
#include "batch/group_series.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/confidence_level.hpp"
#include "numerics/parallel_for.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace calyndra::python {

namespace py = pybind11;
using numerics::DataException;

namespace {

template <typename T>
using Column = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The rows of every group, sorted by group: group g's rows are offsets[g] to offsets[g + 1].
struct Rows {
    std::vector<batch::GroupKey> keys;
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> lines;  // each row's number in the caller's table, for messages
    std::vector<double> times;
    std::vector<std::int64_t> categories;  // index into categoryNames
    std::vector<std::string> categoryNames;
    std::vector<double> values;
    std::optional<std::vector<double>> surveys;
};

template <typename T>
std::vector<T> copied(const Column<T>& column) {
    const auto view = column.template unchecked<1>();
    std::vector<T> out(static_cast<std::size_t>(view.shape(0)));
    for (py::ssize_t i = 0; i < view.shape(0); ++i) {
        out[static_cast<std::size_t>(i)] = view(i);
    }
    return out;
}

std::vector<batch::Group> groupsOf(const Rows& rows, batch::RowValues values, bool percent) {
    const std::size_t G = rows.keys.size();
    if (rows.offsets.size() != G + 1 || rows.offsets.front() != 0 ||
        static_cast<std::size_t>(rows.offsets.back()) != rows.times.size() || rows.lines.size() != rows.times.size() ||
        rows.categories.size() != rows.times.size() || rows.values.size() != rows.times.size() ||
        (rows.surveys && rows.surveys->size() != rows.times.size())) {
        throw std::invalid_argument("fit_many: the row arrays differ in length");
    }
    std::vector<batch::Group> groups;
    groups.reserve(G);
    for (std::size_t g = 0; g < G; ++g) {
        batch::GroupSeriesBuilder builder(values, percent);
        const auto begin = static_cast<std::size_t>(rows.offsets[g]);
        const auto end = static_cast<std::size_t>(rows.offsets[g + 1]);
        if (end < begin || end > rows.times.size()) {
            throw std::invalid_argument("fit_many: the group offsets do not increase");
        }
        for (std::size_t r = begin; r < end; ++r) {
            const std::int64_t c = rows.categories[r];
            if (c < 0 || static_cast<std::size_t>(c) >= rows.categoryNames.size()) {
                throw std::invalid_argument("fit_many: a category index beyond the names");
            }
            const std::optional<double> surveys =
                rows.surveys ? std::optional<double>((*rows.surveys)[r]) : std::nullopt;
            builder.addLong(static_cast<std::uint64_t>(rows.lines[r]), rows.times[r],
                            rows.categoryNames[static_cast<std::size_t>(c)], rows.values[r], surveys);
        }
        groups.push_back(
            {rows.keys[g], static_cast<std::uint64_t>(begin < end ? rows.lines[begin] : 0), builder.build()});
    }
    return groups;
}

py::dict recordOf(batch::GroupResult& r) {
    py::dict out;
    out["key"] = py::tuple(py::cast(r.key));
    out["seed"] = r.seed;
    out["row"] = r.line;
    out["categories"] = r.categories;
    out["times"] = r.series.times;
    out["observed"] = Eigen::MatrixXd(r.series.probabilities);
    out["surveys"] = r.series.nbrSurveys;
    out["fit_error"] = r.fitError;
    out["aic"] = r.aic;
    out["parameters"] = r.parameters;
    out["warnings"] = r.warnings;
    out["error"] = r.error ? py::object(py::str(*r.error)) : py::object(py::none());
    out["seconds"] = r.seconds;
    py::object diagnostics = py::none();
    if (r.chain) {
        putPath(out, "years", r.chain->years, r.chain->shares, r.chain->lower, r.chain->upper);
        if (r.chain->diagnostics) {
            py::dict d;
            d["starts"] = r.chain->diagnostics->starts;
            d["reached_best"] = r.chain->diagnostics->reachedBest;
            d["kkt_residual"] = r.chain->diagnostics->kktResidual;
            diagnostics = d;
        }
    } else if (r.regression) {
        putPath(out, "years", r.regression->times, r.regression->shares, r.regression->lower, r.regression->upper);
    }
    out["diagnostics"] = diagnostics;
    return out;
}

py::list fitMany(std::vector<batch::GroupKey> keys, const Column<std::int64_t>& offsets,
                 const Column<std::int64_t>& lines, const Column<double>& times, const Column<std::int64_t>& categories,
                 std::vector<std::string> categoryNames, const Column<double>& values,
                 const std::optional<Column<double>>& surveys, bool counts, bool percent, const std::string& model,
                 std::int64_t memory, bool useMma, std::optional<double> starts, std::uint64_t seed,
                 const std::string& bounds, std::int64_t bootstrap, double level, std::optional<double> periods,
                 double ahead) {
    batch::BatchOptions options;
    if (model == "mlr") {
        options.model = batch::Model::Regression;
    } else if (model != "csm") {
        throw std::invalid_argument("model must be 'csm' or 'mlr', not '" + model + "'");
    }
    numerics::requireConfidenceLevel(level);
    if (memory < 0) {
        throw DataException("Memory length cannot be negative");
    }
    if (bootstrap < 0) {
        throw DataException("Number of bootstrapping iterations cannot be negative");
    }
    options.chain.memory = static_cast<std::uint32_t>(std::min<std::int64_t>(memory, INT32_MAX));
    options.chain.useMMA = useMma;
    if (starts) {
        csm::checkStartCount(*starts);
        options.chain.global.emplace();
        options.chain.global->starts = static_cast<std::uint32_t>(*starts);
    }
    if (bounds == "delta") {
        options.bounds.analytic = csm::AnalyticInterval::Delta;
    } else if (bounds != "profile") {
        throw std::invalid_argument("bounds must be 'profile' or 'delta', not '" + bounds + "'");
    }
    options.bounds.confLevel = level;
    options.bounds.bootstrapIterations = static_cast<std::uint32_t>(std::min<std::int64_t>(bootstrap, INT32_MAX));
    options.confLevel = level;
    options.seed = seed;
    const auto wholeCount = [](const char* name, double value) {
        if (!(value >= 0.0 && value <= data::kMaxYearSpan && value == std::trunc(value))) {
            numerics::throwFormatted<DataException>("%s must be a whole number from 0 to %.0f, not %g", name,
                                                    data::kMaxYearSpan, value);
        }
        return static_cast<std::uint64_t>(value);
    };
    if (periods) {
        options.periods = wholeCount("periods", *periods);
    }
    options.ahead = wholeCount("ahead", ahead);
    options.check();

    Rows rows;
    rows.keys = std::move(keys);
    rows.offsets = copied(offsets);
    rows.lines = copied(lines);
    rows.times = copied(times);
    rows.categories = copied(categories);
    rows.categoryNames = std::move(categoryNames);
    rows.values = copied(values);
    if (surveys) {
        rows.surveys = copied(*surveys);
    }
    if (rows.offsets.empty()) {
        throw std::invalid_argument("fit_many: no group offsets");
    }

    std::vector<batch::GroupResult> results;
    releasedCall([&] {
        batch::VectorGroupSource source(
            groupsOf(rows, counts ? batch::RowValues::Counts : batch::RowValues::Shares, percent));
        const batch::BatchSummary summary =
            batch::runBatch(source, options, [&](batch::GroupResult result) { results.push_back(std::move(result)); });
        if (summary.cancelled) {
            throw numerics::CancelledError();
        }
    });
    py::list out;
    for (batch::GroupResult& result : results) {
        out.append(recordOf(result));
    }
    return out;
}

}  // namespace

void bindMany(py::module_& module) {
    module.def("fit_many", &fitMany, py::arg("keys"), py::arg("offsets"), py::arg("lines"), py::arg("times"),
               py::arg("categories"), py::arg("category_names"), py::arg("values"), py::arg("surveys"), py::kw_only(),
               py::arg("counts"), py::arg("percent"), py::arg("model"), py::arg("memory"), py::arg("use_mma"),
               py::arg("starts"), py::arg("seed"), py::arg("bounds"), py::arg("bootstrap"), py::arg("level"),
               py::arg("periods"), py::arg("ahead"),
               "Fits every group of a long table, sorted by group, through the batch runner.");
    module.def("group_seed", &batch::groupSeed, py::arg("run_seed"), py::arg("key"),
               "The seed of a group's random starts in a run of many series.");
    module.def("worker_threads", &numerics::workerThreads, "The threads the fits run on.");
    module.def(
        "set_worker_threads",
        [](std::int64_t threads) {
            if (threads < 1 || threads > 4096) {
                throw DataException("threads must be a whole number from 1 to 4096");
            }
            numerics::setWorkerThreads(static_cast<unsigned>(threads));
        },
        py::arg("threads"), "Sets the threads the fits run on, for the whole process.");
}

}  // namespace calyndra::python
