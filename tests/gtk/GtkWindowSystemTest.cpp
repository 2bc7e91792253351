// The GTK front-end in a real X server with a window manager: the main
// window, its widgets and the events they report, driven as a user would.
#include "GtkFixture.h"
#include "stdx/Utf8.h"

#include <gdk/gdkkeysyms.h>
#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

namespace zqtest {
namespace {

using wizard::Command;
using wizard::kNoWidget;
using wizard::LabelKind;
using wizard::WidgetId;

// Each field stays -1 when ParseGeometry finds no matching text for it, so a failed or unexpected
// xdotool answer shows up as -1 in the comparisons rather than as a plausible zero.
struct Geometry {
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
};

// Reads xdotool's "Position: X,Y (screen: 0)" and "Geometry: WxH".
Geometry ParseGeometry(const std::string& text) {
    // The two searches are independent, so a text with only one of the lines fills only its half;
    // for example "Position: 710,360 (screen: 0)" and "Geometry: 500x360" give x 710, y 360, width
    // 500, height 360. Only the position pattern accepts a minus sign, so a window placed left of
    // or above the screen still parses.
    Geometry result;
    std::smatch match;
    if (std::regex_search(text, match, std::regex(R"(Position: (-?\d+),(-?\d+))"))) {
        result.x = std::stoi(match[1]);
        result.y = std::stoi(match[2]);
    }
    if (std::regex_search(text, match, std::regex(R"(Geometry: (\d+)x(\d+))"))) {
        result.width = std::stoi(match[1]);
        result.height = std::stoi(match[2]);
    }
    return result;
}

class MainWindowTest : public GtkWindowTest {
protected:
    // Uses window_, which OpenWindow sets, so it is only meaningful after a successful OpenWindow.
    Geometry WindowGeometry() { return ParseGeometry(Xdo({"getwindowgeometry", window_})); }
    // xdotool getdisplaygeometry prints "W H", so only width and height are read; x and y stay -1.
    Geometry Screen() {
        Geometry screen;
        std::istringstream(Xdo({"getdisplaygeometry"})) >> screen.width >> screen.height;
        return screen;
    }
};

TEST_F(MainWindowTest, OpensCentredAtItsSizeAndStaysThereWhenResized) {
    ASSERT_TRUE(OpenWindow());
    const Geometry opened = WindowGeometry();
    EXPECT_EQ(opened.width, 500);
    EXPECT_EQ(opened.height, 360);
    const Geometry screen = Screen();
    // The window manager's frame may shift the content a little.
    EXPECT_NEAR(opened.x + opened.width / 2, screen.width / 2, 30);
    EXPECT_NEAR(opened.y + opened.height / 2, screen.height / 2, 40);

    // The window manager handles requests in order: once the move shows, the
    // resize before it has been decided.
    Xdo({"windowsize", window_, "700", "500"});
    // The resize asks for 700 by 360's bigger neighbour; since the window only allows 500 by 360,
    // the size must stay as it was once the later move has shown.
    Xdo({"windowmove", window_, "40", "50"});
    Geometry moved;
    ASSERT_TRUE(WaitFor([&] {
        moved = WindowGeometry();
        return moved.x != opened.x || moved.y != opened.y;
    }));
    EXPECT_EQ(moved.width, 500);
    EXPECT_EQ(moved.height, 360);
}

TEST_F(MainWindowTest, TellsTheWindowManagerItIsAFixedSizeModalDialog) {
    ASSERT_TRUE(OpenWindow());
    // The fixed size shows as equal minimum, maximum and base sizes; a resize increment line would
    // mean GTK allows stepwise resizing.
    const std::string hints = Run({"xprop", "-id", window_, "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.find("minimum size: 500 by 360"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 500 by 360"), std::string::npos) << hints;
    EXPECT_NE(hints.find("base size: 500 by 360"), std::string::npos) << hints;
    EXPECT_EQ(hints.find("resize increment"), std::string::npos) << hints;
    const std::string type = Run({"xprop", "-id", window_, "_NET_WM_WINDOW_TYPE"});
    EXPECT_NE(type.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << type;
    const std::string state = Run({"xprop", "-id", window_, "_NET_WM_STATE"});
    EXPECT_NE(state.find("_NET_WM_STATE_MODAL"), std::string::npos) << state;

    // The icon is read back from GTK itself, not from the X properties.
    GdkPixbuf* icon = gtk_window_get_icon(MainWindow());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 256);
}

TEST_F(MainWindowTest, ShowsItsTitleInAnyScript) {
    ASSERT_TRUE(OpenWindow("Установка Zq – Vorlagen für Größen"));
    // getwindowname prints the name followed by a newline, hence the "\n" in the expected text.
    EXPECT_EQ(Xdo({"getwindowname", window_}), "Установка Zq – Vorlagen für Größen\n");
}

TEST_F(MainWindowTest, ButtonsReportTheirCommandsWhenClicked) {
    ASSERT_TRUE(OpenWindow());
    const struct {
        int x;
        Command command;
    } buttons[] = {{10, Command::Browse}, {130, Command::Back}, {250, Command::Next}, {370, Command::Cancel}};
    for (const auto& button : buttons) {
        ui_.AddButton(u"Button", {button.x, 320, 80, 30}, button.command);
    }
    for (const auto& button : buttons) {
        // The count before each click lets the wait notice exactly one new command, whatever came
        // before.
        const std::size_t before = events_.commands.size();
        Click(button.x + 40, 335);
        ASSERT_TRUE(WaitFor([&] { return events_.commands.size() > before; }));
        EXPECT_EQ(events_.commands.back(), button.command);
    }
    EXPECT_EQ(events_.commands.size(), 4U);
}

// Back covers x 230 to 310 and is disabled, Next covers 310 to 390 and is hidden, Cancel covers
// 410 to 490; the clicks at 270, 350 and 450 land on one each.
TEST_F(MainWindowTest, DisabledAndHiddenButtonsReportNothing) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId back = ui_.AddButton(u"Back", {230, 320, 80, 30}, Command::Back);
    const WidgetId next = ui_.AddButton(u"Next", {310, 320, 80, 30}, Command::Next);
    ui_.AddButton(u"Cancel", {410, 320, 80, 30}, Command::Cancel);
    ui_.SetEnabled(back, false);
    ui_.SetVisible(next, false);
    Click(270, 335);
    Click(350, 335);
    // Events arrive in order: once Cancel is reported, the clicks before it
    // have been handled.
    Click(450, 335);
    ASSERT_TRUE(WaitFor([&] { return !events_.commands.empty(); }));
    EXPECT_EQ(events_.commands, std::vector<Command>{Command::Cancel});

