// Every page and box of the wizard in every language of the catalogue, as the
// installer dialog builds them on the GTK window system with the demo kit:
// no text may be cut off anywhere. When ZQ_PAGE_PICTURES names a folder, a
// picture of each page and box is saved there as LANGUAGE/NN-PAGE.png, for a
// person to look at.
#include "GtkFixture.h"
#include "OpenGate.h"
#include "TextFit.h"
#include "WindowPicture.h"
#include "l10n/MessageTable.h"
#include "stdx/Utf8.h"
#include "wizard/InstallerDlg.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zqtest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> CatalogueLanguages() {
    std::vector<std::string> codes;
    for (const auto& [index, language] : l10n::GetMessageTable()) {
        codes.emplace_back(language.code.c_str());
    }
    return codes;
}

// The visible message box, if one is open.
GtkWidget* OpenBox() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_WIDGET(item->data);
        }
    }
    g_list_free(windows);
    return found;
}

class PageTourTest : public GtkWindowTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        GtkWindowTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        char pattern[] = "/tmp/zq-tour-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        oldCwd_ = fs::current_path();
        oldHome_ = std::getenv("HOME");
        // A fresh home: the launcher configuration of one language's run
        // must not propose the directory of the next.
        fs::create_directories(root_ / "home");
        setenv("HOME", (root_ / "home").c_str(), 1);
        l10n::SetCurrentLanguage(l10n::FindLanguage(GetParam().c_str()));
        title_ = stdx::ToUtf8(l10n::GetMessage("IDR_MAINFRAME")).c_str();
        if (const char* pictures = std::getenv("ZQ_PAGE_PICTURES"); pictures != nullptr && *pictures != '\0') {
            pictures_ = fs::path(pictures) / GetParam();
            fs::remove_all(pictures_);
        }
    }

    void TearDown() override {
        ui_.CloseMainWindow();
        Settle();
        dialog_.reset();
        if (!root_.empty()) {
            fs::current_path(oldCwd_);
            setenv("HOME", oldHome_.c_str(), 1);
            fs::remove_all(root_);
        }
        l10n::SetCurrentLanguage(l10n::kEnglishIndex);
        GtkWindowTest::TearDown();
    }

    enum class Kit { Demo, Damaged, Missing };

    // A fresh installer dialog, made as the program makes it (unattended
    // with `startAtOnce`, as -S makes it), that looks for its kit in the
    // folder it is started from.
    wizard::CInstallerDlg& NewDialog(Kit kit = Kit::Demo, bool startAtOnce = false) {
        ui_.CloseMainWindow();
        Settle();
        dialog_.reset();
        const fs::path folder = root_ / ("run" + std::to_string(++runs_));
        fs::create_directories(folder);
        if (kit == Kit::Demo) {
            fs::copy_file(ZQ_DEMO_KIT, folder / "zqp8.dpk");
        } else if (kit == Kit::Damaged) {
            WriteBytes(folder / "zqp8.dpk", std::string(256, 'z'));
        }
        fs::current_path(folder);
        dialog_ = std::make_unique<wizard::CInstallerDlg>(1, argv_, startAtOnce, stdx::nstring(title_.c_str()),
                                                          stdx::FromUtf8(GetParam().c_str()), true, ui_);
        return *dialog_;
    }

    // The dialog with its checks passed and its welcome page on screen.
    wizard::CInstallerDlg& StartWizard() {
        wizard::CInstallerDlg& dialog = NewDialog();
        EXPECT_TRUE(dialog.StartUp()) << "the demo kit was not taken";
        dialog.CreateMainWindow();
        dialog.ShowWelcomePage();
        return dialog;
    }

    static void WriteBytes(const fs::path& path, const std::string& bytes) {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    // Waits until the main window is on screen and active with the page
    // laid out, then looks at it.
    void LookAtMainWindow(const std::string& page) {
        ASSERT_TRUE(WaitFor([&] { return ActiveOnScreen(GTK_WIDGET(MainWindow())); }))
            << "the main window never came on screen for the " << page << " page";
        Settle();
        LookAt(GTK_WIDGET(MainWindow()), page);
    }

    // The looks below run inside the wizard's own waits, from sources added
    // through GDK: GTK's calls (Settle) expect the GDK lock held, as it is in
    // GTK's event handlers, and such a source holds it too.

    // Runs `open`, which shows one message box and returns once it is
    // answered. The box is looked at once it is on screen and active, then
    // answered with the button that has the keyboard focus, as Return would:
    // OK, or No to a question.
    void LookAtBox(const std::string& page, const std::function<void()>& open) {
        struct Watch {
            PageTourTest* test;
            std::string page;
            bool seen = false;
        } watch{this, page};
        const guint source = gdk_threads_add_timeout(
            20,
            [](gpointer data) -> gboolean {
                auto* seen = static_cast<Watch*>(data);
                GtkWidget* box = OpenBox();
                if (box == nullptr || !ActiveOnScreen(box)) {
                    return TRUE;
                }
                seen->test->Settle();
                seen->test->LookAt(box, seen->page);
                seen->seen = true;
                gtk_widget_activate(gtk_window_get_focus(GTK_WINDOW(box)));
                return FALSE;
            },
            &watch);
        Watchdog watchdog(20);
        open();
        if (!watch.seen) {
            g_source_remove(source);
        }
        EXPECT_FALSE(watchdog.Fired()) << "the " << page << " box was never answered";
        EXPECT_TRUE(watch.seen) << "no message box for " << page;
    }

    // Next on the directory page with `target` typed in. The installation
    // is held at its creation of one file there; the wizard's wait loop
    // meanwhile shows the progress page, which is looked at from inside that
    // loop, before and after Cancel. Then the installation goes on and
    // rolls back.
    void LookAtProgressAndCancel(wizard::CInstallerDlg& dialog, const fs::path& target) {
        fs::create_directories(target);
        OpenGate gate(target, 2);  // forms/invoice.tmpl
        ASSERT_TRUE(gate.Ready()) << "no fanotify permission events to hold the installation with";
        dialog.dirPage->SetDirectory(stdx::FromUtf8(target.c_str()));
        struct Watch {
            PageTourTest* test;
            wizard::CInstallerDlg* dialog;
            OpenGate* gate;
            bool seen = false;
        } watch{this, &dialog, &gate};
        const guint source = gdk_threads_add_timeout(
            20,
            [](gpointer data) -> gboolean {
                auto* seen = static_cast<Watch*>(data);
                if (!seen->gate->Arrived()) {
                    return TRUE;
                }
                GtkWidget* window = GTK_WIDGET(seen->test->MainWindow());
                seen->test->Settle();
                seen->test->LookAt(window, "progress");
                seen->dialog->CancelInstallation();
                seen->test->Settle();
                seen->test->LookAt(window, "cancelling");
                seen->gate->Release();
                seen->seen = true;
                return FALSE;
            },
            &watch);
        Watchdog watchdog(20);
        dialog.OnNext();
        if (!watch.seen) {
            g_source_remove(source);
        }
        EXPECT_FALSE(watchdog.Fired());
        EXPECT_TRUE(watch.seen) << "the installation never reached the held file";
    }

    // An unattended run (-S) whose proposed directory cannot be made (the
    // home holds a file where it needs a folder): its error page says what
    // the box would have said. The page is looked at while the wizard holds
    // it on screen, from inside that wait, so that it stays however long
    // the looking takes.
    void LookAtUnattendedError() {
        const fs::path home = root_ / "unattended-home";
        fs::create_directories(home);
        WriteBytes(home / ".zqp8", "not a directory\n");
        setenv("HOME", home.c_str(), 1);
        wizard::CInstallerDlg& unattended = NewDialog(Kit::Demo, true);
        struct Watch {
            PageTourTest* test;
            wizard::CInstallerDlg* dialog;
            bool seen = false;
        } watch{this, &unattended};
        const guint source = gdk_threads_add_timeout(
            20,
            [](gpointer data) -> gboolean {
                auto* seen = static_cast<Watch*>(data);
                if (seen->dialog->pageState != wizard::kErrorPage) {
                    return TRUE;
                }
                seen->test->LookAtMainWindow("unattended-error");
                seen->seen = true;
                return FALSE;
            },
            &watch);
        Watchdog watchdog(20);
        unattended.Run();
        if (!watch.seen) {
            g_source_remove(source);
        }
        EXPECT_FALSE(watchdog.Fired());
        EXPECT_TRUE(watch.seen) << "the unattended run never showed its error page";
    }

    // Every text of the window must be shown whole.
    void CheckTexts(GtkWidget* window, const std::string& page) {
        for (const ClippedText& clipped : ClippedTexts(window)) {
            ADD_FAILURE() << GetParam() << ", " << page << ": " << Describe(clipped);
        }
    }

    void LookAt(GtkWidget* window, const std::string& page) {
        CheckTexts(window, page);
        if (!pictures_.empty()) {
            std::ostringstream name;
            name << std::setw(2) << std::setfill('0') << ++pictureCount_ << "-" << page << ".png";
            EXPECT_TRUE(SaveWindowPicture(window, pictures_ / name.str())) << "no picture of " << page;
        }
    }

    fs::path root_;
    std::unique_ptr<wizard::CInstallerDlg> dialog_;

private:
    fs::path oldCwd_;
    std::string oldHome_;
    fs::path pictures_;
    int pictureCount_ = 0;
    int runs_ = 0;
    char programName_[8] = "setup";
    char* argv_[2] = {programName_, nullptr};
};

