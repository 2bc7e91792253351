/*
 * Implements the fixture around one process-wide CocoaWindowSystem, which is started once with
 * threads enabled and shared by every test. SetUp asserts that start succeeded and arms a
 * sixty-second Deadline; TearDown closes the main window and handles its events before releasing
 * it. Helper programs run as Child processes through Run: it first settles queued events, then
 * keeps handling events until the child ends, so the window answers xdotool and import meanwhile.
 * OpenWindow must come before Click, Keys and Pixel, because they address the X window id it
 * stores in window_.
 */
#include "CocoaFixture.h"

#include "stdx/Utf8.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace zqtest {

// The command is stored before afterCommand runs, so a hook that looks at `commands` already sees
// this one.
void RecordingEvents::OnCommand(wizard::Command command) {
    commands.push_back(command);
    if (afterCommand) {
        afterCommand(command);
    }
}

bool RecordingEvents::OnCloseRequest() {
    ++closeRequests;
    return allowClose;
}

stdx::ustring Text(const std::string& utf8) { return stdx::FromUtf8(utf8.c_str()); }

namespace {

// Well above WaitFor's ten-second limit, so an ordinary wait times out and fails first.
constexpr unsigned kTestDeadlineSeconds = 60;

// AppKit's application object exists once per process, so the tests of one
// process share one window system, set up as the program sets it up.
cocoaui::CocoaWindowSystem& SharedWindowSystem() {
    static cocoaui::CocoaWindowSystem ui;
    return ui;
}

bool StartAppKit() {
    // The static result means a failed start is never retried; every later SetUp gets the same
    // false. argc and argv are static so the addresses handed to Initialise stay valid after the
    // lambda returns.
    static const bool started = [] {
        static int argc = 1;
        static char name[] = "cocoa_tests";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        SharedWindowSystem().EnableThreads();
        return SharedWindowSystem().Initialise(&argc, &argv);
    }();
    return started;
}

}  // namespace

CocoaWindowTest::CocoaWindowTest() : ui_(SharedWindowSystem()) {}

void CocoaWindowTest::SetUp() {
    const char* display = std::getenv("DISPLAY");
    // No usable display is a failure here, never a reason to skip.
    ASSERT_TRUE(StartAppKit()) << "no usable X display (DISPLAY=" << (display != nullptr ? display : "") << ")";
    deadline_ = std::make_unique<Deadline>(kTestDeadlineSeconds,
                                           "cocoa_tests: a test did not finish in time (a modal call nobody answered)");
}

void CocoaWindowTest::TearDown() {
    // Pumping once after the close lets it be handled before the next test opens its window; the
    // Deadline is released last, so a teardown that hangs is still ended.
    ui_.CloseMainWindow();
    ui_.PumpEvents(0);
    deadline_.reset();
}

void CocoaWindowTest::OpenWindow() {
    static int count = 0;
    // The pid and a per-process counter make each title unique, e.g. "zq-cocoa-test-4242-3" for
    // the third window, so the search anchored with ^ and $ matches only this window.
    title_ = "zq-cocoa-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    ui_.CreateMainWindow(Text(title_), 500, 360, &events_);
    // --sync makes xdotool wait until the window is visible; the first output line is its id.
    std::istringstream found(Xdo({"search", "--sync", "--onlyvisible", "--name", "^" + title_ + "$"}));
    std::getline(found, window_);
    ASSERT_FALSE(window_.empty()) << "the window did not appear";
    // Focus is needed so that keys typed by later helpers reach this window.
    Xdo({"windowfocus", "--sync", window_});
}

// done is tested before each pump, so a condition already true returns at once. The deadline is
// checked only after done fails, so a condition that turns true on the last round still counts.
bool CocoaWindowTest::WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        ui_.PumpEvents(20);
    }
    return true;
}

std::string CocoaWindowTest::Run(const std::vector<std::string>& argv) {
    // Settling first lets the helper meet the window as the test left it.
    Settle();
    Child child(argv);
    Finish(child);
    return child.Output();
}

std::string CocoaWindowTest::Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Run(args);
}

// Keys must come through the X server's test extension, as a keyboard's do;
// an xdotool chain that starts with a search would send them to the found
// window as synthetic events instead, which toolkits may ignore.
std::unique_ptr<Child> CocoaWindowTest::ActInWindow(const std::string& pattern,
                                                   const std::vector<std::string>& xdotoolArgs) {
    // "$1" is the title pattern; once the search has focused that window, shift drops it and exec
    // hands the remaining arguments to a second xdotool, which acts on the focused window.
    std::vector<std::string> argv{"sh", "-c",
                                  "xdotool search --sync --onlyvisible --name \"$1\" windowfocus --sync >/dev/null"
                                  " && shift && exec xdotool \"$@\"",
                                  "sh", pattern};
    argv.insert(argv.end(), xdotoolArgs.begin(), xdotoolArgs.end());
    Settle();
    return std::make_unique<Child>(argv);
}

void CocoaWindowTest::Finish(Child& child) {
    EXPECT_TRUE(WaitFor([&] { return child.Finished(); })) << "did not end in time: " << child.Command();
    EXPECT_EQ(child.ExitStatus(), 0) << "failed: " << child.Command();
}

void CocoaWindowTest::Click(int x, int y) {
    Xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "mousedown", "1", "sleep",
         "0.1", "mouseup", "1"});
}

void CocoaWindowTest::Keys(const std::vector<std::string>& keys) {
    // The window is focused again before each key run, in case a box or another helper took the
    // focus.
    Xdo({"windowfocus", "--sync", window_});
    std::vector<std::string> args{"key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    Xdo(args);
}

std::string CocoaWindowTest::Pixel(int x, int y) {
    const std::string text =
        Run({"import", "-window", window_, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth",
             "8", "txt:-"});
    // A header line, then "0,0: (r,g,b)  #RRGGBB  name".
    const std::size_t hash = text.find('#', text.find('\n'));
    return hash == std::string::npos ? std::string() : text.substr(hash, 7);
}

}  // namespace zqtest
