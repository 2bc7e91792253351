/*
 * Runs the installer from the command line. --help or --version prints to standard output and
 * returns 0 before any toolkit work. Otherwise threads are enabled, a language is chosen from -L,
 * the main title is read, and a CInstallerDlg runs on the given window system with the parsed
 * options. Only an unattended (-S) run turns the way the dialog ended into an exit status; an
 * interactive run always returns 0.
 */
#include "app/InstallerApp.h"

#include "app/CommandLine.h"
#include "l10n/MessageTable.h"
#include "stdx/Utf8.h"
#include "wizard/InstallerDlg.h"

#include <cstdio>

namespace app {
namespace {

void PrintHelp(const char* program) {
    std::printf(
        "Usage: %s [usecwd] [-S] [-D<dir>] [-L<code>]\n"
        "Installs the configuration templates of the kit zqp8.dpk, found beside the\n"
        "program (with usecwd: in the current directory), into a template directory.\n\n"
        "  -S         install at once, unattended, into the proposed directory (or the\n"
        "             one -D names); without a display, without a window, with the\n"
        "             progress on the standard error\n"
        "  -D<dir>    the template directory, absolute, for example -D/srv/templates\n"
        "  -L<code>   the language of the texts, for example -Lde; ends the options\n"
        "  --help     this text\n"
        "  --version  the program's version\n\n"
        "Exit status: 0, also for every interactive run; with -S 1 when the\n"
        "installation failed, 2 when it could not start (no kit, a refused kit, an\n"
        "unusable directory), 3 when it was cancelled. A failure is written to the\n"
        "standard error. See setup(1).\n",
        program);
}

// Each RunEnd named here keeps its own status. NotInstalled, and any value the switch does not
// name, falls through to kExitNotStarted (2).
int ExitStatus(wizard::RunEnd end) {
    switch (end) {
    case wizard::RunEnd::Installed:
        return kExitInstalled;
    case wizard::RunEnd::Failed:
        return kExitFailed;
    case wizard::RunEnd::Cancelled:
        return kExitCancelled;
    case wizard::RunEnd::NotInstalled:
        break;
    }
    return kExitNotStarted;
}

}  // namespace

int CInstallerApp::Run() {
    const StartOptions options = ReadCommandLine(argc, argv);
    if (options.help || options.version) {
        // When both words are given, help wins. argv[0] is passed only when argc is above 0;
        // otherwise ProgramName gets nullptr.
        options.help ? PrintHelp(wizard::ProgramName(argc > 0 ? argv[0] : nullptr))
                     : static_cast<void>(std::printf("%s %s\n", wizard::ProgramName(argc > 0 ? argv[0] : nullptr), ZQ_VERSION));
        return 0;
    }
    // The installation runs on a second thread while the toolkit runs on this
    // one, so threading is prepared before anything else.
    ui_.EnableThreads();
    const l10n::LanguageChoice choice = l10n::ChooseLanguage(options.requestedLanguage);
    languageIndex = choice.index;
    title = l10n::GetMessage("IDR_MAINFRAME");
    wizard::CInstallerDlg dialog(argc, argv, options.startAtOnce, stdx::ToUtf8(title), choice.languageCode,
                                 options.useCwd, ui_);
    // Set after construction but before Run, so the dialog already holds the -D directory, as
    // given, when it starts.
    dialog.directoryOption = options.directory;
    dialog.Run();
    // For example, a run cancelled with -S returns 3, while the same cancel in an interactive run
    // returns 0.
    return options.startAtOnce ? ExitStatus(dialog.runEnd) : 0;
}

int RunInstaller(int argc, char** argv, wizard::WindowSystem& ui) {
    CInstallerApp app(argc, argv, ui);
    return app.Run();
}

}  // namespace app
