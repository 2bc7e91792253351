// Installations attacked through what a name can be made to mean: kit names
// that reach the staging directory or spell one file twice, a file a user
// saves at a name the journal announced, a template directory switched to
// another while the pass runs, links of other users and to other file
// systems, entries planted at staging names, another user's staging
// directory, a journal no pass could write, and installations into
// directories inside each other. Each case compares trees seen without
// following links, inside the template directory and wherever a case
// reaches outside it.
#include "InstallTestSupport.h"

#include "Child.h"
#include "FatImage.h"
#include "SmallTmpfs.h"
#include "TestUser.h"
#include "install/FileInstaller.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace installtest {
namespace {
namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 4242;

class FilesByIdentityTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        fs::create_directories(Target());
    }
    void Older(const fs::path& path, const std::string& bytes) {
        zqtest::WriteFile(path, bytes);
        zqtest::SetMtime(path, kKitSeconds - 100);
    }
    std::string At(const std::string& name) const { return (Target() / name).string(); }
    // Fails the pass as it puts `name` in place, after everything before it
    // is in place.
    void FailAt(const std::string& name) {
        const std::string path = At(name);
        ScriptedFileSystem::SetScript([path](const CallInfo& call) {
            return call.call == Call::Move && call.destination == path ? std::uint32_t{files::kNotFound} : 0u;
        });
    }
};

// A kit that names a staging directory could plant a journal there that a
// later recovery would follow: such a kit installs nothing, however it
// spells the name.
TEST_F(FilesByIdentityTest, KitNamesThatReachAStagingDirectoryAreRefusedBeforeAnythingIsWritten) {
    Older(Target() / "settings.cfg", "the user's settings");
    zqtest::WriteFile(Target() / "precious.txt", "the user's");
    const Snapshot before = TakeSnapshot(Target());
    for (const char* name : {"./.p8stp7/journal", ".\\.p8stp0\\files\\settings.cfg", "/.p8stp1/x", ".p8stp0"}) {
        SCOPED_TRACE(name);
        auto kit = KitOf({{"settings.cfg", "kit settings", TimeOf(kKitSeconds)},
                          {name, "N precious.txt", TimeOf(kKitSeconds)}});

        const Report report = Install(*kit, Target());

        EXPECT_EQ(report.state, files::kInvalidParameter);
        EXPECT_EQ(report.progress, 0);
        EXPECT_EQ(TakeSnapshot(Target()), before);
        HeldDirectory held;
        ASSERT_EQ(held.Acquire(Target()), 0u);
        EXPECT_EQ(held.Recover().what, install::Recovered::Nothing);
    }
}

struct Spellings {
    const char* first;
    const char* second;
    const char* file;  // where both land
};

class SpellingTest : public FilesByIdentityTest, public ::testing::WithParamInterface<Spellings> {};

