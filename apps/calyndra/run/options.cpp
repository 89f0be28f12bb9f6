/*
 * Parses a subcommand's arguments against a table of options and prints the help from the same
 * table. parseCommand has parseOptions collect the operands and the option values, then answers
 * --help, and only after that checks the number of operands, so help can be asked for without
 * them. A malformed option is refused even beside --help, because parsing comes first. Values stay
 * text, stored under the option's long name, until one of the number readers converts them; these
 * take the option's name to put in their refusals, which are thrown as CommandError.
 */
#include "run/options.hpp"

#include "input/cell_literals.hpp"
#include "report/output_format.hpp"
#include "run/command_error.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <system_error>

namespace calyndra::cli {

namespace {

// Known to every command beside its own options.
KnownOption verboseOption() { return {.name = "--verbose", .shortName = "-v"}; }
KnownOption helpOption() { return {.name = "--help", .shortName = "-h"}; }

// The synopsis breaks to fit 90 columns, the width the rest of the help is written to.
constexpr std::size_t kHelpWidth = 90;
// Where the help of an option starts: after two spaces, 14 columns for the option and two
// spaces; a longer option pushes its first line to the right.
constexpr std::size_t kHelpColumn = 18;

// The value as the synopsis names it: "FILE.svg", "csv|table|json", "C".
std::string synopsisArgument(const KnownOption& option) {
    // An explicit synopsis text wins over the joined choices, and these win over the plain
    // argument.
    if (!option.synopsisArgument.empty()) {
        return option.synopsisArgument;
    }
    std::string choices;
    for (const OptionChoice& choice : option.choices) {
        choices += (choices.empty() ? "" : "|") + choice.value;
    }
    return choices.empty() ? option.argument : choices;
}

// "usage: calyndra csm DATA.csv [--extrap T] ...", broken before an option that would
// pass kHelpWidth, the next line starting under the operands.
void writeSynopsis(std::ostream& out, const CommandSyntax& syntax) {
    std::string line = "usage: calyndra " + syntax.name;
    // "usage: calyndra csm" has 19 characters, so continuation lines start after 20 spaces, right
    // under the first operand.
    const std::string indent(line.size() + 1, ' ');
    std::vector<std::string> words;
    if (!syntax.operands.empty()) {
        // The operands go in as one word, so a line break cannot fall between them.
        words.push_back(syntax.operands);
    }
    for (const KnownOption& option : syntax.options) {
        const std::string argument = synopsisArgument(option);
        words.push_back("[" + option.name + (argument.empty() ? "" : " " + argument) + "]");
    }
    for (const std::string& word : words) {
        // The 1 counts the joining space; a line of exactly 90 columns still fits. A word is not
        // split, so one that is too long by itself runs past the limit.
        if (line.size() + 1 + word.size() > kHelpWidth) {
            out << line << '\n';
            line = indent + word;
        } else {
            line += " " + word;
        }
    }
    out << line << '\n';
}

// The lines of `text`, the first after `first` and the others after `indent`.
void writeLines(std::ostream& out, const std::string& first, const std::string& indent, std::string_view text) {
    // A pointer lets the prefix change after the first line without copying strings. Empty text
    // still writes one line, holding just the prefix.
    const std::string* prefix = &first;
    for (;;) {
        const std::size_t end = text.find('\n');
        out << *prefix << text.substr(0, end) << '\n';
        if (end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
        prefix = &indent;
    }
}

// "  --conf C        confidence level ...": the option ("-v, --verbose") with `argument`
// ("C", or a choice such as "csv"), then `help` from kHelpColumn on.
void writeOptionHelp(std::ostream& out, const KnownOption& option, const std::string& argument, std::string_view help) {
    std::string label = "  " + (option.shortName.empty() ? "" : option.shortName + ", ") + option.name +
                        (argument.empty() ? "" : " " + argument) + "  ";
    // "  --conf C  " has 12 characters and is padded to 18. The max matters for longer labels,
    // which resize would otherwise cut off.
    label.resize(std::max(label.size(), kHelpColumn), ' ');
    writeLines(out, label, std::string(kHelpColumn, ' '), help);
}

}  // namespace

void writeHelp(std::ostream& out, const CommandSyntax& syntax) {
    writeSynopsis(out, syntax);
    out << '\n' << syntax.description << '\n';
    if (!syntax.options.empty() || !syntax.verboseHelp.empty()) {
        out << '\n';
        for (const KnownOption& option : syntax.options) {
            // An option with choices gets a line for each choice instead, and its own help text is
            // not printed.
            if (option.choices.empty()) {
                writeOptionHelp(out, option, option.argument, option.help);
            }
            for (const OptionChoice& choice : option.choices) {
                writeOptionHelp(out, option, choice.value, choice.help);
            }
        }
        if (!syntax.optionsNote.empty()) {
            const std::string indent(kHelpColumn, ' ');
            writeLines(out, indent, indent, syntax.optionsNote);
        }
        if (!syntax.verboseHelp.empty()) {
            writeOptionHelp(out, verboseOption(), "", syntax.verboseHelp);
        }
    }
    if (!syntax.exitStatus.empty()) {
        out << '\n' << syntax.exitStatus << '\n';
    }
}

std::optional<std::string> ParsedOptions::value(std::string_view name) const {
    const auto found = values_.find(std::string(name));
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

ParsedOptions parseOptions(const std::vector<std::string>& args, const CommandSyntax& syntax) {
    const std::string& command = syntax.name;
    // A copy, so that the two common options can be added while the caller's table stays as it is.
    std::vector<KnownOption> known = syntax.options;
    known.push_back(verboseOption());
    known.push_back(helpOption());
    const std::string seeHelp = "; see 'calyndra " + command + " --help'";

    ParsedOptions parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" counts as an operand. An operand such as "-5" has to come after "--", or it
        // is looked up as an option.
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            parsed.positional.push_back(arg);
            continue;
        }
        // Just the first "--" is dropped; a later one is kept as an operand, because optionsEnded
        // is tested before this.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The split is at the first '=', so "--name=a=b" has the value "a=b". Without an '=',
        // substr takes the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const auto match = std::ranges::find_if(known, [&](const KnownOption& s) {
            return s.name == name || (!s.shortName.empty() && s.shortName == name);
        });
        if (match == known.end()) {
            throw CommandError(command + ": unknown option '" + name + "'" + seeHelp);
        }
        // Values are stored under the long name, so "-v --verbose" is also found to be given
        // twice.
        if (parsed.has(match->name)) {
            throw CommandError(command + ": " + match->name + " is given twice");
        }
        if (!match->takesValue()) {
            if (equals != std::string::npos) {
                throw CommandError(command + ": " + match->name + " takes no value");
            }
            // The empty value only marks the flag as present, which is what has looks for.
            parsed.set(match->name, "");
        } else if (equals != std::string::npos) {
            parsed.set(match->name, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so that a negative number can be
            // a value; "--help" in this place would be taken as a value too. The increment keeps
            // the loop from reading it again.
            parsed.set(match->name, args[++i]);
        } else {
            throw CommandError(command + ": " + match->name + " needs a value" + seeHelp);
        }
    }
    return parsed;
}

