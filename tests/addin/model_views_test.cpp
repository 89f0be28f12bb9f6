// The worksheet functions are views of the model APIs: each cell of their arrays holds the
// matching entry of the result record a front end gets by calling the API with the same
// data and options, bit for bit.
#include "addin/csm_function.hpp"
#include "addin/mlr_function.hpp"

#include "csm/chain_model.hpp"
#include "csm/global_fit.hpp"
#include "mlr/regression_model.hpp"
#include "support/log_capture.hpp"
#include "support/worksheet_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace calyndra::addin {
namespace {

using platform::XlfOper;
using test_support::columnRange;
using test_support::matrixRange;
using test_support::numbersAt;
using test_support::textAt;

// Nine yearly shares rounded to whole percent with unequal survey counts: no chain fits them
// exactly.
struct Observations {
    // Nine points from 2001 to 2009 are exactly one year apart, so the times are whole years.
    Eigen::VectorXd times = Eigen::VectorXd::LinSpaced(9, 2001, 2009);
    Eigen::MatrixXd shares;
    Eigen::VectorXd surveys{{150, 90, 200, 120, 60, 180, 140, 100, 170}};

    // The matrix is sized 9 by 3 in the initializer list because Eigen's comma initializer fills
    // existing storage, row by row, and cannot grow it. Each row is one year and sums to 1, for
    // example 0.52 + 0.30 + 0.18.
    Observations() : shares(9, 3) {
        shares << 0.52, 0.30, 0.18,  //
            0.49, 0.33, 0.18,        //
            0.47, 0.31, 0.22,        //
            0.45, 0.35, 0.20,        //
            0.41, 0.36, 0.23,        //
            0.42, 0.34, 0.24,        //
            0.38, 0.37, 0.25,        //
            0.37, 0.36, 0.27,        //
            0.35, 0.38, 0.27;
    }
    // Built from the same three members that the tests turn into worksheet ranges, so both routes
    // start from identical doubles.
    data::SurveySeries series() const { return data::SurveySeries::fromObservations(times, shares, surveys); }
};

// The cells of a vantorelCSM array against the record: the first line (fit error, initial
// state, transition matrix and, for the global fit, its block), then the extrapolation.
void expectCsmArrayHolds(const XlfOper& array, const csm::ChainResult& r) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(array.isArray()) << array;
    // K and D are kept apart because the transition matrix has K rows but D columns, D being the
    // length of the initial state.
    const auto K = static_cast<std::int32_t>(r.categories);
    const auto D = static_cast<std::int32_t>(r.initialDistribution.size());
    const auto J = static_cast<std::int32_t>(r.years.size());
    const std::int32_t globalColumns = r.diagnostics ? 3 : 0;
    // The top left cell holds the array's size as text, "(rows, columns)". The K matrix rows start
    // at row 2 and the J yearly rows at row K + 3, which gives K + 3 + J rows. The width is that
    // of the wider line: with K = 3, D = 3 and the global block, the first needs 1 + 6 + 3 = 10
    // columns and the second 1 + 9 = 10.
    EXPECT_EQ(textAt(array, 0, 0), "(" + std::to_string(K + 3 + J) + ", " +
                                       std::to_string(std::max(1 + 2 * D + globalColumns, 1 + 3 * K)) + ")");
    // The comparisons here and below have no tolerance, and a NaN on either side would fail them,
    // since NaN never equals itself.
    EXPECT_EQ(numbersAt(array, 2, 0, 1, 1)(0, 0), r.fitError);
    EXPECT_EQ(numbersAt(array, 2, 1, 1, D), r.initialDistribution.transpose());
    EXPECT_EQ(numbersAt(array, 2, 1 + D, K, D), r.transitionMatrix);
    if (r.diagnostics) {
        // The two counts must be integer cells, not number cells of equal value; only the residual
        // beside them is read as a real.
        EXPECT_EQ(array.at(2, 1 + 2 * D), XlfOper::integer(static_cast<std::int32_t>(r.diagnostics->starts)));
        EXPECT_EQ(array.at(2, 2 + 2 * D), XlfOper::integer(static_cast<std::int32_t>(r.diagnostics->reachedBest)));
        EXPECT_EQ(numbersAt(array, 2, 3 + 2 * D, 1, 1)(0, 0), r.diagnostics->kktResidual);
    }
    const std::int32_t first = K + 3;  // the row of the second line's first values
    for (std::int32_t j = 0; j < J; ++j) {
        EXPECT_EQ(array.at(first + j, 0), XlfOper::integer(static_cast<std::int32_t>(r.years[j])));
    }
    // The record keeps one column per year and the worksheet one row per year, hence the
    // transposes. With K = 3 the shares fill columns 1 to 3, the lower bounds 4 to 6 and the upper
    // bounds 7 to 9, beside the year in column 0.
    EXPECT_EQ(numbersAt(array, first, 1, J, K), r.shares.transpose());
    EXPECT_EQ(numbersAt(array, first, 1 + K, J, K), r.lower.transpose());
    EXPECT_EQ(numbersAt(array, first, 1 + 2 * K, J, K), r.upper.transpose());
}

