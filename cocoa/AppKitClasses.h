#pragma once
// The program's own AppKit classes. Their class and method names are the ones
// registered with the runtime, and the toolkit finds the methods by them.
// `m_mainDlg` names the C++ object that receives what a class reports.
#import <AppKit/AppKit.h>

#include "wizard/WindowSystem.h"

namespace cocoaui {

// What the main window's delegate asks of and tells the window system that
// owns the window.
class MainWindowOwner {
public:
    // The window's close control was used; false keeps the window open.
    virtual bool MayClose() = 0;
    // The window is about to close, whatever closes it.
    virtual void WillClose() = 0;
    // Something outside the window (a signal, the system) asks the
    // application to end: answered like the close control.
    virtual void TerminationRequested() = 0;

protected:
    ~MainWindowOwner() = default;
};

}  // namespace cocoaui

// The main window. The Escape key goes to the wizard before any view sees
// it (the directory field's editor would take it); every other event to
// NSWindow.
@interface ExtNSWindow : NSWindow {
    wizard::WindowEvents* m_mainDlg;
}
- (id)initWithContentRectAndDlg:(NSRect)rect
                      styleMask:(NSUInteger)style
                        backing:(NSBackingStoreType)backing
                          defer:(BOOL)defer
                            dlg:(wizard::WindowEvents*)dlg;
- (void)sendEvent:(NSEvent*)event;
@end

// A push button whose action reports one wizard command: the target is the
// button itself and the action one of the four handlers.
@interface ExtNSButton : NSButton {
    wizard::WindowEvents* m_mainDlg;
}
- (id)initWithFrameAndDlg:(NSRect)frame dlg:(wizard::WindowEvents*)dlg;
- (void)on_buttonPrev_clicked:(id)sender;
- (void)on_buttonNext_clicked:(id)sender;
- (void)button_clicked_handler:(id)sender;
- (void)dir_button_clicked_handler:(id)sender;
@end

// The content area: flipped, so that frames are measured from the top-left
// corner with y growing downwards.
@interface FlippedNSView : NSView
- (BOOL)isFlipped;
@end

// The cell of the one-line directory field, which is taller than its text:
// the text stands in the middle of the field, not at its top.
@interface ExtNSTextFieldCell : NSTextFieldCell
- (NSRect)titleRectForBounds:(NSRect)bounds;
@end

// The delegate of the main window (with its owner) and of message boxes
// (without one). Closing a window ends the sheet it shows.
@interface ExtNSWindowDelegate : NSObject <NSWindowDelegate> {
    cocoaui::MainWindowOwner* m_mainDlg;
}
- (id)initWithDlg:(cocoaui::MainWindowOwner*)dlg;
- (BOOL)windowShouldClose:(id)sender;
- (void)windowWillClose:(NSNotification*)notification;
@end

// The shared application, whose icon is the program's own from the start:
// GNUstep hands the icon to the window manager once, while the application
// object is being made, before an icon could be set on it.
@interface ExtNSApplication : NSApplication
- (NSImage*)applicationIconImage;
@end

// Closing the last window asks the application to terminate. The program
// ends by leaving its main loop instead (the main window's closing stops it),
// so that its owner's clean-up runs: the termination itself is always
// refused, and a request from elsewhere closes the main window if the wizard
// agrees, as its close control would.
@interface ExtNSApplicationDelegate : NSObject <NSApplicationDelegate> {
    cocoaui::MainWindowOwner* m_mainDlg;
}
- (id)initWithDlg:(cocoaui::MainWindowOwner*)dlg;
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
// The program reads its own command line: GNUstep would take its plain
// words (usecwd) for documents to open and complain that it cannot.
- (BOOL)application:(NSApplication*)sender openFile:(NSString*)filename;
@end
