// The message box and the folder chooser, answered from the keyboard and by
// the window manager while they run modally.
#include "GtkFixture.h"
#include "TextFit.h"
#include "WindowPicture.h"
#include "l10n/MessageTable.h"
#include "stdx/Utf8.h"
#include "wizard/InstallerDlg.h"

#include <unistd.h>

#include <filesystem>

namespace zqtest {
namespace {

using wizard::kAnswerNo;
using wizard::kAnswerNone;
using wizard::kAnswerOk;
using wizard::kAnswerYes;

// What the open message dialog looked like, read while it ran.
struct SeenDialog {
    bool found = false;
    std::string title;
    std::string text;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    std::vector<gint> responses;  // in the order GTK lists the buttons
    bool modal = false;
};

gboolean LookAtDialog(gpointer data) {
    auto* seen = static_cast<SeenDialog*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && !seen->found; item = item->next) {
        if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            continue;
        }
        GtkDialog* dialog = GTK_DIALOG(item->data);
        seen->found = true;
        seen->title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
        seen->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, "message-type", &seen->type, nullptr);
        seen->text = text != nullptr ? text : "";
        g_free(text);
        GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(dialog)));
        for (GList* button = buttons; button != nullptr; button = button->next) {
            seen->responses.push_back(gtk_dialog_get_response_for_widget(dialog, GTK_WIDGET(button->data)));
        }
        g_list_free(buttons);
    }
    g_list_free(windows);
    return seen->found ? FALSE : TRUE;
}

struct BoxCase {
    const char* name;
    std::uint32_t style;
    std::vector<std::string> action;  // xdotool's arguments, or {kCloseWindow}
    int answer;
    GtkMessageType type;
    std::vector<gint> responses;
};

// Each button answers with its place in the wizard's order: Yes or OK, then No.
const std::vector<gint> kOk{0};
const std::vector<gint> kYesNo{0, 1};

const BoxCase kBoxCases[] = {
    {"ErrorReturn", wizard::kStyleError, {"key", "Return"}, kAnswerOk, GTK_MESSAGE_ERROR, kOk},
    {"ErrorEscape", wizard::kStyleError, {"key", "Escape"}, kAnswerNone, GTK_MESSAGE_ERROR, kOk},
    {"PlainReturn", wizard::kStylePlain, {"key", "Return"}, kAnswerOk, GTK_MESSAGE_OTHER, kOk},
    {"PlainClosedByWindowManager", wizard::kStylePlain, {kCloseWindow}, kAnswerNone, GTK_MESSAGE_OTHER, kOk},
    {"QuestionReturnOnFirstButton", wizard::kStyleQuestion, {"key", "Return"}, kAnswerNo, GTK_MESSAGE_QUESTION, kYesNo},
    {"QuestionTabToYes", wizard::kStyleQuestion, {"key", "Tab", "Return"}, kAnswerYes, GTK_MESSAGE_QUESTION, kYesNo},
    {"QuestionEscape", wizard::kStyleQuestion, {"key", "Escape"}, kAnswerNone, GTK_MESSAGE_QUESTION, kYesNo},
    {"QuestionClosedByWindowManager", wizard::kStyleQuestion, {kCloseWindow}, kAnswerNone, GTK_MESSAGE_QUESTION, kYesNo},
    // Only the highest byte picks the icon and only the lowest the buttons.
    {"NoIconWithYesNo", 0x03000002, {"key", "Return"}, kAnswerNo, GTK_MESSAGE_OTHER, kYesNo},
    {"ErrorIconWithOk", 0x01000003, {"key", "Return"}, kAnswerOk, GTK_MESSAGE_ERROR, kOk},
};

void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }

class MessageBoxTest : public GtkWindowTest, public ::testing::WithParamInterface<BoxCase> {
protected:
    // Shows a message box, lets xdotool find it by its caption and act as
    // the case says, and returns the answer.
    int AnswerBox(const BoxCase& box, SeenDialog* seen) {
        static int count = 0;
        const std::string caption = "zq-box-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        auto answerer = ActInWindow("^" + caption + "$", box.action);
        const guint look = g_timeout_add(20, LookAtDialog, seen);
        Watchdog watchdog(20);
        const int answer = ui_.MessageBox(Text(caption), u"Text with %s and %d kept as it is", box.style);
        if (!seen->found) {
            g_source_remove(look);
        }
        EXPECT_FALSE(watchdog.Fired()) << "nobody answered the message box";
        Finish(*answerer);
        EXPECT_EQ(seen->title, caption);
        return answer;
    }
};

