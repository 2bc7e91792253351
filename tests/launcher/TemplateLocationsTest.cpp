/*
 * Tests launcher template-location storage against real files under the fixture's temporary home:
 * LoadTemplateLocations appends the ConfigurationTemplatesLocation values it reads to a caller's
 * list, and RecordTemplateLocations writes a list back, reporting failure by throwing an int code.
 * The fixture's Main, Alternate, Companion and MainLock give the paths the launcher is expected to
 * use, and Load and Record wrap the calls in std::u16string lists for comparison. Most tests write
 * files, load, put a new directory first as an installer would, record, and compare the file text
 * byte for byte. Root-only cases mount a small tmpfs, switch users in a forked child, or plant
 * links and FIFOs owned by nobody.
 */
#include "launcher/TemplateLocations.h"

#include "LauncherTestSupport.h"
#include "SmallTmpfs.h"
#include "launcher/LauncherConfig.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using launchertest::Texts;
using launchertest::Units;
using launchertest::Utf16;
using stdx::ustring;
using zqtest::Names;
using zqtest::ReadFile;
using zqtest::WriteFile;

using List = std::vector<std::u16string>;

// User and group id the root-only tests treat as nobody: it owns planted links and, in the
// NotWritableForTheUser case, the launcher file and the child process.
constexpr uid_t kNobody = 65534;
// A record that waited on an open would hang the test; SIGALRM ends the
// test program instead, which fails it.
constexpr unsigned kDeadlineSeconds = 20;

// Uses lstat, so a link is described itself rather than its target; a failed call becomes a test
// failure and the zeroed struct is returned.
struct stat StatusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

class TemplateLocationsTest : public launchertest::LauncherTest {
protected:
    // Expected layout under Home; the companion file sits under .zqp8 and is only read, and only
    // when the alternate file is not used.
    fs::path Main() const { return Home() / ".Zq" / "zqlaunch" / "zqlaunch.cfg"; }
    fs::path Alternate() const { return Home() / ".Zq" / "zqlauncht" / "zqlaunch.cfg"; }
    fs::path Companion() const { return Home() / ".zqp8" / ".Zq" / "zqlaunch" / "zqlaunch.cfg"; }
    // The lock file the record leaves beside the main file; several tests expect it to remain
    // afterwards.
    fs::path MainLock() const { return Main().parent_path() / ".zqlaunch.cfg.lock"; }

    // Starts from initial, so tests can check that entries already in the caller's list are
    // normalised and stay ahead of those read from files.
    static List Load(bool useAltFile, const List& initial = {}) {
        std::vector<ustring> list = Texts(initial);
        launcher::LoadTemplateLocations(list, useAltFile);
        return Units(list);
    }

