#include "csm/chain_model.hpp"

#include "numerics/finite_check.hpp"

#include "csm/bounds.hpp"
#include "csm/extrapolation.hpp"
#include "csm/fit_memory.hpp"
#include "csm/profile_bounds.hpp"
#include "csm/replicate_bounds.hpp"
#include "data/bootstrap.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/finite_check.hpp"
#include "numerics/parallel_for.hpp"
#include "numerics/utils.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace calyndra::csm {

namespace detail {

// Heap-held so that the estimator's reference to the series stays valid as the problem
// and the fit move.
struct ChainState {
    ChainState(data::SurveySeries s, const ChainFitOptions& o, std::uint32_t K)
        : series(std::move(s)),
          options(o),
          params(o.memory, o.jumpBound, K, o.lambda) {}

    data::SurveySeries series;
    ChainFitOptions options;
    CSMParams params;
    std::optional<CSMEstimator> estimator;  // built once the checks before it have passed
    // The first planned extrapolation's outputs, taken before the fit as the worksheet
    // function has always taken them, so that the fit cannot leave too little for them.
    std::optional<ChainExtrapolation> reserved;

    // The fit.
    std::vector<double> theta;
    double fitError = 0.0;
    std::optional<GlobalFitDiagnostics> diagnostics;
    std::vector<double> stagedTheta;
    std::vector<NearBestFit> nearBest;
};

}  // namespace detail

using detail::ChainState;

