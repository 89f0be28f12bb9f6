// CSMParams: how a caller configures the cross-sectional Markov model (memory, jump bound,
// number of categories, regularisation), and the sizes of the model's state space.
#pragma once

#include "csm/memory_budgets.hpp"

#include <cstdint>

namespace calyndra::csm {

// Longest memory accepted. For K >= 2 the parameter cap already stops at 9 (K = 2,
// m = 9 gives P = 3072; m = 10 gives 6144); for K = 1 memory changes nothing, but a fit
// without a guess nests one lower-memory fit per level, so the cap bounds that too.
inline constexpr std::uint32_t kMaxMemory = 9;

struct CSMParams {
    std::uint32_t memory = 0;                 // m: earlier periods the next state depends on
    double transitionProbabilityBound = 1.0;  // upper bound of jump probabilities (m = 0 only)
    std::uint32_t dimension = 0;              // K; 0 takes K from the observed data
    double lambda = 0.0;                      // weight of the penalty on jump probabilities

    // Validates in this order: the bound in [0, 1] and lambda >= 0 (std::out_of_range), a
    // bound below 1 only without memory (std::domain_error). NaN passes these, as plain
    // comparisons do. Then, as input errors (DataException): a memory above kMaxMemory,
    // and, when K is given, a state space beyond kMaxParameterCount.
    CSMParams(std::uint32_t memory, double transitionProbabilityBound, std::uint32_t dimension, double lambda);

    // A copy with K set (validated as above); used when K comes from the data.
    CSMParams withDimension(std::uint32_t K) const;
    // A copy with another memory and the other fields unchanged (validated as above).
    CSMParams withMemory(std::uint32_t m) const;

    // D = K^(m+1), K*D and P = K*D + D for this record's K and m.
    std::uint32_t extendedDimension() const;
    std::uint32_t transitionParameterCount() const;
    std::uint32_t parameterCount() const;
};

// D = K^(m+1): the number of extended states (histories of m + 1 base states). Throws
// DataException when m > kMaxMemory or the parameter count would exceed
// kMaxParameterCount; never overflows, whatever K and m are. K = 0 gives 0.
std::uint32_t extendedDimension(std::uint32_t K, std::uint32_t m);

// P = K^(m+1) * (K+1): D transition groups of K entries, then the initial group of D.
// Same checks as extendedDimension.
std::uint32_t parameterCount(std::uint32_t K, std::uint32_t m);

// True for a jump: current and next base state at least two categories apart.
constexpr bool isJump(std::uint32_t from, std::uint32_t to) { return from >= to + 2 || to >= from + 2; }

}  // namespace calyndra::csm
