/*
 * Drives the real installer dialog through FakeWindowSystem. Most tests make a kit, set a
 * userSession that runs inside the dialog's main loop, and there press buttons, type, queue
 * answers for message boxes and check what the fake shows. Afterwards they check the boxes, the
 * loop count and that nothing was installed. Other tests build pages or just the main window
 * directly on the fake, to check layout, focus, localized toolkit texts and progress bounds.
 */
#include "WizardFixture.h"

#include "l10n/MessageTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace zqtest {
namespace {
namespace fs = std::filesystem;
using wizard::Command;

using WizardFlowTest = WizardTest;

struct ButtonState {
    bool visible;
    bool enabled;
};

// The button must exist before its flags are read; `where` names the page in any failure.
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
        // Back is disabled on the welcome page, so pressing it is refused.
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

        // With Yes queued, Escape confirms the cancellation and the loop ends; the checks after
        // Run confirm that nothing was installed.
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
        // The kit only has a French product and the run is English, so the English placeholders
        // are shown.
        EXPECT_TRUE(ui.Shows("Welcome to the product installation program <Product> (<Vendor>)."));
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
}

// Each language writes the whole sentence: its own order, brackets and
// closing mark. Missing texts fall back to the language's defaults.
TEST_F(WizardFlowTest, WelcomeSentenceIsTheLanguagesOwn) {
    // Each product lacks a little more: hy has no vendor and fr has neither text. No German
    // product exists at all, so German shows only its defaults.
    MakeKit({{"a.txt", "a"}},
            {{"zh", "演示模板", "Zq 团队", ""}, {"hy", "Ձևանմուշներ", "", ""}, {"fr", "", "", ""}});
    const struct {
        const char* language;
        const char* sentence;
    } cases[] = {
        {"zh", "欢迎使用 演示模板（Zq 团队）的安装程序。"},
        {"hy", "Բարի գալուստ Ձևանմուշներ (<Մատակարար>) արտադրանքի տեղադրման ծրագիր։"},
        {"fr", "Bienvenue dans le programme d’installation du produit <Produit> (<Éditeur>)."},
        {"de", "Willkommen beim Installationsprogramm des Produkts <Produkt> (<Hersteller>)."},
    };
    for (const auto& c : cases) {
        // A fresh fake for each language, so that texts from an earlier run cannot satisfy Shows.
        ui = FakeWindowSystem();
        ui.userSession = [&] {
            EXPECT_TRUE(ui.Shows(c.sentence)) << c.language;
            ui.CloseFromTitleBar();
        };
        Dialog(false, c.language).Run();
    }
}

TEST_F(WizardFlowTest, EmptyDirectoryIsRefusedWithANotice) {
    MakeDemoKit();
    ui.userSession = [&] {
        ui.Press(Command::Next);
        // An empty path gets a plain notice, not an error box.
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
        // No keeps the window open.
        ui.answers = {wizard::kAnswerNo};
        ui.Press(Command::Cancel);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, "Do you really want to cancel installation?");
        EXPECT_EQ(ui.boxes[0].style, wizard::kStyleQuestion);
        EXPECT_TRUE(ui.windowOpen);
        // The remaining answers are given on the directory page, so cancelling is also checked
        // away from the welcome page.
        ui.Press(Command::Next);
        ui.answers = {wizard::kAnswerNone};  // the box closed from the window manager
        ui.PressEscape();
        EXPECT_TRUE(ui.windowOpen);
        ui.answers = {wizard::kAnswerYes};
        ui.PressEscape();
        EXPECT_FALSE(ui.windowOpen);
    };
    Dialog().Run();
    // One question for each of the three attempts; the None answer and the No answer both leave
    // the installation running.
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
        // With no folder chosen, the chooser counts as cancelled and the typed text stays.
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

