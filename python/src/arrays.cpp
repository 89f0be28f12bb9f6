#include "arrays.hpp"

#include "numerics/check.hpp"

#include <pybind11/eigen.h>

#include <stdexcept>

namespace calyndra::python {

data::SurveySeries seriesOf(const Eigen::VectorXd& times, const Eigen::MatrixXd& rows,
                            const std::optional<Eigen::VectorXd>& surveys) {
    // An empty range of counts means one survey per time to the worksheet; an empty array
    // given for a series is a mistake.
    if (surveys && surveys->size() == 0 && times.size() > 0) {
        numerics::throwFormatted<numerics::DataException>("%d times but %d survey numbers", times.size(), 0);
    }
    return data::SurveySeries::fromObservations(times, rows, surveys.value_or(Eigen::VectorXd()));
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
