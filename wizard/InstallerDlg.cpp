#include "wizard/InstallerDlg.h"

#include "core/KitLoading.h"
#include "fs/FileSystem.h"
#include "l10n/MessageTable.h"
#include "launcher/TemplateLocations.h"
#include "stdx/Utf8.h"
#include "trust/TrustedKeys.h"
#include "wizard/KitLocation.h"
#include "wizard/StartUpChecks.h"

#include <cstdio>
#include <cstring>

namespace wizard {

CInstallerDlg::CInstallerDlg(int argumentCount, char** arguments, bool atOnce, const stdx::nstring& windowTitle,
                             const stdx::ustring& language, bool currentDirectory, WindowSystem& ui)
    : startAtOnce(atOnce),
      languageCode(language),
      useCwd(currentDirectory),
      argc(argumentCount),
      argv(arguments),
      title(windowTitle),
      ui_(ui) {
    installData.AllocateBuffer();
    displayReady_ = ui_.Initialise(&argc, &argv);
    if (displayReady_) {
        ui_.SetDialogTexts(CatalogueDialogTexts());
    } else if (!startAtOnce) {
        ReportNoDisplay(argc > 0 ? argv[0] : nullptr);
    }
    processData.PostReport(0, l10n::GetMessage("IDS_PREPARECOPY"), 0);
}

CInstallerDlg::~CInstallerDlg() {
    // A pass must never be cut off by the end of the program.
    installThread.Wait();
    // The inflated kit can be several times the kit's size; it is not left
    // behind in the temporary directory once nothing can use it any more.
    installData.Unload();
}

DialogTexts CatalogueDialogTexts() {
    return {l10n::GetMessage("IDS_ANSWER_YES"),      l10n::GetMessage("IDS_ANSWER_NO"),
            l10n::GetMessage("IDS_ANSWER_OK"),       l10n::GetMessage("IDS_CHOOSEDIR_TITLE"),
            l10n::GetMessage("IDS_BROWSE_OK"),       l10n::GetMessage("IDS_BROWSE_CANCEL")};
}

const char* ProgramName(const char* programPath) {
    const char* program = programPath != nullptr && *programPath != '\0' ? programPath : "setup";
    const char* slash = std::strrchr(program, '/');
    return slash != nullptr && slash[1] != '\0' ? slash + 1 : program;
}

void ReportNoDisplay(const char* programPath) {
    std::fprintf(stderr, "%s: cannot open the display; set DISPLAY to a running X server\n",
                 ProgramName(programPath));
}

stdx::ustring CInstallerDlg::GetTitle() const { return stdx::FromUtf8(title.c_str(), title.size()); }

void CInstallerDlg::ShowError(const stdx::ustring& text) {
    if (startAtOnce) {
        std::fprintf(stderr, "%s\n", stdx::ToUtf8(text).c_str());
        return;
    }
    ui_.MessageBox(GetTitle(), text, kStyleError);
}

bool CInstallerDlg::StartUp() {
    const stdx::ustring path = KitPath(useCwd);
    if (path.empty() || !files::FileSystem::Exists(path)) {
        stdx::ustring text = l10n::GetMessage("IDS_ERROR_NOSOURCE");
        // Without a directory to look in, nothing was looked for anywhere.
        if (!path.empty()) {
            text += u"\n" + l10n::FillPlaceholders(l10n::GetMessage("IDS_ERROR_KITPATH"), {{u"path", path}});
        }
        ShowError(text);
        return false;
    }
    kitPath = path;

    const launcher::LauncherFiles launcherFiles = launcher::ReadLauncherFiles();
    alternateConfigExists = launcherFiles.recordAlternate;
    onlyAlternateConfig = !launcherFiles.recordMain;
    templateDirCandidates.insert(templateDirCandidates.end(), launcherFiles.locations.begin(),
                                 launcherFiles.locations.end());
    templateDir = CleanProposal(ProposeTemplateDirectory());
    if (directoryOption && !TakeDirectoryOption()) {
        return false;
    }

    if (!HasRoomForKit<files::FileSystem>(kitPath)) {
        ShowError(l10n::GetMessage("IDS_ERROR_NOSPACE"));
        return false;
    }
    const trust::TrustSettings keys = trust::LoadTrustSettings();
    // Keys that someone else could have put there decide nothing; the user
    // must see that rather than have a kit pass or fail for a reason that is
    // not theirs.
    if (!keys.unsafeFiles.empty()) {
        ShowError(l10n::FillPlaceholders(l10n::GetMessage("IDS_ERROR_UNSAFEKEYS"), {{u"file", keys.unsafeFiles[0]}}));
        return false;
    }
    trust::KitVerdict verdict;
    if (const std::uint32_t code = core::LoadCheckedKit(installData, kitPath, keys, nullptr, &verdict); code != 0) {
        const std::string& keyId = verdict.keyId;
        ShowError(l10n::FillPlaceholders(l10n::GetMessage(KitRefusalKey(code)),
                                         {{u"key", stdx::FromUtf8(keyId.data(), keyId.size())},
                                          {u"file", trust::ChecksumPath(kitPath)}}));
        return false;
    }
    signer = ShownSigner(verdict.Signer());
    loadStatus = 0;
    return true;
}

const char* KitRefusalKey(std::uint32_t code) {
    switch (code) {
    case files::kDiskFull:
        // The start-up check counts on three times the kit's size; a kit that
        // inflates to more is told apart from a damaged one.
        return "IDS_ERROR_NOSPACE";
    case trust::kBadSignature:
        return "IDS_ERROR_BADSIGNATURE";
    case trust::kUntrustedKey:
        return "IDS_ERROR_UNTRUSTEDKEY";
    case trust::kUnsignedKit:
        return "IDS_ERROR_UNSIGNEDKIT";
    case trust::kUnreadableChecksum:
        return "IDS_ERROR_CHECKSUMUNREADABLE";
    default:
        return "IDS_ERROR_DAMAGEDSOURCE";
    }
}

stdx::ustring ShownSigner(const std::string& signer) {
    // The trusted comment may be as long as minisign allows; the welcome page
    // has room for a name.
    constexpr std::size_t kShown = 120;
    stdx::ustring shown = stdx::FromUtf8(signer.data(), signer.size());
    if (shown.size() > kShown) {
        // Never half a surrogate pair.
        const bool pairCut = shown[kShown - 1] >= 0xD800 && shown[kShown - 1] <= 0xDBFF;
        shown.erase(pairCut ? kShown - 1 : kShown);
        shown += u"\u2026";
    }
    return shown;
}

// The first known directory in which a probe file can be made, else the
// default template directory.
stdx::ustring CInstallerDlg::ProposeTemplateDirectory() const {
    const stdx::ustring writable = FirstWritableCandidate<files::FileSystem>(templateDirCandidates);
    return !writable.empty() ? writable : launcher::DefaultTemplateRoot() + u"tmplts" + u"/";
}

stdx::ustring CleanProposal(stdx::ustring directory) {
    for (const char16_t* network : {u"http://", u"https://", u"ftp://"}) {
        if (directory.find(network) != stdx::ustring::npos) {
            directory = stdx::ustring();
        }
    }
    const std::size_t file = directory.find(u"file://");
    if (file != stdx::ustring::npos) {
        directory.erase(file, 7);
    }
    directory.replace_all(u"\n", u"");
    directory.replace_all(u"\r", u"");
    return directory;
}

}  // namespace wizard