// Each case runs twice, once through worksheet cells and once through the API's option records.
// Rows with bootstrap iterations can agree exactly only if both runs draw the same resamples.
TEST(ModelViews, TheMarkovArraysHoldTheChainRecord) {
    const test_support::LogCapture log;  // keeps the optimizers' records off the test output
    const Observations data;
    struct Case {
        const char* name;
        int memory;
        int periods;
        double level;
        int bootstrap;
        bool useMMA;
        int starts;  // 0: vantorelCSM
        std::uint64_t seed;
    };
    // Together the rows cover both memory lengths, analytic and bootstrapped bounds, and both
    // settings of useMMA. The seed matters only where starts is above 0, because xlCSM is given
    // none.
    const Case cases[] = {
        {"staged, memory 0", 0, 12, 0.95, 0, true, 0, 0},
        {"staged, memory 1, bootstrap, guessed matrix", 1, 6, 0.9, 7, false, 0, 0},
        {"global, memory 1", 1, 10, 0.8, 0, true, 5, csm::kDefaultGlobalSeed},
        {"global, memory 0, bootstrap, another seed", 0, 4, 0.95, 5, true, 4, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XlfOper times = columnRange(data.times);
        const XlfOper shares = matrixRange(data.shares);
        const XlfOper surveys = columnRange(data.surveys);
        const XlfOper extrapT = XlfOper::number(c.periods);
        const XlfOper level = XlfOper::number(c.level);
        const XlfOper memory = XlfOper::number(c.memory);
        const XlfOper bootstrap = XlfOper::number(c.bootstrap);
        const XlfOper useMMA = XlfOper::logical(c.useMMA);
        // Handed only to the global call. In the staged cases it is never read, as the record then
        // has no diagnostics.
        csm::GlobalFitDiagnostics details;
        const XlfOper array = c.starts == 0
                                  ? xlCSM(times, shares, surveys, extrapT, level, memory, bootstrap, useMMA)
                                  : xlCSMGlobalSeeded(times, shares, surveys, extrapT, level, memory, bootstrap, useMMA,
                                                      XlfOper::number(c.starts), c.seed, &details);

        // Every option given as a cell above must be repeated here with the same value; a setting
        // changed on one side only makes the arrays differ.
        csm::ChainFitOptions fitOptions;
        fitOptions.memory = static_cast<std::uint32_t>(c.memory);
        fitOptions.useMMA = c.useMMA;
        // The optional must be emplaced before its fields are set. Leaving it empty asks for the
        // staged fit, which the check on diagnostics below confirms.
        if (c.starts > 0) {
            fitOptions.global.emplace();
            fitOptions.global->starts = static_cast<std::uint32_t>(c.starts);
            fitOptions.global->seed = c.seed;
        }
        csm::ChainBoundsOptions bounds;
        bounds.periods = static_cast<std::uint64_t>(c.periods);
        bounds.confLevel = c.level;
        bounds.bootstrapIterations = static_cast<std::uint32_t>(c.bootstrap);
        csm::ChainFit fit = csm::fitChain(data.series(), fitOptions);
        const csm::ChainResult record = csm::chainResult(fit, csm::extrapolateChain(fit, bounds));
        expectCsmArrayHolds(array, record);
        ASSERT_EQ(record.diagnostics.has_value(), c.starts > 0);
        if (record.diagnostics) {
            // What the array leaves out reaches the caller of xlCSMGlobalSeeded whole.
            EXPECT_EQ(details.matrixSpread, record.diagnostics->matrixSpread);
            EXPECT_EQ(details.nearBestFits, record.diagnostics->nearBestFits);
            EXPECT_EQ(details.nearBestSpread.largestShareDifference,
                      record.diagnostics->nearBestSpread.largestShareDifference);
            EXPECT_EQ(details.nearBestSpread.period, record.diagnostics->nearBestSpread.period);
            EXPECT_EQ(details.stagedValue, record.diagnostics->stagedValue);
        }
    }
}

TEST(ModelViews, TheRegressionArrayHoldsTheRegressionRecord) {
    const Observations data;
    // Two times after the observed years and a fractional one before them, deliberately out of
    // order: the result must keep the order asked for.
    const Eigen::VectorXd times{{2012, 2020, 1999.5}};
    // The prediction times go in as a row while the observed times are a column, so both
    // orientations are read.
    const XlfOper array = xlMLR(columnRange(data.times), matrixRange(data.shares), columnRange(data.surveys),
                                matrixRange(times.transpose()), XlfOper::number(0.9));

    mlr::RegressionPredictionOptions prediction;
    prediction.times = times;
    prediction.confLevel = 0.9;
    const mlr::RegressionFit fit = mlr::fitRegression(data.series());
    const mlr::RegressionResult r = mlr::regressionResult(fit, mlr::predictRegression(fit, prediction));
    ASSERT_TRUE(array.isArray()) << array;
    const auto M = static_cast<std::int32_t>(r.intercepts.size());
    const auto J = static_cast<std::int32_t>(times.size());
    // With the three categories here M is 2, one less than the categories, and J is 3. That makes
    // 3 + 4 + 3 = 10 rows and max(9, 10) = 10 columns.
    EXPECT_EQ(textAt(array, 0, 0),
              "(" + std::to_string(3 + 2 * M + J) + ", " + std::to_string(std::max(1 + 4 * M, 4 + 3 * M)) + ")");
    EXPECT_EQ(numbersAt(array, 2, 0, 1, 1)(0, 0), r.fitError);
    EXPECT_EQ(numbersAt(array, 2, 1, 1, M), r.intercepts.transpose());
    EXPECT_EQ(numbersAt(array, 2, 1 + M, 1, M), r.slopes.transpose());
    EXPECT_EQ(numbersAt(array, 2, 1 + 2 * M, 2 * M, 2 * M), r.covariance);
    // The covariance block is 2M rows deep from row 2, so with M = 2 it ends at row 5 and the
    // predictions start at row 7.
    const std::int32_t first = 3 + 2 * M;
    // Times are compared as reals, unlike the integer years of the Markov arrays, because 1999.5
    // is one of them.
    EXPECT_EQ(numbersAt(array, first, 0, J, 1), r.times);
    EXPECT_EQ(numbersAt(array, first, 1, J, M + 1), r.shares.transpose());
    EXPECT_EQ(numbersAt(array, first, 2 + M, J, M + 1), r.lower.transpose());
    // Each block is M + 1 columns wide: with M = 2 the shares start at column 1, the lower bounds
    // at 4 and the upper bounds at 7, ending at column 9.
    EXPECT_EQ(numbersAt(array, first, 3 + 2 * M, J, M + 1), r.upper.transpose());
}

}  // namespace
}  // namespace calyndra::addin
