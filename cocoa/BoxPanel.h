#pragma once
// A message box laid out by the program itself, for an AppKit whose own
// alert cannot serve (see compat::RunBox): a titled, closable panel with the
// icon at the left, the message wrapped beside it in the regular font, and
// a right-aligned row of buttons of equal width below.
#import <AppKit/AppKit.h>

#include "cocoa/CocoaCompat.h"

namespace cocoaui {

// The panel for `content`, laid out and centred on the screen, not yet shown;
// the caller releases it. Its buttons end the application's modal session
// with their index, its close control with -1.
NSPanel* MakeBoxPanel(const compat::BoxContent& content);

// Shows MakeBoxPanel's panel modally, above its owner, and returns what
// ended the session.
NSInteger RunBoxPanel(const compat::BoxContent& content);

}  // namespace cocoaui
