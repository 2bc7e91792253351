/*
 * Splits a subcommand's arguments into operands and recognised options. Each option is checked
 * against the spec table it is given and kept with its value in the order met. The constructor
 * does all the parsing and throws UsageError at the first bad argument; Has, Value and Values only
 * search the recorded pairs afterwards. TakeOperands then checks that a command got exactly the
 * operands it expects.
 */
#include "tool/CommandLine.h"

#include <algorithm>

namespace dpk {
namespace {

// Matches the exact spelling against a spec's name or its non-empty alias; the first match in
// table order wins, and null means the option is unknown.
const OptionSpec* Find(std::span<const OptionSpec> options, std::string_view spelling) {
    const auto found = std::find_if(options.begin(), options.end(), [&](const OptionSpec& option) {
        return option.name == spelling || (!option.alias.empty() && option.alias == spelling);
    });
    return found != options.end() ? &*found : nullptr;
}

}  // namespace

CommandLine::CommandLine(const Arguments& arguments, std::span<const OptionSpec> options) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Everything after "--", a lone "-", and any argument not starting with '-' is an operand,
        // kept in order.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands_.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Only a long option splits at '=': "--level=9" gives spelling "--level" and value "9",
        // while "-L=de" keeps the whole argument as its spelling and, when that lookup fails,
        // yields option "-L" with value "=de" below.
        const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
        const std::string spelling = argument.substr(0, equals);
        const OptionSpec* option = Find(options, spelling);
        std::optional<std::string> value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (option == nullptr && argument[1] != '-') {
            // "-Lde": a one-letter option with its value attached.
            option = Find(options, argument.substr(0, 2));
            if (option != nullptr && option->takesValue) {
                value = argument.substr(2);
            } else {
                option = nullptr;
            }
        }
        if (option == nullptr) {
            throw UsageError{"unknown option '" + spelling + "'"};
        }
        if (!option->takesValue) {
            if (value) {
                throw UsageError{std::string(option->name) + " takes no value"};
            }
            // The spec's name is stored, not the spelling typed, so "--output=f" is later found by
            // Has("-o").
            given_.emplace_back(option->name, std::string());
            continue;
        }
        if (!value) {
            if (i + 1 == arguments.size()) {
                throw UsageError{spelling + " needs a value"};
            }
            // The next argument is taken as the value whatever it looks like, even "--" or another
            // option.
            value = arguments[++i];
        }
        given_.emplace_back(option->name, *value);
    }
}

bool CommandLine::Has(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(), [&](const auto& option) { return option.first == name; });
}

std::optional<std::string> CommandLine::Value(std::string_view name) const {
    const std::vector<std::string> values = Values(name);
    return values.empty() ? std::nullopt : std::optional<std::string>(values.back());
}

std::vector<std::string> CommandLine::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [option, value] : given_) {
        if (option == name) {
            values.push_back(value);
        }
    }
    return values;
}

std::vector<std::string> TakeOperands(const CommandLine& line, std::size_t count, const std::string& command,
                                      const std::string& names) {
    const std::vector<std::string>& operands = line.Operands();
    if (operands.size() != count) {
        throw UsageError{command + " needs " + names};
    }
    if (std::find(operands.begin(), operands.end(), std::string()) != operands.end()) {
        throw UsageError{command + " needs " + names + "; an empty argument names nothing"};
    }
    return operands;
}

}  // namespace dpk
