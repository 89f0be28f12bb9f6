// Bounds from the posterior of the chain: the fit error f is the multinomial negative
// log-likelihood up to a constant, so exp(-f) times a Dirichlet(alpha) prior on every group
// (each transition row and the initial distribution) is the posterior of the parameters,
// and the level's central interval of each share over draws from it is a credible
// interval. Where the shares leave the chain unidentified (memory, few years) the draws
// spread along the fits that are about as good instead of keeping to the region around
// the best one, weighted by how well they fit and how much of the parameter space they
// take up.
//
// The draws come from an adaptive random-walk Metropolis sampler in the softmax
// coordinates of each group (the prior's density there carries the Jacobian, prod x_j):
// a burn-in that starts at the fit and adapts the proposal's covariance and scale towards
// an acceptance of about a quarter, then a fixed proposal whose chain is thinned. The same
// fit and options give the same draws.
#pragma once

#include "csm/chain_model.hpp"

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace calyndra::csm {

struct PosteriorOptions {
    std::uint32_t draws = 2000;  // paths kept
    // Memory 1 of three categories needs this many steps to settle and to mix: a tenth of
    // them gave bounds a few points shorter.
    std::uint32_t thin = 50;        // sampler steps per path kept
    std::uint32_t burnIn = 100000;  // steps before the first, adapting the proposal
    // alpha of the Dirichlet prior of every group: Jeffreys' 1/2, which pulls a transition
    // near 0 away from it less than the flat prior (1) does.
    double priorWeight = 0.5;
    std::uint64_t seed = 42;
};

struct PosteriorPaths {
    std::vector<Eigen::MatrixXd> shares;  // one K x periods path per draw
    double acceptance = 0.0;              // of the steps after the burn-in
};

// Draws the posterior of the fit's chain and its share paths over `periods` periods from
// grid year 0. The survey counts set the likelihood's scale. Throws std::invalid_argument
// without draws or steps, or where the fit's own fit error is not finite.
PosteriorPaths posteriorPaths(ChainFit& fit, std::uint64_t periods, const PosteriorOptions& options = {});

}  // namespace calyndra::csm
