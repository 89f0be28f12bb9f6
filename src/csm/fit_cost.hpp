// How long a fit of the Markov model will take, estimated from its size before it runs, so
// that a front end can warn of a fit of minutes, or leave it out, instead of leaving the
// user to wonder whether it hangs. The estimate is a model of the fit's work (objective
// evaluations that cost in proportion to parameters x years, the dense optimizer steps and
// decompositions that cost in proportion to the cube of the parameters) with constants
// measured on the development machine (fit_cost.cpp). It is right within a factor of a few
// (the evaluations a local run needs depend on the data), which is what it is for: telling
// a fit of seconds from one of minutes, not timing it.
#pragma once

#include <cstdint>

namespace calyndra::csm {

// What the cost grows with. Sizes beyond the caps are taken as they are (a fit would
// refuse them): the estimate never throws.
struct FitSize {
    std::uint32_t categories = 0;  // K
    std::uint32_t memory = 0;      // m
    std::uint64_t years = 0;       // N, the year grid from the first observation to the last
    std::uint64_t periods = 0;     // J, the periods extrapolated and bounded
    // Of the global fit; 1 is the staged fit alone (vantorelCSM), whose bounds are the
    // delta method's, where the global fit's are profile bounds (worksheetOptions).
    std::uint32_t starts = 1;
    std::uint32_t bootstrap = 0;  // replicates; 0 for analytic bounds
    // The global fit's analytic bounds by the delta method (AnalyticInterval::Delta), not
    // by profile likelihood.
    bool deltaBounds = false;
};

struct FitCost {
    double parameters = 0.0;  // P = K^(m+1) (K + 1), as the fit holds them
    double work = 0.0;        // seconds of one core
    double seconds = 0.0;     // wall-clock seconds of the fit on its own on `threads` threads
};

// The cost of one whole pipeline call (fit, extrapolation, bounds) of this size. `threads`:
// the worker threads it may use (at least 1), capped for the starts and replicates by what
// the working memory holds side by side, as the fit caps them.
FitCost estimateFitCost(const FitSize& size, unsigned threads);

}  // namespace calyndra::csm
