// vantorelCSM end to end: worksheet values in as a spreadsheet passes them, the whole
// labelled array out.
#include "addin/csm_function.hpp"

#include "addin/registration.hpp"
#include "csm/objective.hpp"
#include "csm/state_space.hpp"
#include "platform/fake_host.hpp"
#include "platform/registration.hpp"
#include "support/log_capture.hpp"
#include "support/manufactured_chain.hpp"
#include "support/scoped_current_host.hpp"
#include "support/scoped_worker_threads.hpp"
#include "support/worksheet_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace calyndra::addin {
namespace {

using platform::XlErrorCode;
using platform::XlfOper;
using test_support::columnRange;
using test_support::matrixRange;
using test_support::numberAt;
using test_support::numbersAt;
using test_support::slowChainShares;
using test_support::textAt;

constexpr std::int32_t K = 3;

// The eight arguments of one call: ten yearly surveys of 100 respondents from 2000 on of
// the slow three-category chain, far from its stationary distribution; everything else
// omitted until a test sets it.
struct CsmCall {
    XlfOper times = columnRange(Eigen::VectorXd::LinSpaced(10, 2000, 2009));
    XlfOper probabilities = matrixRange(slowChainShares(10));
    XlfOper nbrSurveys = columnRange(Eigen::VectorXd::Constant(10, 100.0));
    XlfOper extrapT, confLevel, memory, bootstrIters, useMMA;

