// What the bound functions take from Python: a series as its arrays (times, one distribution
// per row, survey counts or None), checked by the library as the worksheet functions check
// their ranges, and the same series as the command line's reports read it.
#pragma once

#include "data/survey_series.hpp"
#include "input/observations.hpp"

#include <Eigen/Dense>
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace calyndra::python {

// T times, T x K shares, T survey counts (None: one survey per time, as an omitted range).
data::SurveySeries seriesOf(const Eigen::VectorXd& times, const Eigen::MatrixXd& rows,
                            const std::optional<Eigen::VectorXd>& surveys);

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
