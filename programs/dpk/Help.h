#pragma once
// The commands dpk offers: each command's name and help bound to its entry
// point in the tool library.
#include "tool/CommandLine.h"

#include <span>
#include <string_view>

namespace dpk {

struct Command {
    std::string_view name;
    std::string_view synopsis;  // the arguments, after "dpk NAME"
    std::string_view help;      // what the command does, its options and its exit status
    std::span<const OptionSpec> options;
    // Runs on the parsed arguments after the command's name; may throw
    // UsageError.
    int (*run)(const CommandLine& line);
};

// In the order the usage lists them.
extern const std::span<const Command> kCommands;

}  // namespace dpk
