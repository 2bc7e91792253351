// Installation passes over template directories set up as an attacker or a
// careless user would: links (relative, absolute, dangling, to a directory
// outside), FIFOs, unreadable files and names that look like patterns at the
// destinations, a file that appears between the check and the write, and a
// file system that fills up half-way. After a failure the tree is identical,
// seen without following links, and nothing outside it has changed.
#include "InstallTestSupport.h"

#include "SmallTmpfs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace installtest {
namespace {
namespace fs = std::filesystem;


class HostileTreeTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        fs::create_directories(Target());
        zqtest::WriteFile(Outside() / "precious", "outside");
        zqtest::WriteFile(Outside() / "inner/file", "outside inner");
    }
    fs::path Outside() const { return Root() / "outside"; }
    void Place(const std::string& name, const std::string& bytes, std::int64_t seconds) {
        zqtest::WriteFile(Target() / name, bytes);
        zqtest::SetMtime(Target() / name, seconds);
    }
    // A kit file that cannot be written: its parent is a regular file.
    KitFile Blocked() {
        Place("zz-blocker", "a file where a directory must go", kKitSeconds);
        return {"zz-blocker\\x.txt", "never written", TimeOf(kKitSeconds)};
    }
    // The pass failed after it had begun writing, and left the template
    // directory as `before` with no staging directory behind.
    void ExpectFailedHalfWayAndRolledBack(const Report& report, const Snapshot& before) {
        EXPECT_NE(report.state, 0u);
        EXPECT_GT(report.progress, 0);
        EXPECT_EQ(TakeSnapshot(Target()), before);
        EXPECT_TRUE(StagingDirectories(Target()).empty());
    }
};

struct HostileCase {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& outside)> plant;
    std::vector<std::string> kitNames;  // kit files among which the hostile entries stand
};

void OlderFile(const fs::path& path, const std::string& bytes) {
    zqtest::WriteFile(path, bytes);
    zqtest::SetMtime(path, kKitSeconds - 100);
}

// The links lead to older files: a link to a file as new as the kit's is
// left alone (below).
const HostileCase kHostileCases[] = {
    {"RelativeLink",
     [](const fs::path& t, const fs::path& o) {
         OlderFile(o / "precious", "outside");
         fs::create_symlink("../outside/precious", t / "a.cf");
     },
     {"a.cf"}},
    {"AbsoluteLink",
     [](const fs::path& t, const fs::path& o) {
         OlderFile(o / "precious", "outside");
         fs::create_symlink(o / "precious", t / "a.cf");
     },
     {"a.cf"}},
    {"DanglingLink", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "nowhere", t / "a.cf"); },
     {"a.cf"}},
    {"LinkToAnOutsideDirectory",
     [](const fs::path& t, const fs::path& o) { fs::create_directory_symlink(o / "inner", t / "d"); },
     {"d", "e\\f.cf"}},
    {"Fifo", [](const fs::path& t, const fs::path&) { mkfifo((t / "a.cf").c_str(), 0600); }, {"a.cf"}},
    {"UnreadableNewerFile",
     [](const fs::path& t, const fs::path&) {
         zqtest::WriteFile(t / "a.cf", "the user's, newer");
         chmod((t / "a.cf").c_str(), 0);
         zqtest::SetMtime(t / "a.cf", kKitSeconds + 100);
     },
     {"a.cf"}},
    {"PatternNames",
     [](const fs::path& t, const fs::path&) {
         OlderFile(t / "ab", "the user's ab");
         OlderFile(t / "a*", "the user's own a*");
         OlderFile(t / "q[x]", "the user's q[x]");
         OlderFile(t / "qx", "the user's qx");
     },
     {"a*", "a?", "q[x]", "[", "*"}},
    {"RelativeLinkAmongReplacedFiles",
     [](const fs::path& t, const fs::path&) {
         OlderFile(t / "sub/1.cf", "one");
         fs::create_symlink("1.cf", t / "sub/2.cf");
         OlderFile(t / "sub/3.cf", "three");
     },
     {"sub\\1.cf", "sub\\2.cf", "sub\\3.cf"}},
};