    XlfOper operator()() const {
        return xlCSM(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA);
    }
    XlfOper onKernel(csm::ObjectiveKernel kernel) const {
        return xlCSMOnKernel(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA,
                             kernel);
    }
};

struct Layout {
    int memory;
    int bootstrIters;
    bool useMMA;
};

std::string nameOf(const Layout& c) {
    return "memory " + std::to_string(c.memory) + ", " +
           (c.bootstrIters == 0 ? std::string("analytic") : std::to_string(c.bootstrIters) + " bootstrap iterations") +
           (c.useMMA ? "" : ", without MMA");
}

TEST(CsmFunctionTest, LaysOutEveryBlockWithConsistentValues) {
    const Layout cases[] = {{0, 0, true}, {1, 0, true}, {0, 20, true}, {1, 8, true}, {0, 0, false}};
    constexpr std::int32_t T = 5;
    for (const Layout& c : cases) {
        SCOPED_TRACE(nameOf(c));
        CsmCall call;
        call.extrapT = XlfOper::number(T);
        call.memory = XlfOper::number(c.memory);
        call.bootstrIters = XlfOper::number(c.bootstrIters);
        call.useMMA = XlfOper::logical(c.useMMA);
        const XlfOper result = call();
        ASSERT_TRUE(result.isArray()) << result;

        // K = 3, D = 3^(m+1): the first line takes rows 1 to 4 and columns 0 to 2D; the
        // second starts at row 5 and takes 1 + 3K columns.
        const std::int32_t D = c.memory == 0 ? 3 : 9;
        const std::int32_t rows = 1 + 4 + 1 + T;
        const std::int32_t columns = std::max(1 + 2 * D, 1 + 3 * K);
        ASSERT_EQ(result.rows(), rows);
        ASSERT_EQ(result.columns(), columns);
        EXPECT_EQ(textAt(result, 0, 0), "(" + std::to_string(rows) + ", " + std::to_string(columns) + ")");
        for (std::int32_t j = 1; j < columns; ++j) {
            EXPECT_EQ(textAt(result, 0, j), "") << "size row, column " << j;
        }

        EXPECT_EQ(textAt(result, 1, 0), "Fit Error");
        EXPECT_EQ(textAt(result, 1, 1), "Initial State");
        EXPECT_EQ(textAt(result, 1, D + 1), "Transition Matrix");
        test_support::expectExtrapolationLabels(result, 5, K);
        // Cells that no block covers: beside the labels, below the fit error and the
        // initial state, and right of the second line when the first is wider.
        for (std::int32_t j = 2; j <= D; ++j) {
            EXPECT_EQ(textAt(result, 1, j), "") << "label row, column " << j;
        }
        for (std::int32_t i = 3; i <= 4; ++i) {
            for (std::int32_t j = 0; j <= D; ++j) {
                EXPECT_EQ(textAt(result, i, j), "") << "row " << i << ", column " << j;
            }
        }
        for (std::int32_t j = 1 + 3 * K; j < columns; ++j) {
            for (std::int32_t i = 5; i < rows; ++i) {
                EXPECT_EQ(textAt(result, i, j), "") << "row " << i << ", column " << j;
            }
        }
        for (std::int32_t j : {2, 3, K + 2, K + 3, 2 * K + 2, 2 * K + 3}) {
            EXPECT_EQ(textAt(result, 5, j), "") << "second label row, column " << j;
        }

        // Perfect data: the fit error is the divergence at the optimum, zero but for the
        // optimizer's tolerance, and may come out a rounding below zero.
        EXPECT_NEAR(numberAt(result, 2, 0), 0.0, 1e-6);
        const Eigen::RowVectorXd pi = numbersAt(result, 2, 1, 1, D);
        const Eigen::MatrixXd C = numbersAt(result, 2, D + 1, K, D);
        const Eigen::MatrixXd P = numbersAt(result, 6, 1, T, K);
        const Eigen::MatrixXd L = numbersAt(result, 6, K + 1, T, K);
        const Eigen::MatrixXd U = numbersAt(result, 6, 2 * K + 1, T, K);
        for (std::int32_t t = 0; t < T; ++t) {
            EXPECT_EQ(result.at(6 + t, 0), XlfOper::integer(2000 + t)) << "period " << t;
        }

        // Sums of a few shares that the fit normalised: rounding only.
        constexpr double kSumTol = 1e-12;
        EXPECT_NEAR(pi.sum(), 1.0, kSumTol);
        EXPECT_TRUE((C.colwise().sum().array() - 1.0).abs().maxCoeff() < kSumTol) << C;
        EXPECT_TRUE((P.rowwise().sum().array() - 1.0).abs().maxCoeff() < kSumTol) << P;
        if (c.bootstrIters == 0) {
            EXPECT_TRUE((L.array() <= P.array()).all() && (P.array() <= U.array()).all()) << "L\n"
                                                                                          << L << "\nP\n"
                                                                                          << P << "\nU\n"
                                                                                          << U;
        } else {
            // The envelope of the replicates closest to the central extrapolation need not
            // contain it (with memory 1 and 8 iterations, period 2 of category 1 lies just
            // below it), so only the envelope's own order holds.
            EXPECT_TRUE((L.array() <= U.array()).all()) << "L\n" << L << "\nU\n" << U;
        }
        EXPECT_TRUE((L.array() >= 0.0).all() && (U.array() <= 1.0).all());
        EXPECT_TRUE((U - L).minCoeff() > 0.0) << "bounds of some width";

        // Period 0 is the marginal of the fitted initial distribution, and the periods
        // after it follow the chain that made the data, to the fit's accuracy.
        constexpr double kMarginalTol = 1e-14;
        const Eigen::VectorXd initialMarginal = csm::marginal(pi.transpose(), K);
        EXPECT_TRUE(P.row(0).transpose().isApprox(initialMarginal, kMarginalTol)) << P.row(0);
        constexpr double kPerfectFitShareTol = 1e-4;
        const Eigen::MatrixXd truth = slowChainShares(T);
        EXPECT_LT((P - truth).cwiseAbs().maxCoeff(), kPerfectFitShareTol) << "fitted\n" << P << "\ntrue\n" << truth;
    }
}

TEST(CsmFunctionTest, OmittedPeriodsLeaveTheFourLabelsInOneRow) {
    const XlfOper result = CsmCall{}();
    ASSERT_TRUE(result.isArray()) << result;
    // The first line's 4 rows and 7 columns (1 + D + D), then one row of labels.
    EXPECT_EQ(textAt(result, 0, 0), "(6, 7)");
    test_support::expectExtrapolationLabels(result, 5, 1);
    for (std::int32_t j = 4; j < 7; ++j) {
        EXPECT_EQ(textAt(result, 5, j), "");
    }
    EXPECT_NO_FATAL_FAILURE(numbersAt(result, 2, 4, 3, 3));
}

TEST(CsmFunctionTest, OnePeriodIsTheInitialMarginalAtTheTruncatedFirstTime) {
    CsmCall call;
    call.times = columnRange(Eigen::VectorXd::LinSpaced(10, 2010.7, 2019.7));
    call.extrapT = XlfOper::number(1);
    call.memory = XlfOper::integer(1);
    const XlfOper result = call();
    ASSERT_TRUE(result.isArray()) << result;
    ASSERT_EQ(result.rows(), 7);
    EXPECT_EQ(result.at(6, 0), XlfOper::integer(2010));
    const Eigen::VectorXd pi = numbersAt(result, 2, 1, 1, 9).transpose();
    constexpr double kMarginalTol = 1e-14;
    EXPECT_TRUE(numbersAt(result, 6, 1, 1, K).transpose().isApprox(csm::marginal(pi, K), kMarginalTol));
}

TEST(CsmFunctionTest, BootstrappedCallsAreReproducible) {
    CsmCall call;
    call.extrapT = XlfOper::number(4);
    call.bootstrIters = XlfOper::number(10);
    const XlfOper first = call();
    ASSERT_TRUE(first.isArray()) << first;
    EXPECT_EQ(call(), first);

    call.bootstrIters = XlfOper();
    const XlfOper analytic = call();
    // The analytic path normalises the fitted columns once more; where a column sums to 1
    // plus an ulp (as in some 32-bit fits) that moves entries by an ulp or two.
    constexpr double kRenormalisationTol = 1e-15;
    EXPECT_TRUE(numbersAt(analytic, 6, 1, 4, K).isApprox(numbersAt(first, 6, 1, 4, K), kRenormalisationTol))
        << "the same central extrapolation";
    EXPECT_NE(numbersAt(analytic, 6, 4, 4, K), numbersAt(first, 6, 4, 4, K)) << "other lower bounds";
}

TEST(CsmFunctionTest, BootstrapArrayDoesNotDependOnTheNumberOfThreads) {
    // Resamples come from one engine in order; the fits run in parallel in batches. 37
    // iterations make a partial batch on every thread count tried.
    CsmCall call;
    call.extrapT = XlfOper::number(3);
    call.bootstrIters = XlfOper::number(37);
    XlfOper sequential;
    {
        const test_support::ScopedWorkerThreads one(1);
        sequential = call();
    }
    ASSERT_TRUE(sequential.isArray()) << sequential;
    for (unsigned threads : {2u, 3u}) {
        const test_support::ScopedWorkerThreads several(threads);
        EXPECT_EQ(call(), sequential) << threads << " threads";
    }
}

// How many objectives the process has built on each kernel, read around a call to see which
// kernel the call ran on.
struct KernelsBuilt {
    std::uint64_t fast = csm::objectivesBuilt(csm::ObjectiveKernel::Fast);
    std::uint64_t reference = csm::objectivesBuilt(csm::ObjectiveKernel::Reference);