// One file named twice is one file: one backup, the original, which the
// rollback puts back exactly (the very file: same inode and links).
TEST_P(SpellingTest, OneFileNamedTwiceIsMovedAsideOnceAndComesBackExactly) {
    const Spellings& c = GetParam();
    Older(Target() / c.file, "the original");
    fs::create_hard_link(Target() / c.file, Target() / "second-name");
    auto kit = KitOf({{c.first, "first", TimeOf(kKitSeconds)},
                      {c.second, "second", TimeOf(kKitSeconds)},
                      {"z.cf", "z", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    const auto identities = Identities(Target());
    FailAt("z.cf");

    EXPECT_EQ(Install(*kit, Target()).state, files::kNotFound);

    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_EQ(Identities(Target()), identities);
}

// Its last entry is the one installed, and the pass reports the file once.
TEST_P(SpellingTest, OneFileNamedTwiceGetsItsLastEntry) {
    const Spellings& c = GetParam();
    Older(Target() / c.file, "the original");
    auto kit = KitOf({{c.first, "first", TimeOf(kKitSeconds)}, {c.second, "second", TimeOf(kKitSeconds)}});
    Channel channel;
    channel.PostRequest(&*kit, Wide(Target().string()));
    Worker worker;
    worker.Start(&channel);
    worker.Wait();

    EXPECT_EQ(ReadReport(channel).state, 0u);
    EXPECT_EQ(zqtest::ReadFile(Target() / c.file), "second");
    std::vector<install::PassChange> changes;
    channel.ReadChanges(0, &changes);
    EXPECT_EQ(changes, (std::vector<install::PassChange>{{install::PassChange::Kind::Replaced, Wide(c.file)}}));
}

INSTANTIATE_TEST_SUITE_P(Names, SpellingTest,
                         ::testing::Values(Spellings{"x.cfg", "./x.cfg", "x.cfg"},
                                           Spellings{"sub/y.cfg", "sub//y.cfg", "sub/y.cfg"},
                                           Spellings{"\\z.cfg", "z.cfg", "z.cfg"},
                                           Spellings{"a\\.\\b.cfg", "/a/b.cfg/", "a/b.cfg"}),
                         [](const ::testing::TestParamInfo<Spellings>& param) {
                             return "Case" + std::to_string(param.index);
                         });

// On a file system that takes names differing only in letter case for one
// name (FAT), two kit entries that differ so are one file: a failure after
// them puts the original back under the very name it had, and without one
// the last entry is installed. (The FUSE driver keeps no times it is given
// across a rename, so names and contents are compared here, and the kit is
// newer than any time it gives.)
TEST_F(FilesByIdentityTest, NamesDifferingInCaseAreOneFileWhereTheFileSystemFoldsCase) {
    zqtest::FatImage fat(Root() / "fat.img", Root() / "fat", 16 << 20);
    ZQ_REQUIRE_MOUNT(fat);
    const fs::path target = Root() / "fat" / "templates";
    Older(target / "a.cfg", "the original");
    Older(target / "Sub" / "b.cfg", "original b");
    const files::FileTime time = TimeOf(4000000000);
    auto kit = KitOf({{"A.cfg", "upper", time},
                      {"a.cfg", "lower", time},
                      {"sub/B.cfg", "first b", time},
                      {"SUB/b.cfg", "last b", time},
                      {"new/c.cfg", "c", time},
                      {"NEW/d.cfg", "d", time},
                      {"z.cf", "z", time}});
    const auto before = Contents(target);
    const std::string last = (target / "z.cf").string();
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        return call.call == Call::Move && call.destination == last ? std::uint32_t{files::kNotFound} : 0u;
    });

    EXPECT_EQ(Install(*kit, target).state, files::kNotFound);

    EXPECT_EQ(Contents(target), before);
    ScriptedFileSystem::SetScript({});
    ASSERT_EQ(Install(*kit, target).state, 0u);
    EXPECT_EQ(Contents(target), (std::map<std::string, std::string>{{"Sub", "<dir>"},
                                                                   {"Sub/b.cfg", "last b"},
                                                                   {"a.cfg", "lower"},
                                                                   {"new", "<dir>"},
                                                                   {"new/c.cfg", "c"},
                                                                   {"new/d.cfg", "d"},
                                                                   {"z.cf", "z"}}));
}

// Joined to the template directory, a name with leading separators lies
// inside it.
TEST_F(FilesByIdentityTest, NamesWithLeadingSeparatorsInstallInsideTheDirectory) {
    auto kit = KitOf({{"\\a.txt", "a", TimeOf(kKitSeconds)},
                      {"/b/c.txt", "c", TimeOf(kKitSeconds)},
                      {"//d//e.txt", "e", TimeOf(kKitSeconds)}});
    zqtest::WriteFile(Root() / "outside.txt", "outside");
    const Snapshot root = TakeSnapshot(Root());

    ASSERT_EQ(Install(*kit, Target()).state, 0u);

    EXPECT_EQ(Contents(Target()), (std::map<std::string, std::string>{{"a.txt", "a"},
                                                                     {"b", "<dir>"},
                                                                     {"b/c.txt", "c"},
                                                                     {"d", "<dir>"},
                                                                     {"d/e.txt", "e"}}));
    Snapshot now = TakeSnapshot(Root());
    std::erase_if(now, [](const auto& entry) { return entry.first.rfind("templates/", 0) == 0; });
    Snapshot expected = root;
    std::erase_if(expected, [](const auto& entry) { return entry.first.rfind("templates/", 0) == 0; });
    EXPECT_EQ(now, expected);
}

// The journal announced a new file at z-notes.txt, but the pass was killed
// before it put one there; then the user saved a file of that name.
// Announcing a name is not making the file: the user's stays.
TEST_F(FilesByIdentityTest, AFileSavedAtAnAnnouncedNameSurvivesTheRecovery) {
    Older(Target() / "a.cf", "old a");
    const Snapshot before = TakeSnapshot(Target());
    auto kit = KitOf({{"a.cf", "kit a", TimeOf(kKitSeconds)}, {"z-notes.txt", "kit notes", TimeOf(kKitSeconds)}});
    // Killed just before it renames its new file to z-notes.txt.
    ASSERT_TRUE(KilledInChild([&] { Install(*kit, Target()); },
                              [&](const CallInfo& call) {
                                  return call.call == Call::Move && call.destination == At("z-notes.txt");
                              }));
    ASSERT_EQ(zqtest::ReadFile(Target() / "a.cf"), "kit a") << "the kill came after a.cf was replaced";
    zqtest::WriteFile(Target() / "z-notes.txt", "the user's notes");

    HeldDirectory held;
    ASSERT_EQ(held.Acquire(Target()), 0u);
    const install::RecoveryResult result = held.Recover();

    EXPECT_EQ(result.code, 0u);
    EXPECT_EQ(result.what, install::Recovered::RolledBack);
    Snapshot expected = before;
    expected["z-notes.txt"] = TakeSnapshot(Target())["z-notes.txt"];
    EXPECT_EQ(TakeSnapshot(Target()), expected);
    EXPECT_EQ(zqtest::ReadFile(Target() / "z-notes.txt"), "the user's notes");
}

// An installation into a directory and one into a directory inside it would
// each roll back over the other's files: while one runs, the other is
// refused, whichever came first; installations side by side go on.
TEST_F(FilesByIdentityTest, InstallationsIntoDirectoriesInsideEachOtherExcludeEachOther) {
    struct Case {
        const char* running;
        const char* second;
        std::uint32_t code;
    };
    for (const Case& c : {Case{"", "sub", files::kLocked}, Case{"sub", "", files::kLocked},
                          Case{"a", "b", 0u}}) {
        SCOPED_TRACE(std::string(c.running) + " then " + c.second);
        fs::remove_all(Target());
        const fs::path running = Target() / c.running;
        const fs::path second = Target() / c.second;
        fs::create_directories(running);
        fs::create_directories(second);
        Older(running / "x.cfg", "running's original");
        auto first = KitOf({{"x.cfg", "running's", TimeOf(kKitSeconds)}, {"y.cfg", "y", TimeOf(kKitSeconds)}});
        auto other = KitOf({{"o.cfg", "second's", TimeOf(kKitSeconds)}});
        const std::string held = (running / "y.cfg").string();
        Gate gate;
        ScriptedFileSystem::SetScript([&](const CallInfo& call) {
            if (call.call == Call::Move && call.destination == held) {
                gate.Arrive();
            }
            return 0u;
        });
        Channel channel;
        channel.PostRequest(&*first, Wide(running.string()));
        Worker worker;
        worker.Start(&channel);
        gate.AwaitArrival();

        const Report report = Install(*other, second);
        gate.Release();
        worker.Wait();
        ScriptedFileSystem::SetScript({});

        EXPECT_EQ(report.state, c.code);
        EXPECT_EQ(fs::exists(second / "o.cfg"), c.code == 0);
        EXPECT_EQ(ReadReport(channel).state, 0u);
        EXPECT_EQ(zqtest::ReadFile(running / "x.cfg"), "running's");
    }
}

// The template directory is a link, switched to another directory while the
// pass runs; then the pass fails. It worked on the directory it opened, and
// its rollback puts that one back; the other is never touched.
TEST_F(FilesByIdentityTest, ASwitchedTemplateLinkRedirectsNeitherThePassNorItsRollback) {
    const fs::path a = Root() / "a";
    const fs::path b = Root() / "b";
    fs::remove_all(Target());
    Older(a / "x.cfg", "a's x");
    zqtest::WriteFile(b / "keep.txt", "b's");
    fs::create_directory_symlink(a, Target());
    const Snapshot beforeA = TakeSnapshot(a);
    const Snapshot beforeB = TakeSnapshot(b);
    auto kit = KitOf({{"x.cfg", "kit x", TimeOf(kKitSeconds)}, {"y.cfg", "kit y", TimeOf(kKitSeconds)}});
    bool switched = false;
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        if (call.call == Call::Move && !switched) {
            switched = true;
            fs::remove(Target());
            fs::create_directory_symlink(b, Target());
        }
        const bool last = call.call == Call::Move && fs::path(call.destination).filename() == "y.cfg";
        return last ? std::uint32_t{files::kNotFound} : 0u;
    });

    const Report report = Install(*kit, Target());
    ScriptedFileSystem::SetScript({});

    EXPECT_EQ(report.state, files::kNotFound);
    EXPECT_TRUE(switched);
    EXPECT_EQ(TakeSnapshot(a), beforeA);
    EXPECT_EQ(TakeSnapshot(b), beforeB);
}

