// The command line of each subcommand: its operands, its options and their help, in one
// table that both the parser and 'calyndra <command> --help' read (options.hpp).
#pragma once

#include "run/options.hpp"

namespace calyndra::cli {

CommandSyntax evalSyntax();
CommandSyntax csmSyntax();
CommandSyntax mlrSyntax();
CommandSyntax compareSyntax();
CommandSyntax functionsSyntax();
CommandSyntax calibrateSyntax();

// The calibration study's series per scenario and bootstrap replicates when not given, and
// the most series it takes.
inline constexpr std::uint64_t kDefaultStudySeries = 200;
inline constexpr std::uint64_t kDefaultStudyReplicates = 200;
inline constexpr double kMaxStudySeries = 10000;

}  // namespace calyndra::cli
