// Information, covariance and delta-method bounds of the multinomial logistic model.
//
// Information: the negative log-likelihood behind fitKL has, at any coefficients, the Hessian
// sum_t n_t (diag(p) - p p') (x) [1 s; s s^2] over the non-reference categories, whatever the
// observed shares (when each observed distribution sums to one). Its pseudo-inverse is the
// usual asymptotic covariance of the maximum-likelihood coefficients.
//
// Bounds: log p_i is a smooth function of eta = (eta_1 ... eta_M) with gradient g, so
// Var(log p_i) ~ g' Var(eta) g (delta method). Bounds symmetric on the log scale keep the lower
// bound positive; nothing keeps the upper bound below 1 for a prediction near 1 with a large
// variance. Weak spot: with few surveys the normal approximation of eta is poor.
#include "mlr/covariance.hpp"

#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/pseudo_inverse.hpp"
#include "numerics/quantile.hpp"

#include <cmath>
#include <stdexcept>

namespace calyndra::mlr {

using numerics::check;
using numerics::checkEquals;

void checkCategoryCount(std::uint64_t K) {
    if (K > kMaxCategories) {
        numerics::throwFormatted<numerics::DataException>("%d categories are more than the %d the regression supports",
                                                          K, kMaxCategories);
    }
}

Eigen::MatrixXd informationMatrix(const MLRModel& model, const Eigen::VectorXd& times,
                                  const Eigen::VectorXd& nbrSurveys) {
    checkEquals(times.size(), nbrSurveys.size());
    const auto M = static_cast<Eigen::Index>(model.M());
    Eigen::MatrixXd I = Eigen::MatrixXd::Zero(2 * M, 2 * M);
    Eigen::VectorXd p(model.dim());
    for (Eigen::Index t = 0; t < times.size(); ++t) {
        // M^2 terms a year: hundreds of categories over many years take seconds.
        numerics::checkpoint();
        const double n = nbrSurveys[t];
        const double s = times[t];
        model.probabilities(s, p);
        // Rows and columns of A_i and B_i are i - 1 and M + i - 1; only row >= column is summed.
        // I[A_i, B_j] lies above the diagonal for every i, j and comes from the mirror below.
        for (Eigen::Index i = 1; i <= M; ++i) {
            for (Eigen::Index j = 1; j <= M; ++j) {
                const double w = n * p[i] * ((i == j ? 1.0 : 0.0) - p[j]);
                if (i >= j) {
                    I(i - 1, j - 1) += w;
                    I(M + i - 1, M + j - 1) += w * (s * s);
                }
                I(M + i - 1, j - 1) += w * s;
            }
        }
    }
    for (Eigen::Index c = 1; c < 2 * M; ++c) {
        for (Eigen::Index r = 0; r < c; ++r) {
            I(r, c) = I(c, r);
        }
    }
    return I;
}

Eigen::MatrixXd coefficientCovariance(const MLRModel& model, const Eigen::VectorXd& times,
                                      const Eigen::VectorXd& nbrSurveys) {
    Eigen::MatrixXd C = informationMatrix(model, times, nbrSurveys);
    numerics::pseudoInverse(C, kCovarianceTolerance, C);
    return C;
}

void predictorCovariance(const Eigen::MatrixXd& C, double tau, Eigen::MatrixXd& out) {
    check(C.rows() == C.cols() && C.rows() % 2 == 0, "Coefficient covariance is 2M x 2M");
    const Eigen::Index M = C.rows() / 2;
    out.resize(M, M);
    for (Eigen::Index i = 0; i < M; ++i) {
        for (Eigen::Index j = 0; j <= i; ++j) {
            const double value = C(i, j) + tau * (C(i, M + j) + C(M + i, j)) + tau * tau * C(M + i, M + j);
            out(i, j) = value;
            out(j, i) = value;
        }
    }
}

Eigen::MatrixXd predictorCovariance(const Eigen::MatrixXd& C, double tau) {
    Eigen::MatrixXd out;
    predictorCovariance(C, tau, out);
    return out;
}

void checkConfidenceLevel(double confLevel) { check(confLevel >= 0.0 && confLevel <= 1.0); }

void confidenceBounds(const Eigen::MatrixXd& predictorCov, const Eigen::Ref<const Eigen::VectorXd>& p, double confLevel,
                      Eigen::Ref<Eigen::VectorXd> lower, Eigen::Ref<Eigen::VectorXd> upper) {
    checkConfidenceLevel(confLevel);
    const Eigen::Index K = p.size();
    check(K >= 1, "At least one category");
    const Eigen::Index M = K - 1;
    checkEquals(M, predictorCov.rows());
    checkEquals(M, predictorCov.cols());
    checkEquals(K, lower.size());
    checkEquals(K, upper.size());

    const double z = -numerics::normalQuantile((1.0 - confLevel) * 0.5);
    // g_m = [i = m] - p_m for m = 1 ... M; row and column m - 1 of predictorCov belong to eta_m.
    const auto g = [&p](Eigen::Index i, Eigen::Index m) { return (i == m ? 1.0 : 0.0) - p[m]; };
    for (Eigen::Index i = 0; i < K; ++i) {
        if (p[i] > 0.0) {
            double v = 0.0;
            for (Eigen::Index m = 1; m <= M; ++m) {
                for (Eigen::Index mm = 1; mm <= M; ++mm) {
                    v += g(i, m) * g(i, mm) * predictorCov(m - 1, mm - 1);
                }
            }
            const double h = z * std::sqrt(std::abs(v));
            lower[i] = std::exp(std::log(p[i]) - h);
            upper[i] = std::exp(std::log(p[i]) + h);
        } else {
            lower[i] = 0.0;
            upper[i] = 0.0;
        }
    }
}

void predictWithBounds(const MLRModel& model, const Eigen::MatrixXd& C, const Eigen::VectorXd& times, double confLevel,
                       Eigen::MatrixXd& predicted, Eigen::MatrixXd& lower, Eigen::MatrixXd& upper) {
    const Eigen::Index J = times.size();
    const auto K = static_cast<Eigen::Index>(model.dim());
    predicted.resize(K, J);
    lower.resize(K, J);
    upper.resize(K, J);
    for (Eigen::Index j = 0; j < J; ++j) {
        model.probabilities(times[j], predicted.col(j));
    }
    Eigen::MatrixXd predictorCov;
    for (Eigen::Index j = 0; j < J; ++j) {
        numerics::checkpoint();
        predictorCovariance(C, times[j], predictorCov);
        confidenceBounds(predictorCov, predicted.col(j), confLevel, lower.col(j), upper.col(j));
    }
}

}  // namespace calyndra::mlr
