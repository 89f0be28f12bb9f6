#include "backtest/backtest.hpp"

#include "csm/chain_model.hpp"
#include "csm/fit_cost.hpp"
#include "csm/fit_memory.hpp"
#include "csm/state_space.hpp"
#include "mlr/regression_model.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/parallel_for.hpp"
#include "numerics/quantile.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace calyndra::backtest {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::string_view kStagedSuffix = "-staged";

// The words that name each input at the start of its refusal (InputError); none where the
// sentence names what it is about in full.
std::string_view subjectOf(InputError::Input input) {
    switch (input) {
        case InputError::Input::ModelList: return "the model list";
        case InputError::Input::Holdout: return "the holdout";
        case InputError::Input::SmallestTraining: return "the smallest training set";
        case InputError::Input::CategoryCount: return "the backtest";
        case InputError::Input::ModelName:
        case InputError::Input::SeriesLength: break;
    }
    return {};
}

std::string messageOf(InputError::Input input, const std::string& predicate) {
    const std::string_view subject = subjectOf(input);
    return subject.empty() ? predicate : std::string(subject) + " " + predicate;
}

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string knownModels() {
    return "csm0 to csm" + std::to_string(csm::kMaxMemory) +
           " (the Markov chain of that memory, global fit), the same with -staged (the staged fit alone, "
           "such as csm1-staged) and mlr";
}

std::string lowerCase(std::string_view text) {
    std::string s(text);
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<ModelSpec> modelNamed(const std::string& name) {
    if (name == "mlr") {
        return ModelSpec{ModelFamily::LogisticRegression, 0, false, name};
    }
    std::string_view rest = name;
    if (!rest.starts_with("csm")) {
        return std::nullopt;
    }
    rest.remove_prefix(3);
    const bool staged = rest.ends_with(kStagedSuffix);
    if (staged) {
        rest.remove_suffix(kStagedSuffix.size());
    }
    // One digit: memory 0 to 9, which is also csm::kMaxMemory.
    if (rest.size() != 1 || !std::isdigit(static_cast<unsigned char>(rest[0]))) {
        return std::nullopt;
    }
    const auto memory = static_cast<std::uint32_t>(rest[0] - '0');
    if (memory > csm::kMaxMemory) {
        return std::nullopt;
    }
    return ModelSpec{ModelFamily::MarkovChain, memory, !staged, name};
}

// a * b, or the largest value when it does not fit.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return a != 0 && b > kMax / a ? kMax : a * b;
}

double logit(double x) { return std::log(x / (1.0 - x)); }
double logistic(double y) { return 1.0 / (1.0 + std::exp(-y)); }

// The bounds of share p widened by the sampling noise of a survey of w respondents, on the
// model's own scale (see the top of backtest.hpp). Where that scale has no finite value for
// p, the bounds stay as they are.
std::pair<double, double> boundsWithNoise(ModelFamily family, double p, double lower, double upper, double z,
                                          double w) {
    const bool chain = family == ModelFamily::MarkovChain;
    if (!(p > 0.0) || (chain && !(p < 1.0))) {
        return {lower, upper};
    }
    const auto toScale = [chain](double x) { return chain ? logit(x) : std::log(x); };
    const auto fromScale = [chain](double y) { return chain ? logistic(y) : std::exp(y); };
    const double centre = toScale(p);
    // The bounds are symmetric on that scale; either side gives the standard error, and a
    // side that reached the end of the scale (a bound of 0 or 1) gives an infinite one.
    double se = std::fmax((toScale(upper) - centre) / z, (centre - toScale(lower)) / z);
    if (!(se >= 0.0)) {
        se = 0.0;
    }
    const double noise = chain ? 1.0 / (w * p * (1.0 - p)) : (1.0 - p) / (w * p);
    const double halfWidth = z * std::sqrt(se * se + noise);
    return {fromScale(centre - halfWidth), fromScale(centre + halfWidth)};
}

