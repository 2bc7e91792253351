#pragma once
// Holds an installation (another thread or process) as it creates one kit
// file, through the kernel's permission events (fanotify; the tests run as
// root), so that a test can act while the installation is known to be
// exactly there. A thread of the gate answers every other open in the
// watched directories at once, so the test's own process may go on opening
// files meanwhile.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace zqtest {

class OpenGate {
public:
    // Watches an installation into the template directory `target` and
    // holds it as it creates the `kitFile`-th kit file it writes (from 1):
    // the installation writes each kit file in its staging directory first,
    // after reporting that file, and the gate follows it in there. Ready()
    // tells whether the system allows it.
    OpenGate(const std::filesystem::path& target, std::size_t kitFile);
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
    // Whether the open of `path` (by the event's `fd`) is the one to hold;
    // follows the installation into a staging directory as it opens it.
    bool IsHeld(const std::string& path, int fd);

    std::filesystem::path target_;
    std::size_t kitFile_ = 0;
    std::size_t kitFilesSeen_ = 0;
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
