// vantorelMLR end to end: worksheet values in, the whole labelled array out.
#include "addin/mlr_function.hpp"

#include "addin/registration.hpp"
#include "mlr/model.hpp"
#include "platform/fake_host.hpp"
#include "support/scoped_current_host.hpp"
#include "support/worksheet_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace calyndra::addin {
namespace {

using platform::XlfOper;
using test_support::columnRange;
using test_support::matrixRange;
using test_support::numberAt;
using test_support::numbersAt;
using test_support::textAt;

// Shares computed exactly from a known model, K = 3, at the years 2000 ... 2011. The
// intercepts put the linear predictors at (0.5, -0.3) in 2000, as a user's data would.
struct PerfectData {
    // LinSpaced over 12 points from 2000 to 2011 has a step of exactly 1, so row index t stands
    // for year 2000 + t. The error texts further down rely on this: index 1 is reported as time
    // 2001.
    Eigen::VectorXd times = Eigen::VectorXd::LinSpaced(12, 2000, 2011);
    Eigen::MatrixXd shares;  // one distribution per row
    Eigen::VectorXd surveys = Eigen::VectorXd::Constant(12, 50.0);
    mlr::MLRModel model{3};

    PerfectData() {
        // The two intercepts come first, then the two slopes in the same order. Each intercept
        // subtracts its slope times 2000, so the first predictor is 0.5 - 100 + 100 = 0.5 in 2000
        // and 0.5 + 0.05 * 11 = 1.05 in 2011.
        const double theta[] = {0.5 - 0.05 * 2000, -0.3 + 0.02 * 2000, 0.05, -0.02};
        model.setParameters(theta);
        // Assigning to a row does not grow an Eigen matrix, so the size must be set before the
        // loop. The default member initialisers have already run here, which makes times.size()
        // 12.
        shares.resize(times.size(), 3);
        for (Eigen::Index t = 0; t < times.size(); ++t) {
            Eigen::VectorXd p(3);
            model.probabilities(times[t], p);
            shares.row(t) = p.transpose();
        }
    }

    // Evaluates the generating parameters, not fitted ones, so it gives exact shares for years
    // outside the observed range too.
    Eigen::VectorXd truth(double t) const {
        Eigen::VectorXd p(3);
        model.probabilities(t, p);
        return p;
    }

