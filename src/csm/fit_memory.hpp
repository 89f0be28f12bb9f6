// What one fit of the Markov model allocates, counted for the memory guard: the arrays of
// its objective, the optimizer's dense work, the second-order numbers of a Hessian, the
// P x P matrices of a covariance or a Newton step, and the window of the analytic bounds,
// each derivative array with the heap block behind it.
//
// The count is an upper bound of the heap's peak (tests/csm/fit_memory_test.cpp); two
// observations 999,999 years apart (K = 2) count 481 MiB and peak at 445 MiB of resident
// memory. It leaves out the caller's copy of the series, the result (K x periods, which
// grows with the asked periods only) and the bootstrap's stored replicates, which have a
// budget of their own.
#pragma once

#include "csm/memory_budgets.hpp"
#include "csm/state_space.hpp"

#include <cstddef>
#include <cstdint>

namespace calyndra::csm {

// Periods per window for windowDoubles: at least 2 (block 0 carries the last distribution
// of the window before).
std::size_t boundsWindowBlocks(const StateSpace& s, std::size_t windowDoubles);

// What the window of kBoundsWindowDoubles for `periods` periods really takes: its numbers
// with their shells and heap blocks, G, Sigma G and the standard errors.
double boundsWindowBytes(const StateSpace& s, std::uint64_t periods);

// Bytes of one first-order number with n derivatives: the number and, for n > 0, the heap
// block of its array (the request with the allocator's header, rounded up to 16 bytes).
std::size_t firstOrderNumberBytes(std::size_t derivatives);

struct FitMemory {
    // One objective: its year grid while it is built, the observed shares and weights, the
    // adjoint sweep's arrays and the workspace (with its derivative arrays for the bounds).
    double objective = 0.0;
    // The largest of the phases that follow one another within a fit: the optimizer's dense
    // work; the second-order numbers and rows of one Hessian; the P x P matrices of its
    // pseudo-inverse or eigen-decomposition; the covariance with the bounds window.
    double phase = 0.0;

    // One objective through its fit and bounds, at its peak.
    double fit() const { return objective + phase; }
};

// The count for a model over N years, bounded over `periods` periods (the largest window
// when they are not known yet).
FitMemory fitMemory(const StateSpace& s, std::uint32_t N, std::uint64_t periods = UINT64_MAX);

// Throws DataException "Memory length m with K categories over N years needs about X MiB of
// working memory, more than the 512 MiB allowed" when `bytes` exceed kWorkspaceBudgetBytes.
void checkFitMemory(const StateSpace& s, std::uint32_t N, double bytes);

// Fits with objectives of their own (the global fit's random starts, the bootstrap's
// replicates) that may run side by side beside the call's own objective within the budget:
// at least 1, at most `threads`.
unsigned parallelFitsWithinBudget(const StateSpace& s, std::uint32_t N, std::uint64_t periods, unsigned threads);

}  // namespace calyndra::csm
