// The optimizer adapter over nlopt::opt: runs under the settings of the fits, the log
// records of unusual endings, the error mapping of NLopt's codes and of exceptions thrown
// by the objective, argument checks and the status names.
#include "numerics/optimizer.hpp"

#include "numerics/check.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace calyndra::numerics {
namespace {

using test_support::LogCapture;
using test_support::LogRecord;
using Severity = boost::log::trivial::severity_level;

// Distance of a converged run from the minimum. The runs stop on a relative step of 1e-8
// or less near a minimum of curvature at least 2, which leaves them orders of magnitude
// closer than this; 1e-6 still fails any run that stopped on the way from a start 0.5 off.
constexpr double kSolutionAbsTol = 1e-6;

// f(x) = sum_i (i + 1) (x_i - centre_i)^2, minimum 0 at centre; the weights differ so that
// no coordinate is found by symmetry. Counts its calls, remembers the best point it was
// shown, and at call number throwAt (if not 0) runs `thrower` instead of evaluating.
struct Quadratic {
    // Needs an entry for each variable, as evaluate indexes it by the size of x.
    std::vector<double> centre;
    // Counted from 1, because calls is raised before the comparison; 0 therefore never matches.
    int throwAt = 0;
    // Must be set whenever throwAt is, since calling an empty std::function throws
    // bad_function_call. If it returns normally, the evaluation goes on.
    std::function<void()> thrower;

    // Includes the call that threw.
    int calls = 0;
    // Starts at infinity so that the first finite value becomes the best.
    double bestValue = std::numeric_limits<double>::infinity();
    std::vector<double> bestPoint;

    // Static because NLopt takes a plain function pointer; the object comes back through data.
    static double evaluate(const std::vector<double>& x, std::vector<double>& grad, void* data) {
        auto& self = *static_cast<Quadratic*>(data);
        ++self.calls;
        // This comes before the best point is updated, so a call that throws leaves bestValue and
        // bestPoint at those of the completed evaluations.
        if (self.calls == self.throwAt) {
            self.thrower();
        }
        double f = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // For the third variable w is 3; at x = 0.9 with centre 0.7, r is 0.2, which adds 0.12
            // to f and gives a gradient entry of 2 * 3 * 0.2 = 1.2.
            const double w = static_cast<double>(i + 1);
            const double r = x[i] - self.centre[i];
            f += w * r * r;
            // NLopt passes an empty vector when it wants the value alone, and writing to it would
            // be out of bounds.
            if (!grad.empty()) {
                grad[i] = 2.0 * w * r;
            }
        }
        // The strict comparison keeps the first of several points with equal values.
        if (f < self.bestValue) {
            self.bestValue = f;
            self.bestPoint = x;
        }
        return f;
    }
};

// One row of the settings of the fits, on a small problem.
struct Row {
    // Passed to runOptimizer, which puts it at the front of log records and of wrapped error
    // messages.
    const char* name;
    nlopt::algorithm algorithm;
    bool bounded;  // [1e-14, 1] on every variable, as the CSM stages
    // Used for both the relative function and the relative step tolerance.
    double tolerance;
    // Without a value the optimizer keeps NLopt's own default.
    std::optional<unsigned> vectorStorage;
    // Must be as long as start, which sets the number of variables.
    std::vector<double> centre;
    std::vector<double> start;
};

// The centre lies strictly inside the bounds, so the bounded minimum is still 0 and the gradient
// vanishes there.
const Row kCsmMma{"CSM", nlopt::LD_CCSAQ, true, 1e-8, std::nullopt, {0.3, 0.2, 0.7, 0.45}, {0.9, 0.9, 0.9, 0.9}};
const Row kCsmSlsqp{"CSM", nlopt::LD_SLSQP, true, 1e-12, 10u, {0.3, 0.2, 0.7, 0.45}, {0.9, 0.9, 0.9, 0.9}};
// The centre and the start both lie outside [1e-14, 1], so bounds applied here by mistake could
// not go unnoticed.
const Row kMlr{"MLR", nlopt::LD_SLSQP, false, 1e-14, std::nullopt, {-1.5, 2.0}, {0.0, 0.0}};

