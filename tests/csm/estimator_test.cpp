#include "csm/estimator.hpp"

#include "csm/state_space.hpp"
#include "data/survey_series.hpp"
#include "support/log_capture.hpp"
#include "support/manufactured_chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::csm {
namespace {

using boost::log::trivial::debug;
using boost::log::trivial::trace;
using boost::log::trivial::warning;
using data::SurveySeries;
using test_support::knownChain;
using test_support::LogCapture;
using test_support::LogRecord;
using test_support::ManufacturedChain;
using test_support::yearlySeries;

// The parameter vector of a fitted (T, pi), to evaluate the objective there.
std::vector<double> thetaOf(const Eigen::MatrixXd& T, const Eigen::VectorXd& pi, std::uint32_t K, std::uint32_t m) {
    const Eigen::VectorXd transitions = transitionParameters(T, K, m);
    std::vector<double> theta(transitions.begin(), transitions.end());
    theta.insert(theta.end(), pi.begin(), pi.end());
    return theta;
}

std::vector<std::string> messagesOf(const std::vector<LogRecord>& records, boost::log::trivial::severity_level level) {
    std::vector<std::string> messages;
    for (const LogRecord& r : records) {
        if (r.severity == level) {
            messages.push_back(r.message);
        }
    }
    return messages;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(CSMEstimator, BoundsKeepEveryParameterPositiveAndJumpsUnderTheirBound) {
    const SurveySeries series = yearlySeries(knownChain(3, 0).shares(4), 10);
    const CSMEstimator bounded(series, CSMParams(0, 0.2, 0, 0.0));
    const std::vector<double>& upper = bounded.upperBounds();
    ASSERT_EQ(upper.size(), 12u);
    for (std::size_t i = 0; i < upper.size(); ++i) {
        // From state 0 to 2 and from 2 to 0 are the only jumps with three categories.
        EXPECT_EQ(upper[i], i == 2 || i == 6 ? 0.2 : 1.0) << "parameter " << i;
        EXPECT_EQ(bounded.lowerBounds()[i], 1e-14);
    }
    const CSMEstimator withMemory(series, CSMParams(1, 1.0, 0, 0.0));
    EXPECT_EQ(withMemory.upperBounds(), std::vector<double>(36, 1.0));

    // A start above a jump bound is brought down to it; a zero bound becomes the floor,
    // and a fit then still runs (NLopt refuses an empty interval or a start outside it).
    CSMEstimator zero(series, CSMParams(0, 0.0, 0, 0.0));
    EXPECT_EQ(zero.upperBounds()[2], 1e-14);
    EXPECT_EQ(zero.startingVector(Eigen::MatrixXd::Constant(3, 3, 0.5))[6], 1e-14);
    Eigen::MatrixXd T = Eigen::MatrixXd::Constant(3, 3, 1.0 / 3);
    Eigen::VectorXd pi;
    EXPECT_LT(zero.estimate(T, pi, T), 1.0);
    EXPECT_LT(T(2, 0), 1e-13);
    EXPECT_LT(T(0, 2), 1e-13);
}

TEST(CSMEstimator, StartingVectorClampsTransitionsAndStartsFromTheFirstYear) {
    // K = 2, m = 1: the first year (0.3, 0.7) goes to the histories (0, 0) and (1, 1),
    // e = 0 and e = 3; the others start at the floor.
    Eigen::MatrixXd rows(2, 2);
    rows << 0.3, 0.7, 0.4, 0.6;
    const SurveySeries series = yearlySeries(rows, 10);
    CSMEstimator estimator(series, CSMParams(1, 1.0, 0, 0.0));
    Eigen::MatrixXd T = Eigen::MatrixXd::Zero(4, 4);
    T(0, 0) = -0.5;  // theta[0]: clamped up to the floor
    T(1, 0) = 2.0;   // theta[1]: clamped down to 1
    T(2, 1) = 0.25;  // theta[2]
    const std::vector<double>& theta = estimator.startingVector(T);
    const std::vector<double> expected = {1e-14, 1.0, 0.25, 1e-14, 1e-14, 1e-14, 1e-14, 1e-14, 0.3, 1e-14, 1e-14, 0.7};
    EXPECT_EQ(theta, expected);

    // Without memory the initial group is the first year itself, clamped into [1e-14, 1].
    Eigen::MatrixXd odd(2, 3);
    odd << 0.0, 1.5, 0.2, 0.3, 0.3, 0.4;
    const SurveySeries oddSeries = yearlySeries(odd, 10);
    CSMEstimator noMemory(oddSeries, CSMParams(0, 1.0, 0, 0.0));
    const std::vector<double>& theta0 = noMemory.startingVector(Eigen::MatrixXd::Identity(3, 3));
    EXPECT_EQ(std::vector<double>(theta0.begin() + 9, theta0.end()), (std::vector<double>{1e-14, 1.0, 0.2}));
    EXPECT_EQ(theta0[0], 1.0);
    EXPECT_EQ(theta0[1], 1e-14);
}

TEST(CSMEstimator, DefaultGuessesStayOrRepeatTheLowerMemoryFit) {
    const SurveySeries series = yearlySeries(knownChain(2, 1).shares(8), 50);
    CSMEstimator memory0(series, CSMParams(0, 1.0, 0, 0.0));
    Eigen::MatrixXd T;
    memory0.defaultGuess(T);
    EXPECT_EQ(T, Eigen::MatrixXd::Identity(2, 2));
    EXPECT_THROW(memory0.lowerMemoryGuess(T), std::logic_error);

    CSMEstimator memory1(series, CSMParams(1, 1.0, 0, 0.0));
    memory1.stayGuess(T);
    Eigen::MatrixXd stay = Eigen::MatrixXd::Zero(4, 4);
    stay(0, 0) = stay(3, 1) = stay(0, 2) = stay(3, 3) = 1.0;  // each history keeps its current state
    EXPECT_EQ(T, stay);

    // The memory-1 guess is the memory-0 fit, whatever the older state.
    Eigen::MatrixXd fit0;
    Eigen::VectorXd pi0;
    memory0.estimateWithoutGuess(fit0, pi0);
    memory1.defaultGuess(T);
    const Eigen::MatrixXd compact = compactTransitionMatrix(T, 2, 1);
    EXPECT_EQ(compact.leftCols(2), fit0);
    EXPECT_EQ(compact.rightCols(2), fit0);
}

struct FitCase {
    std::uint32_t K, m;
    int years;
    bool useMMA;
    // Bounds on the fit: the objective left at the solution, and the largest difference
    // of a share from the known chain in the observed years and over 20 more. Set about
    // a hundred times above what the fits reach (errors near 1e-11 and 1e-8 without
    // memory). Memory makes the problem flatter and the optimizers stop further from the
    // exact optimum (near 3e-7 and 8e-6 with MMA), hence the looser bounds there.
    double maxFitError, maxShareError, maxExtrapolationError;
};

class CSMEstimatorRecovery : public ::testing::TestWithParam<FitCase> {};

TEST_P(CSMEstimatorRecovery, FitsSharesFromAKnownChain) {
    const FitCase& c = GetParam();
    const ManufacturedChain chain = knownChain(c.K, c.m);
    const Eigen::MatrixXd observed = chain.shares(c.years);
    const SurveySeries series = yearlySeries(observed, 1000);
    CSMEstimator estimator(series, CSMParams(c.m, 1.0, 0, 0.0));
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    double f = 0.0;
    if (c.useMMA) {
        f = estimator.estimateWithoutGuess(T, pi);
    } else {
        estimator.defaultGuess(T);
        f = estimator.estimate(T, pi, T);
    }
    const std::uint32_t D = estimator.stateSpace().D;
    ASSERT_EQ(T.rows(), D);
    ASSERT_EQ(T.cols(), D);
    ASSERT_EQ(pi.size(), D);
    // Near zero from either side: shares that sum to one only up to rounding can make a
    // divergence slightly negative.
    EXPECT_LT(std::abs(f), c.maxFitError);
    // The reported value is the objective at the returned solution. T and pi were divided
    // by their sums once more after the value was taken, moving shares by a few ulps and
    // each year's divergence by about its weight times 1e-16 per category.
    const double reevaluationTol = 1e-15 * series.nbrSurveys.sum() * c.K;
    EXPECT_NEAR(estimator.objective().evaluate(thetaOf(T, pi, c.K, c.m), {}), f, reevaluationTol);
    EXPECT_NEAR(pi.sum(), 1.0, 1e-15);
    EXPECT_TRUE(T.colwise().sum().isApprox(Eigen::RowVectorXd::Ones(D), 1e-15));

    const ManufacturedChain fitted{c.K, c.m, T, pi};
    const Eigen::MatrixXd truth = chain.shares(c.years + 20);
    const Eigen::MatrixXd model = fitted.shares(c.years + 20);
    EXPECT_LT((model.topRows(c.years) - observed).cwiseAbs().maxCoeff(), c.maxShareError);
    EXPECT_LT((model - truth).cwiseAbs().maxCoeff(), c.maxExtrapolationError);
}

INSTANTIATE_TEST_SUITE_P(Chains, CSMEstimatorRecovery,
                         ::testing::Values(FitCase{3, 0, 15, true, 1e-9, 1e-6, 1e-6},
                                           FitCase{3, 0, 15, false, 1e-9, 1e-6, 1e-6},
                                           FitCase{4, 0, 12, true, 1e-9, 1e-6, 1e-6},
                                           FitCase{2, 1, 15, true, 1e-5, 1e-4, 1e-4},
                                           FitCase{2, 1, 15, false, 1e-5, 1e-4, 1e-4}),
                         [](const ::testing::TestParamInfo<FitCase>& p) {
                             return "K" + std::to_string(p.param.K) + "m" + std::to_string(p.param.m) +
                                    (p.param.useMMA ? "WithMMA" : "FromGuess");
                         });

TEST(CSMEstimator, RecordsOfAFitWithoutGuess) {
    const SurveySeries series = yearlySeries(knownChain(3, 0).shares(6), 100);
    CSMEstimator estimator(series, CSMParams(0, 1.0, 0, 0.0));
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    LogCapture log;
    const double f = estimator.estimateWithoutGuess(T, pi);

    const std::vector<std::string> traces = messagesOf(log.records(), trace);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], "CSM: No init guess provided, using default guess and calling MMA");
    EXPECT_TRUE(startsWith(traces[1], "CSM with memory 0 estimation time in ms: "));
    std::ostringstream norm;
    norm << ", return norm " << f;
    EXPECT_NE(traces[1].find(norm.str()), std::string::npos) << traces[1];