TEST_P(MessageBoxTest, AnswersAsTheUserDid) {
    const BoxCase& box = GetParam();
    SeenDialog seen;
    EXPECT_EQ(AnswerBox(box, &seen), box.answer);
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.type, box.type);
    EXPECT_EQ(seen.responses, box.responses);
    EXPECT_EQ(seen.text, "Text with %s and %d kept as it is");
}

INSTANTIATE_TEST_SUITE_P(Styles, MessageBoxTest, ::testing::ValuesIn(kBoxCases),
                         [](const ::testing::TestParamInfo<BoxCase>& box) { return box.param.name; });

// The cancel question comes up over the modal main window and takes the keys.
TEST_F(MessageBoxTest, OpensOverTheMainWindow) {
    ASSERT_TRUE(OpenWindow());
    SeenDialog seen;
    EXPECT_EQ(AnswerBox({"", wizard::kStyleQuestion, {"key", "Tab", "Return"}, 0, GTK_MESSAGE_QUESTION, {}}, &seen),
              kAnswerYes);
    EXPECT_TRUE(ui_.HasMainWindow());
    EXPECT_TRUE(seen.found);
}

// What a message box looked like once it was on screen; it is then answered
// with the button that has the keyboard focus, as Return would.
struct LaidOutBox {
    bool seen = false;
    int width = 0;
    std::string title;
    std::vector<ClippedText> clipped;
};

gboolean MeasureBox(gpointer data) {
    auto* box = static_cast<LaidOutBox*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && !box->seen; item = item->next) {
        GtkWidget* dialog = GTK_WIDGET(item->data);
        if (GTK_IS_MESSAGE_DIALOG(dialog) && gtk_widget_get_visible(dialog) && ShownOnScreen(dialog)) {
            box->seen = true;
            GtkAllocation size;
            gtk_widget_get_allocation(dialog, &size);
            box->width = size.width;
            box->title = gtk_window_get_title(GTK_WINDOW(dialog));
            box->clipped = ClippedTexts(dialog);
            gtk_widget_activate(gtk_window_get_focus(GTK_WINDOW(dialog)));
        }
    }
    g_list_free(windows);
    return box->seen ? FALSE : TRUE;
}

// The width of `text` in the bold form of the default font, as a title bar
// writes it at about that size.
int BoldWidth(const std::string& text) {
    GtkWidget* probe = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(probe), ("<b>" + text + "</b>").c_str());
    g_object_ref_sink(probe);
    GtkRequisition size{};
    gtk_widget_size_request(probe, &size);
    gtk_widget_destroy(probe);
    g_object_unref(probe);
    return size.width;
}

class MessageBoxLayoutTest : public GtkWindowTest {
protected:
    LaidOutBox Show(const std::string& caption, const std::string& text) {
        LaidOutBox box;
        const guint look = g_timeout_add(20, MeasureBox, &box);
        Watchdog watchdog(20);
        ui_.MessageBox(Text(caption), Text(text), wizard::kStyleError);
        if (!box.seen) {
            g_source_remove(look);
        }
        EXPECT_FALSE(watchdog.Fired()) << "the message box was never on screen";
        EXPECT_TRUE(box.seen);
        for (const ClippedText& clipped : box.clipped) {
            ADD_FAILURE() << Describe(clipped);
        }
        return box;
    }
};

// A path longer than the screen is wide, in a message of several sentences:
// the text wraps, the path too, inside a box that fits on the screen.
TEST_F(MessageBoxLayoutTest, ALongMessageWrapsWithinTheBox) {
    std::string path = "/home/anna/.zqp8/Zq/zqp8/tmplts";
    while (path.size() < 260) {
        path += "/Vorlagen-fuer-Berichte-und-Rechnungen";
    }
    const std::string text = "Installationsfehler\n" + path +
                             "/monatlicher-Abschlussbericht.cfg: Auf dem Datenträger ist nicht genügend "
                             "Speicherplatz vorhanden. Geben Sie Speicherplatz frei und versuchen Sie es erneut.";
    const LaidOutBox box = Show("Konfiguration wird installiert", text);
    EXPECT_LT(box.width, gdk_screen_get_width(gdk_screen_get_default()) * 3 / 4);
}

