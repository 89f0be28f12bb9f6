// vantorelCSMGlobal end to end: vantorelCSM's arguments and layout with the global fit's
// block, and its Starts argument.
#include "addin/csm_function.hpp"
#include "addin/mlr_function.hpp"

#include "addin/registration.hpp"
#include "csm/global_fit.hpp"
#include "platform/fake_host.hpp"
#include "platform/registration.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_current_host.hpp"
#include "support/scoped_worker_threads.hpp"
#include "support/worksheet_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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
using test_support::textAt;

// Number of categories. The layout checks use it as the width of the prediction, lower bound and
// upper bound blocks, one column per category.
constexpr std::int32_t K = 3;

// Eight yearly shares rounded to whole percent, 200 surveys each: no chain fits them
// exactly, so the fit has a definite best value.
Eigen::MatrixXd surveyShares() {
    Eigen::MatrixXd rows(8, K);
    // Each row is one year's distribution and sums to 1, for example 0.18 + 0.28 + 0.54. The rows
    // follow the order of GlobalCall's times.
    rows << 0.18, 0.28, 0.54,  //
        0.20, 0.50, 0.30,      //
        0.36, 0.18, 0.46,      //
        0.32, 0.27, 0.41,      //
        0.47, 0.39, 0.14,      //
        0.44, 0.35, 0.21,      //
        0.41, 0.33, 0.26,      //
        0.45, 0.30, 0.25;
    return rows;
}

// One set of arguments that both functions can be called with, so a test changes a field and
// compares the two answers. Operands left default-constructed stand for arguments the user
// omitted.
struct GlobalCall {
    XlfOper times = columnRange(Eigen::VectorXd::LinSpaced(8, 2000, 2007));
    XlfOper probabilities = matrixRange(surveyShares());
    XlfOper nbrSurveys = columnRange(Eigen::VectorXd::Constant(8, 200.0));
    XlfOper extrapT = XlfOper::number(4);
    XlfOper confLevel, memory, bootstrIters, useMMA, starts;

    XlfOper operator()() const {
        return xlCSMGlobal(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA, starts);
    }
    // Same arguments without starts, which the staged function does not take. This is the
    // reference for layout and fit error.
    XlfOper staged() const {
        return xlCSM(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA);
    }
};

class CsmGlobalFunctionTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the records seen in a test come from that
    // test alone. The Starts test also reads them as evidence that no optimizer ran.
    test_support::LogCapture log;  // keeps the optimizers' records off the test output
};

