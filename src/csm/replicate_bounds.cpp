/*
 * Checks that a bootstrap's replicates fit the memory budget and turns them into lower and upper
 * bounds, share by share. The percentile route reads quantiles straight from the sorted replicate
 * shares, shifting their levels when bias correction is asked for. The bootstrap-t route works on
 * the logit scale and also needs standard errors for the estimate and for each replicate, in the
 * form logitStandardErrors computes. Both routes write into matrices the caller has already sized,
 * and treat every share independently of its neighbours.
 */
#include "csm/replicate_bounds.hpp"

#include "csm/bounds.hpp"
#include "csm/estimator.hpp"
#include "numerics/check.hpp"
#include "numerics/quantile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace calyndra::csm {

void checkReplicateStore(std::uint64_t n, std::uint64_t K, std::uint64_t J) {
    // Each replicate costs its matrix object plus K x J doubles: with K = 5 and J = 100 the
    // numbers alone take 4000 bytes. A store exactly at the budget still passes.
    const std::uint64_t bytes = n * (sizeof(Eigen::MatrixXd) + K * J * sizeof(double));
    if (bytes > kReplicateBudgetBytes) {
        numerics::throwFormatted<numerics::DataException>(
            "%d bootstrapping iterations over %d periods need more "
            "memory than the add-in can use; ask for fewer iterations "
            "or periods",
            n, J);
    }
}

namespace {

double normalCdf(double x) { return 0.5 * numerics::complementaryErrorFunction(-x / std::sqrt(2.0)); }

// Infinite at a share of 0 or 1; studentizedBounds relies on its finiteness test to drop such
// replicates.
double logitOf(double q) { return std::log(q / (1.0 - q)); }

double logistic(double l) { return 1.0 / (1.0 + std::exp(-l)); }

}  // namespace

Eigen::MatrixXd logitStandardErrors(CSMEstimator& estimator, std::span<const double> theta, Eigen::Index periods,
                                    std::span<const std::uint8_t> heldFixed) {
    const auto K = static_cast<Eigen::Index>(estimator.stateSpace().K);
    Eigen::MatrixXd E(K, periods);
    Eigen::MatrixXd L(K, periods);
    Eigen::MatrixXd U(K, periods);
    Eigen::MatrixXd covariance;
    // Any level will do: the half-width on the logit scale is |z| se.
    constexpr double kLevel = 0.95;
    analyticBounds(estimator, theta, kLevel, covariance, E, L, U, heldFixed);
    // The lower-tail quantile is negative, so the sign is flipped: z is about 1.96 here.
    const double z = -numerics::normalQuantile(0.5 * (1.0 - kLevel));
    Eigen::MatrixXd se(K, periods);
    for (Eigen::Index t = 0; t < periods; ++t) {
        for (Eigen::Index k = 0; k < K; ++k) {
            // Undoes the interval logit E ± z se: bounds 0.2 and 0.5 have logits -1.386 and 0, so
            // se is 1.386 / 3.92, about 0.354.
            se(k, t) = (logitOf(U(k, t)) - logitOf(L(k, t))) / (2.0 * z);
        }
    }
    return se;
}

