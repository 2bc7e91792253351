// The installation run: the progress page and the wait loop beside the
// install thread, the final pages, recording the template directory and
// opening the package description.
#include "core/DirectoryRecord.h"
#include "fs/FileSystem.h"
#include "fs/Tools.h"
#include "kit/KitFormat.h"
#include "l10n/MessageTable.h"
#include "platform/Platform.h"
#include "stdx/Convert.h"
#include "wizard/InstallerDlg.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

namespace wizard {

void CInstallerDlg::RunInstallation() {
    if (!progressPage) {
        progressPage = std::make_unique<ProgressPage>(ui_, width - 2 * kPageMargin);
    }
    ui_.SetEnabled(backButton, false);
    ui_.SetEnabled(nextButton, false);
    processData.PostRequest(&installData, templateDir);
    ShowPage(progressPage.get());
    pageState = kInstallingPage;
    // Ctrl-C in the terminal that started the program (SIGINT), a shutdown
    // (SIGTERM) or a lost terminal (SIGHUP) during the pass must not leave
    // the template directory half-written: the pass is cancelled and rolls
    // back, and then the program ends without asking anything.
    install::StopSignals stop({SIGINT, SIGTERM, SIGHUP});
    installThread.Start(&processData);
    const core::PassOutcome outcome = core::FollowPass(installThread, processData, stop, *this);
    stop.Restore();
    ShowOutcome(outcome.state, outcome.message, stop.Received() != 0);
}

// The full bar is drawn before the final page takes its place.
void CInstallerDlg::Progress(std::int32_t percent, const stdx::ustring&) {
    progressPage->Update(percent);
    if (percent >= 100) {
        ui_.PumpEvents(kWaitSliceMs);
    }
}

void CInstallerDlg::Changed(const install::PassChange&) {}

void CInstallerDlg::Stopping(int) { CancelInstallation(); }

void CInstallerDlg::Wait() { ui_.PumpEvents(kWaitSliceMs); }

// A cancel is no error: it ends on a page of its own, without a box. After a
// stop signal nobody may be there to answer a message box, and with -S
// nobody is expected to: the error page then says what the box would have
// said, and after a signal the final page is shown only on the way out.
void CInstallerDlg::ShowOutcome(std::uint32_t state, const stdx::ustring& message, bool stopped) {
    ConcludeRun(state, message);
    if (state == files::kCancelled) {
        ShowCancelledPage();
    } else if (state != 0) {
        if (stopped || startAtOnce) {
            ShowErrorPage(message);
        } else {
            ui_.MessageBox(GetTitle(), message, kStyleError);
            ShowErrorPage();
        }
    } else {
        ShowSuccessPage();
    }
    if (stopped) {
        ui_.CloseMainWindow();
    }
}

void CInstallerDlg::ConcludeRun(std::uint32_t state, const stdx::ustring& message) {
    if (state == 0) {
        runEnd = RunEnd::Installed;
        RecordTemplateDirectory();
        return;
    }
    runEnd = state == files::kCancelled ? RunEnd::Cancelled : RunEnd::Failed;
    if (startAtOnce) {
        const stdx::ustring& text = state == files::kCancelled ? l10n::GetMessage("IDS_CANCEL_FINISH") : message;
        std::fprintf(stderr, "%s\n", stdx::PrintableLines(text).c_str());
    }
}

void CInstallerDlg::ShowSuccessPage() {
    pageState = kSuccessPage;
    if (!successPage) {
        successPage = std::make_unique<SuccessFinalPage>(ui_, l10n::GetMessage("IDS_SUCCESS_FINISH"));
    }
    SetFinalButtons();
    ShowPage(successPage.get());
}

void CInstallerDlg::ShowErrorPage(const stdx::ustring& detail) {
    if (!errorPage) {
        const stdx::ustring text = l10n::GetMessage("IDS_ERROR_FINISH");
        errorPage = std::make_unique<MessagePage>(ui_, detail.empty() ? text : text + u"\n\n" + detail);
    }
    pageState = kErrorPage;
    SetFinalButtons();
    ShowPage(errorPage.get());
}

void CInstallerDlg::ShowCancelledPage() {
    if (!cancelledPage) {
        cancelledPage = std::make_unique<MessagePage>(ui_, l10n::GetMessage("IDS_CANCEL_FINISH"));
    }
    pageState = kCancelledPage;
    SetFinalButtons();
    ShowPage(cancelledPage.get());
}

// With -S Finish is shown, as on every final page, but cannot be pressed:
// the page closes by itself.
void CInstallerDlg::SetFinalButtons() {
    ui_.SetEnabled(nextButton, !startAtOnce);
    ui_.SetEnabled(cancelButton, false);
    ui_.SetVisible(backButton, false);
    ui_.SetVisible(nextButton, true);
    ui_.SetText(nextButton, l10n::GetMessage("IDS_WIZARD_FINISH"));
    ui_.SetDefaultButton(nextButton);
}

// The launcher learns the directory the templates went to, first in its
// list. A configuration that cannot be written is not the user's concern.
void CInstallerDlg::RecordTemplateDirectory() {
    core::RecordDirectory({templateDirCandidates, !onlyAlternateConfig, alternateConfigExists}, templateDir, false);
}

// Events are handled meanwhile, so that the page is drawn and the window
// keeps answering; Finish, Escape and the close control do nothing there.
void CInstallerDlg::HoldFinalPage() {
    if (!ui_.HasMainWindow()) {
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUnattendedFinalPageMs);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        ui_.PumpEvents(static_cast<int>(std::min<std::chrono::milliseconds::rep>(left + 1, kWaitSliceMs)));
    }
    ui_.CloseMainWindow();
}

void CInstallerDlg::Finish() {
    if (pageState == kSuccessPage) {
        OpenDescription();
    }
    ui_.CloseMainWindow();
}

// The description path comes from the kit: it must name a file below the
// template directory, and it reaches the opener as one argument, never
// through a shell. A directory typed or recorded without a trailing
// separator still gets one before the description's path. Without a
// description (no record for the language and none in English, or an empty
// one) the template directory itself is opened.
void CInstallerDlg::OpenDescription() {
    stdx::ustring description = installData.GetDescription(languageCode);
    if (!description.empty() && !kit::CanonicalFileName(stdx::ustring(description), &description)) {
        return;
    }
    stdx::ustring path = templateDir;
    if (!description.empty() && !path.empty() && path.back() != u'/' && path.back() != u'\\') {
        path += u'/';
    }
    path += description;
    path.replace_all(u"\\", u"/");
    stdx::nstring narrow;
    if (successPage->IsChecked() && files::FileSystem::Exists(path) && stdx::ToNarrowPath(path, &narrow)) {
        files::RunTool({platform::DocumentOpener(), narrow.c_str()}, files::ErrorOutput::Discard);
    }
}

}  // namespace wizard
