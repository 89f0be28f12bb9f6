#include "csm/global_fit.hpp"

#include "csm/bounds.hpp"
#include "csm/estimator.hpp"
#include "csm/extrapolation.hpp"
#include "csm/pipeline.hpp"
#include "numerics/check.hpp"
#include "support/manufactured_chain.hpp"
#include "support/scoped_logging_off.hpp"
#include "support/scoped_worker_threads.hpp"

#include <boost/math/distributions/chi_squared.hpp>
#include <gtest/gtest.h>

#include <utility>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace calyndra::csm {
namespace {

constexpr std::uint32_t K = 3;

// Six yearly shares, rounded to whole percent, behind 100 surveys each: found by searching
// random series for one where the staged fit stops well above the best fit (19.19 against
// 15.42 here). Its best fit also lies on the boundary: two transition probabilities sit at
// the floor, and the whole Hessian there is indefinite.
data::SurveySeries shortStoppingSeries() {
    Eigen::MatrixXd rows(6, K);
    rows << 0.18, 0.28, 0.54,  //
        0.20, 0.50, 0.30,      //
        0.36, 0.18, 0.46,      //
        0.32, 0.27, 0.41,      //
        0.47, 0.39, 0.14,      //
        0.44, 0.35, 0.21;
    return data::SurveySeries::fromObservations(Eigen::VectorXd::LinSpaced(6, 2000, 2005), rows,
                                                Eigen::VectorXd::Constant(6, 100.0));
}

// A slow, smooth drift of a chain with memory, with survey noise rounded to percent: the
// kind of series where memory-1 fits have many local optima.
data::SurveySeries driftingSeries() {
    Eigen::MatrixXd rows(10, K);
    rows << 0.56, 0.27, 0.17,  //
        0.55, 0.30, 0.15,      //
        0.53, 0.31, 0.16,      //
        0.52, 0.31, 0.17,      //
        0.50, 0.33, 0.17,      //
        0.51, 0.32, 0.17,      //
        0.48, 0.34, 0.18,      //
        0.47, 0.35, 0.18,      //
        0.47, 0.34, 0.19,      //
        0.45, 0.36, 0.19;
    return data::SurveySeries::fromObservations(Eigen::VectorXd::LinSpaced(10, 2010, 2019), rows,
                                                Eigen::VectorXd::Constant(10, 300.0));
}

class GlobalFitTest : public ::testing::Test {
protected:
    // The fits log every optimizer ending; none of it is under test here.
    test_support::ScopedLoggingOff quiet_;
};

TEST_F(GlobalFitTest, ReachesTheBestFitWhereTheStagedFitStopsShort) {
    const data::SurveySeries series = shortStoppingSeries();
    CSMEstimator estimator(series, CSMParams(0, 1.0, K, 0.0));
    const GlobalFit fit = fitGlobal(estimator, {});
    const GlobalFitDiagnostics& d = fit.diagnostics;

    // The staged fit alone, as vantorelCSM runs it, for comparison.
    CSMEstimator staged(series, CSMParams(0, 1.0, K, 0.0));
    EXPECT_EQ(d.stagedValue, fitStaged(staged, true).value);
    // The gap is units of divergence, far beyond any tolerance of the fits.
    EXPECT_GT(d.stagedValue - fit.best.value, 3.0);
    EXPECT_EQ(d.starts, kDefaultStarts);
    EXPECT_GE(d.reachedBest, 2u) << "found more than once, so not by luck";
    EXPECT_LT(d.reachedBest, d.starts) << "start 0 does not reach it";
    EXPECT_EQ(d.failedStarts, 0u);
    // A unique optimum: the starts that reach it agree on the matrix to the precision the
    // local method stops at, far below the transition probabilities themselves.
    EXPECT_LT(d.matrixSpread, 1e-4);
    EXPECT_TRUE(d.stationary);
    EXPECT_LE(d.kktResidual, kktThreshold(estimator));
    EXPECT_EQ(d.kktResidual, kktResidual(estimator, fit.best.theta));
    EXPECT_EQ(fit.best.value, estimator.objective().evaluate(fit.best.theta, {}));

    // The chain handed out is the normalised parameter vector's.
    for (Eigen::Index c = 0; c < fit.best.T.cols(); ++c) {
        EXPECT_NEAR(fit.best.T.col(c).sum(), 1.0, 1e-15);
    }
    EXPECT_NEAR(fit.best.pi.sum(), 1.0, 1e-15);
}

TEST_F(GlobalFitTest, NeverEndsAboveTheStagedFit) {
    struct Case {
        std::string name;
        data::SurveySeries series;
        std::uint32_t memory;
        bool useMMA;
    };
    const std::vector<Case> cases = {
        {"short stopping, memory 0", shortStoppingSeries(), 0, true},
        {"short stopping, from the guess", shortStoppingSeries(), 0, false},
        {"drifting, memory 0", driftingSeries(), 0, true},
        {"drifting, memory 1", driftingSeries(), 1, true},
    };
    for (const Case& c : cases) {
        CSMEstimator estimator(c.series, CSMParams(c.memory, 1.0, K, 0.0));
        GlobalFitOptions options;
        options.useMMA = c.useMMA;
        options.starts = 8;
        const GlobalFit fit = fitGlobal(estimator, options);
        // The final polish may trade a change of f within its rounding for a smaller
        // gradient; the objective sums terms of weight a few hundred.
        EXPECT_LE(fit.best.value, fit.diagnostics.stagedValue + 1e-10) << c.name;
        EXPECT_GE(fit.diagnostics.reachedBest, 1u) << c.name;
        EXPECT_TRUE(fit.diagnostics.stationary) << c.name << ": residual " << fit.diagnostics.kktResidual;
    }
}

TEST_F(GlobalFitTest, ResultDoesNotDependOnTheNumberOfThreads) {
    const data::SurveySeries series = driftingSeries();
    const auto run = [&](unsigned threads) {
        const test_support::ScopedWorkerThreads workers(threads);
        CSMEstimator estimator(series, CSMParams(1, 1.0, K, 0.0));
        GlobalFitOptions options;
        options.starts = 50;  // a first round of 45, then refinement rounds of 4 and 1
        return fitGlobal(estimator, options);
    };
    const GlobalFit one = run(1);
    for (unsigned threads : {2u, 3u}) {
        const GlobalFit other = run(threads);
        EXPECT_EQ(other.best.theta, one.best.theta) << threads << " threads";
        EXPECT_EQ(other.best.value, one.best.value) << threads << " threads";
        EXPECT_EQ(other.diagnostics.reachedBest, one.diagnostics.reachedBest);
        EXPECT_EQ(other.diagnostics.bestStart, one.diagnostics.bestStart);
        EXPECT_EQ(other.diagnostics.startsOfKind, one.diagnostics.startsOfKind);
        EXPECT_EQ(other.diagnostics.matrixSpread, one.diagnostics.matrixSpread);
        EXPECT_EQ(other.diagnostics.kktResidual, one.diagnostics.kktResidual);
        ASSERT_EQ(other.nearBest.size(), one.nearBest.size());
        for (std::size_t i = 0; i < one.nearBest.size(); ++i) {
            EXPECT_EQ(other.nearBest[i].theta, one.nearBest[i].theta);
        }
    }
}

// A front end counts the runs within long fits by the starts as they end: every start of
// every level (the lower-memory fits behind start 1 included) once, on the threads that ran
// them, while the fit runs; and counting changes nothing in the fit.
TEST_F(GlobalFitTest, EveryStartIsCountedAsItEndsAndCountingChangesNothing) {
    const test_support::ScopedWorkerThreads workers(3);
    struct Case {
        std::uint32_t memory;
        std::uint32_t starts;
        std::uint64_t all;  // with the lower-memory fits' at most 20 starts at each level
    };
    for (const Case c : {Case{0, 7, 7}, Case{1, 1, 1}, Case{1, 6, 12}, Case{2, 25, 65}}) {
        SCOPED_TRACE("memory " + std::to_string(c.memory) + ", " + std::to_string(c.starts) + " starts");
        EXPECT_EQ(startsInAll(c.memory, c.starts), c.all);
        const data::SurveySeries series = driftingSeries();
        GlobalFitOptions options;
        options.starts = c.starts;
        CSMEstimator plain(series, CSMParams(c.memory, 1.0, K, 0.0));
        const GlobalFit uncounted = fitGlobal(plain, options);

        std::atomic<std::uint64_t> counted{0};
        std::atomic<bool> returned{false};
        std::atomic<bool> afterReturn{false};
        options.startFinished = [&] {
            ++counted;
            afterReturn = afterReturn || returned;
        };
        CSMEstimator estimator(series, CSMParams(c.memory, 1.0, K, 0.0));
        const GlobalFit fit = fitGlobal(estimator, options);
        returned = true;
        EXPECT_EQ(counted.load(), c.all);
        EXPECT_FALSE(afterReturn.load());
        EXPECT_EQ(fit.best.theta, uncounted.best.theta);
        EXPECT_EQ(fit.best.value, uncounted.best.value);
        EXPECT_EQ(fit.diagnostics.reachedBest, uncounted.diagnostics.reachedBest);
    }
}

TEST_F(GlobalFitTest, RandomStartsAreReproducibleFeasibleAndMatchTheFirstYear) {
    const data::SurveySeries series = driftingSeries();
    CSMEstimator estimator(series, CSMParams(1, 1.0, K, 0.0));
    const StateSpace& s = estimator.stateSpace();
    const std::vector<double> start = randomStart(estimator, 42, 3);
    EXPECT_EQ(start, randomStart(estimator, 42, 3));
    EXPECT_NE(start, randomStart(estimator, 42, 4));
    EXPECT_NE(start, randomStart(estimator, 43, 3));
    ASSERT_EQ(start.size(), s.P);
    for (std::size_t i = 0; i < start.size(); ++i) {
        EXPECT_GE(start[i], estimator.lowerBounds()[i]);
        EXPECT_LE(start[i], estimator.upperBounds()[i]);
    }
    // Groups on the simplex (up to the floor's clamp), and the initial group spreads the
    // first year's shares over the histories ending in each state.
    constexpr double kClampTol = 1e-13;
    for (std::size_t e = 0; e < s.D; ++e) {
        const auto group = std::span<const double>(start).subspan(e * K, K);
        const double sum = std::accumulate(group.begin(), group.end(), 0.0);
        EXPECT_NEAR(sum, 1.0, kClampTol) << "group " << e;
    }
    for (std::size_t k = 0; k < K; ++k) {
        double share = 0.0;
        for (std::size_t h = 0; h < s.Km; ++h) {
            share += start[s.KD + k + K * h];
        }
        EXPECT_NEAR(share, series.probabilities(static_cast<Eigen::Index>(k), 0), kClampTol) << "state " << k;
    }
}

// A chain of lower memory, embedded, moves the shares exactly as it did: same objective,
// same extrapolation.
TEST_F(GlobalFitTest, EmbeddingInAHigherMemoryKeepsTheChainsShares) {
    struct Case {
        std::uint32_t K, from, to;
    };
    for (const Case c : {Case{3, 0, 1}, Case{3, 0, 2}, Case{3, 1, 2}, Case{2, 1, 3}, Case{2, 2, 2}}) {
        SCOPED_TRACE("K " + std::to_string(c.K) + ", memory " + std::to_string(c.from) + " to " + std::to_string(c.to));
        // Rounded shares, which no chain fits exactly: the objective is far from 0.
        const data::SurveySeries series =
            test_support::yearlySeries(test_support::roundedToPercent(test_support::knownChain(c.K, c.to).shares(12)));
        CSMEstimator low(series, CSMParams(c.from, 1.0, c.K, 0.0));
        CSMEstimator high(series, CSMParams(c.to, 1.0, c.K, 0.0));
        const std::vector<double> theta = test_support::knownChainParameters(c.K, c.from);
        const std::vector<double> embedded = embedInMemory(theta, c.K, c.from, c.to);
        ASSERT_EQ(embedded.size(), high.stateSpace().P);
        const double value = low.objective().evaluate(theta, {});
        EXPECT_GT(value, 1e-3);
        EXPECT_NEAR(high.objective().evaluate(embedded, {}), value, 1e-12 * value);

        Eigen::MatrixXd T, lowShares(c.K, 20), highShares(c.K, 20);
        Eigen::VectorXd pi;
        chainFromParameters(theta, low.stateSpace(), T, pi);
        extrapolate(T, pi, lowShares);
        chainFromParameters(embedded, high.stateSpace(), T, pi);
        extrapolate(T, pi, highShares);
        EXPECT_LT((lowShares - highShares).cwiseAbs().maxCoeff(), 1e-15);
    }
    EXPECT_THROW(embedInMemory(test_support::knownChainParameters(3, 1), 3, 1, 0), std::invalid_argument);
}

TEST_F(GlobalFitTest, OneStepFitCarriesEachYearIntoTheNext) {
    // Exact shares of a chain without memory: the fit finds the chain, to the precision its
    // iteration stops at where the shares settle.
    const data::SurveySeries exact = test_support::yearlySeries(test_support::slowChainShares(15));
    const std::optional<std::vector<double>> T =
        oneStepTransitions(CSMEstimator(exact, CSMParams(0, 1.0, K, 0.0)).objective());
    ASSERT_TRUE(T.has_value());
    ASSERT_EQ(T->size(), K * K);
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t j = 0; j < K; ++j) {
            EXPECT_NEAR((*T)[j + K * k],
                        test_support::kSlowChain(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)), 0.02)
                << "from " << k << " to " << j;
        }
    }
    // Observed every other year, or with surveys only every other year: no pair to fit.
    const Eigen::MatrixXd rows = test_support::slowChainShares(3);
    const data::SurveySeries sparse =
        data::SurveySeries::fromObservations(Eigen::Vector3d(2000, 2002, 2004), rows, Eigen::Vector3d(100, 100, 100));
    EXPECT_FALSE(oneStepTransitions(CSMEstimator(sparse, CSMParams(0, 1.0, K, 0.0)).objective()).has_value());
    const data::SurveySeries unsurveyed =
        data::SurveySeries::fromObservations(Eigen::Vector3d(2000, 2001, 2002), rows, Eigen::Vector3d(100, 0, 100));
    EXPECT_FALSE(oneStepTransitions(CSMEstimator(unsurveyed, CSMParams(0, 1.0, K, 0.0)).objective()).has_value());
}

