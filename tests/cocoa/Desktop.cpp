/*
 * Talks to the X server directly through Xlib, opening a fresh connection for each call and
 * closing it before returning. SendCloseRequest sends a WM_PROTOCOLS client message that carries
 * WM_DELETE_WINDOW. CloseAsWindowManager first reads the window's protocol list to choose between
 * that request and killing the owning client.
 */
#include "Desktop.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <stdexcept>

namespace zqtest {
namespace {

Display* OpenDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        throw std::runtime_error("cannot open the display");
    }
    return display;
}

}  // namespace

void SendCloseRequest(const std::string& window) {
    Display* display = OpenDisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    // stoul parses the decimal id that xdotool prints; a non-numeric string throws.
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes only to the client that created the window.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
}

bool CloseAsWindowManager(const std::string& window) {
    Display* display = OpenDisplay();
    const Window id = std::stoul(window);
    Atom* protocols = nullptr;
    int count = 0;
    bool takesRequests = false;
    // A zero return, meaning no protocol list, leaves takesRequests false, so the owner is killed.
    if (XGetWMProtocols(display, id, &protocols, &count) != 0) {
        const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        takesRequests = std::find(protocols, protocols + count, deleteWindow) != protocols + count;
        XFree(protocols);
    }
    if (!takesRequests) {
        XKillClient(display, id);
    }
    XCloseDisplay(display);
    // The request is sent after this connection closes, because SendCloseRequest opens its own.
    if (takesRequests) {
        SendCloseRequest(window);
    }
    return takesRequests;
}

}  // namespace zqtest