    ui_.SetEnabled(back, true);
    ui_.SetVisible(next, true);
    Click(270, 335);
    Click(350, 335);
    // After re-enabling and showing, the same two clicks add Back and Next behind the earlier
    // Cancel, giving three commands.
    ASSERT_TRUE(WaitFor([&] { return events_.commands.size() == 3; }));
    EXPECT_EQ(events_.commands, (std::vector<Command>{Command::Cancel, Command::Back, Command::Next}));
}

TEST_F(MainWindowTest, ButtonTextCanBeChanged) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId next = ui_.AddButton(u"Next >", {310, 320, 80, 30}, Command::Next);
    ui_.SetText(next, u"Fertigstellen");
    // WidgetAt reads the GtkButton placed at the button's origin, so this checks the label in GTK,
    // not only what the window system was told.
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(WidgetAt(310, 320))), "Fertigstellen");
    Click(350, 335);
    ASSERT_TRUE(WaitFor([&] { return !events_.commands.empty(); }));
    EXPECT_EQ(events_.commands.front(), Command::Next);
}

TEST_F(MainWindowTest, ReturnActivatesTheDefaultButton) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId back = ui_.AddButton(u"Back", {230, 320, 80, 30}, Command::Back);
    const WidgetId next = ui_.AddButton(u"Next", {310, 320, 80, 30}, Command::Next);
    ui_.SetDefaultButton(next);
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return events_.commands.size() == 1; }));
    // Moving the default to Back must take it from Next, or the second Return would report Next
    // again.
    ui_.SetDefaultButton(back);
    Keys({"Return"});
    ASSERT_TRUE(WaitFor([&] { return events_.commands.size() == 2; }));
    EXPECT_EQ(events_.commands, (std::vector<Command>{Command::Next, Command::Back}));
}