    const std::vector<std::string> debugs = messagesOf(log.records(), debug);
    ASSERT_EQ(debugs.size(), 2u);
    EXPECT_TRUE(startsWith(debugs[0], "CSM: value_from_mma: "));
    // Strictly better MMA wins, anything else keeps SLSQP: check against the logged pair.
    double mma = 0.0, slsqp = 0.0;
    ASSERT_EQ(std::sscanf(debugs[1].c_str(), "CSM: MMA: %lf, SLSQP: %lf", &mma, &slsqp), 2) << debugs[1];
    EXPECT_EQ(debugs[0], "CSM: value_from_mma: " + debugs[1].substr(10, debugs[1].find(',') - 10));
    // Six significant digits in the records.
    EXPECT_NEAR(f, slsqp > mma ? mma : slsqp, 1e-5 * std::abs(f) + 1e-300);

    // A guess all within 1e-12 of zero is no guess.
    log.clear();
    estimator.estimate(T, pi, Eigen::MatrixXd::Constant(3, 3, 1e-13));
    EXPECT_EQ(messagesOf(log.records(), trace).front(),
              "CSM: No init guess provided, using default guess and calling MMA");
}

TEST(CSMEstimator, RecordsOfAFitFromAGuess) {
    const SurveySeries series = yearlySeries(knownChain(3, 0).shares(6), 100);
    CSMEstimator estimator(series, CSMParams(0, 1.0, 0, 0.0));
    Eigen::MatrixXd T = Eigen::MatrixXd::Identity(3, 3);
    Eigen::VectorXd pi;
    LogCapture log;
    const double f = estimator.estimate(T, pi, T);
    const std::vector<std::string> traces = messagesOf(log.records(), trace);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0], "CSM: Init guess provided");
    EXPECT_TRUE(startsWith(traces[1], "CSM with memory 0 estimation time in ms: "));
    EXPECT_TRUE(messagesOf(log.records(), debug).empty());
    EXPECT_LT(f, 1e-8);
}

