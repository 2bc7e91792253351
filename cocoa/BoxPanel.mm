#include "cocoa/BoxPanel.h"

#include "cocoa/Controls.h"
#include "wizard/Layout.h"

#include <algorithm>
#include <cmath>

// Ends the modal session of a box panel: with the tag of the button that
// was pressed, or with -1 for the close control, which leaves the closing
// to the code that ran the panel. Stateless, so one serves every panel.
@interface BoxPanelAnswer : NSObject <NSWindowDelegate>
- (void)buttonPressed:(id)sender;
- (BOOL)windowShouldClose:(id)sender;
- (void)windowDidBecomeKey:(NSNotification*)notification;
@end

@implementation BoxPanelAnswer

- (void)buttonPressed:(id)sender {
    [NSApp stopModalWithCode:[sender tag]];
}

- (BOOL)windowShouldClose:(id)sender {
    (void)sender;
    [NSApp stopModalWithCode:-1];
    return NO;
}

- (void)windowDidBecomeKey:(NSNotification*)notification {
    [[notification object] display];
}

@end

namespace cocoaui {
namespace {

using wizard::kButtonHeight;
using wizard::kMinButtonWidth;

constexpr CGFloat kMargin = 16;
constexpr CGFloat kIconSize = 64;
// Wide enough for a sentence a line, narrow enough to be read at a glance.
constexpr CGFloat kTextWidth = 360;
constexpr CGFloat kButtonGap = 12;
constexpr unichar kEscape = 27;
constexpr NSTimeInterval kLongestWait = 0.1;

BoxPanelAnswer* Answer() {
    static BoxPanelAnswer* const answer = [[BoxPanelAnswer alloc] init];
    return answer;
}

}  // namespace

NSPanel* MakeBoxPanel(const compat::BoxContent& content) {
    NSTextField* message = MakeLabel(NSMakeRect(0, 0, kTextWidth, 0), content.text);
    const CGFloat textHeight = WrappedLabelHeight(message, kTextWidth);

    // Measured as they will be drawn: GNUstep marks the button that Return
    // presses with a picture beside its title.
    NSMutableArray* buttons = [NSMutableArray array];
    NSArray* keys =
        [NSArray arrayWithObjects:@"\r", [NSString stringWithCharacters:&kEscape length:1], nil];
    CGFloat buttonWidth = kMinButtonWidth;
    const NSUInteger buttonCount = [content.buttons count];
    for (NSUInteger i = 0; i < buttonCount; ++i) {
        NSButton* button = [[[NSButton alloc] initWithFrame:NSMakeRect(0, 0, kMinButtonWidth, kButtonHeight)]
            autorelease];
        SetUpPushButton(button, [content.buttons objectAtIndex:i]);
        if (i < [keys count]) {
            [button setKeyEquivalent:[keys objectAtIndex:i]];
        }
        [button setTag:static_cast<NSInteger>(i)];
        [button setTarget:Answer()];
        [button setAction:@selector(buttonPressed:)];
        [buttons addObject:button];
        buttonWidth = std::max(buttonWidth, std::ceil([[button cell] cellSize].width));
    }
    const CGFloat count = static_cast<CGFloat>(buttonCount);
    const CGFloat rowWidth = count * buttonWidth + (count - 1) * kButtonGap;
    const CGFloat width = std::max(kMargin + kIconSize + kMargin + kTextWidth + kMargin, kMargin + rowWidth + kMargin);
    const CGFloat bodyHeight = std::max(kIconSize, textHeight);
    const CGFloat height = kMargin + bodyHeight + kMargin + kButtonHeight + kMargin;

    NSPanel* panel = [[NSPanel alloc] initWithContentRect:NSMakeRect(0, 0, width, height)
                                                styleMask:compat::kTitledClosable
                                                  backing:NSBackingStoreBuffered
                                                    defer:NO];
    [panel setTitle:content.caption];
    // A panel hides while its application is inactive; the box stays.
    [panel setHidesOnDeactivate:NO];
    [panel setDelegate:Answer()];
    NSView* view = [panel contentView];

    // AppKit's y grows upwards: the body sits at the top, the buttons at the bottom.
    const CGFloat bodyTop = height - kMargin;
    NSImageView* icon = [[NSImageView alloc]
        initWithFrame:NSMakeRect(kMargin, bodyTop - kIconSize, kIconSize, kIconSize)];
    [icon setImageScaling:static_cast<NSImageScaling>(compat::kScaleProportionallyUpOrDown)];
    [icon setImage:content.icon != nil ? content.icon : [NSApp applicationIconImage]];
    [view addSubview:icon];
    [icon release];

    // A message shorter than the icon stands level with its middle.
    const CGFloat textTop = bodyTop - (bodyHeight - textHeight) / 2;
    [message setFrame:NSMakeRect(kMargin + kIconSize + kMargin, textTop - textHeight, kTextWidth, textHeight)];
    [view addSubview:message];
    [message release];

    // The first button, which Return presses, stands at the right.
    CGFloat right = width - kMargin;
    for (NSUInteger i = 0; i < buttonCount; ++i) {
        NSButton* button = [buttons objectAtIndex:i];
        [button setFrame:NSMakeRect(right - buttonWidth, kMargin, buttonWidth, kButtonHeight)];
        [view addSubview:button];
        right -= buttonWidth + kButtonGap;
    }
    [panel center];
    return panel;
}

NSInteger RunBoxPanel(const compat::BoxContent& content) {
    NSPanel* panel = MakeBoxPanel(content);
    // As the owner's child the panel is transient for it: the window manager
    // keeps it above the owner, also when the owner is clicked or raised.
    [content.owner addChildWindow:panel ordered:NSWindowAbove];
    // An inactive application's panels do not become key (nor get the
    // keyboard) until it is activated, as after its last window closed.
    [NSApp activateIgnoringOtherApps:YES];
    // The session waits for events a moment at a time: GNUstep can leave X
    // events read but not handled (the panel's first exposure among them)
    // until something else happens on the display, and a wait that ends
    // looks at them again.
    NSModalSession session = [NSApp beginModalSessionForWindow:panel];
    NSInteger answer = NSRunContinuesResponse;
    while ((answer = [NSApp runModalSession:session]) == NSRunContinuesResponse) {
        [NSApp nextEventMatchingMask:compat::kAnyEventMask
                           untilDate:[NSDate dateWithTimeIntervalSinceNow:kLongestWait]
                              inMode:NSModalPanelRunLoopMode
                             dequeue:NO];
    }
    [NSApp endModalSession:session];
    [content.owner removeChildWindow:panel];
    [panel orderOut:nil];
    [panel release];
    return answer;
}

}  // namespace cocoaui
