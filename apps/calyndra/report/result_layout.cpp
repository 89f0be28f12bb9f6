/*
 * Turns the models' records into the layout that the report and the plot read. Both conversions
 * copy the fitted parameters as they are and leave the extrapolation to one shared helper, which
 * swaps rows and columns.
 */
#include "report/result_layout.hpp"

namespace calyndra::cli {

namespace {

Extrapolation extrapolationOf(const Eigen::VectorXd& times, const Eigen::MatrixXd& shares, const Eigen::MatrixXd& lower,
                              const Eigen::MatrixXd& upper) {
    // The records hold one row per category and one column per time, so a K x J matrix becomes J x
    // K here and its rows line up with the entries of times.
    return {.times = times, .predicted = shares.transpose(), .lower = lower.transpose(), .upper = upper.transpose()};
}

}  // namespace

CsmResult csmResultOf(const csm::ChainResult& record) {
    return {.fitError = record.fitError,
            .initialState = record.initialDistribution,
            .transition = record.transitionMatrix,
            .extrapolation = extrapolationOf(record.years, record.shares, record.lower, record.upper)};
}

MlrResult mlrResultOf(const mlr::RegressionResult& record) {
    return {.fitError = record.fitError,
            .A = record.intercepts,
            .B = record.slopes,
            .covariance = record.covariance,
            .extrapolation = extrapolationOf(record.times, record.shares, record.lower, record.upper)};
}

}  // namespace calyndra::cli
