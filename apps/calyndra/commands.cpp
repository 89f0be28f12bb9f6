/*
 * Chooses the subcommand from the first argument and hands it the remaining ones; the value it
 * returns is the exit status. Help, version and the function list are answered here, the list
 * straight from the registration records. A command line that cannot be run leaves as a
 * CommandError instead of a status.
 */
#include "commands.hpp"

#include "command_error.hpp"
#include "command_syntax.hpp"
#include "options.hpp"

#include "addin/registration.hpp"

#include <iostream>

namespace calyndra::cli {

namespace {

constexpr const char* kVersion = "calyndra 0.1.0";

// Written by hand, apart from the dispatch in runCalyndra: a command added or renamed there needs
// its line here too.
constexpr const char* kUsage =
    "usage: calyndra <command> [options]\n"
    "\n"
    "Fits how a population spreads over a few categories to repeated survey shares and\n"
    "extrapolates it with confidence bounds, through the worksheet functions vantorelCSM\n"
    "(cross-sectional Markov model) and vantorelMLR (multinomial logistic regression).\n"
    "\n"
    "commands:\n"
    "  eval SHEET.csv FORMULA  evaluate one worksheet formula against a CSV sheet\n"
    "  csm DATA.csv [options]  fit the Markov model to a data file and report\n"
    "  mlr DATA.csv [options]  fit the logistic regression to a data file and report\n"
    "  compare DATA.csv [options]\n"
    "                          backtest the Markov models and the regression on a data\n"
    "                          file and rank them by how well they extrapolated it\n"
    "  functions               list the worksheet functions and their arguments\n"
    "  calibrate [options]     the calibration study: how often the bounds hold the truth\n"
    "                          on series drawn from known chains\n"
    "\n"
    "  -h, --help              this text; 'calyndra <command> --help' for a command\n"
    "  --version               the version\n"
    "  -v, --verbose           (any command) log every record, not only warnings\n"
    "\n"
    "Exit status: 0 done; 1 the function returned an error text, printed as the result\n"
    "(compare: no model could be ranked); 2 the command could not run (bad file, formula\n"
    "or option); 130 interrupted (Ctrl-C).\n";

}  // namespace

void writeUsage(std::ostream& out) { out << kUsage; }

// A false result from parseCommand ends the command successfully with no list printed. Otherwise
// each record gives a heading, its help text and its arguments, numbered from 1.
int runFunctions(const std::vector<std::string>& args) {
    if (!parseCommand(args, functionsSyntax())) {
        return kExitSuccess;
    }
    // Puts the blank line before every record but the first, so the list neither starts nor ends
    // with one.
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
    // The command has to come first: "csm -v" reaches runCsm with -v in rest, while "-v csm" is
    // refused as an unknown command.
    const std::string& command = args[0];
    // Safe to start at begin() + 1 because args is not empty here; a command given alone gets an
    // empty vector.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return kExitSuccess;
    }
    if (command == "--version") {
        std::cout << kVersion << "\n";
        return kExitSuccess;
    }
    if (command == "eval") {
        return runEval(rest);
    }
    if (command == "csm") {
        return runCsm(rest);
    }
    if (command == "mlr") {
        return runMlr(rest);
    }
    if (command == "compare") {
        return runCompare(rest);
    }
    if (command == "calibrate") {
        return runCalibrate(rest);
    }
    if (command == "functions") {
        return runFunctions(rest);
    }
    throw CommandError("unknown command '" + command + "'; see 'calyndra --help'");
}

}  // namespace calyndra::cli
