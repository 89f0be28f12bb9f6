/*
 * Splits a subcommand's arguments into options and positionals, and converts option values to
 * numbers. parseOptions checks the arguments against the accepted options and stores each value as
 * text under the option's long name. The number functions know nothing of that parse: they take an
 * option's name, used only in messages, and its text. Input that does not fit throws CommandError.
 */
#include "options.hpp"

#include "cell_literals.hpp"
#include "command_error.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace calyndra::cli {

// A flag that was given yields an empty string, not nothing, since parseOptions stores "" for it.
std::optional<std::string> ParsedOptions::value(std::string_view name) const {
    const auto found = values_.find(std::string(name));
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

ParsedOptions parseOptions(const std::vector<std::string>& args, const std::vector<KnownOption>& accepted,
                           const std::string& command) {
    std::vector<KnownOption> known = accepted;
    known.push_back({"--verbose", false, "-v"});
    known.push_back({"--help", false, "-h"});
    const std::string seeHelp = "; see 'calyndra " + command + " --help'";

    ParsedOptions parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are positional, and so is everything after "--", even a
        // second "--".
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        // Without '=' the whole argument is the name. Only the first '=' splits, so "--conf=a=b"
        // has the value "a=b".
        const std::string name = arg.substr(0, equals);
        const auto match = std::ranges::find_if(known, [&](const KnownOption& s) {
            return s.name == name || (!s.shortName.empty() && s.shortName == name);
        });
        if (match == known.end()) {
            throw CommandError(command + ": unknown option '" + name + "'" + seeHelp);
        }
        // Looks up the long name, so "-v --verbose" also counts as given twice.
        if (parsed.has(match->name)) {
            throw CommandError(command + ": " + match->name + " is given twice");
        }
        if (!match->takesValue) {
            if (equals != std::string::npos) {
                throw CommandError(command + ": " + match->name + " takes no value");
            }
            parsed.set(match->name, "");
        } else if (equals != std::string::npos) {
            parsed.set(match->name, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // Takes the next argument whatever it looks like, so a negative number can be a value;
            // the increment keeps the loop from reading it again.
            parsed.set(match->name, args[++i]);
        } else {
            throw CommandError(command + ": " + match->name + " needs a value" + seeHelp);
        }
    }
    return parsed;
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
    // std::from_chars accepts no leading plus sign.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::uint64_t whole = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, whole);
    // Digits are read as an integer first because a double cannot hold every whole number above
    // 2^53. "1e3" stops at the 'e' and goes on to the number literal below, as does an empty
    // value.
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
    // The checks above keep the number in range, without which this cast would be undefined.
    return static_cast<std::uint64_t>(number);
}

// Each pass reads up to the next comma: "2030,2035" gives "2030", then restarts at 5 for "2035"
// and returns as no comma is left.
std::vector<double> numberListOption(const std::string& option, const std::string& value) {
    std::vector<double> numbers;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto number = numberLiteral(part);
        if (!number) {
            throw CommandError(option + " needs numbers separated by commas, such as 2030,2035, not '" + value + "'");
        }
        numbers.push_back(*number);
        if (comma == std::string::npos) {
            return numbers;
        }
        // After a trailing comma this equals the size, which substr still accepts, giving an empty
        // last part.
        start = comma + 1;
    }
}

}  // namespace calyndra::cli
