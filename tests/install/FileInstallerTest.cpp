// Installation passes over real kits into real directories, on the real
// worker thread.
#include "InstallTestSupport.h"

#include "install/FileInstaller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace installtest {
namespace {
namespace fs = std::filesystem;


// Fixture for passes into Target(): helpers take names relative to it, and At() gives the full
// path string in the same form the logged calls carry in `path` and `destination`, so the two can
// be compared directly.
class FileInstallerTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        // Each test starts with an existing, empty template directory; tests that need it missing
        // or changed remove it themselves before planting files.
        fs::create_directories(Target());
    }

    // A file in the template directory with a modification time in seconds.
    void Place(const std::string& name, const std::string& bytes, std::int64_t seconds) {
        zqtest::WriteFile(Target() / name, bytes);
        // The time is set after the write, because the write itself would move the modification
        // time to now.
        zqtest::SetMtime(Target() / name, seconds);
    }
    std::string At(const std::string& name) const { return (Target() / name).string(); }
    std::string Read(const std::string& name) const { return zqtest::ReadFile(Target() / name); }
    std::int64_t Mtime(const std::string& name) const { return zqtest::GetMtime(Target() / name); }

    // A successful pass reports state 0, progress 100 and the finish message, and it leaves no
    // staging directory behind, even for a kit with no files.
    void ExpectSuccess(const Report& report) const {
        EXPECT_EQ(report.state, 0u);
        EXPECT_EQ(report.progress, 100);
        EXPECT_EQ(report.message, Message("IDS_INSTALL_FINISH"));
        EXPECT_TRUE(StagingDirectories(Target()).empty());
    }

    // A kit file that cannot be written: its parent in the template directory
    // is a regular file.
    KitFile Blocked() {
        // The pass fails on this entry with files::kNotADirectory, as the five-file test shows.
        // The blocker is planted before any test takes its snapshot, so it belongs to the state a
        // rollback must restore.
        Place("blocker", "a file where a directory must go", kKitSeconds);
        return {"blocker\\x.txt", "never written", TimeOf(kKitSeconds)};
    }
};

TEST_F(FileInstallerTest, DestinationAsNewAsTheKitIsLeftAlone) {
    struct Case {
        const char* what;
        std::int64_t seconds;
    };
    // Both an equal and a later destination time must count as up to date.
    for (const Case& c : {Case{"same time", kKitSeconds}, Case{"later time", kKitSeconds + 60}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Target());
        Place("sub/keep.txt", "the user's own", c.seconds);
        auto kit = KitOf({{"sub\\keep.txt", "from the kit", TimeOf(kKitSeconds)},
                          {"new.txt", "new", TimeOf(kKitSeconds)}});
        CallLog log;
        // The recorder logs every file-layer call and lets each one through, so the checks below
        // can tell what the pass touched.
        ScriptedFileSystem::SetScript(log.Recorder());

        ExpectSuccess(Install(*kit, Target()));

        EXPECT_EQ(Read("sub/keep.txt"), "the user's own");
        EXPECT_EQ(Mtime("sub/keep.txt"), c.seconds);
        // The user's file is neither written nor moved aside, and nothing is moved onto it or onto
        // its directory `sub`: an up-to-date file causes no staging at all.
        EXPECT_FALSE(log.Wrote(At("sub/keep.txt")));
        EXPECT_FALSE(log.Saw(Call::Move, At("sub/keep.txt")));
        EXPECT_FALSE(log.MovedTo(At("sub/keep.txt")));
        EXPECT_FALSE(log.MovedTo(At("sub")));
        EXPECT_EQ(Read("new.txt"), "new");
        // Cleared inside the loop so the next case starts with a fresh log.
        ScriptedFileSystem::SetScript({});
    }
}

