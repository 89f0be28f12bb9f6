// Parametric Bayesian bootstrap of a SurveySeries: for each time, a "true" distribution is
// drawn from the Dirichlet posterior of the observed shares under a uniform prior, and a
// survey of the same size is simulated from it (Dirichlet-multinomial). All draws come
// from the caller's MT19937 in a fixed order, so a fixed seed gives identical resamples.
//
// Known weak spot: the cost of one resample is linear in the survey sizes, so counts are
// validated and capped before anything is drawn.
#pragma once

#include "data/survey_series.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <random>

namespace calyndra::data {

using BootstrapEngine = std::mt19937;

// Largest survey count the bootstrap accepts. A resample costs one alias draw per
// surveyed unit, about 10 ns; ten million units per time already take a tenth of a
// second per time and iteration, and a hundred iterations over fifteen such times take
// minutes. Larger counts are certainly not survey sizes.
inline constexpr double kMaxBootstrapSurveyCount = 1.0e7;

// Largest number of simulated survey answers one bootstrap may draw: the iterations times
// the survey counts (each rounded down), added over the times. Measured with the fits of
// their replicates, 20 resamples of 15 counts of 1e6 (3e8 answers) add 7 seconds, so the
// cap bounds a bootstrap to about half a minute of resampling; the examples' bootstraps
// draw a few hundred thousand, a thousand iterations over them about 1.3e7.
inline constexpr double kMaxBootstrapDraws = 1.0e9;

// Rejects, with a DataException, a bootstrap of `iterations` resamples of the series that
// would draw more than kMaxBootstrapDraws answers. For counts that
// checkBootstrapSurveyCounts accepts.
void checkBootstrapWork(const SurveySeries& series, std::uint64_t iterations);

// Rejects, with a DataException naming the index, a survey count that is negative, not a
// number, infinite or above kMaxBootstrapSurveyCount. Called before any draw.
void checkBootstrapSurveyCounts(const SurveySeries& series);

// A copy of `source` whose distribution t is resampled from floor(nbrSurveys[t]) draws.
SurveySeries bootstrapResample(BootstrapEngine& engine, const SurveySeries& source);

// Writes into `out` the shares of n draws from a Dirichlet-multinomial centred on `p`.
// n = 0 copies p unchanged and K = 1 gives share 1; neither draws anything.
void resampleDistribution(BootstrapEngine& engine, const Eigen::Ref<const Eigen::VectorXd>& p, std::uint64_t n,
                          Eigen::Ref<Eigen::VectorXd> out);

// The shares of n draws (n >= 1) from the categories with probabilities q (the alias
// method, one uniform column and one uniform test per draw).
void drawSurvey(BootstrapEngine& engine, const Eigen::Ref<const Eigen::VectorXd>& q, std::uint64_t n,
                Eigen::Ref<Eigen::VectorXd> out);

// Parametric bootstrap: a copy of `source` whose distribution t is one survey of
// floor(nbrSurveys[t]) draws from `fitted` column t (K x T, a model's shares at the
// observation times). The sampling noise is counted once, as the fit's likelihood has it;
// a time without surveys keeps its observed shares, and K = 1 gives share 1.
SurveySeries parametricResample(BootstrapEngine& engine, const SurveySeries& source,
                                const Eigen::Ref<const Eigen::MatrixXd>& fitted);

// One draw from Dirichlet(alphas): K gamma variates of shape alpha_k, normalised.
Eigen::VectorXd sampleDirichlet(const Eigen::Ref<const Eigen::VectorXd>& alphas, BootstrapEngine& engine);

}  // namespace calyndra::data