    bool onlyFastSince(const KernelsBuilt& before) const { return fast > before.fast && reference == before.reference; }
    bool onlyReferenceSince(const KernelsBuilt& before) const {
        return reference > before.reference && fast == before.fast;
    }
    std::string since(const KernelsBuilt& before) const {
        return "objectives built since: " + std::to_string(fast - before.fast) + " fast, " +
               std::to_string(reference - before.reference) + " reference";
    }
};

// The fast and the reference objective kernels give the same whole array, up to where the
// optimizers' paths part: the two gradients agree to about 1e-12 relative, not bit for
// bit, so the fits may end a few stage tolerances apart.
TEST(CsmFunctionTest, FastKernelGivesTheReferenceKernelsArray) {
    // The fit error is a divergence near its minimum, where a small difference in the
    // solution enters only to second order. Where the chain fits the data exactly it is
    // zero but for the rounding of its 30 terms of weight 100: a few 1e-13 either side.
    constexpr double kFitErrorRelTol = 1e-9;
    constexpr double kFitErrorAbsFloor = 1e-12;
    // The fitted parameters agree to a few 1e-8: over such steps f changes by less than its
    // own rounding near the minimum, so the last stage cannot tell the points apart.
    // Shares and bounds follow the parameters.
    constexpr double kResultAbsTol = 1e-7;
    // Memory 1 on data of a chain without memory leaves the Hessian nearly singular: kept
    // singular values go down to 2e-9 against 1e4. Its pseudo-inverse turns the kernels'
    // rounding-level Hessian difference (3e-12) into bounds 5e-7 apart at identical
    // parameters, 7e-7 after the two fits.
    constexpr double kNearSingularBoundsAbsTol = 2e-6;
    struct Case {
        Layout layout;
        bool roundedShares;
        double boundsTol;
    };
    const Case cases[] = {{{0, 0, true}, false, kResultAbsTol},
                          {{1, 0, true}, false, kNearSingularBoundsAbsTol},
                          {{0, 8, true}, false, kResultAbsTol},
                          {{0, 0, true}, true, kResultAbsTol}};
    constexpr std::int32_t T = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.layout) + (c.roundedShares ? ", shares rounded to whole percent" : ""));
        CsmCall call;
        if (c.roundedShares) {
            // Rounded to whole percent: no chain fits them exactly, so the fit error is not zero.
            call.probabilities = matrixRange(test_support::roundedToPercent(slowChainShares(10)));
        }
        call.extrapT = XlfOper::number(T);
        call.memory = XlfOper::number(c.layout.memory);
        call.bootstrIters = XlfOper::number(c.layout.bootstrIters);
        const KernelsBuilt beforeFast;
        const XlfOper fast = call.onKernel(csm::ObjectiveKernel::Fast);
        const KernelsBuilt beforeReference;
        const XlfOper reference = call.onKernel(csm::ObjectiveKernel::Reference);
        const KernelsBuilt beforeDefault;
        const XlfOper byDefault = call();
        const KernelsBuilt after;
        ASSERT_TRUE(fast.isArray()) << fast;
        ASSERT_TRUE(reference.isArray()) << reference;
        ASSERT_EQ(fast.rows(), reference.rows());
        ASSERT_EQ(fast.columns(), reference.columns());
        EXPECT_EQ(byDefault, fast) << "xlCSM gives the fast kernel's array";
        // Every objective a call built (for its fit, the lower memories' fits and the
        // bootstrap's replicates; the bounds evaluate the fit's own) is on its kernel.
        EXPECT_TRUE(beforeReference.onlyFastSince(beforeFast)) << beforeReference.since(beforeFast);
        EXPECT_TRUE(beforeDefault.onlyReferenceSince(beforeReference)) << beforeDefault.since(beforeReference);
        EXPECT_TRUE(after.onlyFastSince(beforeDefault)) << after.since(beforeDefault);

        // Cell (2, 0) is the fit error; rows from 6 hold the periods: times, then the
        // extrapolation and the two bounds in blocks of K columns.
        for (std::int32_t i = 0; i < fast.rows(); ++i) {
            for (std::int32_t j = 0; j < fast.columns(); ++j) {
                const XlfOper& f = fast.at(i, j);
                const XlfOper& r = reference.at(i, j);
                if (!f.isNumber() || !r.isNumber()) {
                    EXPECT_EQ(f, r) << "cell (" << i << ", " << j << ")";
                    continue;
                }
                const double a = f.toDouble();
                const double b = r.toDouble();
                double tolerance = kResultAbsTol;
                if (i == 2 && j == 0) {
                    tolerance = std::max(kFitErrorAbsFloor, kFitErrorRelTol * std::max(std::abs(a), std::abs(b)));
                } else if (i >= 6 && j > K) {
                    tolerance = c.boundsTol;
                }
                EXPECT_NEAR(a, b, tolerance) << "cell (" << i << ", " << j << ")";
            }
        }
    }
}

