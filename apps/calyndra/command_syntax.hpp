// The command line of each subcommand: its operands, its options and their help, in one
// table that both the parser and 'calyndra <command> --help' read (options.hpp).
#pragma once

#include "options.hpp"

namespace calyndra::cli {

CommandSyntax evalSyntax();
CommandSyntax csmSyntax();
CommandSyntax mlrSyntax();
CommandSyntax compareSyntax();
CommandSyntax functionsSyntax();

}  // namespace calyndra::cli
