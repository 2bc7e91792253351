#include "WizardFixture.h"

#include <gtest/gtest.h>

namespace zqtest {
namespace {
namespace fs = std::filesystem;
using wizard::Command;

using WizardFlowTest = WizardTest;

struct ButtonState {
    bool visible;
    bool enabled;
};

void ExpectButton(const FakeWindowSystem& ui, Command command, ButtonState expected, const char* where) {
    const FakeWidget* button = ui.ButtonFor(command);
    ASSERT_NE(button, nullptr) << where;
    EXPECT_EQ(button->visible, expected.visible) << where;
    EXPECT_EQ(button->enabled, expected.enabled) << where;
}

TEST_F(WizardFlowTest, WelcomeAndDirectoryPages) {
    MakeDemoKit();
    ui.userSession = [&] {
        EXPECT_EQ(ui.windowWidth, 500);
        EXPECT_EQ(ui.windowHeight, 360);
        EXPECT_TRUE(ui.Shows("Welcome to the product installation program Demo Templates (Zq Team)."));
        ExpectButton(ui, Command::Back, {true, false}, "welcome");
        ExpectButton(ui, Command::Next, {true, true}, "welcome");
        ExpectButton(ui, Command::Cancel, {true, true}, "welcome");
        EXPECT_TRUE(ui.ButtonFor(Command::Next)->isDefault);
        EXPECT_FALSE(ui.Press(Command::Back));

        ASSERT_TRUE(ui.Press(Command::Next));
        const FakeWidget* field = ui.VisibleOf(FakeWidget::Kind::Entry);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(Utf8(field->text), DefaultTarget().string() + "/");
        EXPECT_TRUE(ui.Shows(Text("IDS_DESTINATION_PROMPT")));
        EXPECT_TRUE(ui.Shows("Template directory:"));
        EXPECT_FALSE(ui.Shows("Welcome to the product installation program Demo Templates (Zq Team)."));
        ExpectButton(ui, Command::Back, {true, true}, "directory");

        ui.Type("/typed/elsewhere");
        ASSERT_TRUE(ui.Press(Command::Back));
        ExpectButton(ui, Command::Back, {true, false}, "welcome again");
        ASSERT_TRUE(ui.Press(Command::Next));
        EXPECT_EQ(Utf8(ui.VisibleOf(FakeWidget::Kind::Entry)->text), DefaultTarget().string() + "/")
            << "showing the page again resets the field to the proposal";

        ui.answers = {wizard::kAnswerYes};
        ui.PressEscape();
    };
    Dialog().Run();
    EXPECT_EQ(ui.mainLoopRuns, 1);
    EXPECT_FALSE(fs::exists(DefaultTarget()));
}

TEST_F(WizardFlowTest, ProductFallsBackToTheDefaultTexts) {
    MakeKit({{"a.txt", "a"}}, {{"fr", "Produit", "Vendeur", ""}});
    ui.userSession = [&] {
        EXPECT_TRUE(ui.Shows("Welcome to the product installation program <Product> (<Vendor>)."));
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
}

TEST_F(WizardFlowTest, EmptyDirectoryIsRefusedWithANotice) {
    MakeDemoKit();
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type("");
        ui.Press(Command::Next);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, "Specify correct path to template directory.");
        EXPECT_EQ(ui.boxes[0].style, wizard::kStylePlain);
        EXPECT_NE(ui.VisibleOf(FakeWidget::Kind::Entry), nullptr) << "the directory page stays";
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
}

TEST_F(WizardFlowTest, CancelAndEscapeAskFirst) {
    MakeDemoKit();
    ui.userSession = [&] {
        ui.answers = {wizard::kAnswerNo};
        ui.Press(Command::Cancel);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, "Do you really want to cancel installation?");
        EXPECT_EQ(ui.boxes[0].style, wizard::kStyleQuestion);
        EXPECT_TRUE(ui.windowOpen);
        ui.Press(Command::Next);
        ui.answers = {wizard::kAnswerNone};  // the box closed from the window manager
        ui.PressEscape();
        EXPECT_TRUE(ui.windowOpen);
        ui.answers = {wizard::kAnswerYes};
        ui.PressEscape();
        EXPECT_FALSE(ui.windowOpen);
    };
    Dialog().Run();
    EXPECT_EQ(ui.boxes.size(), 3u);
    EXPECT_FALSE(fs::exists(DefaultTarget()));
}

TEST_F(WizardFlowTest, TitleBarCloseEndsWithoutAQuestion) {
    MakeDemoKit();
    ui.userSession = [&] { EXPECT_TRUE(ui.CloseFromTitleBar()); };
    Dialog().Run();
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(WizardFlowTest, BrowseReplacesOrKeepsTheField) {
    MakeDemoKit();
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type("/typed");
        ui.folderChoice.reset();
        ui.Press(Command::Browse);
        EXPECT_EQ(Utf8(ui.VisibleOf(FakeWidget::Kind::Entry)->text), "/typed");
        ui.folderChoice = "/chosen/folder";
        ui.Press(Command::Browse);
        EXPECT_EQ(Utf8(ui.VisibleOf(FakeWidget::Kind::Entry)->text), "/chosen/folder");
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
}

TEST_F(WizardFlowTest, CocoaLayoutGivesExplicitSizes) {
    MakeDemoKit();
    ui.flavor = wizard::Flavor::Cocoa;
    ui.userSession = [&] {
        ui.Press(Command::Next);
        for (const FakeWidget& widget : ui.widgets) {
            if (widget.visible && widget.kind == FakeWidget::Kind::Label) {
                EXPECT_GT(widget.frame.width, 0);
                EXPECT_GT(widget.frame.height, 0);
            }
        }
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
}

}  // namespace
}  // namespace zqtest
