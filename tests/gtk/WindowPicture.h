#pragma once
// Pictures of windows as the user sees them, for people to look at.
#include <gtk/gtk.h>

#include <filesystem>

namespace zqtest {

// True once the top-level `window` is on screen: mapped, viewable and framed
// by the window manager.
bool ShownOnScreen(GtkWidget* window);

// True once the top-level `window` is on screen and the window manager names
// it the active window, whose frame it draws as the user's current window.
// Until then, each call past the first second of asking asks the window
// manager again to make it active.
bool ActiveOnScreen(GtkWidget* window);

// Draws the top-level `window` afresh and saves it with the window manager's
// frame around it (its title bar included) as a PNG file, making the folder,
// once two readings of the screen agree: the window manager draws the frame
// in several steps, and a reading between two of them shows half a frame.
// False when the window is not on screen, the screen never keeps still or
// the file cannot be written.
bool SaveWindowPicture(GtkWidget* window, const std::filesystem::path& path);

}  // namespace zqtest
