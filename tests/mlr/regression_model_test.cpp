// The regression's typed API: one fit predicts at any times and levels exactly as a call of
// its own does, the options and the fit refuse in the worksheet's order, and the fit's
// stationarity is newtonStep's.
#include "mlr/regression_model.hpp"

#include "mlr/covariance.hpp"
#include "mlr/estimator.hpp"
#include "numerics/check.hpp"
#include "series_fixtures.hpp"
#include "support/same_bounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace calyndra::mlr {
namespace {

using fixtures::makeSeries;
using fixtures::vec;
using test_support::expectSameSharesAndBounds;

// Every row sums to 1 and no share is zero. The times are unevenly spaced and the counts differ,
// so a mix-up of surveys or of their weights would change the fit.
data::SurveySeries threeCategories() {
    return makeSeries({2000, 2002, 2003, 2005, 2008},
                      {{0.5, 0.3, 0.2}, {0.45, 0.32, 0.23}, {0.41, 0.35, 0.24}, {0.38, 0.33, 0.29}, {0.3, 0.38, 0.32}},
                      {120, 80, 150, 60, 90});
}

// Level and times are taken unchecked, so a test can build options that the library must refuse.
// vec copies the values, so a braced list at the call site may die with the statement.
RegressionPredictionOptions at(const std::vector<double>& times, double level) {
    RegressionPredictionOptions options;
    options.times = vec(times);
    options.confLevel = level;
    return options;
}

// Predictions from one fit are those of MLREstimator::fitAndExtrapolate, bit for bit, at
// any times and levels; the fit holds the covariance and stationarity of its coefficients.
TEST(RegressionModel, OneFitPredictsAsSeparateCallsDo) {
    const data::SurveySeries series = threeCategories();
    const RegressionFit fit = fitRegression(series);
    // The plans cover times after the last survey, times out of order with one before the first
    // survey and one between two, and no times at all. One fit serves all three.
    const RegressionPredictionOptions predictions[] = {
        at({2010, 2020}, 0.95),
        at({2030, 1990, 2004.5}, 0.8),
        at({}, 0.9),
    };
    for (const RegressionPredictionOptions& options : predictions) {
        SCOPED_TRACE(testing::Message() << options.times.size() << " times at " << options.confLevel);
        const RegressionPrediction p = predictRegression(fit, options);
        // A new model for each plan keeps the reference fit independent of the passes before it.
        MLRModel model(3);
        Eigen::MatrixXd shares, lower, upper;
        const double value =
            MLREstimator(model).fitAndExtrapolate(series, options.times, options.confLevel, shares, lower, upper);
        EXPECT_EQ(fit.fitError(), value);
        EXPECT_EQ(fit.model().parameters(), model.parameters());
        EXPECT_EQ(p.times, options.times);
        EXPECT_EQ(p.shares, shares);
        EXPECT_EQ(p.lower, lower);
        EXPECT_EQ(p.upper, upper);
    }
    // The reference here is a fit without extrapolation. Its coefficients give the covariance and
    // the Newton step that the fit object must hold.
    MLRModel model(3);
    MLREstimator(model).fit(series);
    EXPECT_EQ(fit.covariance(), coefficientCovariance(model, series.times, series.nbrSurveys));
    MLRObjectiveFunction objective(model, series);
    const Stationarity expected =
        newtonStep(objective, {model.parameters().begin(), model.parameters().end()}).stationarity;
    const Stationarity s = fit.stationarity();
    EXPECT_EQ(s.largestGradient, expected.largestGradient);
    EXPECT_EQ(s.newtonDecrease, expected.newtonDecrease);
    // The two equalities above would also hold for a fit that stopped early, since both sides
    // would be equally far off. This bound is what requires the coefficients to be stationary.
    EXPECT_LE(s.newtonDecrease, kStationaryDecrease);
}

TEST(RegressionModel, TheRecordHoldsTheFitAndThePrediction) {
    const RegressionFit fit = fitRegression(threeCategories());
    const RegressionPrediction p = predictRegression(fit, at({2012, 2015}, 0.9));
    const RegressionResult r = regressionResult(fit, p);
    // The count is that of the shares in a row, 3, and not the length of the intercepts: a model
    // of K categories has K - 1 of them, here 2.
    EXPECT_EQ(r.categories, 3u);
    EXPECT_EQ(r.fitError, fit.fitError());
    EXPECT_EQ(r.intercepts, fit.model().A());
    EXPECT_EQ(r.slopes, fit.model().B());
    EXPECT_EQ(r.covariance, fit.covariance());
    EXPECT_EQ(r.times, p.times);
    expectSameSharesAndBounds(r, p);
}

// The options refuse a level and times no fit can take; a fit refuses its planned
// predictions' faults before the series', and the category count before both.
TEST(RegressionModel, RefusesInTheWorksheetsOrderBeforeFitting) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const data::SurveySeries good = threeCategories();
    // The bad row still sums to 1 (-0.1 + 1.1), so a check of the sum would not catch it. The
    // series is built outside the try block, so building it must succeed and the refusal has to
    // come from fitRegression.
    const data::SurveySeries negative = makeSeries({2000, 2001, 2003}, {{0.5, 0.5}, {-0.1, 1.1}, {0.4, 0.6}});
    // One column more than the limit of 2049, each share 1/2050.
    Eigen::MatrixXd wide = Eigen::MatrixXd::Constant(2, 2050, 1.0 / 2050);
    const data::SurveySeries tooMany =
        data::SurveySeries::fromObservations(Eigen::Vector2d(2000, 2001), wide, Eigen::VectorXd());
    // The series is held by reference, so the locals above must outlive the table.
    struct Case {
        const char* name;
        const data::SurveySeries& series;
        RegressionPredictionOptions planned;
        std::string message;
    };
    // Rows with two faults pin the order, because only the first fault found gives the message.
    // The last row has 2050 categories and a level of 2.0, and the level must not be reported.
    const Case cases[] = {
        {"level 1", good, at({2010}, 1.0), "Confidence level must be lower than 1"},
        {"level 0", good, at({2010}, 0.0), "Confidence level must be higher than 0"},
        {"level NaN, and no times", good, at({}, nan), "Confidence level must be a number"},
        {"a time beyond the range", good, at({2010, 1e200}, 0.95),
         "MLR: the extrapolation time at index 1 is 1e+200; times must lie within -1e+100 to 1e+100"},
        {"a time before a negative share", negative, at({1e200}, 0.95),
         "MLR: the extrapolation time at index 0 is 1e+200; times must lie within -1e+100 to 1e+100"},
        {"the share", negative, at({2010}, 0.95),
         "MLR: the share of category 0 at index 1 is -0.1; shares must be finite and not negative"},
        {"the category count before the level", tooMany, at({2010}, 2.0),
         "2050 categories are more than the 2049 the regression supports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The plan is passed as a pointer and a length of 1. No prediction is made here, so
            // the fit alone must refuse it.
            fitRegression(c.series, {&c.planned, 1});
            ADD_FAILURE() << "accepted";
        } catch (const numerics::DataException& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // A prediction checks its options as the plan does.
    const RegressionFit fit = fitRegression(good);
    // The fit above was made without a plan and succeeded, so these throws can come only from
    // predictRegression: one for the level, one for the time.
    EXPECT_THROW(predictRegression(fit, at({2010}, 1.5)), numerics::DataException);
    EXPECT_THROW(predictRegression(fit, at({std::numeric_limits<double>::infinity()}, 0.9)), numerics::DataException);
}

}  // namespace
}  // namespace calyndra::mlr
