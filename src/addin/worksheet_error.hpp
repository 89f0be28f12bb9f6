// What a worksheet cell shows when a call fails: the std::runtime_error family (input
// the user can correct) as "Error: <message>", everything else as "Internal error".
#pragma once

#include <string>

namespace calyndra::addin {

// The cell text for the exception currently being handled; call only inside a catch block.
std::string currentExceptionText() noexcept;

}  // namespace calyndra::addin