TEST_P(PageTourTest, EveryTextFitsOnEveryPageAndBox) {
    wizard::CInstallerDlg& cancelled = StartWizard();
    LookAtMainWindow("welcome");
    LookAtBox("cancel-question", [&] { cancelled.CancelWithConfirmation(); });
    ASSERT_TRUE(ui_.HasMainWindow()) << "No to the cancel question ended the wizard";
    cancelled.OnNext();
    LookAtMainWindow("directory");
    LookAtProgressAndCancel(cancelled, root_ / "cancelled");
    ASSERT_EQ(cancelled.pageState, wizard::kCancelledPage);
    LookAtMainWindow("cancelled");

    wizard::CInstallerDlg& installed = StartWizard();
    installed.OnNext();
    installed.OnNext();
    ASSERT_EQ(installed.pageState, wizard::kSuccessPage) << "the demo kit was not installed";
    LookAtMainWindow("success");

    // A template directory below a regular file cannot be made.
    wizard::CInstallerDlg& failing = StartWizard();
    failing.OnNext();
    WriteBytes(root_ / "plain-file", "not a directory\n");
    failing.dirPage->SetDirectory(stdx::FromUtf8((root_ / "plain-file" / "templates").c_str()));
    LookAtBox("installation-error", [&] { failing.OnNext(); });
    ASSERT_EQ(failing.pageState, wizard::kErrorPage);
    LookAtMainWindow("error");

    LookAtUnattendedError();

    wizard::CInstallerDlg& damaged = NewDialog(Kit::Damaged);
    LookAtBox("damaged-kit", [&] { EXPECT_FALSE(damaged.StartUp()); });
    wizard::CInstallerDlg& missing = NewDialog(Kit::Missing);
    LookAtBox("missing-kit", [&] { EXPECT_FALSE(missing.StartUp()); });

    // The boxes that name a file, with the paths of this tour's folders.
    wizard::CInstallerDlg& unreadableChecksum = NewDialog();
    fs::create_directory(fs::current_path() / "zqp8.dpk.sha256");
    LookAtBox("unreadable-checksum", [&] { EXPECT_FALSE(unreadableChecksum.StartUp()); });
    const fs::path keys = fs::path(std::getenv("HOME")) / ".Zq" / "zqlaunch" / "trusted-keys";
    fs::create_directories(keys.parent_path());
    WriteBytes(keys, "# keys anybody may change\n");
    fs::permissions(keys, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    wizard::CInstallerDlg& unsafeKeys = NewDialog();
    LookAtBox("unsafe-keys", [&] { EXPECT_FALSE(unsafeKeys.StartUp()); });
    fs::remove(keys);
}

INSTANTIATE_TEST_SUITE_P(Languages, PageTourTest, ::testing::ValuesIn(CatalogueLanguages()),
                         [](const ::testing::TestParamInfo<std::string>& language) { return language.param; });

}  // namespace
}  // namespace zqtest