TEST(CsmFunctionTest, FailuresBecomeOneValue) {
    struct Case {
        const char* name;
        CsmCall call;
        std::string expected;
    };
    std::vector<Case> cases;
    const auto add = [&cases](const char* name, auto change, const std::string& expected) {
        CsmCall call;
        call.extrapT = XlfOper::number(2);
        change(call);
        cases.push_back({name, call, expected});
    };
    add(
        "negative memory, even with negative iterations",
        [](CsmCall& c) {
            c.memory = XlfOper::number(-1);
            c.bootstrIters = XlfOper::number(-1);
        },
        "Memory length cannot be negative");
    add(
        "negative iterations", [](CsmCall& c) { c.bootstrIters = XlfOper::integer(-1); },
        "Number of bootstrapping iterations cannot be negative");
    add(
        "confidence level 1.5", [](CsmCall& c) { c.confLevel = XlfOper::number(1.5); },
        "Error: Confidence level must be lower than 1");
    add(
        "useMMA an error value", [](CsmCall& c) { c.useMMA = XlfOper::error(XlErrorCode::NA); },
        "Error: Cannot convert to scalar value");
    add(
        "no observed data", [](CsmCall& c) { c.times = c.probabilities = c.nbrSurveys = XlfOper(); },
        "Error: No observed data");
    add(
        "memory beyond what can be estimated", [](CsmCall& c) { c.memory = XlfOper::number(10); },
        "Error: Memory length 10 is too long: at most 9 is supported");
    add(
        "extrapT -1, a count of 2^64 - 1", [](CsmCall& c) { c.extrapT = XlfOper::number(-1); }, "Internal error");
    add(
        "extrapT 10^12", [](CsmCall& c) { c.extrapT = XlfOper::number(1e12); },
        "Error: Cannot show 1000000000000 extrapolation periods: the result would have more than the worksheet's "
        "1048576 rows");
    add(
        "one period more than the worksheet holds", [](CsmCall& c) { c.extrapT = XlfOper::number(1048571); },
        "Error: Cannot show 1048571 extrapolation periods: the result would have more than the worksheet's "
        "1048576 rows");
    add(
        "bootstrap replicates beyond memory",
        [](CsmCall& c) {
            c.extrapT = XlfOper::number(100000);
            c.bootstrIters = XlfOper::number(1000);
        },
        "Error: 1000 bootstrapping iterations over 100000 periods need more memory than the add-in can use; ask for "
        "fewer iterations or periods");
    add(
        "a first time beyond 32-bit integers",
        [](CsmCall& c) { c.times = columnRange(Eigen::VectorXd::LinSpaced(10, 3e9, 3e9 + 9)); },
        "Error: Extrapolation times from 3000000000 to 3000000001 do not fit the worksheet's integers (-2147483648 to "
        "2147483647)");
    add(
        "a last extrapolation time beyond 32-bit integers",
        [](CsmCall& c) { c.times = columnRange(Eigen::VectorXd::LinSpaced(10, 2147483647.5, 2147483656.5)); },
        "Error: Extrapolation times from 2147483647 to 2147483648 do not fit the worksheet's integers "
        "(-2147483648 to 2147483647)");
    add(
        "a negative survey count with bootstrapping",
        [](CsmCall& c) {
            c.nbrSurveys =
                columnRange((Eigen::VectorXd(10) << 100, 100, -5, 100, 100, 100, 100, 100, 100, 100).finished());
            c.bootstrIters = XlfOper::number(3);
        },
        "Error: Survey count -5 at index 2 must be a finite number of at least 0");
    // Each of these gave a fit error far from a divergence's (-122.9, 5e305) or a fit to nothing.
    add(
        "a survey count of 1e18 on one row",
        [](CsmCall& c) {
            c.nbrSurveys =
                columnRange((Eigen::VectorXd(10) << 100, 100, 100, 1e18, 100, 100, 100, 100, 100, 100).finished());
        },
        "Error: The survey count at time 2003 is 1e+18; survey counts must be at most 1e+12, beyond which rounding "
        "swamps the fit error");
    add(
        "a share of 1e300",
        [](CsmCall& c) {
            Eigen::MatrixXd shares = slowChainShares(10);
            shares(1, 0) = 1e300;
            c.probabilities = matrixRange(shares);
        },
        "Error: The share of category 1 at time 2001 is 1e+300; shares must be at most 1e+100");
    add(
        "a bootstrap drawing over a billion answers",
        [](CsmCall& c) {
            c.nbrSurveys = columnRange(Eigen::VectorXd::Constant(10, 1e7));
            c.bootstrIters = XlfOper::number(20);
        },
        "Error: 20 bootstrapping iterations over survey counts adding up to 100000000 would simulate 2e+09 survey "
        "answers, more than the limit of 1e+09; ask for fewer iterations");
    add(
        "no surveys at all", [](CsmCall& c) { c.nbrSurveys = columnRange(Eigen::VectorXd::Zero(10)); },
        "Error: Every survey count is 0, so there is nothing to fit");

    for (const Case& c : cases) {
        const XlfOper result = c.call();
        ASSERT_TRUE(result.isText()) << c.name << ": " << result;
        EXPECT_EQ(result.toString(), c.expected) << c.name;
    }
}

