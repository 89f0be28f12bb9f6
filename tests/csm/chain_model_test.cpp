// The Markov model's typed API: one fit gives any number of extrapolations, each exactly
// what a call of its own gives; the options refuse what no series can take; the problem
// refuses before any fit, in the worksheet's order.
#include "csm/chain_model.hpp"

#include "csm/global_fit.hpp"
#include "numerics/check.hpp"
#include "support/manufactured_chain.hpp"
#include "support/same_bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace calyndra::csm {
namespace {

using test_support::expectSameSharesAndBounds;
using test_support::slowChainShares;
using test_support::yearlySeries;

// Leaves `global` unset, which is what makes the fit staged. `lambda` and `jumpBound` keep their
// defaults, so a test that compares with an estimator built by hand depends on those defaults.
ChainFitOptions stagedOptions(std::uint32_t memory, bool useMMA = true) {
    ChainFitOptions options;
    options.memory = memory;
    options.useMMA = useMMA;
    options.reportsProgress = false;
    return options;
}

// Starts from the staged options, so memory, useMMA and silent progress agree between the two
// kinds of fit.
ChainFitOptions globalOptions(std::uint32_t memory, std::uint32_t starts) {
    ChainFitOptions options = stagedOptions(memory);
    // Having a value in `global` is what selects the global fit. The emplace must come before the
    // next line, which writes through the optional.
    options.global.emplace();
    options.global->starts = starts;
    return options;
}

// A bootstrap count of 0 asks for bounds without resampling; a positive count makes
// extrapolateChain draw that many replicates. The interval kind and `replicateStandardErrors` stay
// at their defaults until a test sets them.
ChainBoundsOptions boundsOptions(std::uint64_t periods, double level, std::uint32_t bootstrap = 0) {
    ChainBoundsOptions options;
    options.periods = periods;
    options.confLevel = level;
    options.bootstrapIterations = bootstrap;
    options.reportsProgress = false;
    return options;
}

// The spread is compared with EXPECT_EQ and no tolerance, because the claim under test is
// identical bits and not closeness.
void expectSameExtrapolation(const ChainExtrapolation& a, const ChainExtrapolation& b) {
    expectSameSharesAndBounds(a, b);
    // This must be an ASSERT: the block below dereferences both optionals after testing only `a`.
    // A failure leaves this helper alone, and the calling test goes on.
    ASSERT_EQ(a.nearBestSpread.has_value(), b.nearBestSpread.has_value());
    if (a.nearBestSpread) {
        EXPECT_EQ(a.nearBestSpread->largestShareDifference, b.nearBestSpread->largestShareDifference);
        EXPECT_EQ(a.nearBestSpread->period, b.nearBestSpread->period);
        EXPECT_EQ(a.nearBestSpread->start, b.nearBestSpread->start);
    }
}

// An extrapolation leaves nothing behind in the fit: the second, with other periods, level
// or bootstrap, is bit for bit what a fit of its own gives, and the same holds for bounds
// formed again from replicates already drawn.
TEST(ChainModel, OneFitExtrapolatesAsSeparateCallsDo) {
    const data::SurveySeries three = yearlySeries(slowChainShares(8), 150);
    // Memory 1 leaves fits as good as the best, whose spread each extrapolation reports.
    const data::SurveySeries two = yearlySeries(test_support::knownChain(2, 1).shares(8), 150);
    // `series` is a reference, so the two series above must outlive the array of fits.
    struct Fit {
        const char* name;
        const data::SurveySeries& series;
        ChainFitOptions options;
    };
    const Fit fits[] = {
        {"staged, memory 0", three, stagedOptions(0)},
        {"staged, memory 1 from the guessed matrix", three, stagedOptions(1, false)},
        {"global, memory 0", three, globalOptions(0, 4)},
        {"global, memory 1", two, globalOptions(1, 6)},
    };
    // All three run in turn on the same fit. The periods go 6, 11, 4, so state left by a longer
    // extrapolation would show in the shorter one after it, and the bootstrapped one comes last,
    // before more replicates are drawn from that fit.
    const ChainBoundsOptions extrapolations[] = {
        boundsOptions(6, 0.95),
        boundsOptions(11, 0.8),
        boundsOptions(4, 0.9, 4),
    };
    for (const Fit& f : fits) {
        SCOPED_TRACE(f.name);
        const data::SurveySeries& series = f.series;
        ChainFit once = fitChain(series, f.options);
        // Without near-best fits the comparison of spreads could pass with both sides empty, so
        // this case must prove that it has some.
        if (f.options.global && f.options.memory == 1) {
            ASSERT_FALSE(once.nearBest().empty());
        }
        for (const ChainBoundsOptions& bounds : extrapolations) {
            SCOPED_TRACE(testing::Message() << bounds.periods << " periods, bootstrap " << bounds.bootstrapIterations);
            const ChainExtrapolation fromOnce = extrapolateChain(once, bounds);
            // The other side of the comparison takes the longer road: a problem that knows its
            // bounds from the start, given as a pointer and a count of one, is moved into a fit
            // that serves this extrapolation only.
            ChainProblem problem(series, f.options, {&bounds, 1});
            ChainFit separate = fitChain(std::move(problem));
            expectSameExtrapolation(fromOnce, extrapolateChain(separate, bounds));
        }
        // Bounds at another level and by another interval from replicates drawn once.
        ChainBoundsOptions bootstrap = boundsOptions(3, 0.95, 4);
        // Has to be set before the draw: studentized bounds refuse replicates that lack their
        // standard errors. The percentile pass uses the same replicates.
        bootstrap.replicateStandardErrors = true;
        const ChainReplicates replicates = bootstrapChain(once, bootstrap);
        for (const BootstrapInterval interval : {BootstrapInterval::Percentile, BootstrapInterval::Studentized}) {
            // Copying `bootstrap` keeps the 3 periods, 4 iterations and standard errors, so the
            // separate call draws equal replicates. Only the level, 0.8 against the 0.95 at the
            // draw, and the interval differ, and these matter only when bounds are formed.
            ChainBoundsOptions other = bootstrap;
            other.confLevel = 0.8;
            other.interval = interval;
            // Fitted anew for each interval, so that nothing from the previous pass can be in it.
            ChainFit separate = fitChain(series, f.options);
            expectSameExtrapolation(extrapolateChain(once, replicates, other), extrapolateChain(separate, other));
        }
    }
}

// The fit keeps theta alone; the chain built from it is the one the fits return.
TEST(ChainModel, TheFitsChainIsTheEstimatorsChain) {
    const data::SurveySeries series = yearlySeries(slowChainShares(8), 150);
    for (const bool useMMA : {true, false}) {
        for (const std::uint32_t memory : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "memory " << memory << (useMMA ? ", MMA" : ", guessed matrix"));
            const ChainFit fit = fitChain(series, stagedOptions(memory, useMMA));
            // The reference is built by hand with bound 1.0, three categories and lambda 0. Exact
            // equality below therefore also pins the defaults that stagedOptions leaves in place.
            CSMEstimator estimator(series, CSMParams(memory, 1.0, 3, 0.0));
            const CSMFit staged = fitStaged(estimator, useMMA);
            Eigen::MatrixXd T;
            Eigen::VectorXd pi;
            // T and pi arrive empty, so the call has to size them as well as fill them.
            fit.chain(T, pi);
            EXPECT_EQ(T, staged.T);
            EXPECT_EQ(pi, staged.pi);
            EXPECT_EQ(fit.fitError(), staged.value);
            EXPECT_EQ(fit.transitionMatrix(), compactTransitionMatrix(staged.T, 3, memory));
        }
    }
    ChainFitOptions global = globalOptions(1, 5);
    const ChainFit fit = fitChain(series, global);
    CSMEstimator estimator(series, CSMParams(1, 1.0, 3, 0.0));
    // fitGlobal sees only the inner options, so the outer flag is copied into them to make the
    // reference run under the same setting as fitChain.
    global.global->useMMA = global.useMMA;
    const GlobalFit reference = fitGlobal(estimator, *global.global);
    Eigen::MatrixXd T;
    Eigen::VectorXd pi;
    fit.chain(T, pi);
    EXPECT_EQ(T, reference.best.T);
    EXPECT_EQ(pi, reference.best.pi);
    ASSERT_TRUE(fit.diagnostics().has_value());
    EXPECT_EQ(fit.diagnostics()->reachedBest, reference.diagnostics.reachedBest);
    EXPECT_EQ(fit.diagnostics()->kktResidual, reference.diagnostics.kktResidual);
    // Only the number of near-best fits is compared here, not their parameters.
    EXPECT_EQ(fit.nearBest().size(), reference.nearBest.size());
}

