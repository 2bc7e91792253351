#pragma once
// The controls that the main window and the message boxes share, set up
// alike in both.
#import <AppKit/AppKit.h>

namespace cocoaui {

// Makes `button` one of the program's push buttons (momentary light, rounded
// bezel) titled `title`.
void SetUpPushButton(NSButton* button, NSString* title);

// The width a push button needs to show `title` whole, bezel and margins
// included, in whole pixels.
int PushButtonWidth(NSString* title);

// A read-only label without border or background showing `text`, wrapped at
// word boundaries. The caller releases it.
NSTextField* MakeLabel(NSRect frame, NSString* text);

// The height `label` needs to show its whole text wrapped at `width`, its
// insets included, in whole pixels.
CGFloat WrappedLabelHeight(NSTextField* label, CGFloat width);

}  // namespace cocoaui
