#include "command_error.hpp"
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

namespace {

constexpr const char* kEvalUsage =
    "usage: calyndra eval SHEET.csv FORMULA [--format csv|table|json]\n"
    "\n"
    "Evaluates one worksheet formula, such as '=vantorelCSM(A2:A16,B2:D16,E2:E16,10)',\n"
    "against a CSV file taken as a sheet, and prints the array the function returns.\n"
    "\n"
    "The sheet: A1 is the first field of the first line. A field that reads wholly as a\n"
    "number is a number, TRUE/FALSE a logical, #N/A, #VALUE! etc. an error value, an empty\n"
    "field an empty cell, anything else text; short lines end in empty cells. Lines that\n"
    "start with '#' are comments and skipped, unless their first field is an error value.\n"
    "\n"
    "The formula calls vantorelCSM or vantorelMLR (any letter case, '=' optional) with\n"
    "cells (B7, $B$7) or ranges (A2:A16), numbers, TRUE/FALSE, \"texts\", error values,\n"
    "array constants ({2030,2035}) or omitted arguments (,,). A range holds at most\n"
    "1048576 cells; cells beyond the data are empty, as in a spreadsheet. The CSV file\n"
    "is the only sheet, so references name no sheet (A2, not Sheet1!A2). The file may\n"
    "hold at most 64 MiB.\n"
    "\n"
    "  --format csv    CSV, numbers in full (round-trip) precision (default)\n"
    "  --format table  aligned columns, numbers rounded to 6 significant digits\n"
    "  --format json   an array of rows\n"
    "  -v, --verbose   log every record on standard error, not only warnings\n"
    "\n"
    "Exit status: 0 done; 1 the function returned an error text (printed as the result);\n"
    "2 the command could not run (bad file, formula or option).\n";

}  // namespace

int runEval(const std::vector<std::string>& args) {
    const ParsedOptions options = parseOptions(args, {{"--format"}}, "eval");
    if (options.has("--help")) {
        std::cout << kEvalUsage;
        return kExitSuccess;
    }
    if (options.positional.size() != 2) {
        throw CommandError("eval: needs a sheet file and a formula; see 'calyndra eval --help'");
    }
    const OutputFormat format = parseOutputFormat(options.value("--format").value_or("csv"));
    const std::string& path = options.positional[0];
    const Formula formula = parseFormula(options.positional[1]);
    const auto& function = findWorksheetFunction(formula.functionName);
    const Sheet sheet = Sheet::fromCsv(parseCsv(readTextFile(path), path), path);
    std::vector<platform::XlfOper> arguments = argumentValues(formula, sheet);

    const Session session(options.has("--verbose"));
    const platform::XlfOper result = callWorksheetFunction(function, std::move(arguments));
    writeResult(std::cout, result, format);
    return isErrorResult(result) ? kExitWorksheetError : kExitSuccess;
}

}  // namespace calyndra::cli
