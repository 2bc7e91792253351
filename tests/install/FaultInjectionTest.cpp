// Every call a pass makes to the file layer is made to fail in turn; after
// each run the template directory must be either fully installed or exactly
// as it was, and no staging directory may be left behind.
#include "InstallTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace installtest {
namespace {
namespace fs = std::filesystem;


class FaultInjectionTest : public InstallTest {
protected:
    // An up-to-date file, an older one that is replaced, a new file in new
    // nested directories, a file larger than the copy buffer and an empty one.
    void PlaceOriginal() {
        fs::remove_all(Target());
        zqtest::WriteFile(Target() / "same.cf", "the user's");
        zqtest::SetMtime(Target() / "same.cf", kKitSeconds + 100);
        zqtest::WriteFile(Target() / "dir" / "old.cf", "old");
        zqtest::SetMtime(Target() / "dir" / "old.cf", kKitSeconds - 100);
    }

    std::unique_ptr<Kit> MakeKitForTheTree() {
        return KitOf({{"same.cf", "kit same", TimeOf(kKitSeconds)},
                      {"dir\\old.cf", "kit old", TimeOf(kKitSeconds)},
                      {"n\\e\\w.cf", "kit new", TimeOf(kKitSeconds)},
                      {"big.bin", std::string(2621440, 'b'), TimeOf(kKitSeconds)},
                      {"zero.cf", "", TimeOf(kKitSeconds)}});
    }
};

TEST_F(FaultInjectionTest, FailingAnyCallLosesNothingAndLeavesNothingBehind) {
    auto kit = MakeKitForTheTree();
    auto empty = KitOf({});
    PlaceOriginal();
    const Snapshot original = TakeSnapshot(Target());
    ASSERT_EQ(Install(*kit, Target()).state, 0u);
    const auto installed = Contents(Target());
    // A destination that cannot be opened or whose time cannot be read counts
    // as older, so the up-to-date file may be replaced as well.
    auto installedOverSame = installed;
    installedOverSame["same.cf"] = "kit same";

    int failures = 0;
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        PlaceOriginal();
        std::size_t calls = 0;
        Call failed = Call::Open;
        ScriptedFileSystem::SetScript([&](const CallInfo& call) {
            if (++calls != n) {
                return 0u;
            }
            failed = call.call;
            return std::uint32_t{files::kInvalidParameter};
        });

        const Report report = Install(*kit, Target());
        ScriptedFileSystem::SetScript({});

        if (calls < n) {
            break;  // the pass made fewer calls: every one of them has failed once
        }
        if (report.state != 0) {
            EXPECT_TRUE(StagingDirectories(Target()).empty());
            ++failures;
            EXPECT_LT(report.progress, 100);
            // The second line names what failed and gives the scripted code's reason.
            EXPECT_EQ(report.message.rfind(Message("IDS_INSTALL_ERROR") + "\n", 0), 0u) << report.message;
            const std::string reason = ": The system reported error 87.";
            EXPECT_TRUE(report.message.size() > reason.size() &&
                        report.message.compare(report.message.size() - reason.size(), reason.size(), reason) == 0)
                << report.message;
            EXPECT_EQ(TakeSnapshot(Target()), original) << "call kind " << static_cast<int>(failed);
        } else {
            // Closing, cutting and dating a written file are not checked: the
            // contents are complete all the same.
            EXPECT_EQ(report.progress, 100);
            auto contents = Contents(Target());
            std::erase_if(contents, [](const auto& entry) { return entry.first.rfind(".p8stp", 0) == 0; });
            EXPECT_TRUE(contents == installed || contents == installedOverSame)
                << "call kind " << static_cast<int>(failed) << ", same.cf: " << contents.at("same.cf");
            // A clean-up that failed after the commit is finished by the
            // next run, which changes nothing else.
            if (!StagingDirectories(Target()).empty()) {
                EXPECT_EQ(Install(*empty, Target()).state, 0u);
                EXPECT_TRUE(StagingDirectories(Target()).empty());
                EXPECT_EQ(Contents(Target()), contents);
            }
        }
    }
    EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace installtest