namespace {

// The outputs of an extrapolation over `periods`: the reserved ones when they have that
// size, else new ones.
ChainExtrapolation outputs(const data::SurveySeries& series, std::uint64_t periods,
                           std::optional<ChainExtrapolation>& reserved) {
    const auto K = static_cast<Eigen::Index>(series.dimension());
    const auto J = static_cast<Eigen::Index>(periods);
    if (reserved && reserved->shares.rows() == K && reserved->shares.cols() == J) {
        ChainExtrapolation e = std::move(*reserved);
        reserved.reset();
        return e;
    }
    ChainExtrapolation e;
    e.shares.resize(K, J);
    e.lower.resize(K, J);
    e.upper.resize(K, J);
    return e;
}

// The bootstrap's checks, all before any estimator is built.
void checkBootstrap(const data::SurveySeries& series, bool globalFit, const ChainBoundsOptions& options) {
    if (options.bootstrapIterations == 0) {
        return;
    }
    // Before the fit, so that a count the resampler refuses fails at once.
    data::checkBootstrapSurveyCounts(series);
    // Studentized bounds keep a matrix of standard errors beside each replicate.
    const bool errors = options.keepsReplicateErrors(globalFit);
    checkReplicateStore(std::uint64_t{options.bootstrapIterations} * (errors ? 2 : 1), series.dimension(),
                        options.periods);
    // After the checks the worksheet function has always made, so that their messages stay
    // first.
    data::checkBootstrapWork(series, options.bootstrapIterations);
}

// The objective has checked one fit; the global fit's starts and the bootstrap's replicates
// also hold an objective of their own beside it (one at least, more only as far as the
// budget allows).
void checkSecondFit(const CSMEstimator& estimator, std::uint64_t periods) {
    const StateSpace& space = estimator.stateSpace();
    const std::uint32_t N = estimator.objective().N();
    const FitMemory m = fitMemory(space, N, periods);
    checkFitMemory(space, N, m.objective + m.fit());
}

// How far the fits kept beside the best extrapolate from the best's extrapolation E (K x J):
// the largest difference of one share, the first where several tie.
NearBestSpread nearBestSpread(const StateSpace& s, std::span<const NearBestFit> fits, const Eigen::MatrixXd& E) {
    NearBestSpread spread;
    Eigen::MatrixXd other(E.rows(), E.cols());
    for (const NearBestFit& fit : fits) {
        numerics::checkpoint();
        extrapolate(fit.theta, s, other);
        for (Eigen::Index j = 0; j < E.cols(); ++j) {
            for (Eigen::Index k = 0; k < E.rows(); ++k) {
                const double difference = std::abs(other(k, j) - E(k, j));
                if (difference > spread.largestShareDifference) {
                    spread = {difference, static_cast<std::uint64_t>(j), static_cast<std::uint32_t>(k), fit.start,
                              fit.value};
                }
            }
        }
    }
    return spread;
}

// Analytic bounds at confLevel into E, L and U (sized by the caller): the delta method, and
// for the global fit with `analytic` Profile the profile-likelihood bounds.
void analyticAt(ChainFit& fit, double confLevel, AnalyticInterval analytic, bool reportsProgress,
                const std::function<void()>& boundFound, Eigen::MatrixXd& E, Eigen::MatrixXd& L, Eigen::MatrixXd& U) {
    Eigen::MatrixXd covariance;
    analyticBounds(fit.estimator(), fit.theta(), confLevel, covariance, E, L, U, fit.heldParameters());
    // The staged fit has no region to search: only the global fit's optimum is one.
    if (analytic == AnalyticInterval::Profile && fit.isGlobal()) {
        profileBounds(fit.estimator(), fit.theta(), fit.fitError(), confLevel, covariance, regionAlternatives(fit), L,
                      U, reportsProgress, boundFound);
    }
}

void boundsFromReplicates(ChainFit& fit, const ChainReplicates& r, double confLevel, BootstrapInterval interval,
                          bool reportsProgress, const std::function<void()>& boundFound, Eigen::MatrixXd& L,
                          Eigen::MatrixXd& U) {
    const Eigen::MatrixXd& E = r.centre;
    switch (interval) {
        case BootstrapInterval::Envelope: bootstrapBounds(confLevel, E, r.shares, L, U); break;
        case BootstrapInterval::Percentile: percentileBounds(confLevel, E, r.shares, false, L, U); break;
        case BootstrapInterval::BiasCorrected: percentileBounds(confLevel, E, r.shares, true, L, U); break;
        case BootstrapInterval::PercentileOrProfile: {
            percentileBounds(confLevel, E, r.shares, false, L, U);
            Eigen::MatrixXd profileL(L.rows(), L.cols());
            Eigen::MatrixXd profileU(L.rows(), L.cols());
            Eigen::MatrixXd centre(L.rows(), L.cols());
            analyticAt(fit, confLevel, AnalyticInterval::Profile, reportsProgress, boundFound, centre, profileL,
                       profileU);
            L = L.cwiseMin(profileL);
            U = U.cwiseMax(profileU);
            break;
        }
        case BootstrapInterval::Studentized:
            // Replicates drawn without their standard errors cannot give these bounds.
            if (r.errors.size() != r.shares.size()) {
                throw std::invalid_argument("Studentized bounds need replicates drawn with their standard errors");
            }
            studentizedBounds(confLevel, E, r.centreErrors, r.shares, r.errors, L, U);
            break;
    }
}

}  // namespace

std::vector<std::vector<double>> regionAlternatives(const ChainFit& fit) {
    // Fits the data cannot tell from the best lie in the region at the usual levels; their
    // shares bound it from inside wherever they reach further.
    std::vector<std::vector<double>> alternatives{
        std::vector<double>(fit.stagedTheta().begin(), fit.stagedTheta().end())};
    for (const NearBestFit& near : fit.nearBest()) {
        alternatives.push_back(near.theta);
    }
    return alternatives;
}

// The fit's shares at the observation times (K x T), which parametric resamples draw from.
Eigen::MatrixXd fittedAtObservations(const ChainFit& fit) {
    const data::SurveySeries& series = fit.series();
    const Eigen::Index T = series.periods();
    const std::vector<Eigen::Index> columns = data::yearGridColumns(series.times);
    Eigen::MatrixXd path(series.probabilities.rows(), columns.back() + 1);
    extrapolate(fit.theta(), fit.stateSpace(), path);
    Eigen::MatrixXd atObservations(path.rows(), T);
    for (Eigen::Index j = 0; j < T; ++j) {
        atObservations.col(j) = path.col(columns[static_cast<std::size_t>(j)]);
    }
    return atObservations;
}

