/*
 * Puts lower and upper bounds around extrapolated shares along two separate routes. The analytic
 * route turns second derivatives of the objective into a parameter covariance, then carries the
 * shares and their parameter derivatives forward window by window, converting each window into
 * estimates and bounds in shared buffers. Those buffers refer to the covariance without copying
 * it, so it must be complete first, and setParameters must run before the chain is propagated or
 * its transition entries are read. The bootstrap route uses no derivatives: it ranks finished
 * replicates against the central extrapolation and takes extremes over the best ones.
 */
#include "csm/bounds.hpp"

#include "csm/estimator.hpp"
#include "csm/memory_budgets.hpp"
#include "csm/propagation_kernel.hpp"
#include "csm/state_space.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/pseudo_inverse.hpp"
#include "numerics/quantile.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace calyndra::csm {

namespace {

void checkSameShape(const Eigen::MatrixXd& expected, const Eigen::MatrixXd& actual) {
    numerics::checkEquals(expected.rows(), actual.rows());
    numerics::checkEquals(expected.cols(), actual.cols());
}

// se[c] = sqrt(max(0, g_c' Sigma g_c)) for the columns g_c of G, with SG as scratch of G's
// shape. One matrix product serves all columns, so Sigma is read once per window rather
// than once per column.
void writeStandardErrors(const Eigen::MatrixXd& Sigma, const Eigen::Ref<const Eigen::MatrixXd>& G,
                         Eigen::Ref<Eigen::MatrixXd> SG, Eigen::Ref<Eigen::VectorXd> se) {
    // noalias writes the product straight into SG without a temporary, so SG must not overlap
    // Sigma or G.
    SG.noalias() = Sigma * G;
    for (Eigen::Index c = 0; c < G.cols(); ++c) {
        const double v = G.col(c).dot(SG.col(c));
        // The comparison is false for NaN, so a NaN form reaches sqrt and stays visible instead of
        // becoming a zero error.
        se[c] = v < 0.0 ? 0.0 : std::sqrt(v);
    }
}

// The delta method for consecutive entries of E (column-major): their values, logits,
// logit gradients and bounds. The buffers are sized once for the largest window.
class LogitBounds {
public:
    // Sigma is kept by reference and must outlive this object. G_ has to be declared before SG_
    // and se_, whose sizes are read from it during initialisation.
    LogitBounds(const Eigen::MatrixXd& Sigma, std::size_t P, std::size_t maxEntries, double confLevel)
        : Sigma_(Sigma),
          G_(static_cast<Eigen::Index>(P), static_cast<Eigen::Index>(maxEntries)),
          SG_(G_.rows(), G_.cols()),
          se_(G_.cols()),
          z_(numerics::normalQuantile((1.0 - confLevel) * 0.5)) {}

