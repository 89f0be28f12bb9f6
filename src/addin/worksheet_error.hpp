// What a worksheet cell shows when a call fails: the std::runtime_error family (input
// the user can correct) and a cancellation as "Error: <message>", everything else as
// "Internal error".
#pragma once

#include "platform/xlf_oper.hpp"

#include <string>
#include <utility>

namespace calyndra::addin {

// The cell text for the exception currently being handled; call only inside a catch block.
std::string currentExceptionText() noexcept;

// Runs a worksheet function's body and returns its result, or, when it throws anything,
// the text of currentExceptionText(): a failed call shows one text, never a partial table.
template <typename Body>
platform::XlfOper guardWorksheetCall(Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return platform::XlfOper::text(currentExceptionText());
    }
}

}  // namespace calyndra::addin
