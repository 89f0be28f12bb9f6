#include "csm/estimator.hpp"

#include "csm/objective_terms.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/logging.hpp"
#include "numerics/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <span>
#include <stdexcept>
#include <string>

namespace calyndra::csm {

namespace {

std::unique_ptr<CSMObjectiveFunction> makeObjective(const data::SurveySeries& series, const CSMParams& params,
                                                    ObjectiveKernel kernel) {
    const Eigen::Index observations = series.probabilities.cols();
    if (series.times.size() != observations) {
        numerics::throwFormatted<std::domain_error>("Expected %d year numbers but got %d", observations,
                                                    series.times.size());
    }
    std::vector<std::uint64_t> yearIndex;
    return std::make_unique<CSMObjectiveFunction>(data::toYearGrid(series, yearIndex), params, kernel);
}

// Into [lower, upper]; NaN stays NaN, as plain comparisons leave it.
double clampToBounds(double v, double lower, double upper) {
    if (v < lower) {
        return lower;
    }
    if (v > upper) {
        return upper;
    }
    return v;
}

}  // namespace

void normaliseGroups(std::vector<double>& theta, const StateSpace& s) {
    double sum = 0.0;
    for (std::uint32_t g = 0; g <= s.D; ++g) {
        normaliseGroup(s.group(std::span<double>(theta), g), sum);
    }
}

CSMEstimator::CSMEstimator(const data::SurveySeries& series, const CSMParams& params, ObjectiveKernel kernel)
    : series_(series),
      params_(resolveDimension(params, series)),
      space_(params_.dimension, params_.memory),
      kernel_(kernel),
      lowerBounds_(space_.P, kParameterLowerBound),
      upperBounds_(space_.P, kParameterUpperBound),
      theta_(space_.P, 0.0) {
    // A jump bound below the floor (0 is a valid bound) would leave NLopt an empty
    // interval, which it refuses; the floor is the nearest bound it accepts.
    const double jumpBound = std::max(params_.transitionProbabilityBound, kParameterLowerBound);
    for (std::uint32_t i = 0; i < space_.K; ++i) {
        for (std::uint32_t j = 0; j < space_.K; ++j) {
            if (isJump(i, j)) {
                upperBounds_[j + static_cast<std::size_t>(space_.K) * i] = jumpBound;
            }
        }
    }
    objective_ = makeObjective(series_, params_, kernel_);
}

double CSMEstimator::objectiveCallback(const std::vector<double>& x, std::vector<double>& gradient, void* objective) {
    // Every optimizer run of the Markov fits comes through here: the place to stop a
    // cancelled call.
    numerics::checkpoint();
    return static_cast<CSMObjectiveFunction*>(objective)->evaluate(x, gradient);
}

const std::vector<double>& CSMEstimator::startingVector(const Eigen::MatrixXd& T) {
    const StateSpace& s = space_;
    transitionParameters<double>(std::span<const double>(T.data(), static_cast<std::size_t>(T.size())), s.K, s.m,
                                 theta_);
    // The initial group: the first observed year's share of state k goes to the history
    // that stayed in k throughout, e = k (1 + K + ... + K^m); every other history starts
    // at the floor.
    std::size_t repunit = 0;
    for (std::size_t power = 1, i = 0; i <= s.m; ++i, power *= s.K) {
        repunit += power;
    }
    std::fill(theta_.begin() + static_cast<std::ptrdiff_t>(s.KD), theta_.end(), kParameterLowerBound);
    const std::span<const double> firstYear = objective_->observed().first(s.K);
    for (std::size_t k = 0; k < s.K; ++k) {
        theta_[s.KD + k * repunit] = firstYear[k];
    }
    // Into each parameter's bounds, [1e-14, 1] but for bounded jumps: NLopt refuses a
    // start outside them.
    clampIntoBounds(theta_);
    return theta_;
}

void CSMEstimator::clampIntoBounds(std::span<double> theta) const {
    numerics::checkEquals(lowerBounds_.size(), theta.size());
    for (std::size_t i = 0; i < theta.size(); ++i) {
        theta[i] = clampToBounds(theta[i], lowerBounds_[i], upperBounds_[i]);
    }
}

double CSMEstimator::runStage(nlopt::opt& optimizer, Eigen::MatrixXd& T, Eigen::VectorXd& pi, double tolerance,
                              std::optional<unsigned> vectorStorage) {
    const StateSpace& s = space_;
    T.conservativeResizeLike(Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(s.D), static_cast<Eigen::Index>(s.D)));

    numerics::OptimizerSettings settings;
    settings.objective = &CSMEstimator::objectiveCallback;
    settings.data = objective_.get();
    settings.lowerBounds = &lowerBounds_;
    settings.upperBounds = &upperBounds_;
    settings.ftolRel = tolerance;
    settings.xtolRel = tolerance;
    settings.maxEvaluations = numerics::kMaxEvaluations;
    settings.vectorStorage = vectorStorage;
    numerics::configureOptimizer(optimizer, settings);

    if (reportsProgress_) {
        numerics::reportProgress({"fitting", static_cast<int>(s.m)});
    }
    startingVector(T);
    double optimizerValue = 0.0;
    numerics::runOptimizer("CSM", optimizer, theta_, optimizerValue);

    // The optimizer's own best value belongs to the unnormalised point; report the
    // objective where the solution is used.
    normaliseGroups(theta_, s);
    const double f = objective_->evaluate(theta_, {});

