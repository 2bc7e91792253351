/*
 * A fake of the wizard's window system for tests. It keeps widgets in a vector whose indices are
 * their WidgetIds, and throws when a widget or a text's room leaves the window or its page margin.
 * It records message boxes and folder choosers and answers them from values the test queues. A
 * test acts as the user by pressing buttons, typing, ticking and closing, which reach the
 * WindowEvents given to CreateMainWindow. Closing the window clears every widget, so earlier ids
 * stop working; RunMainLoop runs the test's userSession and fails if the window is left open.
 */
#include "FakeWindowSystem.h"

#include "stdx/Utf8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zqtest {

using wizard::WidgetId;

// Copies the converted UTF-8 into a std::string.
std::string Utf8(const stdx::ustring& text) { return stdx::ToUtf8(text).c_str(); }

// displayAvailable lets a test make startup fail as if no display were there.
bool FakeWindowSystem::Initialise(int*, char***) { return displayAvailable; }

void FakeWindowSystem::CreateMainWindow(const stdx::ustring& title, int width, int height,
                                        wizard::WindowEvents* events) {
    windowOpen = true;
    windowEverOpened = true;
    windowTitle = Utf8(title);
    windowWidth = width;
    windowHeight = height;
    // Kept for Press, PressEscape and CloseFromTitleBar; Press can find a button only after this
    // call, since Add refuses widgets without a window.
    events_ = events;
}

void FakeWindowSystem::CloseMainWindow() {
    windowOpen = false;
    // Once the widgets are cleared, At throws for any id handed out before the close.
    widgets.clear();
    focused = wizard::kNoWidget;
}

WidgetId FakeWindowSystem::Add(FakeWidget widget) {
    if (!windowOpen) {
        throw std::logic_error("a widget was made without a main window");
    }
    const wizard::Rect& frame = widget.frame;
    // Edges may touch the window: at width 400, x 300 with width 100 passes, while width 101 gives
    // 401 and throws.
    if (frame.x < 0 || frame.y < 0 || frame.x + frame.width > windowWidth || frame.y + frame.height > windowHeight) {
        throw std::logic_error("a widget was placed outside the window");
    }
    widgets.push_back(widget);
    // The id is the widget's index, and ids are not reused until CloseMainWindow clears the list.
    return static_cast<WidgetId>(widgets.size() - 1);
}

int FakeWindowSystem::ButtonWidthFor(const stdx::ustring& text) const {
    // Grows linearly with the number of UTF-16 code units in the text.
    return static_cast<int>(text.size()) * kFakeCharWidth + kFakeButtonPadding;
}

WidgetId FakeWindowSystem::AddSeparator(wizard::Rect frame) { return Add({FakeWidget::Kind::Separator, frame, {}}); }

WidgetId FakeWindowSystem::AddButton(const stdx::ustring& text, wizard::Rect frame, wizard::Command command) {
    FakeWidget widget{FakeWidget::Kind::Button, frame, text};
    widget.command = command;
    return Add(widget);
}

WidgetId FakeWindowSystem::AddBanner(wizard::Rect frame) { return Add({FakeWidget::Kind::Banner, frame, {}}); }

void FakeWindowSystem::CheckTextRoom(wizard::Rect room) const {
    if (room.width <= 0 || room.height <= 0) {
        throw std::logic_error("a text was given no room");
    }
    // Only the left and right margins are checked; the vertical position is not.
    if (room.x < wizard::kPageMargin || room.x + room.width > windowWidth - wizard::kPageMargin) {
        throw std::logic_error("a text's room runs into the page margin");
    }
}

WidgetId FakeWindowSystem::AddLabel(const stdx::ustring& text, wizard::Rect frame, wizard::LabelKind kind) {
    CheckTextRoom(frame);
    // A caption must be exactly one kLineHeight tall, not merely at least one line.
    if (kind == wizard::LabelKind::Caption && frame.height != wizard::kLineHeight) {
        throw std::logic_error("a caption's room is not one line");
    }
    FakeWidget widget{FakeWidget::Kind::Label, frame, text};
    widget.labelKind = kind;
    return Add(widget);
}

WidgetId FakeWindowSystem::AddCheckBox(const stdx::ustring& text, wizard::Rect frame, bool checked) {
    CheckTextRoom(frame);
    FakeWidget widget{FakeWidget::Kind::CheckBox, frame, text};
    widget.checked = checked;
    return Add(widget);
}

WidgetId FakeWindowSystem::AddProgressBar(wizard::Rect frame) {
    return Add({FakeWidget::Kind::ProgressBar, frame, {}});
}

WidgetId FakeWindowSystem::AddEntry(wizard::Rect frame) { return Add({FakeWidget::Kind::Entry, frame, {}}); }

FakeWidget& FakeWindowSystem::At(WidgetId widget) {
    // Negative ids, ids past the end, and any id while the window is closed all throw.
    if (!windowOpen || widget < 0 || static_cast<std::size_t>(widget) >= widgets.size()) {
        throw std::logic_error("use of a widget that does not exist");
    }
    return widgets[static_cast<std::size_t>(widget)];
}

const FakeWidget& FakeWindowSystem::At(WidgetId widget) const {
    // Reuses the non-const At for its checks; that At changes nothing.
    return const_cast<FakeWindowSystem*>(this)->At(widget);
}

