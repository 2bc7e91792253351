#pragma once
// What the Cocoa front-end's tests need of the desktop around the program:
// helper programs (xdotool, ImageMagick's import) and the message a window
// manager sends when its close control is used.
#include "Child.h"

#include <string>

namespace zqtest {

// Asks the X window `window` (an id as xdotool prints it) to close, as a
// window manager does when its close control is clicked.
void SendCloseRequest(const std::string& window);

}  // namespace zqtest
