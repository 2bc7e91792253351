// dpk: makes, inspects, verifies and installs distribution kits. One table
// of subcommands; a new subcommand is one more entry point in the tool
// library and one more row.
#include "Help.h"
#include "tool/Report.h"

#include <iostream>
#include <span>
#include <string_view>
#include <string>

namespace dpk {
namespace {

void PrintUsage() {
    std::cout << "Usage: dpk COMMAND [ARGUMENTS]\n"
                 "Makes, inspects, verifies and installs distribution kits of the template installer.\n\n"
                 "Commands:\n";
    // One line per row of kCommands; help and --version are handled by Run and are listed by hand
    // below.
    for (const Command& command : kCommands) {
        std::cout << "  dpk " << command.name << ' ' << command.synopsis << '\n';
    }
    std::cout << "  dpk help [COMMAND]\n"
                 "  dpk --version\n"
                 "\n'dpk help COMMAND' or 'dpk COMMAND --help' describes a command; 'man dpk' has\n"
                 "all of them.\n"
                 "Exit status: 0 on success, 1 on failure, 2 for a wrong command line; 'dpk\n"
                 "verify' gives 1 when the directory does not hold the kit and 2 when it cannot\n"
                 "tell.\n";
}

void PrintVersion() {
    // ZQ_VERSION is defined outside this file.
    std::cout << "dpk (zqp8 configuration installer) " << ZQ_VERSION << '\n';
}

void PrintHelp(const Command& command) {
    std::cout << "Usage: dpk " << command.name << ' ' << command.synopsis << "\n\n" << command.help;
}

// Linear search for an exact name; an unknown name gives nullptr.
const Command* Find(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

bool IsHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

int UnknownCommand(std::string_view name) {
    return Report("unknown command '" + std::string(name) + "' (try 'dpk --help')", kUsageError);
}

// arguments excludes the program name. --version and help are tried before the command table, so
// those names never reach Find.
int Run(std::span<char*> arguments) {
    if (arguments.empty()) {
        return Report("no command given (try 'dpk --help')", kUsageError);
    }
    const std::string_view name = arguments[0];
    if (name == "--version") {
        PrintVersion();
        return kSuccess;
    }
    // "help", "--help" and "-h" behave alike: alone they print the usage, and with one command
    // name they print that command's help.
    if (IsHelp(name) || name == "help") {
        if (arguments.size() == 1) {
            PrintUsage();
            return kSuccess;
        }
        const Command* command = Find(arguments[1]);
        // The command name is looked up before the argument count is checked, so an unknown name
        // is reported first, even when more words follow.
        if (command == nullptr || arguments.size() > 2) {
            return command == nullptr ? UnknownCommand(arguments[1])
                                      : Report("help takes one command (try 'dpk --help')", kUsageError);
        }
        PrintHelp(*command);
        return kSuccess;
    }
    const Command* command = Find(name);
    if (command == nullptr) {
        return UnknownCommand(name);
    }
    const Arguments rest(arguments.begin() + 1, arguments.end());
    // A --help or -h anywhere before "--" prints the help and succeeds, even if other arguments
    // are wrong; after "--" it is left to the command as an operand.
    for (const std::string& argument : rest) {
        if (argument == "--") {
            break;
        }
        if (IsHelp(argument)) {
            PrintHelp(*command);
            return kSuccess;
        }
    }
    try {
        // Building the CommandLine is inside the try, so option errors it throws are reported like
        // the command's own usage errors, with a pointer to its help when pointToHelp is set.
        return command->run(CommandLine(rest, command->options));
    } catch (const UsageError& error) {
        return Report(error.message + (error.pointToHelp ? " (try 'dpk " + std::string(name) + " --help')" : ""),
                      kUsageError);
    }
}

}  // namespace
}  // namespace dpk

int main(int argc, char** argv) {
    try {
        // argv[0] is skipped; argc 0 gives an empty span instead of a negative count. Any
        // std::exception that Run lets through becomes kFailure.
        return dpk::Run(std::span<char*>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const std::exception& error) {
        return dpk::Report(error.what(), dpk::kFailure);
    }
}