TEST(CSMEstimator, MemoryTwoFitsMemoriesZeroAndOneFirst) {
    const SurveySeries series = yearlySeries(knownChain(2, 2).shares(10), 100);
    CSMEstimator estimator(series, CSMParams(2, 1.0, 0, 0.0));
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    LogCapture log;
    estimator.estimateWithoutGuess(T, pi);
    std::vector<std::string> order;
    for (const std::string& m : messagesOf(log.records(), trace)) {
        order.push_back(startsWith(m, "CSM with memory ") ? m.substr(0, 17) : m);
    }
    const std::string noGuess = "CSM: No init guess provided, using default guess and calling MMA";
    EXPECT_EQ(order, (std::vector<std::string>{noGuess, noGuess, noGuess, "CSM with memory 0", "CSM with memory 1",
                                               "CSM with memory 2"}));
    EXPECT_EQ(messagesOf(log.records(), debug).size(), 6u);  // two per fit
}

TEST(CSMEstimator, FailedSlsqpFromAGuessFallsBackToTheFullFit) {
    // A NaN in the guess counts as a guess, and SLSQP's first evaluation fails on it.
    const SurveySeries series = yearlySeries(knownChain(2, 0).shares(5), 100);
    CSMEstimator estimator(series, CSMParams(0, 1.0, 0, 0.0));
    Eigen::MatrixXd G = Eigen::MatrixXd::Identity(2, 2);
    G(1, 0) = std::numeric_limits<double>::quiet_NaN();
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    LogCapture log;
    const double f = estimator.estimate(T, pi, G);

    const std::vector<std::string> warnings = messagesOf(log.records(), warning);
    const std::string fallback =
        "CSM: SLSQP with initial guess failed, trying MMA: CSM optimizer error: nlopt failure "
        "in algorithm ";
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(
        std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) { return startsWith(w, fallback); }),
        1);
    std::vector<std::string> fitEnds;
    for (const std::string& m : messagesOf(log.records(), trace)) {
        if (startsWith(m, "CSM with memory ")) {
            fitEnds.push_back(m);
        }
    }
    EXPECT_EQ(fitEnds.size(), 2u);  // the fallback fit's own record, then the outer one

    // The result is that of the fit without a guess.
    CSMEstimator fresh(series, CSMParams(0, 1.0, 0, 0.0));
    Eigen::MatrixXd freshT;
    Eigen::VectorXd freshPi;
    EXPECT_EQ(fresh.estimateWithoutGuess(freshT, freshPi), f);
    EXPECT_EQ(freshT, T);
    EXPECT_EQ(freshPi, pi);
}

