#pragma once
// The modal message box: an alert with the program's icons and buttons.
#include "stdx/String.h"

#include <cstdint>

namespace cocoaui {

// Shows `text` with `caption` as the window title and waits for the answer.
// The style's highest byte picks the icon (0x01 error, 0x02 question), its
// lowest byte the buttons (2: Yes and No; otherwise OK). Returns a
// wizard::kAnswer value: Yes, No, OK, or none for any other end.
int RunMessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style);

}  // namespace cocoaui