// The window manager writes the title across the box's frame beside an icon
// and three buttons; a box as narrow as a short message would cut it.
TEST_F(MessageBoxLayoutTest, AShortMessageLeavesRoomForTheTitle) {
    const std::string title = "Konfiguration wird installiert";
    const LaidOutBox box = Show(title, "Installationsfehler");
    EXPECT_EQ(box.title, title);
    constexpr int kIconAndThreeButtons = 80;
    EXPECT_GE(box.width, BoldWidth(title) + kIconAndThreeButtons);
}

// The visible folder chooser, if one is open.
GtkFileChooser* OpenChooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_FILE_CHOOSER(item->data);
        }
    }
    g_list_free(windows);
    return found;
}

bool Names(gchar* owned, const std::string& expected) {
    const bool same = owned != nullptr && expected == owned;
    g_free(owned);
    return same;
}

// Types a folder's path into the chooser as a person would, looking at the
// chooser before each step: keys sent while it still changes folder or opens
// its location field land in the wrong place (the field's first '/' was seen
// replaced by the next letter). Each step goes once the chooser shows that
// the step before has been taken: in the home folder (Alt+Home leaves the
// list of recent files, where no path is taken), the location field holding
// the keyboard (Ctrl+L), the typed folder named (GTK completes names while
// they are typed), then Return.
class ChooserTypist {
public:
    // `home` presses Alt+Home in the chooser once it has the keyboard.
    ChooserTypist(std::unique_ptr<Child> home, std::string folder)
        : folder_(std::move(folder)), step_(std::move(home)), source_(g_timeout_add(20, Check, this)) {}
    ~ChooserTypist() {
        if (source_ != 0) {
            g_source_remove(source_);
        }
    }
    ChooserTypist(const ChooserTypist&) = delete;
    ChooserTypist& operator=(const ChooserTypist&) = delete;

    // The step under way, for the test to see it succeed.
    Child& Step() { return *step_; }
    bool Done() const { return stage_ == Stage::Answered; }

private:
    enum class Stage { Home, Location, Typed, Answered };

    static gboolean Check(gpointer data) {
        auto* self = static_cast<ChooserTypist*>(data);
        GtkFileChooser* chooser = OpenChooser();
        if (chooser == nullptr || !self->step_->Finished() || !self->Advance(chooser)) {
            return TRUE;
        }
        if (self->stage_ == Stage::Answered) {
            self->source_ = 0;
            return FALSE;
        }
        return TRUE;
    }

    // Starts the next step once the chooser shows the last one taken.
    bool Advance(GtkFileChooser* chooser) {
        switch (stage_) {
        case Stage::Home:
            if (!Names(gtk_file_chooser_get_current_folder(chooser), g_get_home_dir())) {
                return false;
            }
            Keys({"key", "ctrl+l"}, Stage::Location);
            return true;
        case Stage::Location: {
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(chooser));
            if (focus == nullptr || !GTK_IS_ENTRY(focus) || !gtk_widget_get_visible(focus)) {
                return false;
            }
            Keys({"key", "ctrl+a", "type", "--delay", "20", folder_}, Stage::Typed);
            return true;
        }
        case Stage::Typed:
            if (!Names(gtk_file_chooser_get_filename(chooser), folder_)) {
                return false;
            }
            Keys({"key", "Return"}, Stage::Answered);
            return true;
        case Stage::Answered:
            return true;
        }
        return false;
    }

    void Keys(std::vector<std::string> args, Stage next) {
        args.insert(args.begin(), "xdotool");
        step_ = std::make_unique<Child>(args);
        stage_ = next;
    }

    std::string folder_;
    std::unique_ptr<Child> step_;
    Stage stage_ = Stage::Home;
    guint source_ = 0;
};

class FolderChooserTest : public GtkWindowTest {
protected:
    void SetUp() override {
        GtkWindowTest::SetUp();
        char pattern[] = "/tmp/zq-chooser-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(root_);
        GtkWindowTest::TearDown();
    }

    std::unique_ptr<Child> ActInChooser(const std::vector<std::string>& then) {
        return ActInWindow("^" + std::string(stdx::ToUtf8(wizard::DialogTexts().chooserTitle).c_str()) + "$", then);
    }

    // Runs the chooser; returns whether `chosen` was called and with what.
    bool Choose(stdx::ustring* chosen) {
        Watchdog watchdog(20);
        bool called = false;
        ui_.ChooseFolder({}, [&](const stdx::ustring& folder) {
            *chosen = folder;
            called = true;
        });
        EXPECT_FALSE(watchdog.Fired()) << "the folder chooser was not answered";
        return called;
    }

    std::filesystem::path root_;
};

