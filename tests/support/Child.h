#pragma once
// Helper programs that GUI tests start in the background (xdotool, the window
// manager, ImageMagick's import), each in a process group of its own.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zqtest {

// A program started in the background, found on PATH. Its standard output is
// collected; its standard error goes where ours goes, or nowhere when `quiet`.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, bool quiet = false);
    // Ends the program if it still runs.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the program has ended; never waits.
    bool Finished();
    // Returns once the program has ended.
    void Wait();
    // The exit status, or -1 when the program did not exit normally.
    int ExitStatus() const { return status_; }
    const std::string& Output() const { return output_; }
    // The command line, for messages.
    const std::string& Command() const { return command_; }

private:
    void Drain();

    pid_t pid_ = -1;
    int outputFd_ = -1;
    bool finished_ = false;
    int status_ = -1;
    std::string output_;
    std::string command_;
};

// Runs a program found on PATH (or named by its path) to its end, its
// standard error thrown away; its exit status, or -1.
int RunToEnd(const std::vector<std::string>& argv);

// Ends every Child that is still running; safe in a signal handler, for a
// test that must end at once.
void StopAllChildren();

}  // namespace zqtest
