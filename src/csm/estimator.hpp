// CSMEstimator: fits the Markov model to one series. It bounds every parameter into
// [1e-14, 1] (jumps into [1e-14, bound] without memory), starts from a given or guessed
// transition matrix, and minimises CSMObjectiveFunction in two stages: NLopt's CCSA with
// quadratic penalties (a method-of-moving-asymptotes variant, "MMA" in messages) from the
// guess, then SLSQP from the MMA result, keeping SLSQP's answer unless MMA's is strictly
// better. From a caller's matrix only SLSQP runs, falling back to the full fit on failure.
//
// The default guess without memory is "stay where you are" (the identity). With memory m
// it is the fit of memory m - 1, which ignores the oldest state; so a fit of memory m
// first fits memories 0, 1, ..., m - 1, each with both stages. Both stages restart the
// initial distribution from the first observed year, concentrated on the histories that
// stayed in one state throughout.
#pragma once

#include "csm/csm_params.hpp"
#include "csm/objective.hpp"
#include "csm/state_space.hpp"
#include "data/survey_series.hpp"

#include <Eigen/Dense>
#include <nlopt.hpp>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace calyndra::csm {

// Bounds of every parameter: a positive floor keeps every model share, and so every
// logarithm of the objective, finite.
inline constexpr double kParameterLowerBound = 1e-14;
inline constexpr double kParameterUpperBound = 1.0;
// A guess whose elements all lie within this of zero counts as no guess.
inline constexpr double kNoGuessThreshold = 1e-12;
// Relative tolerances (on f and on x) of the MMA and SLSQP stages.
inline constexpr std::array<double, 2> kStageTolerance = {1e-8, 1e-12};

// Divides each of the D + 1 groups of theta (P values) by its sum when the sum is positive.
void normaliseGroups(std::vector<double>& theta, const StateSpace& s);

// The chain of a normalised parameter vector (chainParameters) as the dense T (resized to
// D x D, zero off the transition entries) and pi.
void chainFromParameters(std::span<const double> theta, const StateSpace& s, Eigen::MatrixXd& T, Eigen::VectorXd& pi);

class CSMEstimator {
public:
    // Keeps a reference to series, which must outlive the estimator, and builds the
    // objective over its year grid on the given kernel (the lower-memory fits of the
    // default guess use it too). K comes from the series when params.dimension is 0.
    // Throws std::domain_error "Expected <T> year numbers but got <n>" when the series has
    // n times for T distributions; errors of the year grid and the objective pass through.
    CSMEstimator(const data::SurveySeries& series, const CSMParams& params,
                 ObjectiveKernel kernel = ObjectiveKernel::Fast);

    // The full fit from the default guess: MMA, then SLSQP. Writes the D x D extended
    // transition matrix into T and the initial distribution over the D extended states into
    // pi, and returns the objective at the normalised solution.
    double estimateWithoutGuess(Eigen::MatrixXd& T, Eigen::VectorXd& pi);

    // The fit from guess G (D x D, as T; may be T itself): SLSQP only. An empty or
    // all-zero G (every |g| <= 1e-12) means estimateWithoutGuess.
    double estimate(Eigen::MatrixXd& T, Eigen::VectorXd& pi, const Eigen::MatrixXd& G);

    // The model's starting matrix: stayGuess without memory, lowerMemoryGuess with.
    void defaultGuess(Eigen::MatrixXd& T);
    // Every history keeps its current state: T(succ(e, e mod K), e) = 1.
    void stayGuess(Eigen::MatrixXd& T) const;
    // The fit of memory m - 1 on the same series, its transition groups repeated for every
    // oldest state. Throws std::logic_error "Memory is already zero" for m = 0.
    void lowerMemoryGuess(Eigen::MatrixXd& T);

    // The objective in NLopt's vector form; `objective` is the CSMObjectiveFunction.
    static double objectiveCallback(const std::vector<double>& x, std::vector<double>& gradient, void* objective);

    const CSMParams& params() const { return params_; }
    const data::SurveySeries& series() const { return series_; }
    ObjectiveKernel kernel() const { return kernel_; }
    const StateSpace& stateSpace() const { return space_; }
    CSMObjectiveFunction& objective() { return *objective_; }
    const CSMObjectiveFunction& objective() const { return *objective_; }
    const std::vector<double>& lowerBounds() const { return lowerBounds_; }
    const std::vector<double>& upperBounds() const { return upperBounds_; }
    // The working parameter vector. After estimate, the normalised parameters of the chain
    // it returned, whichever stage that came from: chainFromParameters gives T and pi back
    // bit for bit, so a caller can keep these P numbers instead of the D x D matrix.
    const std::vector<double>& theta() const { return theta_; }

    // Whether this estimator's optimizer runs report "fitting" at their memory level to
    // the call's monitor (the lower-memory fits of its default guess inherit it). Off by
    // default: fits on worker threads (starts, replicates) would only make the display flicker.
    void setReportsProgress(bool reports) { reportsProgress_ = reports; }

    // Each of the P values into its parameter's bounds; NaN stays NaN.
    void clampIntoBounds(std::span<double> theta) const;

    // Sets theta to the start of a stage from T (D x D): T's transition entries, and the
    // first observed year's shares on the histories that stayed in one state (1e-14 on the
    // others), every entry clamped into its bounds: [1e-14, 1], or [1e-14, jump bound].
    const std::vector<double>& startingVector(const Eigen::MatrixXd& T);

private:
    // One stage: T (resized to D x D) gives the start; on return T, pi and theta hold the
    // normalised solution and the objective's value there is returned.
    double runStage(nlopt::opt& optimizer, Eigen::MatrixXd& T, Eigen::VectorXd& pi, double tolerance,
                    std::optional<unsigned> vectorStorage);

    const data::SurveySeries& series_;
    CSMParams params_;
    StateSpace space_;
    ObjectiveKernel kernel_;
    std::unique_ptr<CSMObjectiveFunction> objective_;
    std::vector<double> lowerBounds_;
    std::vector<double> upperBounds_;
    std::vector<double> theta_;
    bool reportsProgress_ = false;
};

}  // namespace calyndra::csm