    // The code thrown, or 0.
    static int Record(const List& list, bool useAltFile) {
        // Only an int thrown by RecordTemplateLocations is turned into a return value; any other
        // exception leaves the test.
        try {
            launcher::RecordTemplateLocations(Texts(list), useAltFile);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

// Each location gets one key line ending in a newline, so an empty vector gives an empty string;
// the same text builds input files and the exact expected output.
std::string Lines(const std::vector<std::string>& locations) {
    std::string text;
    for (const std::string& location : locations) {
        text += "ConfigurationTemplatesLocation=" + location + "\n";
    }
    return text;
}

// All four paths are built from Home; the two product folders end in a slash, the configuration
// paths do not.
TEST_F(TemplateLocationsTest, PathsStartAtTheHomeDirectory) {
    const std::u16string home = Units(Utf16(Home()));
    EXPECT_EQ(Units(launcher::UserProductFolder()), home + u"/.zqp8/");
    EXPECT_EQ(Units(launcher::DefaultTemplateRoot()), home + u"/.zqp8/Zq/zqp8/");
    EXPECT_EQ(Units(launcher::MainConfigPath()), home + u"/.Zq/zqlaunch/zqlaunch.cfg");
    EXPECT_EQ(Units(launcher::AlternateConfigPath()), home + u"/.Zq/zqlauncht/zqlaunch.cfg");
}

// --- reading ---

struct LoadCase {
    const char* name;
    bool useAltFile;
    std::string main;  // empty: no such file
    std::string alternate;
    std::string companion;
    List initial;
    List expected;
};

class LoadTest : public TemplateLocationsTest, public ::testing::WithParamInterface<LoadCase> {};

// An empty contents string writes no file, so no case here describes an existing empty file.
TEST_P(LoadTest, CollectsNormalisesAndDropsDuplicates) {
    const LoadCase& c = GetParam();
    const std::pair<fs::path, std::string> files[] = {
        {Main(), c.main}, {Alternate(), c.alternate}, {Companion(), c.companion}};
    for (const auto& [path, contents] : files) {
        if (!contents.empty()) {
            WriteFile(path, contents);
        }
    }
    EXPECT_EQ(Load(c.useAltFile, c.initial), c.expected);
}

// Worked example, EarlierEntriesNormalisedAndKeptFirst: the initial {\x, /t/a} becomes {/x, /t/a};
// the file's \T\A normalises to /T/A, which equals /t/a ignoring case and is dropped, and /t/b is
// appended. With useAltFile true the alternate file is read instead of the main one when it lists
// directories, so main's /t/a and the companion are not reached; a missing alternate file falls
// back to main.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadTest,
    ::testing::Values(
        LoadCase{"NoFiles", false, "", "", "", {}, {}},
        LoadCase{"MainInFileOrder", false, "InstallComponents=x\n" + Lines({"/t/b", "/t/a"}), "", "", {},
                 {u"/t/b", u"/t/a"}},
        LoadCase{"KeyInAnyCase", false, "configurationtemplateslocation=/t/a\n", "", "", {}, {u"/t/a"}},
        LoadCase{"BackslashesBecomeSlashes", false, Lines({"\\t\\a", "C:\\t\\b\\"}), "", "", {},
                 {u"/t/a", u"C:/t/b/"}},
        LoadCase{"CompanionMergedIgnoringCaseAndTrailingSeparator", false, Lines({"/t/a"}), "",
                 Lines({"/T/A/", "/t/b"}), {}, {u"/t/a", u"/t/b"}},
        LoadCase{"TrailingSeparatorIsADuplicate", false, Lines({"/t/a/", "/t/a", "/t/ab"}), "", "", {},
                 {u"/t/a/", u"/t/ab"}},
        LoadCase{"BackslashFormIsADuplicate", false, Lines({"/t/a", "\\T\\A\\"}), "", "", {}, {u"/t/a"}},
        LoadCase{"EarlierEntriesNormalisedAndKeptFirst", false, Lines({"\\T\\A", "/t/b"}), "", "", {u"\\x", u"/t/a"},
                 {u"/x", u"/t/a", u"/t/b"}},
        LoadCase{"AlternateFirstThenMainNotCompanion", true, Lines({"/t/a"}), Lines({"/t/x", "/t/A"}),
                 Lines({"/t/c"}), {}, {u"/t/x", u"/t/A"}},
        LoadCase{"AlternateMissingReadsMain", true, Lines({"/t/a"}), "", "", {}, {u"/t/a"}}),
    launchertest::CaseName());

// --- writing ---

TEST_F(TemplateLocationsTest, NoFileCreatesTheMainFileWithTheSingleLine) {
    EXPECT_EQ(Load(false), List{});
    EXPECT_EQ(Record({u"/t/d"}, false), 0);
    EXPECT_EQ(ReadFile(Main()), Lines({"/t/d"}));
    EXPECT_FALSE(fs::exists(Alternate()));
    EXPECT_FALSE(fs::exists(Companion()));
}

// Recorded: the first file already lists these directories first, in this
// order, duplicates aside, and nothing but its own directories after them;
// anything else would be a change.
TEST_F(TemplateLocationsTest, RecordedOnlyWhenRecordingWouldChangeNothing) {
    const auto recorded = [](const List& list, bool useAltFile) {
        return launcher::TemplateLocationsRecorded(Texts(list), useAltFile);
    };
    EXPECT_FALSE(recorded({u"/t/a"}, false)) << "no file yet";
    WriteFile(Main(), "Other=1\n" + Lines({"/t/a", "/t/b"}));
    WriteFile(Companion(), Lines({"/t/c"}));
    struct Case {
        List list;
        bool recorded;
    };
    // /t/a alone counts as recorded because the file starts with it and /t/b after it is the
    // file's own; adding /t/c, known only from the companion, would add a line, and /t/b first
    // would reorder the file.
    const Case cases[] = {
        {{u"/t/a", u"/t/b"}, true},
        {{u"/t/a", u"/t/b", u"/t/a/"}, true},
        {{u"/t/b", u"/t/a"}, false},
        {{u"/t/a"}, true},  // the file's /t/b stays after it
        {{u"/t/b"}, false},
        {{u"/t/a", u"/t/b", u"/t/c"}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(recorded(cases[i].list, false), cases[i].recorded) << "case " << i;
    }
    EXPECT_FALSE(recorded({u"/t/a", u"/t/b"}, true)) << "the alternate file is the first one then";
    // Recording the reversed order rewrites the file, after which the same list reads as recorded.
    EXPECT_EQ(Record({u"/t/b", u"/t/a"}, false), 0);
    EXPECT_TRUE(recorded({u"/t/b", u"/t/a"}, false));
}

TEST_F(TemplateLocationsTest, NewDirectoryGoesFirstAndOtherLinesSurvive) {
    WriteFile(Main(),
              "InstallComponents=x\n"
              "configurationtemplateslocation=/t/a\n"
              "CommonCfgLocation=y\n"
              "ConfigurationTemplatesLocation=/t/b\n"
              "DefaultVersion=8\n");
    List list = Load(false);
    ASSERT_EQ(list, (List{u"/t/a", u"/t/b"}));
    list.insert(list.begin(), u"/t/c");
    EXPECT_EQ(Record(list, false), 0);
    // All locations take the place of the first key line and use its spelling of the key, so the
    // key line that came after CommonCfgLocation moves up into the block and other lines keep
    // their order.
    EXPECT_EQ(ReadFile(Main()),
              "InstallComponents=x\n"
              "configurationtemplateslocation=/t/c\n"
              "configurationtemplateslocation=/t/a\n"
              "configurationtemplateslocation=/t/b\n"
              "CommonCfgLocation=y\n"
              "DefaultVersion=8\n");
    // Only the lock and the configuration remain, so no temporary or backup file is left in the
    // folder.
    EXPECT_EQ(Names(Main().parent_path()), (std::vector<std::string>{".zqlaunch.cfg.lock", "zqlaunch.cfg"}));
}

struct RecordCase {
    const char* name;
    List list;
    std::string written;
};

class RecordDuplicatesTest : public TemplateLocationsTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordDuplicatesTest, WritesEachDirectoryOnceInItsFirstForm) {
    const RecordCase& c = GetParam();
    EXPECT_EQ(Record(c.list, false), 0);
    EXPECT_EQ(ReadFile(Main()), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RecordDuplicatesTest,
    ::testing::Values(RecordCase{"TrailingSlash", {u"/t/a", u"/t/a/"}, Lines({"/t/a"})},
                      RecordCase{"FirstFormKept", {u"/t/a/", u"/T/A"}, Lines({"/t/a/"})},
                      RecordCase{"TrailingBackslashGetsNoSlash", {u"/t/a\\", u"/T/A\\", u"/t/a"}, Lines({"/t/a\\", "/t/a"})},
                      RecordCase{"BackslashesNotRewritten", {u"\\t\\a", u"/t/b"}, Lines({"\\t\\a", "/t/b"})},
                      RecordCase{"EmptyEntrySurvivesOnce", {u"", u"/x", u""}, Lines({"", "/x"})},
                      RecordCase{"LaterRepeatDropped", {u"/t/a", u"/t/b", u"/t/a"}, Lines({"/t/a", "/t/b"})},
                      RecordCase{"PrefixIsNoDuplicate", {u"/t/ab", u"/t/a"}, Lines({"/t/ab", "/t/a"})}),
    launchertest::CaseName());

// Load turns the file's backslashes into slashes, so the value recorded back is in slash form.
TEST_F(TemplateLocationsTest, BackslashValueIsWrittenBackWithSlashes) {
    WriteFile(Main(), Lines({"\\t\\a"}));
    List list = Load(false);
    list.insert(list.begin(), u"/t/c");
    EXPECT_EQ(Record(list, false), 0);
    EXPECT_EQ(ReadFile(Main()), Lines({"/t/c", "/t/a"}));
}

// Long lists: repeats are found however far apart, and the order stays.
TEST_F(TemplateLocationsTest, ManyDirectoriesKeepTheirOrderAndLoseTheirRepeats) {
    std::vector<std::string> main;
    std::vector<std::string> written{"/t/new"};
    List expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string number = std::to_string(i);
        main.push_back("/t/d" + number);
        written.push_back("/t/d" + number);
        expected.push_back(u"/t/d" + std::u16string(number.begin(), number.end()));
        // For each i the file gets /t/d<i>, then a case-changed form of /t/d<i/3> with a trailing
        // slash (even i) or backslashes (odd i), then /t/d<i/3> itself; since i/3 never exceeds i,
        // both repeat an earlier entry. For i = 4: /t/d4, /T/D1/, /t/d1, the last two matching
        // /t/d1 from i = 1.
        const std::string earlier = std::to_string(i / 3);
        main.push_back(i % 2 == 0 ? "/T/D" + earlier + "/" : "\\T\\D" + earlier + "\\");
        main.push_back("/t/d" + earlier);
    }
    WriteFile(Main(), "InstallComponents=x\n" + Lines(main));
    WriteFile(Companion(), Lines({"/t/d999/", "/t/d1000"}));
    // From the companion, /t/d999/ repeats an entry and only /t/d1000 is new, appended after the
    // main file's entries.
    expected.push_back(u"/t/d1000");
    written.push_back("/t/d1000");
    List list = Load(false);
    EXPECT_EQ(list, expected);
    list.insert(list.begin(), u"/t/new");
    EXPECT_EQ(Record(list, false), 0);
    // The written file holds 1002 key lines: /t/new, /t/d0 to /t/d999 and /t/d1000, each once.
    EXPECT_EQ(ReadFile(Main()), "InstallComponents=x\n" + Lines(written));
}

TEST_F(TemplateLocationsTest, CallersListIsNotChanged) {
    // A const vector holding a duplicate pair; both entries must still be there after recording
    // drops the repeat from what it writes.
    const std::vector<ustring> list = Texts({u"/t/a", u"/t/a/"});
    launcher::RecordTemplateLocations(list, false);
    EXPECT_EQ(Units(list), (List{u"/t/a", u"/t/a/"}));
}

TEST_F(TemplateLocationsTest, OnlyTheAlternateFileListingADirectory) {
    WriteFile(Alternate(), "InstallComponents=x\n" + Lines({"/t/a"}));
    // Load(true) reads only the alternate file when it lists a directory; recording with true then
    // writes that file alone, and the main folder is never created.
    List list = Load(true);
    ASSERT_EQ(list, List{u"/t/a"});
    list.insert(list.begin(), u"/t/d");
    // The installer then records into the alternate file alone.
    EXPECT_EQ(Record(list, true), 0);
    EXPECT_EQ(ReadFile(Alternate()), "InstallComponents=x\n" + Lines({"/t/d", "/t/a"}));
    EXPECT_FALSE(fs::exists(Main().parent_path()));
}

TEST_F(TemplateLocationsTest, OnlyTheAlternateFileWithoutTheKey) {
    WriteFile(Alternate(), "InstallComponents=x\n");
    List list = Load(true);
    // Nothing is read from the alternate file here, so the same list is recorded into both, and
    // the main file is created holding only the key line.
    ASSERT_EQ(list, List{});
    list.insert(list.begin(), u"/t/d");
    // With nothing read from the alternate file both files are recorded.
    EXPECT_EQ(Record(list, false), 0);
    EXPECT_EQ(Record(list, true), 0);
    EXPECT_EQ(ReadFile(Main()), Lines({"/t/d"}));
    EXPECT_EQ(ReadFile(Alternate()), "InstallComponents=x\n" + Lines({"/t/d"}));
}

// The alternate file keeps the directory only it named, after the list: a
// record never drops a directory the file knows.
TEST_F(TemplateLocationsTest, BothFilesGetTheListReadFromTheMainFile) {
    WriteFile(Main(), Lines({"/t/a"}));
    WriteFile(Alternate(), Lines({"/t/x"}) + "CommonCfgLocation=y\n");
    List list = Load(false);
    ASSERT_EQ(list, List{u"/t/a"});
    list.insert(list.begin(), u"/t/d");
    EXPECT_EQ(Record(list, false), 0);
    EXPECT_EQ(Record(list, true), 0);
    EXPECT_EQ(ReadFile(Main()), Lines({"/t/d", "/t/a"}));
    // The alternate file's own /t/x goes after the list, and its other line keeps its place after
    // the key block.
    EXPECT_EQ(ReadFile(Alternate()), Lines({"/t/d", "/t/a", "/t/x"}) + "CommonCfgLocation=y\n");
}

// Every path below `root` with the contents of its files, one per line.
std::string Snapshot(const fs::path& root) {
    // Lines are sorted so the result does not depend on iteration order; directories end in a
    // slash and files show their whole contents, so any created, removed or changed entry changes
    // the text.
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        lines.push_back(entry.is_directory() ? name + "/" : name + ": " + ReadFile(entry.path()));
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

struct BlockedMainCase {
    const char* name;
    void (*block)(const fs::path& main);
};

class BlockedMainTest : public TemplateLocationsTest, public ::testing::WithParamInterface<BlockedMainCase> {};

TEST_P(BlockedMainTest, ThrowsOneAndLeavesBothFilesAlone) {
    // The blocking layout is built, the alternate file written and the snapshot taken before any
    // record call, so only changes the records make can show.
    GetParam().block(Main());
    WriteFile(Alternate(), "InstallComponents=x\n");
    const std::string before = Snapshot(Home());
    std::vector<ustring> list;
    launcher::LoadTemplateLocations(list, false);
    list.insert(list.begin(), u"/t/d");

    // As the installer records: main file, then alternate file, in one
    // guarded block.
    int code = 0;
    // A throw from the first call skips the second, so the alternate file must keep its text;
    // kCannotOpen is expected in both layouts.
    try {
        launcher::RecordTemplateLocations(list, false);
        launcher::RecordTemplateLocations(list, true);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, launcher::kCannotOpen);
    EXPECT_EQ(Snapshot(Home()), before);
}

// One layout puts a directory with a file inside at the main path, so removing or replacing it
// would show in the snapshot; the other puts a regular file where the main folder should be, so
// the main path cannot be reached.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BlockedMainTest,
    ::testing::Values(BlockedMainCase{"MainPathIsADirectory",
                                      [](const fs::path& main) {
                                          fs::create_directories(main);
                                          WriteFile(main / "inside", "kept\n");
                                      }},
                      BlockedMainCase{"MainFolderIsARegularFile",
                                      [](const fs::path& main) { WriteFile(main.parent_path(), "kept\n"); }}),
    launchertest::CaseName());

TEST_F(TemplateLocationsTest, FailedWriteKeepsTheMainFileAfterTheRetry) {
    const std::string old = "InstallComponents=x\n" + Lines({"/t/a"});
    WriteFile(Main(), old);
    List list = Load(false);
    // The old file is 56 bytes, 20 for InstallComponents=x and 36 for its key line, so it fits the
    // 64-byte limit; the new entry of /t/ and 4096 'd' characters cannot, so the write fails with
    // EFBIG instead of a signal and the record is expected to throw kCannotWrite.
    list.insert(list.begin(), u"/t/" + std::u16string(4096, u'd'));
    {
        launchertest::FileSizeLimit limit(64);
        EXPECT_EQ(Record(list, false), launcher::kCannotWrite);
    }
    // After the limit is lifted the main file still holds its old text, and nothing but the lock
    // and the file remains in the folder.
    EXPECT_EQ(ReadFile(Main()), old);
    EXPECT_EQ(Names(Main().parent_path()), (std::vector<std::string>{".zqlaunch.cfg.lock", "zqlaunch.cfg"}));
}

// A hard link to the launcher file (a backup, a dotfile manager's store)
// keeps showing the file: it is rewritten in place, not parted from it.
TEST_F(TemplateLocationsTest, HardLinkedFileStaysOneFileWithTheNewList) {
    WriteFile(Main(), "InstallComponents=x\n" + Lines({"/t/a"}));
    const fs::path other = Home() / "launcher-backup.cfg";
    fs::create_hard_link(Main(), other);
    // Inode and link count are checked after the record: a new file renamed over the name would
    // give Main another inode and leave the backup with the old text.
    const ino_t inode = StatusOf(Main()).st_ino;

    EXPECT_EQ(Record({u"/t/d", u"/t/a"}, false), 0);

    const std::string expected = "InstallComponents=x\n" + Lines({"/t/d", "/t/a"});
    EXPECT_EQ(ReadFile(Main()), expected);
    EXPECT_EQ(ReadFile(other), expected);
    EXPECT_EQ(StatusOf(Main()).st_ino, inode);
    EXPECT_EQ(StatusOf(Main()).st_nlink, 2u);
}

// A writable launcher file in a folder that takes no new file, made real
// for root too: a tmpfs without a free inode, or a folder of root's that
// the user running the record (nobody, in a child) may not write.
struct ClosedFolderCase {
    const char* name;
    bool asNobody;  // else on a tmpfs whose every inode is taken
};

class ClosedFolderTest : public TemplateLocationsTest, public ::testing::WithParamInterface<ClosedFolderCase> {
protected:
    // The code the record throws, or 0; run as nobody in a child when asked.
    int RecordAs(bool asNobody, const List& list) {
        // Only the exit status reaches the parent, so EXPECT failures inside the child are not
        // seen and only the low eight bits of Record's code survive. The group is dropped before
        // the user, because once the user is nobody setgid to another id is no longer permitted;
        // 99 marks a failed switch and any death by signal, such as the alarm, gives -1.
        if (!asNobody) {
            return Record(list, false);
        }
        const pid_t child = fork();
        if (child == 0) {
            alarm(kDeadlineSeconds);
            _exit(setgid(kNobody) == 0 && setuid(kNobody) == 0 ? Record(list, false) : 99);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_P(ClosedFolderTest, FileIsRewrittenInPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a tmpfs or to become another user";
    }
    const ClosedFolderCase& c = GetParam();
    const fs::path folder = Main().parent_path();
    std::optional<zqtest::SmallTmpfs> tmpfs;
    if (c.asNobody) {
        // Each level is root-owned and 0755, so nobody can pass through them but not create a file
        // in the launcher folder; only the file itself is handed to nobody.
        for (const fs::path& level : {Root(), Home(), Home() / ".Zq", folder}) {
            fs::create_directories(level);
            fs::permissions(level, static_cast<fs::perms>(0755));
        }
    } else {
        // nr_inodes=2 caps what the tmpfs can hold, so once the launcher file is written no
        // further file can be made in the folder.
        tmpfs.emplace(folder, 64 * 1024, 0, "nr_inodes=2");
        ZQ_REQUIRE_MOUNT(*tmpfs);
    }
    WriteFile(Main(), "InstallComponents=x\n" + Lines({"/t/a"}));
    if (c.asNobody) {
        ASSERT_EQ(chown(Main().c_str(), kNobody, kNobody), 0);
    }
    const ino_t inode = StatusOf(Main()).st_ino;

    EXPECT_EQ(RecordAs(c.asNobody, {u"/t/d", u"/t/a"}), 0);

    EXPECT_EQ(ReadFile(Main()), "InstallComponents=x\n" + Lines({"/t/d", "/t/a"}));
    EXPECT_EQ(StatusOf(Main()).st_ino, inode);
    // Unlike the earlier tests no lock file is expected, since none can be created here, and the
    // record must still succeed.
    EXPECT_EQ(Names(folder), std::vector<std::string>{"zqlaunch.cfg"});
}

INSTANTIATE_TEST_SUITE_P(Folders, ClosedFolderTest,
                         ::testing::Values(ClosedFolderCase{"NoInodeLeft", false},
                                           ClosedFolderCase{"NotWritableForTheUser", true}),
                         launchertest::CaseName());

// What someone else may put at the launcher file's name or at its lock
// file's: links of theirs (to a file of the user running the record, or to
// where one would be made) and FIFOs. The record is refused, at once, and
// nothing it reaches changes.
enum class Plant { RelativeLink, AbsoluteLink, DanglingLink, Fifo };

struct PlantedCase {
    const char* name;
    bool atLock;  // else at the launcher file
    Plant plant;
};

class PlantedTest : public TemplateLocationsTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedTest, RecordIsRefusedAndNothingChanges) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a link to another user needs root";
    }
    const PlantedCase& c = GetParam();
    // The file a planted link points at lies under Root, outside Home; for the dangling case it is
    // never created.
    const fs::path victim = Root() / "victim.cfg";
    if (c.plant != Plant::DanglingLink) {
        WriteFile(victim, "victim=1\n");
    }
    fs::create_directories(Main().parent_path());
    const fs::path at = c.atLock ? MainLock() : Main();
    // When planting at the lock, a real main file is written first so the test can check it stays
    // unchanged.
    if (c.atLock) {
        WriteFile(Main(), Lines({"/t/a"}));
    }
    switch (c.plant) {
    case Plant::RelativeLink:
        // The relative target is computed from the link's own folder, so it resolves to the same
        // file as the absolute link.
        fs::create_symlink(fs::relative(victim, at.parent_path()), at);
        break;
    case Plant::AbsoluteLink:
    case Plant::DanglingLink:
        fs::create_symlink(victim, at);
        break;
    case Plant::Fifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        break;
    }
    if (c.plant != Plant::Fifo) {
        // lchown gives the link itself, not its target, to nobody; the FIFO made by root keeps
        // root as owner.
        ASSERT_EQ(lchown(at.c_str(), kNobody, kNobody), 0);
    }
    // The link target, or a marker for a FIFO, is saved to check afterwards that the record
    // neither replaced nor removed what was planted.
    const std::string planted = fs::is_symlink(at) ? fs::read_symlink(at).string() : "<fifo>";

    // Opening a FIFO blocks until its other end is opened, so the alarm ends the test program if
    // the record waits; alarm(0) cancels it once Record returns.
    alarm(kDeadlineSeconds);
    const int code = Record({u"/t/d"}, false);
    alarm(0);

    EXPECT_EQ(code, launcher::kCannotOpen);
    EXPECT_EQ(fs::is_symlink(at) ? fs::read_symlink(at).string() : fs::is_fifo(at) ? "<fifo>" : "?", planted);
    // The dangling case must still have no file at the target, so the record created nothing
    // through the link.
    EXPECT_EQ(fs::exists(victim), c.plant != Plant::DanglingLink);
    if (fs::exists(victim)) {
        EXPECT_EQ(ReadFile(victim), "victim=1\n");
    }
    if (c.atLock) {
        EXPECT_EQ(ReadFile(Main()), Lines({"/t/a"}));
    }
}

// Each of the four plants is tried at the launcher file and at the lock, eight cases in all.
INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedTest,
    ::testing::Values(PlantedCase{"RelativeLinkAtTheFile", false, Plant::RelativeLink},
                      PlantedCase{"AbsoluteLinkAtTheFile", false, Plant::AbsoluteLink},
                      PlantedCase{"DanglingLinkAtTheFile", false, Plant::DanglingLink},
                      PlantedCase{"FifoAtTheFile", false, Plant::Fifo},
                      PlantedCase{"RelativeLinkAtTheLock", true, Plant::RelativeLink},
                      PlantedCase{"AbsoluteLinkAtTheLock", true, Plant::AbsoluteLink},
                      PlantedCase{"DanglingLinkAtTheLock", true, Plant::DanglingLink},
                      PlantedCase{"FifoAtTheLock", true, Plant::Fifo}),
    launchertest::CaseName());

}  // namespace
