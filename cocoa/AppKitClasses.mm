#include "cocoa/AppKitClasses.h"

#include "cocoa/CocoaCompat.h"
#include "cocoa/Images.h"
#include "cocoa/Pictures.h"

#include <cmath>

@implementation ExtNSWindow

- (id)initWithContentRectAndDlg:(NSRect)rect
                      styleMask:(NSUInteger)style
                        backing:(NSBackingStoreType)backing
                          defer:(BOOL)defer
                            dlg:(wizard::WindowEvents*)dlg {
    m_mainDlg = dlg;
    return [super initWithContentRect:rect styleMask:style backing:backing defer:defer];
}

- (void)sendEvent:(NSEvent*)event {
    if (m_mainDlg != nullptr && static_cast<NSUInteger>([event type]) == cocoaui::compat::kKeyDownEvent && cocoaui::compat::IsEscapeKey(event)) {
        m_mainDlg->OnEscape();
        return;
    }
    [super sendEvent:event];
}

@end

@implementation ExtNSButton

- (id)initWithFrameAndDlg:(NSRect)frame dlg:(wizard::WindowEvents*)dlg {
    m_mainDlg = dlg;
    return [super initWithFrame:frame];
}

- (void)on_buttonPrev_clicked:(id)sender {
    (void)sender;
    if (m_mainDlg != nullptr) {
        m_mainDlg->OnCommand(wizard::Command::Back);
    }
}

- (void)on_buttonNext_clicked:(id)sender {
    (void)sender;
    if (m_mainDlg != nullptr) {
        m_mainDlg->OnCommand(wizard::Command::Next);
    }
}

- (void)button_clicked_handler:(id)sender {
    (void)sender;
    if (m_mainDlg != nullptr) {
        m_mainDlg->OnCommand(wizard::Command::Cancel);
    }
}

- (void)dir_button_clicked_handler:(id)sender {
    (void)sender;
    if (m_mainDlg != nullptr) {
        m_mainDlg->OnCommand(wizard::Command::Browse);
    }
}

@end

@implementation FlippedNSView

- (BOOL)isFlipped {
    return YES;
}

@end

@implementation ExtNSTextFieldCell

- (NSRect)titleRectForBounds:(NSRect)bounds {
    NSRect title = [super titleRectForBounds:bounds];
    const CGFloat text = [[self font] defaultLineHeightForFont];
    if (title.size.height > text) {
        title.origin.y += std::floor((title.size.height - text) / 2);
        title.size.height = text;
    }
    return title;
}

@end

@implementation ExtNSWindowDelegate

- (id)initWithDlg:(cocoaui::MainWindowOwner*)dlg {
    self = [super init];
    if (self != nil) {
        m_mainDlg = dlg;
    }
    return self;
}

- (BOOL)windowShouldClose:(id)sender {
    (void)sender;
    return m_mainDlg == nullptr || m_mainDlg->MayClose();
}

- (void)windowWillClose:(NSNotification*)notification {
    [NSApp endSheet:[notification object]];
    if (m_mainDlg != nullptr) {
        m_mainDlg->WillClose();
    }
}

@end

@implementation ExtNSApplication

- (NSImage*)applicationIconImage {
    static NSImage* const icon = [cocoaui::MakeImage(cocoaui::kIconPicture) retain];
    return icon;
}

@end

@implementation ExtNSApplicationDelegate

- (id)initWithDlg:(cocoaui::MainWindowOwner*)dlg {
    self = [super init];
    if (self != nil) {
        m_mainDlg = dlg;
    }
    return self;
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
    (void)sender;
    return YES;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    (void)sender;
    if (m_mainDlg != nullptr) {
        m_mainDlg->TerminationRequested();
    }
    return NSTerminateCancel;
}

- (BOOL)application:(NSApplication*)sender openFile:(NSString*)filename {
    (void)sender;
    (void)filename;
    return YES;
}

@end
