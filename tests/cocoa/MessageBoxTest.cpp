#include "CocoaFixture.h"

#include <chrono>
#include <cstdint>
#include <sstream>
#include <thread>

namespace zqtest {
namespace {

// What the user does with the box: keys (xdotool's names), or the window
// manager's close control when there are none.
struct Answering {
    const char* name;
    std::uint32_t style;
    std::vector<std::string> keys;
    int answer;
};

const Answering kAnswerings[] = {
    {"QuestionReturnIsYes", wizard::kStyleQuestion, {"Return"}, wizard::kAnswerYes},
    {"QuestionEscapeIsNo", wizard::kStyleQuestion, {"Escape"}, wizard::kAnswerNo},
    {"ErrorReturnIsOk", wizard::kStyleError, {"Return"}, wizard::kAnswerOk},
    {"PlainReturnIsOk", wizard::kStylePlain, {"Return"}, wizard::kAnswerOk},
    {"QuestionClosedByWindowManager", wizard::kStyleQuestion, {}, wizard::kAnswerNone},
    {"ErrorClosedByWindowManager", wizard::kStyleError, {}, wizard::kAnswerNone},
};

void PrintTo(const Answering& answering, std::ostream* out) { *out << answering.name; }

// In the background: waits for the window titled `caption` and closes it as
// a window manager does; `asked` tells whether the window took the request
// (a window that does not would cost the program its life).
std::thread CloseWhenShown(const std::string& caption, bool* asked) {
    return std::thread([caption, asked] {
        Child search({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + caption + "$"});
        search.Wait();
        std::istringstream found(search.Output());
        std::string window;
        std::getline(found, window);
        *asked = !window.empty() && CloseAsWindowManager(window);
    });
}

class MessageBoxTest : public CocoaWindowTest, public ::testing::WithParamInterface<Answering> {};

// The helper finds the box by its title, which proves the caption became it.
TEST_P(MessageBoxTest, AnswersAsTheUserDidOverTheMainWindow) {
    OpenWindow();
    const std::string caption = title_ + " box";
    const Answering& answering = GetParam();
    std::unique_ptr<Child> user;
    std::thread closer;
    bool asked = false;
    if (answering.keys.empty()) {
        closer = CloseWhenShown(caption, &asked);
    } else {
        std::vector<std::string> args{"key"};
        args.insert(args.end(), answering.keys.begin(), answering.keys.end());
        user = ActInWindow("^" + caption + "$", args);
    }
    EXPECT_EQ(ui_.MessageBox(Text(caption), Text("Do you really want to cancel installation?"), answering.style),
              answering.answer);
    if (closer.joinable()) {
        closer.join();
        EXPECT_TRUE(asked) << "the box does not take close requests";
    } else {
        Finish(*user);
    }
    EXPECT_EQ(events_.escapes, 0) << "the key reached the main window too";
    EXPECT_TRUE(ui_.HasMainWindow());
    // The box is gone once answered, whatever answered it.
    Child search({"xdotool", "search", "--onlyvisible", "--name", "^" + caption + "$"}, true);
    ASSERT_TRUE(WaitFor([&] { return search.Finished(); }));
    EXPECT_EQ(search.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Styles, MessageBoxTest, ::testing::ValuesIn(kAnswerings),
                         [](const ::testing::TestParamInfo<Answering>& param) {
                             return std::string(param.param.name);
                         });

class StartUpMessageBoxTest : public CocoaWindowTest {};

// Start-up errors are shown before any main window exists.
TEST_F(StartUpMessageBoxTest, BoxWithoutAMainWindowIsAnswered) {
    const std::string caption = "zq-cocoa-startup-" + std::to_string(getpid());
    const std::unique_ptr<Child> user = ActInWindow("^" + caption + "$", {"key", "Return"});
    EXPECT_EQ(ui_.MessageBox(Text(caption), Text("Distribution kit file zqp8.dpk not found."), wizard::kStyleError),
              wizard::kAnswerOk);
    Finish(*user);
    EXPECT_FALSE(ui_.HasMainWindow());
}

}  // namespace
}  // namespace zqtest
