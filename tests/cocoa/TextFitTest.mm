// Every text of every page and message box, in every language, fits the
// control that shows it: measured on the real controls of the Cocoa window
// system and of the message box, as GNUstep lays them out and draws them.
#include "CocoaFixture.h"

#import <AppKit/AppKit.h>

#include "cocoa/BoxPanel.h"
#include "cocoa/Images.h"
#include "cocoa/Pictures.h"
#include "cocoa/Text.h"
#include "l10n/MessageTable.h"
#include "wizard/InstallerDlg.h"
#include "wizard/Pages.h"

#include <cmath>
#include <sstream>

namespace zqtest {
namespace {

using l10n::GetMessage;

// GNUstep sizes in fractions of a pixel; a text that needs less than a
// further hundredth still shows whole.
constexpr CGFloat kSlack = 0.01;

std::string Utf8(NSString* text) { return text != nil ? [text UTF8String] : ""; }

std::string Describe(NSView* view, NSString* text, NSSize needed, NSRect available) {
    std::ostringstream out;
    out << Utf8(NSStringFromClass([view class])) << " \"" << Utf8(text) << "\" needs " << needed.width << "x"
        << needed.height << ", has " << available.size.width << "x" << available.size.height;
    return out.str();
}

bool Exceeds(NSSize needed, NSSize available) {
    return needed.width > available.width + kSlack || needed.height > available.height + kSlack;
}

// What does not fit among `view` and the views inside it, one line each.
// A button's cell size (its title with bezel and margins) must fit its
// frame, and so must its title alone fit the inside of the bezel, where it
// is drawn. A label's text, wrapped at the label's width when it wraps, must
// fit the inside of the label, where it is drawn. Every control must lie inside `bounds`.
void FindClipped(NSView* view, NSRect bounds, std::vector<std::string>& clipped) {
    NSArray* children = [view subviews];
    for (NSUInteger i = 0; i < [children count]; ++i) {
        FindClipped([children objectAtIndex:i], bounds, clipped);
    }
    if (![view isKindOfClass:[NSControl class]]) {
        return;
    }
    const NSRect frame = [view convertRect:[view bounds] toView:nil];
    if (!NSContainsRect(bounds, frame)) {
        clipped.push_back(Describe(view, @"", frame.size, bounds));
    }
    if ([view isKindOfClass:[NSButton class]]) {
        NSButton* button = static_cast<NSButton*>(view);
        NSButtonCell* cell = [button cell];
        if ([[button title] length] == 0) {
            return;
        }
        if (Exceeds([cell cellSize], [button bounds].size)) {
            clipped.push_back(Describe(view, [button title], [cell cellSize], [button bounds]));
        }
        const NSRect inside = [cell drawingRectForBounds:[button bounds]];
        const NSSize title = [[cell attributedTitle] size];
        const CGFloat image = [cell imagePosition] == NSImageLeft ? [[cell image] size].width : 0;
        if (Exceeds(NSMakeSize(title.width + image, title.height), inside.size)) {
            clipped.push_back(Describe(view, [button title], title, inside));
        }
    } else if ([view isKindOfClass:[NSTextField class]] && ![static_cast<NSTextField*>(view) isEditable]) {
        NSTextField* label = static_cast<NSTextField*>(view);
        NSCell* cell = [label cell];
        const NSRect inside = [cell titleRectForBounds:[label bounds]];
        NSAttributedString* text = [cell attributedStringValue];
        // Wrapped as the label draws it: the lines its width allows.
        const NSSize needed = [cell wraps] ? [text boundingRectWithSize:NSMakeSize(inside.size.width, 1e6)
                                                                options:NSStringDrawingUsesLineFragmentOrigin]
                                                 .size
                                           : [text size];
        if (Exceeds(needed, inside.size)) {
            clipped.push_back(Describe(view, [label stringValue], needed, inside));
        }
    }
}

std::vector<std::string> Clipped(NSWindow* window) {
    std::vector<std::string> clipped;
    NSView* content = [window contentView];
    FindClipped(content, [content convertRect:[content bounds] toView:nil], clipped);
    return clipped;
}

NSWindow* WindowTitled(const std::string& title) {
    NSArray* windows = [NSApp windows];
    for (NSUInteger i = 0; i < [windows count]; ++i) {
        NSWindow* window = [windows objectAtIndex:i];
        if (Utf8([window title]) == title) {
            return window;
        }
    }
    return nil;
}

struct Language {
    std::int32_t index;
    std::string code;
};

std::vector<Language> AllLanguages() {
    std::vector<Language> languages;
    for (const auto& [index, entry] : l10n::GetMessageTable()) {
        languages.push_back({index, entry.code.c_str()});
    }
    return languages;
}

class TextFitTest : public CocoaWindowTest {
protected:
    void TearDown() override {
        l10n::SetCurrentLanguage(l10n::kEnglishIndex);
        CocoaWindowTest::TearDown();
    }

