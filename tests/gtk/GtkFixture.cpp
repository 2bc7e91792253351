#include "GtkFixture.h"

#include "stdx/Utf8.h"

#include <gdk/gdkkeysyms.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace zqtest {

void RecordingEvents::OnCommand(wizard::Command command) {
    commands.push_back(command);
    if (afterCommand) {
        afterCommand(command);
    }
}

bool RecordingEvents::OnCloseRequest() {
    ++closeRequests;
    return allowClose;
}

Watchdog::Watchdog(unsigned seconds) : source_(g_timeout_add_seconds(seconds, Fire, this)) {}

Watchdog::~Watchdog() {
    if (!fired_) {
        g_source_remove(source_);
    }
}

gboolean Watchdog::Fire(gpointer self) {
    static_cast<Watchdog*>(self)->fired_ = true;
    std::fprintf(stderr, "gtk_tests: a modal call nobody answered is ended\n%s",
                 DescribeScreen(CurrentTestName() + "-watchdog").c_str());
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_DIALOG(item->data)) {
            gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_NONE);
        }
    }
    g_list_free(windows);
    if (gtk_main_level() > 0) {
        gtk_main_quit();
    }
    return FALSE;
}

stdx::ustring Text(const std::string& utf8) { return stdx::FromUtf8(utf8.c_str()); }

namespace {

void CountWarnings(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer counter) {
    if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0) {
        ++*static_cast<int*>(counter);
    }
    g_log_default_handler(domain, level, message, nullptr);
}

// GTK keeps its recent files and settings below the home directory; the tests
// give it a throwaway one, fixed before GTK first asks for it.
class ThrowawayHome {
public:
    ThrowawayHome() {
        char pattern[] = "/tmp/zq-gtk-home-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        root_ = pattern;
        std::filesystem::create_directories(root_ / ".local" / "share");
        std::filesystem::create_directories(root_ / ".config");
        std::filesystem::create_directories(root_ / ".cache");
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / ".local" / "share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
    }
    ~ThrowawayHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

// GTK is set up once per process, as the program does it.
bool StartGtk(gtkui::GtkWindowSystem& ui) {
    static ThrowawayHome home;
    static const bool started = [&ui] {
        ui.EnableThreads();
        static int argc = 1;
        static char name[] = "gtk_tests";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        return ui.Initialise(&argc, &argv);
    }();
    return started;
}

}  // namespace

void GtkWindowTest::SetUp() {
    // No usable display is a failure here, never a reason to skip.
    ASSERT_TRUE(StartGtk(ui_)) << "no usable X display (DISPLAY=" << (getenv("DISPLAY") ? getenv("DISPLAY") : "")
                               << ")";
    static const bool umlautKey = KeyboardHasKeyFor(GDK_KEY_udiaeresis);
    ASSERT_TRUE(umlautKey) << "no spare key code for typing letters such as 'ü'";
    static WindowManager manager;
    ASSERT_TRUE(manager.Ready()) << "no window manager came up on the display";
    oldHandler_ = g_log_set_default_handler(CountWarnings, &gtkWarnings_);
}

void GtkWindowTest::TearDown() {
    ui_.CloseMainWindow();
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
    if (oldHandler_ != nullptr) {
        g_log_set_default_handler(oldHandler_, oldData_);
    }
    EXPECT_EQ(gtkWarnings_, 0) << "GTK reported warnings";
}

bool GtkWindowTest::OpenWindow(const std::string& title) {
    static int count = 0;
    title_ = title.empty() ? "zq-gtk-test-" + std::to_string(getpid()) + "-" + std::to_string(++count) : title;
    ui_.CreateMainWindow(Text(title_), 500, 360, &events_);
    window_ = FindWindow("^" + title_ + "$");
    if (window_.empty()) {
        return false;
    }
    EXPECT_TRUE(WaitFor([&] { return FramedByWindowManager(window_); }))
        << "the window manager never managed the window";
    Xdo({"windowactivate", "--sync", window_});
    // The window manager may hand the keyboard over a little after it has
    // named the window active, and keys sent before that go elsewhere.
    EXPECT_TRUE(WaitFor([&] { return gtk_window_has_toplevel_focus(MainWindow()) != FALSE; }))
        << "the window never got the keyboard";
    return !HasFailure();
}