    // marginals: the model's shares of E's entries first, first + 1, ...; turned into logits.
    void apply(std::span<FirstOrderNumber> marginals, Eigen::Index first, Eigen::MatrixXd& E, Eigen::MatrixXd& L,
               Eigen::MatrixXd& U) {
        const auto n = static_cast<Eigen::Index>(marginals.size());
        for (Eigen::Index c = 0; c < n; ++c) {
            FirstOrderNumber& q = marginals[static_cast<std::size_t>(c)];
            // The share is saved before applyLogit overwrites it. Offsets count down the columns:
            // with K = 3, entry 7 is row 1 of column 2.
            E.data()[first + c] = q.value();
            applyLogit(q);
            if (q.isConstant()) {
                // A constant carries no derivatives. Clearing the column also removes the gradient
                // an earlier window left there, and the zero error makes both bounds meet at the
                // share.
                G_.col(c).setZero();
            } else {
                numerics::checkEquals(G_.rows(), q.derivatives().size());
                G_.col(c) = Eigen::Map<const Eigen::VectorXd>(q.derivatives().data(), G_.rows());
            }
        }
        // A window may hold fewer entries than the buffers, so only the first n columns take part.
        writeStandardErrors(Sigma_, G_.leftCols(n), SG_.leftCols(n), se_.head(n));
        for (Eigen::Index c = 0; c < n; ++c) {
            const double l = marginals[static_cast<std::size_t>(c)].value();
            // z_ is not positive for a confLevel in [0, 1], so the minus sign makes h a half-width
            // of at least zero.
            const double h = -z_ * se_[c];
            // Dividing by exp first keeps extreme logits finite: an overflowing exp gives 1 and an
            // underflowing one gives 0, where exp / (1 + exp) would give NaN for the former. With
            // a share of 0.5 and h = 0.98, the bounds are about 0.273 and 0.727.
            L.data()[first + c] = 1.0 / (1.0 / std::exp(l - h) + 1.0);
            U.data()[first + c] = 1.0 / (1.0 / std::exp(l + h) + 1.0);
        }
    }

private:
    const Eigen::MatrixXd& Sigma_;
    Eigen::MatrixXd G_;   // P x entries: column c is d logit(q_c) / d theta
    Eigen::MatrixXd SG_;  // Sigma G
    Eigen::VectorXd se_;
    double z_;  // the normal quantile of (1 - confLevel) / 2, negative
};

// Replicates ranked by score, then by their order; NaN scores last.
bool ranksBefore(const std::pair<double, std::size_t>& a, const std::pair<double, std::size_t>& b) {
    const bool aIsNaN = std::isnan(a.first);
    const bool bIsNaN = std::isnan(b.first);
    // Plain < on NaN would break the strict weak ordering std::sort requires. When just one score
    // is NaN, a goes first exactly if the NaN is b's.
    if (aIsNaN != bIsNaN) {
        return bIsNaN;
    }
    if (!aIsNaN && a.first != b.first) {
        return a.first < b.first;
    }
    // Reached for equal scores and for two NaNs. Positions are distinct, so the result does not
    // depend on std::sort being unstable.
    return a.second < b.second;
}

}  // namespace

void applyLogit(FirstOrderNumber& q) {
    const double v = q.value();
    // The slope needs the original share, so the value is replaced last. A share of 0.2 gives
    // slope 6.25 and logit ln(0.25), about -1.386.
    const double slope = 1.0 / (v * (1.0 - v));
    auto& d = q.derivatives();
    for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] *= slope;
    }
    q.value() = std::log(v / (1.0 - v));
}

FirstOrderNumber logit(const FirstOrderNumber& q) {
    FirstOrderNumber result = q;
    applyLogit(result);
    return result;
}

std::vector<Eigen::Index> unflaggedIndices(std::span<const std::uint8_t> flags) {
    std::vector<Eigen::Index> indices;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == 0) {
            indices.push_back(static_cast<Eigen::Index>(i));
        }
    }
    return indices;
}

Eigen::MatrixXd objectiveHessian(CSMObjectiveFunction& objective, std::span<const double> theta) {
    const std::size_t P = objective.P();
    numerics::checkEquals(P, theta.size());
    std::vector<FirstOrderNumber> rows(P);
    objective.evaluateSecondOrder(theta, rows);
    const auto n = static_cast<Eigen::Index>(P);
    Eigen::MatrixXd H(n, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const auto& d = rows[static_cast<std::size_t>(i)].derivatives();
        // Empty derivatives stand for a row of zeros, so the size is checked only when there are
        // some.
        if (!d.empty()) {
            numerics::checkEquals(P, d.size());
        }
        // Filling both halves from one entry makes H exactly symmetric, even if the two computed
        // halves differ by rounding.
        for (Eigen::Index j = 0; j <= i; ++j) {
            const double h = d.empty() ? 0.0 : d[static_cast<std::size_t>(j)];
            H(i, j) = h;
            H(j, i) = h;
        }
    }
    return H;
}