    // The main window of the wizard with every page and every button text of
    // the current language in it at once, as the wizard places them.
    void BuildEveryPage(const std::string& title) {
        ui_.CreateMainWindow(Text(title), 500, 360, &events_);
        const wizard::ButtonRow row = wizard::LayOutButtons(ui_, 490);
        ui_.AddButton(GetMessage("IDS_WIZARD_BACK"), row.back, wizard::Command::Back);
        ui_.AddButton(GetMessage("IDS_WIZARD_NEXT"), row.next, wizard::Command::Next);
        ui_.AddButton(GetMessage("IDS_WIZARD_FINISH"), row.next, wizard::Command::Next);
        ui_.AddButton(GetMessage("IDS_WIZARD_CANCEL"), row.cancel, wizard::Command::Cancel);
        pages_.clear();
        pages_.push_back(std::make_unique<wizard::MessagePage>(
            ui_, l10n::FillPlaceholders(GetMessage("IDS_WELCOME_SENTENCE"),
                                        {{u"product", GetMessage("IDS_DEFPRODUCT")},
                                         {u"vendor", GetMessage("IDS_DEFPROVIDER")}})));
        pages_.push_back(std::make_unique<wizard::DirSelectPage>(ui_));
        pages_.push_back(std::make_unique<wizard::SuccessFinalPage>(ui_, GetMessage("IDS_SUCCESS_FINISH")));
        pages_.push_back(std::make_unique<wizard::MessagePage>(ui_, GetMessage("IDS_ERROR_FINISH")));
        pages_.push_back(std::make_unique<wizard::MessagePage>(ui_, GetMessage("IDS_CANCEL_FINISH")));
        // The progress label shows each of its texts in turn.
        for (const char* key : {"IDS_PROGRESS_START", "IDS_INSTALL_FINISH", "IDS_PROGRESS_CANCELLING"}) {
            auto progress = std::make_unique<wizard::ProgressPage>(ui_, 480);
            ui_.SetText(progress->Widgets().front(), GetMessage(key));
            pages_.push_back(std::move(progress));
        }
    }

