/*
 * Turns a known chain into simulated survey data: sharePath runs the chain forward to its true
 * shares, and simulateSeries replaces the column of each observation year by shares sampled at
 * that year's survey size. Columns count years from the first observation, so the path has to
 * begin in that year. The engine passed in advances with each draw, so repeating a series takes a
 * fresh one from seriesEngine with the same seed and index.
 */
#include "calibration/simulation.hpp"

#include "csm/extrapolation.hpp"
#include "numerics/check.hpp"

#include <algorithm>
#include <cmath>

namespace calyndra::calibration {

// Without memory the extended states are the categories themselves, so T and pi are stored as
// given. Only shapes are checked; that columns and shares sum to 1 is up to the caller.
KnownChain memorylessChain(const Eigen::MatrixXd& T, const Eigen::VectorXd& pi) {
    numerics::checkEquals(T.rows(), T.cols());
    numerics::checkEquals(T.rows(), pi.size());
    return {static_cast<std::uint32_t>(T.rows()), 0, T, pi};
}

std::vector<Eigen::Index> SurveyDesign::columns() const {
    return data::yearGridColumns(
        Eigen::Map<const Eigen::VectorXd>(years.data(), static_cast<Eigen::Index>(years.size())));
}

// Years 2000, 2001 and 2003 give columns 0, 1 and 3, hence a span of 4.
Eigen::Index SurveyDesign::span() const { return years.empty() ? 0 : columns().back() + 1; }

Eigen::MatrixXd sharePath(const KnownChain& chain, Eigen::Index periods) {
    Eigen::MatrixXd path(chain.K, periods);
    if (periods > 0) {
        csm::extrapolate(chain.T, chain.pi, path);
    }
    return path;
}

data::SurveySeries simulateSeries(const Eigen::MatrixXd& path, const SurveyDesign& design, SimulationEngine& engine) {
    numerics::checkEquals(design.years.size(), design.surveys.size());
    const std::vector<Eigen::Index> columns = design.columns();
    // Years increase, so the last column stands for all of them; the empty test comes first
    // because back() needs an element.
    if (design.years.empty() || columns.back() >= path.cols()) {
        throw numerics::DataException("The share path does not cover the survey design's years");
    }
    const Eigen::Index K = path.rows();
    const auto T = static_cast<Eigen::Index>(design.years.size());
    data::SurveySeries series;
    series.probabilities.resize(K, T);
    series.nbrSurveys.resize(T);
    series.times.resize(T);
    for (Eigen::Index j = 0; j < T; ++j) {
        const auto jj = static_cast<std::size_t>(j);
        series.times[j] = design.years[jj];
        series.nbrSurveys[j] = design.surveys[jj];
        const Eigen::VectorXd q = path.col(columns[jj]);
        const double n = std::floor(design.surveys[jj]);
        if (n < 1.0) {
            series.probabilities.col(j) = q;
            continue;
        }
        // Sequential binomials: category k takes its share of what the earlier ones left.
        auto left = static_cast<std::int64_t>(n);
        double mass = 1.0;
        for (Eigen::Index k = 0; k < K; ++k) {
            std::int64_t count = left;
            if (k + 1 < K && left > 0) {
                // For q = (0.6, 0.3, 0.1) the second category draws with p = 0.3 / 0.4 = 0.75, and
                // the last takes the remainder, so the counts sum to n. The clamp stops rounding
                // in mass from pushing p above 1, which the distribution does not accept.
                const double p = mass > 0.0 ? std::clamp(q[k] / mass, 0.0, 1.0) : 0.0;
                count = std::binomial_distribution<std::int64_t>(left, p)(engine);
            }
            series.probabilities(k, j) = static_cast<double>(count) / n;
            left -= count;
            mass -= q[k];
        }
    }
    return series;
}

SimulationEngine seriesEngine(std::uint64_t seed, std::uint64_t index) {
    // splitmix64 of the pair, so that nearby seeds and indices give unrelated streams.
    auto mix = [](std::uint64_t z) {
        z += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    const std::uint64_t a = mix(seed);
    const std::uint64_t b = mix(a ^ mix(index + 0x632BE59BD9B4E019ULL));
    // seed_seq keeps only 32 bits of each value, so both words go in as halves.
    std::seed_seq sequence{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a >> 32),
                           static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32)};
    return SimulationEngine(sequence);
}

}  // namespace calyndra::calibration
