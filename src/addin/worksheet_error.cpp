/*
 * Rethrows the exception being handled to sort it by type into cell text.
 */
#include "addin/worksheet_error.hpp"

#include "numerics/call_monitor.hpp"

#include <exception>
#include <stdexcept>

namespace calyndra::addin {

std::string currentExceptionText() noexcept {
    // The outer try also catches a std::bad_alloc from building the message, which would otherwise
    // terminate under noexcept.
    try {
        try {
            throw;
        } catch (const std::runtime_error& e) {
            return std::string("Error: ") + e.what();
        } catch (const numerics::CancelledError& e) {
            return std::string("Error: ") + e.what();
        }
    } catch (...) {
        return "Internal error";
    }
}

}  // namespace calyndra::addin