    std::vector<std::unique_ptr<wizard::WizardDialogPage>> pages_;
};

TEST_F(TextFitTest, EveryPageTextFitsItsControlInEveryLanguage) {
    for (const Language& language : AllLanguages()) {
        l10n::SetCurrentLanguage(language.index);
        const std::string title = "zq-fit-" + language.code;
        BuildEveryPage(title);
        NSWindow* window = WindowTitled(title);
        ASSERT_NE(window, nil);
        for (const std::string& clipped : Clipped(window)) {
            ADD_FAILURE() << language.code << ": " << clipped;
        }
    }
}

// A message box of each kind with the longest texts the program shows in one.
TEST_F(TextFitTest, EveryMessageBoxTextFitsInEveryLanguage) {
    for (const Language& language : AllLanguages()) {
        l10n::SetCurrentLanguage(language.index);
        const wizard::DialogTexts texts = wizard::CatalogueDialogTexts();
        NSArray* yesNo =
            [NSArray arrayWithObjects:cocoaui::MakeNSString(texts.yes), cocoaui::MakeNSString(texts.no), nil];
        NSArray* ok = [NSArray arrayWithObject:cocoaui::MakeNSString(texts.ok)];
        const std::pair<const char*, NSArray*> boxes[] = {{"IDS_ACCEPT_CANCEL", yesNo},
                                                          {"IDS_SETUP_EXISTEDTARGET", yesNo},
                                                          {"IDS_ERROR_DAMAGEDSOURCE", ok},
                                                          {"IDS_ERROR_FINISH", ok},
                                                          {"IDS_REASON_KEPT", ok}};
        for (const auto& [key, buttons] : boxes) {
            const cocoaui::compat::BoxContent content{cocoaui::MakeNSString(GetMessage("IDS_TITLE_INSTALLER")),
                                                      cocoaui::MakeNSString(GetMessage(key)),
                                                      cocoaui::MakeImage(cocoaui::kQuestionPicture), 0, buttons,
                                                      nil};
            NSPanel* panel = cocoaui::MakeBoxPanel(content);
            for (const std::string& clipped : Clipped(panel)) {
                ADD_FAILURE() << language.code << " " << key << ": " << clipped;
            }
            // A box of a sentence stays a box, not a banner across the screen,
            // and its message is in the regular font, not a bold heading.
            EXPECT_LE([panel frame].size.width, 600) << language.code << " " << key;
            NSArray* views = [[panel contentView] subviews];
            for (NSUInteger i = 0; i < [views count]; ++i) {
                if ([[views objectAtIndex:i] isKindOfClass:[NSTextField class]]) {
                    NSFont* font = [[views objectAtIndex:i] font];
                    EXPECT_EQ([[NSFontManager sharedFontManager] traitsOfFont:font] & NSBoldFontMask, 0U)
                        << language.code << " " << key << ": " << Utf8([font fontName]);
                }
            }
            [panel release];
        }
    }
}

// The frames of the controls in `window` whose text is `text`.
std::vector<NSRect> FramesShowing(NSWindow* window, NSString* text) {
    std::vector<NSRect> frames;
    // The window's own content view holds the one that the widgets are in.
    NSArray* views = [[[[window contentView] subviews] objectAtIndex:0] subviews];
    for (NSUInteger i = 0; i < [views count]; ++i) {
        NSView* view = [views objectAtIndex:i];
        const bool shows = [view isKindOfClass:[NSTextField class]]
                               ? [[static_cast<NSTextField*>(view) stringValue] isEqualToString:text]
                               : [view isKindOfClass:[NSButton class]] &&
                                     [[[static_cast<NSButton*>(view) attributedTitle] string] isEqualToString:text];
        if (shows) {
            frames.push_back([view frame]);
        }
    }
    return frames;
}

// What each text of the pages is decides its frame: a page's text block is
// drawn a little narrower and taller than its room, a check box a little
// narrower, and a caption fills its room.
TEST_F(TextFitTest, EachKindOfTextHasItsFrame) {
    BuildEveryPage("zq-fit-frames");
    NSWindow* window = WindowTitled("zq-fit-frames");
    ASSERT_NE(window, nil);
    const struct {
        const char* key;
        NSRect frame;
    } expected[] = {
        {"IDS_DESTINATION_PROMPT", NSMakeRect(170, 10, 318, 286)},
        {"IDS_SUCCESS_FINISH", NSMakeRect(170, 10, 318, 286)},
        {"IDS_SUCCESS_OPENDESCR", NSMakeRect(170, 170, 318, 20)},
        {"IDS_TEMPLATE_CATALOG", NSMakeRect(170, 255, 320, 20)},
        {"IDS_PROGRESS_START", NSMakeRect(10, 130, 480, 20)},
    };
    for (const auto& [key, frame] : expected) {
        const std::vector<NSRect> frames = FramesShowing(window, cocoaui::MakeNSString(GetMessage(key)));
        ASSERT_EQ(frames.size(), 1U) << key;
        EXPECT_TRUE(NSEqualRects(frames.front(), frame))
            << key << ": " << Utf8(NSStringFromRect(frames.front())) << " instead of " << Utf8(NSStringFromRect(frame));
    }
}

// The check catches what it is for: a label too long for a button, a
// sentence in a label too small to hold it, a control outside the window.
// A one-line label grows to hold its text, so it fits.
TEST_F(TextFitTest, ClippedTextsAreFound) {
    ui_.CreateMainWindow(Text("zq-fit-clipped"), 500, 360, &events_);
    ui_.AddButton(Text("< Précédent et encore"), {10, 320, 80, 30}, wizard::Command::Back);
    ui_.AddLabel(Text("Une phrase bien trop longue pour ce petit cadre"), {10, 10, 60, 20}, wizard::LabelKind::Block);
    ui_.AddLabel(Text("Répertoire des modèles de configuration :"), {10, 100, 100, 20}, wizard::LabelKind::Caption);
    ui_.AddCheckBox(Text("Ouvrir"), {440, 170, 320, 20}, true);
    NSWindow* window = WindowTitled("zq-fit-clipped");
    ASSERT_NE(window, nil);
    const std::vector<std::string> clipped = Clipped(window);
    ASSERT_EQ(clipped.size(), 4U) << ::testing::PrintToString(clipped);
    EXPECT_NE(clipped[0].find("Précédent"), std::string::npos);
    EXPECT_NE(clipped[1].find("Précédent"), std::string::npos);
    EXPECT_NE(clipped[2].find("Une phrase"), std::string::npos);
    EXPECT_NE(clipped[3].find("has 500x360"), std::string::npos);
}

}  // namespace
}  // namespace zqtest
