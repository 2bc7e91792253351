// The text of a failed installation: which file, and the system's reason in
// the words of the run's language.
#include "InstallTestSupport.h"

#include "install/FailureText.h"
#include "l10n/MessageTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace installtest {
namespace {

class FailureTextTest : public ::testing::Test {
protected:
    void TearDown() override { l10n::SetCurrentLanguage(l10n::kEnglishIndex); }
};

TEST_F(FailureTextTest, EachCodeGetsItsReason) {
    struct Case {
        std::uint32_t code;
        const char* reason;
    };
    const Case cases[] = {
        {files::kNotFound, "A file or folder was not found."},
        {files::kNoParent, "A file or folder was not found."},
        {files::kDiskFull, "There is not enough space on the disk."},
        {files::kLocked, "Another installation is writing to this directory."},
        {files::kNotEnoughMemory, "There is not enough memory."},
        {files::kLinkRefused, "This link is not followed, because it leads to a directory of another user."},
        {files::kNotSameDevice, "This directory is on another disk than the template directory, so the installation "
                                "could not undo its changes there."},
        {files::kAccessDenied, "This unfinished installation belongs to another user. That user can end it by "
                               "running the installation again."},
        {files::kInvalidParameter, "The system reported error 87."},
        {files::kInvalidData, "The system reported error 13."},
        {4294967295u, "The system reported error 4294967295."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(install::ReasonFor(c.code)), c.reason) << c.code;
    }
}

TEST_F(FailureTextTest, TheSecondLineNamesTheFileWhenThereIsOne) {
    EXPECT_EQ(Narrow(install::FailureMessage(u"/t/forms/a.tmpl", install::ReasonFor(files::kDiskFull))),
              "Installation error\n/t/forms/a.tmpl: There is not enough space on the disk.");
    EXPECT_EQ(Narrow(install::FailureMessage(u"", install::ReasonFor(files::kLocked))),
              "Installation error\nAnother installation is writing to this directory.");
}

// The language's own pattern: French puts a no-break space before the colon.
TEST_F(FailureTextTest, TheLanguagesPatternIsFollowed) {
    l10n::SetCurrentLanguage(l10n::FindLanguage("fr"));
    const std::string text = Narrow(install::FailureMessage(u"/t/a", install::ReasonFor(files::kInvalidParameter)));
    EXPECT_EQ(text, Message("IDS_INSTALL_ERROR") + "\n/t/a\u00a0: Le système a signalé l’erreur 87.");
}

}  // namespace
}  // namespace installtest
