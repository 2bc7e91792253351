// The installation run: the progress page and the wait loop beside the
// install thread, the final pages, recording the template directory and
// opening the package description.
#include "fs/FileSystem.h"
#include "fs/Tools.h"
#include "kit/KitFormat.h"
#include "l10n/MessageTable.h"
#include "launcher/TemplateLocations.h"
#include "platform/Platform.h"
#include "stdx/Convert.h"
#include "wizard/InstallerDlg.h"

#include <csignal>

namespace wizard {

void CInstallerDlg::RunInstallation() {
    if (!progressPage) {
        progressPage = std::make_unique<ProgressPage>(ui_, width - 20);
    }
    ui_.SetEnabled(backButton, false);
    ui_.SetEnabled(nextButton, false);
    processData.PostRequest(&installData, templateDir);
    ShowPage(progressPage.get());
    pageState = kInstallingPage;
    // A shutdown (SIGTERM) or a lost terminal (SIGHUP) during the pass must
    // not leave the template directory half-written: the pass is cancelled
    // and rolls back, and then the program ends without asking anything.
    install::StopSignals stop({SIGTERM, SIGHUP});
    installThread.Start(&processData);
    std::uint32_t state = 0;
    stdx::ustring message;
    WaitForOutcome(stop, &state, &message);
    stop.Restore();
    ShowOutcome(state, message, stop.Received() != 0);
}

// Keeps the window alive until the final report: a failure (state not 0) or
// success (progress 100).
void CInstallerDlg::WaitForOutcome(const install::StopSignals& stop, std::uint32_t* state, stdx::ustring* message) {
    bool cancelled = false;
    for (std::int32_t progress = 0; *state == 0 && progress < 100;) {
        if (stop.Received() != 0 && !cancelled) {
            cancelled = true;
            CancelInstallation();
        }
        processData.ReadReport(state, message, &progress);
        progressPage->Update(progress);
        ui_.PumpEvents(kWaitSliceMs);
    }
}

// After a stop signal nobody may be there to answer a message box: the
// final page is shown only on the way out.
void CInstallerDlg::ShowOutcome(std::uint32_t state, const stdx::ustring& message, bool stopped) {
    if (state != 0) {
        if (!stopped) {
            ui_.MessageBox(GetTitle(), message, kStyleError);
        }
        ShowErrorPage();
    } else {
        ShowSuccessPage();
        RecordTemplateDirectory();
    }
    if (stopped) {
        ui_.CloseMainWindow();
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

void CInstallerDlg::ShowErrorPage() {
    if (!errorPage) {
        errorPage = std::make_unique<MessagePage>(ui_, l10n::GetMessage("IDS_ERROR_FINISH"));
    }
    pageState = kErrorPage;
    SetFinalButtons();
    ShowPage(errorPage.get());
}

void CInstallerDlg::SetFinalButtons() {
    ui_.SetEnabled(nextButton, true);
    ui_.SetEnabled(cancelButton, false);
    ui_.SetVisible(backButton, false);
    ui_.SetVisible(nextButton, true);
    ui_.SetText(nextButton, l10n::GetMessage("IDS_WIZARD_FINISH"));
    ui_.SetDefaultButton(nextButton);
}

// The launcher learns the directory the templates went to, first in its
// list. A configuration that cannot be written is not the user's concern.
void CInstallerDlg::RecordTemplateDirectory() {
    stdx::ustring directory = templateDir;
    if (!directory.empty() && (directory.back() == u'/' || directory.back() == u'\\')) {
        directory.erase(directory.size() - 1);
    }
    templateDirCandidates.insert(templateDirCandidates.begin(), directory);
    try {
        if (!onlyAlternateConfig) {
            launcher::RecordTemplateLocations(templateDirCandidates, false);
        }
        if (alternateConfigExists) {
            launcher::RecordTemplateLocations(templateDirCandidates, true);
        }
    } catch (int) {
    }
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
    const stdx::ustring description = installData.GetDescription(languageCode);
    if (!description.empty() && !kit::IsSafeFileName(description)) {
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