TEST_F(FileInstallerTest, OlderDestinationIsReplacedAndItsBackupDiscarded) {
    Place("old.txt", "old contents", kKitSeconds - 3600);
    auto kit = KitOf({{"old.txt", "kit contents", TimeOf(kKitSeconds)}});

    ExpectSuccess(Install(*kit, Target()));

    EXPECT_EQ(Read("old.txt"), "kit contents");
    // The replaced file carries the kit's time, not the time of the copy.
    EXPECT_EQ(Mtime("old.txt"), kKitSeconds);
}

TEST_F(FileInstallerTest, OlderDestinationComesBackAfterALaterFailure) {
    Place("old.txt", "old contents", kKitSeconds - 3600);
    // Blocked() comes second, so its failure happens after old.txt has already been replaced.
    auto kit = KitOf({{"old.txt", "kit contents", TimeOf(kKitSeconds)}, Blocked()});
    const Snapshot before = TakeSnapshot(Target());

    const Report report = Install(*kit, Target());

    EXPECT_NE(report.state, 0u);
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_EQ(Read("old.txt"), "old contents");
    // Both the contents and the modification time come back.
    EXPECT_EQ(Mtime("old.txt"), kKitSeconds - 3600);
    EXPECT_TRUE(StagingDirectories(Target()).empty());
}

// Each file's contents are copied after one seek, asking for no more than
// the file still needs: by the system where it can copy between the two
// files, else through the copy buffer.
TEST_F(FileInstallerTest, CopyTakesOnlyWhatEachFileNeedsAfterOneSeek) {
    const std::string big(2621440, 'b');
    struct Case {
        const char* what;
        std::uint32_t systemCopy;  // what the system's copy answers: 0 or "not supported"
        std::vector<std::uint32_t> reads;
        std::vector<std::uint32_t> firstCopies;
    };
    // big.bin is 2621440 bytes, which is 1048576 + 1048576 + 524288, so the buffered case reads in
    // pieces of at most 1048576 and then reads the 3 bytes of small.cf. In both cases the copy
    // that follows each seek asks for the whole file, 2621440 and then 3.
    const Case cases[] = {
        {"copied by the system", 0, {}, {2621440, 3}},
        {"through the copy buffer", files::kNotSupported, {1048576, 1048576, 524288, 3}, {2621440, 3}},
    };
    auto kit = KitOf({{"big.bin", big, TimeOf(kKitSeconds)}, {"small.cf", "abc", TimeOf(kKitSeconds)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Target());
        CallLog log;
        ScriptedFileSystem::SetScript(log.Recorder([&](const CallInfo& call) {
            // Answering "not supported" to every system copy forces the buffered path; answering 0
            // lets the system copy succeed.
            return call.call == Call::CopyRange ? c.systemCopy : 0u;
        }));

        ExpectSuccess(Install(*kit, Target()));

        std::vector<std::uint32_t> reads;
        std::vector<std::uint32_t> firstCopies;
        bool afterSeek = false;
        // afterSeek records whether the previous call was a seek, so firstCopies collects only the
        // copy made directly after each file's seek.
        for (const CallInfo& call : log.Calls()) {
            if (call.call == Call::Read) {
                reads.push_back(call.count);
            }
            if (call.call == Call::CopyRange && afterSeek) {
                firstCopies.push_back(call.count);
            }
            afterSeek = call.call == Call::Seek;
        }
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(firstCopies, c.firstCopies);
        // One seek per kit file: two files, two seeks.
        EXPECT_EQ(log.Count(Call::Seek), 2u);
        EXPECT_EQ(Read("big.bin"), big);
        EXPECT_EQ(Read("small.cf"), "abc");
    }
}

TEST_F(FileInstallerTest, ExtractedFileHoldsExactlyTheKitBytesAndTime) {
    struct Case {
        const char* what;
        std::string kitBytes;
        files::FileTime time;
    };
    const Case cases[] = {
        {"new file", "kit bytes", TimeOf(kKitSeconds)},
        {"empty file", "", TimeOf(kKitSeconds)},
        {"time with a fraction of a second", "x", TimeOf(kKitSeconds) + 1234567},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Target());
        auto kit = KitOf({{"x.cf", c.kitBytes, c.time}});
        fs::create_directories(Target());

        files::Handle out = files::kNoHandle;
        // The destination is created new and handed to ExtractFile directly, so this case tests
        // extraction without the pass around it.
        ASSERT_EQ(files::FileSystem::Open(Wide(At("x.cf")), files::kGenericWrite, 0, files::kCreateNew, &out,
                                          files::kAttributeNormal),
                  0u);
        EXPECT_EQ(kit->ExtractFile(0, out), 0u);
        files::FileSystem::Close(out);

        EXPECT_EQ(Read("x.cf"), c.kitBytes);
        // FileTime counts units of 100 ns from TimeOf(0), hence the factor 100. With the fraction
        // 1234567, for example, the expected mtime is kKitSeconds seconds plus 123456700 ns.
        EXPECT_EQ(TakeSnapshot(Target())["x.cf"].mtimeNs, static_cast<std::int64_t>(c.time - TimeOf(0)) * 100);
    }
}