// The heartbeat keeps the wait bounded even if PumpEvents blocked: the tests
// of PumpEvents itself should fail, not every test hang.
bool GtkWindowTest::WaitFor(const std::function<bool()>& done) {
    const guint heartbeat = g_timeout_add(50, [](gpointer) -> gboolean { return TRUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool finished = false;
    while (!(finished = done()) && std::chrono::steady_clock::now() < deadline) {
        ui_.PumpEvents(20);
    }
    g_source_remove(heartbeat);
    return finished;
}

void GtkWindowTest::Settle() {
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
    gdk_display_sync(gdk_display_get_default());
}

std::string GtkWindowTest::Run(const std::vector<std::string>& argv) {
    Settle();
    Child child(argv);
    Finish(child);
    return child.Output();
}

std::string GtkWindowTest::Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Run(args);
}

std::unique_ptr<Child> GtkWindowTest::XdoInBackground(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Settle();
    return std::make_unique<Child>(argv);
}

// Keys must come through the X server's test extension, as a keyboard's do,
// so that the window manager sees its shortcuts; an xdotool chain that starts
// with a search would send them to the found window directly instead. Before
// them the window must be framed by the window manager (which ignores
// requests for windows it does not manage yet), active, and hold the keyboard
// focus, which the window manager may hand over a little after naming it
// active. A search can fail when a window vanishes while it looks (GTK's
// short-lived windows), so finding and activating are tried again.
// Closing goes through the window manager's close request naming the found
// window, as its frame's close button does, not through its shortcut: openbox
// applies a shortcut to the window it believes focused, and once, under load,
// the shortcut closed nothing although the keyboard focus was on the window.
std::unique_ptr<Child> GtkWindowTest::ActInWindow(const std::string& pattern, const std::vector<std::string>& then) {
    std::vector<std::string> argv{"sh", "-c",
                                  "pattern=$1; shift\n"
                                  "until_true() {  # polls a command for up to 20 seconds\n"
                                  "  n=0; until \"$@\"; do n=$((n + 1)); [ $n -lt 400 ] || return 1; sleep 0.05; done\n"
                                  "}\n"
                                  "framed() { xprop -id \"$w\" _NET_FRAME_EXTENTS 2>/dev/null | grep -q =; }\n"
                                  "focused() { [ \"$(xdotool getwindowfocus 2>/dev/null)\" = \"$w\" ]; }\n"
                                  "ready() {\n"
                                  "  w=$(xdotool search --sync --onlyvisible --name \"$pattern\" 2>/dev/null | head -n 1)\n"
                                  "  [ -n \"$w\" ] && until_true framed &&\n"
                                  "    xdotool windowactivate --sync \"$w\" >/dev/null 2>&1 && until_true focused\n"
                                  "}\n"
                                  "tries=0\n"
                                  "until ready; do tries=$((tries + 1)); [ $tries -lt 5 ] || exit 1; done\n"
                                  "[ \"$*\" = " + std::string(kCloseWindow) + " ] && exec wmctrl -i -c \"$w\"\n"
                                  "exec xdotool \"$@\"",
                                  "sh", pattern};
    argv.insert(argv.end(), then.begin(), then.end());
    Settle();
    return std::make_unique<Child>(argv);
}

std::string GtkWindowTest::FindWindow(const std::string& pattern) {
    for (int tries = 0; tries < 5; ++tries) {
        Child search({"xdotool", "search", "--sync", "--onlyvisible", "--name", pattern}, true);
        if (!WaitFor([&] { return search.Finished(); })) {
            break;
        }
        if (search.ExitStatus() == 0) {
            std::istringstream found(search.Output());
            std::string first;
            std::getline(found, first);
            return first;
        }
    }
    ADD_FAILURE() << "no window named " << pattern;
    return {};
}

void GtkWindowTest::Finish(Child& child) {
    EXPECT_TRUE(WaitFor([&] { return child.Finished(); })) << "a helper program did not end in time";
    EXPECT_EQ(child.ExitStatus(), 0) << "a helper program failed";
}

void GtkWindowTest::Click(int x, int y) {
    Xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
}

void GtkWindowTest::Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), keys.begin(), keys.end());
    Xdo(args);
}

GtkWindow* GtkWindowTest::MainWindow() const {
    GtkWindow* result = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        const gchar* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title != nullptr && title_ == title) {
            result = GTK_WINDOW(item->data);
        }
    }
    g_list_free(windows);
    return result;
}

std::vector<GtkWidget*> GtkWindowTest::WidgetsAt(int x, int y) const {
    std::vector<GtkWidget*> result;
    GtkWindow* window = MainWindow();
    GtkWidget* content = window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (content == nullptr || !GTK_IS_FIXED(content)) {
        return result;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(content));
    for (GList* item = children; item != nullptr; item = item->next) {
        gint childX = -1;
        gint childY = -1;
        gtk_container_child_get(GTK_CONTAINER(content), GTK_WIDGET(item->data), "x", &childX, "y", &childY, nullptr);
        if (childX == x && childY == y) {
            result.push_back(GTK_WIDGET(item->data));
        }
    }
    g_list_free(children);
    return result;
}

GtkWidget* GtkWindowTest::WidgetAt(int x, int y) const {
    const std::vector<GtkWidget*> found = WidgetsAt(x, y);
    return found.size() == 1 ? found.front() : nullptr;
}

}  // namespace zqtest