// Names the exception class a check must throw: numerics::DataException, std::out_of_range or
// std::domain_error. Callers can tell these apart, so the class is tested along with the text.
enum class Refusal { Data, OutOfRange, Domain };

// What the options refuse on their own, whatever the series.
TEST(ChainModel, OptionsRefuseWhatNoSeriesCanTake) {
    struct Case {
        const char* name;
        std::function<void()> check;
        Refusal kind;
        std::string message;
    };
    // Returns a closure that builds fresh options, changes them and checks them for K categories.
    // It captures by value because it outlives this call. K = 0 stands for an unknown category
    // count; only the state space case passes a real one.
    const auto fitWith = [](std::function<void(ChainFitOptions&)> set, std::uint32_t K = 0) {
        return [set, K] {
            ChainFitOptions options;
            set(options);
            options.check(K);
        };
    };
    // NaN needs a case of its own, since it compares false with both 0 and 1 and would pass a
    // check made only of those two comparisons.
    const auto boundsAt = [](double level) {
        return [level] {
            ChainBoundsOptions options;
            options.confLevel = level;
            options.check();
        };
    };
    // Memory 6 is within the cap of 9, but with 3 categories the chain has 3^7 = 2187 states. At 3
    // transition parameters for each state plus one initial probability, that makes 8748
    // parameters, above 4096.
    const Case cases[] = {
        {"memory above the cap", fitWith([](ChainFitOptions& o) { o.memory = 10; }), Refusal::Data,
         "Memory length 10 is too long: at most 9 is supported"},
        {"state space beyond the parameter cap", fitWith([](ChainFitOptions& o) { o.memory = 6; }, 3), Refusal::Data,
         "Memory length 6 with 3 categories needs more than 4096 model parameters, more than can be estimated"},
        {"jump bound above 1", fitWith([](ChainFitOptions& o) { o.jumpBound = 1.5; }), Refusal::OutOfRange,
         "CSMParams: probability bound out of range"},
        {"negative lambda", fitWith([](ChainFitOptions& o) { o.lambda = -1.0; }), Refusal::OutOfRange,
         "CSMParams: regularisation lambda is negative"},
        {"jump bound with memory", fitWith([](ChainFitOptions& o) {
             // Each value is acceptable alone: memory 1 is under the cap and 0.5 is a valid bound.
             // Only the combination is refused.
             o.memory = 1;
             o.jumpBound = 0.5;
         }),
         Refusal::Domain, "CSMParams: transition probability bound less than 1.0 allowed only for memory == 0"},
        {"no starts", fitWith([](ChainFitOptions& o) { o.global.emplace().starts = 0; }), Refusal::Data,
         "Number of starts must be at least 1"},
        {"too many starts", fitWith([](ChainFitOptions& o) { o.global.emplace().starts = 1001; }), Refusal::Data,
         "Number of starts cannot exceed 1000"},
        {"level 1", boundsAt(1.0), Refusal::Data, "Confidence level must be lower than 1"},
        {"level above 1", boundsAt(1.5), Refusal::Data, "Confidence level must be lower than 1"},
        {"level 0", boundsAt(0.0), Refusal::Data, "Confidence level must be higher than 0"},
        {"negative level", boundsAt(-0.2), Refusal::Data, "Confidence level must be higher than 0"},
        {"level NaN", boundsAt(std::numeric_limits<double>::quiet_NaN()), Refusal::Data,
         "Confidence level must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler that catches tells which class was thrown. An exception of another class
        // escapes to the test framework and fails the test. The messages compare by content, as
        // one side is a std::string.
        try {
            c.check();
            ADD_FAILURE() << "accepted";
        } catch (const numerics::DataException& e) {
            EXPECT_EQ(c.kind, Refusal::Data);
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.kind, Refusal::OutOfRange);
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::domain_error& e) {
            EXPECT_EQ(c.kind, Refusal::Domain);
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // The counterpart of the table: default options pass for three categories, and a level just
    // below 1 is still accepted.
    EXPECT_NO_THROW(ChainFitOptions().check(3));
    EXPECT_NO_THROW(boundsAt(0.999)());
}

// Turns the outcome of a call into text, so that one comparison covers both a wrong message and no
// refusal at all. The exception's class is not checked here.
std::string refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

// A problem refuses before any fit, and where a series has several faults the first in the
// worksheet's order speaks: the result's size, the bootstrap's counts, replicate store and
// draws, the objective's checks of the values, then the working memory of a second fit.
TEST(ChainModel, ProblemRefusesBeforeFittingInTheWorksheetsOrder) {
    // The second row still sums to 1 when `share` is negative, as in -0.1 and 1.1, so the sign is
    // its only fault. Building the series must not throw, because the cases are made outside
    // refusalOf.
    const auto series = [](double firstCount, double share, double lastTime = 2003.0) {
        Eigen::MatrixXd rows(3, 2);
        rows << 0.6, 0.4, share, 1.0 - share, 0.55, 0.45;
        return data::SurveySeries::fromObservations(Eigen::Vector3d(2000.0, 2001.0, lastTime), rows,
                                                    Eigen::Vector3d(firstCount, 100.0, 100.0));
    };
    struct Case {
        const char* name;
        data::SurveySeries series;
        ChainFitOptions fit;
        ChainBoundsOptions bounds;
        std::string message;
    };
    // Several cases carry two faults to show which speaks first. With 1000 iterations the counts
    // of 9000200 would also break the limit on draws, but the replicate store is refused earlier.
    // With 200 iterations the store fits, and 200 x 9000200 = 1.80004e9 answers exceed 1e9. The
    // last case spans 1000000 - 2000 + 1 = 998001 years.
    const Case cases[] = {
        {"a count the resampler refuses before a negative share", series(2e7, -0.1), stagedOptions(0),
         boundsOptions(2, 0.95, 5), "Survey count 2e+07 at index 0 is above the bootstrap limit of 1e+07"},
        {"without a bootstrap the share", series(2e7, -0.1), stagedOptions(0), boundsOptions(2, 0.95),
         "Observed share -0.1 of category 1 in year 2001 is negative or not finite"},
        {"the replicate store before the draws", series(9e6, 0.5), stagedOptions(0), boundsOptions(100000, 0.95, 1000),
         "1000 bootstrapping iterations over 100000 periods need more memory than the add-in can use; ask for "
         "fewer iterations or periods"},
        {"the draws", series(9e6, 0.5), stagedOptions(0), boundsOptions(2, 0.95, 200),
         "200 bootstrapping iterations over survey counts adding up to 9000200 would simulate 1.80004e+09 survey "
         "answers, more than the limit of 1e+09; ask for fewer iterations"},
        {"a second fit's memory", series(100, 0.5, 1000000.0), globalOptions(0, 3), boundsOptions(2, 0.95),
         "Memory length 0 with 2 categories over 998001 years needs about 564 MiB of working memory, more than the "
         "512 MiB allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the problem is constructed and fitChain is not called, so any refusal seen here
        // comes before fitting.
        EXPECT_EQ(refusalOf([&] { ChainProblem(c.series, c.fit, {&c.bounds, 1}); }), c.message);
    }
}

// An extrapolation asked of a fit makes the problem's checks of it before it bootstraps, and
// bounds from replicates refuse what they were not drawn for.
TEST(ChainModel, ExtrapolationsRefuseBeforeTheyBootstrap) {
    const data::SurveySeries series = yearlySeries(slowChainShares(6), 100);
    // One fit serves every call below, so a refused call must leave it usable: the replicates are
    // drawn from it after three refusals.
    ChainFit fit = fitChain(series, stagedOptions(0));
    EXPECT_EQ(refusalOf([&] { extrapolateChain(fit, boundsOptions(100000, 0.95, 1000)); }),
              "1000 bootstrapping iterations over 100000 periods need more memory than the add-in can use; ask for "
              "fewer iterations or periods");
    EXPECT_EQ(refusalOf([&] { extrapolateChain(fit, boundsOptions(3, 1.0)); }),
              "Confidence level must be lower than 1");
    // The same count of 0 that extrapolateChain accepts as "no bootstrap" is an error when
    // replicates are asked for directly.
    EXPECT_EQ(refusalOf([&] { bootstrapChain(fit, boundsOptions(3, 0.95)); }),
              "A bootstrap needs at least one iteration");

    // Drawn for 3 periods and without standard errors. The next two calls each break one of these
    // conditions.
    const ChainReplicates replicates = bootstrapChain(fit, boundsOptions(3, 0.95, 3));
    EXPECT_EQ(refusalOf([&] { extrapolateChain(fit, replicates, boundsOptions(4, 0.95, 3)); }),
              "The replicates extrapolate 3 periods, but the bounds were asked for 4");
    ChainBoundsOptions studentized = boundsOptions(3, 0.95, 3);
    studentized.interval = BootstrapInterval::Studentized;
    EXPECT_EQ(refusalOf([&] { extrapolateChain(fit, replicates, studentized); }),
              "Studentized bounds need replicates drawn with their standard errors");
    // Zero periods are asked for so that the empty set is refused for having no replicates and not
    // for a mismatch of periods.
    EXPECT_EQ(refusalOf([&] { extrapolateChain(fit, ChainReplicates{}, boundsOptions(0, 0.95, 3)); }),
              "Bootstrap bounds need at least one replicate");
}

// The record holds the fit and the extrapolation as the worksheet shows them.
TEST(ChainModel, TheRecordHoldsTheFitAndTheExtrapolation) {
    data::SurveySeries series = yearlySeries(test_support::knownChain(2, 1).shares(7), 120, 1999.0);
    series.times[0] = 1998.75;  // the years count from the first time truncated
    ChainFit fit = fitChain(series, globalOptions(1, 3));
    ChainExtrapolation e = extrapolateChain(fit, boundsOptions(5, 0.9));
    // Taken before the move below, which may leave `e` empty; the record is compared with this
    // copy.
    const ChainExtrapolation copy = e;
    const ChainResult r = chainResult(fit, std::move(e));
    EXPECT_EQ(r.categories, 2u);
    EXPECT_EQ(r.memory, 1u);
    EXPECT_EQ(r.fitError, fit.fitError());
    EXPECT_EQ(r.initialDistribution, fit.initialDistribution());
    EXPECT_EQ(r.transitionMatrix.rows(), 2);
    // Two categories with memory 1 give 2 x 2 = 4 states, one column each, while the rows are the
    // 2 categories that can follow.
    EXPECT_EQ(r.transitionMatrix.cols(), 4);
    EXPECT_EQ(r.transitionMatrix, fit.transitionMatrix());
    // 1998.75 truncates to 1998, so five periods run from 1998 to 2002. Rounding would start them
    // at 1999.
    EXPECT_EQ(r.years, Eigen::VectorXd::LinSpaced(5, 1998, 2002));
    expectSameSharesAndBounds(r, copy);
    ASSERT_TRUE(r.diagnostics.has_value());
    EXPECT_EQ(r.diagnostics->starts, 3u);
    EXPECT_EQ(r.diagnostics->nearBestSpread.largestShareDifference, copy.nearBestSpread->largestShareDifference);
}

}  // namespace
}  // namespace calyndra::csm