// An optimizer configured as `row` says, over `objective`; owns the bounds it passes.
struct Problem {
    // Overwrites the objective's centre with the row's but leaves throwAt and thrower alone, so a
    // test may set those beforehand.
    Problem(const Row& row, Quadratic& objective)
        : optimizer(row.algorithm, static_cast<unsigned>(row.start.size())),
          lower(row.start.size(), 1e-14),
          upper(row.start.size(), 1.0) {
        objective.centre = row.centre;
        OptimizerSettings settings;
        settings.objective = &Quadratic::evaluate;
        // The run reaches the objective through this pointer, so the objective must outlive the
        // Problem and any run of it.
        settings.data = &objective;
        if (row.bounded) {
            settings.lowerBounds = &lower;
            settings.upperBounds = &upper;
        }
        settings.ftolRel = row.tolerance;
        settings.xtolRel = row.tolerance;
        settings.vectorStorage = row.vectorStorage;
        configureOptimizer(optimizer, settings);
    }

    nlopt::opt optimizer;
    std::vector<double> lower;
    std::vector<double> upper;
};

// What a call threw, as its exact class and text. The default type void stands for nothing thrown
// and so equals no expected exception type.
struct Thrown {
    std::type_index type = typeid(void);
    std::string message;
};

// Catching by reference keeps the dynamic type, so typeid gives the class actually thrown and not
// std::exception. The text is copied before the exception is destroyed. Anything not derived from
// std::exception passes through.
template <typename Body>
Thrown thrownBy(Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return {typeid(e), e.what()};
    }
    return {};
}

// The expected text of one log record, for example "MLR optimization ended with status:
// FTOL_REACHED".
std::string statusRecord(const std::string& name, const char* status) {
    return name + " optimization ended with status: " + status;
}

