// The `calyndra eval` path: a formula and a CSV sheet, through the functions the command
// uses (parseFormula, decodeText, Sheet, argumentValues, callWorksheetFunction, writeResult).
// The input is split at its first line break or NUL byte: the formula
// before it, the sheet after it. The command's answers for bad input are CommandError;
// any other exception, "Internal error", a sanitizer report or a crash is a finding.
#include "harness.hpp"

#include "input/text_encoding.hpp"
#include "report/output_format.hpp"
#include "run/command_error.hpp"
#include "run/console.hpp"
#include "sheet/cli_host.hpp"
#include "sheet/formula.hpp"
#include "sheet/sheet.hpp"
#include "sheet/worksheet_call.hpp"

#include "numerics/parallel_for.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace calyndra;
using namespace calyndra::cli;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    numerics::setWorkerThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find_first_of(std::string_view("\n\0", 2));
    const std::string_view formulaText = input.substr(0, cut);
    const std::string_view csvText = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const std::string source = "sheet.csv";
    try {
        const Formula formula = parseFormula(formulaText);
        const auto& function = findWorksheetFunction(formula.functionName);
        const Sheet sheet = Sheet::fromCsv(decodeText(std::string(csvText), source).text, source);
        std::vector<platform::XlfOper> arguments = argumentValues(formula, sheet);
        if (!fuzz::withinLimits(function.excelName, arguments)) {
            return 0;
        }

        // The command's session, with standard error replaced by a string.
        std::ostringstream err;
        platform::XlfOper result;
        {
            Console console(err, false);
            ConsoleLogging logging(console, false);
            CliHost host(console, false);
            CurrentHostScope hostScope(host);
            result = callWorksheetFunction(function, std::move(arguments));
        }
        fuzz::checkResult(result);
        for (const OutputFormat format : {OutputFormat::Csv, OutputFormat::Table, OutputFormat::Json}) {
            std::ostringstream out;
            writeResult(out, result, format);
        }
    } catch (const CommandError&) {
        // The command's own refusal, printed as one line with status 2.
    } catch (const std::exception& e) {
        fuzz::finding(std::string("eval ended in an exception other than CommandError: ") + e.what());
    }
    return 0;
}