std::optional<ParsedOptions> parseCommand(const std::vector<std::string>& args, const CommandSyntax& syntax) {
    ParsedOptions options = parseOptions(args, syntax);
    if (options.has("--help")) {
        writeHelp(std::cout, syntax);
        return std::nullopt;
    }
    std::istringstream names(syntax.operands);
    // The operands are counted as words separated by blanks: "DATA.csv" makes one and an empty
    // text none. A name in the table must therefore not contain a space.
    const auto operands =
        std::distance(std::istream_iterator<std::string>(names), std::istream_iterator<std::string>());
    if (options.positional.size() != static_cast<std::size_t>(operands)) {
        throw CommandError(syntax.operandsRefusal);
    }
    return options;
}

double numberOption(const std::string& option, const std::string& value) {
    const auto number = numberLiteral(value);
    if (!number) {
        throw CommandError(option + " needs a number, not '" + value + "'");
    }
    return *number;
}

std::uint64_t unsignedOption(const std::string& option, const std::string& value) {
    const std::string wanted = option + " needs a whole number from 0 to " +
                               std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", not '" + value + "'";
    std::string_view digits = trimBlanks(value);
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::uint64_t whole = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, whole);
    // On overflow from_chars still moves past all the digits, so this test holds for both outcomes
    // below. Plain digits are returned without passing through a double, which could not hold
    // every whole number above 2^53 exactly.
    if (stop == end && !digits.empty()) {
        if (error == std::errc()) {
            return whole;
        }
        if (error == std::errc::result_out_of_range) {
            throw CommandError(wanted);
        }
    }
    // Not plain digits: a number literal such as "1e3" or "42.0" may still be whole.
    const double number = numberOption(option, value);
    // 2^64 is the first double past the range; every whole double below it converts exactly.
    if (number < 0 || number != std::trunc(number) || number >= 18446744073709551616.0) {
        throw CommandError(wanted);
    }
    // The checks above make this conversion well defined: "1e3" gives 1000, while "42.5" and "-1"
    // have been refused.
    return static_cast<std::uint64_t>(number);
}

std::vector<double> numberListOption(const std::string& option, const std::string& value) {
    std::vector<double> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        // For "2030,2035" the first part is "2030", the next search starts at 5, and the rest is
        // "2035". After a trailing comma, start equals the length, which substr allows, and the
        // last part is empty.
        const std::string part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto number = numberLiteral(part);
        if (!number) {
            throw CommandError(option + " needs numbers separated by commas, such as 2030,2035, not '" + value + "'");
        }
        numbers.push_back(*number);
        if (comma == std::string::npos) {
            return numbers;
        }
        start = comma + 1;
    }
}

std::size_t wholeNumberOption(const std::string& option, const std::string& value, double lowest, double highest) {
    const double number = numberOption(option, value);
    // Both bounds are allowed values. Callers must keep lowest at 0 or above and highest within
    // std::size_t, since the cast below is undefined for a double outside that type's range.
    if (number != std::trunc(number) || number < lowest || number > highest) {
        throw CommandError(option + " needs a whole number from " + shortestNumber(lowest) + " to " +
                           shortestNumber(highest) + ", not '" + value + "'");
    }
    return static_cast<std::size_t>(number);
}

}  // namespace calyndra::cli