TEST(RunOptimizerTest, ConvergesUnderEachSettingsRowAndLogsTheEndingOnce) {
    struct Case {
        const char* label;
        Row row;
        int expectedResult;  // how NLopt 2.7 ends on this problem
    };
    const Case cases[] = {
        {"CSM, MMA stage", kCsmMma, nlopt::XTOL_REACHED},
        {"CSM, SLSQP stage", kCsmSlsqp, nlopt::FTOL_REACHED},
        {"MLR fit", kMlr, nlopt::FTOL_REACHED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Quadratic objective;
        Problem problem(c.row, objective);
        std::vector<double> x = c.row.start;
        // A weighted sum of squares cannot be negative, so -1 would show that the run never wrote
        // the value.
        double value = -1.0;
        LogCapture log;

        const int result = runOptimizer(c.row.name, problem.optimizer, x, value);

        EXPECT_EQ(result, c.expectedResult);
        // Fatal, because the loop below indexes the centre by the size of x.
        ASSERT_EQ(x.size(), c.row.centre.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            EXPECT_NEAR(x[i], c.row.centre[i], kSolutionAbsTol) << "x[" << i << "]";
        }
        // Exact equality is meant: the returned value has to be one the objective produced, and
        // the lowest it produced.
        EXPECT_EQ(value, objective.bestValue) << "value is the objective at the returned point";
        // Even a normal convergence is logged as a warning. Comparing the whole list also fails on
        // a second record.
        EXPECT_EQ(log.records(),
                  (std::vector<LogRecord>{{Severity::warning, statusRecord(c.row.name, optimizerStatusName(result))}}));
    }
}

TEST(RunOptimizerTest, PlainSuccessWritesNoRecord) {
    // Neither algorithm of the fits ends with SUCCESS on its own; L-BFGS does when started
    // at the minimum, where the gradient vanishes.
    Quadratic objective;
    objective.centre = {0.25, 0.5};
    nlopt::opt optimizer(nlopt::LD_LBFGS, 2);
    OptimizerSettings settings;
    settings.objective = &Quadratic::evaluate;
    settings.data = &objective;
    settings.ftolRel = 1e-8;
    settings.xtolRel = 1e-8;
    configureOptimizer(optimizer, settings);
    // Starting at the centre makes every residual exactly 0, and with it the gradient and the
    // value, which is why the value can be compared with 0.0 exactly.
    std::vector<double> x = objective.centre;
    double value = -1.0;
    LogCapture log;

    EXPECT_EQ(runOptimizer("MLR", optimizer, x, value), nlopt::SUCCESS);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(log.records(), std::vector<LogRecord>{});
}

TEST(RunOptimizerTest, EvaluationCapEndsTheRunWithTheBestPointSoFar) {
    Quadratic objective;
    nlopt::opt optimizer(nlopt::LD_SLSQP, 2);
    objective.centre = kMlr.centre;
    OptimizerSettings settings;
    settings.objective = &Quadratic::evaluate;
    settings.data = &objective;
    settings.ftolRel = 1e-14;
    settings.xtolRel = 1e-14;
    // With tolerances of 1e-14 the cap is meant to be what ends this run, and the status below
    // confirms it.
    settings.maxEvaluations = 3;
    configureOptimizer(optimizer, settings);
    std::vector<double> x = kMlr.start;
    double value = -1.0;
    LogCapture log;

    EXPECT_EQ(runOptimizer("MLR", optimizer, x, value), nlopt::MAXEVAL_REACHED);
    // The cap is exact: no further evaluation is made to refresh the result.
    EXPECT_EQ(objective.calls, 3);
    EXPECT_EQ(value, objective.bestValue);
    // The last point tried need not be the best one, so x is compared with the best the objective
    // saw.
    EXPECT_EQ(x, objective.bestPoint);
    EXPECT_EQ(log.records(), (std::vector<LogRecord>{{Severity::warning, statusRecord("MLR", "MAXEVAL_REACHED")}}));
}

TEST(RunOptimizerTest, ObjectiveExceptionsStopTheRunAndComeBackByClass) {
    constexpr int kThrowAt = 3;  // after two good points, so NLopt is mid-run
    struct Case {
        const char* label;
        std::function<void()> thrower;
        // Compared with the exact class, so a derived exception that came through in place of the
        // expected one would fail.
        std::type_index expectedType;
        // Wrapped: "CSM optimizer error: <text> in algorithm <name>"; otherwise the whole message.
        bool wrapped;
        std::string text;
    };
    // The original text is lost in the rows that throw with one: "bad point" comes back as "nlopt
    // invalid argument", and "boom" only as "nlopt failure" inside the wrapped message.
    const Case cases[] = {
        {"invalid_argument passes unchanged, without its message", [] { throw std::invalid_argument("bad point"); },
         typeid(std::invalid_argument), false, "nlopt invalid argument"},
        {"runtime_error becomes a failure", [] { throw std::runtime_error("boom"); }, typeid(std::runtime_error), true,
         "nlopt failure"},
        {"DataException becomes a failure", [] { throw DataException("No observed data"); }, typeid(std::runtime_error),
         true, "nlopt failure"},
        {"another logic_error becomes a failure", [] { throw std::domain_error("Condition not met"); },
         typeid(std::runtime_error), true, "nlopt failure"},
        {"forced_stop is kept as such", [] { throw nlopt::forced_stop(); }, typeid(std::runtime_error), true,
         "nlopt forced stop"},
        {"bad_alloc passes unchanged", [] { throw std::bad_alloc(); }, typeid(std::bad_alloc), false,
         std::bad_alloc().what()},
    };
    // Each algorithm has its own code inside NLopt through which the exception must travel, so
    // both are run.
    for (const Row& row : {kCsmMma, kCsmSlsqp}) {
        // Taken from NLopt itself, because the wrapped message ends with this name.
        const std::string algorithmName = nlopt::algorithm_name(row.algorithm);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << algorithmName << ": " << c.label);
            Quadratic objective;
            objective.throwAt = kThrowAt;
            objective.thrower = c.thrower;
            Problem problem(row, objective);
            std::vector<double> x = row.start;
            double value = -1.0;
            LogCapture log;

            // The run sits inside the lambda so that thrownBy can catch what leaves runOptimizer.
            const Thrown thrown = thrownBy([&] { runOptimizer("CSM", problem.optimizer, x, value); });

            EXPECT_EQ(thrown.type, c.expectedType) << thrown.type.name();
            // For the runtime_error row this expects "CSM optimizer error: nlopt failure in
            // algorithm " followed by the algorithm's name.
            EXPECT_EQ(thrown.message,
                      c.wrapped ? "CSM optimizer error: " + c.text + " in algorithm " + algorithmName : c.text);
            EXPECT_EQ(objective.calls, kThrowAt) << "the run goes on after the objective threw";
            // A failed run reports through the exception alone and writes no ending record.
            EXPECT_TRUE(log.records().empty());
        }
    }
}

