// How the tool reads one typed-in value, in a sheet cell or a formula, the way a
// spreadsheet does: a number, TRUE or FALSE, or an error literal such as #N/A.
#pragma once

#include "platform/xlf_oper.hpp"

#include <optional>
#include <string_view>

namespace calyndra::cli {

// The value when the whole text, spaces and tabs around it aside, is a finite decimal
// number ("2.5", "-4", "+4", ".5", "1e3"); nothing otherwise ("1,5", "nan", "12 kg").
std::optional<double> numberLiteral(std::string_view text);

// TRUE or FALSE in any letter case, spaces and tabs around it aside.
std::optional<bool> logicalLiteral(std::string_view text);

// One of #NULL!, #DIV/0!, #VALUE!, #REF!, #NAME?, #NUM!, #N/A, in any letter case.
std::optional<platform::XlErrorCode> errorLiteral(std::string_view text);

// `text` without the spaces and tabs around it.
std::string_view trimBlanks(std::string_view text);

}  // namespace calyndra::cli
