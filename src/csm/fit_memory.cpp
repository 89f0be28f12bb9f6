#include "csm/fit_memory.hpp"

#include "csm/objective.hpp"
#include "numerics/check.hpp"

#include <algorithm>
#include <cmath>

namespace calyndra::csm {

namespace {

constexpr double kDouble = sizeof(double);

}  // namespace

std::size_t firstOrderNumberBytes(std::size_t derivatives) {
    constexpr std::size_t header = 2 * sizeof(void*);
    const std::size_t block = derivatives == 0 ? 0 : (derivatives * sizeof(double) + header + 15) / 16 * 16;
    return sizeof(FirstOrderNumber) + block;
}

std::size_t boundsWindowBlocks(const StateSpace& s, std::size_t windowDoubles) {
    const std::size_t perPeriod = (static_cast<std::size_t>(s.D) + s.K) * (s.P + 1) + std::size_t{2} * s.K * s.P;
    return std::max<std::size_t>(2, windowDoubles / perPeriod);
}

double boundsWindowBytes(const StateSpace& s, std::uint64_t periods) {
    const double blocks = static_cast<double>(
        std::min<std::uint64_t>(boundsWindowBlocks(s, kBoundsWindowDoubles), std::max<std::uint64_t>(periods, 1)));
    const double number = static_cast<double>(firstOrderNumberBytes(s.P));
    const double K = s.K, D = s.D, P = s.P;
    return blocks * ((D + K) * number + (2.0 * P + 1.0) * K * kDouble);
}

FitMemory fitMemory(const StateSpace& s, std::uint32_t N, std::uint64_t periods) {
    const double K = s.K, D = s.D, P = s.P, n = N;
    const double number = static_cast<double>(firstOrderNumberBytes(s.P));
    const double shell = sizeof(FirstOrderNumber);
    FitMemory m;
    // The year grid (K x N shares, N times, N counts) lives while the objective copies its
    // shares and weights; the adjoint sweep keeps every year's pi_t and marginals; the
    // workspace holds its first year only, and its numbers carry derivatives once the bounds
    // set them.
    const double grid = kDouble * (K * n + 2.0 * n);
    const double copies = kDouble * (K * n + n);
    const double sweep = kDouble * (n * (D + K) + 2.0 * P + 3.0 * D + 1.0);
    const double workspace =
        shell * CSMWorkspace<0>::numbers(s, 1) + number * CSMWorkspace<0>::numbersWithDerivatives(s, 1);
    m.objective = grid + copies + sweep + workspace;

    // SLSQP's dense quasi-Newton work is about 5 P^2 doubles. A Hessian by forward over
    // reverse holds P-derivative numbers for theta, its adjoint, the group sums, every
    // year's pi_t and marginals and the sweep's adjoints, then its P rows; a pseudo-inverse
    // holds the Hessian, its copy over the free parameters, U, V, the work matrix, a
    // product and the result: 8 P x P matrices at most. The bounds keep the covariance
    // beside their window.
    const double optimizer = 5.0 * P * P * kDouble;
    const double secondOrder = number * (n * (D + K) + 3.0 * P + 4.0 * D + 8.0);
    const double matrices = 8.0 * P * P * kDouble;
    const double bounds = P * P * kDouble + boundsWindowBytes(s, periods);
    m.phase = std::max({optimizer, secondOrder, matrices, bounds});
    return m;
}

void checkFitMemory(const StateSpace& s, std::uint32_t N, double bytes) {
    if (bytes > static_cast<double>(kWorkspaceBudgetBytes)) {
        numerics::throwFormatted<numerics::DataException>(
            "Memory length %d with %d categories over %d years "
            "needs about %.0f MiB of working memory, more than the "
            "%d MiB allowed",
            s.m, s.K, N, std::ceil(bytes / (1 << 20)), kWorkspaceBudgetBytes >> 20);
    }
}

unsigned parallelFitsWithinBudget(const StateSpace& s, std::uint32_t N, std::uint64_t periods, unsigned threads) {
    const FitMemory m = fitMemory(s, N, periods);
    const double room = static_cast<double>(kWorkspaceBudgetBytes) - m.objective;
    const double fits = std::floor(room / m.fit());
    return static_cast<unsigned>(std::clamp(fits, 1.0, static_cast<double>(std::max(threads, 1u))));
}

}  // namespace calyndra::csm
