// The chain run forward over consecutive years: propagateYears, the dense product over
// any number type (the reference, and the bounds' derivative-carrying propagation), and
// propagateSparse, which touches only the K non-zeros of each column of T.
#pragma once

#include "csm/state_space.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace calyndra::csm {

// Given pi_0 in extended[0, D) and its marginal in marginals[0, K), writes for t = 1 ...
// count-1 the distribution pi_t = T pi_(t-1) into extended[t D, (t+1) D) and its marginal
// over categories into marginals[t K, (t+1) K). T is D x D, column-major.
//
// Cost: count - 1 dense D x D products, each multiply-add carrying every derivative of
// its operands (P of them for first-order numbers, P^2 for second-order ones).
template <class Number>
void propagateYears(std::span<const Number> T, std::uint32_t K, std::uint32_t D, std::size_t count,
                    std::span<Number> extended, std::span<Number> marginals) {
    numerics::check(extended.size() >= count * D && marginals.size() >= count * K);
    for (std::size_t t = 1; t < count; ++t) {
        const std::span<const Number> previous = extended.subspan((t - 1) * D, D);
        const std::span<Number> current = extended.subspan(t * D, D);
        propagate<Number>(T, previous, current);
        marginal<Number>(current, K, marginals.subspan(t * K, K));
    }
}

// out = T pi over T's non-zeros only. T is given by its transition entries in the layout
// of theta (columns[j + K q] = T(succ(q, j), q), D = K * Km of them per K); column q adds
// into rows K (q mod Km) ... K (q mod Km) + K - 1. Every row sums its terms in order of q,
// as the dense product does, and the dense product's other terms are exact zeros, so for
// a finite pi the result is the dense one bit for bit. out must not overlap pi.
template <class Number>
void propagateSparse(std::span<const Number> columns, std::uint32_t K, std::uint32_t Km, std::span<const Number> pi,
                     std::span<Number> out) {
    const std::size_t D = pi.size();
    for (std::size_t r = 0; r < D; ++r) {
        setZero(out[r]);
    }
    for (std::size_t q = 0; q < D; ++q) {
        const std::size_t row = static_cast<std::size_t>(K) * (q % Km);
        const std::size_t entry = static_cast<std::size_t>(K) * q;
        for (std::size_t j = 0; j < K; ++j) {
            addProduct(out[row + j], columns[entry + j], pi[q]);
        }
    }
}

}  // namespace calyndra::csm