TEST_F(CsmGlobalFunctionTest, HasTheStagedLayoutWithTheGlobalBlockEndingTheFirstLine) {
    struct Case {
        int memory;
        int bootstrIters;
    };
    // The three cases cover memory 0, memory 1 and a bootstrap run, since memory changes the width
    // of the first line and bootstrapping is a different route to the bounds.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 12}}) {
        SCOPED_TRACE("memory " + std::to_string(c.memory) + ", " + std::to_string(c.bootstrIters) + " iterations");
        GlobalCall call;
        call.memory = XlfOper::number(c.memory);
        call.bootstrIters = XlfOper::number(c.bootstrIters);
        call.starts = XlfOper::number(6);
        const XlfOper global = call();
        const XlfOper staged = call.staged();
        ASSERT_TRUE(global.isArray()) << global;
        ASSERT_TRUE(staged.isArray()) << staged;

        // The staged array's first line ends at column 2D; the block takes the next three.
        const std::int32_t D = c.memory == 0 ? 3 : 9;
        ASSERT_EQ(global.rows(), staged.rows());
        ASSERT_EQ(global.columns(), 2 * D + 4);
        // The top left cell holds the array's own size as text, so it has to follow the width that
        // the block adds.
        EXPECT_EQ(textAt(global, 0, 0), "(" + std::to_string(staged.rows()) + ", " + std::to_string(2 * D + 4) + ")");
        EXPECT_EQ(textAt(global, 1, 2 * D + 1), "Starts");
        EXPECT_EQ(textAt(global, 1, 2 * D + 2), "Reached Best");
        EXPECT_EQ(textAt(global, 1, 2 * D + 3), "KKT Residual");
        // The count went in as a real 6 and must come back as an integer cell.
        EXPECT_EQ(global.at(2, 2 * D + 1), XlfOper::integer(6));
        ASSERT_TRUE(global.at(2, 2 * D + 2).isInteger()) << global.at(2, 2 * D + 2);
        const double reached = global.at(2, 2 * D + 2).toDouble();
        // The best start reaches its own value, so the count is at least 1, and it cannot exceed
        // the 6 starts asked for.
        EXPECT_GE(reached, 1.0);
        EXPECT_LE(reached, 6.0);
        EXPECT_GE(numberAt(global, 2, 2 * D + 3), 0.0);
        EXPECT_LT(numberAt(global, 2, 2 * D + 3), 1e-3) << "a stationary point";
        // The block is a label row and a value row; rows 3 and 4 of its columns must read as empty
        // text.
        for (std::int32_t i = 3; i < 5; ++i) {
            for (std::int32_t j = 2 * D + 1; j < 2 * D + 4; ++j) {
                EXPECT_EQ(textAt(global, i, j), "") << "below the block, row " << i << ", column " << j;
            }
        }

        // Every label and time stands where the staged array has it (but where the block
        // covers the staged first line's empty cells), and the fit is no worse.
        for (std::int32_t i = 1; i < staged.rows(); ++i) {
            for (std::int32_t j = 0; j < staged.columns(); ++j) {
                const bool underBlock = i <= 4 && j > 2 * D;
                if (!underBlock && (staged.at(i, j).isText() || (i >= 6 && j == 0))) {
                    EXPECT_EQ(global.at(i, j), staged.at(i, j)) << "row " << i << ", column " << j;
                }
            }
        }
        // Cell (2, 0) is the fit error. The small allowance absorbs rounding when both fits arrive
        // at the same optimum.
        EXPECT_LE(numberAt(global, 2, 0), numberAt(staged, 2, 0) + 1e-9);
        // The forecasts start at row 6, after column 0 with the times: P, L and U each take K
        // columns, so they begin at columns 1, 4 and 7. Four rows are read, as many as extrapT.
        const Eigen::MatrixXd P = numbersAt(global, 6, 1, 4, K);
        const Eigen::MatrixXd L = numbersAt(global, 6, K + 1, 4, K);
        const Eigen::MatrixXd U = numbersAt(global, 6, 2 * K + 1, 4, K);
        EXPECT_TRUE((P.rowwise().sum().array() - 1.0).abs().maxCoeff() < 1e-12) << P;
        EXPECT_TRUE(((U - L).array() > 0.0).all()) << "bounds of some width\n" << L << "\n" << U;
    }
}

TEST_F(CsmGlobalFunctionTest, StartsMustBeAWholeNumberWithinItsRange) {
    struct Case {
        const char* name;
        XlfOper starts;
        std::string expected;
    };
    // The message depends on the kind of value as well as its size. 1e300 is whole, so it meets
    // the cap, while infinity counts as not whole. A logical is refused instead of being taken as
    // 1, and an error value already fails in the scalar conversion.
    const std::vector<Case> cases = {
        {"zero", XlfOper::number(0), "Error: Number of starts must be at least 1"},
        {"negative", XlfOper::integer(-3), "Error: Number of starts must be at least 1"},
        {"not whole", XlfOper::number(2.5), "Error: Number of starts must be a whole number"},
        {"infinite", XlfOper::number(1.0 / 0.0), "Error: Number of starts must be a whole number"},
        {"above the cap", XlfOper::number(1001), "Error: Number of starts cannot exceed 1000"},
        {"far above the cap", XlfOper::number(1e300), "Error: Number of starts cannot exceed 1000"},
        {"text", XlfOper::text("abc"), "Error: Number of starts must be a number from 1 to 1000"},
        {"logical", XlfOper::logical(true), "Error: Number of starts must be a number from 1 to 1000"},
        {"error value", XlfOper::error(XlErrorCode::NA), "Error: Cannot convert to scalar value"},
    };
    for (const Case& c : cases) {
        GlobalCall call;
        call.starts = c.starts;
        const XlfOper result = call();
        ASSERT_TRUE(result.isText()) << c.name << ": " << result;
        EXPECT_EQ(result.toString(), c.expected) << c.name;
    }
    // No fit ran for any of them.
    EXPECT_TRUE(log.records().empty()) << "first record: " << log.records().front();
}

TEST_F(CsmGlobalFunctionTest, OmittedStartsTakeTheDefault) {
    GlobalCall call;
    const XlfOper omitted = call();
    ASSERT_TRUE(omitted.isArray()) << omitted;
    // Column 7 is the Starts column, 2 * 3 + 1, because memory is omitted too and the layout is
    // that of memory 0.
    EXPECT_EQ(omitted.at(2, 7), XlfOper::integer(static_cast<std::int32_t>(csm::kDefaultStarts)));
    call.starts = XlfOper::number(csm::kDefaultStarts);
    EXPECT_EQ(call(), omitted);
}

