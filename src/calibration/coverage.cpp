/*
 * Counts how often interval bounds contain a known truth and turns the counts into rates, mean
 * widths and a standard error. score fills totals by level and bucket; add folds one record into
 * another and keeps the held and cell counts of each series apart in bySeries. Rates and widths
 * pool the totals, whereas standardError reads bySeries alone, so it gives NaN on a record that
 * was scored directly and never merged.
 */
#include "calibration/coverage.hpp"

#include "numerics/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace calyndra::calibration {

void Coverage::score(std::size_t level, const Eigen::MatrixXd& truth, const Eigen::MatrixXd& L,
                     const Eigen::MatrixXd& U, Eigen::Index span) {
    numerics::check(level < held.size());
    numerics::checkEquals(truth.rows(), L.rows());
    numerics::checkEquals(truth.cols(), L.cols());
    numerics::checkEquals(truth.rows(), U.rows());
    numerics::checkEquals(truth.cols(), U.cols());
    // The cap keeps the bucket index at kMaxHorizon or below. With 20 periods and a span of 15,
    // columns 0 to 14 land in bucket 0 and columns 15 to 19 in buckets 1 to 5.
    const Eigen::Index last = std::min<Eigen::Index>(truth.cols(), span + static_cast<Eigen::Index>(kMaxHorizon));
    for (Eigen::Index t = 0; t < last; ++t) {
        const std::size_t bucket = t < span ? 0 : static_cast<std::size_t>(t - span + 1);
        for (Eigen::Index k = 0; k < truth.rows(); ++k) {
            // A bound that is not a number holds nothing (and counts as such).
            const bool inside = L(k, t) <= truth(k, t) && truth(k, t) <= U(k, t);
            held[level][bucket] += inside ? 1 : 0;
            cells[level][bucket] += 1;
            // A width that is not finite enters as zero, so one unbounded interval cannot turn the
            // whole sum into infinity or NaN; its cell still counts in the mean.
            widthSum[level][bucket] += std::isfinite(U(k, t) - L(k, t)) ? U(k, t) - L(k, t) : 0.0;
        }
    }
}

void Coverage::add(const Coverage& other) {
    numerics::checkEquals(held.size(), other.held.size());
    // A merged record brings its entries along and a directly scored one becomes a single entry. A
    // failed series has neither, so it leaves no draw behind.
    if (!other.bySeries.empty()) {
        bySeries.insert(bySeries.end(), other.bySeries.begin(), other.bySeries.end());
    } else if (other.series > 0) {
        bySeries.push_back({other.held, other.cells});
    }
    for (std::size_t l = 0; l < held.size(); ++l) {
        for (std::size_t b = 0; b < kBuckets; ++b) {
            held[l][b] += other.held[l][b];
            cells[l][b] += other.cells[l][b];
            widthSum[l][b] += other.widthSum[l][b];
        }
    }
    series += other.series;
    failures += other.failures;
    seconds += other.seconds;
}

double Coverage::rate(std::size_t level, std::size_t bucket) const { return rate(level, bucket, bucket); }

double Coverage::meanWidth(std::size_t level, std::size_t bucket) const { return meanWidth(level, bucket, bucket); }

double Coverage::rate(std::size_t level, std::size_t first, std::size_t last) const {
    std::uint64_t h = 0;
    std::uint64_t c = 0;
    // The range is cut at the last bucket; first above last finds no cells and ends in NaN.
    for (std::size_t b = first; b <= last && b < kBuckets; ++b) {
        h += held[level][b];
        c += cells[level][b];
    }
    return c == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(h) / static_cast<double>(c);
}

double Coverage::meanWidth(std::size_t level, std::size_t first, std::size_t last) const {
    double w = 0.0;
    std::uint64_t c = 0;
    for (std::size_t b = first; b <= last && b < kBuckets; ++b) {
        w += widthSum[level][b];
        c += cells[level][b];
    }
    return c == 0 ? std::numeric_limits<double>::quiet_NaN() : w / static_cast<double>(c);
}

double Coverage::standardError(std::size_t level, std::size_t first, std::size_t last) const {
    std::vector<std::pair<double, double>> counts;  // held, cells of each series with cells
    for (const SeriesCounts& one : bySeries) {
        std::uint64_t h = 0;
        std::uint64_t c = 0;
        for (std::size_t b = first; b <= last && b < kBuckets; ++b) {
            h += one.held[level][b];
            c += one.cells[level][b];
        }
        // A series without cells in the asked buckets is no draw here and must not raise n.
        if (c > 0) {
            counts.emplace_back(static_cast<double>(h), static_cast<double>(c));
        }
    }
    const auto n = static_cast<double>(counts.size());
    if (counts.size() < 2) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double heldSum = 0.0;
    double cellSum = 0.0;
    for (const auto& [h, c] : counts) {
        heldSum += h;
        cellSum += c;
    }
    const double r = heldSum / cellSum;
    double spread = 0.0;
    for (const auto& [h, c] : counts) {
        spread += (h - r * c) * (h - r * c);
    }
    // Two series holding 8 of 10 and 10 of 10 cells give r = 0.9, residuals -1 and 1 and spread 2,
    // hence sqrt(2 / 2) / 10 = 0.1.
    return std::sqrt(spread / (n * (n - 1.0))) / (cellSum / n);
}

}  // namespace calyndra::calibration
