// The options of one subcommand: --name VALUE or --name=VALUE, flags without a value,
// positional arguments, and "--" to end the options.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calyndra::cli {

struct KnownOption {
    KnownOption(std::string longName, bool withValue = true, std::string shortForm = {})
        : name(std::move(longName)), takesValue(withValue), shortName(std::move(shortForm)) {}

    std::string name;       // with its dashes: "--conf"
    bool takesValue;        // false for a flag such as --no-mma
    std::string shortName;  // "-v", or empty
};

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
// given to a flag, or an option given twice. --verbose/-v and --help/-h are known to
// every command.
ParsedOptions parseOptions(const std::vector<std::string>& args, const std::vector<KnownOption>& accepted,
                           const std::string& command);

// A finite decimal number, or CommandError "<option> needs a number, not '<value>'".
double numberOption(const std::string& option, const std::string& value);

// A whole number from 0 to 2^64 - 1, written with digits ("42") or as any number literal
// with a whole value ("1e3"); CommandError "<option> needs a number, not '<value>'" or
// "<option> needs a whole number from 0 to 18446744073709551615, not '<value>'" otherwise.
std::uint64_t unsignedOption(const std::string& option, const std::string& value);

// "2030,2035" as numbers; CommandError for an empty list or a part that is not a number.
std::vector<double> numberListOption(const std::string& option, const std::string& value);

}  // namespace calyndra::cli
