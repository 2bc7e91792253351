#include "gtk/GtkWindowSystem.h"

#include "gtk/GtkCompat.h"
#include "gtk/Pictures.h"
#include "stdx/Convert.h"
#include "stdx/Utf8.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

namespace gtkui {

using wizard::Command;
using wizard::kNoWidget;
using wizard::Rect;
using wizard::WidgetId;

namespace {

// What a button's "clicked" handler needs; owned by the signal connection,
// so it lives exactly as long as the button.
struct ClickTarget {
    wizard::WindowEvents* events;
    Command command;
};

void OnClicked(GtkButton*, gpointer data) {
    const auto* target = static_cast<ClickTarget*>(data);
    if (target->events != nullptr) {
        target->events->OnCommand(target->command);
    }
}

void FreeClickTarget(gpointer data, GClosure*) { delete static_cast<ClickTarget*>(data); }

template <class Handler>
void Connect(GtkWidget* widget, const char* signal, Handler handler, gpointer data,
             GClosureNotify release = nullptr) {
    g_signal_connect_data(widget, signal, reinterpret_cast<GCallback>(handler), data, release, GConnectFlags(0));
}

gint SizeRequest(int size) { return size > 0 ? size : -1; }

GtkMessageType MessageType(wizard::BoxIcon icon) {
    switch (icon) {
    case wizard::BoxIcon::Error:
        return GTK_MESSAGE_ERROR;
    case wizard::BoxIcon::Question:
        return GTK_MESSAGE_QUESTION;
    default:
        return GTK_MESSAGE_OTHER;
    }
}

// Accents on capitals (Î, Ý, Š) reach above the font's ascent, and GTK cuts
// a label off at the top of the room it gives it. Such a label gets that
// much padding and sits at the top of its room: centred in a room barely
// taller than the line (a default button's), the padding would be lost.
// Labels inside a widget (a button's, a message box's) count too.
void KeepAccentsWhole(GtkWidget* widget, gpointer = nullptr) {
    if (GTK_IS_LABEL(widget)) {
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(widget)), &ink, &logical);
        const int above = std::max(0, logical.y - ink.y);
        gint across = 0;
        gtk_misc_get_padding(GTK_MISC(widget), &across, nullptr);
        gtk_misc_set_padding(GTK_MISC(widget), across, above);
        if (above > 0) {
            gfloat xalign = 0;
            gtk_misc_get_alignment(GTK_MISC(widget), &xalign, nullptr);
            gtk_misc_set_alignment(GTK_MISC(widget), xalign, 0.0F);
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), KeepAccentsWhole, nullptr);
    }
}

// GTK 2 wraps a label at the width the label asks for, not at the width it
// is given; a check box's label asks for what the box leaves beside its
// indicator.
void WrapCheckBoxText(GtkWidget* box, int width) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(box));
    GtkRequisition whole{};
    GtkRequisition text{};
    gtk_widget_size_request(box, &whole);
    gtk_widget_size_request(label, &text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_size_request(label, std::max(1, width - (whole.width - text.width)), -1);
}

// The window manager writes the title across the box's frame and cuts what
// does not fit. The box is made as wide as the title needs in the bold form
// of the box's own font, which title bars use at about that size, with room
// for the frame's icon and buttons beside it.
void LeaveRoomForTitle(GtkWidget* dialog, const char* title) {
    constexpr int kTitleBarControls = 100;
    PangoLayout* layout = gtk_widget_create_pango_layout(dialog, title);
    PangoFontDescription* bold = pango_font_description_copy(gtk_widget_get_style(dialog)->font_desc);
    pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, bold);
    int titleWidth = 0;
    pango_layout_get_pixel_size(layout, &titleWidth, nullptr);
    pango_font_description_free(bold);
    g_object_unref(layout);
    GtkRequisition size{};
    gtk_widget_size_request(dialog, &size);
    if (size.width < titleWidth + kTitleBarControls) {
        gtk_widget_set_size_request(dialog, titleWidth + kTitleBarControls, -1);
    }
}

// The folder GTK hands back is in the file-name encoding; the program's texts
// need its characters. A name that cannot be read as text is left unused, as
// if the user had cancelled, because it could not be shown in the field.
bool ChosenFolder(GtkWidget* chooser, stdx::ustring* folder) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    if (name == nullptr) {
        return false;
    }
    gchar* text = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
    g_free(name);
    if (text == nullptr) {
        return false;
    }
    *folder = stdx::FromUtf8(text);
    g_free(text);
    return true;
}

}  // namespace