bool inside(double x, double lower, double upper) { return lower <= x && x <= upper; }

// What one fit produced: the K x H predictions of a window, or the whole series' fit error.
struct FitOutcome {
    Eigen::MatrixXd share;
    Eigen::MatrixXd lower;
    Eigen::MatrixXd upper;
    double fitError = kNaN;
    std::optional<std::string> failure;
};

// Runs `fit`; a failure other than a cancellation becomes its reason.
template <typename Fit>
std::optional<std::string> failureOf(Fit&& fit) {
    try {
        fit();
        return std::nullopt;
    } catch (const numerics::CancelledError&) {
        throw;
    } catch (const std::bad_alloc&) {
        return std::string("not enough memory for this fit");
    } catch (const std::runtime_error& e) {
        return std::string(e.what());
    } catch (const std::exception& e) {
        return std::string("internal error: ") + e.what();
    }
}

// As the user wrote the time: 2001, not 2001.000000.
std::string shortestText(double x) {
    char buffer[32];  // the longest shortest form of a double has 24 characters
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

data::SurveySeries firstObservations(const data::SurveySeries& series, std::size_t n) {
    const auto count = static_cast<Eigen::Index>(n);
    data::SurveySeries head;
    head.times = series.times.head(count);
    head.probabilities = series.probabilities.leftCols(count);
    head.nbrSurveys = series.nbrSurveys.head(count);
    return head;
}

class Runner {
public:
    Runner(const data::SurveySeries& series, const BacktestOptions& options, const BacktestPlan& plan)
        : series_(series),
          options_(options),
          plan_(plan),
          K_(static_cast<std::uint32_t>(series.dimension())) {
        // The chain's grid places observation j at the sum of the whole years between
        // consecutive observations (data::toYearGrid); the extrapolation's columns count
        // from the first observation's year.
        gridYear_.assign(static_cast<std::size_t>(series.periods()), 0.0);
        for (std::size_t j = 1; j < gridYear_.size(); ++j) {
            const auto at = static_cast<Eigen::Index>(j);
            gridYear_[j] = gridYear_[j - 1] + std::trunc(series.times[at] - series.times[at - 1]);
        }
    }

    // The K x H predictions of the observations after the first `n`. `runFinished` is
    // called as each start of a global fit ends and each of its profile bounds is found.
    FitOutcome window(const ModelSpec& model, std::size_t n, const std::function<void()>& runFinished) const {
        FitOutcome outcome;
        outcome.failure = failureOf([&] {
            data::SurveySeries training = firstObservations(series_, n);
            if (model.family == ModelFamily::MarkovChain) {
                predictChain(model, std::move(training), n, runFinished, outcome);
            } else {
                predictRegression(std::move(training), n, outcome);
            }
            if (!outcome.share.allFinite() || outcome.lower.hasNaN() || outcome.upper.hasNaN()) {
                throw std::runtime_error("the fit's predictions or bounds are not numbers");
            }
        });
        return outcome;
    }

    // The fit to the whole series, for its error. A chain's fit is followed by its bounds over
    // no periods (the parameters' covariance), as in every other call of it: the cost
    // estimate counts them, and a fit whose covariance fails is a failed fit here too.
    FitOutcome whole(const ModelSpec& model, const std::function<void()>& runFinished) const {
        FitOutcome outcome;
        outcome.failure = failureOf([&] {
            if (model.family == ModelFamily::MarkovChain) {
                const csm::ChainBoundsOptions bounds = chainBounds(0, runFinished);
                csm::ChainFit fit =
                    csm::fitChain(csm::ChainProblem(series_, chainFit(model, runFinished), {&bounds, 1}));
                csm::extrapolateChain(fit, bounds);
                outcome.fitError = fit.fitError();
            } else {
                outcome.fitError = mlr::fitRegression(series_).fitError();
            }
            if (!std::isfinite(outcome.fitError)) {
                throw std::runtime_error("the fit error is not a number");
            }
        });
        return outcome;
    }

    // Fits that may run side by side: the budget of one worksheet call's working memory
    // over the largest chain's fit on the whole series (a global fit holds a second
    // objective for its random starts). Not csm::parallelFitsWithinBudget, which counts the
    // fits a call may run beside its own objective, (budget - objective) / fit: here no
    // objective lies outside the tasks, and a global fit's task holds two, so that count can
    // be one fewer for the staged fits and more than the budget holds for the global ones.
    unsigned parallelFits(const std::vector<ModelSpec>& models) const {
        double largest = 0.0;
        for (const ModelSpec& model : models) {
            if (model.family != ModelFamily::MarkovChain || gridYear_.back() >= data::kMaxYearSpan) {
                continue;
            }
            try {
                const csm::StateSpace space(K_, model.memory);
                const auto years = static_cast<std::uint32_t>(gridYear_.back() + 1.0);
                const csm::FitMemory m = csm::fitMemory(space, years, years);
                largest = std::max(largest, m.fit() + (isGlobal(model) ? m.objective : 0.0));
            } catch (const std::exception&) {
                // A state space beyond the caps fails in its own fits.
            }
        }
        const unsigned threads = numerics::workerThreads();
        if (largest <= 0.0) {
            return threads;
        }
        const double fits = std::floor(static_cast<double>(csm::kWorkspaceBudgetBytes) / largest);
        return static_cast<unsigned>(std::clamp(fits, 1.0, static_cast<double>(threads)));
    }

    // The runs of one fit of the model at the slot (BacktestProgress): a global fit's starts
    // and its profile bounds, 2 K for each period it extrapolates.
    std::uint64_t runsPerFit(const ModelSpec& model, std::size_t slot) const {
        if (!isGlobal(model)) {
            return 1;
        }
        const std::uint64_t bounds = slot == plan_.origins() ? 0 : 2 * std::uint64_t{K_} * periodsAt(slot);
        return csm::startsInAll(model.memory, options_.starts) + bounds;
    }

    // The estimated wall-clock seconds of the model's fits at every origin and on the whole
    // series, on `threads` threads, `parallel` of them side by side at most; NaN without an
    // estimate (see ModelBacktest::estimatedSeconds). Each fit runs its starts in order, so
    // its cost is its work on one core, and the fits share the threads.
    double estimatedSeconds(const ModelSpec& model, unsigned threads, unsigned parallel) const {
        if (model.family != ModelFamily::MarkovChain || gridYear_.back() >= data::kMaxYearSpan) {
            return kNaN;
        }
        try {
            const csm::StateSpace space(K_, model.memory);
        } catch (const std::exception&) {
            return kNaN;
        }
        csm::FitSize size;
        size.categories = K_;
        size.memory = model.memory;
        size.starts = isGlobal(model) ? options_.starts : 1;
        double work = 0.0;
        const std::size_t origins = plan_.origins();
        for (std::size_t o = 0; o <= origins; ++o) {
            if (o < origins) {
                const std::size_t n = plan_.trainingSize(o);
                size.years = static_cast<std::uint64_t>(gridYear_[n - 1]) + 1;
                size.periods = periodsAt(o);
            } else {
                size.years = static_cast<std::uint64_t>(gridYear_.back()) + 1;
                size.periods = 0;
            }
            work += csm::estimateFitCost(size, 1).work;
        }
        const double sideBySide =
            std::min({static_cast<double>(threads), static_cast<double>(parallel), static_cast<double>(origins + 1)});
        return work / std::max(1.0, sideBySide);
    }

private:
    bool isGlobal(const ModelSpec& model) const { return model.global && options_.starts > 1; }

    // The periods a chain extrapolates from the origin at the slot: through its last
    // held-out observation.
    std::uint64_t periodsAt(std::size_t slot) const {
        return static_cast<std::uint64_t>(gridYear_[plan_.trainingSize(slot) + plan_.holdout - 1]) + 1;
    }

    // As `calyndra csm` fits: from MMA; the global fit unless it has one start, which is the
    // staged fit alone. The starts of one fit run in order: the fits themselves run side by
    // side, and report their runs, not their stages (they would take turns on one display).
    csm::ChainFitOptions chainFit(const ModelSpec& model, const std::function<void()>& runFinished) const {
        csm::ChainFitOptions options;
        options.memory = model.memory;
        options.reportsProgress = false;
        if (isGlobal(model)) {
            options.global.emplace();
            options.global->starts = options_.starts;
            options.global->seed = options_.seed;
            options.global->parallel = false;
            options.global->startFinished = runFinished;
        }
        return options;
    }

    // The worksheet's bounds for the fit's kind, over `periods` from the first observation's year.
    csm::ChainBoundsOptions chainBounds(std::uint64_t periods, const std::function<void()>& runFinished) const {
        csm::ChainBoundsOptions bounds;
        bounds.periods = periods;
        bounds.confLevel = options_.confLevel;
        bounds.reportsProgress = false;
        bounds.boundFound = runFinished;
        return bounds;
    }

    void predictChain(const ModelSpec& model, data::SurveySeries training, std::size_t n,
                      const std::function<void()>& runFinished, FitOutcome& outcome) const {
        const double lastYear = gridYear_[n + plan_.holdout - 1];
        if (lastYear >= data::kMaxYearSpan) {
            throw std::runtime_error("the held-out observations lie more than " +
                                     std::to_string(static_cast<std::uint64_t>(data::kMaxYearSpan)) +
                                     " years after the first one");
        }
        const csm::ChainBoundsOptions bounds = chainBounds(static_cast<std::uint64_t>(lastYear) + 1, runFinished);
        csm::ChainFit fit =
            csm::fitChain(csm::ChainProblem(std::move(training), chainFit(model, runFinished), {&bounds, 1}));
        const csm::ChainExtrapolation extrapolation = csm::extrapolateChain(fit, bounds);
        const auto H = static_cast<Eigen::Index>(plan_.holdout);
        outcome.share.resize(static_cast<Eigen::Index>(K_), H);
        outcome.lower.resize(static_cast<Eigen::Index>(K_), H);
        outcome.upper.resize(static_cast<Eigen::Index>(K_), H);
        for (Eigen::Index h = 0; h < H; ++h) {
            const auto column = static_cast<Eigen::Index>(gridYear_[n + static_cast<std::size_t>(h)]);
            outcome.share.col(h) = extrapolation.shares.col(column);
            outcome.lower.col(h) = extrapolation.lower.col(column);
            outcome.upper.col(h) = extrapolation.upper.col(column);
        }
    }

    void predictRegression(data::SurveySeries training, std::size_t n, FitOutcome& outcome) const {
        mlr::RegressionPredictionOptions prediction;
        prediction.times =
            series_.times.segment(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(plan_.holdout));
        prediction.confLevel = options_.confLevel;
        const mlr::RegressionFit fit = mlr::fitRegression(std::move(training), {&prediction, 1});
        mlr::RegressionPrediction predicted = mlr::predictRegression(fit, prediction);
        outcome.share = std::move(predicted.shares);
        outcome.lower = std::move(predicted.lower);
        outcome.upper = std::move(predicted.upper);
    }

    const data::SurveySeries& series_;
    const BacktestOptions& options_;
    const BacktestPlan& plan_;
    std::uint32_t K_;
    std::vector<double> gridYear_;
};

}  // namespace

