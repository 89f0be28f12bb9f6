// Profile-likelihood bounds of the extrapolated shares. The fit error f is the multinomial
// negative log-likelihood up to a constant, so the set of parameters whose f is within
// chi2_1(level) / 2 of the best is a likelihood-ratio confidence region; the bounds of a
// share q_{t,k} are its least and greatest value over that region. Unlike the delta
// method they follow the curvature of the path, see parameters move off a bound (a
// transition estimated at 0), and see other fits that are statistically as good.
//
// A bound is found by Lagrangian continuation: the minimisers of f - lambda q_{t,k} (a
// bounded local run, as the global fit's) trace the region's edge in that direction as
// lambda grows, and secant steps on lambda bring f to the limit, starting from the delta
// method's lambda. One task per category and side sweeps the periods in order, each
// period starting from the last one's edge point; alternative fits that lie in the region
// count too. Each bound ends with a polish that maximises the share itself under the limit
// on the fit error, from the most extreme point seen, so that it lands on the edge's local
// maximum rather than wherever the continuation's last run stopped, then with a look past
// it: the least fit error with the share a step beyond, from the fit, and where that lies
// in the region a polish from there. A bound is the extreme
// share at the points evaluated inside the region, so a run that ends early still gives a
// value the region holds (at worst the estimate).
#pragma once

#include "csm/estimator.hpp"

#include <Eigen/Dense>

#include <functional>
#include <span>
#include <vector>

namespace calyndra::csm {

// chi2_1(level) / 2, the rise of the fit error that bounds the region (1.9207 at 0.95).
double profileThreshold(double confLevel);

// The share of category k in period t (0 = grid year 0) of the chain with raw parameters
// theta (P values, normalised group by group as the objective does), and its gradient with
// respect to theta (P values) when `gradient` is not empty.
double shareAt(const StateSpace& s, std::span<const double> theta, std::size_t t, std::uint32_t k,
               std::span<double> gradient);

// Fills L and U (K x J, sized by the caller) with the profile bounds at confLevel around the
// fit theta (P values) whose fit error is fHat; Sigma (P x P) is the covariance the delta
// method would use, which only places the runs' starts; alternatives are other fits
// (P values each) whose shares bound the region from inside when their fit error is within
// the threshold. Failures of the objective's evaluations propagate; a run that NLopt stops
// keeps what it found. With reportsProgress, "bounds" and the count found of 2 K J go to
// the call's monitor; boundFound, when set, is called as each of the 2 K J is found, on the
// worker thread that found it (several at once).
void profileBounds(CSMEstimator& estimator, std::span<const double> theta, double fHat, double confLevel,
                   const Eigen::MatrixXd& Sigma, std::span<const std::vector<double>> alternatives, Eigen::MatrixXd& L,
                   Eigen::MatrixXd& U, bool reportsProgress = false, const std::function<void()>& boundFound = {});

// The same with a threshold of its own for each period (J values, in units of the fit error)
// in place of chi2_1(level) / 2: bounds whose rise has been calibrated by simulation.
void profileBounds(CSMEstimator& estimator, std::span<const double> theta, double fHat,
                   std::span<const double> thresholds, const Eigen::MatrixXd& Sigma,
                   std::span<const std::vector<double>> alternatives, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                   bool reportsProgress = false, const std::function<void()>& boundFound = {});

}  // namespace calyndra::csm