TEST_F(GlobalFitTest, FitWithMemoryIsNeverWorseThanTheGlobalFitOfOneLess) {
    struct Case {
        std::string name;
        data::SurveySeries series;
        std::uint32_t memory;
        std::uint32_t starts;
    };
    const std::vector<Case> cases = {
        {"drifting, memory 1, staged and lower only", driftingSeries(), 1, 2},
        {"drifting, memory 1", driftingSeries(), 1, 6},
        {"short stopping, memory 1", shortStoppingSeries(), 1, 5},
        {"drifting, memory 2", driftingSeries(), 2, 2},
    };
    for (const Case& c : cases) {
        GlobalFitOptions options;
        options.starts = c.starts;
        CSMEstimator lower(c.series, CSMParams(c.memory - 1, 1.0, K, 0.0));
        const GlobalFit lowerFit = fitGlobal(lower, options);
        CSMEstimator estimator(c.series, CSMParams(c.memory, 1.0, K, 0.0));
        const GlobalFit fit = fitGlobal(estimator, options);
        EXPECT_EQ(fit.diagnostics.startsOf(StartKind::LowerMemory), 1u) << c.name;
        // The final polish may trade a change of f within its rounding for a smaller gradient.
        EXPECT_LE(fit.best.value, lowerFit.best.value + 1e-10) << c.name;
    }
}

