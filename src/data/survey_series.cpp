/*
 * Builds the observed series from row-wise input, checks that its values suit the fits, and places
 * it on a grid of consecutive years. fromObservations settles the shape and the default counts,
 * and the other functions rely on that shape: one column of shares, one count and one time per
 * observation. checkSharesAndCounts is a separate step that neither the builder nor the grid
 * calls. toYearGrid and yearGridColumns truncate the steps between times in the same way, and must
 * keep doing so for their column numbers to agree.
 */
#include "data/survey_series.hpp"

#include "numerics/check.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace calyndra::data {

using numerics::DataException;

SurveySeries SurveySeries::fromObservations(const Eigen::VectorXd& times, const Eigen::MatrixXd& distributionRows,
                                            const Eigen::VectorXd& nbrSurveys) {
    SurveySeries series;
    series.times = times;
    // Turned so that each distribution is one column, which Eigen stores contiguously;
    // distribution(t) relies on this.
    series.probabilities = distributionRows.transpose();
    const Eigen::Index T = times.size();
    // Counts of 1 weigh all times equally when none are given.
    if (nbrSurveys.size() == 0) {
        series.nbrSurveys = Eigen::VectorXd::Ones(T);
    } else if (nbrSurveys.size() != T) {
        numerics::throwFormatted<DataException>("%d times but %d survey numbers", T, nbrSurveys.size());
    } else {
        series.nbrSurveys = nbrSurveys;
    }
    if (series.probabilities.cols() != T) {
        numerics::throwFormatted<DataException>("%d times but %d probability distributions", T,
                                                series.probabilities.cols());
    }
    // Tested last, so empty times given with survey numbers or distributions are reported as a
    // mismatch instead.
    if (T == 0) {
        throw DataException("No observed data");
    }
    return series;
}

void checkSharesAndCounts(const SurveySeries& series) {
    const Eigen::Index T = series.periods();
    double total = 0.0;
    for (Eigen::Index t = 0; t < T; ++t) {
        const double count = series.nbrSurveys[t];
        // Checked for each time first so that the message can name the time. The test on the total
        // then catches counts that pass singly, such as two of 6e11.
        if (count > kMaxSurveyCount) {
            numerics::throwFormatted<DataException>(
                "The survey count at time %.10g is %g; survey counts must be at "
                "most %g, beyond which rounding swamps the fit error",
                series.times[t], count, kMaxSurveyCount);
        }
        total += count;
    }
    if (total > kMaxSurveyCount) {
        numerics::throwFormatted<DataException>(
            "The survey counts add up to %.15g; their total must be at most %g, "
            "beyond which rounding swamps the fit error",
            total, kMaxSurveyCount);
    }
    // An exact comparison is enough: counts are not negative, so nothing cancels and the sum is 0
    // only when each count is.
    if (total == 0.0) {
        throw DataException("Every survey count is 0, so there is nothing to fit");
    }

    for (Eigen::Index t = 0; t < T; ++t) {
        for (Eigen::Index k = 0; k < series.probabilities.rows(); ++k) {
            const double share = series.probabilities(k, t);
            if (share > kMaxShare) {
                // The message numbers categories from 1, hence k + 1.
                numerics::throwFormatted<DataException>(
                    "The share of category %d at time %.10g is %g; shares must be at most %g", k + 1, series.times[t],
                    share, kMaxShare);
            }
        }
    }
}

// Eigen's size() is rows times columns, so a matrix with K rows but no columns also has dimension
// 0.
std::uint64_t SurveySeries::dimension() const {
    return probabilities.size() > 0 ? static_cast<std::uint64_t>(probabilities.rows()) : 0;
}

