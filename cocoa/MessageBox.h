#pragma once
// The modal message box: an alert with the program's icons and buttons.
#include "stdx/String.h"
#include "wizard/WindowSystem.h"

#include <cstdint>

namespace cocoaui {

// Shows `text` with `caption` as the window title and waits for the answer,
// a wizard::kAnswer value. The buttons carry the titles in `texts`.
int RunMessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style,
                  const wizard::DialogTexts& texts);

}  // namespace cocoaui
