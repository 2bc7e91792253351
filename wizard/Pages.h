#pragma once
// The wizard's pages. A page creates its widgets once, in the main window's
// content area, remembers them, and lets the controller show or hide them all
// at once. Each widget's place and room are fixed; how it fills its room is
// the toolkit's (see LabelKind).
#include "stdx/String.h"
#include "wizard/WindowSystem.h"

#include <vector>

namespace wizard {

class WizardDialogPage {
public:
    explicit WizardDialogPage(WindowSystem& parent) : parent_(parent) {}
    virtual ~WizardDialogPage() = default;
    WizardDialogPage(const WizardDialogPage&) = delete;
    WizardDialogPage& operator=(const WizardDialogPage&) = delete;

    // Called after the page's widgets have been shown; the hook for work on entry.
    virtual void OnActivate() {}
    // The control that takes the keys when the page appears; kNoWidget
    // leaves them to the window's default button.
    virtual WidgetId FocusTarget() const { return kNoWidget; }

    void Show();
    void Hide();
    const std::vector<WidgetId>& Widgets() const { return widgets_; }

protected:
    WidgetId Keep(WidgetId widget);

    WindowSystem& parent_;

private:
    std::vector<WidgetId> widgets_;
};

// The banner and a text: the welcome page, the error page and the page
// that ends a cancelled installation.
class MessagePage : public WizardDialogPage {
public:
    MessagePage(WindowSystem& parent, const stdx::ustring& text);

private:
    WidgetId image_;
    WidgetId label_;
};

// The success page: a message page with the box that asks to open the
// package description, ticked when created.
class SuccessFinalPage : public MessagePage {
public:
    SuccessFinalPage(WindowSystem& parent, const stdx::ustring& text);
    bool IsChecked() const;

private:
    WidgetId checkBox_;
};

class ProgressPage : public WizardDialogPage {
public:
    ProgressPage(WindowSystem& parent, int barWidth);
    // Exactly 100 shows the finish text, anything else the start text; once
    // the installation is being cancelled, the cancelling text whatever the
    // progress.
    void Update(int progress);
    // Says at once that the installation is being cancelled: the rollback
    // can take a while, and the bar stands still meanwhile.
    void ShowCancelling();

private:
    stdx::ustring startText_;
    stdx::ustring finishText_;
    stdx::ustring cancellingText_;
    bool cancelling_ = false;
    WidgetId label_;
    WidgetId bar_;
};

class DirSelectPage : public WizardDialogPage {
public:
    explicit DirSelectPage(WindowSystem& parent);
    void SetDirectory(const stdx::ustring& path);
    stdx::ustring GetDirectory() const;
    // The browse button's handler: the chosen folder replaces the field's
    // text, and the keys go back to the field, where Return goes on.
    void Browse();
    WidgetId FocusTarget() const override { return field_; }

private:
    WidgetId image_;
    WidgetId prompt_;
    WidgetId caption_;
    WidgetId field_;
    WidgetId browse_;
};

// The folder the chooser opens at for a typed directory: the directory
// itself, or its nearest existing parent; empty for a relative path.
stdx::ustring NearestExistingFolder(stdx::ustring path);

}  // namespace wizard
