/*
 * Validates the model's configuration and derives its state-space sizes. Construction, the copying
 * methods and the size functions all end in checkedExtendedDimension, so the same limits on memory
 * and parameter count hold whichever way a size is requested.
 */
#include "csm/csm_params.hpp"

#include "numerics/check.hpp"

#include <stdexcept>

namespace calyndra::csm {

using numerics::DataException;

namespace {

void checkMemory(std::uint32_t m) {
    if (m > kMaxMemory) {
        numerics::throwFormatted<DataException>("Memory length %d is too long: at most %d is supported", m, kMaxMemory);
    }
}

// K^(m+1) in 64 bits, stopping as soon as the parameter count D * (K+1) would pass the
// cap; the comparison is made by division so that D * (K+1) itself is never formed
// beyond the cap. With K >= 2 the loop ends within a dozen steps whatever m is.
std::uint32_t checkedExtendedDimension(std::uint32_t K, std::uint32_t m) {
    // Comes first because K of 0 or 1 returns below without reaching the loop.
    checkMemory(m);
    if (K <= 1) {
        return K;
    }
    const std::uint64_t k = K;
    // d <= maxD holds exactly when d * (K + 1) is within the cap. Widening K to 64 bits first
    // keeps k + 1 from wrapping.
    const std::uint64_t maxD = kMaxParameterCount / (k + 1);
    std::uint64_t d = k;
    for (std::uint32_t i = 0;; ++i) {
        if (d > maxD) {
            numerics::throwFormatted<DataException>(
                "Memory length %d with %d categories needs more than %d model "
                "parameters, more than can be estimated",
                m, K, kMaxParameterCount);
        }
        // Tested after the cap check, so m = 0 still has K itself checked. For K = 3 and m = 1, d
        // goes 3, 9 and P is 36.
        if (i == m) {
            break;
        }
        d *= k;
    }
    return static_cast<std::uint32_t>(d);
}

}  // namespace

CSMParams::CSMParams(std::uint32_t memory_, double transitionProbabilityBound_, std::uint32_t dimension_,
                     double lambda_)
    : memory(memory_),
      transitionProbabilityBound(transitionProbabilityBound_),
      dimension(dimension_),
      lambda(lambda_) {
    if (transitionProbabilityBound < 0.0 || transitionProbabilityBound > 1.0) {
        throw std::out_of_range("CSMParams: probability bound out of range");
    }
    if (lambda < 0.0) {
        throw std::out_of_range("CSMParams: regularisation lambda is negative");
    }
    if (memory != 0 && transitionProbabilityBound < 1.0) {
        throw std::domain_error("CSMParams: transition probability bound less than 1.0 allowed only for memory == 0");
    }
    // Called only for its exceptions; a dimension of 0 passes once the memory is accepted.
    checkedExtendedDimension(dimension, memory);
}

CSMParams CSMParams::withDimension(std::uint32_t K) const {
    return CSMParams(memory, transitionProbabilityBound, K, lambda);
}

CSMParams CSMParams::withMemory(std::uint32_t m) const {
    return CSMParams(m, transitionProbabilityBound, dimension, lambda);
}

// Recomputed on each call, since the fields are public and may have changed after construction.
std::uint32_t CSMParams::extendedDimension() const { return checkedExtendedDimension(dimension, memory); }

std::uint32_t CSMParams::transitionParameterCount() const { return dimension * extendedDimension(); }

// The csm:: qualifier is required: inside the class the member's name hides the free function.
std::uint32_t CSMParams::parameterCount() const { return csm::parameterCount(dimension, memory); }

std::uint32_t extendedDimension(std::uint32_t K, std::uint32_t m) { return checkedExtendedDimension(K, m); }

std::uint32_t parameterCount(std::uint32_t K, std::uint32_t m) {
    const std::uint32_t D = checkedExtendedDimension(K, m);
    // Cannot wrap, as the helper has already bounded D * (K + 1). K = 2 and m = 0 give 4 + 2 = 6.
    return D * K + D;
}

}  // namespace calyndra::csm