TEST_F(FileInstallerTest, BackslashNamesLandInSubdirectories) {
    // Both a backslash and a forward slash in a kit name become a directory level.
    auto kit = KitOf({{"d\\e\\f.cf", "deep", TimeOf(kKitSeconds)}, {"g/h.cf", "slash", TimeOf(kKitSeconds)}});

    ExpectSuccess(Install(*kit, Target()));

    EXPECT_EQ(Contents(Target()), (std::map<std::string, std::string>{
                                      {"d", "<dir>"}, {"d/e", "<dir>"}, {"d/e/f.cf", "deep"},
                                      {"g", "<dir>"}, {"g/h.cf", "slash"}}));
}

TEST_F(FileInstallerTest, StagingLivesBesideTheTemplatesNotInTheTemporaryDirectory) {
    // A directory with the same base name in the temporary directory must stay untouched.
    zqtest::WriteFile(Tmp() / "p8stp0" / "someone-elses", "keep");
    Place("old.txt", "old", kKitSeconds - 10);
    auto kit = KitOf({{"old.txt", "new", TimeOf(kKitSeconds)}});
    CallLog log;
    ScriptedFileSystem::SetScript(log.Recorder());

    ExpectSuccess(Install(*kit, Target()));

    // The staging directory is the dot-prefixed name made inside the template directory itself.
    EXPECT_TRUE(log.Saw(Call::MakeDirectory, At(".p8stp0")));
    EXPECT_TRUE(log.Saw(Call::Move, At("old.txt")));
    // The old file goes into the staging directory, and the new one comes
    // from there: every move is a rename inside the template directory.
    for (const CallInfo& call : log.Calls()) {
        if (call.call == Call::Move) {
            const bool aside = call.path == At("old.txt") && call.destination.rfind(At(".p8stp0/"), 0) == 0;
            const bool placed = call.path.rfind(At(".p8stp0/"), 0) == 0 && call.destination == At("old.txt");
            EXPECT_TRUE(aside || placed) << call.path << " -> " << call.destination;
        }
    }
    // One directory made in all: the staging directory, and no second one anywhere.
    EXPECT_EQ(log.Count(Call::MakeDirectory), 1u);
    EXPECT_EQ(zqtest::ReadFile(Tmp() / "p8stp0" / "someone-elses"), "keep");
    EXPECT_EQ(Read("old.txt"), "new");
}

