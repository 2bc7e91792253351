#include "OpenGate.h"
#include "WizardFixture.h"

#include "install/FileInstaller.h"
#include "stdx/Utf8.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

namespace zqtest {
namespace {
namespace fs = std::filesystem;
using wizard::Command;

using InstallationRunTest = WizardTest;

std::string Lines(const fs::path& file) { return fs::exists(file) ? ReadFile(file) : std::string(); }

TEST_F(InstallationRunTest, SuccessRecordsTheDirectoryAndOpensTheDescription) {
    MakeDemoKit();
    const fs::path target = Root() / "My Templates";
    WriteFile(MainConfig(), "Other=kept\nConfigurationTemplatesLocation=/t/a\n");
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type(target.string());
        ui.Press(Command::Next);
        EXPECT_TRUE(ui.Shows("Configuration installed successfully."));
        const FakeWidget* box = ui.VisibleOf(FakeWidget::Kind::CheckBox);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->checked);
        EXPECT_EQ(Utf8(box->text), "Open description of distribution package");
        EXPECT_FALSE(ui.ButtonFor(Command::Back)->visible);
        EXPECT_EQ(Utf8(ui.ButtonFor(Command::Next)->text), "Finish");
        EXPECT_FALSE(ui.ButtonFor(Command::Cancel)->enabled);
        bool finishShown = false;
        for (const FakeWidget& widget : ui.widgets) {
            finishShown = finishShown || Utf8(widget.text) == "Copying complete...";
        }
        EXPECT_TRUE(finishShown) << "the progress page ends on its finish text";
        ui.Press(Command::Next);
    };
    Dialog().Run();
    EXPECT_EQ(ReadFile(target / "forms/invoice.tmpl"), "invoice");
    EXPECT_EQ(GetMtime(target / "reports/monthly.cfg"), 1700000000);
    EXPECT_EQ(ReadFile(MainConfig()),
              "Other=kept\nConfigurationTemplatesLocation=" + target.string() + "\nConfigurationTemplatesLocation=/t/a\n");
    EXPECT_FALSE(fs::exists(AlternateConfig()));
    EXPECT_EQ(Lines(OpenerLog()), (target / "about.html").string() + "\n");
    EXPECT_FALSE(ui.windowOpen);
    EXPECT_TRUE(ui.boxes.empty());
}

// Nothing is left to cancel after success: Escape closes the window as the
// close control does, asks nothing and leaves the description closed.
TEST_F(InstallationRunTest, EscapeOnTheSuccessPageEndsWithoutAQuestionOrTheDescription) {
    MakeDemoKit();
    const fs::path target = Root() / "My Templates";
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type(target.string());
        ui.Press(Command::Next);
        ASSERT_TRUE(ui.Shows("Configuration installed successfully."));
        EXPECT_EQ(ui.Focused(), ui.ButtonFor(Command::Next)) << "Finish takes the keys";
        ui.PressEscape();
        EXPECT_FALSE(ui.windowOpen);
    };
    Dialog().Run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(ReadFile(target / "forms/invoice.tmpl"), "invoice");
    EXPECT_EQ(Lines(OpenerLog()), "");
}

TEST_F(InstallationRunTest, ClearedBoxOpensNothingAndGermanFallsBackToTheEnglishDescription) {
    MakeDemoKit();
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Press(Command::Next);
        EXPECT_TRUE(ui.Tick(false));
        ui.Press(Command::Next);
    };
    Dialog().Run();
    EXPECT_EQ(Lines(OpenerLog()), "");

    ui = FakeWindowSystem();
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Press(Command::Next);
        ui.Press(Command::Next);
    };
    Dialog(false, "de").Run();
    EXPECT_EQ(Lines(OpenerLog()), DefaultTarget().string() + "/about.html\n");
}

TEST_F(InstallationRunTest, MissingDescriptionOpensNothing) {
    MakeKit({{"a.txt", "a"}}, {{"en", "P", "V", "docs/missing.html"}});
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Press(Command::Next);
        ui.Press(Command::Next);
    };
    Dialog().Run();
    EXPECT_TRUE(fs::exists(DefaultTarget() / "a.txt"));
    EXPECT_EQ(Lines(OpenerLog()), "");
}

