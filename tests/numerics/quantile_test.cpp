// normalQuantile and complementaryErrorFunction: the published reference values, accuracy
// against 50-digit values in every branch, and the ends of the domains.
#include "numerics/quantile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace calyndra::numerics {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Error bound of the refined quantile x at p. One Halley step from Acklam's 1.15e-9 start
// lands on the root up to the rounding of the step itself: a few ulps of x, plus a few ulps
// of p in Phi(x) - p, which move x by that much over the density phi(x). The second term
// is what limits the relative accuracy near p = 0.5, where x is near 0. The computation
// runs on min(p, 1 - p).
double quantileAbsTol(double p, double x) {
    const double density = std::exp(-x * x / 2.0) / std::sqrt(2.0 * std::numbers::pi);
    return 4 * kEps * std::max(std::fabs(x), std::min(p, 1.0 - p) / density);
}
// Relative error of the unrefined quantile (p below about 1e-300). Acklam publishes 1.15e-9
// for his tail formula; deep in the subnormals it drifts to about 1.8e-9.
constexpr double kUnrefinedRelTol = 1e-8;

// Relative error of erfc(x) against the true one. The factor e^(-x^2) takes x^2 rounded to
// double, whose relative error eps/2 turns into an error of x^2 * eps/2 in the result; the
// rational part adds a few ulps. So 4 eps below |x| = 1 and 4 eps x^2 above.
double erfcRelTol(double x) { return 4 * kEps * std::max(1.0, x * x); }

void expectRelativelyNear(double actual, double expected, double relTol) {
    EXPECT_LE(std::fabs(actual - expected), relTol * std::fabs(expected))
        << "actual " << actual << ", expected " << expected << ", relative tolerance " << relTol;
}

// The reference values are the functions' own results printed to the shortest text that
// reads back as the same double, so they are met exactly with this platform's libm.
// EXPECT_DOUBLE_EQ's 4 ulps leave room for another libm's rounding of exp and log.
TEST(NormalQuantileTest, MeetsThePublishedReferenceValues) {
    struct Case {
        double p;
        double expected;
    };
    const Case cases[] = {
        {0.025, -1.959963984540054},
        // 1 - 0.975 is not exactly 0.025 in doubles, hence the last digit.
        {0.975, 1.9599639845400536},
        {0.05, -1.6448536269514724},
        {0.005, -2.5758293035489004},
        {0.5, 0.0},
        // Acklam's split point belongs to the central formula.
        {0.02425, -1.972961051311885},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(normalQuantile(c.p), c.expected) << "p = " << c.p;
    }
}

TEST(NormalQuantileTest, IsAccurateToRoundingInBothBranchesAndTheReflectedHalf) {
    struct Case {
        double p;
        double expected;  // mpmath, 60 digits, root of Phi(x) = p for the double p
    };
    const Case cases[] = {
        {1e-290, -36.420731673207996},  // deepest point that is still refined
        {1e-100, -21.273453560965326},
        {1e-20, -9.262340089798407},
        {1e-10, -6.361340902404057},
        {1e-5, -4.264890793922825},
        {0.001, -3.0902323061678136},
        {std::nextafter(0.02425, 0.0), -1.972961051311885},  // last point of the tail formula
        {0.1, -1.2815515655446004},
        {0.3, -0.5244005127080408},
        {0.49, -0.025068908258711057},
        {0.75, 0.6744897501960817},
        {0.999, 3.090232306167813},
        {0.9999999999, 6.361340889697422},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(normalQuantile(c.p), c.expected, quantileAbsTol(c.p, c.expected)) << "p = " << c.p;
    }
}

TEST(NormalQuantileTest, DeepTailStaysFiniteWithoutRefinement) {
    // exp(x^2 / 2) of the Halley step would overflow here, so Acklam's value is returned.
    expectRelativelyNear(normalQuantile(1e-300), -37.0470962993612, kUnrefinedRelTol);
    expectRelativelyNear(normalQuantile(std::numeric_limits<double>::denorm_min()), -38.467405617144344,
                         kUnrefinedRelTol);
}

TEST(NormalQuantileTest, EndsOfTheDomain) {
    EXPECT_EQ(normalQuantile(0.0), -kInf);
    EXPECT_EQ(normalQuantile(1.0), kInf);
    EXPECT_TRUE(std::isnan(normalQuantile(kNaN)));
    EXPECT_TRUE(std::isnan(normalQuantile(-0.1)));
    EXPECT_TRUE(std::isnan(normalQuantile(1.5)));
}

TEST(ComplementaryErrorFunctionTest, MeetsThePublishedReferenceValues) {
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {
        {0.0, 1.0},   {1.0, 0.15729920705028516}, {-1.0, 1.8427007929497148}, {5.0, 1.537459794428035e-12}, {30.0, 0.0},
        {-30.0, 2.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(complementaryErrorFunction(c.x), c.expected) << "x = " << c.x;
    }
}

TEST(ComplementaryErrorFunctionTest, IsAccurateInEveryRangeAndAcrossTheirBorders) {
    struct Case {
        double x;
        double expected;  // mpmath, 60 digits
    };
    const Case cases[] = {
        {1e-10, 0.999999999887162},      {0.25, 0.7236736098317631},
        {0.46875, 0.507386526782062},    {std::nextafter(0.46875, 1.0), 0.507386526782062},
        {-0.3, 1.3286267594591274},      {2.0, 0.004677734981047266},
        {4.0, 1.541725790028002e-08},    {std::nextafter(4.0, 5.0), 1.5417257900279907e-08},
        {-5.0, 1.9999999999984626},      {6.0, 2.1519736712498913e-17},
        {10.0, 2.088487583762545e-45},   {20.0, 5.395865611607901e-176},
        {26.5, 2.2109076642637343e-307},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        expectRelativelyNear(complementaryErrorFunction(c.x), c.expected, erfcRelTol(c.x));
    }
}

TEST(ComplementaryErrorFunctionTest, SaturatesBeyondTheDoubleRangeAndPropagatesNaN) {
    // erfc(26.543) is below the smallest subnormal.
    EXPECT_EQ(complementaryErrorFunction(26.543), 0.0);
    EXPECT_EQ(complementaryErrorFunction(kInf), 0.0);
    EXPECT_EQ(complementaryErrorFunction(-kInf), 2.0);
    EXPECT_TRUE(std::isnan(complementaryErrorFunction(kNaN)));
}

}  // namespace
}  // namespace calyndra::numerics
