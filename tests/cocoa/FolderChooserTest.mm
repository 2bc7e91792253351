// The folder chooser speaks the language of the run and opens where it is
// asked to: looked at from inside the panel's own modal session.
#include "CocoaFixture.h"

#import <AppKit/AppKit.h>

#include <string>

namespace {

std::string Utf8(NSString* text) { return text != nil ? [text UTF8String] : ""; }

NSButton* ButtonSending(SEL action, NSView* view) {
    NSArray* children = [view subviews];
    for (NSUInteger i = 0; i < [children count]; ++i) {
        NSView* child = [children objectAtIndex:i];
        if ([child isKindOfClass:[NSButton class]] && sel_isEqual([static_cast<NSButton*>(child) action], action)) {
            return static_cast<NSButton*>(child);
        }
        if (NSButton* found = ButtonSending(action, child)) {
            return found;
        }
    }
    return nil;
}

struct SeenPanel {
    bool seen = false;
    std::string title;
    std::string prompt;
    std::string cancel;
    std::string directory;
};

}  // namespace

// Notes what the open panel shows once it runs, then cancels it as its
// Cancel button would.
@interface PanelLooker : NSObject {
@public
    SeenPanel* m_seen;
}
- (void)look:(NSTimer*)timer;
@end

@implementation PanelLooker

- (void)look:(NSTimer*)timer {
    NSArray* windows = [NSApp windows];
    for (NSUInteger i = 0; i < [windows count]; ++i) {
        NSWindow* window = [windows objectAtIndex:i];
        if (![window isKindOfClass:[NSOpenPanel class]] || ![window isVisible]) {
            continue;
        }
        NSOpenPanel* panel = static_cast<NSOpenPanel*>(window);
        NSButton* cancel = ButtonSending(@selector(cancel:), [panel contentView]);
        m_seen->seen = true;
        m_seen->title = Utf8([panel title]);
        m_seen->prompt = Utf8([panel prompt]);
        m_seen->cancel = Utf8([cancel title]);
        m_seen->directory = Utf8([panel directory]);
        [timer invalidate];
        [cancel performClick:nil];
        return;
    }
}

@end

namespace zqtest {
namespace {

class FolderChooserTest : public CocoaWindowTest {
protected:
    void TearDown() override {
        ui_.SetDialogTexts(wizard::DialogTexts());
        CocoaWindowTest::TearDown();
    }
};

TEST_F(FolderChooserTest, ShowsTheTextsItIsGivenAndOpensAtTheStartFolder) {
    OpenWindow();
    wizard::DialogTexts texts;
    texts.chooserTitle = Text("Verzeichnis auswählen");
    texts.chooserAccept = Text("Auswählen");
    texts.chooserCancel = Text("Abbrechen");
    ui_.SetDialogTexts(texts);
    SeenPanel seen;
    PanelLooker* looker = [[[PanelLooker alloc] init] autorelease];
    looker->m_seen = &seen;
    NSTimer* timer = [NSTimer timerWithTimeInterval:0.02 target:looker selector:@selector(look:) userInfo:nil
                                            repeats:YES];
    [[NSRunLoop currentRunLoop] addTimer:timer forMode:NSModalPanelRunLoopMode];
    [[NSRunLoop currentRunLoop] addTimer:timer forMode:NSDefaultRunLoopMode];
    int chosen = 0;
    ui_.ChooseFolder(Text("/usr/share"), [&](const stdx::ustring&) { ++chosen; });
    EXPECT_TRUE(WaitFor([&] { return seen.seen; }));
    [timer invalidate];
    EXPECT_EQ(seen.title, "Verzeichnis auswählen");
    EXPECT_EQ(seen.prompt, "Auswählen");
    EXPECT_EQ(seen.cancel, "Abbrechen");
    EXPECT_EQ(seen.directory, "/usr/share");
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(ui_.HasMainWindow());
}

}  // namespace
}  // namespace zqtest
