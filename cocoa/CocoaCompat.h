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

// AppKit's settings by value, as both AppKits accept them; several of their
// names differ between AppKit versions.
inline constexpr NSUInteger kTitledClosable = 3;
inline constexpr NSInteger kActivationRegular = 0;
inline constexpr NSInteger kSeparatorBox = 2;
inline constexpr NSInteger kSwitchButton = 3;
inline constexpr NSInteger kRegularSquareBezel = 2;
inline constexpr NSInteger kScaleProportionallyUpOrDown = 3;
inline constexpr NSInteger kAlignCenter = 0;
inline constexpr NSInteger kStateOn = 1;
inline constexpr NSInteger kPanelOk = 1;
inline constexpr NSUInteger kKeyDownEvent = 10;

// The event mask that takes every kind of event; Apple renamed it.
#if defined(GNUSTEP)
inline constexpr NSUInteger kAnyEventMask = NSAnyEventMask;
#else
inline constexpr NSEventMask kAnyEventMask = NSEventMaskAny;
#endif

// Whether a key event is the Escape key. Apple's AppKit reports its key code,
// 53; GNUstep reports the X server's key code, and 53 is the letter x there,
// so on GNUstep the character the key makes tells.
#if defined(GNUSTEP)
inline bool IsEscapeKey(NSEvent* event) {
    NSString* characters = [event charactersIgnoringModifiers];
    return [characters length] == 1 && [characters characterAtIndex:0] == 27;
}
#else
inline bool IsEscapeKey(NSEvent* event) { return [event keyCode] == 53; }
#endif

// A message box as the program words it.
struct BoxContent {
    NSString* caption;  // the window's title
    NSString* text;
    NSImage* icon;  // nil: the application's icon
    NSInteger alertStyle;
    // One or two titles: the first answers Return, the second Escape.
    NSArray* buttons;
    // The window the box belongs to and stays above; nil: none.
    NSWindow* owner;
};

// Shows the box modally, titled and closable, and returns the index of the
// button that answered it, or -1 when it was closed another way. Apple's
// alert serves; GNUstep's has no close control and puts the message in a
// heading that does not wrap, so there the program lays out a panel of its
// own (BoxPanel.h).
NSInteger RunBox(const BoxContent& content);

// Begins `panel` as a sheet on `window`. `ended` runs once with the panel's
// result when the user has answered; on GNUstep, whose sheets are modal,
// before this call returns. It opens at `directory` unless that is nil.
// Apple's AppKit takes the completion as a block,
// GNUstep's (built without blocks) as a delegate and a selector.
void BeginPanelSheet(NSOpenPanel* panel, NSWindow* window, NSString* directory, std::function<void(NSInteger)> ended);

}  // namespace cocoaui::compat
#endif