// Each page hands the keys to the control a user of the keyboard starts with:
// the directory field where there is one, else the default button.
TEST_F(WizardFlowTest, TheKeysGoToTheFieldOrTheDefaultButton) {
    MakeDemoKit();
    ui.userSession = [&] {
        ASSERT_NE(ui.Focused(), nullptr);
        EXPECT_EQ(ui.Focused(), ui.ButtonFor(Command::Next)) << "welcome";
        ui.Press(Command::Next);
        EXPECT_EQ(ui.Focused(), ui.VisibleOf(FakeWidget::Kind::Entry)) << "directory";
        // Focus is cleared first, so the next check proves that Browse hands focus back itself.
        ui.focused = wizard::kNoWidget;
        ui.folderChoice.reset();
        ui.Press(Command::Browse);
        EXPECT_EQ(ui.Focused(), ui.VisibleOf(FakeWidget::Kind::Entry)) << "after the chooser was cancelled";
        ui.focused = wizard::kNoWidget;
        ui.folderChoice = "/chosen/folder";
        ui.Press(Command::Browse);
        EXPECT_EQ(ui.Focused(), ui.VisibleOf(FakeWidget::Kind::Entry)) << "after a folder was chosen";
        ui.Press(Command::Back);
        EXPECT_EQ(ui.Focused(), ui.ButtonFor(Command::Next)) << "welcome again";
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
}

// The toolkits would answer in the system's language; the run's is German.
TEST_F(WizardFlowTest, ToolkitBoxesAndTheChooserSpeakTheLanguageOfTheRun) {
    MakeDemoKit();
    Dialog(false, "de");
    // Building the dialog is enough, with no Run: the fake already holds the texts.
    const wizard::DialogTexts& texts = ui.dialogTexts;
    const std::pair<const stdx::ustring&, const char*> expected[] = {
        {texts.yes, "IDS_ANSWER_YES"},          {texts.no, "IDS_ANSWER_NO"},
        {texts.ok, "IDS_ANSWER_OK"},            {texts.chooserTitle, "IDS_CHOOSEDIR_TITLE"},
        {texts.chooserAccept, "IDS_BROWSE_OK"}, {texts.chooserCancel, "IDS_BROWSE_CANCEL"},
    };
    for (const auto& [text, key] : expected) {
        EXPECT_EQ(Utf8(text), Text(key)) << key;
    }
    // The literal words show that the lookup really gave German, not English.
    EXPECT_EQ(Utf8(texts.yes), "Ja");
    EXPECT_EQ(Utf8(texts.no), "Nein");
}

// The directory typed is usually still to be made; the chooser opens at the
// part of it that exists.
TEST_F(WizardFlowTest, TheChooserOpensAtTheNearestExistingFolder) {
    MakeDemoKit();
    fs::create_directories(Root() / "exists");
    std::ofstream(Root() / "plain-file") << "x";
    // A regular file is no folder, so its parent is used. A relative or empty path has no folder
    // to start from and gives an empty start.
    const struct {
        std::string typed;
        std::string start;
    } cases[] = {
        {(Root() / "exists").string(), (Root() / "exists").string()},
        {(Root() / "exists/not/yet/").string(), (Root() / "exists").string()},
        {(Root() / "plain-file/below").string(), Root().string()},
        {"/", "/"},
        {"relative/path", ""},
        {"", ""},
    };
    ui.userSession = [&] {
        ui.Press(Command::Next);
        for (const auto& item : cases) {
            ui.Type(item.typed);
            ui.Press(Command::Browse);
        }
        ui.CloseFromTitleBar();
    };
    ui.folderChoice.reset();
    Dialog().Run();
    // The fake records one start per Browse, in order.
    ASSERT_EQ(ui.chooserStarts.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ui.chooserStarts[i], cases[i].start) << cases[i].typed;
    }
}

TEST_F(WizardFlowTest, WithoutADisplayOneLineSaysWhyAndNothingIsShown) {
    MakeDemoKit();
    ui.displayAvailable = false;
    ::testing::internal::CaptureStderr();
    Dialog().Run();
    // "setup" is the program name the fixture passes as argv[0].
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "setup: cannot open the display; set DISPLAY to a running X server\n");
    EXPECT_FALSE(ui.windowEverOpened);
    EXPECT_TRUE(ui.boxes.empty());
}

// The window systems draw 0 to 100; reports outside that are kept within it.
TEST_F(WizardFlowTest, TheProgressBarStaysWithinItsBounds) {
    // The page is built on a bare main window, with no dialog.
    ui.CreateMainWindow(u"title", 500, 360, nullptr);
    wizard::ProgressPage page(ui, 480);
    const FakeWidget* bar = ui.VisibleOf(FakeWidget::Kind::ProgressBar);
    ASSERT_NE(bar, nullptr);
    // 150 is clamped to 100 and -5 to 0; 100 itself is kept.
    for (const auto& [reported, shown] : {std::pair{40, 40}, {150, 100}, {-5, 0}, {100, 100}}) {
        page.Update(reported);
        EXPECT_EQ(bar->progress, shown) << reported;
    }
}