// Without a description for the language or in English, Finish opens the
// template directory itself.
TEST_F(InstallationRunTest, NoDescriptionOpensTheTemplateDirectory) {
    const std::vector<std::vector<KitProduct>> kits = {
        {{"de", "P", "V", "a.txt"}},  // no English record
        {{"en", "P", "V", ""}},       // an English record without a description
        {},                           // no record at all
    };
    for (const std::vector<KitProduct>& products : kits) {
        // Each run proposes the default directory, not the one recorded before.
        fs::remove(OpenerLog());
        fs::remove_all(MainConfig().parent_path());
        MakeKit({{"a.txt", "a"}}, products);
        ui = FakeWindowSystem();
        ui.userSession = [&] {
            ui.Press(Command::Next);
            ui.Press(Command::Next);
            EXPECT_TRUE(ui.Shows("Configuration installed successfully."));
            ui.Press(Command::Next);
        };
        Dialog().Run();
        EXPECT_EQ(Lines(OpenerLog()), DefaultTarget().string() + "/\n") << products.size();
    }
}

TEST_F(InstallationRunTest, DescriptionOutsideTheTemplateDirectoryIsNeverOpened) {
    WriteFile(Root() / "secret.txt", "not the kit's");
    for (const std::string& description : std::vector<std::string>{"../../secret.txt", (Root() / "secret.txt").string()}) {
        MakeKit({{"a.txt", "a"}}, {{"en", "P", "V", description}});
        ui = FakeWindowSystem();
        ui.userSession = [&] {
            ui.Press(Command::Next);
            ui.Type((Root() / "t" / "u").string());
            ui.Press(Command::Next);
            EXPECT_TRUE(ui.Shows("Configuration installed successfully."));
            ui.Press(Command::Next);
        };
        Dialog().Run();
        EXPECT_EQ(Lines(OpenerLog()), "") << description;
    }
}

TEST_F(InstallationRunTest, BackslashesAreTakenAsSlashes) {
    MakeDemoKit();
    const std::string typed = Root().string() + "\\sub\\tmplts";
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type(typed);
        ui.Press(Command::Next);
        ui.Press(Command::Next);
    };
    wizard::CInstallerDlg& dialog = Dialog();
    dialog.Run();
    EXPECT_EQ(Utf8(dialog.templateDir), Root().string() + "/sub/tmplts");
    EXPECT_TRUE(fs::exists(Root() / "sub/tmplts/forms/invoice.tmpl"));
}

// A path that is not absolute would be taken from wherever the program was
// started: it is refused as an empty one is, and the page stays for a
// usable directory.
TEST_F(InstallationRunTest, DirectoryThatIsNotAbsoluteIsRefusedBeforeAnythingIsWritten) {
    MakeDemoKit();
    const std::vector<std::string> typed = {"relative/tmplts", "tmplts", "./tmplts", "../tmplts", "~/tmplts",
                                            "   ", "C:\\work\\tmplts"};
    const fs::path target = Root() / "absolute";
    ui.userSession = [&] {
        ui.Press(Command::Next);
        for (const std::string& directory : typed) {
            ui.Type(directory);
            ui.Press(Command::Next);
            ASSERT_FALSE(ui.boxes.empty()) << directory;
            EXPECT_EQ(ui.boxes.back().text, "Specify correct path to template directory.") << directory;
            EXPECT_EQ(ui.boxes.back().style, wizard::kStylePlain) << directory;
            EXPECT_NE(ui.VisibleOf(FakeWidget::Kind::Entry), nullptr) << "the directory page stays";
        }
        ui.Type(target.string());
        ui.Press(Command::Next);
        EXPECT_TRUE(ui.Shows("Configuration installed successfully."));
        ui.Press(Command::Next);
    };
    const Snapshot kitDir = TakeSnapshot(KitDir());
    Dialog().Run();
    EXPECT_EQ(ui.boxes.size(), typed.size());
    EXPECT_EQ(TakeSnapshot(KitDir()), kitDir) << "nothing is written in the current directory";
    EXPECT_EQ(ReadFile(target / "forms/invoice.tmpl"), "invoice");
}

