// The text of a failed installation: which file, and the system's reason in
// the words of the run's language.
#include "InstallTestSupport.h"

#include "install/FailureText.h"
#include "l10n/MessageTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace installtest {
namespace {
namespace fs = std::filesystem;


class FailureTextTest : public InstallTest {
protected:
    void TearDown() override {
        l10n::SetCurrentLanguage(l10n::kEnglishIndex);
        InstallTest::TearDown();
    }
};

TEST_F(FailureTextTest, EachCodeGetsItsReason) {
    struct Case {
        std::uint32_t code;
        const char* reason;
    };
    const Case cases[] = {
        {files::kNotFound, "The file or folder was not found."},
        {files::kNoParent, "The file or folder was not found."},
        {files::kNotADirectory, "A file stands where a folder must be."},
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

// A regular file (or a link to one) where the pass needs a directory, at
// every depth from above the template directory down to a level inside it:
// the pass names what it could not install and says that a file is in the
// way, not that something is missing.
TEST_F(FailureTextTest, AFileInTheWayOfADirectoryIsSaidToBeInTheWay) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& tree)> plant;
        std::string target;  // the template directory, relative to the tree
        std::string kitName;
        std::string named;   // the path the message names, relative to the tree
    };
    const Case cases[] = {
        {"above the template directory", [](const fs::path& tree) { zqtest::WriteFile(tree / "plain", "in the way"); },
         "plain/deeper/templates", "a.cf", "plain/deeper/templates"},
        {"at the template directory", [](const fs::path& tree) { zqtest::WriteFile(tree / "templates", "in the way"); },
         "templates", "a.cf", "templates"},
        {"one level inside",
         [](const fs::path& tree) { zqtest::WriteFile(tree / "templates/reports", "in the way"); }, "templates",
         "reports\\monthly.cfg", "templates/reports/monthly.cfg"},
        {"two levels inside",
         [](const fs::path& tree) { zqtest::WriteFile(tree / "templates/reports/2024", "in the way"); }, "templates",
         "reports\\2024\\q1\\monthly.cfg", "templates/reports/2024/q1/monthly.cfg"},
        {"a link to a file inside",
         [](const fs::path& tree) {
             zqtest::WriteFile(tree / "templates/real-file", "in the way");
             fs::create_symlink("real-file", tree / "templates/reports");
         },
         "templates", "reports\\monthly.cfg", "templates/reports/monthly.cfg"},
    };
    const fs::path tree = Root() / "tree";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tree);
        fs::create_directories(tree);
        c.plant(tree);
        const Snapshot before = TakeSnapshot(tree);
        auto kit = KitOf({{c.kitName, "never written", TimeOf(kKitSeconds)}});

        const Report report = Install(*kit, tree / c.target);

        EXPECT_EQ(report.state, files::kNotADirectory);
        EXPECT_EQ(report.message,
                  "Installation error\n" + (tree / c.named).string() + ": A file stands where a folder must be.");
        EXPECT_EQ(TakeSnapshot(tree), before);
    }
}

// The language's own pattern: French puts a no-break space before the colon.
TEST_F(FailureTextTest, TheLanguagesPatternIsFollowed) {
    l10n::SetCurrentLanguage(l10n::FindLanguage("fr"));
    const std::string text = Narrow(install::FailureMessage(u"/t/a", install::ReasonFor(files::kInvalidParameter)));
    EXPECT_EQ(text, Message("IDS_INSTALL_ERROR") + "\n/t/a\u00a0: Le système a signalé l’erreur 87.");
}

}  // namespace
}  // namespace installtest