// Fits as good as the best that also start each bootstrap replicate of the global fit.
constexpr std::size_t kReplicateNearBestStarts = 2;

// The replicate's parameters, from which its chain is built (chainParameters).
std::vector<double> fitReplicate(const ChainFit& fit, const ChainBoundsOptions& options, CSMEstimator& estimator) {
    const ChainFitOptions& fitOptions = fit.options();
    if (!fit.isGlobal()) {
        // The estimator's own parameters, as the main fit keeps them (fitChain).
        fitStaged(estimator, fitOptions.useMMA);
        return estimator.theta();
    }
    if (options.bootstrapFullGlobal) {
        GlobalFitOptions replicateOptions = *fitOptions.global;
        replicateOptions.parallel = false;
        replicateOptions.reportsProgress = false;
        // The replicates count as the bootstrap's progress, not as starts of the main fit.
        replicateOptions.startFinished = nullptr;
        return std::move(fitGlobal(estimator, replicateOptions).best.theta);
    }
    // Warm starts; a failed one leaves the others, and only all failing is an error.
    std::optional<CSMFit> best;
    std::exception_ptr firstFailure;
    // The most distinct fits as good as the best (at most two) start it too, so that a
    // replicate can land in another of the optima the data leave open.
    std::vector<std::span<const double>> starts{fit.theta(), fit.stagedTheta()};
    for (std::size_t i = 0; i < std::min<std::size_t>(fit.nearBest().size(), kReplicateNearBestStarts); ++i) {
        starts.push_back(fit.nearBest()[i].theta);
    }
    for (const std::span<const double> start : starts) {
        try {
            CSMFit replicate = fitLocal(estimator, start, fitOptions.global->method);
            if (!best || replicate.value < best->value) {
                best = std::move(replicate);
            }
        } catch (const std::runtime_error&) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (!best) {
        std::rethrow_exception(firstFailure);
    }
    return std::move(best->theta);
}

namespace {

// The replicates of `options` (resolved, checked) around the fit's extrapolation.
ChainReplicates drawReplicates(ChainFit& fit, const ChainBoundsOptions& options) {
    const data::SurveySeries& series = fit.series();
    const bool global = fit.isGlobal();
    const int memory = static_cast<int>(fit.params().memory);
    const auto K = static_cast<Eigen::Index>(series.dimension());
    const auto J = static_cast<Eigen::Index>(options.periods);
    ChainReplicates r;
    r.periods = options.periods;
    r.centre.resize(K, J);
    extrapolate(fit.theta(), fit.stateSpace(), r.centre);

    data::BootstrapEngine engine(kBootstrapSeed);
    const std::size_t iterations = options.bootstrapIterations;
    r.shares.assign(iterations, Eigen::MatrixXd(K, J));
    const bool parametric = options.resampling == BootstrapResampling::Parametric;
    const bool studentized = options.keepsReplicateErrors(global);
    r.errors.assign(studentized ? iterations : 0, Eigen::MatrixXd());
    if (studentized) {
        r.centreErrors = logitStandardErrors(fit.estimator(), fit.theta(), J, fit.heldParameters());
    }
    const Eigen::MatrixXd fitted = parametric ? fittedAtObservations(fit) : Eigen::MatrixXd();
    // Resamples are drawn from the one engine in iteration order, a batch at a time; the
    // fits of a batch are independent and run on all cores.
    const std::size_t batchSize = 16 * std::size_t{numerics::workerThreads()};
    std::vector<data::SurveySeries> resamples;
    const auto report = [&](std::size_t done) {
        if (options.reportsProgress) {
            numerics::reportProgress({"bootstrap", memory, done, iterations});
        }
    };
    report(0);
    // Each replicate fit holds an objective of its own.
    CSMEstimator& main = fit.estimator();
    const unsigned replicateThreads =
        parallelFitsWithinBudget(main.stateSpace(), main.objective().N(), options.periods, numerics::workerThreads());
    const CSMParams& params = fit.params();
    const ObjectiveKernel kernel = fit.options().kernel;
    for (std::size_t first = 0; first < iterations; first += batchSize) {
        const std::size_t count = std::min(batchSize, iterations - first);
        resamples.clear();
        for (std::size_t i = 0; i < count; ++i) {
            resamples.push_back(parametric ? data::parametricResample(engine, series, fitted)
                                           : data::bootstrapResample(engine, series));
        }
        numerics::parallelFor(
            count,
            [&](std::size_t i) {
                CSMEstimator estimator(resamples[i], params, kernel);
                const std::vector<double> replicate = fitReplicate(fit, options, estimator);
                extrapolate(replicate, estimator.stateSpace(), r.shares[first + i]);
                if (studentized) {
                    // The replicate's own delta-method standard errors, as the main fit's.
                    const std::vector<std::uint8_t> held =
                        global ? parametersAtBounds(estimator, replicate) : std::vector<std::uint8_t>();
                    r.errors[first + i] = logitStandardErrors(estimator, replicate, J, held);
                }
            },
            [&](std::size_t done) { report(first + done); }, replicateThreads);
    }
    return r;
}

}  // namespace

void ChainFitOptions::check(std::uint32_t K) const {
    const CSMParams params(memory, jumpBound, K, lambda);
    if (global) {
        checkStartCount(global->starts);
    }
}

void ChainBoundsOptions::check() const { numerics::requireConfidenceLevel(confLevel); }

ChainBoundsOptions ChainBoundsOptions::resolvedFor(bool globalFit) const {
    ChainBoundsOptions resolved = *this;
    resolved.resampling =
        resampling.value_or(globalFit ? BootstrapResampling::Parametric : BootstrapResampling::DirichletMultinomial);
    resolved.interval =
        interval.value_or(globalFit ? BootstrapInterval::PercentileOrProfile : BootstrapInterval::Envelope);
    resolved.analytic = analytic.value_or(globalFit ? AnalyticInterval::Profile : AnalyticInterval::Delta);
    return resolved;
}

bool ChainBoundsOptions::keepsReplicateErrors(bool globalFit) const {
    return resolvedFor(globalFit).interval == BootstrapInterval::Studentized || replicateStandardErrors;
}

ChainProblem::ChainProblem(data::SurveySeries series, const ChainFitOptions& options,
                           std::span<const ChainBoundsOptions> planned) {
    const auto K = numerics::Utils::safe_cast<std::uint32_t>(series.dimension());
    options.check(K);
    state_ = std::make_unique<ChainState>(std::move(series), options, K);
    ChainState& s = *state_;
    // The outputs' sizes first, so that a size that cannot be held fails first.
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const ChainBoundsOptions& bounds = planned[i];
        bounds.check();
        std::optional<ChainExtrapolation> none;
        ChainExtrapolation taken = outputs(s.series, bounds.periods, none);
        if (i == 0) {
            s.reserved = std::move(taken);
        }
        checkBootstrap(s.series, options.global.has_value(), bounds);
    }
    s.estimator.emplace(s.series, s.params, options.kernel);
    // After the objective's checks of single values (finite, not negative), with their messages.
    data::checkSharesAndCounts(s.series);
    // Without planned bounds only the global fit's starts hold a second objective.
    if (options.global && planned.empty()) {
        checkSecondFit(*s.estimator, 0);
    }
    for (const ChainBoundsOptions& bounds : planned) {
        if (options.global || bounds.bootstrapIterations > 0) {
            checkSecondFit(*s.estimator, bounds.periods);
        }
    }
    if (s.options.global) {
        s.options.global->useMMA = s.options.useMMA;
    }
    // The global fit reports its starts; its start 0, the staged fit on this estimator,
    // runs beside the others and would only make the display flicker.
    s.estimator->setReportsProgress(!s.options.global && s.options.reportsProgress);
}

