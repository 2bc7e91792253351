// The measure of clipped texts, on widgets made to fit or not.
#include "GtkFixture.h"
#include "TextFit.h"

namespace zqtest {
namespace {

using wizard::Command;
using wizard::Rect;

// Each kind picks one ui_ call below. EntryShowingItsStart is an entry whose cursor is put back to
// position 0 after its text is set, so that it scrolls to show the start of a long text instead of
// its end.
enum class Kind { Button, CheckBox, Caption, Block, Entry, EntryShowingItsStart };

// `frame` is passed as it stands to the ui_ call that makes the widget. `fits` chooses the
// expectation: ClippedTexts reports nothing, or exactly one clipped text with this text and the
// widget type chosen below.
struct FitCase {
    const char* name;
    Kind kind;
    const char* text;
    Rect frame;
    bool fits;
};

const char kLongText[] =
    "Specify path to template directory. The installation program will install templates and configuration files "
    "to the specified directory.";

const char kLongCheckBox[] = "Отваряне на описанието на дистрибуционния пакет";
const char kLongPath[] = "/home/anna/Documents/configuration/.zqp8/Zq/zqp8/tmplts/";

// Pairs of cases differ in one value only. For example, CheckBoxBeyondTheWindow and
// CheckBoxWrappingWithinItsWidth share a text and an origin, and only the width of 320 turns the
// expectation from clipped to fitting.
const FitCase kFitCases[] = {
    {"ButtonWithRoom", Kind::Button, "< Back", {230, 320, 80, 30}, true},
    {"ButtonTooNarrow", Kind::Button, "Fertigstellen und weiter", {230, 320, 80, 30}, false},
    {"ButtonTooLow", Kind::Button, "Next >", {230, 320, 80, 8}, false},
    {"CheckBoxWithRoom", Kind::CheckBox, "Open description", {170, 170, 0, 0}, true},
    {"CheckBoxBeyondTheWindow", Kind::CheckBox, kLongCheckBox, {170, 170, 0, 0}, false},
    {"CheckBoxWrappingWithinItsWidth", Kind::CheckBox, kLongCheckBox, {170, 170, 320, 0}, true},
    {"CaptionWithRoom", Kind::Caption, "Files being copied...", {10, 130, 480, 20}, true},
    {"CaptionBeyondTheWindow", Kind::Caption, "Files being copied to the template directory...", {300, 130, 300, 20},
     false},
    {"CaptionTooLongForItsRoom", Kind::Caption, kLongText, {10, 130, 480, 20}, true},
    {"BlockWithRoom", Kind::Block, kLongText, {170, 10, 320, 250}, true},
    {"BlockTooShort", Kind::Block, kLongText, {170, 10, 320, 40}, false},
    {"BlockBelowTheWindow", Kind::Block, kLongText, {170, 300, 320, 250}, false},
    {"EntryWithRoom", Kind::Entry, "/home/anna/templates/", {170, 275, 280, 30}, true},
    {"EntryShowingTheEndOfALongPath", Kind::Entry, kLongPath, {170, 275, 280, 30}, true},
    {"EntryShowingTheStartOfALongPath", Kind::EntryShowingItsStart, kLongPath, {170, 275, 280, 30}, false},
};

// Google Test finds this overload by argument-dependent lookup and prints the case's name, instead
// of the struct's bytes, when an assertion fails.
void PrintTo(const FitCase& fit, std::ostream* out) { *out << fit.name; }

class TextFitTest : public GtkWindowTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(TextFitTest, FindsTheTextsThatAreCutOff) {
    const FitCase& fit = GetParam();
    ASSERT_TRUE(OpenWindow());
    const stdx::ustring text = Text(fit.text);
    switch (fit.kind) {
    case Kind::Button:
        ui_.AddButton(text, fit.frame, Command::Next);
        break;
    case Kind::CheckBox:
        ui_.AddCheckBox(text, fit.frame, true);
        break;
    case Kind::Caption:
        ui_.AddLabel(text, fit.frame, wizard::LabelKind::Caption);
        break;
    case Kind::Block:
        ui_.AddLabel(text, fit.frame, wizard::LabelKind::Block);
        break;
    case Kind::Entry:
    case Kind::EntryShowingItsStart:
        ui_.SetText(ui_.AddEntry(fit.frame), text);
        if (fit.kind == Kind::EntryShowingItsStart) {
            // WidgetAt at the frame's origin finds the entry just added. Position 0 scrolls it
            // back to the start of kLongPath, so the end of the path lies outside the entry's text
            // window.
            gtk_editable_set_position(GTK_EDITABLE(WidgetAt(fit.frame.x, fit.frame.y)), 0);
        }
        break;
    }
    // ClippedTexts needs the window laid out, and entries realized, before it measures.
    Settle();
    const std::vector<ClippedText> clipped = ClippedTexts(GTK_WIDGET(MainWindow()));
    if (fit.fits) {
        // Google Test evaluates a streamed message only when its assertion fails.
        // Describe(clipped.front()) therefore runs only when `clipped` holds at least one entry.
        EXPECT_TRUE(clipped.empty()) << Describe(clipped.front());
    } else {
        // This is ASSERT, not EXPECT, so that the test stops before front() is read from an empty
        // or longer list.
        ASSERT_EQ(clipped.size(), 1U);
        EXPECT_EQ(clipped.front().text, fit.text);
        // Owner reports the nearest enclosing button's concrete type. A GtkCheckButton is a
        // GtkButton, so a check box's label reports GtkCheckButton. Entries report themselves, and
        // captions and blocks have no button around them, so they report GtkLabel.
        const char* widget = fit.kind == Kind::Button                  ? "GtkButton"
                             : fit.kind == Kind::CheckBox              ? "GtkCheckButton"
                             : fit.kind == Kind::EntryShowingItsStart ? "GtkEntry"
                                                                       : "GtkLabel";
        EXPECT_EQ(clipped.front().widget, widget);
    }
}

// Each instance is named by its case's name, so those names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(Widgets, TextFitTest, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& fit) { return fit.param.name; });

}  // namespace
}  // namespace zqtest
