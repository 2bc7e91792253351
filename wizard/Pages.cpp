/*
 * Builds the wizard's pages from window-system widgets at fixed positions, keeping each page's
 * widget ids so the controller can show or hide a page in one call. Every constructor passes its
 * widgets through Keep, and that list is what Show and Hide walk. The progress page switches its
 * caption among three texts, and the directory page opens the folder chooser from the typed path.
 */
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

// Records the id in creation order and returns it, so a constructor can store it in a member
// initialiser; a widget never passed here is left alone by Show and Hide.
WidgetId WizardDialogPage::Keep(WidgetId widget) {
    widgets_.push_back(widget);
    return widget;
}

namespace {
constexpr int kBannerWidth = 158;
constexpr int kBannerHeight = 286;
// The texts beside the banner start a little way right of it and end where
// the button row ends, a page margin inside the window's edge; the check
// box's text wraps there too.
constexpr int kTextLeft = 170;
// 500 - 10 - 170 = 320 pixels, so the text ends at x 490, where the browse button also ends.
constexpr int kTextWidth = kWindowWidth - kPageMargin - kTextLeft;
// How far down the page's text may run.
constexpr int kTextHeight = 250;
}  // namespace

MessagePage::MessagePage(WindowSystem& parent, const stdx::ustring& text)
    : WizardDialogPage(parent),
      image_(Keep(parent.AddBanner({0, 0, kBannerWidth, kBannerHeight}))),
      label_(Keep(parent.AddLabel(text, {kTextLeft, kPageMargin, kTextWidth, kTextHeight}, LabelKind::Block))) {}

SuccessFinalPage::SuccessFinalPage(WindowSystem& parent, const stdx::ustring& text)
    : MessagePage(parent, text),
      checkBox_(Keep(parent.AddCheckBox(l10n::GetMessage("IDS_SUCCESS_OPENDESCR"),
                                        {kTextLeft, 170, kTextWidth, kLineHeight}, true))) {}

bool SuccessFinalPage::IsChecked() const { return parent_.IsChecked(checkBox_); }

ProgressPage::ProgressPage(WindowSystem& parent, int barWidth)
    : WizardDialogPage(parent),
      startText_(l10n::GetMessage("IDS_PROGRESS_START")),
      finishText_(l10n::GetMessage("IDS_INSTALL_FINISH")),
      cancellingText_(l10n::GetMessage("IDS_PROGRESS_CANCELLING")),
      label_(Keep(parent.AddLabel(startText_, {kPageMargin, 130, barWidth, kLineHeight}, LabelKind::Caption))),
      bar_(Keep(parent.AddProgressBar({kPageMargin, 150, barWidth, 20}))) {
    // Puts the start text and an empty bar in place before the page is first shown.
    Update(0);
}

void ProgressPage::Update(int progress) {
    // The cancelling flag outranks the percentage, so reports that still arrive during the
    // rollback do not bring back the start or finish text.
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
                                   {kTextLeft, kPageMargin, kTextWidth, kTextHeight}, LabelKind::Block))),
      caption_(Keep(parent.AddLabel(l10n::GetMessage("IDS_TEMPLATE_CATALOG"), {kTextLeft, 255, kTextWidth, kLineHeight},
                                    LabelKind::Caption))),
      field_(Keep(parent.AddEntry({kTextLeft, 275, 280, 30}))),
      browse_(Keep(parent.AddButton(u"...", {460, 275, 30, 30}, Command::Browse))) {}

void DirSelectPage::SetDirectory(const stdx::ustring& path) { parent_.SetText(field_, path); }

stdx::ustring DirSelectPage::GetDirectory() const { return parent_.GetText(field_); }

void DirSelectPage::Browse() {
    parent_.ChooseFolder(NearestExistingFolder(GetDirectory()),
                         [this](const stdx::ustring& folder) { SetDirectory(folder); });
    // Focus goes back to the field at once, because the chosen folder may only arrive later
    // through the callback.
    parent_.SetFocus(field_);
}

// The directory typed may not exist yet (it is made by the installation);
// the chooser then opens at the part of it that does.
stdx::ustring NearestExistingFolder(stdx::ustring path) {
    if (path.empty() || path[0] != u'/') {
        return {};
    }
    // For /home/u/new/dir where only /home/u exists, the loop cuts off /dir, then /new, and
    // returns /home/u; a path such as /new, whose last slash is its first character, gives /.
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
