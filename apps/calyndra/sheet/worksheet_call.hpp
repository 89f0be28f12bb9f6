// Calling a worksheet function by its name through its registration record, as the
// spreadsheet does, so that the tool shows exactly the function's numbers and messages.
#pragma once

#include "platform/registration.hpp"
#include "platform/xlf_oper.hpp"

#include <string_view>
#include <vector>

namespace calyndra::cli {

// The record of vantorelCSM or vantorelMLR, matched without regard to case. Throws
// CommandError naming the known functions for any other name.
const platform::ExcelFunctionRegistration& findWorksheetFunction(std::string_view name);

// The function's result for the arguments (omitted trailing ones passed as missing).
// Throws CommandError when the function cannot be called with them (too many arguments,
// or a function this build does not provide).
platform::XlfOper callWorksheetFunction(const platform::ExcelFunctionRegistration& record,
                                        std::vector<platform::XlfOper> arguments);

// A result that is not an array is an error text of the function ("Error: ...",
// "Internal error", or one of its messages without the prefix).
inline bool isErrorResult(const platform::XlfOper& result) { return !result.isArray(); }

}  // namespace calyndra::cli
