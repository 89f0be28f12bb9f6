/*
 * Backs the internal checks, formatting a message only once a condition has failed.
 */
#include "numerics/check.hpp"

namespace calyndra::numerics {

void check(bool condition) {
    if (!condition) {
        throw std::domain_error("Condition not met");
    }
}

void check(bool condition, const std::string& description) {
    if (!condition) {
        // Passed as an argument, not as the format, so description may contain percent signs.
        throwFormatted<std::domain_error>("Condition \"%s\" not met", description);
    }
}

}  // namespace calyndra::numerics