// Keys that reach the window's last handlers were handled by nobody before.
gboolean RecordUnhandledKey(GtkWidget*, GdkEventKey* key, gpointer keys) {
    static_cast<std::vector<guint>*>(keys)->push_back(key->keyval);
    // Returning FALSE keeps the key unhandled for GTK as well, so recording it changes nothing
    // else.
    return FALSE;
}

TEST_F(MainWindowTest, EscapeIsReportedAndHandled) {
    ASSERT_TRUE(OpenWindow());
    std::vector<guint> unhandled;
    g_signal_connect_after(MainWindow(), "key-press-event", reinterpret_cast<GCallback>(RecordUnhandledKey),
                           &unhandled);
    // Escape is sent before F5, and keys arrive in order: once F5 reaches the last handler, Escape
    // has been dealt with, and it must not have reached that handler.
    Keys({"Escape", "F5"});
    ASSERT_TRUE(WaitFor([&] { return !unhandled.empty(); }));
    EXPECT_EQ(events_.escapes, 1);
    EXPECT_EQ(unhandled, std::vector<guint>{GDK_KEY_F5});

    // Also while the user is typing in a field.
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    ui_.SetText(entry, u"/home/user/templates");
    Click(300, 290);
    Keys({"Escape"});
    ASSERT_TRUE(WaitFor([&] { return events_.escapes == 2; }));
    EXPECT_TRUE(events_.commands.empty());
    EXPECT_EQ(events_.closeRequests, 0);
    EXPECT_TRUE(ui_.HasMainWindow());
    EXPECT_EQ(ui_.GetText(entry), u"/home/user/templates");
}

TEST_F(MainWindowTest, CloseControlKeepsTheWindowWhenTheWizardSaysNo) {
    ASSERT_TRUE(OpenWindow());
    // With allowClose false, OnCloseRequest answers no, so the window manager's close request must
    // leave the window in place.
    events_.allowClose = false;
    Finish(*ActInWindow("^" + title_ + "$", {kCloseWindow}));
    ASSERT_TRUE(WaitFor([&] { return events_.closeRequests == 1; }));
    EXPECT_TRUE(ui_.HasMainWindow());
    // Still on screen and still working.
    ui_.AddButton(u"Cancel", {410, 320, 80, 30}, Command::Cancel);
    Click(450, 335);
    ASSERT_TRUE(WaitFor([&] { return !events_.commands.empty(); }));
    // xdotool search prints a window id only when a visible window matches, so non-empty output
    // means the window is still shown.
    EXPECT_FALSE(Xdo({"search", "--onlyvisible", "--name", "^" + title_ + "$"}).empty());
}

TEST_F(MainWindowTest, CloseControlEndsTheMainLoopWhenTheWizardAgrees) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId label = ui_.AddLabel(u"Welcome", {170, 10, 330, 250}, LabelKind::Block);
    // The closer runs in the background because RunMainLoop blocks; the watchdog ends the loop
    // after 20 seconds if the close never comes, and Fired then marks the failure.
    auto closer = ActInWindow("^" + title_ + "$", {kCloseWindow});
    Watchdog watchdog(20);
    ui_.RunMainLoop();
    EXPECT_FALSE(watchdog.Fired()) << "the main loop did not end";
    Finish(*closer);
    EXPECT_EQ(events_.closeRequests, 1);
    EXPECT_FALSE(ui_.HasMainWindow());
    // The widgets died with the window; their ids now name nothing.
    ui_.SetText(label, u"gone");
    ui_.SetVisible(label, false);
    EXPECT_EQ(ui_.AddLabel(u"late", {10, 130, 480, 20}, LabelKind::Caption), kNoWidget);
}

