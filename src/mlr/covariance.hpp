// Uncertainty of a fitted MLRModel: the information and covariance matrices of its 2M
// coefficients and delta-method confidence bounds of the predicted probabilities.
#pragma once

#include "mlr/model.hpp"

#include <Eigen/Dense>

#include <cstdint>

namespace calyndra::mlr {

// Singular values of the information matrix at or below this are treated as zero when it is
// inverted; the same absolute threshold as every covariance of the system.
inline constexpr double kCovarianceTolerance = 1e-12;

// Most categories a regression takes. The covariance is a 2(K-1) x 2(K-1) pseudo-inverse;
// the Markov model caps its Hessian at 4096 parameters for the same reason: beyond that the
// decomposition takes minutes and the matrices gigabytes, so more categories are refused
// up front.
inline constexpr std::uint64_t kMaxCategories = 2049;

// Throws DataException "<K> categories are more than the 2049 the regression supports"
// for K > kMaxCategories.
void checkCategoryCount(std::uint64_t K);

// Expected information of the multinomial likelihood at the model's coefficients, 2M x 2M in
// the order A_1 ... A_M, B_1 ... B_M:
//     I[A_i, A_j] = sum_t w_ij,  I[A_i, B_j] = I[B_i, A_j] = sum_t w_ij s_t,  I[B_i, B_j] = sum_t w_ij s_t^2,
// with w_ij = n_t p_i(s_t) (delta_ij - p_j(s_t)). It depends on times and survey counts, not on
// the observed shares. Exactly symmetric.
Eigen::MatrixXd informationMatrix(const MLRModel& model, const Eigen::VectorXd& times,
                                  const Eigen::VectorXd& nbrSurveys);

// The covariance matrix of the coefficients: the pseudo-inverse of informationMatrix with
// tolerance kCovarianceTolerance (0 x 0 for K = 1). The worksheet shows it as the
// "A,B Covariance Matrix" block.
Eigen::MatrixXd coefficientCovariance(const MLRModel& model, const Eigen::VectorXd& times,
                                      const Eigen::VectorXd& nbrSurveys);

// Covariance of the linear predictors eta_1(tau) ... eta_M(tau), M x M, from the 2M x 2M
// coefficient covariance C:
//     S[i][j] = C[A_i, A_j] + tau (C[A_i, B_j] + C[B_i, A_j]) + tau^2 C[B_i, B_j].
void predictorCovariance(const Eigen::MatrixXd& C, double tau, Eigen::MatrixXd& out);
Eigen::MatrixXd predictorCovariance(const Eigen::MatrixXd& C, double tau);

// Delta-method bounds on the log scale for the K probabilities p predicted at one time, given
// the predictor covariance S there (M x M): with z = -q((1 - confLevel) / 2) and
// g_m = [i = m] - p_m the gradient of log p_i in eta, v = g' S g and h = z sqrt|v|,
//     lower_i = exp(ln p_i - h),  upper_i = exp(ln p_i + h);
// both are 0 where p_i is not positive. Bounds are neither clipped to [0, 1] nor renormalised.
// confLevel outside [0, 1] or NaN fails with std::domain_error "Condition not met".
void confidenceBounds(const Eigen::MatrixXd& predictorCov, const Eigen::Ref<const Eigen::VectorXd>& p, double confLevel,
                      Eigen::Ref<Eigen::VectorXd> lower, Eigen::Ref<Eigen::VectorXd> upper);

// Throws the std::domain_error "Condition not met" of confidenceBounds for a bad confLevel.
void checkConfidenceLevel(double confLevel);

// Column j of `predicted` = the model's probabilities at times[j], and with at least one time
// `lower` and `upper` = their confidenceBounds at confLevel from the coefficient covariance C
// (2M x 2M, coefficientCovariance). The three are resized to K x J; C is not read without
// times.
void predictWithBounds(const MLRModel& model, const Eigen::MatrixXd& C, const Eigen::VectorXd& times, double confLevel,
                       Eigen::MatrixXd& predicted, Eigen::MatrixXd& lower, Eigen::MatrixXd& upper);

}  // namespace calyndra::mlr