TEST_F(GlobalFitTest, StartsComeInTheKindsTheirIndexAndMemoryGive) {
    // Observed every other year: no one-step fit, whose start is then a random one.
    const Eigen::MatrixXd rows = test_support::roundedToPercent(test_support::slowChainShares(8));
    const data::SurveySeries everyOtherYear = data::SurveySeries::fromObservations(
        Eigen::VectorXd::LinSpaced(8, 2000, 2014), rows, Eigen::VectorXd::Constant(8, 100.0));
    struct Case {
        std::string name;
        data::SurveySeries series;
        std::uint32_t memory, starts;
        std::uint32_t firstRound;  // the starts before any refinement
        bool oneStep;
    };
    const std::vector<Case> cases = {
        {"memory 0", driftingSeries(), 0, 7, 7, false},
        {"memory 1, three starts", driftingSeries(), 1, 3, 3, true},
        // A tenth of the starts refine, but at least K = 3.
        {"memory 1, twenty starts", driftingSeries(), 1, 20, 17, true},
        {"memory 1, forty starts", driftingSeries(), 1, 40, 36, true},
        {"memory 1, no consecutive years", everyOtherYear, 1, 6, 3, false},
    };
    for (const Case& c : cases) {
        CSMEstimator estimator(c.series, CSMParams(c.memory, 1.0, K, 0.0));
        GlobalFitOptions options;
        options.starts = c.starts;
        const GlobalFitDiagnostics d = fitGlobal(estimator, options).diagnostics;
        const std::uint32_t lower = c.memory > 0 ? 1 : 0;
        const std::uint32_t oneStep = c.oneStep ? 1 : 0;
        EXPECT_EQ(d.startsOf(StartKind::Staged), 1u) << c.name;
        EXPECT_EQ(d.startsOf(StartKind::LowerMemory), lower) << c.name;
        EXPECT_EQ(d.startsOf(StartKind::OneStep), oneStep) << c.name;
        // Refinements whose moves are used up fall back on random starts.
        EXPECT_GE(d.startsOf(StartKind::Random), c.firstRound - 1 - lower - oneStep) << c.name;
        EXPECT_LE(d.startsOf(StartKind::Refinement), c.starts - c.firstRound) << c.name;
        EXPECT_EQ(d.startsOf(StartKind::Random) + d.startsOf(StartKind::Refinement), c.starts - 1 - lower - oneStep)
            << c.name;
    }
}

