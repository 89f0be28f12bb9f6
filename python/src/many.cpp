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

// Another dtype or memory layout is converted on the way in, so a column of 32-bit integers also
// arrives as a C-contiguous array of T.
template <typename T>
using Column = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Rows of a long table: each row one category's value at one time.
struct Rows {
    std::vector<std::int64_t> lines;  // each row's number in the caller's table, for messages
    std::vector<double> times;
    std::vector<std::int64_t> categories;  // index into categoryNames
    std::vector<std::string> categoryNames;
    std::vector<double> values;
    std::optional<std::vector<double>> surveys;
};

// Copies a column into a plain vector, which can be read after fitMany has released the GIL.
// unchecked<1> throws when the array does not have exactly one dimension; after that the elements
// are read without bounds checks, so the loop stays within shape(0).
template <typename T>
std::vector<T> copied(const Column<T>& column) {
    const auto view = column.template unchecked<1>();
    std::vector<T> out(static_cast<std::size_t>(view.shape(0)));
    for (py::ssize_t i = 0; i < view.shape(0); ++i) {
        out[static_cast<std::size_t>(i)] = view(i);
    }
    return out;
}

// Gathers the columns and establishes what later code relies on when it indexes without checking:
// equal lengths, and category indices within the names.
Rows rowsOf(const Column<std::int64_t>& lines, const Column<double>& times, const Column<std::int64_t>& categories,
            std::vector<std::string> categoryNames, const Column<double>& values,
            const std::optional<Column<double>>& surveys) {
    Rows rows{copied(lines), copied(times), copied(categories), std::move(categoryNames), copied(values), {}};
    if (surveys) {
        rows.surveys = copied(*surveys);
    }
    const std::size_t n = rows.times.size();
    if (rows.lines.size() != n || rows.categories.size() != n || rows.values.size() != n ||
        (rows.surveys && rows.surveys->size() != n)) {
        throw std::invalid_argument("the row arrays differ in length");
    }
    for (const std::int64_t c : rows.categories) {
        // With three names the indices 0 to 2 pass. The sign is tested before the cast, which
        // would turn -1 into a huge unsigned number.
        if (c < 0 || static_cast<std::size_t>(c) >= rows.categoryNames.size()) {
            throw std::invalid_argument("a category index beyond the names");
        }
    }
    return rows;
}

// The series of rows begin to end, or the error they make, as a group of the command
// line's --by files is read.
batch::GroupSeriesBuilder::Built seriesOfRows(const Rows& rows, std::size_t begin, std::size_t end,
                                              batch::RowValues values, bool percent) {
    batch::GroupSeriesBuilder builder(values, percent);
    for (std::size_t r = begin; r < end; ++r) {
        const std::optional<double> surveys = rows.surveys ? std::optional<double>((*rows.surveys)[r]) : std::nullopt;
        builder.addLong(static_cast<std::uint64_t>(rows.lines[r]), rows.times[r],
                        rows.categoryNames[static_cast<std::size_t>(rows.categories[r])], rows.values[r], surveys);
    }
    return builder.build();
}

// The groups of rows sorted by group: group g's rows are offsets[g] to offsets[g + 1].
std::vector<batch::Group> groupsOf(const std::vector<batch::GroupKey>& keys, const std::vector<std::int64_t>& offsets,
                                   const Rows& rows, batch::RowValues values, bool percent) {
    const std::size_t G = keys.size();
    // The length is tested first: G + 1 is at least 1, so front() and back() have an element to
    // read. Two groups over five rows could have the offsets 0, 3, 5, giving rows 0 to 2 and rows
    // 3 to 4.
    if (offsets.size() != G + 1 || offsets.front() != 0 ||
        static_cast<std::size_t>(offsets.back()) != rows.times.size()) {
        throw std::invalid_argument("fit_many: the group offsets do not match the rows");
    }
    std::vector<batch::Group> groups;
    groups.reserve(G);
    for (std::size_t g = 0; g < G; ++g) {
        const auto begin = static_cast<std::size_t>(offsets[g]);
        const auto end = static_cast<std::size_t>(offsets[g + 1]);
        // Equal offsets are allowed and make a group without rows.
        if (end < begin) {
            throw std::invalid_argument("fit_many: the group offsets do not increase");
        }
        groups.push_back({keys[g], static_cast<std::uint64_t>(begin < end ? rows.lines[begin] : 0),
                          seriesOfRows(rows, begin, end, values, percent)});
    }
    return groups;
}