TEST(CSMEstimator, FailedSlsqpAfterMmaReturnsTheMmaSolution) {
    // Survey counts near the largest double put f near overflow: MMA ends finite, while
    // SLSQP's step overflows into a non-finite point, on which the objective fails.
    Eigen::MatrixXd rows(3, 2);
    rows << 0.5, 0.5, 0.6, 0.4, 0.7, 0.3;
    const SurveySeries series = yearlySeries(rows, 1e300);
    CSMEstimator estimator(series, CSMParams(0, 1.0, 0, 0.0));
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    LogCapture log;
    const double f = estimator.estimateWithoutGuess(T, pi);

    const std::vector<std::string> debugs = messagesOf(log.records(), debug);
    ASSERT_EQ(debugs.size(), 2u);
    const std::string mma = debugs[0].substr(std::string("CSM: value_from_mma: ").size());
    const std::vector<std::string> warnings = messagesOf(log.records(), warning);
    const std::string expected = "CSM: SLSQP failed: CSM optimizer error: nlopt failure in algorithm ";
    const auto failed =
        std::find_if(warnings.begin(), warnings.end(), [&](const std::string& w) { return startsWith(w, expected); });
    ASSERT_NE(failed, warnings.end());
    EXPECT_TRUE(failed->ends_with(", returning MMA RESULT w/error " + mma)) << *failed;
    EXPECT_EQ(debugs[1], "CSM: MMA: " + mma + ", SLSQP: " + mma);
    // The MMA solution is what the stage left: the objective there is the result.
    EXPECT_EQ(estimator.objective().evaluate(thetaOf(T, pi, 2, 0), {}), f);
}

