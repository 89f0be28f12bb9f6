// What the bound functions take from Python: a series as its arrays (times, one distribution
// per row, survey counts or None), checked by the library as the worksheet functions check
// their ranges, and the same series as the command line's reports read it.
#pragma once

#include "csm/chain_model.hpp"
#include "data/survey_series.hpp"
#include "input/observations.hpp"

#include <Eigen/Dense>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calyndra::python {

// T times, T x K shares, T survey counts (None: one survey per time, as an omitted range).
data::SurveySeries seriesOf(const Eigen::VectorXd& times, const Eigen::MatrixXd& rows,
                            const std::optional<Eigen::VectorXd>& surveys);

// A chain's options as the bound functions take them (starts empty: the staged fit),
// checked in vantorelCSM's order after its series: the level, the memory, the bootstrap,
// the starts, with the worksheet's messages; then the name of the bounds ("profile" or
// "delta"). A count beyond 32 bits is read as the largest one the worksheet can give,
// which the same checks refuse.
struct ChainArguments {
    csm::ChainFitOptions fit;
    std::uint32_t bootstrap = 0;
    std::optional<csm::AnalyticInterval> analytic;  // empty: the fit's own (profile for the global fit)
};
ChainArguments chainArguments(double level, std::int64_t memory, bool useMma, std::optional<double> starts,
                              std::uint64_t seed, const std::string& bounds, std::int64_t bootstrap);

// A whole number of periods or years, 0 to data::kMaxYearSpan; else a DataException that
// names it.
std::uint64_t periodCount(const char* name, double value);

// The global fit's diagnostics as Python reads them.
pybind11::dict diagnosticsOf(const csm::GlobalFitDiagnostics& diagnostics);

// The labels a report shows beside the numbers.
struct Labels {
    std::string source;       // what the model was fitted to ("the data frame")
    std::string timeHeading;  // the times' name
    std::vector<std::string> categories;
};

cli::ObservationTable tableOf(const Labels& labels, const data::SurveySeries& series, bool surveysGiven);

// A path of shares with its bounds (K x J each, column j at times[j]) into `out`, the times
// under `timesKey`.
void putPath(pybind11::dict& out, const char* timesKey, const Eigen::VectorXd& times, const Eigen::MatrixXd& shares,
             const Eigen::MatrixXd& lower, const Eigen::MatrixXd& upper);

}  // namespace calyndra::python
