/*
 * Builds sh command lines from quoted arguments and runs them with std::system, passing standard
 * input and both outputs through files in a folder.
 */
#include "Shell.h"

#include "TestEnvironment.h"

#include <sys/wait.h>

#include <cstdlib>

namespace zqtest {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Each single quote becomes close, escaped quote, reopen: it's turns into 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

Outcome RunShell(const std::string& prefix, const std::vector<std::string>& arguments,
                 const std::filesystem::path& folder, const std::string& input) {
    WriteFile(folder / "stdin", input);
    std::string command = prefix;
    for (const std::string& argument : arguments) {
        command += ShellQuote(argument) + " ";
    }
    // Each argument ends with a space, so the redirections follow it directly; files left in the
    // folder by an earlier run are overwritten.
    command += "<" + ShellQuote((folder / "stdin").string()) + " >" + ShellQuote((folder / "stdout").string()) +
               " 2>" + ShellQuote((folder / "stderr").string());
    const int status = std::system(command.c_str());
    Outcome outcome;
    // -1 also covers std::system itself failing, because that result does not pass WIFEXITED.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile(folder / "stdout");
    outcome.err = ReadFile(folder / "stderr");
    return outcome;
}

}  // namespace zqtest