InputError::InputError(Input input, std::string predicate)
    : numerics::DataException(messageOf(input, predicate)),
      input_(input),
      predicate_(std::move(predicate)) {}

std::uint64_t ModelSpec::freeParameters(std::uint64_t K) const {
    if (family == ModelFamily::LogisticRegression) {
        return K == 0 ? 0 : 2 * (K - 1);
    }
    std::uint64_t D = K;
    for (std::uint32_t i = 0; i < memory; ++i) {
        D = saturatingProduct(D, K);
    }
    const std::uint64_t all = saturatingProduct(D, K);
    return all == 0 ? 0 : all - 1;
}

std::vector<ModelSpec> parseModelList(std::string_view list) {
    std::vector<ModelSpec> models;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string name = lowerCase(
            trimBlanks(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (name.empty()) {
            throw InputError(InputError::Input::ModelList,
                             "needs model names separated by commas, such as csm0,csm1,mlr, not '" + std::string(list) +
                                 "'");
        }
        const std::optional<ModelSpec> model = modelNamed(name);
        if (!model) {
            throw InputError(InputError::Input::ModelName,
                             "unknown model '" + name + "'; the models are " + knownModels());
        }
        if (std::ranges::any_of(models, [&](const ModelSpec& m) { return m.name == name; })) {
            throw InputError(InputError::Input::ModelList, "names " + name + " twice");
        }
        models.push_back(*model);
        if (comma == std::string_view::npos) {
            return models;
        }
        start = comma + 1;
    }
}

std::vector<ModelSpec> defaultModels() { return parseModelList("csm0,csm1,mlr"); }

std::string describeModel(const ModelSpec& model, const BacktestOptions& options) {
    if (model.family == ModelFamily::LogisticRegression) {
        return "multinomial logistic regression";
    }
    std::string text = "Markov chain, memory " + std::to_string(model.memory) + ", ";
    if (model.global && options.starts > 1) {
        return text + "global fit (" + std::to_string(options.starts) + " starts, seed " +
               std::to_string(options.seed) + ")";
    }
    return text + "staged fit";
}

void BacktestOptions::check() const {
    numerics::requireConfidenceLevel(confLevel);
    csm::checkStartCount(starts);
    if (!(budgetSeconds > 0.0)) {
        throw numerics::DataException("The budget must be more than 0 seconds");
    }
}

BacktestPlan planBacktest(std::size_t observations, const BacktestOptions& options) {
    BacktestPlan plan;
    plan.observations = observations;
    plan.holdout = options.holdout;
    const std::size_t H = options.holdout;
    if (H == 0) {
        throw InputError(InputError::Input::Holdout, "needs a number of observations to predict, 1 or more");
    }
    if (options.smallestTraining) {
        if (*options.smallestTraining < kSmallestTrainingFloor) {
            throw InputError(InputError::Input::SmallestTraining,
                             "needs at least " + std::to_string(kSmallestTrainingFloor) +
                                 " observations: two fix a trend exactly and leave nothing to judge it by");
        }
        plan.smallestTraining = *options.smallestTraining;
    } else {
        // Half the series, but no more than leaves the holdout; at least the floor, which a
        // series too short then reports.
        const std::size_t half = (observations + 1) / 2;
        const std::size_t room = H <= observations ? observations - H : 0;
        plan.smallestTraining = std::max(kSmallestTrainingFloor, std::min(half, room));
    }
    const std::size_t n0 = plan.smallestTraining;
    if (H > observations || observations - H < n0) {
        const std::string needed = H > std::numeric_limits<std::size_t>::max() - n0
                                       ? "more than " + std::to_string(std::numeric_limits<std::size_t>::max())
                                       : std::to_string(n0 + H);
        throw InputError(InputError::Input::SeriesLength,
                         "the series has " + std::to_string(observations) +
                             (observations == 1 ? " observation" : " observations") + ", too few for a holdout of " +
                             std::to_string(H) + ": the smallest training set of " + std::to_string(n0) + " and " +
                             std::to_string(H) + " to predict need " + needed);
    }
    return plan;
}

void Scores::add(const Scores& other) {
    predictions += other.predictions;
    scored += other.scored;
    divergence += other.divergence;
    observedWeight += other.observedWeight;
    termSize += other.termSize;
    shortfall += other.shortfall;
    absoluteError += other.absoluteError;
    shares += other.shares;
    covered += other.covered;
    coveredWithNoise += other.coveredWithNoise;
}

double Scores::totalDivergence() const {
    if (scored == 0) {
        return kNaN;
    }
    return divergence < 0.0 && -divergence <= divergenceTolerance() + shortfall ? 0.0 : divergence;
}

double Scores::divergenceTolerance() const {
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    return kEpsilon * (kShareRoundingUlps * observedWeight + static_cast<double>(shares) * termSize);
}

bool tiedDivergences(const Scores& a, const Scores& b) {
    const double x = a.totalDivergence();
    const double y = b.totalDivergence();
    return x == y || std::fabs(x - y) <= a.divergenceTolerance() + b.divergenceTolerance();
}

void checkSeries(const data::SurveySeries& series, const std::vector<std::string>& categories) {
    if (series.dimension() < 2) {
        throw InputError(InputError::Input::CategoryCount, "needs two categories or more; with one, every share is 1");
    }
    const Eigen::Index T = series.periods();
    for (Eigen::Index t = 0; t + 1 < T; ++t) {
        if (!(series.times[t] < series.times[t + 1])) {
            throw numerics::DataException("the times must increase from one observation to the next, but " +
                                          shortestText(series.times[t + 1]) + " follows " +
                                          shortestText(series.times[t]));
        }
    }
    for (Eigen::Index t = 0; t < T; ++t) {
        for (Eigen::Index k = 0; k < series.probabilities.rows(); ++k) {
            if (series.probabilities(k, t) < 0.0) {
                const auto category = static_cast<std::size_t>(k);
                throw numerics::DataException(
                    "the share of " +
                    (category < categories.size() ? categories[category] : "category " + std::to_string(k + 1)) +
                    " at " + shortestText(series.times[t]) + " is negative");
            }
        }
    }
    for (Eigen::Index t = 0; t < T; ++t) {
        if (series.nbrSurveys[t] < 0.0) {
            throw numerics::DataException("the survey count at " + shortestText(series.times[t]) + " is negative");
        }
    }
    data::checkSharesAndCounts(series);
}

bool anyHeldOutSurvey(const data::SurveySeries& series, const BacktestPlan& plan) {
    const auto first = static_cast<Eigen::Index>(plan.trainingSize(0));
    return (series.nbrSurveys.tail(series.nbrSurveys.size() - first).array() > 0.0).any();
}

void rankModels(Backtest& b) {
    b.ranking.clear();
    b.ranks.clear();
    for (std::size_t m = 0; m < b.models.size(); ++m) {
        if (b.models[m].rankable()) {
            b.ranking.push_back(m);
        }
    }
    const auto scores = [&](std::size_t m) -> const Scores& { return b.models[m].total; };
    std::ranges::stable_sort(b.ranking, [&](std::size_t x, std::size_t y) {
        return scores(x).totalDivergence() < scores(y).totalDivergence();
    });
    // A run of models each tied with the one before is one rank, ordered by the mean
    // absolute error: within rounding the divergence does not order them.
    for (std::size_t begin = 0; begin < b.ranking.size();) {
        std::size_t end = begin + 1;
        while (end < b.ranking.size() && tiedDivergences(scores(b.ranking[end - 1]), scores(b.ranking[end]))) {
            ++end;
        }
        const auto first = b.ranking.begin() + static_cast<std::ptrdiff_t>(begin);
        std::stable_sort(first, b.ranking.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](std::size_t x, std::size_t y) {
                             return scores(x).meanAbsoluteError() < scores(y).meanAbsoluteError();
                         });
        b.ranks.insert(b.ranks.end(), end - begin, begin + 1);
        begin = end;
    }
}