// -S runs without a person: every final page (success, error, cancel) is
// drawn with Finish and Cancel disabled, asks nothing, opens nothing, and
// closes by itself after a moment; Finish, Escape and the close control do
// nothing there.
enum class Ending { Success, Failure, Cancel };

struct UnattendedCase {
    Ending ending;
    const char* name;
};

class UnattendedRunTest : public WizardTest, public ::testing::WithParamInterface<UnattendedCase> {};

TEST_P(UnattendedRunTest, FinalPageIsDrawnAndClosesByItself) {
    std::map<std::string, std::string> files = {{"forms/invoice.tmpl", "invoice"}, {"reports/monthly.cfg", "m"}};
    MakeKit(files, {{"en", "P", "V", "forms/invoice.tmpl"}});
    fs::path target = DefaultTarget();
    std::optional<zqtest::OpenGate> gate;
    if (GetParam().ending == Ending::Failure) {
        // A known directory that passes the probe, with a file where the kit
        // needs a directory.
        target = Root() / "blocked";
        WriteFile(target / "reports", "not a directory");
        WriteFile(MainConfig(), "ConfigurationTemplatesLocation=" + target.string() + "\n");
    } else if (GetParam().ending == Ending::Cancel) {
        fs::create_directories(target);
        gate.emplace(target, 2);  // reports/monthly.cfg
        ASSERT_TRUE(gate->Ready());
    }
    wizard::CInstallerDlg& dialog = Dialog(true);
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastInstalling = Clock::now();
    int finalPumps = 0;
    std::vector<std::string> finalTexts;
    bool cancelled = false;
    ui.onPump = [&] {
        if (dialog.pageState == wizard::kInstallingPage) {
            lastInstalling = Clock::now();
            if (gate && !cancelled && gate->Arrived()) {
                cancelled = ui.Press(Command::Cancel);
                gate->Release();
            }
            return;
        }
        if (++finalPumps == 1) {
            finalTexts = ui.VisibleTexts();
        }
        EXPECT_FALSE(ui.ButtonFor(Command::Back)->visible);
        EXPECT_TRUE(ui.ButtonFor(Command::Next)->visible) << "the final page shows Finish";
        EXPECT_EQ(Utf8(ui.ButtonFor(Command::Next)->text), "Finish");
        EXPECT_FALSE(ui.ButtonFor(Command::Next)->enabled);
        EXPECT_FALSE(ui.ButtonFor(Command::Cancel)->enabled);
        dialog.OnNext();
        ui.PressEscape();
        EXPECT_FALSE(ui.CloseFromTitleBar());
        EXPECT_TRUE(ui.windowOpen);
    };
    dialog.Run();
    const Clock::time_point end = Clock::now();

    EXPECT_GT(finalPumps, 0) << "the final page gets drawn";
    EXPECT_GE(end - lastInstalling, std::chrono::milliseconds(wizard::kUnattendedFinalPageMs));
    EXPECT_EQ(ui.mainLoopRuns, 0);
    EXPECT_FALSE(ui.windowOpen) << "the window closes by itself";
    EXPECT_TRUE(ui.boxes.empty()) << "nothing waits for a person";
    EXPECT_EQ(Lines(OpenerLog()), "") << "the description is never opened";
    switch (GetParam().ending) {
    case Ending::Success:
        EXPECT_EQ(dialog.pageState, wizard::kSuccessPage);
        EXPECT_NE(std::find(finalTexts.begin(), finalTexts.end(), "Configuration installed successfully."),
                  finalTexts.end());
        EXPECT_EQ(ReadFile(target / "reports/monthly.cfg"), "m");
        EXPECT_TRUE(fs::exists(MainConfig()));
        break;
    case Ending::Failure:
        EXPECT_EQ(dialog.pageState, wizard::kErrorPage);
        // Without a box the page itself says what failed and where.
        EXPECT_NE(std::find(finalTexts.begin(), finalTexts.end(),
                            Text("IDS_ERROR_FINISH") + "\n\nInstallation error\n" +
                                (target / "reports/monthly.cfg").string() + ": A file stands where a folder must be."),
                  finalTexts.end());
        EXPECT_EQ(ReadFile(target / "reports"), "not a directory");
        EXPECT_FALSE(fs::exists(target / "forms")) << "rolled back";
        break;
    case Ending::Cancel:
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(dialog.pageState, wizard::kCancelledPage);
        EXPECT_NE(std::find(finalTexts.begin(), finalTexts.end(), Text("IDS_CANCEL_FINISH")), finalTexts.end());
        EXPECT_EQ(TakeSnapshot(target), Snapshot{}) << "the template directory is as empty as before";
        EXPECT_FALSE(fs::exists(MainConfig()));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, UnattendedRunTest,
                         ::testing::Values(UnattendedCase{Ending::Success, "Success"},
                                           UnattendedCase{Ending::Failure, "Failure"},
                                           UnattendedCase{Ending::Cancel, "Cancel"}),
                         [](const ::testing::TestParamInfo<UnattendedCase>& c) { return std::string(c.param.name); });

TEST_F(InstallationRunTest, FailureShowsTheErrorAndLeavesTheDirectoryAlone) {
    MakeDemoKit();
    const fs::path target = Root() / "target";
    WriteFile(target / "keep.txt", "mine");
    WriteFile(target / "reports", "a file where the kit needs a directory");
    const Snapshot before = TakeSnapshot(target);
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type(target.string());
        ui.Press(Command::Next);
        ASSERT_EQ(ui.boxes.size(), 1u);
        // The second line names the file that could not be installed and why.
        EXPECT_EQ(ui.boxes[0].text, "Installation error\n" + (target / "reports/monthly.cfg").string() +
                                        ": A file stands where a folder must be.");
        EXPECT_EQ(ui.boxes[0].style, wizard::kStyleError);
        EXPECT_TRUE(ui.Shows(Text("IDS_ERROR_FINISH")));
        EXPECT_EQ(Utf8(ui.ButtonFor(Command::Next)->text), "Finish");
        ui.Press(Command::Next);
    };
    Dialog().Run();
    EXPECT_EQ(TakeSnapshot(target), before);
    EXPECT_FALSE(fs::exists(MainConfig())) << "nothing is recorded after a failure";
    EXPECT_EQ(Lines(OpenerLog()), "");
}

