#pragma once
// Following a running pass from the thread that started it, until its final
// report: the progress and each change go to an observer, which also decides
// how to spend the time between two looks (handling a window's events, or
// sleeping). A stop signal cancels the pass, which then rolls back before
// it reports; the signal's name is the caller's to tell.
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"
#include "install/StopSignals.h"
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

class PassObserver {
public:
    virtual ~PassObserver() = default;
    // The progress (0 to 100) and the text of a pass that has not failed.
    virtual void Progress(std::int32_t percent, const stdx::ustring& text) = 0;
    // A change the pass made, or in a dry run decided, in the pass's order.
    virtual void Changed(const install::PassChange& change) = 0;
    // A stop signal arrived and the pass was asked to cancel. Told once.
    virtual void Stopping(int signal) = 0;
    // Spends the time until the next look at the reports.
    virtual void Wait() = 0;
};

struct PassOutcome {
    std::uint32_t state = 0;  // 0 for success, else the failure's code (kCancelled for a cancel)
    stdx::ustring message;    // the final report's text
    std::vector<install::PassChange> changes;
};

// Returns once the pass has reported its end (a failure, a cancel or
// progress 100) and the worker has ended. Templated on the file layer, so
// that tests can follow a pass they hold up or fail.
template <class FileSystemPolicy>
PassOutcome FollowPass(install::BasicInstallThread<FileSystemPolicy>& worker,
                       const install::BasicInstallProcessData<FileSystemPolicy>& channel,
                       const install::StopSignals& stop, PassObserver& observer) {
    // Hands the changes reported since the last look to the observer.
    const auto followChanges = [&](PassOutcome* outcome) {
        const std::size_t known = outcome->changes.size();
        channel.ReadChanges(known, &outcome->changes);
        for (std::size_t i = known; i < outcome->changes.size(); ++i) {
            observer.Changed(outcome->changes[i]);
        }
    };
    bool cancelled = false;
    PassOutcome outcome;
    for (;;) {
        if (const int signal = stop.Received(); signal != 0 && !cancelled) {
            cancelled = true;
            worker.Cancel();
            observer.Stopping(signal);
        }
        std::int32_t progress = 0;
        channel.ReadReport(&outcome.state, &outcome.message, &progress);
        followChanges(&outcome);
        if (outcome.state != 0) {
            break;
        }
        observer.Progress(progress, outcome.message);
        if (progress >= 100) {
            break;
        }
        observer.Wait();
    }
    worker.Wait();
    // The last changes may come with the final report.
    followChanges(&outcome);
    return outcome;
}

}  // namespace core