ChainProblem::ChainProblem(ChainProblem&&) noexcept = default;
ChainProblem& ChainProblem::operator=(ChainProblem&&) noexcept = default;
ChainProblem::~ChainProblem() = default;

const data::SurveySeries& ChainProblem::series() const { return state_->series; }
const ChainFitOptions& ChainProblem::options() const { return state_->options; }
const CSMParams& ChainProblem::params() const { return state_->params; }
const StateSpace& ChainProblem::stateSpace() const { return state_->estimator->stateSpace(); }

ChainFit::ChainFit(std::unique_ptr<detail::ChainState> state) : state_(std::move(state)) {}
ChainFit::ChainFit(ChainFit&&) noexcept = default;
ChainFit& ChainFit::operator=(ChainFit&&) noexcept = default;
ChainFit::~ChainFit() = default;

const data::SurveySeries& ChainFit::series() const { return state_->series; }
const ChainFitOptions& ChainFit::options() const { return state_->options; }
const CSMParams& ChainFit::params() const { return state_->params; }
const StateSpace& ChainFit::stateSpace() const { return state_->estimator->stateSpace(); }
bool ChainFit::isGlobal() const { return state_->options.global.has_value(); }
std::span<const double> ChainFit::theta() const { return state_->theta; }
double ChainFit::fitError() const { return state_->fitError; }
const std::optional<GlobalFitDiagnostics>& ChainFit::diagnostics() const { return state_->diagnostics; }
std::span<const double> ChainFit::stagedTheta() const { return state_->stagedTheta; }
std::span<const NearBestFit> ChainFit::nearBest() const { return state_->nearBest; }
CSMEstimator& ChainFit::estimator() { return *state_->estimator; }

