// Quantiles: of sorted values, and the standard normal quantile, which turns a confidence level into a number of standard
// errors, and the complementary error function that its refinement step rests on.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace calyndra::numerics {

// The p-quantile of the sorted values v (n >= 1), interpolated linearly between order
// statistics at position p (n - 1).
inline double sortedQuantile(const std::vector<double>& v, double p) {
    const double h = p * static_cast<double>(v.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(h));
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (h - static_cast<double>(below)) * (v[above] - v[below]);
}

// x with Phi(x) = p, for p in [0, 1]: Acklam's rational approximation refined by one
// Halley step. Accurate to the rounding of Phi(x) - p, a few ulps of x (more, relative to
// x, near p = 0.5 where x is near 0); below p ~ 1e-300 unrefined, relative error ~2e-9.
// p = 0 gives -inf, p = 1 gives +inf; NaN or a p outside [0, 1] gives NaN. Never throws.
double normalQuantile(double p);

// erfc(x) = 1 - erf(x) for any double x, by Cody's rational Chebyshev approximation.
// Relative error: a few ulps up to |x| = 1, then growing like x^2 ulps (about 1e-13 near
// x = 26), from the rounding of x^2 inside e^(-x^2). 0 from x = 26.543, 2 below -26.543,
// NaN for NaN.
double complementaryErrorFunction(double x);

}  // namespace calyndra::numerics
