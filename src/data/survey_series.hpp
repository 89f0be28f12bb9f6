// SurveySeries: the observed data of one call (K categories, T observation times) and
// its spreading over consecutive whole years for the Markov model.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace calyndra::data {

struct SurveySeries {
    Eigen::MatrixXd probabilities;  // K x T; column t is the distribution observed at times[t]
    Eigen::VectorXd nbrSurveys;     // T survey counts, weights of the likelihoods
    Eigen::VectorXd times;          // T observation times

    // Builds the record as the worksheet arguments give it: `distributionRows` holds one
    // distribution per row (T x K). An empty `nbrSurveys` means one survey per time.
    // Fails with DataException "%d times but %d survey numbers",
    // "%d times but %d probability distributions" or "No observed data".
    static SurveySeries fromObservations(const Eigen::VectorXd& times, const Eigen::MatrixXd& distributionRows,
                                         const Eigen::VectorXd& nbrSurveys);

    // K: the number of rows of `probabilities` when it has an entry, else 0.
    std::uint64_t dimension() const;
    // T: the number of observed distributions.
    Eigen::Index periods() const { return probabilities.cols(); }

    // One distribution as a contiguous view of K doubles.
    auto distribution(Eigen::Index t) { return probabilities.col(t); }
    auto distribution(Eigen::Index t) const { return probabilities.col(t); }
};

// Spreads the series over one column per calendar year from times[0] to times[T-1].
// Gap years repeat the last observed distribution with survey count 0; yearIndex[j]
// receives the grid column of observation j (left untouched when no gap is filled).
SurveySeries toYearGrid(const SurveySeries& series, std::vector<std::uint64_t>& yearIndex);

}  // namespace calyndra::data