std::vector<std::uint8_t> ChainFit::heldParameters() const {
    return isGlobal() ? parametersAtBounds(*state_->estimator, state_->theta) : std::vector<std::uint8_t>();
}

void ChainFit::chain(Eigen::MatrixXd& T, Eigen::VectorXd& pi) const {
    chainFromParameters(state_->theta, stateSpace(), T, pi);
}

Eigen::MatrixXd ChainFit::transitionMatrix() const {
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    chain(T, pi);
    return compactTransitionMatrix(T, stateSpace().K, stateSpace().m);
}

Eigen::VectorXd ChainFit::initialDistribution() const {
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    chain(T, pi);
    return pi;
}

ChainFit fitChain(ChainProblem problem) {
    ChainState& s = *problem.state_;
    if (s.options.global) {
        GlobalFitOptions mainFit = *s.options.global;
        mainFit.reportsProgress = s.options.reportsProgress;
        GlobalFit global = fitGlobal(*s.estimator, mainFit);
        s.theta = std::move(global.best.theta);
        s.fitError = global.best.value;
        s.diagnostics = global.diagnostics;
        s.stagedTheta = std::move(global.staged.theta);
        s.nearBest = std::move(global.nearBest);
    } else {
        const CSMFit fit = fitStaged(*s.estimator, s.options.useMMA);
        // The parameters the returned chain was built from, which give it back bit for bit
        // (fit.theta is read back from the normalised matrix, which need not).
        s.theta = s.estimator->theta();
        s.fitError = fit.value;
    }
    return ChainFit(std::move(problem.state_));
}

ChainFit fitChain(data::SurveySeries series, const ChainFitOptions& options) {
    return fitChain(ChainProblem(std::move(series), options));
}

namespace {

// Every check of an extrapolation of the fit, in ChainProblem's order, with its outputs
// (the reserved ones when `take` and they fit).
ChainExtrapolation checkedOutputs(ChainState& s, const ChainBoundsOptions& options, bool take) {
    options.check();
    std::optional<ChainExtrapolation> none;
    ChainExtrapolation e = outputs(s.series, options.periods, take ? s.reserved : none);
    const bool global = s.options.global.has_value();
    checkBootstrap(s.series, global, options);
    if (global || options.bootstrapIterations > 0) {
        checkSecondFit(*s.estimator, options.periods);
    }
    return e;
}

// The bounds from the replicates into e, whose shares become their centre.
void boundFromReplicates(ChainFit& fit, const ChainReplicates& replicates, const ChainBoundsOptions& options,
                         ChainExtrapolation& e) {
    boundsFromReplicates(fit, replicates, options.confLevel, *options.interval, options.reportsProgress,
                         options.boundFound, e.lower, e.upper);
    e.shares = replicates.centre;
    if (fit.isGlobal()) {
        e.nearBestSpread = nearBestSpread(fit.stateSpace(), fit.nearBest(), e.shares);
    }
}

}  // namespace