TEST_F(FolderChooserTest, AcceptingGivesTheFoldersAbsolutePath) {
    const std::filesystem::path folder = root_ / "Vorlagen für Zq";
    std::filesystem::create_directory(folder);
    ChooserTypist typist(ActInChooser({"key", "alt+Home"}), folder.string());
    stdx::ustring chosen;
    const bool called = Choose(&chosen);
    EXPECT_TRUE(typist.Done());
    Finish(typist.Step());
    EXPECT_TRUE(called);
    EXPECT_EQ(stdx::ToUtf8(chosen).c_str(), folder.string());
}

// What the chooser showed once it was on screen, before the user answered.
struct SeenChooser {
    bool seen = false;
    std::string title;
    std::string folder;
    std::vector<std::string> buttons;
};

bool LookAtChooser(SeenChooser* seen) {
    GtkFileChooser* chooser = OpenChooser();
    if (chooser == nullptr || !ShownOnScreen(GTK_WIDGET(chooser))) {
        return false;
    }
    seen->seen = true;
    seen->title = gtk_window_get_title(GTK_WINDOW(chooser));
    // None while the chooser lists recently used files instead of a folder.
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    seen->folder = folder != nullptr ? folder : "";
    g_free(folder);
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(chooser))));
    for (GList* button = buttons; button != nullptr; button = button->next) {
        seen->buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(button->data)));
    }
    g_list_free(buttons);
    return true;
}

// In the language of the run, whatever the system's locale, and at the
// folder it is given, not at the list of recently used files.
TEST_F(FolderChooserTest, OpensAtTheStartFolderWithTheTextsItIsGiven) {
    l10n::SetCurrentLanguage(l10n::FindLanguage("de"));
    const wizard::DialogTexts german = wizard::CatalogueDialogTexts();
    l10n::SetCurrentLanguage(l10n::kEnglishIndex);
    ASSERT_NE(german.chooserTitle, wizard::DialogTexts().chooserTitle) << "the catalogue has no German title";
    ui_.SetDialogTexts(german);
    const std::filesystem::path start = root_ / "Vorlagen für Zq";
    std::filesystem::create_directory(start);
    // With a recently used file, GTK opens its list of them unless told
    // where to start.
    const std::filesystem::path recent = root_ / "recent.cfg";
    std::fclose(std::fopen(recent.c_str(), "w"));
    gchar* uri = g_filename_to_uri(recent.c_str(), nullptr, nullptr);
    gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
    g_free(uri);

    // The user answers once the chooser has been looked at. ActInWindow
    // lets GTK handle events first, which expects the GDK lock held, as a
    // source added through GDK holds it.
    struct Watch {
        decltype(this) test;
        std::string title;
        SeenChooser seen;
        std::unique_ptr<Child> user;
    } watch{this, stdx::ToUtf8(german.chooserTitle).c_str(), {}, nullptr};
    const guint look = gdk_threads_add_timeout(
        20,
        [](gpointer data) -> gboolean {
            auto* looking = static_cast<Watch*>(data);
            if (!LookAtChooser(&looking->seen)) {
                return TRUE;
            }
            looking->user = looking->test->ActInWindow("^" + looking->title + "$", {"key", "Escape"});
            return FALSE;
        },
        &watch);
    Watchdog watchdog(20);
    bool called = false;
    ui_.ChooseFolder(Text(start.string()), [&](const stdx::ustring&) { called = true; });
    if (!watch.seen.seen) {
        g_source_remove(look);
    }
    EXPECT_FALSE(watchdog.Fired()) << "the folder chooser was not answered";
    if (watch.user) {
        Finish(*watch.user);
    }
    EXPECT_FALSE(called);
    ui_.SetDialogTexts({});

    ASSERT_TRUE(watch.seen.seen);
    EXPECT_EQ(watch.seen.title, watch.title);
    EXPECT_EQ(watch.seen.folder, start.string());
    // GTK lists the buttons packed at the end last first: Accept, Cancel.
    EXPECT_EQ(watch.seen.buttons, (std::vector<std::string>{stdx::ToUtf8(german.chooserAccept).c_str(),
                                                             stdx::ToUtf8(german.chooserCancel).c_str()}));
}

TEST_F(FolderChooserTest, CancellingChoosesNothing) {
    auto user = ActInChooser({"key", "Escape"});
    stdx::ustring chosen;
    EXPECT_FALSE(Choose(&chosen));
    Finish(*user);
}

}  // namespace
}  // namespace zqtest
