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
    std::vector<std::string> keys;
    int answer;
    GtkMessageType type;
    std::vector<gint> responses;
};

const std::vector<gint> kOk{GTK_RESPONSE_OK};
const std::vector<gint> kYesNo{GTK_RESPONSE_YES, GTK_RESPONSE_NO};

const BoxCase kBoxCases[] = {
    {"ErrorReturn", wizard::kStyleError, {"Return"}, kAnswerOk, GTK_MESSAGE_ERROR, kOk},
    {"ErrorEscape", wizard::kStyleError, {"Escape"}, kAnswerNone, GTK_MESSAGE_ERROR, kOk},
    {"PlainReturn", wizard::kStylePlain, {"Return"}, kAnswerOk, GTK_MESSAGE_OTHER, kOk},
    {"PlainClosedByWindowManager", wizard::kStylePlain, {"alt+F4"}, kAnswerNone, GTK_MESSAGE_OTHER, kOk},
    {"QuestionReturnOnFirstButton", wizard::kStyleQuestion, {"Return"}, kAnswerNo, GTK_MESSAGE_QUESTION, kYesNo},
    {"QuestionTabToYes", wizard::kStyleQuestion, {"Tab", "Return"}, kAnswerYes, GTK_MESSAGE_QUESTION, kYesNo},
    {"QuestionEscape", wizard::kStyleQuestion, {"Escape"}, kAnswerNone, GTK_MESSAGE_QUESTION, kYesNo},
    {"QuestionClosedByWindowManager", wizard::kStyleQuestion, {"alt+F4"}, kAnswerNone, GTK_MESSAGE_QUESTION, kYesNo},
    // Only the highest byte picks the icon and only the lowest the buttons.
    {"NoIconWithYesNo", 0x03000002, {"Return"}, kAnswerNo, GTK_MESSAGE_OTHER, kYesNo},
    {"ErrorIconWithOk", 0x01000003, {"Return"}, kAnswerOk, GTK_MESSAGE_ERROR, kOk},
};

void PrintTo(const BoxCase& box, std::ostream* out) { *out << box.name; }

class MessageBoxTest : public GtkWindowTest, public ::testing::WithParamInterface<BoxCase> {
protected:
    // Shows a message box, lets xdotool find it by its caption and press the
    // case's keys, and returns the answer.
    int AnswerBox(const BoxCase& box, SeenDialog* seen) {
        static int count = 0;
        const std::string caption = "zq-box-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        std::vector<std::string> keys{"key"};
        keys.insert(keys.end(), box.keys.begin(), box.keys.end());
        auto answerer = ActInWindow("^" + caption + "$", keys);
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
    EXPECT_EQ(AnswerBox({"", wizard::kStyleQuestion, {"Tab", "Return"}, 0, GTK_MESSAGE_QUESTION, {}}, &seen),
              kAnswerYes);
    EXPECT_TRUE(ui_.HasMainWindow());
    EXPECT_TRUE(seen.found);
}

// GTK completes folder names while they are typed, so a person looks before
// pressing Return: the key goes once the chooser names the typed folder.
struct ReturnWhenShown {
    Child* typist;
    std::string folder;
    std::unique_ptr<Child> enter;

    static gboolean Check(gpointer data) {
        auto* self = static_cast<ReturnWhenShown*>(data);
        if (!self->typist->Finished() || !self->ChooserShowsFolder()) {
            return TRUE;
        }
        self->enter = std::make_unique<Child>(std::vector<std::string>{"xdotool", "key", "Return"});
        return FALSE;
    }

    bool ChooserShowsFolder() const {
        bool shown = false;
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
            if (GTK_IS_FILE_CHOOSER(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
                gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(item->data));
                shown = shown || (name != nullptr && folder == name);
                g_free(name);
            }
        }
        g_list_free(windows);
        return shown;
    }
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

    // The chooser has no title of its own, so GTK names it after the program.
    std::unique_ptr<Child> ActInChooser(const std::vector<std::string>& then) {
        return ActInWindow("^" + std::string(g_get_prgname()) + "$", then);
    }

    // Runs the chooser; returns whether `chosen` was called and with what.
    bool Choose(stdx::ustring* chosen) {
        Watchdog watchdog(20);
        bool called = false;
        ui_.ChooseFolder([&](const stdx::ustring& folder) {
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
    // Alt+Home leaves the list of recent files for the folders, where a
    // typed path is taken.
    auto typist = ActInChooser({"key", "alt+Home", "type", "--delay", "20", folder.string()});
    ReturnWhenShown pacer{typist.get(), folder.string(), nullptr};
    const guint check = g_timeout_add(20, ReturnWhenShown::Check, &pacer);
    stdx::ustring chosen;
    const bool called = Choose(&chosen);
    Finish(*typist);
    if (pacer.enter) {
        Finish(*pacer.enter);
    } else {
        g_source_remove(check);
    }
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
