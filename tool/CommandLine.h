#pragma once
// The command line of a subcommand, parsed against the options it takes:
// options and operands in any order, "--" ends the options, an option's value
// follows it as the next argument, after '=' ("--level=9") or, for an
// option of one letter, at once ("-Lde").
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dpk {

using Arguments = std::vector<std::string>;

struct OptionSpec {
    std::string_view name;   // as the help names it: "--json", "-L"
    std::string_view alias;  // another spelling ("--output" for "-o"), or empty
    bool takesValue = false;
};

// What is wrong with a command line. Reported with status 2, and with a
// pointer to the command's help when `pointToHelp`.
struct UsageError {
    std::string message;
    bool pointToHelp = true;
};

class CommandLine {
public:
    // Throws UsageError for an unknown option or one without its value.
    CommandLine(const Arguments& arguments, std::span<const OptionSpec> options);

    bool Has(std::string_view name) const;
    // The value given last, or none.
    std::optional<std::string> Value(std::string_view name) const;
    // Every value, in the order given.
    std::vector<std::string> Values(std::string_view name) const;
    const std::vector<std::string>& Operands() const { return operands_; }

private:
    std::vector<std::pair<std::string_view, std::string>> given_;  // option name, value
    std::vector<std::string> operands_;
};

// The operands of a command that takes exactly `names` (for the message:
// "a kit and a directory"); throws UsageError otherwise, or for an empty one.
std::vector<std::string> TakeOperands(const CommandLine& line, std::size_t count, const std::string& command,
                                      const std::string& names);

}  // namespace dpk
