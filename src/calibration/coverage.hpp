// How often bounds held the true shares: counts by confidence level and by where the share
// lies, in the fitted years or h years after the last observation, with the bounds' width.
#pragma once

#include <Eigen/Dense>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace calyndra::calibration {

// The levels every study checks, in this order.
inline constexpr std::array<double, 3> kLevels{0.80, 0.90, 0.95};
// Horizons scored after the last observation: 1 ... kMaxHorizon years ahead.
inline constexpr std::size_t kMaxHorizon = 10;
// Bucket 0 holds the fitted years (first through last observation year, gaps included);
// bucket h the shares h years after the last observation.
inline constexpr std::size_t kBuckets = kMaxHorizon + 1;

struct Coverage {
    // One row per level checked (kLevels, unless the study asks for others).
    explicit Coverage(std::size_t levels = kLevels.size()) : held(levels), cells(levels), widthSum(levels) {}

    std::vector<std::array<std::uint64_t, kBuckets>> held;
    std::vector<std::array<std::uint64_t, kBuckets>> cells;
    std::vector<std::array<double, kBuckets>> widthSum;
    // Each series' counts, level by level: the shares of one series move together, so the
    // series, not the shares, are the study's independent draws. What was scored into this
    // Coverage directly counts as one series when it is added to another.
    struct SeriesCounts {
        std::vector<std::array<std::uint64_t, kBuckets>> held;
        std::vector<std::array<std::uint64_t, kBuckets>> cells;
    };
    std::vector<SeriesCounts> bySeries;
    std::uint64_t series = 0;    // series fitted and scored
    std::uint64_t failures = 0;  // series whose fit failed (not scored)
    double seconds = 0.0;        // wall time of the fits, summed over series

    // Scores bounds L, U (K x periods, period 0 the first observation year) of the level
    // with this index against the true shares `truth` (the same shape); the fitted years are
    // the first `span` periods and the horizons follow them, as far as the periods reach.
    void score(std::size_t level, const Eigen::MatrixXd& truth, const Eigen::MatrixXd& L, const Eigen::MatrixXd& U,
               Eigen::Index span);

    void add(const Coverage& other);

    // Held / cells, or NaN without cells.
    double rate(std::size_t level, std::size_t bucket) const;
    double meanWidth(std::size_t level, std::size_t bucket) const;
    // Over horizons first ... last together.
    double rate(std::size_t level, std::size_t first, std::size_t last) const;
    double meanWidth(std::size_t level, std::size_t first, std::size_t last) const;
    // The Monte Carlo standard error of rate(level, first, last), the series as the draws (a
    // ratio estimate's, from the spread of each series' held count about rate times its
    // cells); NaN with fewer than two series scored.
    double standardError(std::size_t level, std::size_t first, std::size_t last) const;
};

}  // namespace calyndra::calibration
