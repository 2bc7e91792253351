#include "tool/InstallFollower.h"

#include "tool/InstallResult.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace dpk {
namespace {

// How often the report is read while the pass runs.
constexpr std::chrono::milliseconds kPollInterval{20};

}  // namespace

void InstallFollower::Progress(std::int32_t percent, const stdx::ustring& text) {
    if (display_ != nullptr) {
        display_->Show(percent, text);
    }
}

void InstallFollower::Changed(const install::PassChange& change) {
    if (display_ != nullptr) {
        display_->Changed(change);
    }
}

// Said at once, as the rollback of a large installation takes a while;
// whether it comes to one only the final report tells.
void InstallFollower::Stopping(int signal) {
    const std::string note = "dpk: " + SignalName(signal) + " received; cancelling the installation";
    display_ != nullptr ? display_->Note(note) : static_cast<void>(std::cerr << note << std::endl);
}

void InstallFollower::Wait() { std::this_thread::sleep_for(kPollInterval); }

}  // namespace dpk
