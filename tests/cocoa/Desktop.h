#pragma once
// What the Cocoa front-end's tests need of the desktop around the program:
// helper programs (xdotool, ImageMagick's import) and the message a window
// manager sends when its close control is used.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zqtest {

// A program started in the background, found on PATH. Its standard output is
// collected; its standard error goes where ours goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    // Ends the program if it still runs.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the program has ended; never waits.
    bool Finished();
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

// Ends every Child that is still running; safe in a signal handler, for a
// test that must end at once.
void StopAllChildren();

// Asks the X window `window` (an id as xdotool prints it) to close, as a
// window manager does when its close control is clicked.
void SendCloseRequest(const std::string& window);

}  // namespace zqtest
