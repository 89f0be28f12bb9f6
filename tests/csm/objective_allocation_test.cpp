// Counts heap allocations around objective evaluations: once the workspace numbers have
// reached their size, an evaluation must allocate nothing. Global operator new is
// replaced for this whole program, so this test lives in a file of its own.
#include "csm/objective.hpp"

#include "data/survey_series.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free; once inlined next to a new-expression GCC
// takes free for a mismatch with operator new, which it is not here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace calyndra::csm {
namespace {

TEST(CSMObjectiveAllocations, RepeatedEvaluationsAllocateNothing) {
    // K = 3, m = 1 over four years with a gap: every kind of number in the workspace.
    Eigen::VectorXd times(3), counts(3);
    times << 2000, 2001, 2003;
    counts << 10, 20, 30;
    Eigen::MatrixXd rows(3, 3);
    rows << 0.5, 0.3, 0.2, 0.4, 0.4, 0.2, 0.3, 0.3, 0.4;
    std::vector<std::uint64_t> yearIndex;
    const data::SurveySeries grid =
        data::toYearGrid(data::SurveySeries::fromObservations(times, rows, counts), yearIndex);
    CSMObjectiveFunction objective(grid, CSMParams(1, 1.0, 0, 0.5));

    std::vector<double> x(objective.P(), 0.3), gradient(objective.P());
    std::vector<FirstOrderNumber> extended(6 * objective.D()), marginals(6 * objective.K());
    objective.evaluate(x, gradient);
    objective.evaluateReference(x, gradient);
    objective.setParameters(x, true);
    objective.propagateDistributions(6, extended, marginals);

    const long before = allocations.load();
    for (std::size_t i = 0; i < 3; ++i) {
        x[i] += 0.1;
        objective.evaluate(x, gradient);
        objective.evaluate(x, {});
        objective.evaluate(x, gradient);
        objective.evaluateReference(x, gradient);
        objective.evaluateReference(x, {});
    }
    EXPECT_EQ(allocations.load() - before, 0);

    objective.setParameters(x, true);  // returns its penalty by value, a copy for the caller
    const long beforePropagation = allocations.load();
    objective.propagateDistributions(6, extended, marginals);
    EXPECT_EQ(allocations.load() - beforePropagation, 0);
}

}  // namespace
}  // namespace calyndra::csm
