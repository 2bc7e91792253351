#pragma once
// What the GUI tests need of the desktop around the program: child processes
// (xdotool, xprop, the window manager) and a window manager on the display.
#include "Child.h"

#include <memory>

namespace zqtest {

// True when a window manager announces itself on the default GDK display.
bool WindowManagerRunning();

// Makes sure a window manager runs on the display for the life of the object:
// starts openbox when none does, and stops what it started. Needs GTK
// initialised. False from Ready() when none came up in time.
class WindowManager {
public:
    WindowManager();
    bool Ready() const { return ready_; }

private:
    std::unique_ptr<Child> own_;
    bool ready_ = false;
};

}  // namespace zqtest
