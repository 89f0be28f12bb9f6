// The worksheet formulas `calyndra eval` understands: one call of a worksheet function,
// =NAME(arg, ...), whose arguments are cell references or ranges, numbers, TRUE/FALSE,
// "texts", error literals such as #N/A, array constants such as {2030,2035}, or omitted.
#pragma once

#include "sheet/cell_reference.hpp"

#include "platform/xlf_oper.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace calyndra::cli {

class Sheet;

struct OmittedArgument {};

// A constant as the function receives it, or a reference the sheet resolves.
using FormulaArgument = std::variant<OmittedArgument, platform::XlfOper, CellRange>;

struct Formula {
    std::string functionName;  // as written; the registry matches it without regard to case
    std::vector<FormulaArgument> arguments;
};

// The leading '=' and blanks between tokens are optional. Throws CommandError "malformed
// formula at column <n>: <what>" for anything else, including operators and nested calls,
// which this tool does not evaluate.
Formula parseFormula(std::string_view text);

// The worksheet values of the arguments in order: an omitted one as a missing argument,
// a reference as the sheet passes it (Sheet::valueOf). Throws CommandError, before any is
// built, when the sheet with them would exceed its memory budget (Sheet::checkBudget).
std::vector<platform::XlfOper> argumentValues(const Formula& formula, const Sheet& sheet);

}  // namespace calyndra::cli
