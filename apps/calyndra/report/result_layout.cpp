#include "report/result_layout.hpp"

namespace calyndra::cli {

namespace {

Extrapolation extrapolationOf(const Eigen::VectorXd& times, const Eigen::MatrixXd& shares, const Eigen::MatrixXd& lower,
                              const Eigen::MatrixXd& upper) {
    Extrapolation e;
    e.times = times;
    e.predicted = shares.transpose();
    e.lower = lower.transpose();
    e.upper = upper.transpose();
    return e;
}

}  // namespace

CsmResult csmResultOf(const csm::ChainResult& record) {
    CsmResult csm;
    csm.fitError = record.fitError;
    csm.initialState = record.initialDistribution;
    csm.transition = record.transitionMatrix;
    csm.extrapolation = extrapolationOf(record.years, record.shares, record.lower, record.upper);
    return csm;
}

MlrResult mlrResultOf(const mlr::RegressionResult& record) {
    MlrResult mlr;
    mlr.fitError = record.fitError;
    mlr.A = record.intercepts;
    mlr.B = record.slopes;
    mlr.covariance = record.covariance;
    mlr.extrapolation = extrapolationOf(record.times, record.shares, record.lower, record.upper);
    return mlr;
}

}  // namespace calyndra::cli
