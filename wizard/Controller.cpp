// The wizard controller: the main window, the page flow and cancelling.
#include "core/TemplateDirectory.h"
#include "l10n/MessageTable.h"
#include "wizard/InstallerDlg.h"

#include <algorithm>

namespace wizard {

void CInstallerDlg::Run() {
    if ((!displayReady_ && !startAtOnce) || !StartUp()) {
        return;
    }
    if (!displayReady_) {
        RunWithoutWindow();
        return;
    }
    CreateMainWindow();
    ShowWelcomePage();
    if (startAtOnce) {
        RunInstallation();
        HoldFinalPage();
        return;
    }
    ui_.RunMainLoop();
}

void CInstallerDlg::CreateMainWindow() {
    ui_.CreateMainWindow(GetTitle(), width, height, this);
    ui_.AddSeparator({kPageMargin, 310, width - 2 * kPageMargin, 5});
    const ButtonRow row = LayOutButtons(ui_, width - kPageMargin);
    backButton = ui_.AddButton(l10n::GetMessage("IDS_WIZARD_BACK"), row.back, Command::Back);
    nextButton = ui_.AddButton(l10n::GetMessage("IDS_WIZARD_NEXT"), row.next, Command::Next);
    cancelButton = ui_.AddButton(l10n::GetMessage("IDS_WIZARD_CANCEL"), row.cancel, Command::Cancel);
    ui_.SetDefaultButton(nextButton);
}

// Back and Next touch, Cancel stands apart, the row ends at `right`. All
// three are as wide as the widest label of the language needs (Next turns
// into Finish on the final page), and never narrower than the least width.
ButtonRow LayOutButtons(const WindowSystem& ui, int right) {
    int buttonWidth = kMinButtonWidth;
    for (const char* key : {"IDS_WIZARD_BACK", "IDS_WIZARD_NEXT", "IDS_WIZARD_FINISH", "IDS_WIZARD_CANCEL"}) {
        buttonWidth = std::max(buttonWidth, ui.ButtonWidthFor(l10n::GetMessage(key)));
    }
    constexpr int kTop = 320;
    constexpr int kCancelGap = 20;
    const Rect cancel{right - buttonWidth, kTop, buttonWidth, kButtonHeight};
    const Rect next{cancel.x - kCancelGap - buttonWidth, kTop, buttonWidth, kButtonHeight};
    const Rect back{next.x - buttonWidth, kTop, buttonWidth, kButtonHeight};
    return {back, next, cancel};
}

void CInstallerDlg::ShowWelcomePage() {
    stdx::ustring product;
    stdx::ustring vendor;
    installData.GetProductTexts(languageCode, product, vendor);
    if (product.empty()) {
        product = l10n::GetMessage("IDS_DEFPRODUCT");
    }
    if (vendor.empty()) {
        vendor = l10n::GetMessage("IDS_DEFPROVIDER");
    }
    if (!welcomePage) {
        // The whole sentence is the language's own: its word order, brackets
        // and full stop.
        stdx::ustring text = l10n::FillPlaceholders(l10n::GetMessage("IDS_WELCOME_SENTENCE"),
                                                    {{u"product", product}, {u"vendor", vendor}});
        if (!signer.empty()) {
            text += u"\n\n" + l10n::FillPlaceholders(l10n::GetMessage("IDS_WELCOME_SIGNED"), {{u"signer", signer}});
        }
        welcomePage = std::make_unique<MessagePage>(ui_, text);
    }
    if (startAtOnce) {
        ui_.SetVisible(backButton, false);
        ui_.SetVisible(nextButton, false);
    } else {
        ui_.SetEnabled(backButton, false);
    }
    pageState = kWelcomePage;
    ShowPage(welcomePage.get());
}

void CInstallerDlg::ShowDirPage() {
    pageState = kDirectoryPage;
    if (!dirPage) {
        dirPage = std::make_unique<DirSelectPage>(ui_);
    }
    dirPage->SetDirectory(templateDir);
    ui_.SetEnabled(backButton, true);
    ui_.SetEnabled(nextButton, true);
    ShowPage(dirPage.get());
}

void CInstallerDlg::ShowPage(WizardDialogPage* page) {
    if (currentPage != nullptr) {
        currentPage->Hide();
    }
    currentPage = page;
    page->Show();
    page->OnActivate();
    const WidgetId focus = page->FocusTarget();
    ui_.SetFocus(focus != kNoWidget ? focus : nextButton);
}

void CInstallerDlg::OnBack() {
    if (pageState == kDirectoryPage) {
        ShowWelcomePage();
    }
}

void CInstallerDlg::OnNext() {
    switch (pageState) {
    case kWelcomePage:
        ShowDirPage();
        break;
    case kDirectoryPage: {
        stdx::ustring directory = dirPage->GetDirectory();
        directory.replace_all(u"\\", u"/");
        // A relative path would be taken from wherever the program was
        // started, which the user neither sees nor chose.
        if (directory.empty() || directory[0] != u'/') {
            ui_.MessageBox(GetTitle(), l10n::GetMessage("IDS_SETUP_EMPTYTARGET"), kStylePlain);
            return;
        }
        // Recorded and installed to in the spelling every program uses; a
        // path the locale cannot spell goes on as typed, for the pass to
        // refuse with its own reason.
        templateDir = core::NormalTemplateDirectory(directory).value_or(directory);
        RunInstallation();
        break;
    }
    case kSuccessPage:
    case kErrorPage:
    case kCancelledPage:
        // An unattended run opens nothing and ends by itself.
        if (!startAtOnce) {
            Finish();
        }
        break;
    default:
        break;
    }
}

void CInstallerDlg::OnCancel() {
    if (pageState == kInstallingPage) {
        CancelInstallation();
        return;
    }
    CancelWithConfirmation();
}

// The pass stops after its current file and rolls back; the wait loop shows
// the final page once the template directory is back as it was. The page
// says at once that the cancel was taken, and Cancel, having done its part,
// goes grey.
void CInstallerDlg::CancelInstallation() {
    installThread.Cancel();
    ui_.SetEnabled(cancelButton, false);
    progressPage->ShowCancelling();
}

void CInstallerDlg::CancelWithConfirmation() {
    if (askBeforeCancel &&
        ui_.MessageBox(GetTitle(), l10n::GetMessage("IDS_ACCEPT_CANCEL"), kStyleQuestion) != kAnswerYes) {
        return;
    }
    ui_.CloseMainWindow();
}

void CInstallerDlg::OnCommand(Command command) {
    switch (command) {
    case Command::Back:
        OnBack();
        break;
    case Command::Next:
        OnNext();
        break;
    case Command::Cancel:
        OnCancel();
        break;
    case Command::Browse:
        if (dirPage) {
            dirPage->Browse();
        }
        break;
    }
}

// On a final page nothing is left to cancel: Escape is the close control
// there, and asks nothing.
void CInstallerDlg::OnEscape() {
    if (!OnFinalPage()) {
        OnCancel();
    } else if (OnCloseRequest()) {
        ui_.CloseMainWindow();
    }
}

// While files are being written the window stays: closing it would end the
// program in the middle of the pass. Closing then means cancelling. The
// final page of an unattended run stays its moment and closes by itself.
bool CInstallerDlg::OnCloseRequest() {
    if (pageState == kInstallingPage) {
        OnCancel();
        return false;
    }
    return !(startAtOnce && OnFinalPage());
}

bool CInstallerDlg::OnFinalPage() const {
    return pageState == kSuccessPage || pageState == kErrorPage || pageState == kCancelledPage;
}

}  // namespace wizard
