#pragma once
// The wizard's window operations carried out with AppKit (Apple's, or
// GNUstep's on Linux): one main window with a flipped content view, alerts as
// message boxes and an open panel as folder chooser. Every call is made on
// the thread that calls Initialise; AppKit is never touched from another.
#include "wizard/WindowSystem.h"

#include <memory>

namespace cocoaui {

class CocoaWindowSystem final : public wizard::WindowSystem {
public:
    CocoaWindowSystem();
    // Closes the main window if it is still open.
    ~CocoaWindowSystem() override;
    CocoaWindowSystem(const CocoaWindowSystem&) = delete;
    CocoaWindowSystem& operator=(const CocoaWindowSystem&) = delete;

    // The install thread never calls AppKit or Foundation, so they need no
    // thread support; what is prepared is that the shell commands the
    // install thread waits for keep their exit status (GNUstep would reap
    // them). Must run before any other thread is started.
    void EnableThreads() override;
    // Sets up the shared application. Without a usable display returns
    // false; the process goes on, and every later call that would need the
    // display does nothing (a message box answers kAnswerNone).
    bool Initialise(int* argc, char*** argv) override;
    void SetDialogTexts(const wizard::DialogTexts& texts) override;

    // The window closes from its close control only when `events` agrees
    // (OnCloseRequest). Its closing, whatever closes it, ends RunMainLoop.
    void CreateMainWindow(const stdx::ustring& title, int width, int height, wizard::WindowEvents* events) override;
    void CloseMainWindow() override;
    bool HasMainWindow() const override;

    // Each widget is visible as it is added; a width or height of 0 takes the
    // widget's natural size. Without a main window nothing is made and the
    // result is kNoWidget. A caption fills its room, and grows upwards when
    // its text wraps; a check box fills its room, and grows downwards.
    int ButtonWidthFor(const stdx::ustring& text) const override;
    wizard::WidgetId AddSeparator(wizard::Rect frame) override;
    wizard::WidgetId AddButton(const stdx::ustring& text, wizard::Rect frame, wizard::Command command) override;
    wizard::WidgetId AddBanner(wizard::Rect frame) override;
    wizard::WidgetId AddLabel(const stdx::ustring& text, wizard::Rect room, wizard::LabelKind kind) override;
    wizard::WidgetId AddCheckBox(const stdx::ustring& text, wizard::Rect room, bool checked) override;
    wizard::WidgetId AddProgressBar(wizard::Rect frame) override;
    wizard::WidgetId AddEntry(wizard::Rect frame) override;

    // An id that names no widget of the open window is ignored.
    void SetVisible(wizard::WidgetId widget, bool visible) override;
    void SetEnabled(wizard::WidgetId widget, bool enabled) override;
    // Sets the text of a label, button, check box or entry.
    void SetText(wizard::WidgetId widget, const stdx::ustring& text) override;
    stdx::ustring GetText(wizard::WidgetId widget) const override;
    void SetProgress(wizard::WidgetId widget, int percent) override;
    bool IsChecked(wizard::WidgetId widget) const override;
    void SetDefaultButton(wizard::WidgetId widget) override;
    // A hidden or disabled control keeps the focus where it is.
    void SetFocus(wizard::WidgetId widget) override;

    int MessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) override;
    // An open panel for one existing folder, as a sheet on the main window;
    // nothing happens without a main window. GNUstep's sheets are modal, so
    // there `chosen` runs before this call returns.
    void ChooseFolder(const stdx::ustring& startFolder, std::function<void(const stdx::ustring&)> chosen) override;

    // Waits at most `maxWaitMs` for an event, then handles it and the events
    // waiting behind it (a hundred at most, so the caller's loop goes on).
    void PumpEvents(int maxWaitMs) override;
    // Returns at once when no main window is open.
    void RunMainLoop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cocoaui
