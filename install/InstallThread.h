#pragma once
// The worker thread that runs one installation pass while the user-interface
// thread keeps the window alive and polls the progress channel. The member
// definitions are in install/InstallThreadImpl.h.
#include "fs/FileSystem.h"
#include "install/InstallProcessData.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace install {

template <class FileSystemPolicy>
class BasicInstallThread {
public:
    using Channel = BasicInstallProcessData<FileSystemPolicy>;

    BasicInstallThread() = default;
    // Waits for the worker: the program must never end while a pass writes.
    ~BasicInstallThread() { Wait(); }
    BasicInstallThread(const BasicInstallThread&) = delete;
    BasicInstallThread& operator=(const BasicInstallThread&) = delete;

    // Starts a worker that runs exactly one pass over the request posted in
    // `channel` (an earlier worker is waited for first) and clears an earlier
    // stop request. When no thread can be made, posts a failure report (state
    // 87, FailureMessage for the template directory, progress 0) so that a reader waiting
    // for the outcome is not left waiting; StartStatus() then gives the
    // creation error. The worker keeps SIGINT, SIGTERM and SIGHUP blocked. The
    // worker ends as soon as its pass has posted the outcome: how long a
    // final page stays is the user interface's business.
    void Start(Channel* channel);
    // Asks the worker not to begin its pass; a pass already running goes on.
    void RequestStop() { stopRequested.store(true); }
    // Interrupts the installation: the running pass stops after its current
    // file, rolls back and reports state 1223; a pass not yet begun reports
    // 1223 without touching anything. No waiting.
    void Cancel();
    // Returns once the worker has ended (at once when none was started).
    void Wait();
    // True from Start until the worker's pass is over.
    bool IsRunning() const { return running.load(); }
    // -1 before Start, 0 when the worker runs, else the creation error.
    std::int32_t StartStatus() const { return startStatus; }

private:
    void ThreadMain();

    Channel* processData = nullptr;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    std::thread thread;
    std::int32_t startStatus = -1;
};

using InstallThread = BasicInstallThread<files::FileSystem>;

extern template class BasicInstallThread<files::FileSystem>;

}  // namespace install
