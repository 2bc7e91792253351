#include "cocoa/CocoaCompat.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zqtest {
namespace {

TEST(PlatformMacosTest, FixedFactsOfTheMacosProgram) {
    EXPECT_STREQ(platform::DefaultTempDirectory(), "/var/tmp/");
    EXPECT_STREQ(platform::DocumentOpener(), "open");
    EXPECT_TRUE(platform::KitBesideBundle());
}

TEST(PlatformMacosTest, ProgramPathNamesThisTestProgram) {
    const std::string path = platform::ProgramPath().c_str();
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical("/proc/self/exe"));
}

// The stand-in keeps proc_pidpath's contract: a cut path would be taken for
// the program's directory, so a buffer too small is a failure.
TEST(PlatformMacosTest, ProcessPathRefusesOtherProcessesAndShortBuffers) {
    char buffer[4096] = {};
    EXPECT_GT(cocoaui::compat::ProcessPath(getpid(), buffer, sizeof buffer), 0);
    EXPECT_LE(cocoaui::compat::ProcessPath(getppid(), buffer, sizeof buffer), 0);
    char small[8] = {};
    EXPECT_LE(cocoaui::compat::ProcessPath(getpid(), small, sizeof small), 0);
}

// Sets LANG (or unsets it for nullopt) for the life of the object.
class LangSetting {
public:
    explicit LangSetting(std::optional<std::string> value) {
        if (const char* old = std::getenv("LANG")) {
            old_ = old;
        }
        if (value) {
            setenv("LANG", value->c_str(), 1);
        } else {
            unsetenv("LANG");
        }
    }
    ~LangSetting() {
        if (old_) {
            setenv("LANG", old_->c_str(), 1);
        } else {
            unsetenv("LANG");
        }
    }

private:
    std::optional<std::string> old_;
};

TEST(UserLocaleTest, UnsetLangIsSetFromTheLocale) {
    const LangSetting lang(std::nullopt);
    const std::string name = platform::UserLocaleName().c_str();
    ASSERT_FALSE(name.empty());
    ASSERT_NE(std::getenv("LANG"), nullptr);
    EXPECT_EQ(std::getenv("LANG"), name + ".UTF-8");
}

TEST(UserLocaleTest, SetLangIsKept) {
    const LangSetting lang("de_DE.UTF-8");
    EXPECT_FALSE(platform::UserLocaleName().empty());
    EXPECT_STREQ(std::getenv("LANG"), "de_DE.UTF-8");
}

// GNUstep takes its locale from LANG, so an empty LANG leaves it without a
// name; LANG must not become a bare encoding then.
TEST(UserLocaleTest, EmptyLangTakesTheLocaleNameWhenThereIsOne) {
    const LangSetting lang("");
    const std::string name = platform::UserLocaleName().c_str();
    ASSERT_NE(std::getenv("LANG"), nullptr);
    EXPECT_EQ(std::getenv("LANG"), name.empty() ? std::string() : name + ".UTF-8");
}

}  // namespace
}  // namespace zqtest
