/*
 * Evaluates one worksheet formula against one CSV sheet: the formula's function name picks the
 * function, the sheet supplies the argument values, and the result goes to standard output in the
 * format asked for.
 */
#include "command_error.hpp"
#include "command_syntax.hpp"
#include "commands.hpp"
#include "csv_reader.hpp"
#include "formula.hpp"
#include "options.hpp"
#include "output_format.hpp"
#include "session.hpp"
#include "sheet.hpp"
#include "worksheet_call.hpp"

#include <iostream>

namespace calyndra::cli {

int runEval(const std::vector<std::string>& args) {
    const std::optional<ParsedOptions> parsed = parseCommand(args, evalSyntax());
    if (!parsed) {
        return kExitSuccess;
    }
    const ParsedOptions& options = *parsed;
    const OutputFormat format = parseOutputFormat(options.value("--format").value_or("csv"));
    const std::string& path = options.positional[0];
    const Formula formula = parseFormula(options.positional[1]);
    const auto& function = findWorksheetFunction(formula.functionName);
    const Sheet sheet = Sheet::fromCsv(readUtf8File(path), path);
    std::vector<platform::XlfOper> arguments = argumentValues(formula, sheet);

    const Session session(options.has("--verbose"));
    const platform::XlfOper result = callWorksheetFunction(function, std::move(arguments));
    writeResult(std::cout, result, format);
    // The result is written first even when it is an error value; the exit status then tells a
    // script that the worksheet function gave an error.
    return isErrorResult(result) ? kExitWorksheetError : kExitSuccess;
}

}  // namespace calyndra::cli