TEST_F(FileInstallerTest, StagingNameTakenByAnotherProcessFirstIsSkipped) {
    // The name the pass tries first for its staging directory.
    const fs::path contested = Target() / ".p8stp0";
    Place("old.txt", "old", kKitSeconds - 10);
    auto kit = KitOf({{"old.txt", "new", TimeOf(kKitSeconds)}, {"z.txt", "z", TimeOf(kKitSeconds)}});
    CallLog log;
    // Another process takes the name just before the pass makes it; the pass
    // then fails as late as it can, at its last file.
    ScriptedFileSystem::SetScript(log.Recorder([&](const CallInfo& call) {
        // The script runs as the pass asks for the directory, so writing a file here makes .p8stp0
        // exist before the pass can create it.
        if (call.call == Call::MakeDirectory && call.path == contested.string()) {
            zqtest::WriteFile(contested / "theirs", "theirs");
        }
        return call.call == Call::Move && call.destination == At("z.txt") ? std::uint32_t{files::kNotFound} : 0u;
    }));

    EXPECT_EQ(Install(*kit, Target()).state, files::kNotFound);

    // Finding its first name taken, the pass moves on to the next number.
    EXPECT_TRUE(log.Saw(Call::MakeDirectory, At(".p8stp1")));
    EXPECT_TRUE(log.Saw(Call::Move, At("old.txt")));
    EXPECT_EQ(zqtest::ReadFile(contested / "theirs"), "theirs");
    // After the rollback only the other process's directory remains: the pass removed its own
    // .p8stp1 and left .p8stp0 and its file alone.
    EXPECT_EQ(StagingDirectories(Target()), std::vector<std::string>{".p8stp0"});
    EXPECT_EQ(Read("old.txt"), "old");
    EXPECT_FALSE(fs::exists(Target() / "z.txt"));
}

TEST_F(FileInstallerTest, MissingTemplateDirectoryIsMadeAndGoesAgainOnRollback) {
    fs::remove_all(Target());
    // Target() is absent, so the pass must create Target(), a and b before it can stage inside b.
    const fs::path deep = Target() / "a" / "b";
    CallLog log;
    ScriptedFileSystem::SetScript(log.Recorder([&](const CallInfo& call) {
        return call.call == Call::Move && call.destination == (deep / "y.txt").string() ? std::uint32_t{files::kNotFound}
                                                                                        : 0u;
    }));
    auto failing = KitOf({{"x.txt", "x", TimeOf(kKitSeconds)}, {"y.txt", "y", TimeOf(kKitSeconds)}});

    EXPECT_EQ(Install(*failing, deep).state, files::kNotFound);

    EXPECT_TRUE(log.Saw(Call::MakeDirectory, (deep / ".p8stp0").string()));
    // symlink_status checks that no entry at all is left, so every directory level the pass
    // created was removed, up to and including Target().
    EXPECT_FALSE(fs::exists(fs::symlink_status(Target())));
    ScriptedFileSystem::SetScript({});
    // The same kit without the script succeeds and builds the whole chain again.
    ExpectSuccess(Install(*failing, deep));
    EXPECT_EQ(Contents(Target()), (std::map<std::string, std::string>{
                                      {"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/x.txt", "x"}, {"a/b/y.txt", "y"}}));
}

