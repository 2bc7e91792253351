#include "cocoa/CocoaCompat.h"

#include <utility>

#if defined(GNUSTEP)

namespace {

using PanelEnded = std::function<void(NSInteger)>;

}  // namespace

// Takes the end of a sheet in the delegate form: the sheet's context is the
// PanelEnded to call, which it then deletes. Stateless, so one serves every
// sheet.
@interface PanelSheetEnd : NSObject
- (void)panelDidEnd:(NSOpenPanel*)panel returnCode:(NSInteger)code contextInfo:(void*)context;
@end

@implementation PanelSheetEnd

- (void)panelDidEnd:(NSOpenPanel*)panel returnCode:(NSInteger)code contextInfo:(void*)context {
    (void)panel;
    PanelEnded* ended = static_cast<PanelEnded*>(context);
    (*ended)(code);
    delete ended;
}

@end

namespace {

// The alert being run and the window that turned out to be its own. Alerts
// are modal and the program never opens one from inside another, so one at
// a time is all there is.
struct PendingAlert {
    const cocoaui::compat::AlertWindow* settings;
    NSWindow* window;  // retained once found, so that its delegate can be cleared
};
PendingAlert* pendingAlert = nullptr;

}  // namespace

// Sets up the alert's window when it first becomes key: the modal session
// makes the alert's panel key before anything else can be.
@interface AlertWindowWatcher : NSObject
- (void)windowBecameKey:(NSNotification*)notification;
@end

@implementation AlertWindowWatcher

- (void)windowBecameKey:(NSNotification*)notification {
    NSWindow* window = [notification object];
    if (pendingAlert == nullptr || pendingAlert->window != nil || ![window isKindOfClass:[NSPanel class]]) {
        return;
    }
    pendingAlert->window = [window retain];
    [window setTitle:pendingAlert->settings->title];
    [window setDelegate:pendingAlert->settings->delegate];
}

@end

namespace cocoaui::compat {

NSInteger RunAlert(NSAlert* alert, const AlertWindow& window) {
    static AlertWindowWatcher* const watcher = [[AlertWindowWatcher alloc] init];
    PendingAlert pending{&window, nil};
    pendingAlert = &pending;
    NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
    [center addObserver:watcher
               selector:@selector(windowBecameKey:)
                   name:NSWindowDidBecomeKeyNotification
                 object:nil];
    // An inactive application's panels do not become key (nor get the
    // keyboard) until it is activated, as after its last window closed.
    [NSApp activateIgnoringOtherApps:YES];
    const NSInteger response = [alert runModal];
    [center removeObserver:watcher name:NSWindowDidBecomeKeyNotification object:nil];
    pendingAlert = nullptr;
    [pending.window setDelegate:nil];
    [pending.window release];
    return response;
}

void BeginPanelSheet(NSOpenPanel* panel, NSWindow* window, NSString* directory, std::function<void(NSInteger)> ended) {
    static PanelSheetEnd* const end = [[PanelSheetEnd alloc] init];
    [panel beginSheetForDirectory:directory
                             file:nil
                            types:nil
                   modalForWindow:window
                    modalDelegate:end
                   didEndSelector:@selector(panelDidEnd:returnCode:contextInfo:)
                      contextInfo:new PanelEnded(std::move(ended))];
}

}  // namespace cocoaui::compat

#else

namespace cocoaui::compat {

NSInteger RunAlert(NSAlert* alert, const AlertWindow& window) {
    NSWindow* own = [alert window];
    [own setStyleMask:window.styleMask];
    [own setTitle:window.title];
    [own setDelegate:window.delegate];
    const NSInteger response = [alert runModal];
    [own setDelegate:nil];
    return response;
}

void BeginPanelSheet(NSOpenPanel* panel, NSWindow* window, NSString* directory, std::function<void(NSInteger)> ended) {
    if (directory != nil) {
        [panel setDirectoryURL:[NSURL fileURLWithPath:directory isDirectory:YES]];
    }
    [panel beginSheetModalForWindow:window
                  completionHandler:^(NSModalResponse result) {
                    ended(result);
                  }];
}

}  // namespace cocoaui::compat

#endif