struct GtkWindowSystem::Signals {
    static void OnDestroy(GtkWidget*, gpointer data) {
        static_cast<GtkWindowSystem*>(data)->Forget();
        // Outside gtk_main (the unattended run, or a caller that pumps events
        // itself) there is no loop to end, and GTK would complain.
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
        wizard::WindowEvents* events = static_cast<GtkWindowSystem*>(data)->events_;
        return events != nullptr && !events->OnCloseRequest();
    }

    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* key, gpointer data) {
        wizard::WindowEvents* events = static_cast<GtkWindowSystem*>(data)->events_;
        if (key->keyval != GDK_KEY_Escape || events == nullptr) {
            return FALSE;
        }
        events->OnEscape();
        return TRUE;
    }
};

GtkWindowSystem::~GtkWindowSystem() {
    CloseMainWindow();
    if (banner_ != nullptr) {
        g_object_unref(banner_);
    }
    if (icon_ != nullptr) {
        g_object_unref(icon_);
    }
}

void GtkWindowSystem::EnableThreads() { InitThreadSupport(); }

bool GtkWindowSystem::Initialise(int* argc, char*** argv) { return gtk_init_check(argc, argv) != FALSE; }

void GtkWindowSystem::SetDialogTexts(const wizard::DialogTexts& texts) { texts_ = texts; }

void GtkWindowSystem::CreateMainWindow(const stdx::ustring& title, int width, int height,
                                       wizard::WindowEvents* events) {
    CloseMainWindow();
    if (banner_ == nullptr) {
        banner_ = gdk_pixbuf_new_from_xpm_data(BannerXpm());
    }
    if (icon_ == nullptr) {
        icon_ = gdk_pixbuf_new_from_xpm_data(IconXpm());
    }
    events_ = events;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, stdx::ToUtf8(title).c_str());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Equal minimum and maximum sizes are what tells the window manager
    // that the window cannot be resized.
    GdkGeometry size{};
    size.min_width = size.max_width = size.base_width = width;
    size.min_height = size.max_height = size.base_height = height;
    gtk_window_set_geometry_hints(window, window_, &size,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_BASE_SIZE));
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (icon_ != nullptr) {
        gtk_window_set_icon(window, icon_);
    }
    content_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), content_);
    Connect(window_, "destroy", Signals::OnDestroy, this);
    Connect(window_, "delete-event", Signals::OnDelete, this);
    Connect(window_, "key_press_event", Signals::OnKeyPress, this);
    gtk_widget_show(content_);
    gtk_widget_show(window_);
}

void GtkWindowSystem::CloseMainWindow() {
    if (window_ != nullptr) {
        gtk_widget_destroy(window_);
    }
}

bool GtkWindowSystem::HasMainWindow() const { return window_ != nullptr; }

// The window's widgets die with it; their ids must not outlive them.
void GtkWindowSystem::Forget() {
    events_ = nullptr;
    window_ = nullptr;
    content_ = nullptr;
    widgets_.clear();
    captions_.clear();
}

template <class Make>
WidgetId GtkWindowSystem::Add(Rect frame, Make make) {
    if (content_ == nullptr) {
        return kNoWidget;
    }
    GtkWidget* widget = make();
    gtk_widget_set_size_request(widget, SizeRequest(frame.width), SizeRequest(frame.height));
    gtk_fixed_put(GTK_FIXED(content_), widget, frame.x, frame.y);
    KeepAccentsWhole(widget);
    gtk_widget_show(widget);
    widgets_.push_back(widget);
    return static_cast<WidgetId>(widgets_.size() - 1);
}

GtkWidget* GtkWindowSystem::Find(WidgetId widget) const {
    if (widget < 0 || static_cast<std::size_t>(widget) >= widgets_.size()) {
        return nullptr;
    }
    return widgets_[static_cast<std::size_t>(widget)];
}

