#pragma once
// The installer dialog: the one object that holds a whole installer run (the
// command-line flags, the loaded kit, the proposed template directory and the
// launcher facts needed to record it, the channel shared with the install
// thread, the pages and the window objects), its start-up checks and the
// wizard controller that drives the pages.
#include "core/PassFollowing.h"
#include "install/InstallProcessData.h"
#include "install/InstallThread.h"
#include "install/StopSignals.h"
#include "kit/InstallData.h"
#include "stdx/String.h"
#include "wizard/Pages.h"
#include "wizard/WindowSystem.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wizard {

class CWnd {
public:
    virtual ~CWnd() = default;
    virtual stdx::ustring GetTitle() const { return {}; }
};

// Each pass of the wait loop waits this long at most for window events, so
// the end of the installation is seen without user input and without
// spinning a processor.
inline constexpr int kWaitSliceMs = 30;

// How long the final page of an unattended run (-S) stays on the screen
// before the program ends by itself: long enough to be seen, short enough
// not to hold up a script.
inline constexpr int kUnattendedFinalPageMs = 1000;

// Page states.
enum : std::int32_t {
    kNoPage = 0,
    kWelcomePage = 1,
    kDirectoryPage = 2,
    kInstallingPage = 3,
    kSuccessPage = 4,
    kErrorPage = 5,
    kCancelledPage = 6,
};

// How a run ended, for the exit status of an unattended run.
enum class RunEnd {
    NotInstalled,  // the start-up failed, or the user left before installing
    Installed,
    Failed,
    Cancelled,
};

class CInstallerDlg : public CWnd, private WindowEvents, private core::PassObserver {
public:
    // `title` is the window title in UTF-8, the form the toolkits take.
    CInstallerDlg(int argc, char** argv, bool startAtOnce, const stdx::nstring& title,
                  const stdx::ustring& languageCode, bool useCwd, WindowSystem& ui);
    ~CInstallerDlg() override;
    CInstallerDlg(const CInstallerDlg&) = delete;
    CInstallerDlg& operator=(const CInstallerDlg&) = delete;

    stdx::ustring GetTitle() const override;

    // Finds the kit, proposes a template directory (or takes the one -D
    // names), checks the temporary space and loads the kit. Each failure
    // shows one message box; false means the wizard must not start.
    bool StartUp();

    // Start-up checks, then the wizard: the main loop, or with -S the
    // installation at once.
    void Run();

    void CreateMainWindow();
    void ShowWelcomePage();
    void ShowDirPage();
    void ShowPage(WizardDialogPage* page);
    void OnBack();
    void OnNext();
    void OnCancel();
    void CancelWithConfirmation();
    // Interrupts the running installation (the Cancel button on the progress
    // page, SIGINT, SIGTERM and SIGHUP).
    void CancelInstallation();
    void RunInstallation();
    void ShowSuccessPage();
    // `detail`: the failure's own text, shown below the page's text when no
    // message box can show it (-S); empty otherwise.
    void ShowErrorPage(const stdx::ustring& detail = {});
    void ShowCancelledPage();
    void Finish();

    // -D: the template directory to install to instead of the proposed one;
    // it must be absolute.
    std::optional<stdx::nstring> directoryOption;
    RunEnd runEnd = RunEnd::NotInstalled;

    bool onlyAlternateConfig = false;
    bool alternateConfigExists = false;
    bool startAtOnce;
    install::InstallProcessData processData;
    std::vector<stdx::ustring> templateDirCandidates;
    stdx::ustring templateDir;
    stdx::ustring kitPath;
    kit::InstallData<kit::LZCompressor, files::FileSystem> installData;
    stdx::ustring signer;  // who signed the kit, once its signature is verified; else empty
    std::int32_t loadStatus = -1;
    stdx::ustring languageCode;
    std::int32_t pageState = kNoPage;
    std::unique_ptr<MessagePage> welcomePage;
    std::unique_ptr<DirSelectPage> dirPage;
    WizardDialogPage* currentPage = nullptr;
    std::unique_ptr<ProgressPage> progressPage;
    std::unique_ptr<SuccessFinalPage> successPage;
    std::unique_ptr<MessagePage> errorPage;
    std::unique_ptr<MessagePage> cancelledPage;
    bool useCwd;
    WidgetId backButton = kNoWidget;
    WidgetId nextButton = kNoWidget;
    WidgetId cancelButton = kNoWidget;
    bool askBeforeCancel = true;
    int argc;
    char** argv;
    int width = kWindowWidth;
    int height = kWindowHeight;
    stdx::nstring title;
    install::InstallThread installThread;

private:
    void OnCommand(Command command) override;
    void OnEscape() override;
    bool OnCloseRequest() override;

    // An error of the start-up: in a message box, or with -S, where nobody
    // may be there to answer one, on the standard error.
    void ShowError(const stdx::ustring& text);
    stdx::ustring ProposeTemplateDirectory() const;
    // The progress page follows the pass; the window keeps answering
    // between two looks at its reports.
    void Progress(std::int32_t percent, const stdx::ustring& text) override;
    void Changed(const install::PassChange& change) override;
    void Stopping(int signal) override;
    void Wait() override;
    void ShowOutcome(std::uint32_t state, const stdx::ustring& message, bool stopped);
    // Notes how the pass ended, records the directory after success and, in
    // an unattended run, writes a failure or a cancel to the standard error.
    void ConcludeRun(std::uint32_t state, const stdx::ustring& message);
    // -S without a display: the installation without a window, its progress
    // and its end on the standard error.
    void RunWithoutWindow();
    // -D: the directory it names in the one spelling, or false after saying
    // why it cannot be used.
    bool TakeDirectoryOption();
    void SetFinalButtons();
    bool OnFinalPage() const;
    // -S: the final page stays a moment with its buttons disabled, then the
    // window closes by itself.
    void HoldFinalPage();
    void RecordTemplateDirectory();
    void OpenDescription();

    WindowSystem& ui_;
    bool displayReady_ = false;
};

struct ButtonRow {
    Rect back;
    Rect next;
    Rect cancel;
};

// The wizard's button row for the current language, ending at `right`.
ButtonRow LayOutButtons(const WindowSystem& ui, int right);

// The catalogue's texts, in the current language, for the toolkit's boxes and
// folder chooser.
DialogTexts CatalogueDialogTexts();

// The program by the last component of its path, for what it prints;
// "setup" when there is none.
const char* ProgramName(const char* programPath);

// The one line the programs write when no display can be opened.
void ReportNoDisplay(const char* programPath);

// The catalogue key of the message box for a kit that cannot be used, from
// the code that refused it (the load's, or the check of its checksum and
// signature).
const char* KitRefusalKey(std::uint32_t code);

// The signer of a kit (trust::KitVerdict::Signer) as the welcome page shows
// it: at most 120 UTF-16 units, cut with an ellipsis, and up to the first
// byte that is not UTF-8.
stdx::ustring ShownSigner(const std::string& signer);

// Cleans a proposed template directory: network addresses (http, https, ftp)
// become empty, a "file://" prefix is dropped, line breaks are removed.
stdx::ustring CleanProposal(stdx::ustring directory);

}  // namespace wizard