// The ways a user cancels while files are being written.
enum class CancelWay { Button, Escape, CloseControl };

struct CancelCase {
    CancelWay way;
    const char* name;
};

class CancelRunTest : public WizardTest, public ::testing::WithParamInterface<CancelCase> {
protected:
    void CancelTheWay() {
        switch (GetParam().way) {
        case CancelWay::Button:
            EXPECT_TRUE(ui.Press(Command::Cancel));
            break;
        case CancelWay::Escape:
            ui.PressEscape();
            break;
        case CancelWay::CloseControl:
            EXPECT_FALSE(ui.CloseFromTitleBar()) << "the window stays while files are being written";
            break;
        }
    }
};

// The pass is held as it creates one of the files of its second batch, once
// those of the first are in place; the user cancels then. The page says at once that the installation is being
// cancelled, and the pass goes on once the cancel has been passed on. It
// ends on the page that says the directory is unchanged, without any box.
TEST_P(CancelRunTest, CancelAnswersAtOnceAndEndsOnTheCancelledPage) {
    std::map<std::string, std::string> many;
    for (std::size_t i = 0; i < install::kJournalBatch + 44; ++i) {
        many["dir" + std::to_string(i % 7) + "/file" + std::to_string(i)] = std::string(4096, 'k');
    }
    MakeKit(many, {{"en", "P", "V", ""}}, 1800000000);
    // Older copies of every file: each one is staged before it is replaced.
    const fs::path target = Root() / "target";
    for (const auto& [name, bytes] : many) {
        WriteFile(target / name, "old");
        SetMtime(target / name, 1600000000);
    }
    const Snapshot before = TakeSnapshot(target);
    zqtest::OpenGate gate(target, install::kJournalBatch + 24);
    ASSERT_TRUE(gate.Ready());
    bool cancelled = false;
    ui.onPump = [&] {
        if (cancelled) {
            // Until the rollback has finished, whatever the reports say.
            EXPECT_TRUE(ui.Shows(Text("IDS_PROGRESS_CANCELLING")));
            return;
        }
        if (!gate.Arrived()) {
            return;
        }
        cancelled = true;
        EXPECT_TRUE(ui.Shows(Text("IDS_PROGRESS_START")));
        CancelTheWay();
        EXPECT_TRUE(ui.windowOpen);
        EXPECT_TRUE(ui.Shows(Text("IDS_PROGRESS_CANCELLING"))) << "the cancel is answered at once";
        EXPECT_FALSE(ui.Shows(Text("IDS_PROGRESS_START")));
        EXPECT_FALSE(ui.ButtonFor(Command::Cancel)->enabled);
        // More attempts change nothing and ask nothing.
        ui.PressEscape();
        EXPECT_FALSE(ui.CloseFromTitleBar());
        gate.Release();
    };
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type(target.string());
        ui.Press(Command::Next);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(ui.Shows(Text("IDS_CANCEL_FINISH")));
        EXPECT_FALSE(ui.Shows(Text("IDS_ERROR_FINISH")));
        EXPECT_TRUE(ui.boxes.empty()) << "a cancel is no error";
        EXPECT_EQ(TakeSnapshot(target), before) << "the final page shows only after the rollback";
        EXPECT_FALSE(ui.ButtonFor(Command::Back)->visible);
        EXPECT_EQ(Utf8(ui.ButtonFor(Command::Next)->text), "Finish");
        EXPECT_TRUE(ui.ButtonFor(Command::Next)->enabled);
        EXPECT_FALSE(ui.ButtonFor(Command::Cancel)->enabled);
        ui.Press(Command::Next);
    };
    wizard::CInstallerDlg& dialog = Dialog();
    dialog.Run();
    EXPECT_EQ(dialog.pageState, wizard::kCancelledPage);
    EXPECT_FALSE(ui.windowOpen) << "Finish closes the window";
    EXPECT_EQ(TakeSnapshot(target), before);
    EXPECT_FALSE(fs::exists(MainConfig()));
    EXPECT_EQ(Lines(OpenerLog()), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelRunTest,
                         ::testing::Values(CancelCase{CancelWay::Button, "Button"},
                                           CancelCase{CancelWay::Escape, "Escape"},
                                           CancelCase{CancelWay::CloseControl, "CloseControl"}),
                         [](const ::testing::TestParamInfo<CancelCase>& c) { return std::string(c.param.name); });

