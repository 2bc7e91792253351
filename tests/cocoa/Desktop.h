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

// What a window manager does with its close control, on the tests' display
// that has none: a window that takes close requests (WM_DELETE_WINDOW among
// its protocols) is asked to close; the program that owns any other window
// is ended. True when the window was asked.
bool CloseAsWindowManager(const std::string& window);

}  // namespace zqtest
