// A pass killed right after each of its file operations in turn, in a child
// process that gets no chance to roll back; then the next run ends what it
// left: a recovery alone (in the process and as "dpk recover"), or the next
// installation (in the process and as "dpk install"). The template directory
// must afterwards be exactly as before the pass or exactly as after it, with
// no staging directory left.
#include "Child.h"
#include "InstallTestSupport.h"

#include "install/FileInstaller.h"
#include "install/Transaction.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace installtest {
namespace {
namespace fs = std::filesystem;


class CrashRecoveryTest : public InstallTest {
protected:
    // An up-to-date file, an older file and an older link that are replaced,
    // a new file in new nested directories, a file larger than the copy
    // buffer and an empty one.
    void PlaceOriginal() {
        fs::remove_all(Target());
        zqtest::WriteFile(Target() / "same.cf", "the user's");
        zqtest::SetMtime(Target() / "same.cf", kKitSeconds + 100);
        zqtest::WriteFile(Target() / "dir" / "old.cf", "old");
        zqtest::SetMtime(Target() / "dir" / "old.cf", kKitSeconds - 100);
        fs::create_symlink("dir/old.cf", Target() / "link.cf");
    }

    std::vector<KitFile> KitFiles() {
        return {{"same.cf", "kit same", TimeOf(kKitSeconds)},
                {"dir\\old.cf", "kit old", TimeOf(kKitSeconds)},
                {"link.cf", "kit link", TimeOf(kKitSeconds)},
                {"n\\e\\w.cf", "kit new", TimeOf(kKitSeconds)},
                {"big.bin", std::string(1500000, 'b'), TimeOf(kKitSeconds)},
                {"zero.cf", "", TimeOf(kKitSeconds)}};
    }
};

// Runs the pass into `target` in a child that is killed as it is about to
// make call `n` + 1, counting from the first call of kind `from` when one is
// given. True when the child was killed, false when the pass made fewer
// calls and ended by itself.
bool RunKilledAfter(Kit& kit, const fs::path& target, std::size_t n, std::optional<Call> from = {}) {
    std::size_t calls = 0;
    bool counting = !from;
    return KilledInChild([&] { Install(kit, target); },
                         [&](const CallInfo& call) {
                             counting = counting || call.call == *from;
                             return counting && ++calls > n;
                         });
}

// What a run of "dpk recover" does, with the real file layer.
install::RecoveryResult Recover(const fs::path& target) {
    HeldDirectory held;
    EXPECT_EQ(held.Acquire(target), 0u);
    return held.Recover();
}

enum class NextRun { Recovery, DpkRecover, Installation, DpkInstall };

TEST_F(CrashRecoveryTest, AKilledPassIsEndedExactlyByTheNextRun) {
    const fs::path kitPath = MakeKit(Scratch(), KitFiles());
    auto kit = LoadKit(kitPath);
    PlaceOriginal();
    ASSERT_EQ(Install(*kit, Target()).state, 0u);
    const Snapshot after = TakeSnapshot(Target());

    for (const NextRun next : {NextRun::Recovery, NextRun::DpkRecover, NextRun::Installation, NextRun::DpkInstall}) {
        std::size_t rolledBack = 0;
        std::size_t completed = 0;
        for (std::size_t n = 0;; ++n) {
            SCOPED_TRACE("next run " + std::to_string(static_cast<int>(next)) + ", killed after call " +
                         std::to_string(n));
            PlaceOriginal();
            const Snapshot before = TakeSnapshot(Target());
            if (!RunKilledAfter(*kit, Target(), n)) {
                break;
            }
            switch (next) {
            case NextRun::Recovery: {
                const install::RecoveryResult result = Recover(Target());
                EXPECT_EQ(result.code, 0u);
                // Before the journal and after the last clean-up step there
                // is no transaction to name.
                if (result.what == install::Recovered::RolledBack) {
                    EXPECT_EQ(TakeSnapshot(Target()), before);
                } else if (result.what == install::Recovered::Completed) {
                    EXPECT_EQ(TakeSnapshot(Target()), after);
                }
                break;
            }
            case NextRun::DpkRecover:
                EXPECT_EQ(zqtest::RunToEnd({ZQ_DPK_PROGRAM, "recover", Target().string()}), 0);
                break;
            case NextRun::Installation:
                ASSERT_EQ(Install(*kit, Target()).state, 0u);
                break;
            case NextRun::DpkInstall:
                EXPECT_EQ(zqtest::RunToEnd({ZQ_DPK_PROGRAM, "install", kitPath.string(), Target().string()}), 0);
                break;
            }
            const Snapshot now = TakeSnapshot(Target());
            if (next == NextRun::Installation || next == NextRun::DpkInstall) {
                EXPECT_EQ(now, after);
                continue;
            }
            EXPECT_TRUE(now == before || now == after);
            rolledBack += now == before ? 1u : 0u;
            completed += now == after ? 1u : 0u;
        }
        if (next == NextRun::Recovery) {
            // Both ends are reached: the crash points span the whole pass.
            EXPECT_GT(rolledBack, 20u);
            EXPECT_GT(completed, 2u);
        }
    }
}

// Runs a recovery of `target` in a child that is killed as it is about to
// make call `n` + 1. True when the child was killed.
bool RecoveryKilledAfter(const fs::path& target, std::size_t n) {
    std::size_t calls = 0;
    return KilledInChild(
        [&] {
            BasicHeldDirectory<ScriptedFileSystem> held;
            if (held.Acquire(target) == 0) {
                held.Recover();
            }
        },
        [&](const CallInfo&) { return ++calls > n; });
}

// A recovery is killed too, at every step, and the next one still ends the
// installation exactly: a pass killed in the middle of placing its files
// (it rolls back) and one killed after its commit record (it is finished).
TEST_F(CrashRecoveryTest, ARecoveryKilledAtAnyStepIsEndedByTheNext) {
    auto kit = KitOf(KitFiles());
    PlaceOriginal();
    ASSERT_EQ(Install(*kit, Target()).state, 0u);
    const Snapshot after = TakeSnapshot(Target());
    const std::string placed = (Target() / "n").string();
    for (const bool committed : {false, true}) {
        std::size_t recoveries = 0;
        for (std::size_t n = 0;; ++n) {
            SCOPED_TRACE(std::string(committed ? "committed" : "placing") + ", recovery killed after call " +
                         std::to_string(n));
            PlaceOriginal();
            const Snapshot before = TakeSnapshot(Target());
            // Killed as it discards the staging directory, or as it puts the
            // new directory n in place.
            ASSERT_TRUE(KilledInChild([&] { Install(*kit, Target()); },
                                      [&](const CallInfo& call) {
                                          return committed ? call.call == Call::RemoveTree
                                                           : call.call == Call::Move && call.destination == placed;
                                      }));
            const bool killed = RecoveryKilledAfter(Target(), n);
            const install::RecoveryResult result = Recover(Target());
            EXPECT_EQ(result.code, 0u);
            EXPECT_EQ(TakeSnapshot(Target()), committed ? after : before);
            EXPECT_TRUE(StagingDirectories(Target()).empty());
            if (!killed) {
                break;
            }
            ++recoveries;
        }
        EXPECT_GT(recoveries, 5u);
    }
}

TEST_F(CrashRecoveryTest, AKilledPassThatMadeTheTemplateDirectoryLeavesNoneBehind) {
    auto kit = KitOf({{"a\\b.cf", "b", TimeOf(kKitSeconds)}, {"c.cf", "c", TimeOf(kKitSeconds)}});
    const fs::path parent = Root() / "new";
    for (std::size_t n = 0;; ++n) {
        SCOPED_TRACE("killed after call " + std::to_string(n));
        fs::remove_all(parent);
        // From the journal's first flush on: before it, no record can say
        // what the pass made.
        if (!RunKilledAfter(*kit, parent / "templates", n, Call::Flush)) {
            break;
        }
        if (!fs::exists(parent / "templates")) {
            continue;
        }
        const install::RecoveryResult result = Recover(parent / "templates");
        EXPECT_EQ(result.code, 0u);
        if (result.what == install::Recovered::RolledBack) {
            EXPECT_FALSE(fs::exists(parent));
        } else {
            EXPECT_EQ(Contents(parent), (std::map<std::string, std::string>{{"templates", "<dir>"},
                                                                           {"templates/a", "<dir>"},
                                                                           {"templates/a/b.cf", "b"},
                                                                           {"templates/c.cf", "c"}}));
        }
    }
}

}  // namespace
}  // namespace installtest
