// The standard normal quantile, which turns a confidence level into a number of standard
// errors, and the complementary error function that its refinement step rests on.
#pragma once

namespace calyndra::numerics {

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
