#include "OpenGate.h"
#include "WizardFixture.h"

#include "stdx/Utf8.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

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

TEST_F(InstallationRunTest, RelativeDirectoryFailsWithoutWriting) {
    MakeDemoKit();
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type("relative/tmplts");
        ui.Press(Command::Next);
        EXPECT_EQ(ui.boxes.size(), 1u);
        ui.Press(Command::Next);
    };
    wizard::CInstallerDlg& dialog = Dialog();
    dialog.Run();
    EXPECT_EQ(dialog.pageState, wizard::kErrorPage);
    EXPECT_FALSE(fs::exists(KitDir() / "relative"));
}

TEST_F(InstallationRunTest, StartAtOnceInstallsWithoutTheMainLoop) {
    MakeDemoKit();
    wizard::CInstallerDlg& dialog = Dialog(true);
    int pumpsOnTheFinalPage = 0;
    ui.onPump = [&] { pumpsOnTheFinalPage += dialog.pageState == wizard::kSuccessPage ? 1 : 0; };
    dialog.Run();
    EXPECT_EQ(ui.mainLoopRuns, 0);
    EXPECT_GT(pumpsOnTheFinalPage, 0) << "the final page gets drawn before the program ends";
    EXPECT_FALSE(dialog.installThread.IsRunning());
    EXPECT_FALSE(ui.ButtonFor(Command::Back)->visible);
    EXPECT_TRUE(ui.ButtonFor(Command::Next)->visible) << "the final page shows Finish";
    EXPECT_EQ(dialog.pageState, wizard::kSuccessPage);
    EXPECT_TRUE(fs::exists(DefaultTarget() / "reports/monthly.cfg"));
    EXPECT_TRUE(fs::exists(MainConfig()));
    EXPECT_EQ(Lines(OpenerLog()), "");
}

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
        EXPECT_EQ(ui.boxes[0].text, "Installation error");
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

// The pass is held as it creates one of the files half-way through; Cancel
// is pressed then, and the pass goes on once the cancel has been passed on.
TEST_F(InstallationRunTest, CancelDuringTheInstallationRollsBackBeforeTheFinalPage) {
    std::map<std::string, std::string> many;
    for (int i = 0; i < 150; ++i) {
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
    zqtest::OpenGate gate(target / "dir3", target / "dir3/file73");
    ASSERT_TRUE(gate.Ready());
    bool cancelled = false;
    ui.onPump = [&] {
        const FakeWidget* cancel = ui.ButtonFor(Command::Cancel);
        if (!cancelled && gate.Arrived()) {
            cancelled = ui.Press(Command::Cancel);
            EXPECT_TRUE(ui.windowOpen);
            EXPECT_FALSE(ui.CloseFromTitleBar()) << "the window stays while files are being written";
            ui.PressEscape();
        } else if (cancelled && cancel != nullptr && !cancel->enabled) {
            gate.Release();
        }
    };
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type(target.string());
        ui.Press(Command::Next);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(ui.Shows(Text("IDS_ERROR_FINISH")));
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(TakeSnapshot(target), before) << "the final page shows only after the rollback";
        ui.Press(Command::Next);
    };
    Dialog().Run();
    EXPECT_EQ(TakeSnapshot(target), before);
}

// --- SIGTERM and SIGHUP while the installation runs ---

bool HandledByDefault(int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

// Sends `signal` to this process, unless it would end it (and every test
// after it).
void RaiseIfHandled(int signal) {
    if (HandledByDefault(signal)) {
        ADD_FAILURE() << "signal " << signal << " is not handled during the installation";
        return;
    }
    raise(signal);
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
    void Start() {
        ui.userSession = [&] {
            EXPECT_TRUE(HandledByDefault(SIGTERM) && HandledByDefault(SIGHUP));
            ui.Press(Command::Next);
            ui.Press(Command::Next);
        };
        Dialog(GetParam().startAtOnce).Run();
        EXPECT_TRUE(HandledByDefault(SIGTERM) && HandledByDefault(SIGHUP));
        EXPECT_TRUE(ui.boxes.empty()) << "nobody may be there to answer";
        EXPECT_FALSE(ui.windowOpen);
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
    zqtest::OpenGate gate(DefaultTarget(), held);
    ASSERT_TRUE(gate.Ready());
    bool signalled = false;
    bool released = false;
    ui.onPump = [&] {
        const FakeWidget* cancel = ui.ButtonFor(Command::Cancel);
        if (!signalled && gate.Arrived()) {
            signalled = true;
            RaiseIfHandled(GetParam().signal);
        } else if (signalled && !released && cancel != nullptr && !cancel->enabled) {
            released = true;
            gate.Release();
        }
    };

    Start();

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

    Start();

    EXPECT_TRUE(signalled);
    EXPECT_EQ(ReadFile(DefaultTarget() / "forms/invoice.tmpl"), "invoice");
    EXPECT_EQ(ReadFile(MainConfig()), "ConfigurationTemplatesLocation=" + DefaultTarget().string() + "\n");
    EXPECT_EQ(Lines(OpenerLog()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalRunTest,
                         ::testing::Values(StopCase{SIGTERM, false, "SIGTERM"}, StopCase{SIGHUP, false, "SIGHUP"},
                                           StopCase{SIGTERM, true, "SIGTERM_StartAtOnce"},
                                           StopCase{SIGHUP, true, "SIGHUP_StartAtOnce"}),
                         [](const ::testing::TestParamInfo<StopCase>& stopCase) { return std::string(stopCase.param.name); });

}  // namespace
}  // namespace zqtest
