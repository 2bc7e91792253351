// The message box and the folder chooser, answered from the keyboard and by
// the window manager while they run modally.
#include "GtkFixture.h"
#include "stdx/Utf8.h"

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

TEST_F(FolderChooserTest, CancellingChoosesNothing) {
    auto user = ActInChooser({"key", "Escape"});
    stdx::ustring chosen;
    EXPECT_FALSE(Choose(&chosen));
    Finish(*user);
}

}  // namespace
}  // namespace zqtest