// --- SIGINT, SIGTERM and SIGHUP while the installation runs ---

bool HandledByDefault(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

bool StopSignalsHandledByDefault() {
    return HandledByDefault(SIGINT) && HandledByDefault(SIGTERM) && HandledByDefault(SIGHUP);
}

// Sends `signal` to this process, unless it would end it (and every test
// after it); false then.
bool RaiseIfHandled(int signal) {
    if (HandledByDefault(signal)) {
        ADD_FAILURE() << "signal " << signal << " is not handled during the installation";
        return false;
    }
    raise(signal);
    return true;
}

struct StopCase {
    int signal;
    bool startAtOnce;
    const char* name;
};

class StopSignalRunTest : public WizardTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // The user's part: nothing with -S, else Next twice into the proposed
    // directory; outside the installation the signals keep their default.
    // The window closes at once after the signal, -S included. Returns the
    // page the run ended on.
    std::int32_t Start() {
        ui.userSession = [&] {
            EXPECT_TRUE(StopSignalsHandledByDefault());
            ui.Press(Command::Next);
            ui.Press(Command::Next);
        };
        wizard::CInstallerDlg& dialog = Dialog(GetParam().startAtOnce);
        bool heldOnAFinalPage = false;
        const std::function<void()> inner = ui.onPump;
        ui.onPump = [&] {
            heldOnAFinalPage = heldOnAFinalPage || dialog.pageState != wizard::kInstallingPage;
            inner();
        };
        dialog.Run();
        EXPECT_FALSE(heldOnAFinalPage) << "no final page is held after a stop signal";
        EXPECT_TRUE(StopSignalsHandledByDefault());
        EXPECT_TRUE(ui.boxes.empty()) << "nobody may be there to answer";
        EXPECT_FALSE(ui.windowOpen);
        return dialog.pageState;
    }
};

