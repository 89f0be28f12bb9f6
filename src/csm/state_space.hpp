// The Markov model's state space with memory: extended states, the successor rule, the
// parameter layout (its groups and jump entries), the extended and compact transition
// matrices, the chain of normalised parameters and the marginal over categories. Written
// once over the number type (double or AutoDiffNumber) on contiguous column-major storage,
// with Eigen overloads for doubles.
// Propagation over T is propagation_kernel.hpp's; propagate below is its Eigen form.
//
// An extended state is a history (s_0, ..., s_m) of base states, s_0 the current one,
// with index e = s_0 + s_1 K + ... + s_m K^m. Moving to base state j drops the oldest
// digit and shifts the rest up: succ(e, j) = j + K (e mod K^m). The parameter vector
// theta holds D transition groups of K entries, theta[j + K e] being the probability of
// next state j from extended state e, then the initial group of D entries.
//
// Worked example, K = 2, m = 1 (D = 4): e = 1 is (current 1, previous 0); succ(1, 0) =
// 0 + 2 (1 mod 2) = 2, the history (0, 1). Column 1 of T holds theta[2], theta[3] in
// rows 2 and 3, and marginal(pi) = (pi0 + pi2, pi1 + pi3).
#pragma once

#include "csm/auto_diff_number.hpp"
#include "csm/csm_params.hpp"
#include "numerics/check.hpp"

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace calyndra::csm {

// The sizes of one state space, validated against the model-size caps.
struct StateSpace {
    std::uint32_t K;   // base states (categories)
    std::uint32_t m;   // memory
    std::uint32_t D;   // K^(m+1) extended states
    std::uint32_t Km;  // K^m, the number of histories behind the current state
    std::uint32_t KD;  // K * D transition parameters, the offset of the initial group
    std::uint32_t P;   // KD + D parameters

    // Throws DataException for a state space beyond the caps (csm_params.hpp) and
    // std::invalid_argument for K = 0, which has no states at all.
    StateSpace(std::uint32_t K, std::uint32_t m);

    // The extended state after moving to base state j from extended state e.
    std::uint32_t successor(std::uint32_t e, std::uint32_t j) const { return j + K * (e % Km); }
    // Position of T(r, c) in column-major storage.
    std::size_t at(std::uint32_t r, std::uint32_t c) const {
        return static_cast<std::size_t>(r) + static_cast<std::size_t>(D) * c;
    }

    // Group g of theta (g = 0 ... D), the entries divided by their sum: the K transition
    // entries of extended state g for g < D, the D entries of the initial distribution for
    // g = D. Both start at K g.
    template <class T>
    std::span<T> group(std::span<T> theta, std::uint32_t g) const {
        return theta.subspan(static_cast<std::size_t>(K) * g, g < D ? K : D);
    }

    // Calls f(i) for each transition entry i = j + K e that jumps two or more categories
    // (isJump(e mod K, j)), in order of e, then j.
    template <class F>
    void forEachJump(F&& f) const {
        for (std::uint32_t e = 0; e < D; ++e) {
            for (std::uint32_t j = 0; j < K; ++j) {
                if (isJump(e % K, j)) {
                    f(j + static_cast<std::size_t>(K) * e);
                }
            }
        }
    }
};

// Writes theta's K*D transition entries into T (D x D, column-major): T(i mod D, i div K)
// = theta[i], which is T(succ(e, j), e) = theta[j + K e]. The other elements are left as
// they are, so T must start as zeros; the objective's workspace relies on this to write
// only these positions at each evaluation. For m = 0 it is a copy of the first K^2 entries.
template <class Number>
void extendedTransitionMatrix(std::span<const Number> theta, std::uint32_t K, std::uint32_t m, std::span<Number> T) {
    const StateSpace s(K, m);
    numerics::check(theta.size() >= s.KD);
    numerics::checkEquals(static_cast<std::size_t>(s.D) * s.D, T.size());
    for (std::uint32_t i = 0; i < s.KD; ++i) {
        T[s.at(i % s.D, i / K)] = theta[i];
    }
}

// The inverse read: theta[i] = T(i mod D, i div K) for the K*D transition entries.
template <class Number>
void transitionParameters(std::span<const Number> T, std::uint32_t K, std::uint32_t m, std::span<Number> theta) {
    const StateSpace s(K, m);
    numerics::checkEquals(static_cast<std::size_t>(s.D) * s.D, T.size());
    numerics::check(theta.size() >= s.KD);
    for (std::uint32_t i = 0; i < s.KD; ++i) {
        theta[i] = T[s.at(i % s.D, i / K)];
    }
}

// The compact K x D matrix C (column-major) shown to the user: C(j, e) = T(succ(e, j), e),
// the distribution of the next base state from extended state e. For m = 0 it is T.
template <class Number>
void compactTransitionMatrix(std::span<const Number> T, std::uint32_t K, std::uint32_t m, std::span<Number> C) {
    const StateSpace s(K, m);
    numerics::checkEquals(static_cast<std::size_t>(s.D) * s.D, T.size());
    numerics::checkEquals(static_cast<std::size_t>(s.KD), C.size());
    for (std::uint32_t e = 0; e < s.D; ++e) {
        for (std::uint32_t j = 0; j < K; ++j) {
            C[j + static_cast<std::size_t>(K) * e] = T[s.at(s.successor(e, j), e)];
        }
    }
}

// p(k) = sum over e with e mod K = k of pi(e), added in order of e: the distribution over
// the current base state, every older state summed out.
template <class Number>
void marginal(std::span<const Number> pi, std::uint32_t K, std::span<Number> p) {
    numerics::checkEquals(static_cast<std::size_t>(K), p.size());
    numerics::check(K > 0 || pi.empty());
    for (auto& x : p) {
        setZero(x);
    }
    for (std::size_t e = 0; e < pi.size(); ++e) {
        addTo(p[e % K], pi[e]);
    }
}

// The same operations on Eigen's doubles, for estimation output and extrapolation;
// propagate is propagateDense (propagation_kernel.hpp).
Eigen::MatrixXd extendedTransitionMatrix(std::span<const double> theta, std::uint32_t K, std::uint32_t m);
Eigen::VectorXd transitionParameters(const Eigen::MatrixXd& T, std::uint32_t K, std::uint32_t m);
Eigen::MatrixXd compactTransitionMatrix(const Eigen::MatrixXd& T, std::uint32_t K, std::uint32_t m);
Eigen::VectorXd propagate(const Eigen::MatrixXd& T, const Eigen::VectorXd& pi);
Eigen::VectorXd marginal(const Eigen::VectorXd& pi, std::uint32_t K);

// The chain of a normalised parameter vector theta (P values) in theta's own layout: its
// T's transition entries, then pi. Each transition group is divided by its sum as a column
// of the dense T, pi by its sum, so that the chain's numbers are the ones extrapolation,
// bounds and display have always had. theta must hold P values (checkEquals).
std::vector<double> chainParameters(std::span<const double> theta, const StateSpace& s);

}  // namespace calyndra::csm