double Scores::meanAbsoluteError() const { return shares == 0 ? kNaN : absoluteError / static_cast<double>(shares); }

double Scores::coverage() const {
    return shares == 0 ? kNaN : static_cast<double>(covered) / static_cast<double>(shares);
}

double Scores::coverageWithNoise() const {
    return shares == 0 ? kNaN : static_cast<double>(coveredWithNoise) / static_cast<double>(shares);
}

Scores scorePrediction(ModelFamily family, const Eigen::VectorXd& observed, double surveys,
                       const Eigen::VectorXd& share, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                       double z, bool withNoise) {
    Scores s;
    s.predictions = 1;
    if (!(surveys > 0.0)) {
        return s;
    }
    s.scored = 1;
    double divergence = 0.0;
    double termSize = 0.0;
    for (Eigen::Index k = 0; k < observed.size(); ++k) {
        const double o = observed[k];
        const double p = share[k];
        if (o != 0.0) {
            const double term = o * std::log(o / p);
            divergence += term;
            termSize += std::fabs(term);
        }
        s.absoluteError += std::fabs(o - p);
        ++s.shares;
        if (inside(o, lower[k], upper[k])) {
            ++s.covered;
        }
        if (withNoise) {
            const auto [wideLower, wideUpper] = boundsWithNoise(family, p, lower[k], upper[k], z, surveys);
            if (inside(o, wideLower, wideUpper)) {
                ++s.coveredWithNoise;
            }
        }
    }
    s.divergence = surveys * divergence;
    const double observedSum = observed.sum();
    const double predictedSum = share.sum();
    s.observedWeight = surveys * observedSum;
    s.termSize = surveys * termSize;
    if (observedSum > 0.0 && observedSum < predictedSum) {
        s.shortfall = -surveys * observedSum * std::log(observedSum / predictedSum);
    }
    return s;
}