TEST(RunOptimizerTest, RoundoffLimitedEndingIsLoggedAndKeepsTheBestPoint) {
    for (const Row& row : {kCsmMma, kCsmSlsqp}) {
        SCOPED_TRACE(nlopt::algorithm_name(row.algorithm));
        Quadratic objective;
        // Three evaluations complete before the throw, so there is a best point to return.
        objective.throwAt = 4;
        objective.thrower = [] { throw nlopt::roundoff_limited(); };
        Problem problem(row, objective);
        std::vector<double> x = row.start;
        double value = -1.0;
        LogCapture log;

        // Unlike the exceptions of the test above, this one comes back as a status code, and x and
        // value are still filled in.
        EXPECT_EQ(runOptimizer("CSM", problem.optimizer, x, value), nlopt::ROUNDOFF_LIMITED);

        EXPECT_EQ(value, objective.bestValue);
        EXPECT_EQ(x, objective.bestPoint);
        // A stream with default formatting writes six significant digits; std::to_string would
        // write six decimals and give a different text.
        std::ostringstream expected;
        expected << "CSM roundoff limited with result: " << value;
        EXPECT_EQ(log.records(), (std::vector<LogRecord>{{Severity::warning, expected.str()}}));
    }
}

TEST(OptimizerArgumentsTest, BadArgumentsAreInvalidArgumentBeforeAnyEvaluation) {
    struct Case {
        const char* label;
        std::function<void(Quadratic&)> body;
        std::string message;
    };
    // Valid settings without bounds, so that each case below can spoil one thing and leave the
    // rest in order.
    const auto settingsFor = [](Quadratic& objective) {
        OptimizerSettings settings;
        settings.objective = &Quadratic::evaluate;
        settings.data = &objective;
        settings.ftolRel = 1e-8;
        settings.xtolRel = 1e-8;
        return settings;
    };
    // The MMA problem run from x, of any length.
    const auto runMmaFrom = [](Quadratic& objective, std::vector<double> x) {
        // The row is a valid one, so a refusal can come only from x. A start of 0.0 is enough to
        // be out of range, as the lower bound is 1e-14.
        Problem problem(kCsmMma, objective);
        double value = 0.0;
        runOptimizer("CSM", problem.optimizer, x, value);
    };
    const std::size_t variables = kCsmMma.start.size();
    const Case cases[] = {
        {"start one entry short",
         [&](Quadratic& objective) { runMmaFrom(objective, std::vector<double>(variables - 1, 0.5)); },
         "dimension mismatch"},
        {"start one entry long",
         [&](Quadratic& objective) { runMmaFrom(objective, std::vector<double>(variables + 1, 0.5)); },
         "dimension mismatch"},
        {"upper bounds of the wrong length",
         [&](Quadratic& objective) {
             // Four variables and four lower bounds against three upper ones; the refusal has to
             // come from configureOptimizer, as nothing is run.
             nlopt::opt optimizer(nlopt::LD_CCSAQ, 4);
             const std::vector<double> lower(4, 1e-14);
             const std::vector<double> upper(3, 1.0);
             OptimizerSettings settings = settingsFor(objective);
             settings.lowerBounds = &lower;
             settings.upperBounds = &upper;
             configureOptimizer(optimizer, settings);
         },
         "dimension mismatch"},
        {"start outside the bounds (NLopt's own check, whose text is replaced)",
         [&](Quadratic& objective) { runMmaFrom(objective, std::vector<double>(variables, 0.0)); },
         "nlopt invalid argument"},
        {"zero variables: NLopt refuses an empty start",
         [&](Quadratic& objective) {
             // Here the optimizer and the start agree on a length of 0, so this is not a dimension
             // mismatch and the message differs.
             nlopt::opt optimizer(nlopt::LD_SLSQP, 0);
             configureOptimizer(optimizer, settingsFor(objective));
             std::vector<double> x;
             double value = 0.0;
             runOptimizer("MLR", optimizer, x, value);
         },
         "nlopt invalid argument"},
        {"run without an NLopt handle",
         [](Quadratic&) {
             // A default-constructed nlopt::opt holds no handle. The start has two entries, yet
             // the missing handle is reported and not a mismatch.
             nlopt::opt optimizer;
             std::vector<double> x(2, 0.5);
             double value = 0.0;
             runOptimizer("MLR", optimizer, x, value);
         },
         "nlopt invalid argument"},
        {"configure without an NLopt handle",
         [&](Quadratic& objective) {
             nlopt::opt optimizer;
             configureOptimizer(optimizer, settingsFor(objective));
         },
         "nlopt invalid argument"},
        {"no objective",
         [&](Quadratic& objective) {
             nlopt::opt optimizer(nlopt::LD_SLSQP, 2);
             OptimizerSettings settings = settingsFor(objective);
             // Everything else in the settings stays valid, so the null function alone is the
             // cause.
             settings.objective = nullptr;
             configureOptimizer(optimizer, settings);
         },
         "nlopt invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Quadratic objective;
        // Set here for the cases that build no Problem, so that evaluate could index its centre if
        // a run did start.
        objective.centre = kCsmMma.centre;
        const Thrown thrown = thrownBy([&] { c.body(objective); });
        EXPECT_EQ(thrown.type, std::type_index(typeid(std::invalid_argument))) << thrown.type.name();
        EXPECT_EQ(thrown.message, c.message);
        // Shows that the refusal came before the objective was touched.
        EXPECT_EQ(objective.calls, 0);
    }
}

TEST(ConfigureOptimizerTest, AppliesEverySetting) {
    // Distinct values, so that a swapped pair shows.
    Quadratic objective;
    nlopt::opt optimizer(nlopt::LD_SLSQP, 3);
    const std::vector<double> lower{1e-14, 2e-14, 3e-14};
    const std::vector<double> upper{1.0, 0.2, 0.9};
    OptimizerSettings settings;
    settings.objective = &Quadratic::evaluate;
    settings.data = &objective;
    settings.lowerBounds = &lower;
    settings.upperBounds = &upper;
    settings.ftolRel = 1e-12;
    settings.xtolRel = 1e-11;
    settings.maxEvaluations = 1234;
    settings.vectorStorage = 17u;
    configureOptimizer(optimizer, settings);

    EXPECT_EQ(optimizer.get_lower_bounds(), lower);
    EXPECT_EQ(optimizer.get_upper_bounds(), upper);
    EXPECT_EQ(optimizer.get_ftol_rel(), 1e-12);
    EXPECT_EQ(optimizer.get_xtol_rel(), 1e-11);
    EXPECT_EQ(optimizer.get_maxeval(), 1234);
    EXPECT_EQ(optimizer.get_vector_storage(), 17u);

    // A second optimizer, because the first keeps what was applied to it. The same settings are
    // reused with the optional ones cleared.
    nlopt::opt defaults(nlopt::LD_CCSAQ, 3);
    settings.lowerBounds = nullptr;
    settings.upperBounds = nullptr;
    settings.maxEvaluations = kMaxEvaluations;
    settings.vectorStorage.reset();
    configureOptimizer(defaults, settings);
    EXPECT_EQ(defaults.get_vector_storage(), 0u) << "NLopt's default is kept";
    // Written as a number and not as kMaxEvaluations, so a change of the constant fails here.
    EXPECT_EQ(defaults.get_maxeval(), 10000);
    const double inf = std::numeric_limits<double>::infinity();
    // Null bounds leave NLopt's own in place, which are infinite on both sides.
    EXPECT_EQ(defaults.get_lower_bounds(), std::vector<double>(3, -inf));
    EXPECT_EQ(defaults.get_upper_bounds(), std::vector<double>(3, inf));
}

TEST(OptimizerStatusNameTest, NamesEveryCodeAndNothingElse) {
    struct Case {
        int code;
        const char* name;
    };
    // The codes are plain numbers, so the test also ties the names to NLopt's numeric values. 0, 7
    // and -6 lie just outside the known ranges, and the integer limits would expose a lookup that
    // computes an index from the code.
    const Case cases[] = {
        {1, "SUCCESS"},         {2, "STOPVAL_REACHED"},   {3, "FTOL_REACHED"},  {4, "XTOL_REACHED"},
        {5, "MAXEVAL_REACHED"}, {6, "MAXTIME_REACHED"},   {-1, "FAILURE"},      {-2, "INVALID"},
        {-3, "OUT_OF_MEMORY"},  {-4, "ROUNDOFF_LIMITED"}, {-5, "FORCED_STOP"},  {0, "UNKNOWN"},
        {7, "UNKNOWN"},         {-6, "UNKNOWN"},          {INT_MIN, "UNKNOWN"}, {INT_MAX, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        // Compares the characters; EXPECT_EQ would compare the two pointers.
        EXPECT_STREQ(optimizerStatusName(c.code), c.name) << "code " << c.code;
    }
}

}  // namespace
}  // namespace calyndra::numerics
