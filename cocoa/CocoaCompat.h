#pragma once
// Where the macOS program differs between Apple's system and the GNUstep
// build made on Linux: the running program's path, the display, and the
// AppKit calls that only one of the two AppKits has. Plain C++ files see the
// first two; Objective-C++ files see all of it.
#include <cstdint>

#if defined(__APPLE__)
#include <libproc.h>
#else
#include <unistd.h>
#endif

namespace cocoaui::compat {

// proc_pidpath's contract: writes the full path of the program that process
// `pid` runs into `buffer` (`size` bytes) and returns its length in bytes, or
// 0 or less when it cannot, also when the path does not fit. Elsewhere only
// the running process can be asked, through the link the kernel keeps for it.
#if defined(__APPLE__)
inline int ProcessPath(int pid, char* buffer, std::uint32_t size) { return proc_pidpath(pid, buffer, size); }
#else
inline int ProcessPath(int pid, char* buffer, std::uint32_t size) {
    if (pid != getpid() || size < 2) {
        return 0;
    }
    // readlink cuts a path that does not fit without saying so; one that
    // fills the buffer may have been cut.
    const ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
    return length < 1 || static_cast<std::uint32_t>(length) >= size - 1 ? 0 : static_cast<int>(length);
}
#endif

// Keeps the exit status of the program's child processes with the threads
// that wait for them. GNUstep's process launcher, once used (AppKit uses it
// for its helper daemons), reaps every child of the process from a SIGCHLD
// handler, so a shell command that the install thread waits for could end
// without a status and count as failed. The signal is blocked in the calling
// thread, and so in every thread started after it; waiting for a child needs
// no signal. Apple's AppKit reaps only its own children.
#if defined(__APPLE__)
inline void KeepChildStatuses() {}
#else
void KeepChildStatuses();
#endif

// Whether the window server can be reached. On macOS it always can; GNUstep
// ends the whole process when its X display cannot be opened, so the
// display is tried first.
#if defined(__APPLE__)
inline bool DisplayAvailable() { return true; }
#else
bool DisplayAvailable();
#endif

}  // namespace cocoaui::compat

#ifdef __OBJC__
#import <AppKit/AppKit.h>

#include <functional>

#if defined(GNUSTEP)
// GNUstep's application object has no activation policy and does not declare
// the setter; declared so that the call compiles, and made only when the
// object answers to it.
@interface NSApplication (ActivationPolicy)
- (BOOL)setActivationPolicy:(NSInteger)policy;
@end
#endif

namespace cocoaui::compat {

// The event mask that takes every kind of event; Apple renamed it.
#if defined(GNUSTEP)
inline constexpr NSUInteger kAnyEventMask = NSAnyEventMask;
#else
inline constexpr NSEventMask kAnyEventMask = NSEventMaskAny;
#endif

// What the message box asks of its alert's window.
struct AlertWindow {
    NSUInteger styleMask;
    NSString* title;
    id delegate;  // not retained; cleared from the window before RunAlert returns
};

// Runs `alert` modally with its window set up as `window` says, and returns
// the alert's response. Apple's alert has its window from the start;
// GNUstep's makes it when it runs, titled after the alert style and with a
// fixed style mask, so there the title and delegate are set when the window
// becomes key, before the user can answer.
NSInteger RunAlert(NSAlert* alert, const AlertWindow& window);

// Begins `panel` as a sheet on `window`. `ended` runs once with the panel's
// result when the user has answered; on GNUstep, whose sheets are modal,
// before this call returns. It opens at `directory` unless that is nil.
// Apple's AppKit takes the completion as a block,
// GNUstep's (built without blocks) as a delegate and a selector.
void BeginPanelSheet(NSOpenPanel* panel, NSWindow* window, NSString* directory, std::function<void(NSInteger)> ended);

}  // namespace cocoaui::compat
#endif