// Shares that never move fit every chain that keeps them: every start reaches the best, and
// a refinement of a fit already there only returns to where it began.
TEST_F(GlobalFitTest, RefinementsOfAFitAtTheBestDoNotCountAsReachingIt) {
    const data::SurveySeries flat = test_support::yearlySeries(Eigen::MatrixXd::Constant(6, 2, 0.5));
    CSMEstimator estimator(flat, CSMParams(1, 1.0, 2, 0.0));
    GlobalFitOptions options;
    options.starts = 20;
    const GlobalFitDiagnostics d = fitGlobal(estimator, options).diagnostics;
    ASSERT_EQ(d.startsOf(StartKind::Refinement), 2u);  // a tenth of the starts, and K = 2
    EXPECT_EQ(d.failedStarts, 0u);
    EXPECT_EQ(d.reachedBest, 18u);
    EXPECT_GT(d.matrixSpread, 0.05) << "the shares leave the matrix open";
}

TEST_F(GlobalFitTest, NearBestMarginIsHalfTheChiSquaredQuantile) {
    const boost::math::chi_squared oneDegree(1.0);
    EXPECT_NEAR(nearBestMargin(), 0.5 * boost::math::quantile(oneDegree, 0.95), 1e-13);
}

TEST_F(GlobalFitTest, KeepsTheDistinctFitsThatTheDataCannotTellFromTheBest) {
    struct Case {
        std::string name;
        data::SurveySeries series;
        std::uint32_t memory;
        bool open;  // whether other fits as good exist
    };
    const std::vector<Case> cases = {
        // Six years for 26 free parameters: many chains fit the shares exactly.
        {"short stopping, memory 1", shortStoppingSeries(), 1, true},
        // Exact shares of a well identified chain: one optimum.
        {"slow chain, memory 0", test_support::yearlySeries(test_support::slowChainShares(15)), 0, false},
    };
    for (const Case& c : cases) {
        CSMEstimator estimator(c.series, CSMParams(c.memory, 1.0, K, 0.0));
        const GlobalFit fit = fitGlobal(estimator, {});
        EXPECT_EQ(fit.diagnostics.nearBestFits, fit.nearBest.size()) << c.name;
        EXPECT_EQ(fit.nearBest.empty(), !c.open) << c.name;
        EXPECT_LE(fit.nearBest.size(), kMaxNearBestFits);
        std::set<std::uint32_t> starts;
        for (std::size_t i = 0; i < fit.nearBest.size(); ++i) {
            const NearBestFit& near = fit.nearBest[i];
            EXPECT_NE(near.start, fit.diagnostics.bestStart) << c.name;
            EXPECT_TRUE(starts.insert(near.start).second) << c.name << ": start " << near.start << " twice";
            EXPECT_LE(near.value - fit.best.value, nearBestMargin()) << c.name;
            EXPECT_EQ(near.value, estimator.objective().evaluate(near.theta, {})) << c.name;
            const auto apart = [&](const std::vector<double>& other) {
                double largest = 0.0;
                for (std::size_t j = 0; j < other.size(); ++j) {
                    largest = std::max(largest, std::abs(other[j] - near.theta[j]));
                }
                return largest > kDistinctFitTolerance;
            };
            EXPECT_TRUE(apart(fit.best.theta)) << c.name << ", fit " << i;
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_TRUE(apart(fit.nearBest[j].theta)) << c.name << ", fits " << j << " and " << i;
            }
        }
    }
}