void studentizedBounds(double confLevel, const Eigen::MatrixXd& E, const Eigen::MatrixXd& se,
                       std::span<const Eigen::MatrixXd> replicates, std::span<const Eigen::MatrixXd> replicateSe,
                       Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
    numerics::check(!replicates.empty());
    numerics::check(confLevel > 0.0 && confLevel < 1.0);
    numerics::checkEquals(replicates.size(), replicateSe.size());
    for (const Eigen::Index rows : {se.rows(), L.rows(), U.rows()}) {
        numerics::checkEquals(E.rows(), rows);
    }
    for (const Eigen::Index cols : {se.cols(), L.cols(), U.cols()}) {
        numerics::checkEquals(E.cols(), cols);
    }
    const double tail = 0.5 * (1.0 - confLevel);
    std::vector<double> t;
    t.reserve(replicates.size());
    for (Eigen::Index c = 0; c < E.cols(); ++c) {
        for (Eigen::Index k = 0; k < E.rows(); ++k) {
            const double centre = logitOf(E(k, c));
            t.clear();
            for (std::size_t b = 0; b < replicates.size(); ++b) {
                const double spread = replicateSe[b](k, c);
                const double v = (logitOf(replicates[b](k, c)) - centre) / spread;
                // A NaN spread fails the first test, and a zero spread is rejected however the
                // division came out.
                if (spread > 0.0 && std::isfinite(v)) {
                    t.push_back(v);
                }
            }
            // Written as a negated comparison so that a NaN standard error also ends in NaN
            // bounds. An estimate of exactly 0 or 1 lands here too, as its infinite centre leaves
            // no finite ratio.
            if (t.empty() || !(se(k, c) >= 0.0)) {
                L(k, c) = U(k, c) = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            std::sort(t.begin(), t.end());
            // The upper quantile sets the lower bound, because the ratio stands for (estimate -
            // truth) / se and is solved for the truth. With E = 0.5, se = 0.2 and quantiles -1.5
            // and 2.5, the bounds are logistic(-0.5) = 0.378 and logistic(0.3) = 0.574.
            L(k, c) = logistic(centre - numerics::sortedQuantile(t, 1.0 - tail) * se(k, c));
            U(k, c) = logistic(centre - numerics::sortedQuantile(t, tail) * se(k, c));
        }
    }
}

void percentileBounds(double confLevel, const Eigen::MatrixXd& E, std::span<const Eigen::MatrixXd> replicates,
                      bool biasCorrected, Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
    numerics::check(!replicates.empty());
    numerics::check(confLevel > 0.0 && confLevel < 1.0);
    numerics::checkEquals(E.rows(), L.rows());
    numerics::checkEquals(E.rows(), U.rows());
    numerics::checkEquals(E.cols(), L.cols());
    numerics::checkEquals(E.cols(), U.cols());
    for (const Eigen::MatrixXd& S : replicates) {
        numerics::checkEquals(E.rows(), S.rows());
        numerics::checkEquals(E.cols(), S.cols());
    }
    const double tail = 0.5 * (1.0 - confLevel);
    std::vector<double> values;
    values.reserve(replicates.size());
    for (Eigen::Index t = 0; t < E.cols(); ++t) {
        for (Eigen::Index k = 0; k < E.rows(); ++k) {
            values.clear();
            std::size_t below = 0;
            std::size_t tied = 0;
            for (const Eigen::MatrixXd& S : replicates) {
                const double v = S(k, t);
                if (std::isfinite(v)) {
                    values.push_back(v);
                    below += v < E(k, t) ? 1U : 0U;
                    tied += v == E(k, t) ? 1U : 0U;
                }
            }
            if (values.empty()) {
                L(k, t) = U(k, t) = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            std::sort(values.begin(), values.end());
            double lowerLevel = tail;
            double upperLevel = 1.0 - tail;
            if (biasCorrected) {
                // The share of replicates below the estimate, ties counted half, kept off 0
                // and 1 by half a replicate so that the correction stays finite.
                const double n = static_cast<double>(values.size());
                // With 10 finite replicates, 3 below and 2 tied, the fraction is 0.4, within the
                // limits 0.05 and 0.95.
                const double fraction = std::clamp((static_cast<double>(below) + 0.5 * static_cast<double>(tied)) / n,
                                                   0.5 / n, 1.0 - 0.5 / n);
                const double z0 = numerics::normalQuantile(fraction);
                const double z = numerics::normalQuantile(tail);  // negative
                // A fraction of 0.5 gives z0 = 0 and leaves the plain percentile levels. At 0.4
                // and confidence 0.95, z0 is about -0.253, and the levels move down from 0.025 and
                // 0.975 to about 0.007 and 0.927.
                lowerLevel = normalCdf(2.0 * z0 + z);
                upperLevel = normalCdf(2.0 * z0 - z);
            }
            L(k, t) = numerics::sortedQuantile(values, lowerLevel);
            U(k, t) = numerics::sortedQuantile(values, upperLevel);
        }
    }
}

}  // namespace calyndra::csm