ChainExtrapolation extrapolateChain(ChainFit& fit, const ChainBoundsOptions& given) {
    const ChainBoundsOptions options = given.resolvedFor(fit.isGlobal());
    ChainExtrapolation e = checkedOutputs(*fit.state_, options, true);
    if (options.bootstrapIterations > 0) {
        const ChainReplicates replicates = drawReplicates(fit, options);
        boundFromReplicates(fit, replicates, options, e);
        return e;
    }
    if (options.reportsProgress) {
        numerics::reportProgress({"bounds", static_cast<int>(fit.params().memory)});
    }
    analyticAt(fit, options.confLevel, *options.analytic, options.reportsProgress, options.boundFound, e.shares,
               e.lower, e.upper);
    if (fit.isGlobal()) {
        e.nearBestSpread = nearBestSpread(fit.stateSpace(), fit.nearBest(), e.shares);
    }
    return e;
}

ChainExtrapolation extrapolateChain(ChainFit& fit, const ChainReplicates& replicates, const ChainBoundsOptions& given) {
    const ChainBoundsOptions options = given.resolvedFor(fit.isGlobal());
    options.check();
    if (replicates.shares.empty()) {
        throw std::invalid_argument("Bootstrap bounds need at least one replicate");
    }
    if (options.periods != replicates.periods) {
        numerics::throwFormatted<std::invalid_argument>(
            "The replicates extrapolate %d periods, but the bounds were asked for %d", replicates.periods,
            options.periods);
    }
    ChainExtrapolation e = outputs(fit.series(), options.periods, fit.state_->reserved);
    boundFromReplicates(fit, replicates, options, e);
    return e;
}

ChainReplicates bootstrapChain(ChainFit& fit, const ChainBoundsOptions& given) {
    const ChainBoundsOptions options = given.resolvedFor(fit.isGlobal());
    if (options.bootstrapIterations == 0) {
        throw std::invalid_argument("A bootstrap needs at least one iteration");
    }
    checkedOutputs(*fit.state_, options, false);
    return drawReplicates(fit, options);
}

ChainResult chainResult(const ChainFit& fit, ChainExtrapolation extrapolation) {
    const StateSpace& s = fit.stateSpace();
    ChainResult result;
    result.categories = s.K;
    result.memory = s.m;
    result.fitError = fit.fitError();
    Eigen::MatrixXd T;
    fit.chain(T, result.initialDistribution);
    result.transitionMatrix = compactTransitionMatrix(T, s.K, s.m);
    result.diagnostics = fit.diagnostics();
    if (result.diagnostics && extrapolation.nearBestSpread) {
        result.diagnostics->nearBestSpread = *extrapolation.nearBestSpread;
    }
    const double first = std::trunc(fit.series().times[0]);
    result.years.resize(extrapolation.shares.cols());
    for (Eigen::Index j = 0; j < result.years.size(); ++j) {
        result.years[j] = first + static_cast<double>(j);
    }
    result.shares = std::move(extrapolation.shares);
    result.lower = std::move(extrapolation.lower);
    result.upper = std::move(extrapolation.upper);
    return result;
}

void requireFiniteResult(const ChainResult& result) {
    numerics::requireFinite("Fit Error", Eigen::Matrix<double, 1, 1>::Constant(result.fitError));
    numerics::requireFinite("Initial State", result.initialDistribution);
    numerics::requireFinite("Transition Matrix", result.transitionMatrix);
    numerics::requireFinite("Extrapolated Probabilities", result.shares);
    // One category's share is 1 throughout: its logit is infinite, and its bounds are NaN
    // by definition.
    if (result.categories > 1) {
        numerics::requireFinite("Lower Bounds", result.lower);
        numerics::requireFinite("Upper Bounds", result.upper);
    }
}

}  // namespace calyndra::csm