void parameterCovariance(CSMObjectiveFunction& objective, std::span<const double> theta, Eigen::MatrixXd& Sigma) {
    numerics::pseudoInverse(objectiveHessian(objective, theta), kHessianPseudoInverseTolerance, Sigma);
}

void parameterCovarianceOverFree(CSMObjectiveFunction& objective, std::span<const double> theta,
                                 std::span<const std::uint8_t> heldFixed, Eigen::MatrixXd& Sigma) {
    const std::size_t P = objective.P();
    numerics::checkEquals(P, heldFixed.size());
    const Eigen::MatrixXd H = objectiveHessian(objective, theta);
    // With three parameters and flags 0, 1, 0, free is {0, 2}: the 2 x 2 block over those indices
    // is inverted and put back at rows and columns 0 and 2.
    const std::vector<Eigen::Index> free = unflaggedIndices(heldFixed);
    Eigen::MatrixXd SigmaFree;
    numerics::pseudoInverse(H(free, free), kHessianPseudoInverseTolerance, SigmaFree);
    // Resizes and clears Sigma first, because the assignment below touches only the free block.
    Sigma.setZero(static_cast<Eigen::Index>(P), static_cast<Eigen::Index>(P));
    Sigma(free, free) = SigmaFree;
}

Eigen::VectorXd standardErrors(const Eigen::MatrixXd& Sigma, const Eigen::MatrixXd& G) {
    numerics::checkEquals(Sigma.rows(), Sigma.cols());
    numerics::checkEquals(Sigma.rows(), G.rows());
    Eigen::MatrixXd SG(G.rows(), G.cols());
    Eigen::VectorXd se(G.cols());
    writeStandardErrors(Sigma, G, SG, se);
    return se;
}

void analyticBounds(CSMEstimator& estimator, std::span<const double> theta, double confLevel, Eigen::MatrixXd& Sigma,
                    Eigen::MatrixXd& E, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                    std::span<const std::uint8_t> heldFixed) {
    analyticBoundsInWindows(estimator, theta, confLevel, Sigma, E, L, U, heldFixed, kBoundsWindowDoubles);
}

void analyticBoundsInWindows(CSMEstimator& estimator, std::span<const double> theta, double confLevel,
                             Eigen::MatrixXd& Sigma, Eigen::MatrixXd& E, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                             std::span<const std::uint8_t> heldFixed, std::size_t windowDoubles) {
    CSMObjectiveFunction& objective = estimator.objective();
    const StateSpace& s = objective.stateSpace();
    numerics::checkEquals(s.P, theta.size());
    numerics::checkEquals(s.K, E.rows());
    checkSameShape(E, L);
    checkSameShape(E, U);
    const auto J = static_cast<std::size_t>(E.cols());

    // The chain's own parameters, at which the covariance and the shares are taken.
    const std::vector<double> chain = chainParameters(theta, s);
    if (heldFixed.empty()) {
        parameterCovariance(objective, chain, Sigma);
    } else {
        parameterCovarianceOverFree(objective, chain, heldFixed, Sigma);
    }
    // Returning here also protects J - 1 below, which would wrap around in unsigned arithmetic.
    if (J == 0) {
        return;
    }
    objective.setParameters(chain, true);

    // Each pass carries the derivatives through W more periods; block 0 of `extended`
    // holds the last distribution of the pass before.
    const std::size_t blocks = boundsWindowBlocks(s, windowDoubles);
    // One block is taken by the carried distribution, leaving blocks - 1 for new periods. With J =
    // 10 and 5 blocks, W is 4.
    const std::size_t W = std::min(J - 1, blocks - 1);
    std::vector<FirstOrderNumber> extended((W + 1) * s.D);
    std::vector<FirstOrderNumber> marginals((W + 1) * s.K);
    // With J = 1, W is 0, yet the first period still needs room for K entries.
    LogitBounds bounds(Sigma, s.P, std::max<std::size_t>(W, 1) * s.K, confLevel);

    objective.propagateDistributions(1, extended, marginals);
    // Period 0 is bounded here on its own; the passes below start at period 1.
    bounds.apply(std::span<FirstOrderNumber>(marginals).first(s.K), 0, E, L, U);
    // T's transition entries: the parameters as setParameters normalised them.
    const std::span<const FirstOrderNumber> columns =
        std::span<const FirstOrderNumber>(objective.workspace().parameters).first(s.KD);
    propagateInWindows<FirstOrderNumber>(
        1, J, s.D, extended, [&](std::size_t from, std::size_t n, std::span<FirstOrderNumber> pass) {
            numerics::checkpoint();
            // The n + 1 blocks are the carried distribution followed by n new ones.
            propagateYearsSparse<FirstOrderNumber>(columns, s.K, s.Km, n + 1, pass,
                                                   std::span<FirstOrderNumber>(marginals).first((n + 1) * s.K));
            // The first K marginals belong to the carried period, whose column is already written,
            // so they are skipped. With K = 3 and from = 5, writing starts at entry 15, the top of
            // column 5.
            bounds.apply(std::span<FirstOrderNumber>(marginals).subspan(s.K, n * s.K),
                         static_cast<Eigen::Index>(from * s.K), E, L, U);
        });
}

