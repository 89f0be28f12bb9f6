// The terms of the Markov model's objective that every evaluation shares, written once
// over the number type (double, or first- and second-order AutoDiffNumber) with the
// in-place primitives of auto_diff_number.hpp: the division of a group of parameters by
// its sum with the sum-to-one penalty, the survey-weighted divergence, and the jump
// penalty. The fast sweep (adjoint_objective.cpp), the forward-mode reference
// (forward_objective.cpp) and the estimator's normalisation of a solution (estimator.cpp)
// use them, so a change to a term is one edit and every path keeps the same roundings.
//
//   group g, sum s:  theta_i = x_i / s when s > 0 (a group summing to 0 or less is left
//                    as it is: it has no direction to keep)
//   sum-to-one:      (s - 1)^2, slope 2 (s - 1)
//   divergence:      sum_t w_t sum_(k: o_tk != 0) o_tk ln(o_tk / p_tk)
//   jumps:           lambda theta_i^2 over the jump entries, for lambda > 0 only
//
// Worked example: the group (1.8, 0.2) has s = 2, becomes (0.9, 0.1) and adds (2 - 1)^2 = 1.
#pragma once

#include "csm/auto_diff_number.hpp"
#include "csm/state_space.hpp"

#include <cstddef>
#include <span>

namespace calyndra::csm {

// Writes the sum of the group into sum and divides each entry by it when it is positive.
// The sum is taken in order from +0.
template <class Number>
void normaliseGroup(std::span<Number> group, Number& sum) {
    setZero(sum);
    for (const Number& x : group) {
        addTo(sum, x);
    }
    if (valueOf(sum) > 0.0) {
        for (Number& x : group) {
            divideBy(x, sum);
        }
    }
}

// penalty += (s - 1)^2 for a group sum s; deviation is scratch.
template <class Number>
void addSumPenalty(const Number& sum, Number& deviation, Number& penalty) {
    deviation = sum;
    addConstant(deviation, -1.0);
    addProduct(penalty, deviation, deviation);
}

// slope = 2 (s - 1), the derivative of the sum-to-one penalty.
template <class Number>
void sumPenaltySlope(const Number& sum, Number& slope) {
    slope = sum;
    addConstant(slope, -1.0);
    scaleBy(slope, 2.0);
}

// value += w_t sum over k with o_tk != 0 of o_tk ln(o_tk / p_tk), year by year for the N
// years of the observed shares o and the model's marginals p (both K x N, column-major),
// each year's sum taken in divergence (scratch) from +0 in order of k.
template <class Number>
void addDivergence(std::size_t K, std::size_t N, std::span<const double> observed, std::span<const double> weights,
                   std::span<const Number> marginals, Number& divergence, Number& value) {
    for (std::size_t t = 0; t < N; ++t) {
        setZero(divergence);
        for (std::size_t k = 0; k < K; ++k) {
            const double o = observed[t * K + k];
            if (o != 0.0) {
                addScaledLogRatio(divergence, o, o, marginals[t * K + k]);
            }
        }
        addScaled(value, weights[t], divergence);
    }
}

// value += lambda theta_i^2 over the jump entries of theta (StateSpace::forEachJump), in
// their order; nothing unless lambda > 0.
template <class Number>
void addJumpPenalty(const StateSpace& s, double lambda, std::span<const Number> theta, Number& value) {
    if (lambda > 0.0) {
        s.forEachJump([&](std::size_t i) { addScaledProduct(value, lambda, theta[i], theta[i]); });
    }
}

}  // namespace calyndra::csm
