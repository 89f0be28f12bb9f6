// The adapter over NLopt's object interface nlopt::opt: the settings of one fit, one run
// under a name with its log record and error messages, and the names of NLopt's result codes.
#pragma once

#include <nlopt.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calyndra::numerics {

// Every fit of the system stops after this many objective evaluations. Reaching the cap is
// not an error: the run returns MAXEVAL_REACHED with the best point found so far.
inline constexpr int kMaxEvaluations = 10000;

// What configureOptimizer applies to a freshly created optimizer of dimension n.
struct OptimizerSettings {
    // Minimised. It gets the scratch vectors of nlopt::opt (x with n entries, the gradient
    // with n entries or empty when NLopt needs no gradient) and `data`, which must outlive
    // the run. An exception it throws stops the run; see runOptimizer.
    nlopt::vfunc objective = nullptr;
    void* data = nullptr;
    // n entries each; nullptr leaves that side unbounded. NLopt copies the values, so the
    // vectors need to live only until configureOptimizer returns.
    const std::vector<double>* lowerBounds = nullptr;
    const std::vector<double>* upperBounds = nullptr;
    double ftolRel = 0.0;  // relative change of f that ends the run
    double xtolRel = 0.0;  // relative change of x that ends the run
    // Absolute change of f that ends the run; 0 leaves it unset (near f = 0 a relative
    // change never gets small).
    double ftolAbs = 0.0;
    int maxEvaluations = kMaxEvaluations;
    // Memory of the quasi-Newton update; unset keeps NLopt's default.
    std::optional<unsigned> vectorStorage;
};

// Applies the settings in this order: vector storage (when set), objective, lower bounds,
// upper bounds, relative function tolerance, relative parameter tolerance, absolute function
// tolerance (when set), evaluation cap.
// Throws std::invalid_argument "dimension mismatch" for a bounds vector whose length is not
// the optimizer's dimension, std::invalid_argument "nlopt invalid argument" for an optimizer
// without an NLopt handle or a missing objective, and for a setting that NLopt rejects the
// exception of the error mapping described at runOptimizer.
void configureOptimizer(nlopt::opt& optimizer, const OptimizerSettings& settings);

// Runs one optimisation under `name` ("CSM" or "MLR"); x: start in, best point out.
// value receives the objective at the best point. Returns NLopt's result code.
//
// - x of the wrong length: std::invalid_argument "dimension mismatch", before NLopt runs.
// - Result 1 (SUCCESS): returned silently. Any other non-negative result is returned after
//   one warning record "<name> optimization ended with status: <optimizerStatusName>", so
//   an ordinary convergence on ftol or xtol is logged too.
// - Roundoff-limited ending (-4): one warning record "<name> roundoff limited with result:
//   <value>", returns -4 without throwing; x and value hold NLopt's best point.
// - Failure (-1) or forced stop (-5): std::runtime_error "<name> optimizer error: <what> in
//   algorithm <NLopt's algorithm name>", what being "nlopt failure" or "nlopt forced stop".
// - Invalid arguments (-2): std::invalid_argument "nlopt invalid argument"; out of memory
//   (-3): std::bad_alloc. Both pass as they are, outside the std::runtime_error family.
//
// An exception thrown by the objective stops the run and comes back as the code of its
// class, without its message: std::bad_alloc -3, std::invalid_argument -2,
// nlopt::roundoff_limited -4, nlopt::forced_stop -5, anything else -1 (so a DataException
// ends as "... nlopt failure in algorithm ...").
int runOptimizer(const std::string& name, nlopt::opt& optimizer, std::vector<double>& x, double& value);

// The runs of runOptimizer on the calling thread so far that stopped at their evaluation
// cap: what tells a caller fitting many series side by side which of its fits reached it
// (the log records say so for the whole process only).
std::uint64_t evaluationCapsReachedOnThisThread();

// The name of an NLopt result code for messages: "SUCCESS", "XTOL_REACHED", ...; -2 is
// "INVALID", and any code NLopt does not define (0 included) is "UNKNOWN".
const char* optimizerStatusName(int code);

}  // namespace calyndra::numerics