// One category: every share is 1, its logit infinite, and its bounds NaN by definition; the
// only non-finite values the function returns.
TEST(CsmFunctionTest, OneCategoryKeepsItsNaNBounds) {
    CsmCall call;
    call.probabilities = matrixRange(Eigen::MatrixXd::Ones(10, 1));
    call.extrapT = XlfOper::number(3);
    const XlfOper result = call();
    ASSERT_TRUE(result.isArray()) << result;
    for (std::int32_t i = 4; i < 7; ++i) {
        EXPECT_EQ(numberAt(result, i, 1), 1.0) << "row " << i;
        EXPECT_TRUE(std::isnan(numberAt(result, i, 2)) && std::isnan(numberAt(result, i, 3))) << "row " << i;
    }
}

// The resampler refuses counts that the fit accepts; with bootstrapping requested that must
// show before the main fit has run (which would log its stages).
TEST(CsmFunctionTest, BootstrapSurveyCountsAreCheckedBeforeAnyFit) {
    CsmCall call;
    call.nbrSurveys = columnRange(Eigen::VectorXd::Constant(10, 1e8));
    call.extrapT = XlfOper::number(3);
    call.bootstrIters = XlfOper::number(5);
    test_support::LogCapture log;
    const XlfOper refused = call();
    EXPECT_EQ(refused, XlfOper::text("Error: Survey count 1e+08 at index 0 is above the bootstrap limit of 1e+07"));
    EXPECT_TRUE(log.records().empty()) << "first record: " << log.records().front();

    call.bootstrIters = XlfOper::number(0);
    EXPECT_TRUE(call().isArray()) << "analytic bounds need no resampling";
    EXPECT_FALSE(log.records().empty()) << "the fit logs its stages";
}

TEST(CsmFunctionTest, AnswersTheFunctionWizardWithItsName) {
    test_support::FakeHost host;
    host.inFunctionWizard = true;
    const test_support::ScopedCurrentHost current(&host);
    const XlfOper result = xlCSM(XlfOper::error(XlErrorCode::Ref), XlfOper(), XlfOper(), XlfOper::number(-1), XlfOper(),
                                 XlfOper::number(-1), XlfOper(), XlfOper());
    EXPECT_EQ(result, XlfOper::text("Cross-sectional Markov Model"));
}

TEST(CsmFunctionTest, IsCallableThroughItsRegistrationRecord) {
    const CsmCall call;
    const auto& records = worksheetFunctionRegistrations();
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records[0].excelName, "vantorelCSM");
    // Trailing arguments left out, as a formula may: the record pads them as missing.
    const XlfOper viaRecord = platform::invoke(records[0], {call.times, call.probabilities, call.nbrSurveys});
    EXPECT_EQ(viaRecord, call());
}

}  // namespace
}  // namespace calyndra::addin
