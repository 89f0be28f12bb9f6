// normalQuantile: P. J. Acklam's rational approximation of the inverse normal distribution
// function (relative error about 1.15e-9), polished by one step of Halley's method on
// Phi(x) - p = 0. Halley converges cubically, so a single step takes the 1e-9 start to
// full double precision. Only the lower half is computed; p > 0.5 is reflected, which is
// why normalQuantile(0.975) and -normalQuantile(0.025) can differ in the last digit
// (1 - 0.975 is not exactly 0.025). Weak spot: below p ~ 1e-300 the Halley step would
// need exp(x^2/2) beyond the double range, so the raw approximation is returned there.
//
// complementaryErrorFunction: W. J. Cody, "Rational Chebyshev approximations for the
// error function", Math. Comp. 23 (1969) 631-637, in the three-range form of his CALERF
// routine (SPECFUN). The coefficient sets are the published double-precision ones. In the
// middle and upper ranges e^(-a^2) is one call of exp. Its argument a^2 is rounded, which
// costs a relative error of about a^2 ulps (1e-13 near a = 26); Cody splits the exponential
// in two to avoid that. The quantile does not need it: there the error in x is that error
// divided by about x^2.
#include "numerics/quantile.hpp"

#include <cmath>
#include <limits>

namespace calyndra::numerics {
namespace {

// Acklam's coefficients: central region (a, b) and lower tail (c, d).
constexpr double a1 = -3.969683028665376e+01;
constexpr double a2 = 2.209460984245205e+02;
constexpr double a3 = -2.759285104469687e+02;
constexpr double a4 = 1.383577518672690e+02;
constexpr double a5 = -3.066479806614716e+01;
constexpr double a6 = 2.506628277459239e+00;

constexpr double b1 = -5.447609879822406e+01;
constexpr double b2 = 1.615858368580409e+02;
constexpr double b3 = -1.556989798598866e+02;
constexpr double b4 = 6.680131188771972e+01;
constexpr double b5 = -1.328068155288572e+01;

constexpr double c1 = -7.784894002430293e-03;
constexpr double c2 = -3.223964580411365e-01;
constexpr double c3 = -2.400758277161838e+00;
constexpr double c4 = -2.549732539343734e+00;
constexpr double c5 = 4.374664141464968e+00;
constexpr double c6 = 2.938163982698783e+00;

constexpr double d1 = 7.784695709041462e-03;
constexpr double d2 = 3.224671290700398e-01;
constexpr double d3 = 2.445134137142996e+00;
constexpr double d4 = 3.754408661907416e+00;

// Acklam's split between the lower-tail and the central approximation.
constexpr double pLow = 0.02425;
// Below this x the Halley step overflows (exp(37^2 / 2) is near the double limit).
constexpr double xRefinementLimit = -37.0;
constexpr double minusInverseSqrt2 = -0.7071067811865476;
constexpr double sqrt2Pi = 2.5066282746310007;

// Cody's first set, 0 <= |x| <= 0.46875: erf(x) = x * P(x^2) / Q(x^2). A[4] is the
// coefficient of the highest power; Q is monic.
constexpr double A[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02, 3.20937758913846947e03,
                         1.85777706184603153e-1};
constexpr double B[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                         2.84423683343917062e03};

// Cody's second set, 0.46875 < a <= 4: erfc(a) = e^(-a^2) R(a) / S(a). C[8] multiplies a^8,
// C[7] is the constant term; S is monic with constant term D[7].
constexpr double C[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                         2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                         2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double D[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                         1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                         3.43936767414372164e03, 1.23033935480374942e03};

// Cody's third set, a > 4, in z = 1 / a^2: erfc(a) = e^(-a^2) / a * (1/sqrt(pi) - z U(z) / V(z)).
constexpr double P[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                         1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double Q[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1, 6.05183413124413191e-2,
                         2.33520497626869185e-3};

constexpr double inverseSqrtPi = 0.5641895835477563;
// Range limits of Cody's approximation; erfc(26.543) is below the smallest subnormal.
constexpr double xSmallRangeEnd = 0.46875;
constexpr double xMiddleRangeEnd = 4.0;
constexpr double xBig = 26.543;
// Below machine epsilon x^2 no longer changes 1 - x P/Q, so it is dropped (and cannot underflow).
constexpr double xTiny = std::numeric_limits<double>::epsilon();

}  // namespace

double normalQuantile(double p) {
    double s = 1.0;
    if (p > 0.5) {
        s = -1.0;
        p = 1.0 - p;
    }
    if (p == 0.0) {
        return -s * std::numeric_limits<double>::infinity();
    }

    double x;
    if (p < pLow) {
        const double q = std::sqrt(-2.0 * std::log(p));
        x = (((((c1 * q + c2) * q + c3) * q + c4) * q + c5) * q + c6) / ((((d1 * q + d2) * q + d3) * q + d4) * q + 1.0);
    } else {
        const double q = p - 0.5;
        const double r = q * q;
        x = (((((a1 * r + a2) * r + a3) * r + a4) * r + a5) * r + a6) * q /
            (((((b1 * r + b2) * r + b3) * r + b4) * r + b5) * r + 1.0);
    }

    if (x > xRefinementLimit) {
        // Halley on f(x) = Phi(x) - p: with u = f / f', x <- x - u / (1 + x u / 2).
        const double e = 0.5 * complementaryErrorFunction(x * minusInverseSqrt2) - p;
        const double u = e * sqrt2Pi * std::exp(x * x / 2.0);
        x = x - u / (1.0 + x * u / 2.0);
        return s * x;
    }
    return x;
}

double complementaryErrorFunction(double x) {
    const double a = std::fabs(x);

    if (a <= xSmallRangeEnd) {
        const double y = a > xTiny ? x * x : 0.0;
        double numerator = A[4] * y;
        double denominator = y;
        for (int i = 0; i < 3; ++i) {
            numerator = (numerator + A[i]) * y;
            denominator = (denominator + B[i]) * y;
        }
        return 1.0 - x * (numerator + A[3]) / (denominator + B[3]);
    }

    double result;
    if (a <= xMiddleRangeEnd) {
        double numerator = C[8] * a;
        double denominator = a;
        for (int i = 0; i < 7; ++i) {
            numerator = (numerator + C[i]) * a;
            denominator = (denominator + D[i]) * a;
        }
        result = std::exp(-a * a) * ((numerator + C[7]) / (denominator + D[7]));
    } else if (a >= xBig) {
        result = 0.0;
    } else {
        // NaN lands here and stays NaN.
        const double z = 1.0 / (a * a);
        double numerator = P[5] * z;
        double denominator = z;
        for (int i = 0; i < 4; ++i) {
            numerator = (numerator + P[i]) * z;
            denominator = (denominator + Q[i]) * z;
        }
        const double tail = z * (numerator + P[4]) / (denominator + Q[4]);
        result = std::exp(-a * a) * ((inverseSqrtPi - tail) / a);
    }

    return x < 0.0 ? 2.0 - result : result;
}

}  // namespace calyndra::numerics