SurveySeries toYearGrid(const SurveySeries& series, std::vector<std::uint64_t>& yearIndex) {
    const Eigen::Index T = series.times.size();
    if (T == 0) {
        throw DataException("No observed data");
    }
    const double first = series.times[0];
    const double last = series.times[T - 1];
    if (!std::isfinite(first) || !std::isfinite(last)) {
        throw std::runtime_error("Observation times must be finite numbers");
    }
    // A span below one year (last more than a year before first) would truncate to a
    // zero or negative grid size; it is as wrong as a span shorter than T.
    const double span = std::trunc(last - first + 1.0);
    // T times at least a year apart need at least T columns: 2000 to 2005 spans 6, enough for up
    // to six observations. The comparisons stay in doubles because the span may still be too large
    // for an index.
    if (span < static_cast<double>(T)) {
        throw std::runtime_error("Wrong begin and end years");
    }
    if (span > kMaxYearSpan) {
        numerics::throwFormatted<std::runtime_error>("Observation times span more than %d years",
                                                     static_cast<std::uint64_t>(kMaxYearSpan));
    }
    // The span is now known to lie between T and kMaxYearSpan, so the conversion cannot overflow.
    const auto N = static_cast<Eigen::Index>(span);

    // Every increment is validated before the grid is filled: a step back in time after
    // a long step forward would otherwise write the gap years past the grid's end.
    for (Eigen::Index j = 0; j + 1 < T; ++j) {
        // Written as a negated >= so that a NaN among the inner times is refused too, as only the
        // first and last were tested for being finite. Truncation comes first: a step of 0.9
        // counts as 0 and fails, 1.9 counts as 1 and passes.
        if (!(std::trunc(series.times[j + 1] - series.times[j]) >= 1.0)) {
            numerics::throwFormatted<std::runtime_error>("Bad year number increment at index %d", j);
        }
    }
    // As many years as observations means every step is one column, so the series already is its
    // own grid and observation j sits in column j.
    if (N == T) {
        return series;
    }

    const Eigen::Index K = series.probabilities.rows();
    SurveySeries grid;
    // Every column starts as a uniform distribution with count 0, so one that the loop below does
    // not write still holds valid shares and carries no weight.
    grid.probabilities = Eigen::MatrixXd::Constant(K, N, 1.0 / static_cast<double>(K));
    grid.nbrSurveys = Eigen::VectorXd::Zero(N);
    grid.times.resize(N);
    for (Eigen::Index y = 0; y < N; ++y) {
        grid.times[y] = first + static_cast<double>(y);
    }

    yearIndex.resize(static_cast<std::size_t>(T));
    // i is the next grid column to write and j the observation. For times 2000 and 2003,
    // observation 0 goes to column 0, d = 3 makes the gap loop fill columns 1 and 2, and the final
    // increment puts observation 1 in column 3.
    Eigen::Index i = 0;
    for (Eigen::Index j = 0; j < T; ++j) {
        grid.probabilities.col(i) = series.probabilities.col(j);
        grid.nbrSurveys[i] = series.nbrSurveys[j];
        yearIndex[static_cast<std::size_t>(j)] = static_cast<std::uint64_t>(i);
        if (j + 1 < T) {
            const auto d = static_cast<Eigen::Index>(std::trunc(series.times[j + 1] - series.times[j]));
            for (Eigen::Index gap = 1; gap < d; ++gap) {
                ++i;
                grid.probabilities.col(i) = series.probabilities.col(j);
                grid.nbrSurveys[i] = 0.0;
            }
        }
        ++i;
    }
    return grid;
}

// Adds up the truncated steps one by one rather than truncating the distance from the first time:
// 0, 1.5, 3 gives columns 0, 1, 2, as in toYearGrid's loop. Unlike yearIndex, the result is also
// filled when there are no gaps. The steps are not checked here, so the times must already meet
// the one-year rule.
std::vector<Eigen::Index> yearGridColumns(const Eigen::Ref<const Eigen::VectorXd>& times) {
    std::vector<Eigen::Index> columns(static_cast<std::size_t>(times.size()), 0);
    for (Eigen::Index j = 1; j < times.size(); ++j) {
        columns[static_cast<std::size_t>(j)] =
            columns[static_cast<std::size_t>(j - 1)] + static_cast<Eigen::Index>(std::trunc(times[j] - times[j - 1]));
    }
    return columns;
}

}  // namespace calyndra::data