// A button that is never shown asks the theme and the font what it needs.
// It is measured as a default button, which keeps a border of its own
// around the label, because any button of the row may become the default.
int GtkWindowSystem::ButtonWidthFor(const stdx::ustring& text) const {
    GtkWidget* button = g_object_ref_sink(gtk_button_new_with_label(stdx::ToUtf8(text).c_str()));
    gtk_widget_set_can_default(button, TRUE);
    GtkRequisition size{};
    gtk_widget_size_request(button, &size);
    gtk_widget_destroy(button);
    g_object_unref(button);
    return size.width;
}

WidgetId GtkWindowSystem::AddSeparator(Rect frame) {
    return Add(frame, [] { return gtk_hseparator_new(); });
}

WidgetId GtkWindowSystem::AddButton(const stdx::ustring& text, Rect frame, Command command) {
    return Add(frame, [&] {
        GtkWidget* button = gtk_button_new_with_label(stdx::ToUtf8(text).c_str());
        Connect(button, "clicked", OnClicked, new ClickTarget{events_, command}, FreeClickTarget);
        return button;
    });
}

WidgetId GtkWindowSystem::AddBanner(Rect frame) {
    return Add(frame, [this] { return gtk_image_new_from_pixbuf(banner_); });
}

WidgetId GtkWindowSystem::AddLabel(const stdx::ustring& text, Rect frame, wizard::LabelKind kind) {
    const bool caption = kind == wizard::LabelKind::Caption;
    // A caption takes its natural size; FitCaption fits it to its room.
    const WidgetId id = Add(caption ? Rect{frame.x, frame.y, 0, 0} : frame, [&] {
        GtkWidget* label = gtk_label_new(stdx::ToUtf8(text).c_str());
        if (!caption) {
            gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD);
            gtk_misc_set_alignment(GTK_MISC(label), 0.0F, 0.0F);
        }
        return label;
    });
    if (id != kNoWidget && caption) {
        captions_[id] = frame;
        FitCaption(Find(id), frame);
    }
    return id;
}

// A caption is its natural line at the top of its room. A text wider than
// the room wraps at the room's width and grows upwards from that line, so
// that what lies below it (the progress bar under the progress text) stays
// uncovered.
void GtkWindowSystem::FitCaption(GtkWidget* label, Rect room) const {
    gtk_label_set_line_wrap(GTK_LABEL(label), FALSE);
    gtk_widget_set_size_request(label, -1, -1);
    GtkRequisition line{};
    gtk_widget_size_request(label, &line);
    int top = room.y;
    if (line.width > room.width) {
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_widget_set_size_request(label, room.width, -1);
        GtkRequisition lines{};
        gtk_widget_size_request(label, &lines);
        top -= lines.height - line.height;
    }
    gtk_fixed_move(GTK_FIXED(content_), label, room.x, top);
}

// GTK's check box is as high as its lines already: the room's height is
// left to it.
WidgetId GtkWindowSystem::AddCheckBox(const stdx::ustring& text, Rect frame, bool checked) {
    return Add({frame.x, frame.y, frame.width, 0}, [&] {
        GtkWidget* box = gtk_check_button_new_with_label(stdx::ToUtf8(text).c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), checked ? TRUE : FALSE);
        if (frame.width > 0) {
            WrapCheckBoxText(box, frame.width);
        }
        return box;
    });
}

WidgetId GtkWindowSystem::AddProgressBar(Rect frame) {
    return Add(frame, [] { return gtk_progress_bar_new(); });
}

WidgetId GtkWindowSystem::AddEntry(Rect frame) {
    return Add(frame, [] {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        return entry;
    });
}

void GtkWindowSystem::SetVisible(WidgetId widget, bool visible) {
    if (GtkWidget* found = Find(widget)) {
        gtk_widget_set_visible(found, visible ? TRUE : FALSE);
    }
}

void GtkWindowSystem::SetEnabled(WidgetId widget, bool enabled) {
    if (GtkWidget* found = Find(widget)) {
        gtk_widget_set_sensitive(found, enabled ? TRUE : FALSE);
    }
}

void GtkWindowSystem::SetText(WidgetId widget, const stdx::ustring& text) {
    GtkWidget* found = Find(widget);
    if (found == nullptr) {
        return;
    }
    const stdx::nstring utf8 = stdx::ToUtf8(text);
    if (GTK_IS_ENTRY(found)) {
        // A path too long for the field shows its end, the folder's own name.
        gtk_entry_set_text(GTK_ENTRY(found), utf8.c_str());
        gtk_editable_set_position(GTK_EDITABLE(found), -1);
    } else if (GTK_IS_LABEL(found)) {
        gtk_label_set_text(GTK_LABEL(found), utf8.c_str());
        KeepAccentsWhole(found);
        if (const auto caption = captions_.find(widget); caption != captions_.end()) {
            FitCaption(found, caption->second);
        }
    } else if (GTK_IS_BUTTON(found)) {
        gtk_button_set_label(GTK_BUTTON(found), utf8.c_str());
        KeepAccentsWhole(found);
    }
}

