// The chain run forward, the one seam every propagation of a distribution goes through:
// one year by the dense product (propagateDense, the plain reference) or over the K
// non-zeros of each column of T (propagateSparse, what the fast objective, the bounds and
// the extrapolation run), consecutive years by one loop (propagateYearsBy, with
// propagateYears and propagateYearsSparse its two common forms), and a long run of years
// in windows of a fixed number of distributions (propagateInWindows). Written once over
// the number type (double or AutoDiffNumber).
#pragma once

#include "csm/state_space.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace calyndra::csm {

// out = T pi, the full dense product over all D rows and columns: out(r) = sum over q of
// T(r, q) pi(q), each sum taken in order of q. This is the plain reference propagation;
// out must not overlap pi.
template <class Number>
void propagateDense(std::span<const Number> T, std::span<const Number> pi, std::span<Number> out) {
    const std::size_t D = pi.size();
    numerics::checkEquals(D * D, T.size());
    numerics::checkEquals(D, out.size());
    if (D > 0 && out.data() == pi.data()) {
        throw std::invalid_argument("propagate: the output overlaps the input distribution");
    }
    for (std::size_t r = 0; r < D; ++r) {
        setZero(out[r]);
    }
    for (std::size_t q = 0; q < D; ++q) {
        for (std::size_t r = 0; r < D; ++r) {
            addProduct(out[r], T[r + D * q], pi[q]);
        }
    }
}

// out = T pi over T's non-zeros only. T is given by its transition entries in the layout
// of theta (columns[j + K q] = T(succ(q, j), q), D = K * Km of them per K); column q adds
// into rows K (q mod Km) ... K (q mod Km) + K - 1. Every row sums its terms in order of q,
// as the dense product does, and the dense product's other terms are exact zeros, so for
// a finite pi the result is the dense one bit for bit: each sum starts at +0, so it is
// never -0, and adding a zero leaves it as it is. The same holds for the derivatives of
// numbers. out must not overlap pi.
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

// Given pi_0 in extended[0, D) and its marginal in marginals[0, K), writes for t = 1 ...
// count-1 the distribution pi_t = step(pi_(t-1)) into extended[t D, (t+1) D) and its
// marginal over categories into marginals[t K, (t+1) K). step(previous, current) writes
// one year, previous and current spans of D numbers.
template <class Number, class Step>
void propagateYearsBy(std::uint32_t K, std::size_t D, std::size_t count, std::span<Number> extended,
                      std::span<Number> marginals, Step&& step) {
    numerics::check(extended.size() >= count * D && marginals.size() >= count * K);
    for (std::size_t t = 1; t < count; ++t) {
        const std::span<const Number> previous = extended.subspan((t - 1) * D, D);
        const std::span<Number> current = extended.subspan(t * D, D);
        step(previous, current);
        marginal<Number>(current, K, marginals.subspan(t * K, K));
    }
}

// The years by the dense product, T D x D, column-major.
//
// Cost: count - 1 dense D x D products, each multiply-add carrying every derivative of
// its operands (P of them for first-order numbers, P^2 for second-order ones).
template <class Number>
void propagateYears(std::span<const Number> T, std::uint32_t K, std::uint32_t D, std::size_t count,
                    std::span<Number> extended, std::span<Number> marginals) {
    propagateYearsBy<Number>(K, D, count, extended, marginals,
                             [&](std::span<const Number> previous, std::span<Number> current) {
                                 propagateDense<Number>(T, previous, current);
                             });
}

// The same years over T's non-zeros (columns as for propagateSparse, D = K * Km): the
// dense result bit for bit for a finite pi_0, at K D multiply-adds per year instead of
// D^2. With pollEachYear, numerics::checkpoint() runs before each year: a year of numbers
// that carry P derivatives each is long enough at high memory to be worth a poll.
template <class Number>
void propagateYearsSparse(std::span<const Number> columns, std::uint32_t K, std::uint32_t Km, std::size_t count,
                          std::span<Number> extended, std::span<Number> marginals, bool pollEachYear = false) {
    propagateYearsBy<Number>(K, static_cast<std::size_t>(K) * Km, count, extended, marginals,
                             [&](std::span<const Number> previous, std::span<Number> current) {
                                 if (pollEachYear) {
                                     numerics::checkpoint();
                                 }
                                 propagateSparse<Number>(columns, K, Km, previous, current);
                             });
}

// Carries the distribution in block 0 of window (W + 1 blocks of D numbers) through the
// periods from ... to - 1, at most W of them per pass, so that a long run needs no more
// than the window: pass(first, n, blocks) fills blocks 1 ... n of the n + 1 it is given
// with periods first ... first + n - 1, and block n becomes block 0 of the next pass.
template <class Number, class Pass>
void propagateInWindows(std::size_t from, std::size_t to, std::size_t D, std::span<Number> window, Pass&& pass) {
    const std::size_t W = window.size() / D - 1;
    while (from < to) {
        const std::size_t n = std::min(W, to - from);
        pass(from, n, window.first((n + 1) * D));
        std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(n * D), D, window.begin());
        from += n;
    }
}

}  // namespace calyndra::csm
