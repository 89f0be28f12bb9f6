// The rolling-origin backtest: which of several models extrapolates a survey series best.
// Each model is fitted on the first n observations, for every n from the smallest training
// set n0 to T - H, and extrapolated to the next H observations (horizons 1 ... H, counted in
// observations, not years), so that every horizon is scored at every origin; each model is
// also fitted to the whole series for its fit error. The fits are those of the typed model
// APIs, as `calyndra csm` and `calyndra mlr` run them: csm::fitChain with the worksheet's
// bounds for its kind of fit (the global fit's profile bounds, the staged fit's delta
// method), and mlr::fitRegression with its delta-method bounds.
//
//   std::vector<backtest::ModelSpec> models = backtest::parseModelList("csm0,csm1-staged,mlr");
//   backtest::BacktestOptions options;           // holdout 3, 20 starts, 95% bounds
//   options.holdout = 2;
//   options.budgetSeconds = 60.0;                // skip a chain estimated to take longer
//   backtest::Backtest result = backtest::runBacktest(series, models, options);
//   for (std::size_t i = 0; i < result.ranking.size(); ++i) {
//       const backtest::ModelBacktest& m = result.models[result.ranking[i]];
//       // result.ranks[i], m.model.name, m.total.totalDivergence(), m.total.coverage() ...
//   }
//
// Input: the series must have at least two categories, increasing times, shares and counts
// that are not negative, and shares and counts that data::checkSharesAndCounts takes
// (checkSeries refuses any other, and runBacktest calls it). A series with one category, a
// model list it cannot read and a plan the series cannot hold are an InputError (a
// numerics::DataException) whose message names the inputs in plain words; a front end with
// names of its own for them (the command line's --holdout) rebuilds the sentence from
// InputError::input() and predicate(). A model that cannot be fitted at an origin does not
// stop the run: it is a WindowFailure of that model with the fit's message, and the other
// models and origins go on.
//
// Threads: every fit (each model at each origin, and on the whole series) is one task of
// numerics::parallelFor, on numerics::workerThreads() threads or fewer where the Markov
// fits' working memory (csm::kWorkspaceBudgetBytes) holds fewer side by side. A global fit
// runs its starts in order within its task. The progress callback is called from those
// threads. runBacktest may be called from any thread; two calls at once each start threads
// of their own, and a call from within a parallelFor task runs its fits in order on it.
//
// Cancellation: the fits poll numerics::checkpoint(), so a numerics::MonitoredCall around
// runBacktest whose monitor asks to stop ends it with numerics::CancelledError once the
// running fits reach their next checkpoint; nothing of the run is returned. The fits report
// no stages of their own to the call's monitor (many run at once): the progress callback
// counts fits and the runs within them, for a display of the caller's.
//
// Determinism: the scores are summed after all fits, in the fixed order of models, origins,
// horizons and categories, and each fit's numbers depend on its data and options alone (the
// global fit's random starts on BacktestOptions::seed), so the same series and options give
// the same Backtest, bit for bit, on any number of threads. Only the cost estimates
// (estimatedSeconds, and so which models the budget skips) depend on the number of threads.
//
// Scores of one prediction p (bounds [l, u]) of a held-out observation o with survey count w:
//   divergence      w sum_(k: o_k != 0) o_k ln(o_k / p_k), the fit objective's term for that
//                   year, summed over origins and horizons;
//   absolute error  |o_k - p_k|, averaged over the categories of every prediction;
//   coverage        the fraction of the shares o_k inside [l_k, u_k], against the nominal level.
// An observation with survey count 0 carries no survey: it is not scored, and an origin
// whose held-out observations all have count 0 scores nothing.
//
// The divergence cannot be negative, but rounding can leave a sum of terms w o ln(o / p)
// that cancel each other slightly off either side of its true value: the predicted shares
// come out of fits of many steps, each share some ulps off. Its tolerance (see
// Scores::divergenceTolerance) bounds that: kShareRoundingUlps ulps of every survey's
// observed shares, plus an ulp of every term's size for each term summed. Two divergences
// closer than their tolerances together are tied; a divergence no further below 0 than its
// tolerance (and what observed shares that add up to less than the predicted ones allow) is
// 0. A divergence further below 0 stays as it is, to be seen.
//
// The bounds are for the model's share, not for a new survey of it, so the sampling noise
// of the held-out survey alone can leave them short of their level. The coverage "with
// noise" widens each bound on the model's own scale by the variance of a multinomial share
// of w respondents (delta method): 1 / (w p (1 - p)) on the chain's logit scale, and
// (1 - p) / (w p) on the regression's log scale.
#pragma once

