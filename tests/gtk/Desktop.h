#pragma once
// What the GUI tests need of the desktop around the program: child processes
// (xdotool, xprop, the window manager) and a window manager on the display.
#include "Child.h"

#include <memory>
#include <optional>
#include <string>

namespace zqtest {

// True when a window manager announces itself on the default GDK display.
bool WindowManagerRunning();

// The widths of the window manager's frame around a window.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// The frame around the X window `window` (an id as xdotool prints it), once
// the window manager has framed it: before that it may still move the
// window, and it ignores requests to activate it.
std::optional<FrameExtents> FrameOf(const std::string& window);
inline bool FramedByWindowManager(const std::string& window) { return FrameOf(window).has_value(); }

// The window the window manager names active (an id as xdotool prints it),
// or an empty string.
std::string ActiveWindow();

// Asks the window manager to make `window` the active one, as a pager does
// (a request it grants to pagers whatever the window's owner did last).
void AskToActivate(const std::string& window);

// Gives the display's keyboard a key for `keysym` (an X key symbol, such as
// a letter that the keyboard lacks) on a spare key code, unless it has one.
// The key stays: xdotool would otherwise map such a letter just before
// pressing it and unmap it just after, and a client or window manager still
// busy with that keymap change may lose the letter or the keys that follow.
// Done before a window manager starts, no key press ever meets a change.
// False when the keyboard has no spare key code.
bool KeyboardHasKeyFor(unsigned long keysym);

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
