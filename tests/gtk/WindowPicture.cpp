/*
 * Tells whether a GTK top-level is mapped, viewable to the X server and framed by the window
 * manager, and saves a PNG of what the screen shows of it, frame included. ActiveOnScreen also
 * requires that the window be the active one. When it is not, it asks for activation and returns
 * false, so callers poll it. SaveWindowPicture first has the window redrawn. It then reads the
 * root window's area repeatedly and keeps a picture only once two readings 20 ms apart are
 * identical.
 */
#include "WindowPicture.h"

#include "Desktop.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace zqtest {
namespace {

std::string XId(GdkWindow* window) { return std::to_string(GDK_WINDOW_XID(window)); }

// XGetWindowAttributes returns 0 on failure. IsViewable means that the window and all its
// ancestors are mapped.
bool Viewable(GdkWindow* window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// The part of the screen that shows the window and its frame.
GdkPixbuf* ReadScreen(GdkWindow* root, const GdkRectangle& area) {
    // With a null destination, a new pixbuf is allocated and owned by the caller; this returns
    // null on failure.
    return gdk_pixbuf_get_from_drawable(nullptr, root, nullptr, area.x, area.y, 0, 0, area.width, area.height);
}

bool SamePixels(GdkPixbuf* a, GdkPixbuf* b) {
    const auto size = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(a)) *
                      static_cast<std::size_t>(gdk_pixbuf_get_height(a));
    // The && order means memcmp runs only when both rowstride and height match, so `size`, taken
    // from `a`, also fits `b`.
    return gdk_pixbuf_get_rowstride(a) == gdk_pixbuf_get_rowstride(b) &&
           gdk_pixbuf_get_height(a) == gdk_pixbuf_get_height(b) &&
           std::memcmp(gdk_pixbuf_get_pixels(a), gdk_pixbuf_get_pixels(b), size) == 0;
}

}  // namespace

bool ShownOnScreen(GtkWidget* window) {
    GdkWindow* drawn = window != nullptr ? gtk_widget_get_window(window) : nullptr;
    return drawn != nullptr && gtk_widget_get_mapped(window) && Viewable(drawn) && FramedByWindowManager(XId(drawn));
}

bool ActiveOnScreen(GtkWidget* window) {
    if (!ShownOnScreen(window)) {
        return false;
    }
    const std::string id = XId(gtk_widget_get_window(window));
    if (ActiveWindow() == id) {
        return true;
    }
    // These statics are shared by every call and throttle AskToActivate. Polled every 20 ms for
    // one window, it asks once and then again only after a second has passed, whereas a different
    // id is asked at once.
    static std::string asked;
    static auto askedAt = std::chrono::steady_clock::time_point();
    const auto now = std::chrono::steady_clock::now();
    if (asked != id || now - askedAt > std::chrono::seconds(1)) {
        AskToActivate(id);
        asked = id;
        askedAt = now;
    }
    return false;
}

// The picture is read back from the screen: only the X server knows what the
// frame, drawn by another program, looks like. What the window had drawn
// before may be stale where another window lay over it a moment ago, so it
// is drawn again, and the server has done so before the picture is read.
bool SaveWindowPicture(GtkWidget* window, const std::filesystem::path& path) {
    if (!ShownOnScreen(window)) {
        return false;
    }
    GdkWindow* drawn = gtk_widget_get_window(window);
    const std::optional<FrameExtents> frame = FrameOf(XId(drawn));
    if (!frame) {
        return false;
    }
    GdkDisplay* display = gdk_display_get_default();
    // The first sync finishes earlier requests. The invalidation, with TRUE so that it covers
    // children, and the processing redraw now, and the second sync waits until the server has done
    // so.
    gdk_display_sync(display);
    gdk_window_invalidate_rect(drawn, nullptr, TRUE);
    gdk_window_process_updates(drawn, TRUE);
    gdk_display_sync(display);

    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(drawn, &x, &y);
    GdkScreen* screen = gdk_window_get_screen(drawn);
    // The frame widens the area, clamped to the screen. For example, with an origin x of 5 and a
    // left frame of 10, left is 0, not -5.
    const int left = std::max(0, x - frame->left);
    const int top = std::max(0, y - frame->top);
    const int right = std::min(gdk_screen_get_width(screen), x + gdk_window_get_width(drawn) + frame->right);
    const int bottom = std::min(gdk_screen_get_height(screen), y + gdk_window_get_height(drawn) + frame->bottom);
    if (right <= left || bottom <= top) {
        return false;
    }
    const GdkRectangle area{left, top, right - left, bottom - top};
    GdkWindow* root = gdk_screen_get_root_window(screen);
    GdkPixbuf* picture = ReadScreen(root, area);
    bool still = false;
    // At most 100 readings are taken, about two seconds. A failed reading ends the loop with
    // `still` false.
    for (int reading = 0; picture != nullptr && !still && reading < 100; ++reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        GdkPixbuf* again = ReadScreen(root, area);
        still = again != nullptr && SamePixels(picture, again);
        g_object_unref(picture);
        picture = again;
    }
    // The non-throwing overload is used: a folder that could not be made shows up as a failed
    // save.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const bool saved = still && gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr) != FALSE;
    if (picture != nullptr) {
        g_object_unref(picture);
    }
    return saved;
}

}  // namespace zqtest
