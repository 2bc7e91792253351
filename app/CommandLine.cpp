#include "app/CommandLine.h"

#include <cstring>

namespace app {

StartOptions ReadCommandLine(int argc, const char* const* argv) {
    StartOptions options;
    // Only the whole word counts; an argument shorter than it is never read
    // past its end.
    if (argc >= 2 && std::strcmp(argv[1], "usecwd") == 0) {
        options.useCwd = true;
        options.firstOptionIndex = 2;
    }
    for (int i = options.firstOptionIndex; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0) {
            options.help = true;
            continue;
        }
        if (std::strcmp(argument, "--version") == 0) {
            options.version = true;
            continue;
        }
        if (argument[0] != '-' && argument[0] != '/') {
            continue;
        }
        const char letter = argument[1];
        if (letter == 'S' || letter == 's') {
            options.startAtOnce = true;
        } else if ((letter == 'D' || letter == 'd') && argument[0] == '-') {
            // Only with '-': an ignored argument that is a path such as
            // "/data" must never choose where the templates go.
            options.directory = stdx::nstring(argument + 2);
        } else if (letter == 'L' || letter == 'l') {
            options.requestedLanguage = stdx::nstring(argument + 2);
            break;
        }
    }
    return options;
}

}  // namespace app