TEST_F(MainWindowTest, CommandHandlerMayCloseTheWindowAndEndTheMainLoop) {
    ASSERT_TRUE(OpenWindow());
    ui_.AddButton(u"Cancel", {410, 320, 80, 30}, Command::Cancel);
    // afterCommand runs inside OnCommand, so the window is closed from within the handling of the
    // very click that reported Cancel.
    events_.afterCommand = [this](Command) { ui_.CloseMainWindow(); };
    // The click is sent in the background, since RunMainLoop below blocks until the window goes.
    auto clicker = XdoInBackground({"mousemove", "--window", window_, "450", "335", "click", "1"});
    Watchdog watchdog(20);
    ui_.RunMainLoop();
    EXPECT_FALSE(watchdog.Fired()) << "the main loop did not end";
    Finish(*clicker);
    EXPECT_EQ(events_.commands, std::vector<Command>{Command::Cancel});
    EXPECT_FALSE(ui_.HasMainWindow());
}

TEST_F(MainWindowTest, MainLoopWithoutAWindowReturnsAtOnce) {
    // No OpenWindow here: with no window RunMainLoop must return at once, and the watchdog only
    // keeps a failure from hanging the run.
    Watchdog watchdog(20);
    ui_.RunMainLoop();
    EXPECT_FALSE(watchdog.Fired());
}

bool GdkKnowsKey(guint keyval) {
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // A null keymap means the default display's keymap; the entries array is freed whether or not
    // any were found.
    const bool known = gdk_keymap_get_entries_for_keyval(nullptr, keyval, &keys, &count) && count > 0;
    g_free(keys);
    return known;
}

TEST_F(MainWindowTest, EntryTakesWhatIsTyped) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    ui_.SetText(entry, u"/old/place");
    // Focused directly: this test is about keys, and a click on a window the
    // window manager is still placing can land beside it.
    gtk_widget_grab_focus(WidgetAt(170, 275));
    // ctrl+a selects all of the old text and BackSpace deletes the selection, leaving the entry
    // empty before typing.
    Keys({"ctrl+a", "BackSpace"});
    ASSERT_TRUE(WaitFor([&] { return ui_.GetText(entry).empty(); }));
    // The key for 'ü' may be mapped only a moment after the keyboard setup, so GDK's keymap is
    // polled until it knows it.
    ASSERT_TRUE(WaitFor([] { return GdkKnowsKey(GDK_KEY_udiaeresis); })) << "the keyboard has no key for it";
    // A 20 ms delay between characters gives the window time to take each one, including the
    // remapped 'ü'.
    Xdo({"type", "--delay", "20", "/tmp/Vorlagen für Zq"});
    const stdx::ustring typed = u"/tmp/Vorlagen für Zq";
    EXPECT_TRUE(WaitFor([&] { return ui_.GetText(entry) == typed; }))
        << stdx::ToUtf8(ui_.GetText(entry)).c_str();
}

TEST_F(MainWindowTest, EntryTextSurvivesTheRoundTripThroughGtk) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    EXPECT_EQ(ui_.GetText(entry), u"");
    // Latin, Cyrillic and Japanese text with a backslash and slashes must come back unchanged both
    // from GetText and, as UTF-8, from the GtkEntry itself.
    const stdx::ustring text = u"C:\\Vorlagen/Шаблоны/テンプレート ü";
    ui_.SetText(entry, text);
    EXPECT_EQ(ui_.GetText(entry), text);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(WidgetAt(170, 275))), stdx::ToUtf8(text).c_str());
}

TEST_F(MainWindowTest, CheckBoxTogglesWhenClicked) {
    ASSERT_TRUE(OpenWindow());
    // The clicks at 180, 180 land 10 pixels inside the ticked box's origin; the other box, 40
    // pixels lower, must not change.
    const WidgetId ticked = ui_.AddCheckBox(u"Open the description", {170, 170, 0, 0}, true);
    const WidgetId clear = ui_.AddCheckBox(u"Other", {170, 210, 0, 0}, false);
    EXPECT_TRUE(ui_.IsChecked(ticked));
    EXPECT_FALSE(ui_.IsChecked(clear));
    Click(180, 180);
    ASSERT_TRUE(WaitFor([&] { return !ui_.IsChecked(ticked); }));
    Click(180, 180);
    ASSERT_TRUE(WaitFor([&] { return ui_.IsChecked(ticked); }));
    EXPECT_FALSE(ui_.IsChecked(clear));
}

