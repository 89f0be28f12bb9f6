// The models' records as the report and the plot read them: one row per time, one column
// per category.
#pragma once

#include "csm/chain_model.hpp"
#include "mlr/regression_model.hpp"

#include <Eigen/Dense>

#include <cstddef>

namespace calyndra::cli {

struct Extrapolation {
    Eigen::VectorXd times;      // J times, one per row of the matrices below
    Eigen::MatrixXd predicted;  // J x K, column k for category k
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
};

struct CsmResult {
    double fitError = 0.0;
    Eigen::VectorXd initialState;  // D = K^(m+1) extended states
    Eigen::MatrixXd transition;    // K x D: column e is the next-state distribution from extended state e
    Extrapolation extrapolation;   // the times are whole years from the first observation
};

struct MlrResult {
    double fitError = 0.0;
    Eigen::VectorXd A;           // K - 1 intercepts (category 0 is the reference)
    Eigen::VectorXd B;           // K - 1 slopes
    Eigen::MatrixXd covariance;  // 2(K-1) x 2(K-1): all intercepts, then all slopes
    Extrapolation extrapolation;
};

CsmResult csmResultOf(const csm::ChainResult& record);
MlrResult mlrResultOf(const mlr::RegressionResult& record);

}  // namespace calyndra::cli
