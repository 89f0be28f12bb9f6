// The Markov model's objective by one sweep written once over the number type: the value
// by propagation over the K non-zeros of each column of T, the gradient by one reverse
// sweep over the years. In doubles it is CSMObjectiveFunction::evaluate; on first-order
// numbers (forward over reverse) it gives evaluateSecondOrder's Hessian rows. The
// forward-mode evaluateReference computes the same function and is what both are tested
// against. Cost per evaluation in doubles: about N K D multiply-adds for the value and
// twice that for the gradient, against N D^2 P for forward mode, because the adjoint of f
// is one number where forward mode carries P.
//
// Value: the same additions in the same order as the reference, so bit-identical for a
// finite x (the reference's dense product adds only exact zeros besides these terms).
// Gradient: with pi_t stored by the forward pass, the adjoint of pi_t is
//   bar pi_t(e) = bar p_t(e mod K) + sum_j T(succ(e, j), e) bar pi_(t+1)(succ(e, j)),
// bar p_tk = -w_t o_tk / p_tk (shifted by w_t when that changes nothing, see
// backPropagate), and bar T(succ(q, j), q) gathers bar pi_t(succ(q, j)) pi_(t-1)(q) over
// the years. Through the normalisation theta_i = x_i / s of a group,
// df/dx_i = (bar theta_i - sum_j bar theta_j theta_j) / s + 2 (s - 1).
#pragma once

#include "csm/auto_diff_number.hpp"
#include "csm/state_space.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace calyndra::csm {

// Number is double (the optimizer's value and gradient, in arrays sized once, so that
// evaluations allocate nothing) or AutoDiffNumber<double> (Hessian rows, see
// adjointSecondOrder). Where the two round the same quantity differently, each keeps its
// own sequence (adjoint_objective.cpp): the doubles decide the optimizer's path, the
// numbers the Hessian and so the bounds.
template <class Number>
class AdjointObjective {
public:
    // Sizes every array once.
    AdjointObjective(const StateSpace& space, std::uint32_t N);

    // f(x) over the observed shares (K x N, column-major) and weights (N) with the jump
    // weight lambda; with a non-empty gradient (P entries) also df/dx. On numbers, x is
    // seeded as the P variables, so that f carries its gradient and gradient[i] row i of
    // the Hessian. The caller checks the sizes and that x is finite.
    Number evaluate(std::span<const double> x, std::span<const double> observed, std::span<const double> weights,
                    double lambda, std::span<Number> gradient);

private:
    void backPropagate(std::span<const double> observed, std::span<const double> weights, double lambda,
                       std::span<Number> gradient);

    StateSpace space_;
    std::uint32_t N_;
    std::vector<Number> theta_;            // P: x with each group divided by its sum
    std::vector<Number> groupSums_;        // D + 1: the sums s_g, transition groups then the initial one
    std::vector<Number> extended_;         // N x D: pi_t at t*D
    std::vector<Number> marginals_;        // N x K: marginal(pi_t) at t*K
    std::vector<Number> thetaAdjoint_;     // P: df/dtheta
    std::vector<Number> adjoint_;          // D: df/dpi_t of the year being swept
    std::vector<Number> previousAdjoint_;  // D: df/dpi_(t-1) being gathered
};

extern template class AdjointObjective<double>;
extern template class AdjointObjective<AutoDiffNumber<double>>;

// The Hessian by forward over reverse: the sweep on first-order numbers seeded with the P
// parameters, so that gradient entry i, a first-order number, carries row i of the
// Hessian. Returns f with its (forward-mode) gradient and writes entry i into
// hessianRows[i] (P entries). About P times the cost of a gradient, against P^2 times a
// dense value for the nested forward mode; allocates its numbers per call.
AutoDiffNumber<double> adjointSecondOrder(const StateSpace& space, std::uint32_t N, std::span<const double> x,
                                          std::span<const double> observed, std::span<const double> weights,
                                          double lambda, std::span<AutoDiffNumber<double>> hessianRows);

}  // namespace calyndra::csm