namespace {

// Why a prediction's divergence is not a finite number.
std::string unscorableReason(const Eigen::VectorXd& observed, const Eigen::VectorXd& share) {
    for (Eigen::Index k = 0; k < observed.size(); ++k) {
        if (observed[k] > 0.0 && share[k] == 0.0) {
            return "predicted a share of 0 where the holdout observed some";
        }
    }
    for (Eigen::Index k = 0; k < observed.size(); ++k) {
        if (observed[k] > 0.0 && share[k] < 0.0) {
            return "predicted a negative share where the holdout observed some";
        }
    }
    return "the divergence is not a number";
}

}  // namespace

Backtest runBacktest(const data::SurveySeries& series, const std::vector<ModelSpec>& models,
                     const BacktestOptions& options, const std::function<void(const BacktestProgress&)>& progress) {
    options.check();
    checkSeries(series);
    Backtest result;
    result.options = options;
    result.plan = planBacktest(static_cast<std::size_t>(series.periods()), options);
    result.threads = numerics::workerThreads();
    const BacktestPlan& plan = result.plan;
    const Runner runner(series, result.options, plan);

    // Task i fits model i / (origins + 1) at origin i % (origins + 1), the last slot being
    // the whole series. Each task writes its own outcome only.
    const std::size_t origins = plan.origins();
    const std::size_t perModel = origins + 1;
    const std::size_t tasks = models.size() * perModel;
    std::vector<FitOutcome> outcomes(tasks);
    // Before any fit: the models whose fits would take longer than the budget are not run.
    std::vector<double> estimates(models.size());
    std::vector<bool> skipped(models.size());
    std::vector<ModelSpec> running;
    for (std::size_t m = 0; m < models.size(); ++m) {
        estimates[m] = runner.estimatedSeconds(models[m], result.threads, runner.parallelFits({models[m]}));
        skipped[m] = estimates[m] > options.budgetSeconds;
        if (!skipped[m]) {
            running.push_back(models[m]);
        }
    }
    // The costliest fits start first, so that the cheap ones fill the threads at the end
    // instead of one long fit running alone: chains before the regression, longer memory
    // and global fits first, and the larger training sets first.
    const auto cost = [&](std::size_t i) {
        const ModelSpec& model = models[i / perModel];
        const bool chain = model.family == ModelFamily::MarkovChain;
        return std::tuple(chain, chain ? model.memory : 0u, chain && model.global, i % perModel);
    };
    std::vector<std::size_t> order;
    std::uint64_t runs = 0;
    for (std::size_t i = 0; i < tasks; ++i) {
        if (!skipped[i / perModel]) {
            order.push_back(i);
            runs += runner.runsPerFit(models[i / perModel], i % perModel);
        }
    }
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return cost(a) > cost(b); });
    std::atomic<std::size_t> fitsDone{0};
    std::atomic<std::uint64_t> runsDone{0};
    const auto report = [&] {
        if (progress) {
            // A display that fails must not fail the fit that reported.
            try {
                progress({fitsDone.load(), order.size(), runsDone.load(), runs});
            } catch (...) {
            }
        }
    };
    report();
    numerics::parallelFor(
        order.size(),
        [&](std::size_t next) {
            const std::size_t i = order[next];
            const ModelSpec& model = models[i / perModel];
            const std::size_t slot = i % perModel;
            std::atomic<std::uint64_t> counted{0};
            const std::function<void()> runFinished = [&] {
                ++counted;
                ++runsDone;
                report();
            };
            outcomes[i] = slot == origins ? runner.whole(model, runFinished)
                                          : runner.window(model, plan.trainingSize(slot), runFinished);
            // A fit without starts, or one that failed before all its starts ran, counts
            // its runs (the rest of them) as it ends.
            const std::uint64_t expected = runner.runsPerFit(model, slot);
            if (counted < expected) {
                runsDone += expected - counted;
            }
            ++fitsDone;
            report();
        },
        {}, runner.parallelFits(running));

    // The scores, in the fixed order of models, origins, horizons and categories.
    const double z = -numerics::normalQuantile((1.0 - options.confLevel) * 0.5);
    const std::uint64_t K = series.dimension();
    for (std::size_t m = 0; m < models.size(); ++m) {
        ModelBacktest& b = result.models.emplace_back();
        b.model = models[m];
        b.freeParameters = b.model.freeParameters(K);
        b.byHorizon.resize(plan.holdout);
        b.byOrigin.resize(origins);
        b.estimatedSeconds = estimates[m];
        b.skipped = skipped[m];
        if (b.skipped) {
            continue;
        }
        for (std::size_t o = 0; o < origins; ++o) {
            const FitOutcome& outcome = outcomes[m * perModel + o];
            if (outcome.failure) {
                b.failures.push_back({o, *outcome.failure});
                continue;
            }
            std::optional<std::string> unscorable;
            for (std::size_t h = 0; h < plan.holdout; ++h) {
                HeldOutPrediction& p = b.predictions.emplace_back();
                p.origin = o;
                p.horizon = h + 1;
                p.observation = plan.trainingSize(o) + h;
                const auto column = static_cast<Eigen::Index>(h);
                const auto at = static_cast<Eigen::Index>(p.observation);
                p.observed = series.probabilities.col(at);
                p.share = outcome.share.col(column);
                p.lower = outcome.lower.col(column);
                p.upper = outcome.upper.col(column);
                p.scores = scorePrediction(b.model.family, p.observed, series.nbrSurveys[at], p.share, p.lower, p.upper,
                                           z, options.surveyCountsGiven);
                b.byHorizon[h].add(p.scores);
                b.byOrigin[o].add(p.scores);
                b.total.add(p.scores);
                if (!unscorable && !std::isfinite(p.scores.divergence)) {
                    unscorable = unscorableReason(p.observed, p.share);
                }
            }
            if (unscorable) {
                b.scoreFailures.push_back({o, *unscorable});
            }
        }
        const FitOutcome& whole = outcomes[m * perModel + origins];
        if (whole.failure) {
            b.fitFailure = *whole.failure;
        } else {
            b.fitError = whole.fitError;
        }
    }
    rankModels(result);
    return result;
}

}  // namespace calyndra::backtest
