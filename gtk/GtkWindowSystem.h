#pragma once
// The wizard's window operations carried out with GTK 2: one top-level window
// with a fixed-position content area, message dialogs and a folder chooser.
// Every call is made on the thread that calls Initialise; GTK is never
// touched from another thread.
#include "wizard/WindowSystem.h"

#include <map>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace gtkui {

class GtkWindowSystem final : public wizard::WindowSystem {
public:
    GtkWindowSystem() = default;
    // Destroys the main window if it is still open.
    ~GtkWindowSystem() override;
    GtkWindowSystem(const GtkWindowSystem&) = delete;
    GtkWindowSystem& operator=(const GtkWindowSystem&) = delete;

    void EnableThreads() override;
    bool Initialise(int* argc, char*** argv) override;
    void SetDialogTexts(const wizard::DialogTexts& texts) override;

    // The window closes from its close control only when `events` agrees
    // (OnCloseRequest); its destruction ends RunMainLoop.
    void CreateMainWindow(const stdx::ustring& title, int width, int height, wizard::WindowEvents* events) override;
    void CloseMainWindow() override;
    bool HasMainWindow() const override;

    int ButtonWidthFor(const stdx::ustring& text) const override;

    // Each widget is shown as it is added. Without a main window nothing is
    // made and the result is kNoWidget.
    wizard::WidgetId AddSeparator(wizard::Rect frame) override;
    wizard::WidgetId AddButton(const stdx::ustring& text, wizard::Rect frame, wizard::Command command) override;
    wizard::WidgetId AddBanner(wizard::Rect frame) override;
    wizard::WidgetId AddLabel(const stdx::ustring& text, wizard::Rect frame, wizard::LabelKind kind) override;
    wizard::WidgetId AddCheckBox(const stdx::ustring& text, wizard::Rect frame, bool checked) override;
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
    void SetFocus(wizard::WidgetId widget) override;

    int MessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) override;
    // Calls `chosen` before it returns, or not at all.
    void ChooseFolder(const stdx::ustring& startFolder, std::function<void(const stdx::ustring&)> chosen) override;

    // Returns once the events that arrived are handled, after `maxWaitMs`
    // at most when none arrives.
    void PumpEvents(int maxWaitMs) override;
    // Returns at once when no main window is open.
    void RunMainLoop() override;

private:
    struct Signals;
    friend struct Signals;

    // Puts the widget that `make` creates into the content area and shows it.
    template <class Make>
    wizard::WidgetId Add(wizard::Rect frame, Make make);
    GtkWidget* Find(wizard::WidgetId widget) const;
    void Forget();
    // Puts a caption in its room, wrapped and grown upwards when its line
    // is wider than the room.
    void FitCaption(GtkWidget* label, wizard::Rect room) const;

    wizard::WindowEvents* events_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* content_ = nullptr;
    std::vector<GtkWidget*> widgets_;
    // The room of each caption, where a new text is fitted again.
    std::map<wizard::WidgetId, wizard::Rect> captions_;
    GdkPixbuf* banner_ = nullptr;
    GdkPixbuf* icon_ = nullptr;
    wizard::DialogTexts texts_;
};

}  // namespace gtkui