TEST_F(MainWindowTest, ProgressBarShowsPercentAsAFraction) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId bar = ui_.AddProgressBar({10, 150, 480, 20});
    GtkProgressBar* widget = GTK_PROGRESS_BAR(WidgetAt(10, 150));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(widget), 0.0);
    const struct {
        int percent;
        double fraction;
    } cases[] = {{40, 0.4}, {99, 0.99}, {100, 1.0}, {0, 0.0}};
    for (const auto& step : cases) {
        ui_.SetProgress(bar, step.percent);
        EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(widget), step.fraction) << step.percent;
    }
}

TEST_F(MainWindowTest, WidgetsArePlacedAndSetUpAsAsked) {
    ASSERT_TRUE(OpenWindow());
    ui_.AddSeparator({10, 310, 480, 5});
    const WidgetId first = ui_.AddBanner({0, 0, 158, 286});
    const WidgetId second = ui_.AddBanner({0, 0, 158, 286});
    ui_.AddLabel(u"A long welcome text that has to wrap inside its box", {170, 10, 330, 250}, LabelKind::Block);
    ui_.AddLabel(u"Files being copied...", {10, 130, 480, 20}, LabelKind::Caption);
    ui_.AddCheckBox(u"Open the description", {170, 170, 320, 20}, true);
    ui_.AddEntry({170, 275, 280, 30});
    // Two banners at the same place must still get distinct ids.
    EXPECT_NE(first, second);

    // Both banners sit at 0, 0, so WidgetsAt returns two images there; their order in the list is
    // not relied on.
    const std::vector<GtkWidget*> images = WidgetsAt(0, 0);
    ASSERT_EQ(images.size(), 2U) << "one picture per banner";
    for (GtkWidget* image : images) {
        ASSERT_TRUE(GTK_IS_IMAGE(image));
        GdkPixbuf* picture = gtk_image_get_pixbuf(GTK_IMAGE(image));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(picture), 158);
        EXPECT_EQ(gdk_pixbuf_get_height(picture), 286);
    }
    ui_.SetVisible(first, false);
    // Since which image belongs to first is unknown, the check only demands that not both stay
    // visible.
    EXPECT_FALSE(gtk_widget_get_visible(images[0]) && gtk_widget_get_visible(images[1]));

    GtkWidget* separator = WidgetAt(10, 310);
    ASSERT_TRUE(GTK_IS_HSEPARATOR(separator));
    gint width = 0;
    gint height = 0;
    gtk_widget_get_size_request(separator, &width, &height);
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 5);

    GtkWidget* wrapping = WidgetAt(170, 10);
    ASSERT_TRUE(GTK_IS_LABEL(wrapping));
    EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(wrapping)));
    // A block label wraps at word boundaries, is aligned to its top left and asks for its whole
    // box, 330 by 250.
    EXPECT_EQ(gtk_label_get_line_wrap_mode(GTK_LABEL(wrapping)), PANGO_WRAP_WORD);
    gfloat xalign = 1;
    gfloat yalign = 1;
    gtk_misc_get_alignment(GTK_MISC(wrapping), &xalign, &yalign);
    EXPECT_EQ(xalign, 0.0F);
    EXPECT_EQ(yalign, 0.0F);
    gtk_widget_get_size_request(wrapping, &width, &height);
    EXPECT_EQ(width, 330);
    EXPECT_EQ(height, 250);

    GtkWidget* caption = WidgetAt(10, 130);
    ASSERT_TRUE(GTK_IS_LABEL(caption));
    EXPECT_FALSE(gtk_label_get_line_wrap(GTK_LABEL(caption)));
    gtk_widget_get_size_request(caption, &width, &height);
    // A caption asks for no size (-1 by -1), so it takes its natural size rather than its box.
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);

    GtkWidget* box = WidgetAt(170, 170);
    ASSERT_TRUE(GTK_IS_CHECK_BUTTON(box));
    gtk_widget_get_size_request(box, &width, &height);
    EXPECT_EQ(width, 320);
    // The check box keeps its given width 320 but leaves its height to GTK.
    EXPECT_EQ(height, -1) << "a check box is as high as its lines";

    EXPECT_TRUE(GTK_IS_ENTRY(WidgetAt(170, 275)));
}

