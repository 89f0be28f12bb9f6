// Survey series drawn from a chain whose share path is known, so that a fit's bounds can be
// checked against the truth: multinomial survey noise of each observation's own size, at
// the observation years of a design (gaps allowed), from a seed that fixes every draw.
#pragma once

#include "data/survey_series.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <random>
#include <vector>

namespace calyndra::calibration {

using SimulationEngine = std::mt19937_64;

// A chain as the fits return it: K categories, memory m, the D x D extended transition
// matrix (column-stochastic) and the initial distribution over the D extended states.
struct KnownChain {
    std::uint32_t K = 0;
    std::uint32_t m = 0;
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
};

// A memory-0 chain from its K x K column-stochastic matrix and initial shares.
KnownChain memorylessChain(const Eigen::MatrixXd& T, const Eigen::VectorXd& pi);

// When and how large the surveys are: whole observation years, increasing (gaps allowed),
// and the survey count of each.
struct SurveyDesign {
    std::vector<double> years;
    std::vector<double> surveys;

    // Grid column (years since the first) of each observation.
    std::vector<Eigen::Index> columns() const;
    // Years from the first observation through the last.
    Eigen::Index span() const;
};

// The chain's shares in `periods` consecutive years from its initial year (K x periods).
Eigen::MatrixXd sharePath(const KnownChain& chain, Eigen::Index periods);

// One survey series: at each observation year, the shares of floor(surveys) multinomial
// draws from the path's shares in that year's column (a count below 1 keeps the true
// shares and weighs nothing). Throws DataException when the path is shorter than the design.
data::SurveySeries simulateSeries(const Eigen::MatrixXd& path, const SurveyDesign& design, SimulationEngine& engine);

// The engine of series `index` of a study seeded with `seed`: each series has a stream of
// its own, so a series does not depend on which thread draws it or on the others.
SimulationEngine seriesEngine(std::uint64_t seed, std::uint64_t index);

}  // namespace calyndra::calibration
