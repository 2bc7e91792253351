// The installer and "dpk install --record" leave the launcher files alike:
// for every way the files can stand before an installation, the wizard's
// record and dpk's record of the same directory give the same files, byte
// for byte, the alternate one included.
#include "Child.h"
#include "WizardFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zqtest {
namespace {
namespace fs = std::filesystem;
using wizard::Command;

struct LauncherFilesCase {
    const char* name;
    std::optional<std::string> main;       // the main file's text, or no file
    std::optional<std::string> alternate;  // the alternate file's text, or no file
};

class SameRecordTest : public WizardTest, public ::testing::WithParamInterface<LauncherFilesCase> {
protected:
    void PlaceLauncherFiles() {
        fs::remove_all(Home() / ".Zq");
        for (const auto& [file, text] : {std::pair{MainConfig(), GetParam().main},
                                         std::pair{AlternateConfig(), GetParam().alternate}}) {
            if (text) {
                WriteFile(file, *text);
            }
        }
    }

    std::optional<std::string> Text(const fs::path& file) const {
        return fs::exists(file) ? std::optional<std::string>(ReadFile(file)) : std::nullopt;
    }
};

TEST_P(SameRecordTest, TheWizardAndDpkRecordTheDirectoryAlike) {
    MakeDemoKit();
    const fs::path target = Root() / "templates";
    PlaceLauncherFiles();
    ui.userSession = [&] {
        ui.Press(Command::Next);
        ui.Type(target.string() + "/");
        ui.Press(Command::Next);
        ui.Press(Command::Next);
    };
    Dialog().Run();
    const std::optional<std::string> wizardMain = Text(MainConfig());
    const std::optional<std::string> wizardAlternate = Text(AlternateConfig());
    ASSERT_TRUE(wizardMain || wizardAlternate);
    EXPECT_NE((wizardMain ? *wizardMain : *wizardAlternate).find("ConfigurationTemplatesLocation=" + target.string() + "\n"),
              std::string::npos);

    PlaceLauncherFiles();
    ASSERT_EQ(RunToEnd({ZQ_DPK_PROGRAM, "install", KitFile().string(), (target / "x" / ".." / "").string(),
                        "--record"}),
              0);
    EXPECT_EQ(Text(MainConfig()), wizardMain);
    EXPECT_EQ(Text(AlternateConfig()), wizardAlternate);
}

INSTANTIATE_TEST_SUITE_P(
    LauncherFiles, SameRecordTest,
    ::testing::Values(LauncherFilesCase{"None", std::nullopt, std::nullopt},
                      LauncherFilesCase{"MainOnly", "Other=kept\nConfigurationTemplatesLocation=/t/a\n", std::nullopt},
                      LauncherFilesCase{"AlternateListsDirectories", std::nullopt,
                                        "ConfigurationTemplatesLocation=/t/b\n"},
                      LauncherFilesCase{"AlternateListsNone", std::nullopt, "Other=1\n"},
                      LauncherFilesCase{"Both", "ConfigurationTemplatesLocation=/t/a\n",
                                        "ConfigurationTemplatesLocation=/t/b\nOther=2\n"}),
    [](const ::testing::TestParamInfo<LauncherFilesCase>& filesCase) { return std::string(filesCase.param.name); });

}  // namespace
}  // namespace zqtest
