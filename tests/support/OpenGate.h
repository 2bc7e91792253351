#pragma once
// Holds another thread or process at its open of one file, through the
// kernel's permission events (fanotify; the tests run as root), so that a
// test can act while the installation is known to be exactly there. A thread
// of the gate answers every other open in the watched directory at once, so
// the test's own process may go on opening files meanwhile.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace zqtest {

class OpenGate {
public:
    // Watches the opens of the entries of `directory` and holds the first
    // open of `held`. Ready() tells whether the system allows it.
    OpenGate(const std::filesystem::path& directory, const std::filesystem::path& held);
    // Lets everything go on.
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    bool Ready() const { return group_ >= 0; }
    // True once the open of the held file waits; never waits itself.
    bool Arrived();
    // Waits until the open of the held file waits. False when the gate is
    // not ready.
    bool AwaitOpen();
    // Lets the held open (and every later one) go on.
    void Release();

private:
    void Serve();

    std::string held_;
    int group_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable arrived_;
    int heldEvent_ = -1;  // the event's descriptor of the waiting open
    bool released_ = false;
    bool stopping_ = false;
    std::thread server_;
};

}  // namespace zqtest