// In every language each label fits its button, the three are equally wide,
// Back and Next touch, Cancel keeps its gap and the row ends where the
// design ends it; English keeps the designed positions.
TEST_F(WizardFlowTest, ButtonRowFitsEveryLanguage) {
    MakeDemoKit();
    for (const auto& [index, language] : l10n::GetMessageTable()) {
        SCOPED_TRACE(language.code.c_str());
        // Cleared so that ButtonFor finds only this language's buttons.
        ui.widgets.clear();
        Dialog(false, language.code.c_str()).CreateMainWindow();
        const wizard::Rect back = ui.ButtonFor(Command::Back)->frame;
        const wizard::Rect next = ui.ButtonFor(Command::Next)->frame;
        const wizard::Rect cancel = ui.ButtonFor(Command::Cancel)->frame;
        EXPECT_GE(back.width, wizard::kMinButtonWidth);
        EXPECT_EQ(next.width, back.width);
        EXPECT_EQ(cancel.width, back.width);
        // In English: Back 230 to 310, Next 310 to 390, a 20 gap, then Cancel 410 to 490. So 490
        // is kWindowWidth minus kPageMargin, and each button is 80 wide.
        EXPECT_EQ(cancel.x + cancel.width, wizard::kWindowWidth - wizard::kPageMargin);
        EXPECT_EQ(next.x + next.width + 20, cancel.x);
        EXPECT_EQ(back.x + back.width, next.x);
        EXPECT_GE(back.x, 170) << "the row runs into the banner's column";
        // The three buttons share Back's width, so it must fit the widest of these four labels,
        // Finish included.
        for (const char* key : {"IDS_WIZARD_BACK", "IDS_WIZARD_NEXT", "IDS_WIZARD_FINISH", "IDS_WIZARD_CANCEL"}) {
            EXPECT_GE(back.width, ui.ButtonWidthFor(l10n::GetMessage(key))) << key;
        }
        if (language.code == "en") {
            EXPECT_EQ(back.x, 230);
            EXPECT_EQ(next.x, 310);
            EXPECT_EQ(cancel.x, 410);
        }
    }
}

// Every text of the pages has a room of its own; no toolkit is left to
// guess one.
TEST_F(WizardFlowTest, EveryTextOfThePagesHasARoom) {
    MakeDemoKit();
    ui.userSession = [&] {
        ui.Press(Command::Next);
        for (const FakeWidget& widget : ui.widgets) {
            // Checked on the directory page, which has a block label, a caption and a field.
            if (widget.visible && widget.kind == FakeWidget::Kind::Label) {
                EXPECT_GT(widget.frame.width, 0);
                EXPECT_GT(widget.frame.height, 0);
            }
        }
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
}

// A page says what each label is: its text a block beside the banner, the
// names of the directory field and of the progress bar captions right above
// them, as wide as what they name.
TEST_F(WizardFlowTest, EveryLabelSaysWhatItIs) {
    using wizard::LabelKind;
    ui.CreateMainWindow(u"title", wizard::kWindowWidth, wizard::kWindowHeight, nullptr);
    const wizard::MessagePage welcome(ui, u"Welcome");
    // Index 1 is the page's text. On the directory page, index 2 is the caption and index 3 is the
    // field.
    EXPECT_EQ(ui.At(welcome.Widgets()[1]).labelKind, LabelKind::Block);

    const wizard::DirSelectPage directory(ui);
    EXPECT_EQ(ui.At(directory.Widgets()[1]).labelKind, LabelKind::Block);
    const FakeWidget& caption = ui.At(directory.Widgets()[2]);
    const wizard::Rect field = ui.At(directory.Widgets()[3]).frame;
    EXPECT_EQ(caption.labelKind, LabelKind::Caption);
    EXPECT_EQ(caption.frame.x, field.x);
    // Flush above: the caption's bottom is the field's top.
    EXPECT_EQ(caption.frame.y + caption.frame.height, field.y);

    const wizard::ProgressPage progress(ui, wizard::kWindowWidth - 2 * wizard::kPageMargin);
    const FakeWidget& label = ui.At(progress.Widgets()[0]);
    const wizard::Rect bar = ui.At(progress.Widgets()[1]).frame;
    EXPECT_EQ(label.labelKind, LabelKind::Caption);
    EXPECT_EQ(label.frame.x, bar.x);
    EXPECT_EQ(label.frame.width, bar.width);
    EXPECT_EQ(label.frame.y + label.frame.height, bar.y);
}

// The fake keeps the rules every toolkit keeps, so a page that breaks them
// fails here, not only on a screen.
TEST_F(WizardFlowTest, TheFakeRefusesTextsOutsideTheRulesOfTheLayout) {
    using wizard::LabelKind;
    ui.CreateMainWindow(u"title", wizard::kWindowWidth, wizard::kWindowHeight, nullptr);
    // A zero frame has no room. 170 + 325 reaches x 495, past the 490 where the button row ends. A
    // check box at x 5 lies in the left margin.
    EXPECT_THROW(ui.AddLabel(u"no room", {170, 10, 0, 0}, LabelKind::Block), std::logic_error);
    EXPECT_THROW(ui.AddLabel(u"in the margin", {170, 10, 325, 250}, LabelKind::Block), std::logic_error);
    EXPECT_THROW(ui.AddCheckBox(u"in the margin", {5, 170, 320, 20}, true), std::logic_error);
    // A caption 40 high would hold two lines; only kLineHeight is allowed, as the last line shows.
    EXPECT_THROW(ui.AddLabel(u"two lines", {170, 255, 320, 40}, LabelKind::Caption), std::logic_error);
    // The entry reaches y 370, below the 360-high window of the first test.
    EXPECT_THROW(ui.AddEntry({170, 340, 280, 30}), std::logic_error);
    EXPECT_NO_THROW(ui.AddLabel(u"a caption", {170, 255, 320, wizard::kLineHeight}, LabelKind::Caption));
}

}  // namespace
}  // namespace zqtest
