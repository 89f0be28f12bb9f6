// Reading the labelled blocks back out of the arrays vantorelCSM and vantorelMLR return,
// for the report and the plot. The layout is the functions' own: a size cell on top, then
// a first line of blocks (fit and parameters) and a second (extrapolation and bounds).
#pragma once

#include "platform/xlf_oper.hpp"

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

// Throw std::logic_error when the array is not laid out as the function lays it out for
// K categories: that would be a fault of this tool, not of the input.
CsmResult readCsmResult(const platform::XlfOper& result, std::size_t K);
MlrResult readMlrResult(const platform::XlfOper& result, std::size_t K);

}  // namespace calyndra::cli
