// What this adapter leaves to nlopt::opt (Debian's nlopt.hpp of NLopt 2.7) and what it adds.
//
// Left to nlopt::opt, which already behaves as the fits need: the vector-form objective
// called with preallocated scratch vectors (no allocation per evaluation, an empty gradient
// when NLopt asks for none); an exception from the objective caught before it reaches
// NLopt's C code, recorded as a pending code by its class, the run force-stopped and +inf
// returned for that point; the pending code reset to FORCED_STOP before each run and
// re-thrown after it; the "dimension mismatch" checks of the bounds setters.
//
// Added here:
// - Fixed messages. nlopt::opt puts NLopt's own error text, when NLopt set one, into the
//   exceptions for codes -1 and -2 (for example "bounds 0 fail 1e-14 <= 0 <= 1" for a start
//   outside the bounds). Our messages are always "nlopt failure" and "nlopt invalid argument".
// - A missing NLopt handle. nlopt::opt then throws std::runtime_error "uninitialized
//   nlopt::opt" from its error path (and leaks the objective record in set_min_objective);
//   NLopt's flat interface answers code -2, which is what we throw, before touching NLopt.
// - Our own length check of the start point, so that every std::invalid_argument coming
//   out of nlopt::opt::optimize is NLopt's code -2.
// - The log records and the "%s optimizer error: %s in algorithm %s" message.
#include "numerics/optimizer.hpp"

#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/logging.hpp"

#include <new>
#include <stdexcept>

namespace calyndra::numerics {
namespace {

constexpr const char* kInvalidArgument = "nlopt invalid argument";
constexpr const char* kFailure = "nlopt failure";
constexpr const char* kDimensionMismatch = "dimension mismatch";

// Call only inside a catch block. Rethrows what nlopt::opt threw, with NLopt's own error
// text replaced by the fixed message of its code. nlopt::roundoff_limited,
// nlopt::forced_stop and std::bad_alloc carry fixed messages already and pass unchanged.
[[noreturn]] void rethrowWithFixedMessage() {
    try {
        throw;
    } catch (const nlopt::roundoff_limited&) {
        throw;
    } catch (const nlopt::forced_stop&) {
        throw;
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(kInvalidArgument);
    } catch (const std::runtime_error&) {
        throw std::runtime_error(kFailure);
    }
}

// nlopt::opt offers no query for a missing handle that does not throw: its accessors throw
// std::runtime_error "uninitialized nlopt::opt".
unsigned dimensionOrInvalid(const nlopt::opt& optimizer) {
    try {
        return optimizer.get_dimension();
    } catch (const std::runtime_error&) {
        throw std::invalid_argument(kInvalidArgument);
    }
}

void checkLength(const std::vector<double>& v, unsigned n) {
    if (v.size() != n) {
        throw std::invalid_argument(kDimensionMismatch);
    }
}

}  // namespace

void configureOptimizer(nlopt::opt& optimizer, const OptimizerSettings& settings) {
    const unsigned n = dimensionOrInvalid(optimizer);
    // A null objective would be accepted by NLopt and called at the first point.
    if (settings.objective == nullptr) {
        throw std::invalid_argument(kInvalidArgument);
    }
    if (settings.lowerBounds != nullptr) {
        checkLength(*settings.lowerBounds, n);
    }
    if (settings.upperBounds != nullptr) {
        checkLength(*settings.upperBounds, n);
    }

    try {
        if (settings.vectorStorage) {
            optimizer.set_vector_storage(*settings.vectorStorage);
        }
        optimizer.set_min_objective(settings.objective, settings.data);
        if (settings.lowerBounds != nullptr) {
            optimizer.set_lower_bounds(*settings.lowerBounds);
        }
        if (settings.upperBounds != nullptr) {
            optimizer.set_upper_bounds(*settings.upperBounds);
        }
        optimizer.set_ftol_rel(settings.ftolRel);
        optimizer.set_xtol_rel(settings.xtolRel);
        if (settings.ftolAbs > 0.0) {
            optimizer.set_ftol_abs(settings.ftolAbs);
        }
        optimizer.set_maxeval(settings.maxEvaluations);
    } catch (...) {
        rethrowWithFixedMessage();
    }
}

namespace {
thread_local std::uint64_t evaluationCapsReached = 0;
}  // namespace

int runOptimizer(const std::string& name, nlopt::opt& optimizer, std::vector<double>& x, double& value) {
    checkLength(x, dimensionOrInvalid(optimizer));

    int result = 0;
    try {
        try {
            result = optimizer.optimize(x, value);
        } catch (...) {
            // nlopt::opt turns the objective's CancelledError into a generic failure.
            checkpoint();
            rethrowWithFixedMessage();
        }
    } catch (const nlopt::roundoff_limited&) {
        // The caller carries on with NLopt's best point, as after a normal ending.
        CALYNDRA_LOG(warning) << name << " roundoff limited with result: " << value;
        return nlopt::ROUNDOFF_LIMITED;
    } catch (const std::runtime_error& e) {
        throwFormatted<std::runtime_error>("%s optimizer error: %s in algorithm %s", name, e.what(),
                                           optimizer.get_algorithm_name());
    }

    if (result == nlopt::MAXEVAL_REACHED) {
        ++evaluationCapsReached;
    }
    if (result != nlopt::SUCCESS) {
        CALYNDRA_LOG(warning) << name << " optimization ended with status: " << optimizerStatusName(result);
    }
    return result;
}

std::uint64_t evaluationCapsReachedOnThisThread() { return evaluationCapsReached; }

const char* optimizerStatusName(int code) {
    switch (code) {
        case nlopt::SUCCESS: return "SUCCESS";
        case nlopt::STOPVAL_REACHED: return "STOPVAL_REACHED";
        case nlopt::FTOL_REACHED: return "FTOL_REACHED";
        case nlopt::XTOL_REACHED: return "XTOL_REACHED";
        case nlopt::MAXEVAL_REACHED: return "MAXEVAL_REACHED";
        case nlopt::MAXTIME_REACHED: return "MAXTIME_REACHED";
        case nlopt::FAILURE: return "FAILURE";
        case nlopt::INVALID_ARGS: return "INVALID";
        case nlopt::OUT_OF_MEMORY: return "OUT_OF_MEMORY";
        case nlopt::ROUNDOFF_LIMITED: return "ROUNDOFF_LIMITED";
        case nlopt::FORCED_STOP: return "FORCED_STOP";
        default: return "UNKNOWN";
    }
}

}  // namespace calyndra::numerics
