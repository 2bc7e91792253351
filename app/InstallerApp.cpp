#include "app/InstallerApp.h"

#include "app/CommandLine.h"
#include "l10n/MessageTable.h"
#include "stdx/Utf8.h"
#include "wizard/InstallerDlg.h"

namespace app {

void CInstallerApp::Run() {
    // The installation runs on a second thread while the toolkit runs on this
    // one, so threading is prepared before anything else.
    ui_.EnableThreads();
    const StartOptions options = ReadCommandLine(argc, argv);
    const l10n::LanguageChoice choice = l10n::ChooseLanguage(options.requestedLanguage);
    languageIndex = choice.index;
    title = l10n::GetMessage("IDR_MAINFRAME");
    wizard::CInstallerDlg dialog(argc, argv, options.startAtOnce, stdx::ToUtf8(title), choice.languageCode,
                                 options.useCwd, ui_);
    dialog.Run();
}

int RunInstaller(int argc, char** argv, wizard::WindowSystem& ui) {
    CInstallerApp app(argc, argv, ui);
    app.Run();
    return 0;
}

}  // namespace app
