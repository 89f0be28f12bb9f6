/*
 * Evaluates one worksheet formula against a CSV file read as a sheet, settling format, formula,
 * function and arguments before the session opens and the call is made.
 */
#include "commands/command_syntax.hpp"
#include "commands/commands.hpp"
#include "input/csv_reader.hpp"
#include "report/output_format.hpp"
#include "run/command_error.hpp"
#include "run/options.hpp"
#include "run/session.hpp"
#include "sheet/formula.hpp"
#include "sheet/sheet.hpp"
#include "sheet/worksheet_call.hpp"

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
    // Not const, because the call below moves the arguments out; they must not be read after it.
    std::vector<platform::XlfOper> arguments = argumentValues(formula, sheet);

    // A named object, so it lives until the return and spans both the call and the writing of its
    // result.
    const Session session(options.has("--verbose"));
    const platform::XlfOper result = callWorksheetFunction(function, std::move(arguments));
    writeResult(std::cout, result, format);
    // An error result has still been written like any other; the exit status tells a script about
    // it.
    return isErrorResult(result) ? kExitWorksheetError : kExitSuccess;
}

}  // namespace calyndra::cli