void bootstrapBounds(double confLevel, const Eigen::MatrixXd& E, std::span<const Eigen::MatrixXd> replicates,
                     Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
    checkSameShape(E, L);
    checkSameShape(E, U);
    numerics::check(!replicates.empty());
    // A NaN confLevel fails both comparisons and is rejected too.
    numerics::check(confLevel >= 0.0 && confLevel <= 1.0);
    for (const Eigen::MatrixXd& S : replicates) {
        checkSameShape(E, S);
    }
    if (E.cols() == 0) {
        return;
    }

    // kept in doubles, then truncated: round(B confLevel), capped at B - 1.
    const std::size_t B = replicates.size();
    // 1000 replicates at 0.95 keep 950; 10 at 1.0 would round to 10 but are capped at 9; a single
    // replicate gives 0.
    const double keptReal =
        std::min(static_cast<double>(B) - 1.0, std::trunc(static_cast<double>(B) * confLevel + 0.5));
    const auto kept = static_cast<std::size_t>(keptReal);

    // score_b = (1 / J) sum over t, k with E(k, t) != 0 of E(k, t) ln(E(k, t) / S_b(k, t)).
    const double perPeriod = 1.0 / static_cast<double>(E.cols());
    std::vector<std::pair<double, std::size_t>> ranking(B);
    for (std::size_t b = 0; b < B; ++b) {
        const Eigen::MatrixXd& S = replicates[b];
        double divergence = 0.0;
        for (Eigen::Index t = 0; t < E.cols(); ++t) {
            for (Eigen::Index k = 0; k < E.rows(); ++k) {
                const double e = E(k, t);
                // A zero share contributes nothing, as in the limit; evaluating 0 times ln 0 would
                // make the whole score NaN.
                if (e != 0.0) {
                    // A replicate share of zero where the central one is positive makes the score
                    // +inf, ranking that replicate behind the finite ones.
                    divergence += e * std::log(e / S(k, t));
                }
            }
        }
        ranking[b] = {perPeriod * divergence, b};
    }
    std::sort(ranking.begin(), ranking.end(), ranksBefore);

    // Starting from the best replicate means a kept of 0 or 1 leaves L equal to U. E only steers
    // the ranking, so a central share can fall outside its bounds.
    L = replicates[ranking[0].second];
    U = L;
    for (std::size_t i = 1; i < kept; ++i) {
        const Eigen::MatrixXd& S = replicates[ranking[i].second];
        L = L.cwiseMin(S);
        U = U.cwiseMax(S);
    }
}

}  // namespace calyndra::csm
