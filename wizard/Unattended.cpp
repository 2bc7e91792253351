// What an unattended run (-S) needs beyond the wizard: a directory named on
// the command line, and the installation without a window where no display
// can be had, its progress and its end written to the standard error.
#include "core/PassFollowing.h"
#include "core/TemplateDirectory.h"
#include "l10n/MessageTable.h"
#include "stdx/Convert.h"
#include "wizard/InstallerDlg.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace wizard {
namespace {

// A line whenever the percentage moves: the file being written, after it.
class ProgressLines : public core::PassObserver {
public:
    void Progress(std::int32_t percent, const stdx::ustring& text) override {
        if (percent != shown_) {
            shown_ = percent;
            std::fprintf(stderr, "%3d%% %s\n", static_cast<int>(percent), stdx::Printable(text).c_str());
        }
    }
    void Changed(const install::PassChange&) override {}
    void Stopping(int) override {}
    void Wait() override { std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs)); }

private:
    std::int32_t shown_ = -1;
};

}  // namespace

bool CInstallerDlg::TakeDirectoryOption() {
    stdx::ustring typed;
    std::optional<stdx::ustring> directory;
    if (stdx::ToUtf16Path(*directoryOption, &typed)) {
        directory = core::NormalTemplateDirectory(typed);
    }
    if (!directory) {
        ShowError(l10n::GetMessage("IDS_SETUP_EMPTYTARGET"));
        return false;
    }
    templateDir = *directory;
    return true;
}

void CInstallerDlg::RunWithoutWindow() {
    processData.PostRequest(&installData, templateDir);
    // As in the window: a stop signal cancels the pass, which rolls back.
    install::StopSignals stop({SIGINT, SIGTERM, SIGHUP});
    installThread.Start(&processData);
    ProgressLines lines;
    const core::PassOutcome outcome = core::FollowPass(installThread, processData, stop, lines);
    stop.Restore();
    ConcludeRun(outcome.state, outcome.message);
    if (runEnd == RunEnd::Installed) {
        std::fprintf(stderr, "%s\n%s\n", stdx::Printable(l10n::GetMessage("IDS_SUCCESS_FINISH")).c_str(),
                     stdx::Printable(templateDir).c_str());
    }
}

}  // namespace wizard