// The pass is held as it creates a replaced file anew; the signal comes
// while it is held, and the test lets go once Cancel has gone grey, that is
// once the cancel has been passed on.
TEST_P(StopSignalRunTest, SignalDuringThePassRollsBackAndEndsWithoutAQuestion) {
    MakeKit({{"a.cfg", "new a"}, {"b.cfg", "new b"}, {"c/d.cfg", "new d"}}, {{"en", "P", "V", ""}});
    const fs::path held = DefaultTarget() / "b.cfg";
    WriteFile(held, "old b");
    SetMtime(held, 1600000000);
    WriteFile(DefaultTarget() / "mine.txt", "the user's");
    const Snapshot before = TakeSnapshot(DefaultTarget());
    zqtest::OpenGate gate(DefaultTarget(), 2);  // b.cfg
    ASSERT_TRUE(gate.Ready());
    bool signalled = false;
    bool released = false;
    ui.onPump = [&] {
        const FakeWidget* cancel = ui.ButtonFor(Command::Cancel);
        if (!signalled && gate.Arrived()) {
            signalled = true;
            // Without the signal nothing would ever cancel the held pass.
            if (!RaiseIfHandled(GetParam().signal)) {
                released = true;
                gate.Release();
            }
        } else if (signalled && !released && cancel != nullptr && !cancel->enabled) {
            EXPECT_TRUE(ui.Shows(Text("IDS_PROGRESS_CANCELLING")));
            released = true;
            gate.Release();
        }
    };

    EXPECT_EQ(Start(), wizard::kCancelledPage) << "a cancel, not an error, ends the run";
    EXPECT_TRUE(released);
    EXPECT_EQ(TakeSnapshot(DefaultTarget()), before);
    EXPECT_FALSE(fs::exists(MainConfig())) << "nothing is recorded after a rollback";
}

// The report of the finished pass has been read when the signal comes: the
// installation stays, is recorded, and the program ends.
TEST_P(StopSignalRunTest, SignalAfterTheLastFileKeepsTheInstallation) {
    MakeDemoKit();
    bool signalled = false;
    ui.onPump = [&] {
        const FakeWidget* bar = ui.VisibleOf(FakeWidget::Kind::ProgressBar);
        if (!signalled && bar != nullptr && bar->progress == 100) {
            signalled = true;
            RaiseIfHandled(GetParam().signal);
        }
    };

    EXPECT_EQ(Start(), wizard::kSuccessPage);
    EXPECT_TRUE(signalled);
    EXPECT_EQ(ReadFile(DefaultTarget() / "forms/invoice.tmpl"), "invoice");
    EXPECT_EQ(ReadFile(MainConfig()), "ConfigurationTemplatesLocation=" + DefaultTarget().string() + "\n");
    EXPECT_EQ(Lines(OpenerLog()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalRunTest,
                         ::testing::Values(StopCase{SIGINT, false, "SIGINT"}, StopCase{SIGTERM, false, "SIGTERM"},
                                           StopCase{SIGHUP, false, "SIGHUP"},
                                           StopCase{SIGINT, true, "SIGINT_StartAtOnce"},
                                           StopCase{SIGTERM, true, "SIGTERM_StartAtOnce"},
                                           StopCase{SIGHUP, true, "SIGHUP_StartAtOnce"}),
                         [](const ::testing::TestParamInfo<StopCase>& stopCase) { return std::string(stopCase.param.name); });

// A FIFO where the launcher file should be: neither reading it at start-up
// nor recording after the installation waits on it. The FIFO counts as an
// empty configuration and is left as it is. A run that waited would be
// ended by the alarm, which fails the test instead of hanging it.
TEST_F(InstallationRunTest, FifoAtTheLauncherFileNeitherHangsNorIsReplaced) {
    constexpr unsigned kDeadlineSeconds = 60;
    MakeDemoKit();
    fs::create_directories(MainConfig().parent_path());
    ASSERT_EQ(mkfifo(MainConfig().c_str(), 0600), 0);
    alarm(kDeadlineSeconds);
    wizard::CInstallerDlg& dialog = Dialog(true);
    dialog.Run();
    alarm(0);
    EXPECT_EQ(dialog.pageState, wizard::kSuccessPage);
    EXPECT_EQ(ReadFile(DefaultTarget() / "forms/invoice.tmpl"), "invoice");
    EXPECT_TRUE(fs::is_fifo(MainConfig()));
}

}  // namespace
}  // namespace zqtest
