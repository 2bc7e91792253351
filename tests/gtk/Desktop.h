#pragma once
// What the GUI tests need of the desktop around the program: child processes
// (xdotool, xprop, the window manager) and a window manager on the display.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace zqtest {

// A program started in the background, found on PATH. Its standard output is
// collected; its standard error goes where ours goes, or nowhere.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, bool quiet = false);
    // Ends the program if it still runs.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the program has ended; never waits.
    bool Finished();
    // The exit status, or -1 when the program did not exit normally.
    int ExitStatus() const { return status_; }
    const std::string& Output() const { return output_; }

private:
    void Drain();

    pid_t pid_ = -1;
    int output_fd_ = -1;
    bool finished_ = false;
    int status_ = -1;
    std::string output_;
};

// True when a window manager announces itself on the default GDK display.
bool WindowManagerRunning();

// Makes sure a window manager runs on the display for the life of the object:
// starts openbox when none does, and stops what it started. Needs GTK
// initialised. False from Ready() when none came up in time.
class WindowManager {
public:
    WindowManager();
    bool Ready() const { return ready_; }

private:
    std::unique_ptr<Child> own_;
    bool ready_ = false;
};

}  // namespace zqtest
