// Survey series produced by a known Markov chain, shared by the CSM benchmarks: K
// categories, memory m, one observation per year with 100 surveys each.
#pragma once

#include "csm/state_space.hpp"
#include "data/survey_series.hpp"

#include <boost/log/core.hpp>

#include <cstdint>
#include <vector>

namespace calyndra::csm::bench {

// Parameters of the chain: each history stays in its state with 0.7 and spreads the
// rest unevenly; the initial group favours histories that end in state 0. Groups sum to 1.
inline std::vector<double> knownParameters(std::uint32_t K, std::uint32_t m) {
    const StateSpace s(K, m);
    std::vector<double> theta(s.P);
    for (std::uint32_t e = 0; e <= s.D; ++e) {
        const std::uint32_t size = e < s.D ? K : s.D;
        double sum = 0.0;
        for (std::uint32_t i = 0; i < size; ++i) {
            const double v = e == s.D ? (i % K == 0 ? 1.0 : 0.1 + 0.05 * i)
                                      : (i == e % K ? 0.7 : 0.3 * (1.0 + 0.2 * ((e / K + i) % 3)));
            theta[K * e + i] = v;
            sum += v;
        }
        for (std::uint32_t i = 0; i < size; ++i) {
            theta[K * e + i] /= sum;
        }
    }
    return theta;
}

inline data::SurveySeries manufacturedSeries(std::uint32_t K, std::uint32_t m, int years) {
    const StateSpace s(K, m);
    const std::vector<double> theta = knownParameters(K, m);
    const Eigen::MatrixXd T = extendedTransitionMatrix(theta, K, m);
    Eigen::VectorXd pi = Eigen::Map<const Eigen::VectorXd>(theta.data() + s.KD, s.D);
    Eigen::MatrixXd rows(years, K);
    for (int t = 0; t < years; ++t) {
        rows.row(t) = marginal(pi, K).transpose();
        pi = propagate(T, pi);
    }
    return data::SurveySeries::fromObservations(Eigen::VectorXd::LinSpaced(years, 2000, 2000 + years - 1), rows,
                                                Eigen::VectorXd::Constant(years, 100.0));
}

// The same shares rounded to whole percent, as surveys publish them (the last category
// takes what the others leave): no chain fits them exactly, and memory-1 fits of them have
// many local optima, as real series do.
inline data::SurveySeries roundedToPercent(const data::SurveySeries& series) {
    Eigen::MatrixXd rows = series.probabilities.transpose();
    const Eigen::Index K = rows.cols();
    rows.leftCols(K - 1) = (rows.leftCols(K - 1).array() * 100.0).round() / 100.0;
    rows.col(K - 1) = 1.0 - rows.leftCols(K - 1).rowwise().sum().array();
    return data::SurveySeries::fromObservations(series.times, rows, series.nbrSurveys);
}

// The fits log every stage; the records would dominate what is measured.
inline void silenceLogging() { boost::log::core::get()->set_logging_enabled(false); }

}  // namespace calyndra::csm::bench
