/*
 * Starts helper programs with posix_spawnp, each in its own process group, with standard output
 * piped back to the parent. The constructor records the pid in a fixed table of signal-safe slots,
 * which StopAllChildren reads to signal every group. Finished removes the pid once it reaps the
 * child, and so does the destructor. Finished drains the non-blocking pipe into output_ and reaps
 * with WNOHANG, and Wait polls it. The destructor signals and reaps a child that was never seen to
 * finish.
 */
#include "Child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

// Passed to the spawn so the child inherits this process's environment.
extern char** environ;

namespace zqtest {
namespace {

// The running children, for StopAllChildren: plain slots that a signal
// handler may read at any moment.
constexpr int kChildSlots = 64;
// Zero marks a free slot; a busy slot holds a pid, which is also the child's process-group id.
volatile sig_atomic_t runningChildren[kChildSlots] = {};

void Remember(pid_t pid) {
    for (volatile sig_atomic_t& slot : runningChildren) {
        if (slot == 0) {
            slot = pid;
            return;
        }
    }
}

void Forget(pid_t pid) {
    for (volatile sig_atomic_t& slot : runningChildren) {
        if (slot == pid) {
            slot = 0;
        }
    }
}

}  // namespace

void StopAllChildren() {
    for (const volatile sig_atomic_t& slot : runningChildren) {
        if (slot != 0) {
            // A negative pid sends the signal to the whole process group, so programs the child
            // started end too.
            kill(-slot, SIGTERM);
        }
    }
}

Child::Child(const std::vector<std::string>& argv, bool quiet) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except for the dup2 copy on its standard
    // output.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // A group of its own, so that ending it ends what it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's group id its own pid, which the negative-pid kills rely on.
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
        command_ += (command_.empty() ? "" : " ") + arg;
    }
    args.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its write end, or reads would never see end of file after the child
    // exits.
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    outputFd_ = fds[0];
    // Non-blocking, so Drain returns as soon as the pipe is empty instead of waiting for more
    // output.
    fcntl(outputFd_, F_SETFL, O_NONBLOCK);
    Remember(pid_);
}

Child::~Child() {
    if (!finished_) {
        kill(-pid_, SIGTERM);
        // Reaping after the signal leaves no zombie behind.
        waitpid(pid_, nullptr, 0);
        Forget(pid_);
    }
    close(outputFd_);
}

void Child::Drain() {
    char buffer[4096];
    ssize_t got = 0;
    // Stops on end of file (0) or on -1, which on this non-blocking pipe also means it is empty
    // for now.
    while ((got = read(outputFd_, buffer, sizeof buffer)) > 0) {
        output_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool Child::Finished() {
    if (finished_) {
        return true;
    }
    Drain();
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return false;
    }
    // A second drain collects what was written between the first drain and the exit.
    Drain();
    Forget(pid_);
    finished_ = true;
    // A child ended by a signal reports -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// Polled rather than waited for, so that the output pipe never fills up
// while the program writes.
void Child::Wait() {
    while (!Finished()) {
        usleep(1000);
    }
}

int RunToEnd(const std::vector<std::string>& argv) {
    Child child(argv, true);
    child.Wait();
    return child.ExitStatus();
}

}  // namespace zqtest
