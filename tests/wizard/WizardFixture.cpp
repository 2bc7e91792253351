/*
 * Implements the wizard test fixture and its tree snapshot. SetUp puts each test in a UTF-8 locale
 * with English messages, makes the kit directory the current directory, and puts recording opener
 * scripts first on PATH; TearDown destroys the dialog first and then undoes each of these. MakeKit
 * rebuilds a source tree with one fixed file time and packs it into the kit file. Dialog sets the
 * language, then builds a new dialog that replaces any earlier one and shares the fixture's fake
 * window system.
 */
#include "WizardFixture.h"

#include "kit/KitWriter.h"
#include "l10n/MessageTable.h"
#include "stdx/Convert.h"
#include "stdx/Utf8.h"

#include <cstdlib>
#include <fstream>

namespace zqtest {
namespace fs = std::filesystem;

// A missing root gives an empty map. Keys are paths relative to the root, such as
// "forms/invoice.tmpl". Directories get empty bytes and time 0, so comparing two snapshots
// compares file contents, file times and which directories exist.
Snapshot TakeSnapshot(const fs::path& root) {
    Snapshot snapshot;
    if (!fs::exists(root)) {
        return snapshot;
    }
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(item.path(), root).string();
        const bool directory = item.is_directory();
        snapshot[name] = {directory ? "" : ReadFile(item.path()), directory ? 0 : GetMtime(item.path()), directory};
    }
    return snapshot;
}

void WizardTest::SetUp() {
    TempDirTest::SetUp();
    setenv("LC_ALL", "C.UTF-8", 1);
    // The reload comes after setenv so that text conversion picks up C.UTF-8 whatever locale the
    // host has.
    stdx::ReloadConversionLocale();
    fs::create_directories(KitDir());
    // Saved before the change so that TearDown can return to it.
    oldCwd_ = fs::current_path();
    fs::current_path(KitDir());
    // A stand-in for the document opener, first on PATH, records its arguments.
    const fs::path bin = Root() / "bin";
    fs::create_directories(bin);
    for (const char* opener : {"xdg-open", "open"}) {
        // Each script appends its arguments to OpenerLog, one per line. Both names are written, so
        // the opener is recorded whichever name is used; owner_all makes the scripts executable.
        WriteFile(bin / opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + OpenerLog().string() + "'\n");
        fs::permissions(bin / opener, fs::perms::owner_all);
    }
    oldPath_ = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + oldPath_).c_str(), 1);
    l10n::SetCurrentLanguage(l10n::FindLanguage("en"));
}

void WizardTest::TearDown() {
    // The dialog is destroyed before the working directory, PATH and locale it was built with are
    // restored.
    dialog_.reset();
    fs::current_path(oldCwd_);
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("LC_ALL");
    stdx::ReloadConversionLocale();
    l10n::SetCurrentLanguage(l10n::FindLanguage("en"));
    TempDirTest::TearDown();
}

// The source tree is wiped each call, so a second kit in the same test holds none of the first
// kit's files.
void WizardTest::MakeKit(const std::map<std::string, std::string>& contents, const std::vector<KitProduct>& products,
                         std::int64_t seconds) {
    const fs::path source = Root() / "kit-source";
    fs::remove_all(source);
    fs::create_directories(source);
    for (const auto& [name, bytes] : contents) {
        WriteFile(source / name, bytes);
        SetMtime(source / name, seconds);
    }
    kit::KitPlan plan;
    plan.files = kit::CollectFiles(source, kit::Separator::Slash).files;
    for (const KitProduct& product : products) {
        plan.products.push_back({stdx::FromUtf8(product.language.c_str()), stdx::FromUtf8(product.name.c_str()),
                                 stdx::FromUtf8(product.vendor.c_str()),
                                 stdx::FromUtf8(product.description.c_str())});
    }
    kit::WriteKit(plan, KitFile(), 6);
}

void WizardTest::MakeDemoKit() {
    MakeKit({{"forms/invoice.tmpl", "invoice"}, {"reports/monthly.cfg", "monthly=1\n"}, {"about.html", "<p>hi</p>"}},
            {{"en", "Demo Templates", "Zq Team", "about.html"}, {"de", "Demo-Vorlagen", "Zq-Team", ""}});
}

// The language is set before construction, so the new dialog is built in it. The returned
// reference is valid until the next Dialog call or TearDown.
wizard::CInstallerDlg& WizardTest::Dialog(bool startAtOnce, const char* language) {
    l10n::SetCurrentLanguage(l10n::FindLanguage(language));
    dialog_ = std::make_unique<wizard::CInstallerDlg>(1, argv_, startAtOnce, stdx::nstring("Installing configuration"),
                                                      stdx::FromUtf8(language), true, ui);
    return *dialog_;
}

std::string WizardTest::Text(const char* key) const { return Utf8(l10n::GetMessage(key)); }

}  // namespace zqtest