struct Owners {
    const char* name;
    uid_t link;
    uid_t directory;
    bool followed;
};

class LinkOwnerTest : public FilesByIdentityTest, public ::testing::WithParamInterface<Owners> {};

// The superuser installs into a user's template directory in which a link
// leads elsewhere: followed only when the link and the directory it leads
// to have one owner. Otherwise nothing is written anywhere, and the failure
// names the link.
TEST_P(LinkOwnerTest, ALinkIsFollowedOnlyWhereItAndItsDirectoryHaveOneOwner) {
    const Owners& c = GetParam();
    const fs::path elsewhere = Root() / "elsewhere";
    Older(elsewhere / "monthly.cfg", "elsewhere's report");
    ASSERT_EQ(chown(elsewhere.c_str(), c.directory, c.directory), 0);
    fs::create_directory_symlink(elsewhere, Target() / "reports");
    ASSERT_EQ(lchown((Target() / "reports").c_str(), c.link, c.link), 0);
    auto kit = KitOf({{"a.cfg", "kit a", TimeOf(kKitSeconds)}, {"reports/monthly.cfg", "kit", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    const Snapshot outside = TakeSnapshot(elsewhere);

    const Report report = Install(*kit, Target());

    if (c.followed) {
        EXPECT_EQ(report.state, 0u) << report.message;
        EXPECT_EQ(zqtest::ReadFile(elsewhere / "monthly.cfg"), "kit");
        return;
    }
    EXPECT_EQ(report.state, files::kLinkRefused);
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.message, FailureText(At("reports"), files::kLinkRefused));
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_EQ(TakeSnapshot(elsewhere), outside);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkOwnerTest,
                         ::testing::Values(Owners{"BothTheInstallers", 0, 0, true},
                                           Owners{"BothTheUsers", kOtherUid, kOtherUid, true},
                                           Owners{"UsersLinkToTheInstallersDirectory", kOtherUid, 0, false},
                                           Owners{"InstallersLinkToAUsersDirectory", 0, kOtherUid, false}),
                         [](const ::testing::TestParamInfo<Owners>& param) { return param.param.name; });

// A user other than the superuser follows only links to directories of
// their own, even where the link and the directory agree.
TEST_F(FilesByIdentityTest, AUserFollowsNoLinkToADirectoryOfAnother) {
    zqtest::TestUser user(Root() / "user-home");
    ZQ_REQUIRE_USER(user);
    ASSERT_EQ(chmod(Root().c_str(), 0755), 0);  // the way to the template directory
    const fs::path theirs = Root() / "theirs";
    const fs::path own = Root() / "own";
    fs::create_directories(theirs);
    fs::create_directories(own);
    fs::create_directory_symlink(theirs, Target() / "theirs");
    fs::create_directory_symlink(own, Target() / "own");
    for (const fs::path& path : {Target(), own, Target() / "own"}) {
        ASSERT_EQ(lchown(path.c_str(), user.Uid(), user.Gid()), 0);
    }
    ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);  // writable: only the rule keeps the user out
    auto toOwn = KitOf({{"own/a.cfg", "a", TimeOf(kKitSeconds)}});
    auto toTheirs = KitOf({{"theirs/b.cfg", "b", TimeOf(kKitSeconds)}});
    // In a child that is the user; its exit status is the pass's state cut
    // to 0 (success), 1 (a refused link) or 2.
    const auto installAsUser = [&](Kit& kit) {
        const pid_t child = fork();
        if (child == 0) {
            if (!user.BecomeInChild()) {
                _exit(3);
            }
            const std::uint32_t state = Install(kit, Target()).state;
            _exit(state == 0 ? 0 : state == files::kLinkRefused ? 1 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(installAsUser(*toOwn), 0);
    EXPECT_EQ(zqtest::ReadFile(own / "a.cfg"), "a");
    EXPECT_EQ(installAsUser(*toTheirs), 1);
    EXPECT_TRUE(fs::is_empty(theirs));
}

// A link to a directory on another file system: nothing there could be
// moved aside and put back by a rename, so the pass refuses it before it
// writes anything, naming the link.
TEST_F(FilesByIdentityTest, ALinkToAnotherFileSystemIsRefusedBeforeAnythingIsWritten) {
    zqtest::SmallTmpfs other(Root() / "other", 1 << 20);
    ZQ_REQUIRE_MOUNT(other);
    Older(Root() / "other" / "x" / "s.cfg", "on the other file system");
    fs::create_hard_link(Root() / "other" / "x" / "s.cfg", Root() / "other" / "x" / "hard");
    fs::create_directory_symlink(Root() / "other" / "x", Target() / "shared");
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds)}, {"shared/s.cfg", "kit s", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    const Snapshot elsewhere = TakeSnapshot(Root() / "other");
    const auto identities = Identities(Root() / "other");

    const Report report = Install(*kit, Target());

    EXPECT_EQ(report.state, files::kNotSameDevice);
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.message, FailureText(At("shared"), files::kNotSameDevice));
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_EQ(TakeSnapshot(Root() / "other"), elsewhere);
    EXPECT_EQ(Identities(Root() / "other"), identities);
}

// What stands at a staging name without being a directory is no staging
// directory: passed over, left as it is, and the installation goes on.
TEST_F(FilesByIdentityTest, EntriesAtStagingNamesThatAreNoDirectoriesArePassedOver) {
    fs::create_symlink(Root() / "nowhere", Target() / ".p8stp0");
    zqtest::WriteFile(Target() / ".p8stp1", "a file");
    ASSERT_EQ(mkfifo((Target() / ".p8stp2").c_str(), 0600), 0);
    fs::create_symlink(Root() / "elsewhere", Target() / ".p8stp3");
    fs::create_directories(Root() / "elsewhere");
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());

    ASSERT_EQ(Install(*kit, Target()).state, 0u);

    Snapshot expected = before;
    expected["a.cf"] = TakeSnapshot(Target())["a.cf"];
    EXPECT_EQ(TakeSnapshot(Target()), expected);
    EXPECT_TRUE(fs::is_empty(Root() / "elsewhere"));
    EXPECT_FALSE(fs::exists(Root() / "nowhere"));
}

// Another user's unfinished installation is theirs to end: this one stops
// before it changes anything, names that staging directory and says what
// to do; "dpk recover" says the same.
TEST_F(FilesByIdentityTest, AnotherUsersStagingDirectoryIsNamedAndLeftAsItIs) {
    zqtest::TestUser user(Root() / "user-home");
    ZQ_REQUIRE_USER(user);
    Older(Target() / "a.cf", "old a");
    zqtest::WriteFile(Target() / ".p8stp0" / "journal", "theirs");
    for (const fs::path& path : {Target() / ".p8stp0", Target() / ".p8stp0" / "journal"}) {
        ASSERT_EQ(chown(path.c_str(), user.Uid(), user.Gid()), 0);
    }
    auto kit = KitOf({{"a.cf", "kit a", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());

    const Report report = Install(*kit, Target());

    EXPECT_EQ(report.state, files::kAccessDenied);
    EXPECT_EQ(report.message, FailureText(At(".p8stp0/"), files::kAccessDenied));
    EXPECT_EQ(TakeSnapshot(Target()), before);
    zqtest::Child recover({"/bin/sh", "-c", "exec \"$0\" recover \"$1\" 2>&1", ZQ_DPK_PROGRAM, Target().string()});
    recover.Wait();
    EXPECT_EQ(recover.ExitStatus(), 1);
    EXPECT_NE(recover.Output().find(At(".p8stp0/") + " is an unfinished installation of another user"),
              std::string::npos)
        << recover.Output();
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

// A journal larger than any pass writes (here a sparse 20 GB file) is
// refused without being read; one that ends in zeros is read up to them.
TEST_F(FilesByIdentityTest, AJournalLargerThanAnyPassWritesIsRefusedUnread) {
    Older(Target() / "a.cf", "old a");
    const Snapshot before = TakeSnapshot(Target());
    const fs::path journal = Target() / ".p8stp0" / "journal";
    zqtest::WriteFile(journal, install::JournalHeader());
    ASSERT_EQ(truncate(journal.c_str(), 20000000000), 0);
    {
        HeldDirectory held;
        ASSERT_EQ(held.Acquire(Target()), 0u);
        const install::RecoveryResult result = held.Recover();
        EXPECT_EQ(result.code, files::kInvalidData);
        EXPECT_EQ(Narrow(result.stagingDir), At(".p8stp0/"));
    }
    EXPECT_EQ(fs::file_size(journal), 20000000000u) << "left as it is";
    Snapshot now = TakeSnapshot(Target(), {".p8stp0"});
    EXPECT_EQ(now, before);

    ASSERT_EQ(truncate(journal.c_str(), 100 << 20), 0);
    HeldDirectory held;
    ASSERT_EQ(held.Acquire(Target()), 0u);
    const install::RecoveryResult result = held.Recover();
    EXPECT_EQ(result.code, 0u);
    EXPECT_EQ(result.what, install::Recovered::Cleared);
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

}  // namespace
}  // namespace installtest
