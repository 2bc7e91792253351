#pragma once
// What was on the screen when a GUI test gave up waiting, for the test log: a
// screenshot path and the visible windows with the keyboard focus, as the
// private display's launcher (tests/support/xdisplay.py) describes them.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zqtest {

// The description, named after `name` (the screenshot's file name); a line
// saying why there is none when the test was not started by the launcher.
std::string DescribeScreen(const std::string& name);
// "Suite.Test" of the test that runs now.
std::string CurrentTestName();

// Ends the process when a test has not finished after `seconds` (a modal call
// that nobody answers never returns to the test): prints `what` and the
// screen, stops the background programs and exits with status 2. Watches
// from a thread of its own, because the test's thread is the one blocked.
class Deadline {
public:
    Deadline(unsigned seconds, std::string what);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace zqtest