// The pipeline measures how far those fits extrapolate from the best, over its periods.
TEST_F(GlobalFitTest, PipelineGivesTheLargestShareDifferenceOfTheFitsNearTheBest) {
    const data::SurveySeries series = shortStoppingSeries();
    const CSMParams params(1, 1.0, K, 0.0);
    constexpr std::uint64_t J = 12;
    CSMPipelineOptions options;
    options.periods = J;
    options.global.emplace();
    CSMPipeline pipeline(series, params, options);
    const CSMPipelineResult result = pipeline.run();
    ASSERT_TRUE(result.global.has_value());
    const NearBestSpread& spread = result.global->nearBestSpread;

    CSMEstimator estimator(series, params);
    const GlobalFit fit = fitGlobal(estimator, *options.global);
    ASSERT_FALSE(fit.nearBest.empty());
    EXPECT_EQ(result.global->nearBestFits, fit.nearBest.size());
    Eigen::MatrixXd best(K, J), other(K, J), T;
    Eigen::VectorXd pi;
    extrapolate(fit.best.T, fit.best.pi, best);
    double largest = 0.0;
    for (const NearBestFit& near : fit.nearBest) {
        chainFromParameters(near.theta, estimator.stateSpace(), T, pi);
        extrapolate(T, pi, other);
        largest = std::max(largest, (other - best).cwiseAbs().maxCoeff());
        if (near.start == spread.start) {
            EXPECT_EQ(near.value, spread.value);
            EXPECT_NEAR(std::abs(other(spread.category, static_cast<Eigen::Index>(spread.period)) -
                                 best(spread.category, static_cast<Eigen::Index>(spread.period))),
                        spread.largestShareDifference, 1e-12);
        }
    }
    EXPECT_GT(largest, 0.01) << "exact fits of six years part ways after them";
    EXPECT_NEAR(spread.largestShareDifference, largest, 1e-12);
}