    // Converts the members afresh on each call, so a test can change one of them and call again.
    // The default confLevel is an omitted argument.
    XlfOper call(const XlfOper& extrapT, const XlfOper& confLevel = XlfOper()) const {
        return xlMLR(columnRange(times), matrixRange(shares), columnRange(surveys), extrapT, confLevel);
    }
};

// Predictions of a perfect fit: SLSQP stops on the flat valley that raw years make of
// the objective, so the shares agree to about 1e-8, not to rounding.
constexpr double kPerfectFitShareTol = 1e-6;

// With K = 3 there are 2 intercepts and 2 slopes, hence a 4 x 4 covariance. Rows: size, labels, 4
// of covariance, labels, 2 predictions, 9 in all. The first line is 1 + 2 + 2 + 4 = 9 columns wide
// and the second 1 + 3 * 3 = 10, so the wider second line sets the width.
TEST(MlrFunctionTest, LaysOutCoefficientsCovarianceAndPredictions) {
    const PerfectData data;
    // The later year comes first on purpose: a result sorted by time would fail the checks on rows
    // 7 and 8.
    const XlfOper result = data.call(XlfOper::fromRows({{XlfOper::number(2030), XlfOper::number(2015)}}));
    ASSERT_TRUE(result.isArray()) << result;
    ASSERT_EQ(result.rows(), 9);
    ASSERT_EQ(result.columns(), 10);
    EXPECT_EQ(textAt(result, 0, 0), "(9, 10)");

    EXPECT_EQ(textAt(result, 1, 0), "Fit Error");
    EXPECT_EQ(textAt(result, 1, 1), "A");
    EXPECT_EQ(textAt(result, 1, 3), "B");
    EXPECT_EQ(textAt(result, 1, 5), "A,B Covariance Matrix");
    EXPECT_NEAR(numberAt(result, 2, 0), 0.0, 1e-10);
    const Eigen::MatrixXd covariance = numbersAt(result, 2, 5, 4, 4);
    // Raw years make the information matrix ill-conditioned (intercepts and slopes nearly
    // collinear), so its pseudo-inverse is symmetric only to about 1e-11 relative.
    EXPECT_TRUE(covariance.isApprox(covariance.transpose(), 1e-9)) << covariance;
    EXPECT_EQ(textAt(result, 3, 1), "") << "nothing below the coefficient rows";

    test_support::expectExtrapolationLabels(result, 6, 3);
    // Times are shown and predicted in the order given, as reals.
    EXPECT_EQ(numberAt(result, 7, 0), 2030.0);
    EXPECT_EQ(numberAt(result, 8, 0), 2015.0);
    const double taus[] = {2030, 2015};
    for (int j = 0; j < 2; ++j) {
        // The prediction row holds the time, then three blocks of K = 3 columns, starting at 1, 4
        // and 7.
        const Eigen::RowVectorXd p = numbersAt(result, 7 + j, 1, 1, 3);
        const Eigen::RowVectorXd lower = numbersAt(result, 7 + j, 4, 1, 3);
        const Eigen::RowVectorXd upper = numbersAt(result, 7 + j, 7, 1, 3);
        // isApprox compares the norm of the difference with the norms of the vectors, so the
        // tolerance is relative to the whole row and not to each share.
        EXPECT_TRUE(p.isApprox(data.truth(taus[j]).transpose(), kPerfectFitShareTol)) << p;
        // The strict comparisons also reject bounds of zero width and NaN bounds, for which every
        // comparison is false.
        EXPECT_TRUE((lower.array() < p.array()).all() && (p.array() < upper.array()).all())
            << lower << " / " << p << " / " << upper;
    }
}

TEST(MlrFunctionTest, OmittedExtrapolationTimesLeaveTheFourLabelsInOneRow) {
    const PerfectData data;
    const XlfOper result = data.call(XlfOper());
    ASSERT_TRUE(result.isArray()) << result;
    // 5 table rows of the first line, one of labels; 9 columns of the first line.
    EXPECT_EQ(textAt(result, 0, 0), "(7, 9)");
    // A block width of 1 puts the four labels side by side in columns 0 to 3, since there are no
    // periods to give the blocks their K columns.
    test_support::expectExtrapolationLabels(result, 6, 1);
    EXPECT_NO_FATAL_FAILURE(numbersAt(result, 2, 5, 4, 4));
}

// The shares fit the model exactly, so the weights do not move the optimum: going from 50 to 100
// surveys per year doubles the information at the same parameters, and its inverse halves.
TEST(MlrFunctionTest, DoublingEverySurveyCountHalvesTheCovariance) {
    PerfectData data;
    const XlfOper once = data.call(XlfOper::number(2030));
    data.surveys *= 2.0;
    const XlfOper twice = data.call(XlfOper::number(2030));
    const Eigen::MatrixXd half = numbersAt(once, 2, 5, 4, 4) / 2.0;
    // The two fits stop independently and the matrix is ill-conditioned, so the tolerance is far
    // wider than rounding.
    EXPECT_TRUE(numbersAt(twice, 2, 5, 4, 4).isApprox(half, 1e-5)) << "the information scales with the counts";
}

// Takes the matrix by value, so the caller's shares stay intact for the other cases. Row 1, column
// 0 is what the error text calls category 1 at time 2001.
Eigen::MatrixXd withShare(Eigen::MatrixXd shares, double value) {
    shares(1, 0) = value;
    return shares;
}

TEST(MlrFunctionTest, InputErrorsBecomeOneText) {
    const PerfectData data;
    struct Case {
        const char* name;
        XlfOper result;
        std::string expected;
    };
    // Every call runs while this array is being built, before the first check. In the case with
    // times 2030 and 6000, one failing time replaces the whole array with a text, although 2030
    // comes first.
    const Case cases[] = {
        {"2 x 2 extrapolation range",
         data.call(
             XlfOper::fromRows({{XlfOper::number(1), XlfOper::number(2)}, {XlfOper::number(3), XlfOper::number(4)}})),
         "Error: Expecting a vector range"},
        {"confidence level 0", data.call(XlfOper(), XlfOper::number(0)),
         "Error: Confidence level must be higher than 0"},
        {"no data", xlMLR(XlfOper(), XlfOper(), XlfOper(), XlfOper(), XlfOper()), "Error: No observed data"},
        {"an empty cell in the shares",
         xlMLR(XlfOper::number(2000), XlfOper::fromRows({{XlfOper::number(0.5), XlfOper::empty()}}), XlfOper(),
               XlfOper(), XlfOper()),
         "Error: parameter is nil Conversion to Double"},
        {"a share of 1e308",
         xlMLR(columnRange(data.times), matrixRange(withShare(data.shares, 1e308)), columnRange(data.surveys),
               XlfOper(), XlfOper()),
         "Error: The share of category 1 at time 2001 is 1e+308; shares must be at most 1e+100"},
        {"times near 1e300",
         xlMLR(columnRange(Eigen::VectorXd::LinSpaced(12, 1e300, 1.1e300)), matrixRange(data.shares),
               columnRange(data.surveys), XlfOper(), XlfOper()),
         "Error: MLR: the time at index 0 is 1e+300; times must lie within -1e+100 to 1e+100"},
        {"a survey count of 8e307",
         xlMLR(columnRange(data.times), matrixRange(data.shares), columnRange(Eigen::VectorXd::Constant(12, 8e307)),
               XlfOper(), XlfOper()),
         "Error: The survey count at time 2000 is 8e+307; survey counts must be at most 1e+12, beyond which "
         "rounding swamps the fit error"},
        {"all survey counts 0",
         xlMLR(columnRange(data.times), matrixRange(data.shares), columnRange(Eigen::VectorXd::Zero(12)), XlfOper(),
               XlfOper()),
         "Error: Every survey count is 0, so there is nothing to fit"},
        {"one observation time",
         xlMLR(columnRange(Eigen::VectorXd::Constant(12, 2000)), matrixRange(data.shares), columnRange(data.surveys),
               XlfOper(), XlfOper()),
         "Error: MLR: every observation with surveys is at time 2000; the slopes need surveys at two or more "
         "distinct times"},
        {"an extrapolation time of 1e308", data.call(XlfOper::number(1e308)),
         "Error: MLR: the extrapolation time at index 0 is 1e+308; times must lie within -1e+100 to 1e+100"},
        // Past ln(DBL_MAX) on the log scale the upper bound overflows.
        {"an extrapolation time far beyond few surveys",
         xlMLR(columnRange(Eigen::Vector3d(2000, 2001, 2002)),
               matrixRange((Eigen::MatrixXd(3, 2) << 0.5, 0.5, 0.6, 0.4, 0.55, 0.45).finished()),
               columnRange(Eigen::Vector3d(10, 10, 10)),
               XlfOper::fromRows({{XlfOper::number(2030), XlfOper::number(6000)}}), XlfOper()),
         "Error: The upper bound at extrapolation time 6000 overflows: that time lies too far from the observed "
         "ones for the survey counts behind them"},
        {"more categories than the covariance can hold",
         xlMLR(XlfOper::number(2000), matrixRange(Eigen::MatrixXd::Constant(1, 2050, 1.0 / 2050)), XlfOper(), XlfOper(),
               XlfOper()),
         "Error: 2050 categories are more than the 2049 the regression supports"},
    };
    for (const auto& c : cases) {
        // A result that is not text ends the test here, leaving later cases unchecked, whereas a
        // wrong text is reported and the loop goes on.
        ASSERT_TRUE(c.result.isText()) << c.name << ": " << c.result;
        EXPECT_EQ(c.result.toString(), c.expected) << c.name;
    }
}

TEST(MlrFunctionTest, AnswersTheFunctionWizardWithItsName) {
    test_support::FakeHost host;
    host.inFunctionWizard = true;
    // Declared after host, so it is destroyed first and the host outlives its time as the current
    // one.
    const test_support::ScopedCurrentHost current(&host);
    // The error value in the first argument shows that the wizard check comes before the arguments
    // are converted; otherwise an error text would come back.
    const XlfOper result = xlMLR(XlfOper::error(platform::XlErrorCode::NA), XlfOper(), XlfOper(), XlfOper(), XlfOper());
    EXPECT_EQ(result, XlfOper::text("Multinomial Logistic Regression"));
}

TEST(MlrFunctionTest, IsCallableThroughItsRegistrationRecord) {
    const PerfectData data;
    const auto& records = worksheetFunctionRegistrations();
    // Must stop the test on failure, because records[1] is read next.
    ASSERT_GE(records.size(), 2u);
    ASSERT_EQ(records[1].excelName, "vantorelMLR");
    ASSERT_TRUE(records[1].invoker);
    // Calls the invoker directly, so all five arguments are spelled out, with an empty XlfOper for
    // the omitted confidence level.
    const XlfOper viaRecord = records[1].invoker({columnRange(data.times), matrixRange(data.shares),
                                                  columnRange(data.surveys), XlfOper::number(2020), XlfOper()});
    // Compares the whole arrays exactly, with no tolerance, so it also needs two fits of the same
    // data to give identical numbers.
    EXPECT_EQ(viaRecord, data.call(XlfOper::number(2020)));
}

}  // namespace
}  // namespace calyndra::addin