    chainFromParameters(theta_, s, T, pi);
    return f;
}

void chainFromParameters(std::span<const double> theta, const StateSpace& s, Eigen::MatrixXd& T, Eigen::VectorXd& pi) {
    const std::vector<double> chain = chainParameters(theta, s);
    T.setZero(static_cast<Eigen::Index>(s.D), static_cast<Eigen::Index>(s.D));
    extendedTransitionMatrix<double>(chain, s.K, s.m, std::span<double>(T.data(), static_cast<std::size_t>(T.size())));
    pi = Eigen::Map<const Eigen::VectorXd>(chain.data() + s.KD, static_cast<Eigen::Index>(s.D));
}

double CSMEstimator::estimateWithoutGuess(Eigen::MatrixXd& T, Eigen::VectorXd& pi) {
    return estimate(T, pi, Eigen::MatrixXd());
}

double CSMEstimator::estimate(Eigen::MatrixXd& T, Eigen::VectorXd& pi, const Eigen::MatrixXd& G) {
    // NaN counts as a guess: only elements provably near zero make the guess empty.
    const bool noGuess = G.size() == 0 || (G.array().abs() <= kNoGuessThreshold).all();
    const std::clock_t start = std::clock();
    CALYNDRA_LOG(trace) << (noGuess ? "CSM: No init guess provided, using default guess and calling MMA"
                                    : "CSM: Init guess provided");

    double valueMMA = -1.0;
    if (noGuess) {
        defaultGuess(T);
        nlopt::opt optimizer(nlopt::LD_CCSAQ, space_.P);
        valueMMA = runStage(optimizer, T, pi, kStageTolerance[0], std::nullopt);
        CALYNDRA_LOG(debug) << "CSM: value_from_mma: " << valueMMA;
    } else if (&G != &T) {
        T = G;
    }

    // The MMA stage's answer, with the parameters it came from, in case SLSQP's is not kept.
    const Eigen::MatrixXd savedT = T;
    const Eigen::VectorXd savedPi = pi;
    const std::vector<double> savedTheta = theta_;
    double valueSLSQP = 0.0;
    try {
        nlopt::opt optimizer(nlopt::LD_SLSQP, space_.P);
        valueSLSQP = runStage(optimizer, T, pi, kStageTolerance[1], std::max(10u, 2 * space_.P));
    } catch (const std::runtime_error& e) {
        if (!noGuess) {
            CALYNDRA_LOG(warning) << "CSM: SLSQP with initial guess failed, trying MMA: " << e.what();
            const double result = estimate(T, pi, Eigen::MatrixXd());
            CALYNDRA_LOG(trace) << "CSM with memory " << space_.m
                                << " estimation time in ms: " << numerics::elapsedMilliseconds(start)
                                << ", return norm " << result;
            return result;
        }
        CALYNDRA_LOG(warning) << "CSM: SLSQP failed: " << e.what() << ", returning MMA RESULT w/error " << valueMMA;
        T = savedT;
        pi = savedPi;
        theta_ = savedTheta;
        valueSLSQP = valueMMA;
    }

    double result = valueSLSQP;
    if (noGuess) {
        CALYNDRA_LOG(debug) << "CSM: MMA: " << valueMMA << ", SLSQP: " << valueSLSQP;
        // Strictly worse only: a tie, or a NaN on either side, keeps the SLSQP solution.
        if (valueSLSQP > valueMMA) {
            T = savedT;
            pi = savedPi;
            theta_ = savedTheta;
            result = valueMMA;
        }
    }
    CALYNDRA_LOG(trace) << "CSM with memory " << space_.m
                        << " estimation time in ms: " << numerics::elapsedMilliseconds(start) << ", return norm "
                        << result;
    return result;
}

void CSMEstimator::defaultGuess(Eigen::MatrixXd& T) {
    if (space_.m == 0) {
        stayGuess(T);
    } else {
        lowerMemoryGuess(T);
    }
}

void CSMEstimator::stayGuess(Eigen::MatrixXd& T) const {
    T = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(space_.D), static_cast<Eigen::Index>(space_.D));
    for (std::uint32_t e = 0; e < space_.D; ++e) {
        T(static_cast<Eigen::Index>(space_.successor(e, e % space_.K)), static_cast<Eigen::Index>(e)) = 1.0;
    }
}

void CSMEstimator::lowerMemoryGuess(Eigen::MatrixXd& T) {
    if (space_.m == 0) {
        throw std::logic_error("Memory is already zero");
    }
    const std::uint32_t lowerMemory = space_.m - 1;
    CSMEstimator lower(series_, params_.withMemory(lowerMemory), kernel_);
    lower.reportsProgress_ = reportsProgress_;
    Eigen::MatrixXd lowerT;
    Eigen::VectorXd lowerPi;
    lower.estimateWithoutGuess(lowerT, lowerPi);

    // phi: the K^(m+1) = D transition entries of memory m - 1, one group per history of
    // m states. Repeating them K times gives every history of m + 1 states the group of
    // its m most recent states.
    const Eigen::VectorXd phi = transitionParameters(lowerT, space_.K, lowerMemory);
    std::vector<double> theta(space_.KD);
    for (std::size_t c = 0; c < space_.K; ++c) {
        std::copy(phi.begin(), phi.end(), theta.begin() + static_cast<std::ptrdiff_t>(c * space_.D));
    }
    T = extendedTransitionMatrix(theta, space_.K, space_.m);
}

}  // namespace calyndra::csm
