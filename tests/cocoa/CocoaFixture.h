#pragma once
// The fixture of the Cocoa front-end tests: the process's CocoaWindowSystem
// on the real X display, driven from outside with xdotool while the test keeps
// handling events, and looked at through the X server.
#include "Desktop.h"
#include "Screen.h"
#include "cocoa/CocoaWindowSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zqtest {

// Records what the window reports. The answer to a close request can be set,
// and an action can follow each command.
class RecordingEvents final : public wizard::WindowEvents {
public:
    void OnCommand(wizard::Command command) override;
    void OnEscape() override { ++escapes; }
    bool OnCloseRequest() override;

    std::vector<wizard::Command> commands;
    int escapes = 0;
    int closeRequests = 0;
    bool allowClose = true;
    std::function<void(wizard::Command)> afterCommand;
};

stdx::ustring Text(const std::string& utf8);

class CocoaWindowTest : public ::testing::Test {
protected:
    CocoaWindowTest();

    // Fails when the display is unusable. A test that blocks for good (a
    // message box nobody answers) ends the process after a minute.
    void SetUp() override;
    void TearDown() override;

    // Creates the 500 by 360 main window under a fresh title and waits until
    // it is on screen and has the focus.
    void OpenWindow();
    // Handles events until `done` holds; false after ten seconds.
    bool WaitFor(const std::function<bool()>& done);
    // Handles what is queued, so that a helper program acting next (a click,
    // a key) meets the window as the test left it.
    void Settle() { ui_.PumpEvents(0); }
    // Runs a program while events are handled and returns its output;
    // records a failure when it fails or does not end.
    std::string Run(const std::vector<std::string>& argv);
    std::string Xdo(std::vector<std::string> args);
    // Starts a program that acts once the visible window whose title matches
    // `pattern` has the focus: for a call that blocks (a message box).
    std::unique_ptr<Child> ActInWindow(const std::string& pattern, const std::vector<std::string>& xdotoolArgs);
    // Waits for a background program and checks that it succeeded.
    void Finish(Child& child);
    // Clicks at a point of the main window's content area: the button goes
    // down and up with a pause, so that the click is not taken for noise.
    void Click(int x, int y);
    // Presses keys (xdotool names) in the main window.
    void Keys(const std::vector<std::string>& keys);
    // The colour of a point of the main window, as #RRGGBB.
    std::string Pixel(int x, int y);

    cocoaui::CocoaWindowSystem& ui_;
    RecordingEvents events_;
    std::string title_;
    std::string window_;  // X window id of the main window, as xdotool prints it

private:
    std::unique_ptr<Deadline> deadline_;
};

}  // namespace zqtest
