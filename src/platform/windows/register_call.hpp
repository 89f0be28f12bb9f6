// What the host's register call receives for one registration record: the arguments in the
// host's order and the type text derived from the record's argument types and flags.
#pragma once

#include "platform/registration.hpp"
#include "platform/xlf_oper.hpp"

#include <string>
#include <vector>

namespace calyndra::platform {

// The host's longest text in a register call.
inline constexpr std::size_t kMaxRegisterTextLength = 255;

// "Q" (a value passed and returned by value) for the result and each "XLF_OPER" argument,
// then "!" if volatile, "#" if macro-sheet equivalent, "$" if thread-safe, "&" if
// cluster-safe. Throws std::invalid_argument for another argument or return type and for
// an asynchronous record, which this binding cannot serve.
std::string registerTypeText(const ExcelFunctionRegistration& record);

// The module path, exported name, type text, Excel name, argument names joined by ",",
// macro type 1 (a worksheet function), category, no shortcut (missing), the help topic,
// the function help, then one help text per argument. Throws std::invalid_argument when a
// text is longer than the host accepts or there are more arguments than a call can carry.
std::vector<XlfOper> registerArguments(const ExcelFunctionRegistration& record, const std::string& modulePath);

}  // namespace calyndra::platform
