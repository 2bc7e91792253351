#include "CocoaFixture.h"

#include "stdx/Utf8.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <sstream>

namespace zqtest {
namespace {

using wizard::Command;
using wizard::kNoWidget;
using wizard::WidgetId;

class CocoaWindowSystemTest : public CocoaWindowTest {};

// The wizard's own layout of the button row and the browse button.
struct ButtonPlace {
    Command command;
    wizard::Rect frame;
};
const ButtonPlace kButtons[] = {
    {Command::Back, {230, 320, 80, 30}},
    {Command::Next, {310, 320, 80, 30}},
    {Command::Cancel, {410, 320, 80, 30}},
    {Command::Browse, {460, 275, 30, 30}},
};

TEST_F(CocoaWindowSystemTest, MainWindowIsTheRequestedSizeCentredAndWhite) {
    OpenWindow();
    std::istringstream geometry(Xdo({"getwindowgeometry", "--shell", window_}));
    std::string line;
    int x = -1, y = -1, width = 0, height = 0;
    while (std::getline(geometry, line)) {
        std::sscanf(line.c_str(), "X=%d", &x);
        std::sscanf(line.c_str(), "Y=%d", &y);
        std::sscanf(line.c_str(), "WIDTH=%d", &width);
        std::sscanf(line.c_str(), "HEIGHT=%d", &height);
    }
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 360);
    int screenWidth = 0, screenHeight = 0;
    std::istringstream screen(Xdo({"getdisplaygeometry"}));
    screen >> screenWidth >> screenHeight;
    EXPECT_NEAR(x, (screenWidth - 500) / 2, 1);
    EXPECT_NEAR(y, (screenHeight - 360) / 2, 1);
    EXPECT_EQ(Pixel(400, 100), "#FFFFFF");
    EXPECT_TRUE(ui_.HasMainWindow());
}

TEST_F(CocoaWindowSystemTest, ClicksOnButtonsReachTheirCommands) {
    OpenWindow();
    for (const ButtonPlace& button : kButtons) {
        ASSERT_NE(ui_.AddButton(Text("b"), button.frame, button.command), kNoWidget);
    }
    std::vector<Command> expected;
    for (const ButtonPlace& button : kButtons) {
        Click(button.frame.x + button.frame.width / 2, button.frame.y + button.frame.height / 2);
        expected.push_back(button.command);
        EXPECT_TRUE(WaitFor([&] { return events_.commands.size() == expected.size(); }));
    }
    EXPECT_EQ(events_.commands, expected);
}

TEST_F(CocoaWindowSystemTest, DisabledAndHiddenButtonsTakeNoClicks) {
    OpenWindow();
    const WidgetId back = ui_.AddButton(Text("< Back"), kButtons[0].frame, Command::Back);
    const WidgetId next = ui_.AddButton(Text("Next >"), kButtons[1].frame, Command::Next);
    ui_.AddButton(Text("Cancel"), kButtons[2].frame, Command::Cancel);
    ui_.SetEnabled(back, false);
    ui_.SetVisible(next, false);
    Click(270, 335);
    Click(350, 335);
    Click(450, 335);
    ASSERT_TRUE(WaitFor([&] { return !events_.commands.empty(); }));
    EXPECT_EQ(events_.commands, std::vector<Command>{Command::Cancel});
    ui_.SetEnabled(back, true);
    ui_.SetVisible(next, true);
    Click(270, 335);
    Click(350, 335);
    EXPECT_TRUE(WaitFor([&] { return events_.commands.size() == 3; }));
    EXPECT_EQ(events_.commands, (std::vector<Command>{Command::Cancel, Command::Back, Command::Next}));
}

// Next disables itself when it starts the installation, and the installation
// runs while its click is still being handled: meanwhile it must look like
// any disabled button, not pressed in.
TEST_F(CocoaWindowSystemTest, AButtonThatDisablesItselfLooksDisabledWhileItsClickIsHandled) {
    OpenWindow();
    const WidgetId back = ui_.AddButton(Text("< Back"), kButtons[0].frame, Command::Back);
    const WidgetId next = ui_.AddButton(Text("Next >"), kButtons[1].frame, Command::Next);
    ui_.SetEnabled(back, false);
    Settle();
    // The face of each button beside its title.
    const std::string disabled = Pixel(kButtons[0].frame.x + 12, 335);
    bool looked = false;
    events_.afterCommand = [&](Command) {
        ui_.SetEnabled(next, false);
        looked = WaitFor([&] { return Pixel(kButtons[1].frame.x + 12, 335) == disabled; });
    };
    Click(350, 335);
    ASSERT_TRUE(WaitFor([&] { return events_.commands.size() == 1; }));
    EXPECT_TRUE(looked) << Pixel(kButtons[1].frame.x + 12, 335) << " against " << disabled;
}

TEST_F(CocoaWindowSystemTest, TypedTextIsReadFromTheEntryAndSetTextReplacesIt) {
    OpenWindow();
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    Click(300, 290);
    Xdo({"type", "--delay", "30", "/tmp/typed dir"});
    EXPECT_TRUE(WaitFor([&] { return ui_.GetText(entry) == Text("/tmp/typed dir"); }))
        << stdx::ToUtf8(ui_.GetText(entry)).c_str();
    ui_.SetText(entry, Text("/home/u/tmplts/"));
    EXPECT_TRUE(ui_.GetText(entry) == Text("/home/u/tmplts/"));
}

// Escape is known by the character it makes: the letter x has the key code
// that Apple's AppKit gives Escape. The click after the letter travels in
// the same stream of events, so once it has arrived the letter has too.
TEST_F(CocoaWindowSystemTest, EscapeReachesOnEscapeAndTheLetterXDoesNot) {
    OpenWindow();
    ui_.AddButton(Text("Next >"), kButtons[1].frame, Command::Next);
    Keys({"x"});
    Click(350, 335);
    ASSERT_TRUE(WaitFor([&] { return !events_.commands.empty(); }));
    EXPECT_EQ(events_.escapes, 0);
    Keys({"Escape"});
    EXPECT_TRUE(WaitFor([&] { return events_.escapes == 1; }));
    EXPECT_EQ(events_.commands, std::vector<Command>{Command::Next});
}

// The directory page hands its keys to the field: Escape there still goes to
// the wizard, before the field's editor could take it for completion, and
// leaves the text alone.
TEST_F(CocoaWindowSystemTest, EscapeInTheEntryReachesTheWizardAndLeavesTheText) {
    OpenWindow();
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    Click(300, 290);
    Keys({"Escape", "x"});
    ASSERT_TRUE(WaitFor([&] { return ui_.GetText(entry) == Text("x"); }));
    EXPECT_EQ(events_.escapes, 1);
}

TEST_F(CocoaWindowSystemTest, RefusedCloseRequestKeepsTheWindowAndAnAcceptedOneClosesIt) {
    OpenWindow();
    events_.allowClose = false;
    SendCloseRequest(window_);
    ASSERT_TRUE(WaitFor([&] { return events_.closeRequests == 1; }));
    EXPECT_TRUE(ui_.HasMainWindow());
    EXPECT_EQ(Xdo({"search", "--onlyvisible", "--name", "^" + title_ + "$"}), window_ + "\n");

    events_.allowClose = true;
    SendCloseRequest(window_);
    EXPECT_TRUE(WaitFor([&] { return !ui_.HasMainWindow(); }));
    EXPECT_EQ(events_.closeRequests, 2);
}

TEST_F(CocoaWindowSystemTest, ClosingTheWindowFromAClickEndsTheMainLoop) {
    OpenWindow();
    ui_.AddButton(Text("Finish"), kButtons[1].frame, Command::Next);
    events_.afterCommand = [this](Command) { ui_.CloseMainWindow(); };
    Settle();
    Child clicker({"xdotool", "mousemove", "--window", window_, "350", "335", "mousedown", "1", "sleep",
                   "0.1", "mouseup", "1"});
    ui_.RunMainLoop();
    EXPECT_FALSE(ui_.HasMainWindow());
    EXPECT_EQ(events_.commands, std::vector<Command>{Command::Next});
    Finish(clicker);
}

TEST_F(CocoaWindowSystemTest, MainLoopReturnsAtOnceWithoutAWindow) {
    ui_.RunMainLoop();
    EXPECT_FALSE(ui_.HasMainWindow());
}

TEST_F(CocoaWindowSystemTest, CheckBoxStartsAsAskedAndFollowsClicks) {
    OpenWindow();
    const WidgetId ticked = ui_.AddCheckBox(Text("Open description"), {170, 170, 320, 20}, true);
    const WidgetId clear = ui_.AddCheckBox(Text("Other"), {170, 200, 320, 20}, false);
    EXPECT_TRUE(ui_.IsChecked(ticked));
    EXPECT_FALSE(ui_.IsChecked(clear));
    Click(180, 180);
    EXPECT_TRUE(WaitFor([&] { return !ui_.IsChecked(ticked); }));
    EXPECT_FALSE(ui_.IsChecked(clear));
}

TEST_F(CocoaWindowSystemTest, TextsKeepCharactersOutsideAscii) {
    OpenWindow();
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    const stdx::ustring text = Text("Шаблоны/Mégsem/取消");
    ui_.SetText(entry, text);
    EXPECT_TRUE(ui_.GetText(entry) == text);
}

TEST_F(CocoaWindowSystemTest, IdsOfAClosedWindowNameNothing) {
    OpenWindow();
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    const WidgetId box = ui_.AddCheckBox(Text("x"), {170, 170, 320, 20}, true);
    ui_.SetText(entry, Text("kept"));
    ui_.CloseMainWindow();
    EXPECT_FALSE(ui_.HasMainWindow());
    EXPECT_EQ(ui_.AddButton(Text("b"), kButtons[0].frame, Command::Back), kNoWidget);
    EXPECT_TRUE(ui_.GetText(entry).empty());
    EXPECT_FALSE(ui_.IsChecked(box));
    ui_.SetText(entry, Text("ignored"));
    ui_.SetVisible(box, false);
}

// GNUstep's panel runs as a modal sheet, so the answer comes before
// ChooseFolder returns; a cancelled panel chooses nothing.
TEST_F(CocoaWindowSystemTest, CancelledFolderPanelChoosesNothing) {
    OpenWindow();
    const std::unique_ptr<Child> user =
        ActInWindow("^" + std::string(stdx::ToUtf8(wizard::DialogTexts().chooserTitle).c_str()) + "$", {"key", "Escape"});
    int chosen = 0;
    ui_.ChooseFolder({}, [&](const stdx::ustring&) { ++chosen; });
    Finish(*user);
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(ui_.HasMainWindow());
}

// Replacing the text of a field the user is editing (as the directory page
// does when it is shown again) brings up GNUstep's process launcher, whose
// SIGCHLD handler reaps every child of the process. The shell commands that
// the install thread runs must still report their own exit status while
// events are handled.
TEST_F(CocoaWindowSystemTest, ShellCommandsOfAnotherThreadKeepTheirStatus) {
    OpenWindow();
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    Click(300, 290);
    Xdo({"type", "--delay", "30", "abc"});
    ASSERT_TRUE(WaitFor([&] { return ui_.GetText(entry) == Text("abc"); }));
    ui_.SetText(entry, Text("/home/u/tmplts/"));
    std::vector<int> statuses;
    std::atomic<bool> done{false};
    std::thread installer([&] {
        for (int i = 0; i < 20; ++i) {
            statuses.push_back(std::system("exit 3"));
        }
        done = true;
    });
    while (!done) {
        ui_.PumpEvents(5);
    }
    installer.join();
    for (const int status : statuses) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 3);
    }
}

}  // namespace
}  // namespace zqtest
