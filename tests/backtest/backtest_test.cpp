// The backtest behind `calyndra compare`: on data drawn from a known model that model ranks
// first, the bounds cover about as often as they say once a survey's own noise is counted,
// a model that cannot be fitted on a window is reported while the others go on, the result
// is the same on any number of threads, and bad input is refused with an InputError.
#include "backtest/backtest.hpp"

#include "numerics/parallel_for.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_worker_threads.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace calyndra::backtest {
namespace {

using ::testing::HasSubstr;

constexpr int kSurveys = 1000;

// The shares of a survey of n respondents: n categorical draws, each from a uniform
// variate made of the engine's raw bits, so that a seed gives the same data everywhere.
Eigen::VectorXd surveyed(std::mt19937_64& engine, const Eigen::VectorXd& p, int n) {
    Eigen::VectorXd counts = Eigen::VectorXd::Zero(p.size());
    for (int i = 0; i < n; ++i) {
        double u = static_cast<double>(engine() >> 11) * 0x1.0p-53;
        Eigen::Index k = 0;
        while (k + 1 < p.size() && u >= p[k]) {
            u -= p[k];
            ++k;
        }
        counts[k] += 1.0;
    }
    return counts / n;
}

// Yearly surveys of kSurveys respondents from 2000 on, drawn from the given true shares.
data::SurveySeries surveysOf(const std::vector<Eigen::VectorXd>& truth, std::uint64_t seed) {
    std::mt19937_64 engine(seed);
    const auto T = static_cast<Eigen::Index>(truth.size());
    Eigen::MatrixXd rows(T, truth.front().size());
    Eigen::VectorXd times(T);
    for (Eigen::Index t = 0; t < T; ++t) {
        rows.row(t) = surveyed(engine, truth[static_cast<std::size_t>(t)], kSurveys).transpose();
        times[t] = 2000.0 + static_cast<double>(t);
    }
    return data::SurveySeries::fromObservations(times, rows, Eigen::VectorXd::Constant(T, kSurveys));
}

// A chain far from its stationary shares, which it approaches on a curve that no
// straight line of log-odds follows.
std::vector<Eigen::VectorXd> chainShares(int years) {
    Eigen::Matrix3d T;
    T << 0.85, 0.10, 0.05,  //
        0.10, 0.60, 0.30,   //
        0.05, 0.30, 0.65;
    Eigen::VectorXd p = Eigen::Vector3d(0.05, 0.15, 0.80);
    std::vector<Eigen::VectorXd> shares;
    for (int t = 0; t < years; ++t) {
        shares.push_back(p);
        p = T * p;
    }
    return shares;
}

// Log-odds against the first category that grow and shrink in a straight line: one
// category rises from 10% to over half, which a chain heading for its stationary shares
// cannot keep up with.
Eigen::VectorXd logisticAt(double t) {
    const Eigen::Vector3d eta(0.0, -2.0 + 0.25 * t, 0.5 - 0.10 * t);
    const Eigen::Vector3d e = eta.array().exp();
    return e / e.sum();
}

std::vector<Eigen::VectorXd> logisticShares(int years) {
    std::vector<Eigen::VectorXd> shares;
    for (int t = 0; t < years; ++t) {
        shares.push_back(logisticAt(t));
    }
    return shares;
}

// Shares of each kind of model, with the model that made them and the other one.
struct KnownTruth {
    const char* name;
    std::vector<Eigen::VectorXd> (*shares)(int years);
    const char* model;
    const char* other;
};
const KnownTruth kTruths[] = {
    {"Markov chain", chainShares, "csm0", "mlr"},
    {"logistic trend", logisticShares, "mlr", "csm0"},
};

BacktestOptions quickOptions() {
    BacktestOptions o;
    o.starts = 5;
    o.confLevel = 0.9;
    return o;
}

const ModelBacktest& modelNamed(const Backtest& b, const std::string& name) {
    for (const ModelBacktest& m : b.models) {
        if (m.model.name == name) {
            return m;
        }
    }
    throw std::logic_error("no model " + name);
}

TEST(BacktestTest, TheModelThatMadeTheDataRanksFirstByAClearMargin) {
    const test_support::LogCapture quiet;
    for (const KnownTruth& c : kTruths) {
        for (const std::uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            // 12 years: half of them to train on at the first origin, four origins of three years ahead.
            const Backtest b = runBacktest(surveysOf(c.shares(12), seed), parseModelList("csm0,mlr"), quickOptions());
            ASSERT_EQ(b.ranking.size(), 2u);
            EXPECT_EQ(b.models[b.ranking[0]].model.name, c.model);
            // The wrong model misses by a multiple: survey noise alone cannot make that up.
            EXPECT_GT(modelNamed(b, c.other).total.divergence, 3.0 * modelNamed(b, c.model).total.divergence);
            EXPECT_EQ(b.plan.origins(), 4u);
            EXPECT_EQ(modelNamed(b, c.model).predictions.size(), 12u);
        }
    }
}

// A smoke check of honesty, not a statistical test: the bounds of the model that made the
// data, widened by the held-out survey's noise, cover near their 90%; without that noise
// they can only cover less (they are for the model's share).
TEST(BacktestTest, BoundsWithTheSurveysNoiseCoverNearTheirLevel) {
    const test_support::LogCapture quiet;
    for (const KnownTruth& c : kTruths) {
        SCOPED_TRACE(c.name);
        Scores pooled;
        for (const std::uint64_t seed : {1u, 2u, 3u}) {
            const Backtest b = runBacktest(surveysOf(c.shares(14), seed), parseModelList(c.model), quickOptions());
            pooled.add(b.models[0].total);
        }
        EXPECT_EQ(pooled.shares, 3u * 5u * 3u * 3u);  // seeds, origins, horizons, categories
        EXPECT_GT(pooled.coverageWithNoise(), 0.8);
        EXPECT_LT(pooled.coverageWithNoise(), 0.98);
        EXPECT_LE(pooled.coverage(), pooled.coverageWithNoise());
    }
}

// Observation 6 (2005.5) shares a whole year with 2005, which the chain's year grid refuses,
// and the first two observations carry no survey, which leaves the regression's first
// window one time to fit a trend to. Each model fails where it must, says why, and the
// other goes on.
TEST(BacktestTest, AModelThatCannotBeFittedOnAWindowIsReportedAndTheOthersGoOn) {
    const test_support::LogCapture quiet;
    Eigen::VectorXd times(9);
    times << 2000, 2001, 2002, 2003, 2004, 2005, 2005.5, 2007, 2008;
    Eigen::MatrixXd shares(9, 2);
    for (Eigen::Index t = 0; t < 9; ++t) {
        shares.row(t) << 0.6 - 0.01 * static_cast<double>(t), 0.4 + 0.01 * static_cast<double>(t);
    }
    Eigen::VectorXd surveys = Eigen::VectorXd::Constant(9, 100.0);
    surveys.head(2).setZero();
    const data::SurveySeries series = data::SurveySeries::fromObservations(times, shares, surveys);
    BacktestOptions options = quickOptions();
    options.holdout = 1;
    options.smallestTraining = 3;  // origins after 3 to 8 observations
    const Backtest b = runBacktest(series, parseModelList("csm0-staged,mlr"), options);

    const ModelBacktest& chain = modelNamed(b, "csm0-staged");
    ASSERT_EQ(chain.failures.size(), 2u);  // the windows that hold 2005.5
    EXPECT_EQ(chain.failures[0].origin, 4u);
    EXPECT_EQ(chain.failures[1].origin, 5u);
    for (const WindowFailure& f : chain.failures) {
        EXPECT_THAT(f.reason, HasSubstr("year"));
    }
    EXPECT_FALSE(chain.fitError.has_value());
    EXPECT_THAT(chain.fitFailure, HasSubstr("Bad year number increment"));
    EXPECT_EQ(chain.predictions.size(), 4u);
    EXPECT_TRUE(std::isnan(chain.byOrigin[4].totalDivergence()));

    const ModelBacktest& regression = modelNamed(b, "mlr");
    ASSERT_EQ(regression.failures.size(), 1u);
    EXPECT_EQ(regression.failures[0].origin, 0u);
    EXPECT_THAT(regression.failures[0].reason, HasSubstr("distinct"));
    ASSERT_TRUE(regression.fitError.has_value());
    EXPECT_EQ(regression.predictions.size(), 5u);

    EXPECT_TRUE(b.ranking.empty()) << "only a model with predictions at every origin is ranked";
}

// Shares without survey noise, observed in the middle of each year but 2004: the model that
// made them predicts every held-out share, which takes the right year of the chain's
// extrapolation (it reads times as whole years) and the right time of the regression.
TEST(BacktestTest, OnExactSharesTheModelThatMadeThemPredictsThemExactly) {
    const test_support::LogCapture quiet;
    const std::vector<double> times = {0.5, 1.5, 2.5, 3.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5};
    const std::vector<Eigen::VectorXd> chain = chainShares(12);
    struct Case {
        const char* model;
        std::function<Eigen::VectorXd(double)> truth;
        // The chain's fit stops on a relative change of 1e-12 in its objective, which leaves
        // its shares some 1e-6 off; the regression's is driven to 1e-14.
        double tolerance;
    };
    const std::vector<Case> cases = {
        {"csm0", [&](double t) { return chain[static_cast<std::size_t>(t)]; }, 1e-5},
        {"mlr", logisticAt, 1e-8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const auto T = static_cast<Eigen::Index>(times.size());
        Eigen::MatrixXd rows(T, 3);
        Eigen::VectorXd years(T);
        for (Eigen::Index t = 0; t < T; ++t) {
            const double time = times[static_cast<std::size_t>(t)];
            years[t] = 2000.0 + time;
            rows.row(t) = c.truth(time).transpose();
        }
        const data::SurveySeries series =
            data::SurveySeries::fromObservations(years, rows, Eigen::VectorXd::Constant(T, kSurveys));
        const Backtest b = runBacktest(series, parseModelList(c.model), quickOptions());
        ASSERT_TRUE(b.models[0].complete()) << b.models[0].failures[0].reason;
        ASSERT_EQ(b.models[0].predictions.size(), 9u);  // 3 origins of 3
        for (const HeldOutPrediction& p : b.models[0].predictions) {
            EXPECT_LT((p.share - p.observed).cwiseAbs().maxCoeff(), c.tolerance)
                << "origin " << p.origin << ", horizon " << p.horizon;
        }
    }
}

TEST(BacktestTest, TheResultIsTheSameOnAnyNumberOfThreads) {
    const test_support::LogCapture quiet;
    const data::SurveySeries series = surveysOf(chainShares(10), 7);
    const std::vector<ModelSpec> models = parseModelList("csm1,csm0-staged,mlr");
    std::vector<Backtest> runs;
    for (const unsigned threads : {1u, 3u}) {
        numerics::setWorkerThreads(threads);
        runs.push_back(runBacktest(series, models, quickOptions()));
    }
    numerics::setWorkerThreads(0);
    ASSERT_EQ(runs[0].models.size(), runs[1].models.size());
    EXPECT_EQ(runs[0].ranking, runs[1].ranking);
    for (std::size_t m = 0; m < models.size(); ++m) {
        const ModelBacktest& a = runs[0].models[m];
        const ModelBacktest& b = runs[1].models[m];
        SCOPED_TRACE(a.model.name);
        EXPECT_EQ(a.total.divergence, b.total.divergence);
        EXPECT_EQ(a.total.absoluteError, b.total.absoluteError);
        EXPECT_EQ(a.total.covered, b.total.covered);
        EXPECT_EQ(a.fitError, b.fitError);
        ASSERT_EQ(a.predictions.size(), b.predictions.size());
        for (std::size_t i = 0; i < a.predictions.size(); ++i) {
            EXPECT_EQ(a.predictions[i].share, b.predictions[i].share) << "prediction " << i;
            EXPECT_EQ(a.predictions[i].lower, b.predictions[i].lower) << "prediction " << i;
            EXPECT_EQ(a.predictions[i].upper, b.predictions[i].upper) << "prediction " << i;
        }
    }
}

TEST(BacktestTest, ScoresOnePredictionAsTheFitObjectiveAndTheBoundsSay) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Eigen::Vector3d observed(0.5, 0.3, 0.2);
    const Eigen::Vector3d share(0.4, 0.4, 0.2);
    // A survey of 25 has a standard error of sqrt(p (1 - p) / 25) = 0.098 about a share of
    // 0.4, so the observed 0.5 and 0.3 lie within 1.645 of them (90%); with 10000 surveys
    // they lie 20 of them away.
    const double z = 1.6448536269514722;  // 90%
    struct Case {
        const char* name;
        ModelFamily family;
        Eigen::Vector3d observed;
        double surveys;
        Eigen::Vector3d lower;
        Eigen::Vector3d upper;
        double divergence;
        std::uint64_t shares;
        std::uint64_t covered;
        std::uint64_t coveredWithNoise;
    };
    const double divergence = 0.5 * std::log(0.5 / 0.4) + 0.3 * std::log(0.3 / 0.4);
    const std::vector<Case> cases = {
        {"point bounds: only the survey's noise covers", ModelFamily::MarkovChain, observed, 25.0, share, share,
         25.0 * divergence, 3, 1, 3},
        {"the same on the regression's log scale", ModelFamily::LogisticRegression, observed, 25.0, share, share,
         25.0 * divergence, 3, 1, 3},
        // Just outside the noise of each scale: the chain's bounds reach 0.254 to 0.566 about
        // 0.4, the regression's 0.267 to 0.598.
        {"the chain's survey noise: 1 / (w p (1 - p)) on the logit scale", ModelFamily::MarkovChain,
         Eigen::Vector3d(0.58, 0.22, 0.2), 25.0, share, share,
         25.0 * (0.58 * std::log(0.58 / 0.4) + 0.22 * std::log(0.22 / 0.4)), 3, 1, 1},
        {"the regression's: (1 - p) / (w p) on the log scale", ModelFamily::LogisticRegression,
         Eigen::Vector3d(0.62, 0.18, 0.2), 25.0, share, share,
         25.0 * (0.62 * std::log(0.62 / 0.4) + 0.18 * std::log(0.18 / 0.4)), 3, 1, 1},
        {"wide bounds cover without noise", ModelFamily::LogisticRegression, observed, 25.0,
         Eigen::Vector3d(0.3, 0.2, 0.1), Eigen::Vector3d(0.6, 0.5, 0.3), 25.0 * divergence, 3, 3, 3},
        {"a larger survey has less noise", ModelFamily::MarkovChain, observed, 10000.0, share, share,
         10000.0 * divergence, 3, 1, 1},
        {"no survey: nothing to score", ModelFamily::MarkovChain, observed, 0.0, share, share, 0.0, 0, 0, 0},
        {"a share of 0 adds no divergence", ModelFamily::MarkovChain, Eigen::Vector3d(0.6, 0.4, 0.0), 25.0, share,
         share, 25.0 * (0.6 * std::log(0.6 / 0.4)), 3, 1, 1},
        {"a bound at the end of the scale", ModelFamily::MarkovChain, observed, 25.0, Eigen::Vector3d::Zero(),
         Eigen::Vector3d::Ones(), 25.0 * divergence, 3, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scores s = scorePrediction(c.family, c.observed, c.surveys, share, c.lower, c.upper, z, true);
        EXPECT_NEAR(s.divergence, c.divergence, 1e-12 * std::fabs(c.divergence) + 1e-15);
        EXPECT_EQ(s.shares, c.shares);
        EXPECT_EQ(s.covered, c.covered);
        EXPECT_EQ(s.coveredWithNoise, c.coveredWithNoise);
        if (c.shares > 0) {
            EXPECT_NEAR(s.meanAbsoluteError(), (c.observed - share).cwiseAbs().mean(), 1e-15);
        }
    }
    // A prediction of 0 for a share that was observed is infinitely far off.
    const Scores impossible = scorePrediction(ModelFamily::LogisticRegression, observed, 100.0,
                                              Eigen::Vector3d(0.0, 0.8, 0.2), share, share, z, false);
    EXPECT_EQ(impossible.divergence, kInf);
    EXPECT_EQ(impossible.coveredWithNoise, 0u);
}

// What a backtest cannot score it does not rank: rounding noise on a constant series is a
// tie and no divergence below 0, a prediction of 0 for an observed share fails its model
// for the run, and with no held-out survey nothing is ranked.
TEST(BacktestTest, ScoresOnlyWhatItCanAndTiesWhatRoundingSeparates) {
    const test_support::LogCapture quiet;
    struct Case {
        const char* name;
        std::vector<Eigen::Vector3d> shares;  // yearly from 2000
        double heldOutSurveys;                // the others have 1000
        std::vector<std::size_t> ranks;       // of csm0-staged and mlr, in the ranking's order
        bool mlrUnscorable;
    };
    const Eigen::Vector3d constant(0.2, 0.3, 0.5);
    std::vector<Eigen::Vector3d> emerging;  // the third category first seen in the holdout
    for (int t = 0; t < 8; ++t) {
        emerging.emplace_back(0.5 - 0.01 * t, 0.5 + 0.01 * t - (t < 5 ? 0.0 : 0.05), t < 5 ? 0.0 : 0.05);
    }
    const std::vector<Case> cases = {
        {"a constant series", std::vector<Eigen::Vector3d>(8, constant), 1000.0, {1, 1}, false},
        {"a share of 0 where the holdout has some", emerging, 1000.0, {1}, true},
        {"no held-out survey", std::vector<Eigen::Vector3d>(8, constant), 0.0, {}, false},
    };
    BacktestOptions options = quickOptions();
    options.smallestTraining = 5;  // origins after 5 and 6 observations, 2 ahead
    options.holdout = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::MatrixXd rows(8, 3);
        Eigen::VectorXd times(8);
        for (Eigen::Index t = 0; t < 8; ++t) {
            rows.row(t) = c.shares[static_cast<std::size_t>(t)].transpose();
            times[t] = 2000.0 + static_cast<double>(t);
        }
        Eigen::VectorXd surveys = Eigen::VectorXd::Constant(8, 1000.0);
        surveys.tail(3).setConstant(c.heldOutSurveys);
        const data::SurveySeries series = data::SurveySeries::fromObservations(times, rows, surveys);
        const Backtest b = runBacktest(series, parseModelList("csm0-staged,mlr"), options);
        EXPECT_EQ(anyHeldOutSurvey(series, b.plan), c.heldOutSurveys > 0.0);
        EXPECT_EQ(b.ranks, c.ranks);
        for (const ModelBacktest& m : b.models) {
            SCOPED_TRACE(m.model.name);
            ASSERT_TRUE(m.complete()) << m.failures[0].reason;
            const double d = m.total.totalDivergence();
            if (c.heldOutSurveys == 0.0) {
                EXPECT_TRUE(std::isnan(d));
            } else {
                EXPECT_FALSE(d < 0.0) << d;
            }
        }
        const ModelBacktest& regression = modelNamed(b, "mlr");
        if (c.mlrUnscorable) {
            ASSERT_EQ(regression.scoreFailures.size(), 1u);  // the second origin trains on some
            EXPECT_EQ(regression.scoreFailures[0].reason, "predicted a share of 0 where the holdout observed some");
            EXPECT_EQ(b.models[b.ranking[0]].model.name, "csm0-staged");
        } else {
            EXPECT_TRUE(regression.scoreFailures.empty());
        }
    }
}

// Rounding below 0 is 0, a divergence clearly below 0 stays to be seen, and observed shares
// that add up to less than the predicted ones may take it below 0 as far as they explain.
TEST(BacktestTest, ADivergenceBelowZeroIsZeroOnlyWithinItsRounding) {
    const Eigen::Vector3d share(0.2, 0.3, 0.5);
    struct Case {
        const char* name;
        Eigen::Vector3d observed;
        double divergence;  // as summed, in place of the computed one (9 predictions of
                            // 1000 surveys, each shortfall 1e-6 of the shares, allow 9e-3)
        double shown;
    };
    const std::vector<Case> cases = {
        {"rounding", share, -1e-12, 0.0},
        {"a divergence clearly below 0", share, -1e-6, -1e-6},
        {"shares that add up to 1 - 1e-6", Eigen::Vector3d(0.2, 0.3, 0.5 - 1e-6), -5e-3, 0.0},
        {"further below than they explain", Eigen::Vector3d(0.2, 0.3, 0.5 - 1e-6), -0.1, -0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scores s;
        for (int i = 0; i < 9; ++i) {  // 9 predictions of 1000 surveys
            s.add(scorePrediction(ModelFamily::MarkovChain, c.observed, 1000.0, share, share, share, 1.0, false));
        }
        s.divergence = c.divergence;
        EXPECT_EQ(s.totalDivergence(), c.shown);
    }
    Scores a;
    a.add(scorePrediction(ModelFamily::MarkovChain, share, 1000.0, share, share, share, 1.0, false));
    Scores b = a;
    b.divergence = 1e-12;
    EXPECT_TRUE(tiedDivergences(a, b));
    b.divergence = 1e-9;
    EXPECT_FALSE(tiedDivergences(a, b));
}

TEST(BacktestTest, PlansTheOriginsOrSaysWhyItCannot) {
    using Input = InputError::Input;
    struct Case {
        std::size_t observations;
        std::size_t holdout;
        std::optional<std::size_t> smallestTraining;
        std::size_t expectedSmallest;  // 0: refused
        std::string message;
        Input input = Input::SeriesLength;
    };
    const std::vector<Case> cases = {
        {15, 3, {}, 8, ""},  // half the series
        {20, 3, {}, 10, ""},
        {7, 3, {}, 4, ""},  // all but the holdout
        {6, 3, {}, 3, ""},  // one origin
        {15, 3, 12, 12, ""},
        {5, 3, {}, 0, "the series has 5 observations, too few for a holdout of 3: the smallest training set of 3"},
        {15, 3, 13, 0, "too few for a holdout of 3: the smallest training set of 13 and 3 to predict need 16"},
        {15, 0, {}, 0, "the holdout needs a number of observations to predict, 1 or more", Input::Holdout},
        {15, 3, 2, 0, "the smallest training set needs at least 3 observations", Input::SmallestTraining},
        {15, std::numeric_limits<std::size_t>::max(), {}, 0, "too few for a holdout of 18446744073709551615"},
        {1, 3, {}, 0, "the series has 1 observation, too few"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.observations) + " observations, holdout " + std::to_string(c.holdout));
        BacktestOptions options;
        options.holdout = c.holdout;
        options.smallestTraining = c.smallestTraining;
        if (c.expectedSmallest == 0) {
            try {
                planBacktest(c.observations, options);
                ADD_FAILURE() << "not refused";
            } catch (const InputError& e) {
                EXPECT_THAT(e.what(), HasSubstr(c.message));
                EXPECT_EQ(e.input(), c.input);
            }
            continue;
        }
        const BacktestPlan plan = planBacktest(c.observations, options);
        EXPECT_EQ(plan.smallestTraining, c.expectedSmallest);
        EXPECT_EQ(plan.trainingSize(plan.origins() - 1), c.observations - c.holdout) << "the last origin";
    }
}

// Options no series can take are refused before any fit, in the fits' own words: a caller
// other than the command line (which checks its options first) gets no window of failures.
TEST(BacktestTest, RefusesOptionsNoSeriesCanTakeBeforeAnyFit) {
    const std::vector<std::pair<std::function<void(BacktestOptions&)>, std::string>> cases = {
        {[](BacktestOptions& o) { o.confLevel = 1.0; }, "Confidence level must be lower than 1"},
        {[](BacktestOptions& o) { o.confLevel = std::nan(""); }, "Confidence level must be a number"},
        {[](BacktestOptions& o) { o.starts = 0; }, "Number of starts must be at least 1"},
        {[](BacktestOptions& o) { o.starts = csm::kMaxStarts + 1; }, "Number of starts cannot exceed 1000"},
        {[](BacktestOptions& o) { o.budgetSeconds = 0.0; }, "The budget must be more than 0 seconds"},
    };
    const data::SurveySeries series = surveysOf(chainShares(12), 1);
    for (const auto& [change, message] : cases) {
        BacktestOptions options;
        change(options);
        try {
            runBacktest(series, parseModelList("csm0,mlr"), options);
            ADD_FAILURE() << message << ": not refused";
        } catch (const numerics::DataException& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// A series no backtest can make sense of is refused whole, before any fit, with the first
// thing wrong named in the series' own terms: its times as written, its categories by name
// where the caller gives them.
TEST(BacktestTest, RefusesASeriesItCannotMakeSenseOf) {
    struct Case {
        const char* what;
        std::function<void(data::SurveySeries&)> change;
        std::string message;
        bool categoryCount = false;  // an InputError of CategoryCount, not a plain DataException
    };
    const std::vector<Case> cases = {
        {"one category", [](data::SurveySeries& s) { s.probabilities = Eigen::MatrixXd::Ones(1, s.periods()); },
         "the backtest needs two categories or more; with one, every share is 1", true},
        {"a time out of order", [](data::SurveySeries& s) { s.times[3] = 2001.5; },
         "the times must increase from one observation to the next, but 2001.5 follows 2002"},
        {"a time repeated", [](data::SurveySeries& s) { s.times[1] = 2000.0; },
         "the times must increase from one observation to the next, but 2000 follows 2000"},
        {"a time that is no number", [](data::SurveySeries& s) { s.times[2] = std::nan(""); },
         "the times must increase from one observation to the next, but nan follows 2001"},
        {"a negative share", [](data::SurveySeries& s) { s.probabilities(1, 4) = -0.25; },
         "the share of renting at 2004 is negative"},
        {"a negative share beyond the names", [](data::SurveySeries& s) { s.probabilities(2, 0) = -1e-3; },
         "the share of category 3 at 2000 is negative"},
        {"a negative survey count", [](data::SurveySeries& s) { s.nbrSurveys[5] = -1.0; },
         "the survey count at 2005 is negative"},
        // The shares before the counts, as a front end reads a row.
        {"both", [](data::SurveySeries& s) { s.nbrSurveys[0] = s.probabilities(0, 6) = -1.0; },
         "the share of owning at 2006 is negative"},
        {"counts beyond the fits' range", [](data::SurveySeries& s) { s.nbrSurveys[2] = 1e13; },
         "The survey count at time 2002 is 1e+13; survey counts must be at most 1e+12"},
        {"no survey at all", [](data::SurveySeries& s) { s.nbrSurveys.setZero(); },
         "Every survey count is 0, so there is nothing to fit"},
    };
    const std::vector<std::string> names = {"owning", "renting"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data::SurveySeries series = surveysOf(chainShares(8), 1);
        c.change(series);
        try {
            checkSeries(series, names);
            ADD_FAILURE() << "not refused";
        } catch (const InputError& e) {
            EXPECT_TRUE(c.categoryCount);
            EXPECT_EQ(e.input(), InputError::Input::CategoryCount);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const numerics::DataException& e) {
            EXPECT_FALSE(c.categoryCount);
            EXPECT_THAT(e.what(), ::testing::StartsWith(c.message));
        }
        // A caller that runs the backtest without checking first gets the same refusal.
        EXPECT_THROW(runBacktest(series, parseModelList("csm0,mlr"), quickOptions()), numerics::DataException);
    }
    EXPECT_NO_THROW(checkSeries(surveysOf(chainShares(8), 1)));
}

TEST(BacktestTest, ReadsModelListsAndRefusesWhatIsNoModel) {
    const std::vector<ModelSpec> models = parseModelList(" CSM2-Staged ,mlr,csm0");
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].name, "csm2-staged");
    EXPECT_EQ(models[0].family, ModelFamily::MarkovChain);
    EXPECT_EQ(models[0].memory, 2u);
    EXPECT_FALSE(models[0].global);
    EXPECT_EQ(models[1].family, ModelFamily::LogisticRegression);
    EXPECT_TRUE(models[2].global);
    // Free parameters for three categories: (K - 1) K^(m+1) transitions and K^(m+1) - 1
    // initial shares; an intercept and a slope for each category but one.
    EXPECT_EQ(models[0].freeParameters(3), 80u);
    EXPECT_EQ(models[1].freeParameters(3), 4u);
    EXPECT_EQ(models[2].freeParameters(3), 8u);

    using Input = InputError::Input;
    struct Case {
        const char* list;
        const char* message;
        Input input;
    };
    const std::vector<Case> cases = {
        {"", "the model list needs model names separated by commas", Input::ModelList},
        {"csm0,,mlr", "the model list needs model names separated by commas", Input::ModelList},
        {"csm0,", "the model list needs model names", Input::ModelList},
        {"csm10", "unknown model 'csm10'; the models are csm0 to csm9", Input::ModelName},
        {"csm-1", "unknown model 'csm-1'", Input::ModelName},
        {"csm1-global", "unknown model 'csm1-global'", Input::ModelName},
        {"arima", "unknown model 'arima'", Input::ModelName},
        {"mlr,csm1,MLR", "the model list names mlr twice", Input::ModelList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        try {
            parseModelList(c.list);
            ADD_FAILURE() << "not refused";
        } catch (const InputError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            EXPECT_EQ(e.input(), c.input);
        }
    }
}

// A model whose fits are estimated above the budget is not run: it has no predictions, no
// fit to the whole series and no rank, and the models that run give exactly what they give
// without a budget. The budget here lies between the two chains' own estimates, so the
// test holds whatever the estimate's calibration.
TEST(BacktestTest, AModelEstimatedAboveTheBudgetIsSkippedAndTheOthersAreUnchanged) {
    const test_support::LogCapture quiet;
    const data::SurveySeries series = surveysOf(chainShares(10), 1);
    const std::vector<ModelSpec> models = parseModelList("csm0,csm1,mlr");
    const Backtest all = runBacktest(series, models, quickOptions());
    const double cheap = modelNamed(all, "csm0").estimatedSeconds;
    const double dear = modelNamed(all, "csm1").estimatedSeconds;
    ASSERT_LT(cheap, dear);
    EXPECT_TRUE(std::isnan(modelNamed(all, "mlr").estimatedSeconds)) << "the regression costs next to nothing";

    BacktestOptions options = quickOptions();
    options.budgetSeconds = std::sqrt(cheap * dear);
    const Backtest within = runBacktest(series, models, options);
    const ModelBacktest& skipped = modelNamed(within, "csm1");
    EXPECT_TRUE(skipped.skipped);
    EXPECT_EQ(skipped.estimatedSeconds, dear);
    EXPECT_TRUE(skipped.predictions.empty());
    EXPECT_FALSE(skipped.fitError.has_value());
    EXPECT_FALSE(skipped.rankable());
    ASSERT_EQ(within.ranking.size(), 2u);
    for (const char* name : {"csm0", "mlr"}) {
        SCOPED_TRACE(name);
        const ModelBacktest& ran = modelNamed(within, name);
        const ModelBacktest& before = modelNamed(all, name);
        EXPECT_FALSE(ran.skipped);
        EXPECT_EQ(ran.total.divergence, before.total.divergence);
        EXPECT_EQ(ran.fitError, before.fitError);
        ASSERT_EQ(ran.predictions.size(), before.predictions.size());
        for (std::size_t i = 0; i < ran.predictions.size(); ++i) {
            EXPECT_EQ(ran.predictions[i].share, before.predictions[i].share);
            EXPECT_EQ(ran.predictions[i].lower, before.predictions[i].lower);
            EXPECT_EQ(ran.predictions[i].upper, before.predictions[i].upper);
        }
    }

    options.budgetSeconds = cheap / 2.0;
    const Backtest tight = runBacktest(series, models, options);
    EXPECT_TRUE(modelNamed(tight, "csm0").skipped);
    EXPECT_FALSE(modelNamed(tight, "mlr").skipped) << "a model without an estimate always runs";
}

// The progress counts the runs within the fits, so it moves while the first fit runs (one
// thread: the fits run one after another), and ends with every fit and run counted: the
// starts of each global fit, its profile bounds (2 K for each period), and one run for
// every other fit.
TEST(BacktestTest, ProgressMovesWithinAFitAndCountsEveryRun) {
    const test_support::LogCapture quiet;
    const test_support::ScopedWorkerThreads one(1);
    const data::SurveySeries series = surveysOf(chainShares(8), 1);
    BacktestOptions options = quickOptions();
    options.holdout = 1;
    std::vector<BacktestProgress> seen;
    const Backtest b =
        runBacktest(series, parseModelList("csm1,mlr"), options, [&](const BacktestProgress& p) { seen.push_back(p); });
    ASSERT_EQ(b.ranking.size(), 2u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().fitsDone, 0u);
    EXPECT_EQ(seen.front().runsDone, 0u);
    EXPECT_TRUE(std::ranges::any_of(seen, [](const BacktestProgress& p) { return p.fitsDone == 0 && p.runsDone > 0; }))
        << "no run was counted before the first fit ended";
    // Origins after 4 to 7 observations, each extrapolating through the next one (5 to 8
    // periods), and the whole series; 5 starts at memory 1 run 5 more at memory 0.
    const std::size_t fits = 2 * 5;
    const std::uint64_t starts = 5 * 10;
    const std::uint64_t bounds = 2 * 3 * (5 + 6 + 7 + 8);
    EXPECT_EQ(seen.back().fits, fits);
    EXPECT_EQ(seen.back().fitsDone, fits);
    EXPECT_EQ(seen.back().runs, starts + bounds + 5);
    EXPECT_EQ(seen.back().runsDone, seen.back().runs);
}

}  // namespace
}  // namespace calyndra::backtest
