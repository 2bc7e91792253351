#pragma once
// The one interface through which the wizard talks to the window system. The
// GTK 2 front-end, the Cocoa front-end and the tests' fake implement it; the
// wizard never includes a toolkit header.
//
// There is one main window with a fixed-position content area; widgets are
// placed in it at absolute coordinates from its top-left corner, y growing
// downwards, and are named by the ids the window system hands out. Texts are
// UTF-16; each front-end converts them to what its toolkit takes. Every call is
// made on the main thread.
#include "stdx/String.h"
#include "wizard/Layout.h"

#include <cstdint>
#include <functional>

namespace wizard {

using WidgetId = int;
inline constexpr WidgetId kNoWidget = -1;

// What the window system reports back to the wizard.
enum class Command { Back, Next, Cancel, Browse };

class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void OnCommand(Command command) = 0;
    // The Escape key in the main window.
    virtual void OnEscape() = 0;
    // The window manager's close control. Returning false keeps the window.
    virtual bool OnCloseRequest() = 0;
};

// Where a widget goes and the room it is given. How a widget fills its room
// is the toolkit's: a label's kind and a check box's rules below say what
// every toolkit keeps to.
struct Rect {
    int x;
    int y;
    int width;   // 0: the toolkit's natural width
    int height;  // 0: the toolkit's natural height
};

// What a label is on its page, which decides how it uses its room.
enum class LabelKind {
    // A text of several lines, wrapped at word boundaries within the room's
    // width and set from its top-left corner.
    Block,
    // One line (kLineHeight) that names the control right below it. A text
    // too long for the room's width wraps there, and the label grows
    // upwards, so that its last line stays beside that control.
    Caption,
};

// Message box styles: the highest byte picks the icon (0x01 error, 0x02
// question, other values none), the lowest byte the buttons (2: Yes and No,
// other values: OK).
enum : std::uint32_t {
    kStyleError = 0x1000001,
    kStyleQuestion = 0x2000002,
    kStylePlain = 1,
};
// Message box results.
enum : int { kAnswerNone = 0, kAnswerYes = 1, kAnswerNo = 2, kAnswerOk = 3 };

enum class BoxIcon { None, Error, Question };

// A message box style as every toolkit draws it.
struct BoxLook {
    BoxIcon icon;
    bool yesNo;  // Yes and No; otherwise OK alone
};

inline BoxLook DecodeStyle(std::uint32_t style) {
    const std::uint32_t icon = style >> 24;
    return {icon == 0x01 ? BoxIcon::Error : icon == 0x02 ? BoxIcon::Question : BoxIcon::None, (style & 0xFF) == 2};
}

// The answer for the button the user pressed, counted from the first one the
// box shows (Yes or OK, then No); any other end of the box answers nothing.
inline int AnswerForButton(int index, bool yesNo) {
    if (index == 0) {
        return yesNo ? kAnswerYes : kAnswerOk;
    }
    return index == 1 && yesNo ? kAnswerNo : kAnswerNone;
}

// The texts of the boxes and the folder chooser the toolkit draws, in the
// language of the run; the toolkit's own would follow the system's locale.
struct DialogTexts {
    stdx::ustring yes = u"Yes";
    stdx::ustring no = u"No";
    stdx::ustring ok = u"OK";
    stdx::ustring chooserTitle = u"Choose Directory";
    stdx::ustring chooserAccept = u"Select";
    stdx::ustring chooserCancel = u"Cancel";
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Prepares threading support before anything else runs.
    virtual void EnableThreads() = 0;
    // Connects to the display and sets up the application. False, with
    // nothing written, when there is no usable display.
    virtual bool Initialise(int* argc, char*** argv) = 0;
    // The texts for every later message box and folder chooser.
    virtual void SetDialogTexts(const DialogTexts& texts) = 0;

    // Creates, centres and shows the main window: `width` by `height`, not
    // resizable, with an empty content area. Events go to `events`.
    virtual void CreateMainWindow(const stdx::ustring& title, int width, int height, WindowEvents* events) = 0;
    virtual void CloseMainWindow() = 0;
    virtual bool HasMainWindow() const = 0;

    // The width a button needs to show `text` whole, its frame and padding
    // included. Needs an initialised window system.
    virtual int ButtonWidthFor(const stdx::ustring& text) const = 0;

    virtual WidgetId AddSeparator(Rect frame) = 0;
    virtual WidgetId AddButton(const stdx::ustring& text, Rect frame, Command command) = 0;
    virtual WidgetId AddBanner(Rect frame) = 0;
    virtual WidgetId AddLabel(const stdx::ustring& text, Rect frame, LabelKind kind) = 0;
    // The box's text wraps at the room's width (0: one line, however long),
    // and the box grows downwards when the lines need more than the room's
    // height.
    virtual WidgetId AddCheckBox(const stdx::ustring& text, Rect frame, bool checked) = 0;
    virtual WidgetId AddProgressBar(Rect frame) = 0;
    virtual WidgetId AddEntry(Rect frame) = 0;

    virtual void SetVisible(WidgetId widget, bool visible) = 0;
    virtual void SetEnabled(WidgetId widget, bool enabled) = 0;
    virtual void SetText(WidgetId widget, const stdx::ustring& text) = 0;
    // The text of an entry; empty when the toolkit gives none.
    virtual stdx::ustring GetText(WidgetId widget) const = 0;
    // `percent` is 0 to 100.
    virtual void SetProgress(WidgetId widget, int percent) = 0;
    virtual bool IsChecked(WidgetId widget) const = 0;
    // Names the button of the page's main action (Next, later Finish), which
    // Return presses wherever the focus is in the main window, also in an
    // entry.
    virtual void SetDefaultButton(WidgetId widget) = 0;
    // Gives `widget` the keyboard focus, drawn so that the user sees it. An
    // entry takes it with its cursor after the last character and nothing
    // selected, so that a key pressed next cannot replace the whole text.
    virtual void SetFocus(WidgetId widget) = 0;

    // A modal message box with `caption` as its title; returns a kAnswer
    // value. While the main window is open the box belongs to it and stays
    // above it.
    virtual int MessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) = 0;
    // Lets the user pick one existing folder, starting in `startFolder` (an
    // existing directory, or empty for the toolkit's choice). `chosen` is
    // called with its absolute path when the user accepts, and not at all
    // when the user cancels; it may run after this call returns (a sheet on
    // Cocoa).
    virtual void ChooseFolder(const stdx::ustring& startFolder, std::function<void(const stdx::ustring&)> chosen) = 0;

    // Handles the pending events, waiting at most `maxWaitMs` for one.
    virtual void PumpEvents(int maxWaitMs) = 0;
    // Runs until the main window has been closed.
    virtual void RunMainLoop() = 0;
};

}  // namespace wizard
