// The subcommands of calyndra. Each takes the arguments after its name, prints its
// result to standard output and returns the exit status; a CommandError it throws
// ends the program with status 2.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace calyndra::cli {

int runEval(const std::vector<std::string>& args);
int runCsm(const std::vector<std::string>& args);
int runMlr(const std::vector<std::string>& args);
int runCompare(const std::vector<std::string>& args);
int runFunctions(const std::vector<std::string>& args);
int runCalibrate(const std::vector<std::string>& args);

// The whole program: the command name first, then its arguments (argv without argv[0]).
int runCalyndra(const std::vector<std::string>& args);

// The text of 'calyndra --help'.
void writeUsage(std::ostream& out);

}  // namespace calyndra::cli
