// dpk: makes and inspects distribution kits. One table of subcommands; a new
// subcommand is one more file and one more row.
#include "Commands.h"

#include <iostream>
#include <span>
#include <string>

namespace dpk {
namespace {

const Command* const kCommands[] = {&kPackCommand, &kListCommand, &kInstallCommand, &kRecoverCommand};

void PrintUsage() {
    std::cout << "Usage: dpk COMMAND [ARGUMENTS]\n"
                 "Makes, inspects and installs distribution kits of the template installer.\n\n"
                 "Commands:\n";
    for (const Command* command : kCommands) {
        std::cout << "  dpk " << command->name << ' ' << command->synopsis << '\n';
    }
    std::cout << "\n'dpk COMMAND --help' describes a command.\n"
                 "Exit status: 0 on success, 1 on failure, 2 for a wrong command line.\n";
}

void PrintHelp(const Command& command) {
    std::cout << "Usage: dpk " << command.name << ' ' << command.synopsis << "\n\n" << command.help;
}

const Command* Find(std::string_view name) {
    for (const Command* command : kCommands) {
        if (command->name == name) {
            return command;
        }
    }
    return nullptr;
}

bool IsHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

int Run(std::span<char*> arguments) {
    if (arguments.empty()) {
        return Report("no command given (try 'dpk --help')", kUsageError);
    }
    const std::string_view name = arguments[0];
    if (IsHelp(name) || name == "help") {
        const Command* command = arguments.size() > 1 ? Find(arguments[1]) : nullptr;
        command != nullptr ? PrintHelp(*command) : PrintUsage();
        return kSuccess;
    }
    const Command* command = Find(name);
    if (command == nullptr) {
        return Report("unknown command '" + std::string(name) + "' (try 'dpk --help')", kUsageError);
    }
    const Arguments rest(arguments.begin() + 1, arguments.end());
    for (const std::string& argument : rest) {
        if (IsHelp(argument)) {
            PrintHelp(*command);
            return kSuccess;
        }
    }
    return command->run(rest);
}

}  // namespace

int Report(const std::string& message, int status) {
    std::cerr << "dpk: " << message << '\n';
    return status;
}

}  // namespace dpk

int main(int argc, char** argv) {
    try {
        return dpk::Run(std::span<char*>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const std::exception& error) {
        return dpk::Report(error.what(), dpk::kFailure);
    }
}
