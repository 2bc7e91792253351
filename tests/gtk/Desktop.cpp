/*
 * Answers questions about the window manager on the default GDK display by reading and sending the
 * window manager's root-window properties and messages, and adds keys to the keyboard mapping.
 * Window ids cross the interface as decimal strings: they are parsed with std::stoul and printed
 * with std::to_string. Reads from windows that may already be gone run inside GDK error traps, so
 * an X error counts as a failed read. The WindowManager constructor combines these helpers: it
 * starts openbox when no manager answers, waits for it, then checks that a probe window really
 * gets mapped.
 */
#include "Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zqtest {
namespace {

// Returns None unless the property holds exactly one 32-bit window id; with format 32, Xlib hands
// items back as unsigned long, hence the cast below.
Window WindowProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window result = None;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1) {
        result = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    // Xlib may allocate data even when the type or count check fails, so it is freed whenever set.
    if (data != nullptr) {
        XFree(data);
    }
    return result;
}

}  // namespace

// A window manager that follows the desktop conventions names a window of its
// own on the root window, and that window names itself again; a name left
// behind by a window manager that has ended points to a window that is gone.
bool WindowManagerRunning() {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Window announced = WindowProperty(display, DefaultRootWindow(display), check);
    if (announced == None) {
        return false;
    }
    // The announced window may no longer exist, so the BadWindow error is trapped rather than left
    // to GDK's handler.
    gdk_error_trap_push();
    const Window confirmed = WindowProperty(display, announced, check);
    return gdk_error_trap_pop() == 0 && confirmed == announced;
}

std::optional<FrameExtents> FrameOf(const std::string& window) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    gdk_error_trap_push();
    // std::stoul throws on a string that is not a number; asking for 4 longs reads left, right,
    // top, bottom in that order.
    const bool read = XGetWindowProperty(display, std::stoul(window), extents, 0, 4, False, XA_CARDINAL, &type,
                                         &format, &count, &after, &data) == Success;
    const bool failed = gdk_error_trap_pop() != 0;
    std::optional<FrameExtents> frame;
    if (read && !failed && type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* sides = reinterpret_cast<const unsigned long*>(data);
        frame = FrameExtents{static_cast<int>(sides[0]), static_cast<int>(sides[1]), static_cast<int>(sides[2]),
                             static_cast<int>(sides[3])};
    }
    if (data != nullptr) {
        XFree(data);
    }
    return frame;
}

std::string ActiveWindow() {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Window active =
        WindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    return active != None ? std::to_string(active) : std::string();
}

void AskToActivate(const std::string& window) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = std::stoul(window);
    request.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = 2;  // the request comes from a pager
    // CurrentTime stands in for the timestamp of the user action.
    request.xclient.data.l[1] = CurrentTime;
    // Sent to the root window with the substructure masks, so the window manager, which selects
    // redirection there, receives the request.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(display);
}

bool KeyboardHasKeyFor(unsigned long keysym) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    // A nonzero keycode means some key already produces the symbol, and the mapping is left as it
    // is.
    if (XKeysymToKeycode(display, keysym) != 0) {
        return true;
    }
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perCode = 0;
    // perCode symbols per keycode, so code c starts at (c - first) * perCode.
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
    int spare = 0;
    // Scans downward and stops at the highest code whose every symbol is NoSymbol.
    for (int code = last; code >= first && spare == 0; --code) {
        const KeySym* syms = map + (code - first) * perCode;
        if (std::all_of(syms, syms + perCode, [](KeySym sym) { return sym == NoSymbol; })) {
            spare = code;
        }
    }
    XFree(map);
    if (spare == 0) {
        return false;
    }
    KeySym wanted = keysym;
    // XSync makes the server apply the change before the caller goes on to press the key.
    XChangeKeyboardMapping(display, spare, 1, &wanted, 1);
    XSync(display, False);
    return true;
}

namespace {

// IsViewable requires the window and all its ancestors to be mapped, so a window the manager has
// not mapped yet reads false.
bool Viewable(GtkWidget* window) {
    XWindowAttributes attributes{};
    GdkWindow* drawn = gtk_widget_get_window(window);
    return drawn != nullptr &&
           XGetWindowAttributes(GDK_WINDOW_XDISPLAY(drawn), GDK_WINDOW_XID(drawn), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// A window manager that has just announced itself can still drop the windows
// that asked to be shown before its event loop ran; one that has shown a
// window of ours is at work. A window it dropped is asked again.
bool ShowsWindows(const std::chrono::steady_clock::time_point& deadline) {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(probe), "zq-window-manager-probe");
    auto asked = std::chrono::steady_clock::now();
    gtk_widget_show(probe);
    bool shown = false;
    // Pending GTK events are dispatched each 20 ms round so the show and hide requests reach the
    // server.
    while (!(shown = Viewable(probe)) && std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() - asked > std::chrono::seconds(1)) {
            gtk_widget_hide(probe);
            gtk_widget_show(probe);
            asked = std::chrono::steady_clock::now();
        }
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gtk_widget_destroy(probe);
    return shown;
}

}  // namespace

WindowManager::WindowManager() {
    // One deadline covers both waiting for openbox and the probe window, so the two together take
    // at most about 15 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    if (!WindowManagerRunning()) {
        own_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, true);
        // The wait ends early if openbox exits, for example when it cannot take the display.
        while (!WindowManagerRunning() && !own_->Finished() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Checked again because the loop above may have ended on the deadline or on openbox exiting.
    ready_ = WindowManagerRunning() && ShowsWindows(deadline);
}

}  // namespace zqtest
