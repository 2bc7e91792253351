// mkdir, mv and rm started directly, without a shell, so that every path
// reaches the tool unchanged as one argument; "--" ends the options so that
// a path beginning with '-' is still a path.
#include "fs/FileSystem.h"
#include "fs/Tools.h"
#include "stdx/Convert.h"

#include <fcntl.h>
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

}  // namespace

ToolOutcome RunTool(std::initializer_list<const char*> arguments, ErrorOutput errors) {
    std::vector<char*> argv;
    for (const char* argument : arguments) {
        argv.push_back(const_cast<char*>(argument));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return {};
    }
    ToolOutcome outcome;
    pid_t child = -1;
    const bool prepared =
        errors == ErrorOutput::Keep ||
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    if (prepared && posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        outcome = WaitFor(child);
    }
    posix_spawn_file_actions_destroy(&actions);
    return outcome;
}

std::uint32_t FileSystem::MakeDirectories(const stdx::ustring& path) {
    const stdx::nstring target = stdx::ToNarrow(path);
    const ToolOutcome outcome = RunTool({"mkdir", "-p", "--", target.c_str()}, ErrorOutput::Discard);
    if (!outcome.started) {
        return kInvalidParameter;
    }
    // A tool killed part-way has not done its work, whatever its status says.
    return outcome.exited && outcome.exitStatus == 0 ? kSuccess : kNotFound;
}

std::uint32_t FileSystem::Move(const stdx::ustring& source, const stdx::ustring& destination) {
    const stdx::nstring from = stdx::ToNarrow(source);
    const stdx::nstring to = stdx::ToNarrow(destination);
    const ToolOutcome outcome = RunTool({"mv", "--", from.c_str(), to.c_str()}, ErrorOutput::Discard);
    if (!outcome.started) {
        return kInvalidParameter;
    }
    return outcome.exited && outcome.exitStatus != 1 ? kSuccess : kNotFound;
}

std::uint32_t FileSystem::RemoveTree(const stdx::ustring& path) {
    const stdx::nstring target = stdx::ToNarrow(path);
    RunTool({"rm", "-rf", "--", target.c_str()}, ErrorOutput::Discard);
    return kSuccess;
}

std::uint32_t FileSystem::RemoveFile(const stdx::ustring& path) {
    const stdx::nstring target = stdx::ToNarrow(path);
    RunTool({"rm", "-f", "--", target.c_str()}, ErrorOutput::Keep);
    return kSuccess;
}

}  // namespace files