// A caller may keep theta() in place of the D x D matrix: it must give back the chain the
// fit returned, bit for bit, also where that chain came from MMA while SLSQP ran last.
TEST(CSMEstimator, ThetaRebuildsTheChainTheFitReturned) {
    Eigen::MatrixXd nearOverflow(3, 2);
    nearOverflow << 0.5, 0.5, 0.6, 0.4, 0.7, 0.3;
    struct Case {
        const char* name;
        SurveySeries series;
        std::uint32_t memory;
        bool guess;
    };
    const Case cases[] = {
        {"memory 0, MMA then SLSQP", yearlySeries(knownChain(3, 0).shares(8), 100), 0, false},
        {"memory 1 from the guessed matrix", yearlySeries(knownChain(2, 1).shares(10), 200), 1, true},
        {"memory 2, MMA then SLSQP", yearlySeries(knownChain(2, 2).shares(12), 300), 2, false},
        // SLSQP fails after MMA: MMA's chain is returned.
        {"SLSQP fails after MMA", yearlySeries(nearOverflow, 1e300), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSMEstimator estimator(c.series, CSMParams(c.memory, 1.0, 0, 0.0));
        Eigen::MatrixXd T;
        Eigen::VectorXd pi;
        if (c.guess) {
            estimator.defaultGuess(T);
            estimator.estimate(T, pi, T);
        } else {
            estimator.estimateWithoutGuess(T, pi);
        }
        Eigen::MatrixXd rebuiltT;
        Eigen::VectorXd rebuiltPi;
        chainFromParameters(estimator.theta(), estimator.stateSpace(), rebuiltT, rebuiltPi);
        EXPECT_EQ(rebuiltT, T);
        EXPECT_EQ(rebuiltPi, pi);
    }
}

TEST(CSMEstimator, CallersInitialDistributionHasNoEffect) {
    const SurveySeries series = yearlySeries(knownChain(3, 0).shares(6), 100);
    CSMEstimator a(series, CSMParams(0, 1.0, 0, 0.0)), b(series, CSMParams(0, 1.0, 0, 0.0));
    Eigen::MatrixXd Ta, Tb;
    Eigen::VectorXd pia = Eigen::VectorXd::Constant(3, 1e6), pib = Eigen::VectorXd::Zero(7);
    EXPECT_EQ(a.estimateWithoutGuess(Ta, pia), b.estimateWithoutGuess(Tb, pib));
    EXPECT_EQ(Ta, Tb);
    EXPECT_EQ(pia, pib);
}

TEST(CSMEstimator, ConstructionChecksTheSeries) {
    SurveySeries series;
    series.probabilities = Eigen::MatrixXd::Constant(2, 3, 0.5);
    series.nbrSurveys = Eigen::VectorXd::Ones(3);
    series.times = Eigen::VectorXd::LinSpaced(2, 2000, 2001);
    try {
        CSMEstimator estimator(series, CSMParams(0, 1.0, 0, 0.0));
        FAIL() << "no exception";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Expected 3 year numbers but got 2");
    }
    // Year-grid errors pass through.
    series.times = Eigen::VectorXd::Constant(3, 2000);
    EXPECT_THROW(CSMEstimator(series, CSMParams(0, 1.0, 0, 0.0)), std::runtime_error);
    // A model too large for the data's K is an input error, before any allocation.
    series.probabilities = Eigen::MatrixXd::Constant(20, 3, 0.05);
    series.times = Eigen::VectorXd::LinSpaced(3, 2000, 2002);
    EXPECT_THROW(CSMEstimator(series, CSMParams(2, 1.0, 0, 0.0)), numerics::DataException);
}

}  // namespace
}  // namespace calyndra::csm
