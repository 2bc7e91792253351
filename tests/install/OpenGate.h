#pragma once
// Holds another process at its open of one file in a directory, through the
// kernel's permission events (fanotify; the tests run as root), so that a
// test can act while that process is known to be exactly there. Opens of
// other files in the directory go on at once. The test itself must not open
// files in the directory until it has released the gate.
#include <filesystem>
#include <string>

namespace installtest {

class OpenGate {
public:
    // Watches the opens of the entries of `directory`; Ready() tells whether
    // the system allows it.
    explicit OpenGate(const std::filesystem::path& directory);
    // Lets everything go on.
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    bool Ready() const { return fd_ >= 0; }
    // Waits until some process opens `path` and holds it there. False when
    // the gate is not ready.
    bool AwaitOpen(const std::filesystem::path& path);
    // Lets the held open go on and stops watching: from then on the test may
    // open files in the directory again.
    void Release();

private:
    int fd_ = -1;
    int held_ = -1;  // the event's descriptor of the held file
};

}  // namespace installtest
