/*
 * Starts a program with posix_spawnp and waits for it. RunTool builds a null-terminated argument
 * array, resets the child's signal mask and handlers, optionally points its error output at
 * /dev/null, spawns it with the current environment, and reaps it in WaitFor. Any failure before
 * the spawn leaves the outcome at its defaults, with started false.
 */
#include "fs/Tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

// Not every system's <unistd.h> declares it.
extern char** environ;

namespace files {
namespace {

// Retries a wait that a signal interrupts; started is set only when this very child was reaped,
// and exitStatus stays 0 when a signal ended it.
ToolOutcome WaitFor(pid_t child) {
    ToolOutcome outcome;
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == child) {
        outcome.started = true;
        outcome.exited = WIFEXITED(status);
        outcome.exitStatus = outcome.exited ? WEXITSTATUS(status) : 0;
    }
    return outcome;
}

// The caller may block signals (dpk's worker blocks SIGINT); a program it
// starts must begin with none blocked and the default handlers.
bool CleanSignals(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    // The full set, given to setsigdefault, puts every signal back to its default action in the
    // child.
    sigfillset(&all);
    return posix_spawnattr_setsigmask(attributes, &none) == 0 && posix_spawnattr_setsigdefault(attributes, &all) == 0 &&
           posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

}  // namespace

ToolOutcome RunTool(std::initializer_list<const char*> arguments, ErrorOutput errors) {
    // posix_spawnp takes non-const char*; the arguments are not written to.
    std::vector<char*> argv;
    for (const char* argument : arguments) {
        argv.push_back(const_cast<char*>(argument));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return {};
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {};
    }
    ToolOutcome outcome;
    pid_t child = -1;
    const bool prepared =
        CleanSignals(&attributes) &&
        (errors == ErrorOutput::Keep ||
         posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0);
    // argv[0] is both the name searched in PATH and the program's first argument.
    if (prepared && posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ) == 0) {
        outcome = WaitFor(child);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return outcome;
}

}  // namespace files
