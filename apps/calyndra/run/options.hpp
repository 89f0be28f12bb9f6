// The command line of one subcommand, parsed and explained from one table: --name VALUE
// or --name=VALUE, flags without a value, positional arguments, and "--" to end the
// options; and the text of 'calyndra <command> --help', written from the same options.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calyndra::cli {

// A value of an option that the help explains on a line of its own: "--format csv".
struct OptionChoice {
    std::string value;
    std::string help;
};

// One option, as the parser accepts it and as the help shows it. The tables name only the
// members they set; the `{}` initializers keep -Wmissing-field-initializers quiet on them.
struct KnownOption {
    std::string name{};      // with its dashes: "--conf"
    std::string argument{};  // what the value is, as the help names it: "C"; empty for a flag such as --no-mma
    // What the option does; lines after the first (separated by '\n') are indented under it.
    std::string help{};
    // The values the help explains one by one instead of `help`; the synopsis shows them
    // as the argument, "csv|table|json".
    std::vector<OptionChoice> choices{};
    // The argument as the synopsis shows it, where that says more than `argument`: "FILE.svg".
    std::string synopsisArgument{};
    std::string shortName{};  // "-v", or empty

    bool takesValue() const { return !argument.empty() || !choices.empty(); }
};

// A subcommand's command line and its help: "usage: calyndra <name> <operands> [<option>
// <argument>]...", the description, one line or more for each option, the note on them,
// --verbose, and the exit status. --verbose/-v and --help/-h are known to every command
// beside `options`; the help lists --verbose when `verboseHelp` says what it does.
struct CommandSyntax {
    std::string name{};      // "csm"
    std::string operands{};  // the positional arguments as the synopsis names them: "DATA.csv"
    // The refusal of a command line with another number of positional arguments than
    // `operands` names.
    std::string operandsRefusal{};
    std::vector<KnownOption> options{};
    // The texts are lines separated by '\n', with none after the last.
    std::string description{};  // paragraphs
    std::string optionsNote{};  // lines under the options, indented as their help
    std::string verboseHelp{};
    std::string exitStatus{};  // the closing paragraph
};

// The text of 'calyndra <command> --help'.
void writeHelp(std::ostream& out, const CommandSyntax& syntax);

class ParsedOptions {
public:
    std::vector<std::string> positional;

    bool has(std::string_view name) const { return values_.contains(std::string(name)); }
    // The value of an option that takes one, if it was given.
    std::optional<std::string> value(std::string_view name) const;

    void set(const std::string& name, std::string value) { values_[name] = std::move(value); }

private:
    std::map<std::string, std::string> values_;
};

// Throws CommandError "<command>: ..." for an unknown option, a missing value, a value
// given to a flag, or an option given twice.
ParsedOptions parseOptions(const std::vector<std::string>& args, const CommandSyntax& syntax);

// A command's arguments as every command reads them: parsed as above; with --help, the
// help written to standard output and nothing returned; otherwise CommandError
// `operandsRefusal` unless there are as many positional arguments as `operands` names.
std::optional<ParsedOptions> parseCommand(const std::vector<std::string>& args, const CommandSyntax& syntax);

// A finite decimal number, or CommandError "<option> needs a number, not '<value>'".
double numberOption(const std::string& option, const std::string& value);

// A whole number from 0 to 2^64 - 1, written with digits ("42") or as any number literal
// with a whole value ("1e3"); CommandError "<option> needs a number, not '<value>'" or
// "<option> needs a whole number from 0 to 18446744073709551615, not '<value>'" otherwise.
std::uint64_t unsignedOption(const std::string& option, const std::string& value);

// A whole number from `lowest` to `highest`; CommandError "<option> needs a whole number
// from <lowest> to <highest>, not '<value>'" otherwise.
std::size_t wholeNumberOption(const std::string& option, const std::string& value, double lowest, double highest);

// "2030,2035" as numbers; CommandError for an empty list or a part that is not a number.
std::vector<double> numberListOption(const std::string& option, const std::string& value);

}  // namespace calyndra::cli
