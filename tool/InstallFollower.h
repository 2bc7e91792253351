#pragma once
// Follows the pass of `dpk install` on the terminal (or, without a display,
// quietly: with --json the standard output is kept for the document),
// looking at its reports every little while.
#include "core/PassFollowing.h"
#include "tool/ProgressDisplay.h"

namespace dpk {

class InstallFollower : public core::PassObserver {
public:
    // `display` may be null.
    explicit InstallFollower(ProgressDisplay* display) : display_(display) {}

    void Progress(std::int32_t percent, const stdx::ustring& text) override;
    void Changed(const install::PassChange& change) override;
    void Stopping(int signal) override;
    void Wait() override;

private:
    ProgressDisplay* display_;
};

}  // namespace dpk
