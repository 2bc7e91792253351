#include "cocoa/CocoaCompat.h"

#include "cocoa/AppKitClasses.h"
#include "cocoa/BoxPanel.h"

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

namespace cocoaui::compat {

NSInteger RunBox(const BoxContent& content) { return cocoaui::RunBoxPanel(content); }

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

NSInteger RunBox(const BoxContent& content) {
    NSAlert* alert = [[NSAlert alloc] init];
    if (content.icon != nil) {
        [alert setIcon:content.icon];
    }
    [alert setAlertStyle:static_cast<NSAlertStyle>(content.alertStyle)];
    const unichar escape = 27;
    NSArray* keys = [NSArray arrayWithObjects:@"\r", [NSString stringWithCharacters:&escape length:1], nil];
    for (NSUInteger i = 0; i < [content.buttons count]; ++i) {
        [[alert addButtonWithTitle:[content.buttons objectAtIndex:i]] setKeyEquivalent:[keys objectAtIndex:i]];
    }
    [alert setMessageText:content.text];
    NSWindow* window = [alert window];
    [window setStyleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable];
    [window setTitle:content.caption];
    ExtNSWindowDelegate* delegate = [[ExtNSWindowDelegate alloc] init];
    [window setDelegate:delegate];
    const NSInteger response = [alert runModal];
    [window setDelegate:nil];
    [delegate release];
    [alert release];
    const NSInteger index = response - NSAlertFirstButtonReturn;
    return index >= 0 && index < static_cast<NSInteger>([content.buttons count]) ? index : -1;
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
