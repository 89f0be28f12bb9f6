// The objective's kernel: the chain run forward over consecutive years with derivatives.
// Everything the objective and the extrapolation spend their time on goes through
// propagateYears, so a faster kernel (sparse columns, reverse mode) replaces this one
// function; state_space.hpp's dense propagate stays as the reference it is tested against.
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

}  // namespace calyndra::csm