TEST_F(GlobalFitTest, RefusesANumberOfStartsOutsideItsRange) {
    const data::SurveySeries series = shortStoppingSeries();
    CSMEstimator estimator(series, CSMParams(0, 1.0, K, 0.0));
    const std::pair<std::uint32_t, const char*> cases[] = {{0u, "Number of starts must be at least 1"},
                                                           {kMaxStarts + 1, "Number of starts cannot exceed 1000"}};
    for (const auto& [starts, message] : cases) {
        GlobalFitOptions options;
        options.starts = starts;
        try {
            fitGlobal(estimator, options);
            ADD_FAILURE() << starts << " starts accepted";
        } catch (const numerics::DataException& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST_F(GlobalFitTest, OneStartIsTheStagedFitTakenOnToAStationaryPoint) {
    const data::SurveySeries series = driftingSeries();
    CSMEstimator estimator(series, CSMParams(1, 1.0, K, 0.0));
    GlobalFitOptions options;
    options.starts = 1;
    const GlobalFit fit = fitGlobal(estimator, options);
    EXPECT_EQ(fit.diagnostics.starts, 1u);
    EXPECT_EQ(fit.diagnostics.reachedBest, 1u);
    EXPECT_EQ(fit.diagnostics.matrixSpread, 0.0);
    EXPECT_LE(fit.best.value, fit.diagnostics.stagedValue + 1e-10);
    EXPECT_TRUE(fit.diagnostics.stationary) << fit.diagnostics.kktResidual;
}

// At the boundary optimum of the short-stopping series the whole Hessian is indefinite, and
// the whole-Hessian rule collapses bounds onto the extrapolation; with the parameters on
// their bounds held, the free block is positive definite and every bound has width.
TEST_F(GlobalFitTest, BoundsAtABoundaryOptimumDoNotCollapse) {
    const data::SurveySeries series = shortStoppingSeries();
    CSMEstimator estimator(series, CSMParams(0, 1.0, K, 0.0));
    const GlobalFit fit = fitGlobal(estimator, {});
    const std::vector<std::uint8_t> held = parametersAtBounds(estimator, fit.best.theta);
    ASSERT_GT(std::count(held.begin(), held.end(), 1), 0) << "a boundary optimum";

    const Eigen::MatrixXd H = objectiveHessian(estimator.objective(), fit.best.theta);
    EXPECT_LT(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(H).eigenvalues().minCoeff(), 0.0);
    std::vector<Eigen::Index> free;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i] == 0) {
            free.push_back(static_cast<Eigen::Index>(i));
        }
    }
    const Eigen::MatrixXd HFree = H(free, free);
    EXPECT_GT(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(HFree).eigenvalues().minCoeff(), 0.0);

    constexpr Eigen::Index J = 10;
    // A bound narrower than this is a collapsed one: the shares are of order 0.1 and their
    // standard errors with 100 surveys a year of order 0.01.
    constexpr double kCollapsed = 1e-9;
    const auto collapsedBounds = [&](std::span<const std::uint8_t> heldFixed, Eigen::MatrixXd& Sigma) {
        Eigen::MatrixXd E(K, J), L(K, J), U(K, J);
        analyticBounds(estimator, fit.best.theta, 0.95, Sigma, E, L, U, heldFixed);
        // The logit and back move a share by an ulp or so.
        constexpr double kRoundTrip = 1e-15;
        EXPECT_TRUE(((L.array() <= E.array() + kRoundTrip) && (E.array() <= U.array() + kRoundTrip)).all());
        return ((U - L).array() < kCollapsed).count();
    };
    Eigen::MatrixXd wholeSigma, freeSigma;
    EXPECT_GT(collapsedBounds({}, wholeSigma), 0) << "the whole-Hessian rule collapses some";
    EXPECT_EQ(collapsedBounds(held, freeSigma), 0);
    // The held parameters take no part in the covariance.
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i] != 0) {
            EXPECT_EQ(freeSigma.row(static_cast<Eigen::Index>(i)).norm(), 0.0) << "parameter " << i;
        }
    }
}

TEST_F(GlobalFitTest, PipelineBootstrapOfTheGlobalFitIsReproducibleAcrossThreads) {
    const data::SurveySeries series = shortStoppingSeries();
    const auto run = [&](unsigned threads, bool full) {
        const test_support::ScopedWorkerThreads workers(threads);
        CSMPipelineOptions options;
        options.periods = 8;
        options.bootstrapIterations = 21;
        options.global.emplace();
        options.global->starts = 6;
        options.bootstrapFullGlobal = full;
        CSMPipeline pipeline(series, CSMParams(0, 1.0, K, 0.0), options);
        return pipeline.run();
    };
    for (bool full : {false, true}) {
        const CSMPipelineResult one = run(1, full);
        const CSMPipelineResult two = run(2, full);
        EXPECT_EQ(one.lower, two.lower) << (full ? "full global replicates" : "warm starts");
        EXPECT_EQ(one.upper, two.upper);
        EXPECT_EQ(one.extrapolated, two.extrapolated);
        EXPECT_TRUE(((one.lower.array() <= one.upper.array())).all());
        ASSERT_TRUE(one.global.has_value());
        EXPECT_EQ(one.fitError, two.fitError);
    }
}

}  // namespace
}  // namespace calyndra::csm
