// xlCSM, the worksheet function vantorelCSM: fits a cross-sectional Markov chain (with
// optional memory) to the observed distributions, extrapolates them over a number of
// periods with analytic or bootstrapped confidence bounds, and returns one labelled
// array, or one text on failure.
#pragma once

#include "platform/xlf_oper.hpp"

namespace calyndra::csm {
enum class ObjectiveKernel;  // csm/objective.hpp
}

namespace calyndra::addin {

// Arguments: times, probabilities (one distribution per row), nbrSurveys (optional, 1 per
// time), extrapT (optional number of periods from the first time, 0), confLevel (optional,
// 0.95), memory (optional, 0), bootstrIters (optional, 0: analytic bounds), useMMA
// (optional, TRUE: the fit starts with MMA; FALSE: from the model's guessed matrix).
//
// The array holds "Fit Error", "Initial State" (the D = K^(memory+1) extended states) and
// "Transition Matrix" (K x D) on its first line, then "Extrapolation Times" and the
// periods x K blocks "Extrapolated Probabilities", "Lower Bounds" and "Upper Bounds".
platform::XlfOper xlCSM(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                        const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                        const platform::XlfOper& confLevel, const platform::XlfOper& memory,
                        const platform::XlfOper& bootstrIters, const platform::XlfOper& useMMA);

// xlCSM with every fit, bootstrap replicate and Hessian on the given objective kernel: the
// reference kernel lets tests and benchmarks set the whole array against the forward-mode
// objective. xlCSM is this call on csm::ObjectiveKernel::Fast.
platform::XlfOper xlCSMOnKernel(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                                const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                                const platform::XlfOper& confLevel, const platform::XlfOper& memory,
                                const platform::XlfOper& bootstrIters, const platform::XlfOper& useMMA,
                                csm::ObjectiveKernel kernel);

}  // namespace calyndra::addin
