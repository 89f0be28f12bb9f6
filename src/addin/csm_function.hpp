// xlCSM, the worksheet function vantorelCSM: fits a cross-sectional Markov chain (with
// optional memory) to the observed distributions, extrapolates them over a number of
// periods with analytic or bootstrapped confidence bounds, and returns one labelled
// array, or one text on failure. A view of csm/chain_model.hpp: it reads its arguments,
// runs that API's steps and lays out the csm::ChainResult.
#pragma once

#include "platform/xlf_oper.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace calyndra::csm {
enum class ObjectiveKernel;   // csm/objective.hpp
enum class AnalyticInterval;  // csm/chain_model.hpp
struct GlobalFitDiagnostics;  // csm/global_fit.hpp
struct ChainResult;           // csm/chain_model.hpp
}  // namespace calyndra::csm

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

// xlCSMGlobal, the worksheet function vantorelCSMGlobal: xlCSM's eight arguments, then
// Starts (optional, 20; a whole number from 1 to 1000). The fit is csm::fitGlobal from that
// many starts, seeded with csm::kDefaultGlobalSeed, and the analytic bounds hold the
// parameters at a bound fixed. The array is xlCSM's with one block more at the end of its
// first line: "Starts", "Reached Best" and "KKT Residual" over their values.
platform::XlfOper xlCSMGlobal(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                              const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                              const platform::XlfOper& confLevel, const platform::XlfOper& memory,
                              const platform::XlfOper& bootstrIters, const platform::XlfOper& useMMA,
                              const platform::XlfOper& starts);

// xlCSMGlobal with the random starts drawn from another seed (the command-line tool's --seed);
// details, when given, receives the fit's whole diagnostics on success (the array shows
// three of them).
platform::XlfOper xlCSMGlobalSeeded(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                                    const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                                    const platform::XlfOper& confLevel, const platform::XlfOper& memory,
                                    const platform::XlfOper& bootstrIters, const platform::XlfOper& useMMA,
                                    const platform::XlfOper& starts, std::uint64_t seed,
                                    csm::GlobalFitDiagnostics* details = nullptr);

// The body of both functions for front ends that print the result as well as lay it out:
// vantorelCSM when `starts` is null, else vantorelCSMGlobal with its random starts drawn
// from `seed`. Returns the function's array or error text; on success `record` (when
// given) receives the typed record the array lays out. `beforeFit`, when set, runs once
// every check that needs no fit has passed, just before the fit. `analytic`, when set,
// chooses the bounds without a bootstrap in place of the function's own (the command
// line's --bounds). No function wizard answer.
platform::XlfOper csmWorksheetCall(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                                   const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                                   const platform::XlfOper& confLevel, const platform::XlfOper& memory,
                                   const platform::XlfOper& bootstrIters, const platform::XlfOper& useMMA,
                                   const platform::XlfOper* starts, std::uint64_t seed, csm::ChainResult* record,
                                   const std::function<void()>& beforeFit = {},
                                   std::optional<csm::AnalyticInterval> analytic = std::nullopt);

}  // namespace calyndra::addin
