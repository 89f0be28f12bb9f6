// Probabilities of the multinomial logistic model without overflow.
//
// With eta_0 = 0 and eta_k = A_k + B_k t, p_i = exp(eta_i) / (1 + sum_k exp(eta_k)). Dividing
// through by exp(eta_i) gives
//
//     p_i(t) = 1 / ( exp(-(a_i + b_i t)) + sum_{k=1..M} exp((A_k - a_i) + (B_k - b_i) t) ),
//
// (a_0 = b_0 = 0, a_i = A_i, b_i = B_i), which never forms the large numerator: an exponent
// that overflows sends the denominator to +inf and p_i to 0, which is the right limit, and the
// dominant category keeps a denominator near 1. Example, K = 2, eta_1 = 1000: p_0 = 1/(1 + inf)
// = 0 and p_1 = 1/(exp(-1000) + 1) = 1, where the textbook form would give inf/inf.
//
// A time term whose slope (difference) is exactly zero is left out instead of multiplied, so
// that equal slopes give exactly the intercept term at any t, an infinite t included.
#include "mlr/model.hpp"

#include "numerics/check.hpp"

#include <algorithm>
#include <cmath>

namespace calyndra::mlr {

using numerics::check;
using numerics::checkEquals;

MLRModel::MLRModel(std::uint32_t dim) : dim_(dim), M_(0) {
    check(dim > 0, "Dimension positive");
    M_ = dim - 1;
    theta_ = Eigen::VectorXd::Zero(2 * static_cast<Eigen::Index>(M_));
}

void MLRModel::setParameters(std::span<const double> theta) {
    checkEquals(theta_.size(), theta.size());
    std::copy(theta.begin(), theta.end(), theta_.begin());
}

double MLRModel::eta(Eigen::Index k, double t) const {
    if (k == 0) {
        return 0.0;
    }
    const auto M = static_cast<Eigen::Index>(M_);
    const double a = theta_[k - 1];
    const double b = theta_[M + k - 1];
    return b == 0.0 ? a : a + b * t;
}

double MLRModel::probabilityOf(Eigen::Index i, double t) const {
    const auto M = static_cast<Eigen::Index>(M_);
    const double a = i == 0 ? 0.0 : theta_[i - 1];
    const double b = i == 0 ? 0.0 : theta_[M + i - 1];
    double denominator = b == 0.0 ? std::exp(-a) : std::exp(-(a + b * t));
    for (Eigen::Index k = 0; k < M; ++k) {
        const double slopeDifference = theta_[M + k] - b;
        denominator +=
            slopeDifference == 0.0 ? std::exp(theta_[k] - a) : std::exp((theta_[k] - a) + slopeDifference * t);
    }
    return 1.0 / denominator;
}

// log(1 + sum_k exp(eta_k)) = shift + rest, so that log p_i = (eta_i - shift) - rest. Normally
// shift = 0 and rest = log1p(sum), exact for a small sum. When the sum overflows (some eta_k
// above about 709) the largest eta is factored out as the shift, which also keeps the
// dominant category's log-probability free of the rounding of a huge eta.
MLRModel::LogNormaliser MLRModel::logNormaliser(double t) const {
    const auto M = static_cast<Eigen::Index>(M_);
    double sum = 0.0;
    for (Eigen::Index k = 1; k <= M; ++k) {
        sum += std::exp(eta(k, t));
    }
    if (!std::isinf(sum)) {
        return {0.0, std::log1p(sum)};
    }
    double largest = 0.0;
    for (Eigen::Index k = 1; k <= M; ++k) {
        largest = std::max(largest, eta(k, t));
    }
    double scaled = std::exp(-largest);
    for (Eigen::Index k = 1; k <= M; ++k) {
        scaled += std::exp(eta(k, t) - largest);
    }
    return {largest, std::log(scaled)};
}

void MLRModel::probabilities(double t, Eigen::Ref<Eigen::VectorXd> out) const {
    checkEquals(static_cast<Eigen::Index>(dim_), out.size());
    for (Eigen::Index i = 0; i < out.size(); ++i) {
        out[i] = probabilityOf(i, t);
    }
}

void MLRModel::logProbabilities(double t, Eigen::Ref<Eigen::VectorXd> out) const {
    checkEquals(static_cast<Eigen::Index>(dim_), out.size());
    const LogNormaliser normaliser = logNormaliser(t);
    for (Eigen::Index i = 0; i < out.size(); ++i) {
        out[i] = (eta(i, t) - normaliser.shift) - normaliser.rest;
    }
}

double MLRModel::probability(std::uint32_t i, double t) const {
    check(i < dim_, "Category within the model");
    return probabilityOf(static_cast<Eigen::Index>(i), t);
}

double MLRModel::logProbability(std::uint32_t i, double t) const {
    check(i < dim_, "Category within the model");
    const LogNormaliser normaliser = logNormaliser(t);
    return (eta(static_cast<Eigen::Index>(i), t) - normaliser.shift) - normaliser.rest;
}

}  // namespace calyndra::mlr
