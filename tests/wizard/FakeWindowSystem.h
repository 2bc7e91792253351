#pragma once
// A window system that draws nothing: it records what would be on screen and
// lets a test act as the user (press a button, press Escape, close the
// window, type into the directory field, answer a message box, accept or
// cancel the folder chooser).
#include "wizard/WindowSystem.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zqtest {

struct FakeWidget {
    enum class Kind { Separator, Button, Banner, Label, CheckBox, ProgressBar, Entry };
    Kind kind;
    wizard::Rect frame;
    stdx::ustring text;
    wizard::LabelKind labelKind = wizard::LabelKind::Block;  // a label's
    wizard::Command command = wizard::Command::Back;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    int progress = 0;
    bool isDefault = false;
};

struct ShownBox {
    std::string caption;
    std::string text;
    std::uint32_t style;
};

inline constexpr int kFakeCharWidth = 7;
inline constexpr int kFakeButtonPadding = 20;

class FakeWindowSystem final : public wizard::WindowSystem {
public:
    // --- what the test sets up ---
    bool displayAvailable = true;
    std::deque<int> answers;                    // message box answers, in order; OK when none left
    std::optional<std::string> folderChoice;    // nullopt: the user cancels the chooser
    std::function<void()> onPump;               // runs inside each pass of the wait loop
    std::function<void()> userSession;          // what the user does while the main loop runs

    // --- what the test observes ---
    std::vector<FakeWidget> widgets;
    std::vector<ShownBox> boxes;
    wizard::DialogTexts dialogTexts;            // as the wizard set them
    std::vector<std::string> chooserStarts;     // the folder each chooser opened at
    bool windowOpen = false;
    bool windowEverOpened = false;
    std::string windowTitle;
    int windowWidth = 0;
    int windowHeight = 0;
    int mainLoopRuns = 0;
    int pumps = 0;
    bool threadsEnabled = false;
    wizard::WidgetId focused = wizard::kNoWidget;  // the widget with the keyboard focus

    // --- the user's actions; false when the control is not there to use ---
    bool Press(wizard::Command command);
    void PressEscape();
    bool CloseFromTitleBar();
    bool Type(const std::string& text);
    bool Tick(bool checked);

    // --- queries ---
    const FakeWidget* ButtonFor(wizard::Command command) const;
    std::vector<std::string> VisibleTexts() const;
    bool Shows(const std::string& text) const;
    const FakeWidget* VisibleOf(FakeWidget::Kind kind) const;
    // The widget with the keyboard focus, or null.
    const FakeWidget* Focused() const;

    // --- WindowSystem ---
    void EnableThreads() override { threadsEnabled = true; }
    bool Initialise(int* argc, char*** argv) override;
    void SetDialogTexts(const wizard::DialogTexts& texts) override { dialogTexts = texts; }
    void CreateMainWindow(const stdx::ustring& title, int width, int height, wizard::WindowEvents* events) override;
    void CloseMainWindow() override;
    bool HasMainWindow() const override { return windowOpen; }
    // Each character takes kFakeCharWidth, plus kFakeButtonPadding.
    int ButtonWidthFor(const stdx::ustring& text) const override;
    wizard::WidgetId AddSeparator(wizard::Rect frame) override;
    wizard::WidgetId AddButton(const stdx::ustring& text, wizard::Rect frame, wizard::Command command) override;
    wizard::WidgetId AddBanner(wizard::Rect frame) override;
    // A label or check box needs a room of its own (the fake has no natural
    // sizes), within the page margins; a caption's room is one line.
    wizard::WidgetId AddLabel(const stdx::ustring& text, wizard::Rect frame, wizard::LabelKind kind) override;
    wizard::WidgetId AddCheckBox(const stdx::ustring& text, wizard::Rect frame, bool checked) override;
    wizard::WidgetId AddProgressBar(wizard::Rect frame) override;
    wizard::WidgetId AddEntry(wizard::Rect frame) override;
    void SetVisible(wizard::WidgetId widget, bool visible) override;
    void SetEnabled(wizard::WidgetId widget, bool enabled) override;
    void SetText(wizard::WidgetId widget, const stdx::ustring& text) override;
    stdx::ustring GetText(wizard::WidgetId widget) const override;
    void SetProgress(wizard::WidgetId widget, int percent) override;
    bool IsChecked(wizard::WidgetId widget) const override;
    void SetDefaultButton(wizard::WidgetId widget) override;
    // A widget that is hidden or disabled cannot take the focus.
    void SetFocus(wizard::WidgetId widget) override;
    int MessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) override;
    void ChooseFolder(const stdx::ustring& startFolder, std::function<void(const stdx::ustring&)> chosen) override;
    void PumpEvents(int maxWaitMs) override;
    void RunMainLoop() override;

    FakeWidget& At(wizard::WidgetId widget);
    const FakeWidget& At(wizard::WidgetId widget) const;

private:
    // Every widget lies within the window.
    wizard::WidgetId Add(FakeWidget widget);
    void CheckTextRoom(wizard::Rect room) const;
    wizard::WindowEvents* events_ = nullptr;
};

std::string Utf8(const stdx::ustring& text);

}  // namespace zqtest
