#include "csm/extrapolation.hpp"

#include "csm/memory_budgets.hpp"
#include "csm/propagation_kernel.hpp"
#include "csm/state_space.hpp"
#include "numerics/check.hpp"
#include "numerics/utils.hpp"

#include <algorithm>
#include <cmath>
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

// Whether M is zero outside the K entries per column that an extended transition matrix
// may hold (rows K (e mod K^m) + j of column e, D = K^(m+1)); if so, columns receives
// those entries in the layout of theta, columns[j + K e]. False when D is no power of K.
bool transitionColumns(const Eigen::MatrixXd& M, std::uint32_t K, std::uint32_t D, std::vector<double>& columns) {
    if (K == 1) {
        columns.assign(1, M(0, 0));
        return D == 1;
    }
    std::uint64_t power = K;
    while (power < D) {
        power *= K;
    }
    if (power != D) {
        return false;
    }
    const std::uint32_t Km = D / K;
    for (std::uint32_t e = 0; e < D; ++e) {
        const std::uint32_t first = K * (e % Km);
        for (std::uint32_t r = 0; r < D; ++r) {
            if ((r < first || r >= first + K) && M(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(e)) != 0.0) {
                return false;
            }
        }
    }
    columns.resize(static_cast<std::size_t>(K) * D);
    for (std::uint32_t e = 0; e < D; ++e) {
        for (std::uint32_t j = 0; j < K; ++j) {
            columns[j + static_cast<std::size_t>(K) * e] =
                M(static_cast<Eigen::Index>(K * (e % Km) + j), static_cast<Eigen::Index>(e));
        }
    }
    return true;
}

bool allFinite(std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// One regime's matrix as the propagation takes it: its transition entries in the layout of
// theta (columns, empty when it has no such layout) and the dense matrix (empty for the
// chain of a fit's parameters, which stays finite).
struct Regime {
    std::span<const double> matrix;
    std::span<const double> columns;
};

// E's columns from pi0 on, each run with its regime, in windows of
// kExtrapolationWindowDoubles. A regime with columns runs over its non-zeros only, the
// dense product's result bit for bit as long as the distribution is finite; a step from a
// distribution with an infinity or NaN takes the dense product, whose 0 * inf terms
// spread NaN the way they always have. E has at least one column.
void propagateRuns(std::span<const Regime> regimes, std::span<const Run> runs, std::span<const double> pi0,
                   std::uint32_t K, Eigen::MatrixXd& E) {
    const std::size_t D = pi0.size();
    const auto J = static_cast<std::size_t>(E.cols());
    // window holds W + 1 distributions: block 0 is the last one written to E.
    const std::size_t blocks = std::max<std::size_t>(2, kExtrapolationWindowDoubles / D);
    const std::size_t W = std::min(J - 1, blocks - 1);
    std::vector<double> window((W + 1) * D);
    const std::span<double> columns(E.data(), static_cast<std::size_t>(E.size()));
    std::copy(pi0.begin(), pi0.end(), window.begin());
    marginal<double>(std::span<const double>(window).first(D), K, columns.first(K));

    for (const Run& run : runs) {
        const Regime& regime = regimes[run.regime];
        const auto year = [&](std::span<const double> previous, std::span<double> current) {
            if (regime.matrix.empty() || (!regime.columns.empty() && allFinite(previous))) {
                propagateSparse<double>(regime.columns, K, static_cast<std::uint32_t>(D / K), previous, current);
            } else {
                propagateDense<double>(regime.matrix, previous, current);
            }
        };
        propagateInWindows<double>(
            run.from, run.to, D, window, [&](std::size_t first, std::size_t n, std::span<double> pass) {
                propagateYearsBy<double>(K, D, n + 1, pass, columns.subspan((first - 1) * K, (n + 1) * K), year);
            });
    }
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

    std::vector<std::vector<double>> transitions(matrices.size());
    std::vector<Regime> regimes;
    for (std::size_t r = 0; r < matrices.size(); ++r) {
        const Eigen::MatrixXd& M = matrices[r];
        const bool sparse = transitionColumns(M, K, D, transitions[r]);
        regimes.push_back({{M.data(), static_cast<std::size_t>(M.size())},
                           sparse ? std::span<const double>(transitions[r]) : std::span<const double>()});
    }
    propagateRuns(regimes, runs, {pi0.data(), D}, K, E);
}

void extrapolate(const Eigen::MatrixXd& T, const Eigen::VectorXd& pi0, Eigen::MatrixXd& E) {
    const std::uint64_t lastRegimeCount = 1;  // any non-zero count: one regime covers every period
    extrapolateRegimes(std::span<const Eigen::MatrixXd>(&T, 1), std::span<const std::uint64_t>(&lastRegimeCount, 1),
                       pi0, E);
}

void extrapolate(std::span<const double> theta, const StateSpace& s, Eigen::MatrixXd& E) {
    numerics::checkEquals(s.K, E.rows());
    const std::vector<double> chain = chainParameters(theta, s);
    const auto J = static_cast<std::size_t>(E.cols());
    if (J == 0) {
        return;
    }
    const Regime regime{{}, std::span<const double>(chain).first(s.KD)};
    const Run run{0, 1, J};
    propagateRuns({&regime, 1}, {&run, 1}, std::span<const double>(chain).subspan(s.KD), s.K, E);
}

}  // namespace calyndra::csm
