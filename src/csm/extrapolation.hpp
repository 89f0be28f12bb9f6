// Extrapolation of a fitted Markov chain: the distribution over the K categories in each
// of J consecutive periods from grid year 0 on, under one transition matrix, a sequence
// of them (regimes), or the chain of a fit's parameters.
//
// Column 0 is marginal(pi_0); column t is marginal(pi_t) with pi_t = M pi_(t-1), M being
// the matrix of the regime that governs period t. Worked example, K = 2, m = 0, the swap
// matrix [[0, 1], [1, 0]] and pi_0 = (0.8, 0.2): the columns alternate (0.8, 0.2),
// (0.2, 0.8), (0.8, 0.2), ...
#pragma once

#include "csm/state_space.hpp"

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <span>

namespace calyndra::csm {

// E (K x J, sized by the caller; J = E.cols()) receives the extrapolated distributions.
// matrices[r] (each D x D, D = pi0.size()) governs periods[r] consecutive columns: regime 0
// columns 0 ... periods[0] - 1, regime 1 the next periods[1], and the last regime every
// column after that, whatever its count (which must still not be 0).
//
// Throws std::domain_error: "Condition not met" without matrices or when the columns reach
// a regime whose count is 0, and checkEquals' message when the counts are not one per
// matrix or the sizes disagree. Everything is checked before E is written. J = 0 writes
// nothing.
void extrapolateRegimes(std::span<const Eigen::MatrixXd> matrices, std::span<const std::uint64_t> periods,
                        const Eigen::VectorXd& pi0, Eigen::MatrixXd& E);

// extrapolateRegimes with the single matrix T for every period.
void extrapolate(const Eigen::MatrixXd& T, const Eigen::VectorXd& pi0, Eigen::MatrixXd& E);

// The same for the chain of a fit's parameters theta (P values over s; chainParameters),
// run over its transition entries without a dense matrix: the numbers of extrapolate over
// chainFromParameters' T and pi, bit for bit. E must have K rows (checkEquals).
void extrapolate(std::span<const double> theta, const StateSpace& s, Eigen::MatrixXd& E);

}  // namespace calyndra::csm
