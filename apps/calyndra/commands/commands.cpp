/*
 * Turns the program's argument list into one subcommand call and writes the general help. A single
 * table of names, operands, descriptions and handlers serves both jobs, so a row added there is
 * dispatched and listed at once. Control enters with the command name first; help and version
 * requests are answered before the table is searched, and the handler found gets the remaining
 * arguments and supplies the exit status. A missing or unknown command leaves as a CommandError.
 * The handler that lists worksheet functions is here too and reads their registration records.
 */
#include "commands/commands.hpp"

#include "commands/command_syntax.hpp"
#include "run/command_error.hpp"
#include "run/options.hpp"

#include "addin/registration.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace calyndra::cli {

namespace {

constexpr const char* kVersion = "calyndra 0.1.0";

// One row per command: what dispatch runs and what the usage lists.
struct Command {
    // Matched whole and case-sensitively against the first argument.
    const char* name;
    // Must not be null, since writeUsage reads its first character to decide on the separating
    // space.
    const char* operands;                  // after the name in the usage, "" for none
    // Needs at least one line: the name is printed along with a description line, so an empty list
    // would drop the command from the usage.
    std::vector<const char*> description;  // the usage's lines for it
    int (*run)(const std::vector<std::string>& args);
};

// Built on the first call and shared afterwards; the row order is the order of the usage.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"eval", "SHEET.csv FORMULA", {"evaluate one worksheet formula against a CSV sheet"}, runEval},
        {"csm", "DATA.csv [options]", {"fit the Markov model to a data file and report"}, runCsm},
        {"mlr", "DATA.csv [options]", {"fit the logistic regression to a data file and report"}, runMlr},
        {"compare",
         "DATA.csv [options]",
         {"backtest the Markov models and the regression on a data",
          "file and rank them by how well they extrapolated it"},
         runCompare},
        {"functions", "", {"list the worksheet functions and their arguments"}, runFunctions},
        {"calibrate",
         "[options]",
         {"the calibration study: how often the bounds hold the truth", "on series drawn from known chains"},
         runCalibrate},
    };
    return table;
}

// Where the commands' descriptions start; a longer name and operands put it on a line of
// its own.
constexpr std::size_t kDescriptionColumn = 26;

constexpr const char* kUsageIntroduction =
    "usage: calyndra <command> [options]\n"
    "\n"
    "Fits how a population spreads over a few categories to repeated survey shares and\n"
    "extrapolates it with confidence bounds, through the worksheet functions vantorelCSM\n"
    "(cross-sectional Markov model) and vantorelMLR (multinomial logistic regression).\n"
    "\n"
    "commands:\n";

constexpr const char* kUsageEnd =
    "\n"
    "  -h, --help              this text; 'calyndra <command> --help' for a command\n"
    "  --version               the version\n"
    "  -v, --verbose           (any command) log every record, not only warnings\n"
    "\n"
    "Exit status: 0 done; 1 the function returned an error text, printed as the result\n"
    "(compare: no model could be ranked); 2 the command could not run (bad file, formula\n"
    "or option); 130 interrupted (Ctrl-C).\n";

}  // namespace

void writeUsage(std::ostream& out) {
    out << kUsageIntroduction;
    for (const Command& command : commands()) {
        std::string entry = std::string("  ") + command.name + (*command.operands ? " " : "") + command.operands;
        for (const char* line : command.description) {
            // Two spaces must remain before the description. "  eval SHEET.csv FORMULA" is 24
            // characters, and 24 + 2 just fits the 26; "  compare DATA.csv [options]" is 28 and
            // gets its own line.
            if (entry.size() + 2 > kDescriptionColumn) {
                out << entry << "\n";
                entry.clear();
            }
            // After a clear this pads an empty string, which indents continuation lines to the
            // same column.
            entry.resize(kDescriptionColumn, ' ');
            out << entry << line << "\n";
            entry.clear();
        }
    }
    out << kUsageEnd;
}

int runFunctions(const std::vector<std::string>& args) {
    // No parsed options means there is nothing left to run, which counts as success.
    if (!parseCommand(args, functionsSyntax())) {
        return kExitSuccess;
    }
    bool first = true;
    for (const auto& record : addin::worksheetFunctionRegistrations()) {
        std::cout << (first ? "" : "\n") << record.excelName << " (category " << record.category << ")\n  "
                  << record.helpText << "\n";
        first = false;
        for (std::size_t i = 0; i < record.arguments.size(); ++i) {
            const auto& argument = record.arguments[i];
            std::cout << "  " << i + 1 << ". " << argument.name << ": " << argument.helpText << "\n";
        }
    }
    return kExitSuccess;
}

int runCalyndra(const std::vector<std::string>& args) {
    if (args.empty()) {
        throw CommandError("no command given; see 'calyndra --help'");
    }
    const std::string& command = args[0];
    // Relies on the empty check above, as begin() + 1 needs an element to step over.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        writeUsage(std::cout);
        return kExitSuccess;
    }
    if (command == "--version") {
        std::cout << kVersion << "\n";
        return kExitSuccess;
    }
    for (const Command& c : commands()) {
        if (command == c.name) {
            return c.run(rest);
        }
    }
    throw CommandError("unknown command '" + command + "'; see 'calyndra --help'");
}

}  // namespace calyndra::cli