#include "csm/global_fit.hpp"
#include "data/survey_series.hpp"
#include "numerics/check.hpp"
#include "numerics/confidence_level.hpp"

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::backtest {

// What the backtest refuses in its input. The message opens with the words that name the
// input ("the holdout needs a number of observations to predict, 1 or more"), but for a
// model's name and the series' length, which its sentence names in full.
class InputError : public numerics::DataException {
public:
    enum class Input {
        ModelList,         // "the model list needs model names ...", "the model list names mlr twice"
        ModelName,         // "unknown model 'arima'; the models are ..."
        Holdout,           // "the holdout needs ..."
        SmallestTraining,  // "the smallest training set needs ..."
        SeriesLength,      // "the series has 5 observations, too few for a holdout of 3: ..."
        CategoryCount,     // "the backtest needs two categories or more; ..."
    };

    InputError(Input input, std::string predicate);

    Input input() const { return input_; }
    // The message after the words that name the input ("needs at least 3 observations: ..."),
    // for a front end that names the input its own way; the whole message for ModelName and
    // SeriesLength. Whole, where what() ends at a NUL that a quoted input may hold.
    const std::string& predicate() const { return predicate_; }

private:
    Input input_;
    std::string predicate_;
};

// Fewer observations than this leave a trend nothing to be judged by: two fix a line exactly.
inline constexpr std::size_t kSmallestTrainingFloor = 3;

enum class ModelFamily { MarkovChain, LogisticRegression };

struct ModelSpec {
    ModelFamily family = ModelFamily::MarkovChain;
    std::uint32_t memory = 0;  // the chain's memory
    bool global = true;        // the chain's global fit; false: the staged fit alone
    std::string name;          // "csm1", "csm1-staged", "mlr"

    // Free parameters for K categories: a chain of memory m has D = K^(m+1) histories, each
    // with K - 1 free transition probabilities, and D - 1 free initial shares; the regression
    // has an intercept and a slope for each category but the reference.
    std::uint64_t freeParameters(std::uint64_t K) const;
};

// "csm0,csm1,mlr" (names in any letter case, blanks around them ignored). Throws InputError
// for an empty list or name (ModelList), an unknown name (ModelName) and a name given twice
// (ModelList).
std::vector<ModelSpec> parseModelList(std::string_view list);

// The Markov chain of memory 0 and 1 with their global fits, and the regression.
std::vector<ModelSpec> defaultModels();

struct BacktestOptions;

// What a model is, for reports: "Markov chain, memory 1, global fit (20 starts, seed 42)".
std::string describeModel(const ModelSpec& model, const BacktestOptions& options);

struct BacktestOptions {
    std::size_t holdout = 3;                      // H
    std::optional<std::size_t> smallestTraining;  // n0; by default half the series
    double confLevel = numerics::kDefaultConfidenceLevel;
    std::uint32_t starts = csm::kDefaultStarts;    // of the global fits; 1 is the staged fit alone
    std::uint64_t seed = csm::kDefaultGlobalSeed;  // of the global fits' random starts
    // Whether the survey counts are the data's (else 1 each, and the noise of a held-out
    // survey is unknown).
    bool surveyCountsGiven = true;
    // A Markov model whose fits are estimated to take longer than this together, in
    // wall-clock seconds on the worker threads (csm::estimateFitCost), is not run: it is
    // skipped and not ranked. Infinity runs every model.
    double budgetSeconds = std::numeric_limits<double>::infinity();

    // Refuses, before any fit, what no series can take, in the fits' own words: a level
    // outside (0, 1) (numerics::requireConfidenceLevel), starts outside [1, kMaxStarts]
    // (csm::checkStartCount), a budget that is not above 0 (DataException "The budget must be
    // more than 0 seconds"). runBacktest calls it first.
    void check() const;
};

// The origins: training sets of the first n0, ..., T - H observations.
struct BacktestPlan {
    std::size_t observations = 0;      // T
    std::size_t holdout = 0;           // H
    std::size_t smallestTraining = 0;  // n0

    std::size_t origins() const { return observations - holdout - smallestTraining + 1; }
    // The number of training observations at origin i.
    std::size_t trainingSize(std::size_t origin) const { return smallestTraining + origin; }
};

// Checks the holdout and the smallest training set against a series of T observations and
// picks the default n0: half the series (rounded up), at least kSmallestTrainingFloor, at
// most T - H. Throws InputError for a holdout of 0 (Holdout), an n0 below the floor
// (SmallestTraining), and a series shorter than n0 + H (SeriesLength).
BacktestPlan planBacktest(std::size_t observations, const BacktestOptions& options);

// The rounding of each predicted share, in ulps, that the divergence's tolerance allows:
// a chain's extrapolation multiplies by its transition matrix year after year.
inline constexpr double kShareRoundingUlps = 64.0;

struct Scores {
    std::uint64_t predictions = 0;  // held-out observations predicted
    std::uint64_t scored = 0;       // of them, those with a survey
    double divergence = 0.0;
    // For the tolerance: the survey-weighted observed shares and the size of the terms
    // summed into the divergence; and how far below 0 the divergence may lie because the
    // observed shares add up to less than the predicted ones (w So ln(So / Sp) bounds it).
    double observedWeight = 0.0;
    double termSize = 0.0;
    double shortfall = 0.0;
    double absoluteError = 0.0;  // summed over the scored shares
    std::uint64_t shares = 0;    // shares scored for the absolute error and the coverage
    std::uint64_t covered = 0;
    std::uint64_t coveredWithNoise = 0;

    void add(const Scores& other);
    // NaN when nothing was scored; 0 when rounding left it slightly below 0.
    double totalDivergence() const;
    // How far off rounding may have left the divergence (see the top of this file).
    double divergenceTolerance() const;
    // NaN when no share was scored.
    double meanAbsoluteError() const;
    double coverage() const;
    double coverageWithNoise() const;
};

// One model's prediction of one held-out observation.
struct HeldOutPrediction {
    std::size_t origin = 0;       // index of the origin
    std::size_t horizon = 0;      // 1 ... H
    std::size_t observation = 0;  // index of the observation in the series
    Eigen::VectorXd observed;     // its K shares
    Eigen::VectorXd share;        // K predicted shares
    Eigen::VectorXd lower;
    Eigen::VectorXd upper;
    Scores scores;
};

struct WindowFailure {
    std::size_t origin = 0;
    std::string reason;
};

struct ModelBacktest {
    ModelSpec model;
    std::vector<HeldOutPrediction> predictions;  // by origin, then horizon; none for a failed origin
    std::vector<WindowFailure> failures;         // by origin
    Scores total;
    std::vector<Scores> byHorizon;  // H entries
    std::vector<Scores> byOrigin;   // nothing predicted where the fit failed
    // Origins where a prediction could not be scored (a divergence that is infinite or not
    // a number), with the reason: the model failed this run.
    std::vector<WindowFailure> scoreFailures;
    // The fit to the whole series: its error, or why it failed.
    std::optional<double> fitError;
    std::string fitFailure;
    std::uint64_t freeParameters = 0;
    // The estimated wall-clock seconds of all the model's fits (see
    // BacktestOptions::budgetSeconds); NaN for a model without an estimate: the regression,
    // whose fits cost next to nothing, and a chain beyond the caps, whose fits refuse it.
    double estimatedSeconds = std::numeric_limits<double>::quiet_NaN();
    // Not run: the estimate is above the budget. No predictions, no fit to the whole series.
    bool skipped = false;

    // Predictions at every origin.
    bool complete() const { return !skipped && failures.empty(); }
    // Predictions at every origin, some of them scored and all with a finite divergence:
    // only such models are ranked.
    bool rankable() const { return complete() && scoreFailures.empty() && total.scored > 0; }
};

// Whether the divergences are the same within their rounding (see the top of this file).
bool tiedDivergences(const Scores& a, const Scores& b);

struct Backtest {
    BacktestPlan plan;
    BacktestOptions options;
    unsigned threads = 1;               // the worker threads the fits ran on, which the estimates assume
    std::vector<ModelBacktest> models;  // in the order asked
    // Indices into models of the rankable ones, best first: by total divergence, models
    // tied on it by mean absolute error, then the order asked.
    std::vector<std::size_t> ranking;
    // The rank of each of them, 1 first: tied models share one, and the next rank counts
    // them all ("1, 1, 3").
    std::vector<std::size_t> ranks;
};

// Fills the ranking and ranks from the models' scores.
void rankModels(Backtest& backtest);

// Whether any held-out observation of the plan has a survey: without one, a backtest
// has nothing to score.
bool anyHeldOutSurvey(const data::SurveySeries& series, const BacktestPlan& plan);

// How far a backtest is: its fits, and the runs within them. A run is one start of a
// global fit (csm::startsInAll of them in each) or one of its profile bounds (2 K for each
// period it extrapolates), or one whole fit of any other model, so that the count moves
// within the long fits too.
struct BacktestProgress {
    std::size_t fitsDone = 0;
    std::size_t fits = 0;
    std::uint64_t runsDone = 0;
    std::uint64_t runs = 0;
};

// Refuses a series no backtest can make sense of, with the first of: an InputError
// (CategoryCount) for fewer than two categories, where every share is 1; a
// numerics::DataException "the times must increase from one observation to the next, but
// 2001 follows 2002", "the share of <category> at 2003 is negative" (`categories` names
// them in the series' order; "category 2" beyond the names given), "the survey count at 2003
// is negative"; and what data::checkSharesAndCounts refuses. Times as their shortest
// round-trip text.
void checkSeries(const data::SurveySeries& series, const std::vector<std::string>& categories = {});

// Checks the series (checkSeries) and plans the backtest (planBacktest), with their
// refusals, before any fit, and runs it: every model at every origin and on the whole
// series, on numerics' worker threads (as many as the Markov fits' working memory allows
// side by side), but for the models skipped for the budget. `progress`, when given, receives the counts (all 0 done first) whenever a fit or a
// run ends, on the thread where it ended: several threads may call it at once, and one
// call's counts may be older than another's that came before.
// A fit that fails (a std::exception other than numerics::CancelledError, which passes
// through) or gives predictions that are not numbers is a WindowFailure or a fitFailure
// with its reason; the others go on.
Backtest runBacktest(const data::SurveySeries& series, const std::vector<ModelSpec>& models,
                     const BacktestOptions& options, const std::function<void(const BacktestProgress&)>& progress = {});

// The scores of one prediction p with bounds [lower, upper] of the observed shares with
// their survey count (see the top of this file). `z` is the bounds' number of standard
// errors; `withNoise` false leaves coveredWithNoise at 0. Counts one prediction.
Scores scorePrediction(ModelFamily family, const Eigen::VectorXd& observed, double surveys,
                       const Eigen::VectorXd& share, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                       double z, bool withNoise);

}  // namespace calyndra::backtest
