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

// Largest survey count the fits accept, for one time and for all times together. The fit
// error sums count x divergence terms whose rounding (about 1e-16 of each) grows with the
// counts; at 1e12 in all it stays below 1e-3, where a count of 1e18 makes it -100.
inline constexpr double kMaxSurveyCount = 1.0e12;
// Largest share the fits accept. Shares need not sum to 1 (a row that does not simply
// weighs more or less, and moves the fit error by count x S ln S for a row sum S), but a
// share near the double range overflows the fit error and the gradients; at 1e100 with
// the largest counts every term stays far inside it.
inline constexpr double kMaxShare = 1.0e100;

// Rejects, with a DataException, values that the fits' arithmetic cannot honour: a survey
// count above kMaxSurveyCount or counts adding up to more, counts that are all 0, and a
// share above kMaxShare. For a series whose shares and counts are finite and not negative
// (the models check that first, with their own messages).
void checkSharesAndCounts(const SurveySeries& series);

// The most years the grid of toYearGrid spans, first and last year included: one column per
// year, so a span beyond this is certainly a mistake in the times (a unit other than years, a
// stray value) and would only exhaust memory.
inline constexpr double kMaxYearSpan = 1000000.0;

// Spreads the series over one column per calendar year from times[0] to times[T-1].
// Gap years repeat the last observed distribution with survey count 0; yearIndex[j]
// receives the grid column of observation j (left untouched when no gap is filled).
SurveySeries toYearGrid(const SurveySeries& series, std::vector<std::uint64_t>& yearIndex);

// The grid column (years since the first, as toYearGrid places them) of each of the times,
// which must increase by a year or more; 0 for the first. Empty for no times.
std::vector<Eigen::Index> yearGridColumns(const Eigen::Ref<const Eigen::VectorXd>& times);

}  // namespace calyndra::data
