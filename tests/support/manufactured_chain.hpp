// Manufactured solutions for the Markov model: survey shares that known chains produce
// year by year, so that a fit can be checked against the chain that made its data. The
// tests and the benchmarks take their series from here, so that both describe the same
// numbers, bit for bit.
#pragma once

#include "csm/state_space.hpp"
#include "data/survey_series.hpp"

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <vector>

namespace calyndra::test_support {

// The parameters theta (layout in csm/state_space.hpp) of a chain of K categories with
// memory m. Each history mostly stays in its current state (0.7) and spreads the rest
// unevenly, depending on the older states too, so that memory matters; the initial group
// favours the histories that end in state 0. Every group sums to 1.
inline std::vector<double> knownChainParameters(std::uint32_t K, std::uint32_t m) {
    const csm::StateSpace s(K, m);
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

// A chain as the fits return it: the extended transition matrix and initial distribution.
struct ManufacturedChain {
    std::uint32_t K, m;
    Eigen::MatrixXd T;   // D x D
    Eigen::VectorXd pi;  // D

    // One row per year t = 0 ... years - 1: the share of each category.
    Eigen::MatrixXd shares(Eigen::Index years) const {
        Eigen::MatrixXd rows(years, K);
        Eigen::VectorXd p = pi;
        for (Eigen::Index t = 0; t < years; ++t) {
            rows.row(t) = csm::marginal(p, K).transpose();
            p = csm::propagate(T, p);
        }
        return rows;
    }
};

// The chain of knownChainParameters.
inline ManufacturedChain knownChain(std::uint32_t K, std::uint32_t m) {
    const csm::StateSpace s(K, m);
    const std::vector<double> theta = knownChainParameters(K, m);
    return {K, m, csm::extendedTransitionMatrix(theta, K, m),
            Eigen::Map<const Eigen::VectorXd>(theta.data() + s.KD, s.D)};
}

// A three-category chain without memory that mostly stays put, started at (0.7, 0.2, 0.1),
// far from its stationary distribution, so that every parameter is well identified.
inline const Eigen::Matrix3d kSlowChain = (Eigen::Matrix3d() << 0.80, 0.15, 0.05,  //
                                           0.15, 0.70, 0.15,                       //
                                           0.05, 0.15, 0.80)
                                              .finished();

// Its shares, one row per year.
inline Eigen::MatrixXd slowChainShares(Eigen::Index years) {
    Eigen::Vector3d p(0.7, 0.2, 0.1);
    Eigen::MatrixXd rows(years, 3);
    for (Eigen::Index t = 0; t < years; ++t) {
        rows.row(t) = p.transpose();
        p = kSlowChain * p;
    }
    return rows;
}

// Shares rounded to whole percent, as surveys publish them, the last category taking what
// the others leave: no chain fits them exactly, and memory-1 fits of them have many local
// optima, as real series do.
inline Eigen::MatrixXd roundedToPercent(Eigen::MatrixXd rows) {
    const Eigen::Index K = rows.cols();
    rows.leftCols(K - 1) = (rows.leftCols(K - 1).array() * 100.0).round() / 100.0;
    rows.col(K - 1) = 1.0 - rows.leftCols(K - 1).rowwise().sum().array();
    return rows;
}

// The shares (one row per year) as a series of yearly observations from firstYear on, each
// behind the same number of surveys.
inline data::SurveySeries yearlySeries(const Eigen::MatrixXd& rows, double surveys = 100.0, double firstYear = 2000.0) {
    const Eigen::Index years = rows.rows();
    const Eigen::VectorXd times =
        Eigen::VectorXd::LinSpaced(years, firstYear, firstYear + static_cast<double>(years - 1));
    return data::SurveySeries::fromObservations(times, rows, Eigen::VectorXd::Constant(years, surveys));
}

// The known chain's shares over `years` years, 100 surveys each from 2000 on.
inline data::SurveySeries manufacturedSeries(std::uint32_t K, std::uint32_t m, Eigen::Index years) {
    return yearlySeries(knownChain(K, m).shares(years));
}

}  // namespace calyndra::test_support