// One series from the rows of a long table, as a group of fit_many is read: times ascending,
// categories in the order they first appear, the rows' problems as a DataException naming
// the row.
py::dict longSeries(const Column<std::int64_t>& lines, const Column<double>& times,
                    const Column<std::int64_t>& categories, std::vector<std::string> categoryNames,
                    const Column<double>& values, const std::optional<Column<double>>& surveys) {
    const Rows rows = rowsOf(lines, times, categories, std::move(categoryNames), values, surveys);
    // The whole table is one group, its values read as shares and not as percentages.
    batch::GroupSeriesBuilder::Built built = seriesOfRows(rows, 0, rows.times.size(), batch::RowValues::Shares, false);
    // groupsOf passes such an error on with its group; a single series has nowhere to carry it, so
    // it is thrown and reaches Python as ValueError.
    if (built.error) {
        throw DataException(*built.error);
    }
    py::dict out;
    out["times"] = built.series.times;
    // transpose() is only a view of the series' matrix; MatrixXd evaluates it into a matrix of its
    // own.
    out["rows"] = Eigen::MatrixXd(built.series.probabilities.transpose());
    out["surveys"] = surveys ? py::object(py::cast(built.series.nbrSurveys)) : py::object(py::none());
    out["categories"] = built.categories;
    return out;
}

// Needs the GIL, since it builds Python objects. Each record has the same keys, except for the
// path's: those come from the chain or the regression and are missing when the result has neither.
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
            diagnostics = diagnosticsOf(*r.chain->diagnostics);
        }
    } else if (r.regression) {
        // The regression's times go under the name that the chain's years use, so callers read
        // either model's path alike.
        putPath(out, "years", r.regression->times, r.regression->shares, r.regression->lower, r.regression->upper);
    }
    out["diagnostics"] = diagnostics;
    return out;
}

// Runs in three stages: with the GIL held, the options are checked and the columns copied; with it
// released, the groups are built and fitted; with it back, the results become dicts.
py::list fitMany(const std::vector<batch::GroupKey>& keys, const Column<std::int64_t>& offsets,
                 const Column<std::int64_t>& lines, const Column<double>& times, const Column<std::int64_t>& categories,
                 std::vector<std::string> categoryNames, const Column<double>& values,
                 const std::optional<Column<double>>& surveys, bool counts, bool percent, const std::string& model,
                 std::int64_t memory, bool useMma, std::optional<double> starts, std::uint64_t seed,
                 const std::string& bounds, std::int64_t bootstrap, double level, std::optional<double> periods,
                 double ahead) {
    batch::BatchOptions options;
    // "csm" keeps the model that BatchOptions starts with.
    if (model == "mlr") {
        options.model = batch::Model::Regression;
    } else if (model != "csm") {
        throw std::invalid_argument("model must be 'csm' or 'mlr', not '" + model + "'");
    }
    const ChainArguments arguments = chainArguments(level, memory, useMma, starts, seed, bounds, bootstrap);
    options.chain = arguments.fit;
    options.bounds.analytic = arguments.analytic;
    options.bounds.confLevel = level;
    options.bounds.bootstrapIterations = arguments.bootstrap;
    options.confLevel = level;
    options.seed = seed;
    if (periods) {
        options.periods = periodCount("periods", *periods);
    }
    options.ahead = periodCount("ahead", ahead);
    // Checked before the rows are copied, so a bad option fails without that work.
    options.check();

    const Rows rows = rowsOf(lines, times, categories, std::move(categoryNames), values, surveys);
    const std::vector<std::int64_t> groupOffsets = copied(offsets);
    // Even zero groups need one offset, 0, because groupsOf expects one more offset than keys.
    if (groupOffsets.empty()) {
        throw std::invalid_argument("fit_many: no group offsets");
    }

    // Declared outside the lambda, as the results must outlive it to be turned into dicts.
    std::vector<batch::GroupResult> results;
    // The groups are built in here too, from the copied vectors alone, so the lambda touches no
    // Python object while other Python threads may run.
    releasedCall([&] {
        batch::VectorGroupSource source(
            groupsOf(keys, groupOffsets, rows, counts ? batch::RowValues::Counts : batch::RowValues::Shares, percent));
        // Results are kept in the order runBatch hands them over. The callback takes no lock, so
        // it depends on being called by one thread at a time.
        const batch::BatchSummary summary =
            batch::runBatch(source, options, [&](batch::GroupResult result) { results.push_back(std::move(result)); });
        // A cancelled batch is reported by a flag. Throwing here lets releasedCall turn it into
        // the handler's exception or KeyboardInterrupt; the groups already finished are dropped.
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
    module.def("long_series", &longSeries, py::arg("lines"), py::arg("times"), py::arg("categories"),
               py::arg("category_names"), py::arg("values"), py::arg("surveys"),
               "One series from the rows of a long table, read as a group of fit_many.");
    module.def("group_seed", &batch::groupSeed, py::arg("run_seed"), py::arg("key"),
               "The seed of a group's random starts in a run of many series.");
    module.def("worker_threads", &numerics::workerThreads, "The threads the fits run on.");
    module.def(
        "set_worker_threads",
        [](std::int64_t threads) {
            // Tested while still signed: cast first, -1 would become 4294967295 threads.
            if (threads < 1 || threads > 4096) {
                throw DataException("threads must be a whole number from 1 to 4096");
            }
            numerics::setWorkerThreads(static_cast<unsigned>(threads));
        },
        py::arg("threads"), "Sets the threads the fits run on, for the whole process.");
}

}  // namespace calyndra::python