// The progress text under a long translation: it wraps inside its room and
// grows upwards, never over the bar below it, and comes back to its line.
TEST_F(MainWindowTest, CaptionTooLongForItsRoomWrapsUpwards) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId label = ui_.AddLabel(u"Files being copied...", {10, 130, 480, 20}, LabelKind::Caption);
    GtkWidget* widget = WidgetAt(10, 130);
    ASSERT_NE(widget, nullptr);
    // Allocations are only set once GTK lays out, so Settle runs before each read.
    Settle();
    GtkAllocation line;
    gtk_widget_get_allocation(widget, &line);
    EXPECT_EQ(line.y, 130);

    ui_.SetText(label, Text("Die Installation wird abgebrochen. Das Vorlagenverzeichnis wird wiederhergestellt..."));
    Settle();
    GtkAllocation lines;
    gtk_widget_get_allocation(widget, &lines);
    EXPECT_GT(lines.height, line.height) << "not wrapped";
    // The right edge must stay inside the caption's room: 10 + 480 = 490.
    EXPECT_LE(lines.x + lines.width, 490);
    // Wrapping upwards keeps the bottom edge fixed: with line.y 130 and a one-line height h, the
    // taller allocation must still end at 130 + h, so its y moves above 130.
    EXPECT_EQ(lines.y + lines.height, line.y + line.height) << "grew downwards";

    ui_.SetText(label, u"Copying complete...");
    Settle();
    gtk_widget_get_allocation(widget, &lines);
    // Back to one line, the caption returns to y 130 with its original height.
    EXPECT_EQ(lines.y, 130);
    EXPECT_EQ(lines.height, line.height);
}

TEST_F(MainWindowTest, LabelTextCanBeChanged) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId label = ui_.AddLabel(u"Files being copied...", {10, 130, 480, 20}, LabelKind::Caption);
    ui_.SetText(label, u"Копирование завершено...");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(WidgetAt(10, 130))), "Копирование завершено...");
    // A label's text is set but GetText gives an empty string for it.
    EXPECT_EQ(ui_.GetText(label), u"") << "only an entry gives its text";
}

TEST_F(MainWindowTest, IdsThatNameNoWidgetAreIgnored) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId box = ui_.AddCheckBox(u"Box", {170, 170, 0, 0}, true);
    // kNoWidget, the id one past the only widget added, and a far larger number each must be
    // ignored by every setter and read as unchecked and empty.
    for (const WidgetId id : {kNoWidget, box + 1, 1000}) {
        ui_.SetText(id, u"x");
        ui_.SetVisible(id, false);
        ui_.SetEnabled(id, false);
        ui_.SetProgress(id, 50);
        ui_.SetDefaultButton(id);
        EXPECT_FALSE(ui_.IsChecked(id));
        EXPECT_EQ(ui_.GetText(id), u"");
    }
    // The box is still ticked, so none of the calls above touched it by mistake.
    EXPECT_TRUE(ui_.IsChecked(box));
}

TEST_F(MainWindowTest, ClosingTheWindowForgetsItsWidgets) {
    ASSERT_TRUE(OpenWindow());
    const WidgetId entry = ui_.AddEntry({170, 275, 280, 30});
    const WidgetId box = ui_.AddCheckBox(u"Box", {170, 170, 0, 0}, true);
    ui_.CloseMainWindow();
    EXPECT_FALSE(ui_.HasMainWindow());
    // MainWindow finds toplevels by title, so null here means GTK no longer has the window.
    EXPECT_EQ(MainWindow(), nullptr);
    EXPECT_FALSE(ui_.IsChecked(box));
    EXPECT_EQ(ui_.GetText(entry), u"");
    EXPECT_EQ(ui_.AddButton(u"Late", {0, 0, 80, 30}, Command::Next), kNoWidget);

    // A second window starts afresh.
    ASSERT_TRUE(OpenWindow());
    const WidgetId again = ui_.AddCheckBox(u"Box", {170, 170, 0, 0}, false);
    EXPECT_FALSE(ui_.IsChecked(again));
}

