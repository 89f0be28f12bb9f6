// MLRModel: the share of each of K categories as a multinomial logistic function of time.
// Category 0 is the reference; category k >= 1 has the linear predictor eta_k(t) = A_k + B_k t.
#pragma once

#include <Eigen/Dense>

#include <cstdint>
#include <span>

namespace calyndra::mlr {

class MLRModel {
public:
    // A model of `dim` categories with every coefficient zero (all categories equally likely).
    // dim = 0 fails check "Dimension positive".
    explicit MLRModel(std::uint32_t dim);

    // K, the number of categories.
    std::uint32_t dim() const { return dim_; }
    // K - 1: the number of non-reference categories, of intercepts and of slopes.
    std::uint32_t M() const { return M_; }

    // theta = (A_1 ... A_M, B_1 ... B_M): the layout the optimizer and the covariance use.
    const Eigen::VectorXd& parameters() const { return theta_; }
    // Copies theta (2M values) into the intercepts and slopes.
    void setParameters(std::span<const double> theta);

    // Intercepts and slopes; entry m belongs to category m + 1.
    auto A() { return theta_.head(M_); }
    auto A() const { return theta_.head(M_); }
    auto B() { return theta_.tail(M_); }
    auto B() const { return theta_.tail(M_); }

    // p_0(t) ... p_{K-1}(t) into a view of K doubles; never overflows (see model.cpp).
    void probabilities(double t, Eigen::Ref<Eigen::VectorXd> out) const;
    // log p_0(t) ... log p_{K-1}(t) into a view of K doubles.
    void logProbabilities(double t, Eigen::Ref<Eigen::VectorXd> out) const;
    // p_i(t) and log p_i(t) for one category i < K.
    double probability(std::uint32_t i, double t) const;
    double logProbability(std::uint32_t i, double t) const;

private:
    double probabilityOf(Eigen::Index i, double t) const;
    double eta(Eigen::Index k, double t) const;
    struct LogNormaliser {
        double shift;
        double rest;
    };
    LogNormaliser logNormaliser(double t) const;

    std::uint32_t dim_;
    std::uint32_t M_;
    Eigen::VectorXd theta_;
};

}  // namespace calyndra::mlr
