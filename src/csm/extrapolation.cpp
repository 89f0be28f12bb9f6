#include "csm/extrapolation.hpp"

#include "csm/propagation_kernel.hpp"
#include "csm/state_space.hpp"
#include "numerics/check.hpp"
#include "numerics/utils.hpp"

#include <algorithm>
#include <vector>

namespace calyndra::csm {

namespace {

// Columns [from, to) of E, all propagated with matrices[regime].
struct Run {
    std::size_t regime;
    std::size_t from;
    std::size_t to;
};

// Which regime governs each column 1 ... J-1. Stepping column by column, regime r > 0 is
// entered at column c_r and left after periods[r] columns; regime 0 also counts column 0,
// which is pi_0 itself and needs no matrix. A count of 0 means the regime is never left,
// and the step after entering it fails; regime 0 fails at column 1. Worked out here, before
// anything is written, rather than in the middle of the propagation.
std::vector<Run> schedule(std::span<const std::uint64_t> periods, std::size_t J) {
    std::vector<Run> runs;
    std::size_t start = 1;  // the first column not yet given a regime
    for (std::size_t r = 0; r < periods.size() && start < J; ++r) {
        const std::uint64_t n = periods[r];
        if (n == 0) {
            if (r > 0) {
                runs.push_back({r, start, start + 1});
                ++start;
            }
            numerics::check(start >= J);
            break;
        }
        const std::size_t first = r == 0 ? 0 : start;
        std::size_t end = J;
        if (r + 1 < periods.size() && n < J - first) {
            end = first + static_cast<std::size_t>(n);
        }
        if (end > start) {
            runs.push_back({r, start, end});
            start = end;
        }
    }
    return runs;
}

}  // namespace

void extrapolateRegimes(std::span<const Eigen::MatrixXd> matrices, std::span<const std::uint64_t> periods,
                        const Eigen::VectorXd& pi0, Eigen::MatrixXd& E) {
    numerics::check(!matrices.empty());
    numerics::checkEquals(matrices.size(), periods.size());
    const auto K = numerics::Utils::safe_cast<std::uint32_t>(E.rows());
    const auto D = numerics::Utils::safe_cast<std::uint32_t>(pi0.size());
    numerics::check(K > 0 && D > 0, "a chain with states and categories");
    for (const Eigen::MatrixXd& M : matrices) {
        numerics::checkEquals(pi0.size(), M.rows());
        numerics::checkEquals(pi0.size(), M.cols());
    }
    const auto J = static_cast<std::size_t>(E.cols());
    const std::vector<Run> runs = schedule(periods, J);
    if (J == 0) {
        return;
    }

    // window holds W + 1 distributions: block 0 is the last one written to E, the kernel
    // fills blocks 1 ... n from it, and block n moves to block 0 for the next pass.
    const std::size_t blocks = std::max<std::size_t>(2, kExtrapolationWindowDoubles / D);
    const std::size_t W = std::min(J - 1, blocks - 1);
    std::vector<double> window((W + 1) * D);
    const std::span<double> columns(E.data(), static_cast<std::size_t>(E.size()));
    std::copy(pi0.begin(), pi0.end(), window.begin());
    marginal<double>(std::span<const double>(window).first(D), K, columns.first(K));

    for (const Run& run : runs) {
        const Eigen::MatrixXd& M = matrices[run.regime];
        const std::span<const double> matrix(M.data(), static_cast<std::size_t>(M.size()));
        for (std::size_t from = run.from; from < run.to;) {
            const std::size_t n = std::min(W, run.to - from);
            propagateYears<double>(matrix, K, D, n + 1, std::span<double>(window).first((n + 1) * D),
                                   columns.subspan((from - 1) * K, (n + 1) * K));
            std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(n * D), D, window.begin());
            from += n;
        }
    }
}

void extrapolate(const Eigen::MatrixXd& T, const Eigen::VectorXd& pi0, Eigen::MatrixXd& E) {
    const std::uint64_t lastRegimeCount = 1;  // any non-zero count: one regime covers every period
    extrapolateRegimes(std::span<const Eigen::MatrixXd>(&T, 1), std::span<const std::uint64_t>(&lastRegimeCount, 1),
                       pi0, E);
}

}  // namespace calyndra::csm
