// The confidence level of the bounds: the default when the caller gives none, in one place
// for the worksheet functions' reader, the model APIs and the command-line tool, and the
// check every front end's level goes through.
#pragma once

#include "numerics/check.hpp"

#include <cmath>

namespace calyndra::numerics {

// 95%: the level the worksheet functions document for an omitted confLevel.
inline constexpr double kDefaultConfidenceLevel = 0.95;

// Throws DataException "Confidence level must be a number" for NaN, "... must be lower than
// 1" for level >= 1 and "... must be higher than 0" for level <= 0: a level of 1 has no
// finite bounds, one of 0 no width.
inline void requireConfidenceLevel(double level) {
    if (std::isnan(level)) {
        throw DataException("Confidence level must be a number");
    }
    if (level >= 1.0) {
        throw DataException("Confidence level must be lower than 1");
    }
    if (level <= 0.0) {
        throw DataException("Confidence level must be higher than 0");
    }
}

}  // namespace calyndra::numerics
