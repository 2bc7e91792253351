#include "wizard/Pages.h"

#include "fs/FileSystem.h"
#include "l10n/MessageTable.h"

#include <algorithm>

namespace wizard {

void WizardDialogPage::Show() {
    for (const WidgetId widget : widgets_) {
        parent_.SetVisible(widget, true);
    }
}

void WizardDialogPage::Hide() {
    for (const WidgetId widget : widgets_) {
        parent_.SetVisible(widget, false);
    }
}

WidgetId WizardDialogPage::Keep(WidgetId widget) {
    widgets_.push_back(widget);
    return widget;
}

Rect WizardDialogPage::Place(int x, int y, int gtkWidth, int gtkHeight, int cocoaWidth, int cocoaHeight) const {
    if (parent_.GetFlavor() == Flavor::Gtk) {
        return {x, y, gtkWidth, gtkHeight};
    }
    return {x, y, cocoaWidth, cocoaHeight};
}

namespace {
constexpr int kBannerWidth = 158;
constexpr int kBannerHeight = 286;
// On GTK the texts beside the banner end where the button row ends, 10
// pixels inside the window's edge; the check box's text wraps there too.
constexpr int kTextWidth = 320;
}  // namespace

MessagePage::MessagePage(WindowSystem& parent, const stdx::ustring& text)
    : WizardDialogPage(parent),
      image_(Keep(parent.AddBanner({0, 0, kBannerWidth, kBannerHeight}))),
      label_(Keep(parent.AddLabel(text, Place(170, 10, kTextWidth, 250, 318, 286), true))) {}

SuccessFinalPage::SuccessFinalPage(WindowSystem& parent, const stdx::ustring& text)
    : MessagePage(parent, text),
      checkBox_(Keep(parent.AddCheckBox(l10n::GetMessage("IDS_SUCCESS_OPENDESCR"),
                                        Place(170, 170, kTextWidth, 0, 318, 20), true))) {}

bool SuccessFinalPage::IsChecked() const { return parent_.IsChecked(checkBox_); }

ProgressPage::ProgressPage(WindowSystem& parent, int barWidth)
    : WizardDialogPage(parent),
      startText_(l10n::GetMessage("IDS_PROGRESS_START")),
      finishText_(l10n::GetMessage("IDS_INSTALL_FINISH")),
      cancellingText_(l10n::GetMessage("IDS_PROGRESS_CANCELLING")),
      label_(Keep(parent.AddLabel(startText_, Place(10, 130, 0, 0, barWidth, 20), false))),
      bar_(Keep(parent.AddProgressBar({10, 150, barWidth, 20}))) {
    Update(0);
}

void ProgressPage::Update(int progress) {
    parent_.SetText(label_, cancelling_ ? cancellingText_ : progress == 100 ? finishText_ : startText_);
    parent_.SetProgress(bar_, std::clamp(progress, 0, 100));
}

void ProgressPage::ShowCancelling() {
    cancelling_ = true;
    parent_.SetText(label_, cancellingText_);
}

DirSelectPage::DirSelectPage(WindowSystem& parent)
    : WizardDialogPage(parent),
      image_(Keep(parent.AddBanner({0, 0, kBannerWidth, kBannerHeight}))),
      prompt_(Keep(parent.AddLabel(l10n::GetMessage("IDS_DESTINATION_PROMPT"),
                                   Place(170, 10, kTextWidth, 250, 318, 286), true))),
      caption_(Keep(parent.AddLabel(l10n::GetMessage("IDS_TEMPLATE_CATALOG"), Place(170, 255, 0, 0, 320, 20),
                                    false))),
      field_(Keep(parent.AddEntry({170, 275, 280, 30}))),
      browse_(Keep(parent.AddButton(u"...", {460, 275, 30, 30}, Command::Browse))) {}

void DirSelectPage::SetDirectory(const stdx::ustring& path) { parent_.SetText(field_, path); }

stdx::ustring DirSelectPage::GetDirectory() const { return parent_.GetText(field_); }

void DirSelectPage::Browse() {
    parent_.ChooseFolder(NearestExistingFolder(GetDirectory()),
                         [this](const stdx::ustring& folder) { SetDirectory(folder); });
}

// The directory typed may not exist yet (it is made by the installation);
// the chooser then opens at the part of it that does.
stdx::ustring NearestExistingFolder(stdx::ustring path) {
    if (path.empty() || path[0] != u'/') {
        return {};
    }
    while (!files::FileSystem::IsDirectory(path)) {
        const std::size_t slash = path.rfind(u'/');
        if (slash == 0 || slash == stdx::ustring::npos) {
            return u"/";
        }
        path.erase(slash);
    }
    return path;
}

}  // namespace wizard
