// The GNUstep side of the compatibility layer that needs no Objective-C.
#include "cocoa/CocoaCompat.h"

#include <X11/Xlib.h>
#include <signal.h>

namespace cocoaui::compat {

void KeepChildStatuses() {
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &childSignal, nullptr);
}

// Opens the display GNUstep's X backend would open (DISPLAY) and closes it
// again at once.
bool DisplayAvailable() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

}  // namespace cocoaui::compat
