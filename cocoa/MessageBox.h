#pragma once
// The modal message box: an alert with the program's icons and buttons.
#import <AppKit/AppKit.h>

#include "stdx/String.h"
#include "wizard/WindowSystem.h"

#include <cstdint>

namespace cocoaui {

// Shows `text` with `caption` as the window title and waits for the answer,
// a wizard::kAnswer value. The buttons carry the titles in `texts`. The box
// belongs to `owner` and stays above it; nil: no window of the program.
int RunMessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style,
                  const wizard::DialogTexts& texts, NSWindow* owner);

}  // namespace cocoaui
