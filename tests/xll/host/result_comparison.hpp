// Compares a result of the Windows add-in with the Linux build's result for the same
// call: kinds, shapes and texts exactly, numbers within a tolerance, and keeps the largest
// differences seen per result block ("Fit Error", "Transition Matrix", "Lower Bounds", ...).
#pragma once

#include "case_file.hpp"

#include <map>
#include <string>
#include <vector>

namespace calyndra::xll_host {

// The two builds run the same code with different maths libraries (glibc's on Linux, the
// C runtime's on Windows: Wine's msvcrt under the test), whose log and exp may differ in
// the last bit. The fits turn that into larger differences: they stop once a step changes
// the fit by less than 1e-12 of itself (SLSQP; 1e-14 for MLR), and since the fit grows
// with the square of the distance from the optimum, the optimum is pinned down only to
// about the square root of that, some 1e-6 relative, along flat directions. Extrapolations
// and bounds carry the same error. Measured with the Linux build against the 64-bit
// add-in (-O2 and -O3 alike): at most 2.3e-7 absolute on shares, bounds and transition
// probabilities (all below 1), 3e-7 relative on MLR coefficients and covariances, and
// 5e-13 relative on fit errors. kNumberRelTol allows some 30 times that; kNumberAbsTol is
// the floor for values near zero (shares at the fit's lower bound of 1e-14), far below any
// digit a user reads. A porting fault (wrong cell order, lost arguments, a mangled
// conversion) is off by far more. The host prints the largest differences on every run.
inline constexpr double kNumberRelTol = 1e-5;
inline constexpr double kNumberAbsTol = 1e-8;
// The global fit's "KKT Residual" is the gradient left at a polished optimum: rounding
// noise (1e-11 to 5e-6 on the housing data), which the two maths libraries do not share
// even where every other cell agrees. What must cross is that both builds stopped at a
// stationary point; its threshold on these data (1e-6 of the survey weights) is 0.012,
// and a residual below this bound on both sides passes.
inline constexpr double kKktResidualBound = 1e-4;

struct Differences {
    double largestAbsolute = 0.0;
    // |actual - expected| / |expected|, over the values where the relative part of the
    // tolerance is the larger (|expected| >= kNumberAbsTol / kNumberRelTol)
    double largestRelative = 0.0;
    double largestShareOfTolerance = 0.0;  // |actual - expected| / (kNumberAbsTol + kNumberRelTol |expected|)
    int numbers = 0;

    void add(const Differences& other);
};

struct Comparison {
    int mismatches = 0;
    std::vector<std::string> firstMismatches;  // described, at most a few
    std::map<std::string, Differences> byBlock;

    bool matches() const { return mismatches == 0; }
};

Comparison compare(const xll_cases::Value& expected, const xll_cases::Value& actual);

// A short readable form for messages: 0.25, 7 (integer), "text", TRUE, #N/A, <missing>,
// <nil>, or "3 x 4 array".
std::string describe(const xll_cases::Value& value);

}  // namespace calyndra::xll_host
