#pragma once
// The fixture of the GTK front-end tests: a GtkWindowSystem on the real
// display with a window manager, driven from outside with xdotool while the
// test keeps handling events, and looked at through GTK itself.
#include "Desktop.h"
#include "Screen.h"
#include "gtk/GtkWindowSystem.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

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

// Ends a blocking call whose user never comes: after `seconds` it prints what
// is on the screen, answers every open dialog with "no response" and leaves
// gtk_main.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool Fired() const { return fired_; }

private:
    static gboolean Fire(gpointer self);
    guint source_ = 0;
    bool fired_ = false;
};

stdx::ustring Text(const std::string& utf8);

// What ActInWindow does instead of keys: the window manager's close request.
inline constexpr const char* kCloseWindow = "close";

class GtkWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the 500 by 360 main window and waits until it is on screen and
    // has the focus. An empty title makes a fresh one. False on failure.
    bool OpenWindow(const std::string& title = "");
    // Handles events until `done` holds; false after ten seconds.
    bool WaitFor(const std::function<bool()>& done);
    // Lays out, maps and sends to the X server whatever the test changed in
    // its windows, so that a helper program acting next (a click, a key)
    // meets the window as the test left it, not as it was a moment ago.
    void Settle();
    // Runs a program while events are handled and returns its output;
    // records a failure when it fails or does not end. Xdo runs xdotool.
    std::string Run(const std::vector<std::string>& argv);
    std::string Xdo(std::vector<std::string> args);
    // Starts xdotool in the background, for a call that blocks (a dialog).
    std::unique_ptr<Child> XdoInBackground(const std::vector<std::string>& args);
    // In the background: waits for a window whose name matches `pattern`,
    // activates it, then runs xdotool with `then` (keys go to that window),
    // or, when `then` is {kCloseWindow}, asks the window manager to close it.
    std::unique_ptr<Child> ActInWindow(const std::string& pattern, const std::vector<std::string>& then);
    // Waits for a background program and checks that it succeeded.
    void Finish(Child& child);
    // The X id of the first visible window whose name matches `pattern`,
    // waiting for it to appear; empty (and a failure) when none does.
    std::string FindWindow(const std::string& pattern);
    // Clicks at a point of the main window's content area.
    void Click(int x, int y);
    // Presses keys (xdotool names) in the focused window.
    void Keys(const std::vector<std::string>& keys);

    // The main window's GTK object and the widgets placed at a point.
    GtkWindow* MainWindow() const;
    std::vector<GtkWidget*> WidgetsAt(int x, int y) const;
    GtkWidget* WidgetAt(int x, int y) const;

    gtkui::GtkWindowSystem ui_;
    RecordingEvents events_;
    std::string title_;
    std::string window_;  // X window id of the main window, as xdotool prints it
    int gtkWarnings_ = 0;

private:
    GLogFunc oldHandler_ = nullptr;
    gpointer oldData_ = nullptr;
};

}  // namespace zqtest
