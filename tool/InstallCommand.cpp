// dpk install: a kit installed into a directory without a window, for
// scripted installs: the installer's own loader, then its transactional pass
// on its worker thread.
#include "tool/Commands.h"
#include "tool/InstallDocument.h"
#include "tool/InstallFollower.h"
#include "tool/InstallOptions.h"
#include "tool/InstallResult.h"
#include "tool/KitText.h"
#include "tool/KitTrust.h"
#include "tool/ProgressDisplay.h"
#include "tool/Report.h"
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"
#include "install/StopSignals.h"
#include "l10n/MessageTable.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <iostream>

namespace dpk {
namespace {

// Loads the kit, checked by the files beside it (what they said goes to
// `verdict`), and installs it.
InstallResult Run(const InstallOptions& options, const stdx::ustring& kitPath, const stdx::ustring& directory,
                  trust::KitVerdict* verdict) {
    // Taken before the kit is loaded: the inflated kit must go also when the
    // signal comes while it is being made.
    install::StopSignals stop({SIGINT, SIGTERM, SIGHUP});
    Kit data;
    data.AllocateBuffer();
    const std::uint32_t loaded = LoadChecked(data, kitPath, nullptr, verdict);
    if (const int signal = stop.Received()) {
        data.Unload();
        return CancelledInstall(signal, "interrupted by " + SignalName(signal) +
                                            " while loading the kit; nothing was " +
                                            (options.dryRun ? "looked at" : "installed"));
    }
    if (loaded != 0) {
        return FailedInstall(loaded, options.kit + ": " + KitRefusal(loaded, *verdict, options.kit));
    }
    install::InstallProcessData channel;
    channel.PostReport(0, l10n::GetMessage("IDS_PREPARECOPY"), 0);
    channel.PostRequest(&data, directory, options.dryRun ? install::PassMode::DryRun : install::PassMode::Install);
    install::InstallThread worker;
    ProgressDisplay display(isatty(STDOUT_FILENO) != 0, options.dryRun);
    InstallFollower follower(options.json ? nullptr : &display);
    worker.Start(&channel);
    const core::PassOutcome outcome = core::FollowPass(worker, channel, stop, follower);
    display.End();
    data.Unload();
    // Once the outcome is known a signal ends dpk as it would any program.
    stop.Restore();
    return Conclude(outcome, stop.Received(), options, directory);
}

}  // namespace

int Install(const CommandLine& line) {
    const InstallOptions options = TakeInstallOptions(line);
    l10n::ChooseLanguage(options.language);
    const stdx::ustring kitPath = ExactPathOrFail(options.kit);
    const stdx::ustring directory = TemplateDirectoryOrFail(options.directory);
    trust::KitVerdict verdict;
    InstallResult result = Run(options, kitPath, directory, &verdict);
    result.check = verdict;
    if (options.json) {
        PrintInstallDocument(result, options, kitPath, directory);
    } else if (result.kind == InstallResult::Kind::Ok || !result.changes.empty()) {
        std::cout << Summary(result, options.dryRun) << std::endl;
    }
    if (!result.message.empty()) {
        Report(result.message, result.status);
    }
    return result.status;
}

}  // namespace dpk