// Comparison is exact, cell by cell, so a result that depended on which thread finished first, or
// on the order of a floating-point sum, would fail here. The final call runs outside both scopes,
// with whatever thread count holds there.
TEST_F(CsmGlobalFunctionTest, SameArgumentsGiveTheSameArrayOnAnyNumberOfThreads) {
    GlobalCall call;
    call.memory = XlfOper::number(1);
    call.starts = XlfOper::number(5);
    XlfOper one, two;
    {
        const test_support::ScopedWorkerThreads threads(1);
        one = call();
    }
    {
        const test_support::ScopedWorkerThreads threads(2);
        two = call();
    }
    ASSERT_TRUE(one.isArray()) << one;
    EXPECT_EQ(two, one);
    EXPECT_EQ(call(), one);
}

TEST_F(CsmGlobalFunctionTest, TheHostsStopEndsEveryFunctionWithAnErrorTextAndTheNextCallIsUntouched) {
    GlobalCall call;
    call.memory = XlfOper::number(1);
    call.starts = XlfOper::number(5);
    GlobalCall bootstrap;
    bootstrap.bootstrIters = XlfOper::number(12);
    // The regression shares the global call's inputs, but reads extrapT's 4 as a time to predict
    // at, not as a number of steps.
    const auto mlr = [&] {
        return xlMLR(call.times, call.probabilities, call.nbrSurveys, call.extrapT, call.confLevel);
    };
    struct Case {
        const char* name;
        std::function<XlfOper()> run;
    };
    const std::vector<Case> cases = {
        {"staged", [&] { return call.staged(); }},
        {"global", [&] { return call(); }},
        {"global bootstrap", [&] { return bootstrap(); }},
        {"regression", mlr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Baseline taken before the fake host is installed; the run after the stop must equal it
        // exactly.
        const XlfOper unmonitored = c.run();
        ASSERT_TRUE(unmonitored.isArray()) << unmonitored;
        {
            // A stop already pending when the call starts: deterministic, as the first
            // checkpoint polls at once (later polls depend on the clock).
            test_support::FakeHost host;
            host.abortFromQuery = 1;
            // Declared outside the inner scope so that the results can be checked once the host is
            // no longer current. The host itself is declared earlier still, so it outlives the
            // scope that points to it.
            XlfOper stopped, next;
            {
                const test_support::ScopedCurrentHost current(&host);
                stopped = c.run();
                // The same host stays installed and merely stops asking for an abort, so a
                // cancellation flag left over from the first run would show up in the next one.
                host.abortFromQuery = 0;
                next = c.run();
            }
            EXPECT_EQ(stopped, XlfOper::text("Error: The calculation was cancelled"));
            EXPECT_EQ(next, unmonitored);
            // Whatever the host was shown, it was taken down again.
            EXPECT_TRUE(host.calls.empty() || host.calls.back() == "endProgress()") << host.calls.back();
        }
    }
}

TEST_F(CsmGlobalFunctionTest, AnswersTheFunctionWizardWithItsName) {
    test_support::FakeHost host;
    host.inFunctionWizard = true;
    const test_support::ScopedCurrentHost current(&host);
    GlobalCall call;
    // A start count of -1 would normally give an error text. Getting the name instead shows that
    // the wizard check comes before the arguments are validated.
    call.starts = XlfOper::number(-1);
    const XlfOper result = call();
    EXPECT_EQ(result, XlfOper::text("Cross-sectional Markov Model, global fit"));
}

TEST_F(CsmGlobalFunctionTest, IsCallableThroughItsRegistrationRecord) {
    GlobalCall call;
    // The record is invoked with three arguments only, so the direct call must omit extrapT as
    // well for the two arrays to match.
    call.extrapT = XlfOper();
    (void)worksheetFunctionRegistrations();
    const auto* record = platform::ExcelFunctionRegistrationRegistry::instance().findByExcelName("vantorelCSMGlobal");
    ASSERT_NE(record, nullptr);
    // The ninth argument is Starts, last in the list as in xlCSMGlobal's parameters. Reordering
    // one without the other would pass values to the wrong place.
    ASSERT_EQ(record->arguments.size(), 9u);
    EXPECT_EQ(record->arguments[8].name, "Starts");
    const XlfOper viaRecord = platform::invoke(*record, {call.times, call.probabilities, call.nbrSurveys});
    EXPECT_EQ(viaRecord, call());
}

}  // namespace
}  // namespace calyndra::addin