class HostileDestinationTest : public HostileTreeTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDestinationTest, AFailureAfterThemLeavesTheTreeIdentical) {
    const HostileCase& c = GetParam();
    c.plant(Target(), Outside());
    std::vector<KitFile> files;
    for (const std::string& name : c.kitNames) {
        files.push_back({name, "kit " + name, TimeOf(kKitSeconds)});
    }
    files.push_back(Blocked());
    auto kit = KitOf(files);
    const Snapshot before = TakeSnapshot(Target());
    const Snapshot outside = TakeSnapshot(Outside());

    const Report report = Install(*kit, Target());

    EXPECT_NE(report.state, 0u);
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_EQ(TakeSnapshot(Outside()), outside);
    EXPECT_TRUE(StagingDirectories(Target()).empty());
}

TEST_P(HostileDestinationTest, ASuccessWritesOnlyInsideTheTemplateDirectory) {
    const HostileCase& c = GetParam();
    c.plant(Target(), Outside());
    std::vector<KitFile> files;
    for (const std::string& name : c.kitNames) {
        files.push_back({name, "kit " + name, TimeOf(kKitSeconds)});
    }
    auto kit = KitOf(files);
    const Snapshot outside = TakeSnapshot(Outside());

    const Report report = Install(*kit, Target());

    EXPECT_EQ(report.state, 0u) << report.message;
    EXPECT_EQ(TakeSnapshot(Outside()), outside);
    for (const std::string& name : c.kitNames) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        struct stat status {};
        ASSERT_EQ(lstat((Target() / path).c_str(), &status), 0) << path;
        if (std::string(c.name) == "UnreadableNewerFile") {
            EXPECT_EQ(zqtest::ReadFile(Target() / path), "the user's, newer");
        } else {
            EXPECT_TRUE(S_ISREG(status.st_mode)) << path;
            EXPECT_EQ(zqtest::ReadFile(Target() / path), "kit " + name) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, HostileDestinationTest, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

// A link at a kit file's name that leads to a file as new as the kit's is
// how the user keeps that file: it stays, and so does the file.
TEST_F(HostileTreeTest, ALinkToAFileAsNewAsTheKitsIsLeftAlone) {
    zqtest::SetMtime(Outside() / "precious", kKitSeconds);
    fs::create_symlink("../outside/precious", Target() / "relative.cf");
    fs::create_symlink(Outside() / "precious", Target() / "absolute.cf");
    auto kit = KitOf({{"relative.cf", "kit", TimeOf(kKitSeconds)}, {"absolute.cf", "kit", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    const Snapshot outside = TakeSnapshot(Outside());

    EXPECT_EQ(Install(*kit, Target()).state, 0u);

    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_EQ(TakeSnapshot(Outside()), outside);
}

// Another process creates the destination between the pass's check and the
// rename that puts the kit's file there: the rename, which needs the name
// free, fails the pass, and that file is not the rollback's to remove.
TEST_F(HostileTreeTest, AFileCreatedBetweenCheckAndWriteFailsThePassAndSurvives) {
    Place("replaced.cf", "old", kKitSeconds - 100);
    auto kit = KitOf({{"replaced.cf", "kit replaced", TimeOf(kKitSeconds)},
                      {"raced.cf", "kit raced", TimeOf(kKitSeconds)},
                      {"later.cf", "kit later", TimeOf(kKitSeconds)}});
    const std::string raced = (Target() / "raced.cf").string();
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        if (call.call == Call::Move && call.destination == raced) {
            zqtest::WriteFile(raced, "another process's");
        }
        return 0u;
    });
    Snapshot expected = TakeSnapshot(Target());

    const Report report = Install(*kit, Target());
    ScriptedFileSystem::SetScript({});

    EXPECT_NE(report.state, 0u);
    EXPECT_EQ(zqtest::ReadFile(Target() / "raced.cf"), "another process's");
    expected["raced.cf"] = TakeSnapshot(Target())["raced.cf"];
    EXPECT_EQ(TakeSnapshot(Target()), expected);
    EXPECT_FALSE(fs::exists(Target() / "later.cf"));
}

// A link planted inside a directory the pass created, while the pass runs:
// the rollback neither follows nor removes it.
TEST_F(HostileTreeTest, ALinkPlantedInACreatedDirectoryIsNotFollowedByTheRollback) {
    auto kit = KitOf({{"made\\x.cf", "kit x", TimeOf(kKitSeconds)},
                      {"made\\y.cf", "kit y", TimeOf(kKitSeconds)},
                      {"z.cf", "kit z", TimeOf(kKitSeconds)}});
    const std::string second = (Target() / "made/y.cf").string();
    const std::string last = (Target() / "z.cf").string();
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        if (call.call == Call::Move && call.destination == second && !fs::exists(Target() / "made/planted")) {
            fs::create_directory_symlink(Outside() / "inner", Target() / "made/planted");
        }
        return call.call == Call::Move && call.destination == last ? std::uint32_t{files::kNotFound} : 0u;
    });
    const Snapshot before = TakeSnapshot(Target());
    const Snapshot outside = TakeSnapshot(Outside());

    const Report report = Install(*kit, Target());
    ScriptedFileSystem::SetScript({});

    // The directory the pass made stays only for what another process put
    // in it, which is not followed and not removed.
    EXPECT_NE(report.state, 0u);
    Snapshot expected = before;
    const Snapshot after = TakeSnapshot(Target());
    expected["made"] = after.at("made");
    expected["made/planted"] = after.at("made/planted");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(TakeSnapshot(Outside()), outside);
}

// The staging name is taken by anything that stands there, a dangling link
// included: one link planted by another user must not stop installations.
TEST_F(HostileTreeTest, AnyEntryAtAStagingNameIsSkipped) {
    fs::create_symlink(Root() / "nowhere", Tmp() / "p8stp0");
    mkfifo((Tmp() / "p8stp1").c_str(), 0600);
    Place("old.cf", "old", kKitSeconds - 100);
    auto kit = KitOf({{"old.cf", "kit", TimeOf(kKitSeconds)}, Blocked()});
    const Snapshot before = TakeSnapshot(Target());
    const Snapshot tmp = TakeSnapshot(Tmp());

    EXPECT_NE(Install(*kit, Target()).state, 0u);
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_EQ(TakeSnapshot(Tmp()), tmp);
    EXPECT_FALSE(fs::exists(Root() / "nowhere"));
}

// A full file system half-way through: the writes fail, and the rollback
// is exact all the same (backups come back by rename, with no room needed).
TEST_F(HostileTreeTest, AFullTemplateFileSystemRollsBackExactly) {
    zqtest::SmallTmpfs small(Target(), 512 * 1024);
    ZQ_REQUIRE_MOUNT(small);
    Place("old.cf", std::string(50000, 'o'), kKitSeconds - 100);
    fs::create_symlink("old.cf", Target() / "link.cf");
    auto kit = KitOf({{"old.cf", std::string(100000, 'k'), TimeOf(kKitSeconds) + 1234567},
                      {"link.cf", "kit link", TimeOf(kKitSeconds)},
                      {"new\\one.bin", std::string(150000, '1'), TimeOf(kKitSeconds)},
                      {"new\\two.bin", std::string(150000, '2'), TimeOf(kKitSeconds)},
                      {"three.bin", std::string(300000, '3'), TimeOf(kKitSeconds)}});
    zqtest::FillUp(Target(), "filler", 350 * 1024);
    const Snapshot before = TakeSnapshot(Target());

    const Report report = Install(*kit, Target());

    ExpectFailedHalfWayAndRolledBack(report, before);
}

}  // namespace
}  // namespace installtest