TEST_F(FileInstallerTest, NestedDirectoriesOfAFailedPassAreRemoved) {
    // z.txt is placed after the nested file, so its scripted failure comes after all three new
    // directory levels exist.
    auto kit = KitOf({{"a\\b\\c\\f.txt", "deep", TimeOf(kKitSeconds)}, {"z.txt", "z", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    CallLog log;
    ScriptedFileSystem::SetScript(log.Recorder([&](const CallInfo& call) {
        return call.call == Call::Move && call.destination == At("z.txt") ? std::uint32_t{files::kNotFound} : 0u;
    }));

    EXPECT_EQ(Install(*kit, Target()).state, files::kNotFound);

    for (const char* level : {"a", "a/b", "a/b/c", "a/b/c/f.txt"}) {
        // Each new level and the file are moved into place rather than created where they end up,
        // and all of them are gone after the rollback.
        EXPECT_TRUE(log.MovedTo(At(level))) << level;
    }
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

TEST_F(FileInstallerTest, KitWithoutFilesPostsTheFinalReportAtOnce) {
    Place("mine.txt", "mine", kKitSeconds);
    const Snapshot before = TakeSnapshot(Target());
    auto kit = KitOf({});

    ExpectSuccess(Install(*kit, Target()));

    EXPECT_EQ(TakeSnapshot(Target()), before);
}

TEST_F(FileInstallerTest, ZeroSizeFileIsCreatedEmptyWithTheKitTime) {
    auto kit = KitOf({{"empty.cf", "", TimeOf(kKitSeconds)}});

    ExpectSuccess(Install(*kit, Target()));

    EXPECT_EQ(Read("empty.cf"), "");
    EXPECT_EQ(Mtime("empty.cf"), kKitSeconds);
}

TEST_F(FileInstallerTest, SecondInstallWritesNothingEvenForTimesWithAFractionOfASecond) {
    auto kit = KitOf({{"whole.cf", "whole", TimeOf(kKitSeconds)},
                      {"fraction.cf", "fraction", TimeOf(kKitSeconds) + 5000000},
                      {"dir\\inner.cf", "inner", TimeOf(kKitSeconds - 7)}});
    ExpectSuccess(Install(*kit, Target()));
    const Snapshot first = TakeSnapshot(Target());
    CallLog log;
    ScriptedFileSystem::SetScript(log.Recorder());

    ExpectSuccess(Install(*kit, Target()));

    EXPECT_FALSE(log.Wrote(At("whole.cf")));
    EXPECT_FALSE(log.Wrote(At("dir/inner.cf")));
    EXPECT_FALSE(log.Wrote(At("fraction.cf")));
    EXPECT_FALSE(log.Saw(Call::MakeDirectory, At("dir")));
    EXPECT_EQ(log.Count(Call::Move), 0u);
    EXPECT_EQ(TakeSnapshot(Target()), first);
}

TEST_F(FileInstallerTest, FailureOnTheThirdOfFiveFilesLeavesTheDirectoryAsItWas) {
    Place("two.txt", "old two", kKitSeconds - 100);
    Place("sub/keep.txt", "kept", kKitSeconds + 100);
    const KitFile third = Blocked();
    auto kit = KitOf({{"one.txt", "one", TimeOf(kKitSeconds)},
                      {"two.txt", "two", TimeOf(kKitSeconds)},
                      third,
                      {"four.txt", "four", TimeOf(kKitSeconds)},
                      {"sub\\five.txt", "five", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    CallLog log;
    ScriptedFileSystem::SetScript(log.Recorder());

    const Report report = Install(*kit, Target());

    // No directory can be made below a regular file.
    EXPECT_EQ(report.state, files::kNotADirectory);
    EXPECT_EQ(report.message, "Installation error\n" + At("blocker/x.txt") + ": A file stands where a folder must be.");
    // 40 matches two of the five files done when the third one failed.
    EXPECT_EQ(report.progress, 40);
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_TRUE(StagingDirectories(Target()).empty());
    // The pass stops at the first failure: the fourth file is never opened.
    EXPECT_FALSE(log.Saw(Call::Open, At("four.txt")));
}

TEST_F(FileInstallerTest, EmptyTemplateDirectoryFailsBeforeAnythingIsWritten) {
    auto kit = KitOf({{"one.txt", "one", TimeOf(kKitSeconds)}});
    CallLog log;
    ScriptedFileSystem::SetScript(log.Recorder());

    const Report report = Install(*kit, stdx::ustring());

    EXPECT_EQ(report.state, files::kInvalidParameter);
    EXPECT_EQ(report.progress, 0);
    EXPECT_EQ(report.message, "Installation error\nThe system reported error 87.") << "no file to name";
    // An empty target is refused before any file-layer call, so the message has no file to name
    // and gives only the reason.
    EXPECT_TRUE(log.Calls().empty());
    EXPECT_TRUE(StagingDirectories(Target()).empty());
}

// A forgiving conversion would cut the name at the surrogate and install
// into another directory.
TEST_F(FileInstallerTest, DestinationThatCannotBeRepresentedFailsBeforeAnythingIsWritten) {
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds)}, {"b.cf", "b", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    CallLog log;
    ScriptedFileSystem::SetScript(log.Recorder());

    // 0xD800 is a lone UTF-16 surrogate with no pair, so the name has no UTF-8 form.
    const Report report = Install(*kit, Wide(Target().string()) + u"/x\xD800y/");

    EXPECT_EQ(report.state, files::kInvalidParameter);
    EXPECT_EQ(report.progress, 0);
    // The message names the path only up to the part before the surrogate, so only that prefix is
    // compared.
    EXPECT_EQ(report.message.rfind(Message("IDS_INSTALL_ERROR") + "\n" + Target().string() + "/x", 0), 0u)
        << report.message;
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_TRUE(StagingDirectories(Target()).empty());
    EXPECT_EQ(log.Count(Call::MakeDirectory), 0u);
    EXPECT_EQ(log.Count(Call::Open), 0u);
}

TEST_F(FileInstallerTest, KitDataEndingBeforeTheFileSizeFailsThePass) {
    // The system's copy and the copy buffer each meet the end of the data.
    auto kit = KitOf({{"old.txt", "new", TimeOf(kKitSeconds)}, {"last.txt", "last", TimeOf(kKitSeconds)}});
    // The inflated copy lost its end after loading.
    kit->files.back().dataSize += 100;
    // The kit is built once and reused; each round restores the directory and picks the copy path:
    // 0 lets the system copy run, kNotSupported forces the copy buffer.
    for (const std::uint32_t systemCopy : {0u, std::uint32_t{files::kNotSupported}}) {
        SCOPED_TRACE(systemCopy);
        fs::remove_all(Target());
        Place("old.txt", "old", kKitSeconds - 100);
        const Snapshot before = TakeSnapshot(Target());
        ScriptedFileSystem::SetScript(
            [&](const CallInfo& call) { return call.call == Call::CopyRange ? systemCopy : 0u; });

        const Report report = Install(*kit, Target());

        EXPECT_EQ(report.state, kit::kDamagedKit);
        // 50 is one of the two files done; the second one is the damaged entry.
        EXPECT_EQ(report.progress, 50);
        EXPECT_EQ(TakeSnapshot(Target()), before);
    }
}

TEST_F(FileInstallerTest, FailedCopyFailsThePassWithItsCode) {
    Place("two.txt", "old two", kKitSeconds - 100);
    auto kit = KitOf({{"one.txt", "one", TimeOf(kKitSeconds)}, {"two.txt", "two", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    int copies = 0;
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        // Thanks to &&, copies counts only CopyRange calls, so the copy for two.txt fails and the
        // copy for one.txt goes through.
        return call.call == Call::CopyRange && ++copies == 2 ? std::uint32_t{files::kNotFound} : 0u;
    });

    const Report report = Install(*kit, Target());

    EXPECT_EQ(report.state, files::kNotFound);
    EXPECT_EQ(report.progress, 50);
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_TRUE(StagingDirectories(Target()).empty());
}

TEST_F(FileInstallerTest, DirectoryInThePlaceOfAKitFileFailsThePass) {
    // The directory's own time, older or newer than the kit, does not matter: a directory where
    // the kit has a file fails the pass either way.
    for (const std::int64_t seconds : {kKitSeconds - 100, kKitSeconds + 100}) {
        SCOPED_TRACE(seconds);
        fs::remove_all(Target());
        Place("conf.cf/user.txt", "inside", kKitSeconds);
        zqtest::SetMtime(Target() / "conf.cf", seconds);
        auto kit = KitOf({{"conf.cf", "a file", TimeOf(kKitSeconds)}});
        const Snapshot before = TakeSnapshot(Target());

        const Report report = Install(*kit, Target());

        EXPECT_EQ(report.state, files::kInvalidParameter);
        EXPECT_EQ(TakeSnapshot(Target()), before);
        EXPECT_TRUE(StagingDirectories(Target()).empty());
    }
}

TEST_F(FileInstallerTest, DestinationWhoseTimeCannotBeReadCountsAsOlder) {
    Place("newer.txt", "the user's", kKitSeconds + 100);
    auto kit = KitOf({{"newer.txt", "kit", TimeOf(kKitSeconds)}});
    bool refused = false;
    const std::string newer = At("newer.txt");
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        // Only the first time query on newer.txt fails; `refused` lets every later query through.
        if (call.call != Call::QueryEntry || call.path != newer || refused) {
            return 0u;
        }
        refused = true;
        return std::uint32_t{files::kInvalidParameter};
    });

    ExpectSuccess(Install(*kit, Target()));

    // Although the file on disk is 100 seconds newer than the kit, the failed query made the pass
    // replace it.
    EXPECT_EQ(Read("newer.txt"), "kit");
}

TEST_F(FileInstallerTest, KitNamingAFileTwiceStillRollsBackToTheOriginal) {
    Place("twice.txt", "original", kKitSeconds - 100);
    // The second entry for the same name is newer still, so the pass also replaces its own first
    // copy.
    auto kit = KitOf({{"twice.txt", "first", TimeOf(kKitSeconds)},
                      {"twice.txt", "second", TimeOf(kKitSeconds + 10)},
                      Blocked()});
    const Snapshot before = TakeSnapshot(Target());

    EXPECT_NE(Install(*kit, Target()).state, 0u);

    // The original contents and time come back, not the first kit copy.
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

TEST_F(FileInstallerTest, RestoreThatFailsKeepsTheStagingDirectoryForTheNextRun) {
    Place("old.txt", "old contents", kKitSeconds - 100);
    auto kit = KitOf({{"old.txt", "kit contents", TimeOf(kKitSeconds)}, {"z.txt", "z", TimeOf(kKitSeconds)}});
    const std::string staging = At(".p8stp0/");
    const Snapshot before = TakeSnapshot(Target());
    // The new file is put in place; z.txt is not; and the old file cannot
    // be put back.
    int placements = 0;
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        // Only moves out of staging can fail. The first placement onto old.txt installs the kit
        // file, z.txt then fails and starts the rollback, and putting the original back is the
        // second placement, which fails too.
        const bool fromStaging = call.call == Call::Move && call.path.rfind(staging, 0) == 0;
        const bool fails = fromStaging && (call.destination == At("z.txt") ||
                                           (call.destination == At("old.txt") && ++placements > 1));
        return fails ? std::uint32_t{files::kNotFound} : 0u;
    });
    // The kept staging directory is also reported on standard error, which is captured here to
    // check that.
    testing::internal::CaptureStderr();

    const Report report = Install(*kit, Target());

    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.state, files::kNotFound);
    EXPECT_EQ(report.message, Message("IDS_INSTALL_ERROR") + "\n" + staging + ": " + Message("IDS_REASON_KEPT"));
    EXPECT_NE(errors.find(staging), std::string::npos);
    const Snapshot kept = TakeSnapshot(Target() / ".p8stp0");
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const auto& entry) {
        // mtimeNs is in nanoseconds, so the original's time of kKitSeconds - 100 seconds is
        // multiplied by 10^9.
        return entry.second.bytes == "old contents" && entry.second.mtimeNs == (kKitSeconds - 100) * 1000000000;
    }));

    // The next pass puts it back first, then installs.
    ScriptedFileSystem::SetScript({});
    auto sound = KitOf({{"other.txt", "other", TimeOf(kKitSeconds)}});
    ExpectSuccess(Install(*sound, Target()));
    Snapshot after = TakeSnapshot(Target());
    // Apart from the newly installed file, the directory now equals the first snapshot: the
    // original old.txt is back and the kept staging directory is gone.
    after.erase("other.txt");
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace installtest
