// Which coefficients of an MLR fit the report withholds, from the returned variances alone:
// those the pseudo-inverse gives as 0, not finite, or below what the information allows.
#include "report/mlr_estimability.hpp"
#include "report/report.hpp"

#include "mlr/covariance.hpp"
#include "mlr/model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Two categories seen in every year, fitted at A = B = 0, with the covariance the function
// would return for these times and counts.
struct Fit {
    ObservationTable data;
    MlrResult result;
};

Fit fitAt(const std::vector<double>& times, const std::vector<double>& surveys) {
    Fit f;
    f.data.timeHeading = "year";
    f.data.categories = {"a", "b"};
    f.data.times = times;
    f.data.shares.assign(times.size(), {0.5, 0.5});
    f.data.surveys = surveys;
    mlr::MLRModel model(2);
    f.result.A = Eigen::VectorXd::Zero(1);
    f.result.B = Eigen::VectorXd::Zero(1);
    f.result.covariance = mlr::coefficientCovariance(
        model, Eigen::Map<const Eigen::VectorXd>(times.data(), static_cast<Eigen::Index>(times.size())),
        Eigen::Map<const Eigen::VectorXd>(surveys.data(), static_cast<Eigen::Index>(surveys.size())));
    return f;
}

TEST(MlrEstimability, WithholdsWhatTheVariancesDoNotEstimate) {
    struct Case {
        const char* name;
        std::vector<double> times;
        std::vector<double> surveys;
        std::function<void(Eigen::MatrixXd&)> change;  // of the returned covariance
        std::vector<bool> coefficient;                 // A, B
        std::string reason;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"three years with surveys", {0, 1, 2}, {100, 100, 100}, [](Eigen::MatrixXd&) {}, {true, true}, ""},
        {"a variance of 0",
         {0, 1, 2},
         {100, 100, 100},
         [](Eigen::MatrixXd& c) {
             c.row(1).setZero();
             c.col(1).setZero();
         },
         {true, false},
         "B of b: the information matrix at the fit is singular along it, so the data leave it open."},
        {"a variance that is not a number",
         {0, 1, 2},
         {100, 100, 100},
         [&](Eigen::MatrixXd& c) { c(0, 0) = nan; },
         {false, true},
         "A of b: the information matrix at the fit is singular along it, so the data leave it open."},
        // Positive, and printed as a tiny standard error, yet far below what any invertible
        // information allows.
        {"a variance far below the information's bound",
         {0, 1, 2},
         {100, 100, 100},
         [](Eigen::MatrixXd& c) { c *= 1e-6; },
         {false, false},
         "A and B of b: the information matrix at the fit is singular along them, so the data leave them open."},
        // Surveys in one year only: the pseudo-inverse leaves out the direction that moves A
        // and B together at fixed eta(1); both variances are positive, a quarter of 1 / I_ii.
        {"surveys in one year",
         {1, 2},
         {100, 0},
         [](Eigen::MatrixXd&) {},
         {false, false},
         "A and B of b: the information matrix at the fit is singular along them, so the data leave them open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fit f = fitAt(c.times, c.surveys);
        c.change(f.result.covariance);
        const MlrEstimability e = mlrEstimability(f.data, f.result);
        EXPECT_EQ(e.coefficient, c.coefficient);
        const bool all = c.coefficient[0] && c.coefficient[1];
        EXPECT_THAT(e.bounds, ElementsAre(true, all));
        EXPECT_EQ(e.reasons, c.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reason});
    }
}

// The report states whether the fit is a stationary point: the shares 1/2, 1/2 have their
// optimum at A = B = 0; a fit left at A = 0.3 is a Newton step worth about 3.4 of fit error away from it.
TEST(MlrEstimability, TheReportSaysWhetherTheFitIsAStationaryPoint) {
    Fit f = fitAt({0, 1, 2}, {100, 100, 100});
    MlrSettings settings;
    settings.source = "data.csv";
    const auto report = [&] {
        std::ostringstream out;
        writeMlrReport(out, f.data, settings, f.result);
        return out.str();
    };
    EXPECT_THAT(report(), HasSubstr("  gradient at the fit: a stationary point (a Newton step would lower the fit "
                                    "error by less than 1e-06)\n"));
    f.result.A[0] = 0.3;
    EXPECT_THAT(report(), HasSubstr("; a Newton step would lower the fit error by 3.4"));
    EXPECT_THAT(report(), HasSubstr(": not a stationary point, the fit falls short of the optimum\n"));
}

}  // namespace
}  // namespace calyndra::cli
