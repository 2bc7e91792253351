#include "CocoaFixture.h"

#include <cstdint>

namespace zqtest {
namespace {

struct Answering {
    const char* name;
    std::uint32_t style;
    const char* key;
    int answer;
};

class MessageBoxTest : public CocoaWindowTest, public ::testing::WithParamInterface<Answering> {};

// The helper finds the box by its title, which proves the caption became it.
TEST_P(MessageBoxTest, KeyAnswersTheBoxOverTheMainWindow) {
    OpenWindow();
    const std::string caption = title_ + " box";
    const std::unique_ptr<Child> user = ActInWindow("^" + caption + "$", {"key", GetParam().key});
    EXPECT_EQ(ui_.MessageBox(Text(caption), Text("Do you really want to cancel installation?"), GetParam().style),
              GetParam().answer);
    Finish(*user);
    EXPECT_EQ(events_.escapes, 0) << "the key reached the main window too";
    EXPECT_TRUE(ui_.HasMainWindow());
}

INSTANTIATE_TEST_SUITE_P(
    Styles, MessageBoxTest,
    ::testing::Values(Answering{"QuestionReturnIsYes", wizard::kStyleQuestion, "Return", wizard::kAnswerYes},
                      Answering{"QuestionEscapeIsNo", wizard::kStyleQuestion, "Escape", wizard::kAnswerNo},
                      Answering{"ErrorReturnIsOk", wizard::kStyleError, "Return", wizard::kAnswerOk},
                      Answering{"PlainReturnIsOk", wizard::kStylePlain, "Return", wizard::kAnswerOk}),
    [](const ::testing::TestParamInfo<Answering>& param) { return std::string(param.param.name); });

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