void FakeWindowSystem::SetVisible(WidgetId widget, bool visible) { At(widget).visible = visible; }
void FakeWindowSystem::SetEnabled(WidgetId widget, bool enabled) { At(widget).enabled = enabled; }
void FakeWindowSystem::SetText(WidgetId widget, const stdx::ustring& text) { At(widget).text = text; }
stdx::ustring FakeWindowSystem::GetText(WidgetId widget) const { return At(widget).text; }
void FakeWindowSystem::SetProgress(WidgetId widget, int percent) { At(widget).progress = percent; }
bool FakeWindowSystem::IsChecked(WidgetId widget) const { return At(widget).checked; }

void FakeWindowSystem::SetDefaultButton(WidgetId widget) {
    // Clears the flag everywhere first, so at most one widget is the default.
    for (FakeWidget& other : widgets) {
        other.isDefault = false;
    }
    At(widget).isDefault = true;
}

void FakeWindowSystem::SetFocus(WidgetId widget) {
    const FakeWidget& taking = At(widget);
    // A hidden or disabled widget does not take focus; the focus stays where it was.
    if (taking.visible && taking.enabled) {
        focused = widget;
    }
}

const FakeWidget* FakeWindowSystem::Focused() const { return focused != wizard::kNoWidget ? &At(focused) : nullptr; }

int FakeWindowSystem::MessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) {
    boxes.push_back({Utf8(caption), Utf8(text), style});
    // With no queued answer every box returns kAnswerOk; otherwise each box takes the next answer.
    if (answers.empty()) {
        return wizard::kAnswerOk;
    }
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeWindowSystem::ChooseFolder(const stdx::ustring& startFolder, std::function<void(const stdx::ustring&)> chosen) {
    chooserStarts.push_back(Utf8(startFolder));
    // When the test set no folderChoice, the callback is never called.
    if (folderChoice) {
        chosen(stdx::FromUtf8(folderChoice->c_str()));
    }
}

void FakeWindowSystem::PumpEvents(int maxWaitMs) {
    // The wait asked for must lie between 1 and 100 ms.
    EXPECT_GT(maxWaitMs, 0);
    EXPECT_LE(maxWaitMs, 100);
    ++pumps;
    if (onPump) {
        onPump();
    }
    // A toolkit waits here for the next event; the fake lets a little time
    // pass, so that a loop that waits for the clock does not spin a processor.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeWindowSystem::RunMainLoop() {
    ++mainLoopRuns;
    // The test's script of user actions runs here; it must close the window, or the loop would
    // never end.
    if (userSession) {
        userSession();
    }
    if (windowOpen) {
        ADD_FAILURE() << "the main loop would never end: the window is still open";
    }
}

const FakeWidget* FakeWindowSystem::ButtonFor(wizard::Command command) const {
    for (const FakeWidget& widget : widgets) {
        if (widget.kind == FakeWidget::Kind::Button && widget.command == command) {
            return &widget;
        }
    }
    return nullptr;
}

// The first button for the command that is both visible and enabled sends it; otherwise nothing is
// sent and false is returned.
bool FakeWindowSystem::Press(wizard::Command command) {
    for (const FakeWidget& widget : widgets) {
        if (widget.kind == FakeWidget::Kind::Button && widget.command == command && widget.visible &&
            widget.enabled) {
            events_->OnCommand(command);
            return true;
        }
    }
    return false;
}

void FakeWindowSystem::PressEscape() {
    if (windowOpen) {
        events_->OnEscape();
    }
}

bool FakeWindowSystem::CloseFromTitleBar() {
    // If the events refuse the close, the window stays open and false is returned.
    if (!windowOpen || !events_->OnCloseRequest()) {
        return false;
    }
    CloseMainWindow();
    return true;
}

bool FakeWindowSystem::Type(const std::string& text) {
    for (FakeWidget& widget : widgets) {
        // Types into the first visible entry only.
        if (widget.kind == FakeWidget::Kind::Entry && widget.visible) {
            widget.text = stdx::FromUtf8(text.c_str());
            return true;
        }
    }
    return false;
}

bool FakeWindowSystem::Tick(bool checked) {
    for (FakeWidget& widget : widgets) {
        if (widget.kind == FakeWidget::Kind::CheckBox && widget.visible) {
            widget.checked = checked;
            return true;
        }
    }
    return false;
}

// In creation order, leaving out hidden widgets and empty texts.
std::vector<std::string> FakeWindowSystem::VisibleTexts() const {
    std::vector<std::string> texts;
    for (const FakeWidget& widget : widgets) {
        if (widget.visible && !widget.text.empty()) {
            texts.push_back(Utf8(widget.text));
        }
    }
    return texts;
}

bool FakeWindowSystem::Shows(const std::string& text) const {
    for (const std::string& shown : VisibleTexts()) {
        if (shown == text) {
            return true;
        }
    }
    return false;
}

const FakeWidget* FakeWindowSystem::VisibleOf(FakeWidget::Kind kind) const {
    for (const FakeWidget& widget : widgets) {
        if (widget.kind == kind && widget.visible) {
            return &widget;
        }
    }
    return nullptr;
}

}  // namespace zqtest