stdx::ustring GtkWindowSystem::GetText(WidgetId widget) const {
    GtkWidget* found = Find(widget);
    if (found == nullptr || !GTK_IS_ENTRY(found)) {
        return {};
    }
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(found));
    return text != nullptr ? stdx::FromUtf8(text) : stdx::ustring();
}

void GtkWindowSystem::SetProgress(WidgetId widget, int percent) {
    GtkWidget* found = Find(widget);
    if (found != nullptr && GTK_IS_PROGRESS_BAR(found)) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(found), percent / 100.0);
    }
}

bool GtkWindowSystem::IsChecked(WidgetId widget) const {
    GtkWidget* found = Find(widget);
    return found != nullptr && GTK_IS_TOGGLE_BUTTON(found) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(found));
}

void GtkWindowSystem::SetDefaultButton(WidgetId widget) {
    if (GtkWidget* found = Find(widget)) {
        gtk_widget_set_can_default(found, TRUE);
        gtk_window_set_default(GTK_WINDOW(window_), found);
    }
}

// A widget that cannot take the focus (hidden, insensitive) is left alone
// by GTK. An entry takes it with its whole text selected: the cursor goes to
// the end instead.
void GtkWindowSystem::SetFocus(WidgetId widget) {
    GtkWidget* found = Find(widget);
    if (found == nullptr) {
        return;
    }
    gtk_widget_grab_focus(found);
    if (GTK_IS_ENTRY(found)) {
        gtk_editable_set_position(GTK_EDITABLE(found), -1);
    }
}

// A button's response id is its place in the wizard's order (Yes or OK,
// then No), so every way of closing the box without a button (Escape, the
// window manager) is negative. GTK's own order stands: No comes first and
// has the focus, so Return does not cancel an installation by accident.
int GtkWindowSystem::MessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) {
    const wizard::BoxLook look = wizard::DecodeStyle(style);
    // Transient for the main window, the box stays above it.
    GtkWindow* owner = window_ != nullptr ? GTK_WINDOW(window_) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, MessageType(look.icon), GTK_BUTTONS_NONE,
                                               "%s", stdx::ToUtf8(text).c_str());
    const stdx::nstring title = stdx::ToUtf8(caption);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (look.yesNo) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), stdx::ToUtf8(texts_.no).c_str(), 1);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), stdx::ToUtf8(look.yesNo ? texts_.yes : texts_.ok).c_str(), 0);
    KeepAccentsWhole(dialog);
    LeaveRoomForTitle(dialog, title.c_str());
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return wizard::AnswerForButton(response, look.yesNo);
}

void GtkWindowSystem::ChooseFolder(const stdx::ustring& startFolder,
                                   std::function<void(const stdx::ustring&)> chosen) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        stdx::ToUtf8(texts_.chooserTitle).c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        stdx::ToUtf8(texts_.chooserCancel).c_str(), GTK_RESPONSE_CANCEL, stdx::ToUtf8(texts_.chooserAccept).c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    stdx::nstring start;
    if (!startFolder.empty() && stdx::ToNarrowPath(startFolder, &start)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    stdx::ustring folder;
    const bool accepted = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT && ChosenFolder(chooser, &folder);
    gtk_widget_destroy(chooser);
    if (accepted) {
        chosen(folder);
    }
}

// A timer source wakes the blocking iteration, so a caller that waits for
// something outside GTK (the install thread's reports) sees it in time
// without spinning while no event comes.
void GtkWindowSystem::PumpEvents(int maxWaitMs) {
    if (maxWaitMs > 0) {
        GSource* wake = g_timeout_source_new(static_cast<guint>(maxWaitMs));
        g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(wake, nullptr);
        gtk_main_iteration_do(TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
}

void GtkWindowSystem::RunMainLoop() {
    if (window_ != nullptr) {
        gtk_main();
    }
}

}  // namespace gtkui
