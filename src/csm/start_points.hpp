// The starting points of the global fit's local runs.
#pragma once

#include "csm/estimator.hpp"
#include "csm/objective.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace calyndra::csm {

// The random starting vector of start `index` (>= 1) for `seed`.
std::vector<double> randomStart(const CSMEstimator& estimator, std::uint64_t seed, std::uint32_t index);

// The parameters of a chain of memory `from` as a chain of memory `to` >= `from` on K
// categories that moves the shares exactly alike: history e takes the transition group of
// its `from` + 1 most recent states (e mod K^(from+1)), and each initial share is spread
// evenly over the K^(to-from) histories that extend it into the past.
std::vector<double> embedInMemory(std::span<const double> theta, std::uint32_t K, std::uint32_t from, std::uint32_t to);

// The memory-0 transition groups (K x K, theta's layout) that best carry each observed
// year's shares into the next observed year's, p_(t+1) ~ T p_t, in the survey-weighted
// divergence of the objective (weights of the later year): a convex problem, taken by its
// EM iteration from halfway between staying put and uniform for at most 2000 steps (where
// the shares barely move it then stops a percent or so short, which a start can afford).
// Pairs of consecutive observed years (positive survey counts) only; empty without any.
std::optional<std::vector<double>> oneStepTransitions(const CSMObjectiveFunction& objective);

}  // namespace calyndra::csm