// Records the timeouts the main loop waits with; an endless wait is cut
// short so that the test can fail instead of hanging.
std::vector<gint> waits;
// The original poll function, saved before RecordingPoll is installed; RecordingPoll calls through
// it.
GPollFunc systemPoll = nullptr;
gint RecordingPoll(GPollFD* fds, guint count, gint timeout) {
    waits.push_back(timeout);
    // A timeout below zero means wait without limit; it is recorded as asked but polled for 1000
    // ms so that the test ends.
    return systemPoll(fds, count, timeout < 0 ? 1000 : timeout);
}

TEST_F(MainWindowTest, PumpingEventsWaitsButNeverLongerThanAsked) {
    ASSERT_TRUE(OpenWindow());
    systemPoll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, RecordingPoll);
    waits.clear();
    // A stray event may end a wait early; an idle pass must come soon.
    for (int pass = 0; pass < 5 && std::none_of(waits.begin(), waits.end(), [](gint w) { return w > 0; }); ++pass) {
        ui_.PumpEvents(0);
        ui_.PumpEvents(300);
    }
    // The poll function is restored before any assertion, because a failing ASSERT returns at once
    // and would leave RecordingPoll installed.
    g_main_context_set_poll_func(nullptr, systemPoll);
    ASSERT_FALSE(waits.empty());
    for (const gint wait : waits) {
        // Every wait must lie between 0 and 300 ms: negative would block without limit, longer
        // would overrun the caller's request.
        EXPECT_GE(wait, 0) << "waited without limit";
        EXPECT_LE(wait, 300);
    }
    EXPECT_TRUE(std::any_of(waits.begin(), waits.end(), [](gint w) { return w > 0; }))
        << "never waited: the caller would spin";
}

// The install thread's end reaches the wizard without any window event.
TEST_F(MainWindowTest, PumpingEventsNoticesWorkDoneOnAnotherThread) {
    ASSERT_TRUE(OpenWindow());
    ui_.PumpEvents(0);
    std::atomic<bool> pumping{false};
    std::atomic<bool> done{false};
    // The worker waits until the pump loop has begun, then only sets an atomic flag; nothing wakes
    // the main context, so each PumpEvents must return on its own timeout.
    std::thread worker([&] {
        while (!pumping) {
            std::this_thread::yield();
        }
        done = true;
    });
    Watchdog watchdog(10);
    pumping = true;
    // done is read between pumps, so the loop ends only if each 30 ms PumpEvents returns; the 10
    // second watchdog stops it otherwise.
    while (!done && !watchdog.Fired()) {
        ui_.PumpEvents(30);
    }
    worker.join();
    EXPECT_FALSE(watchdog.Fired()) << "pumping blocked until something else woke it";
}

TEST(GtkDisplayTest, WithoutADisplayInitialiseSaysWhyAndFails) {
    // No display named, and one that no server answers.
    for (const std::string setting : {"unset DISPLAY; ", "DISPLAY=:4242 "}) {
        SCOPED_TRACE(setting);
        // The shell sends the probe's stderr into the pipe and discards its stdout, in that order;
        // the probe path comes from the ZQ_DISPLAY_PROBE macro, quoted for the shell.
        const std::string command = setting + "'" ZQ_DISPLAY_PROBE "' 2>&1 >/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string errors;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            errors += buffer;
        }
        const int status = pclose(pipe);
        // WIFEXITED is false when the probe died by a signal, so only a normal exit is checked for
        // status 3.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "Initialise did not fail";
        // The whole error output must be exactly the one line, under the probe's own program name.
        EXPECT_EQ(errors, "gtk_display_probe: cannot open the display; set DISPLAY to a running X server\n");
    }
}

}  // namespace
}  // namespace zqtest
