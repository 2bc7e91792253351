#include "cocoa/Controls.h"

#include "wizard/Layout.h"

#include <cmath>

namespace cocoaui {
namespace {

// AppKit's settings by value, as both AppKits accept them; several of their
// names differ between AppKit versions.
constexpr NSInteger kMomentaryLightButton = 0;
constexpr NSInteger kRoundedBezel = 1;

}  // namespace

void SetUpPushButton(NSButton* button, NSString* title) {
    [button setTitle:title];
    [button setButtonType:static_cast<NSButtonType>(kMomentaryLightButton)];
    [button setBezelStyle:static_cast<NSBezelStyle>(kRoundedBezel)];
}

int PushButtonWidth(NSString* title) {
    NSButton* button =
        [[NSButton alloc] initWithFrame:NSMakeRect(0, 0, wizard::kMinButtonWidth, wizard::kButtonHeight)];
    SetUpPushButton(button, title);
    const double width = [[button cell] cellSize].width;
    [button release];
    return static_cast<int>(std::ceil(width));
}

NSTextField* MakeLabel(NSRect frame, NSString* text) {
    NSTextField* label = [[NSTextField alloc] initWithFrame:frame];
    [label setEditable:NO];
    [label setSelectable:NO];
    // A text field's bezel is a border of its own.
    [label setBezeled:NO];
    [label setBordered:NO];
    [label setDrawsBackground:NO];
    [[label cell] setWraps:YES];
    [label setStringValue:text];
    return label;
}

CGFloat WrappedLabelHeight(NSTextField* label, CGFloat width) {
    NSCell* cell = [label cell];
    // The cell's own size ignores wrapping: the text is laid out as drawn.
    const CGFloat tall = 1e6;
    const NSRect inside = [cell titleRectForBounds:NSMakeRect(0, 0, width, tall)];
    const NSRect text = [[cell attributedStringValue] boundingRectWithSize:NSMakeSize(inside.size.width, tall)
                                                                   options:NSStringDrawingUsesLineFragmentOrigin];
    return std::ceil(text.size.height) + (tall - inside.size.height);
}

}  // namespace cocoaui
