/*
 * Checks the temporary-space and home-directory calls of files::FileSystem with the environment
 * under the test's control. TempSpaceTest adds SetTmpdir to the TempDirTest fixture. Each
 * parameterized suite first sets TMPDIR (and, for CreateTempFile, builds the given entry with
 * MakeGiven), then calls the code under test and inspects the result on disk with lstat, so links
 * are seen rather than followed. GetFreeSpace is compared with statvfs readings taken just before
 * and after the call. ExpandHome is compared with HOME and with the password database.
 */
#include "fs/FileSystem.h"

#include "FsTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using files::FileSystem;
using fstest::Narrow;
using fstest::Utf16;
using zqtest::ReadFile;
using zqtest::WriteFile;

// What TMPDIR holds during a case.
enum class TmpdirIs { Unset, Directory, DirectoryWithSlash, LinkToDirectory, RegularFile, Missing, Empty };

// Used by all four suites here, either directly through TEST_F or through a parameterized
// subclass.
class TempSpaceTest : public zqtest::TempDirTest {
protected:
    // Points TMPDIR at tmp/ (the fixture's directory) or at something that
    // is not a usable directory.
    void SetTmpdir(TmpdirIs kind) {
        // Every case but Unset overwrites TMPDIR (third setenv argument 1). Cases that need an
        // entry create it below Root(), outside tmp/, so tmp/ stays empty for CreateTempFile's
        // final check.
        switch (kind) {
        case TmpdirIs::Unset:
            unsetenv("TMPDIR");
            return;
        case TmpdirIs::Directory:
            setenv("TMPDIR", Tmp().c_str(), 1);
            return;
        case TmpdirIs::DirectoryWithSlash:
            setenv("TMPDIR", (Tmp().string() + "/").c_str(), 1);
            return;
        // TMPDIR gets the link's own path, so GetTempDirectory is expected to report tmplink/, not
        // the resolved tmp/.
        case TmpdirIs::LinkToDirectory:
            stdfs::create_directory_symlink(Tmp(), Root() / "tmplink");
            setenv("TMPDIR", (Root() / "tmplink").c_str(), 1);
            return;
        case TmpdirIs::RegularFile:
            WriteFile(Root() / "plainfile", "x");
            setenv("TMPDIR", (Root() / "plainfile").c_str(), 1);
            return;
        case TmpdirIs::Missing:
            setenv("TMPDIR", (Root() / "missing").c_str(), 1);
            return;
        case TmpdirIs::Empty:
            // Set but empty, which getenv reports as "" rather than null; the table expects this
            // to fall back to /tmp/ like an unset variable.
            setenv("TMPDIR", "", 1);
            return;
        }
    }
};

// One GetTempDirectory row: how TMPDIR is set, and which entry below Root() the answer must name.
struct TempDirectoryCase {
    const char* name;
    TmpdirIs tmpdir;
    const char* expectedBelowRoot;  // null: the system default
};

class GetTempDirectoryTest : public TempSpaceTest, public ::testing::WithParamInterface<TempDirectoryCase> {};

TEST_P(GetTempDirectoryTest, EndsInSlash) {
    const TempDirectoryCase& c = GetParam();
    SetTmpdir(c.tmpdir);
    stdx::ustring directory;
    EXPECT_EQ(FileSystem::GetTempDirectory(&directory), 0u);
    // Worked case: if Root() were /r, the WithSlash row sets TMPDIR to /r/tmp/, and the expected
    // answer is still /r/tmp/ with one slash. RegularFile, Missing, Empty and Unset all expect
    // /tmp/.
    const std::string expected =
        c.expectedBelowRoot == nullptr ? std::string("/tmp/") : (Root() / c.expectedBelowRoot).string() + "/";
    EXPECT_EQ(Narrow(directory), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GetTempDirectoryTest,
                         ::testing::Values(TempDirectoryCase{"Directory", TmpdirIs::Directory, "tmp"},
                                           TempDirectoryCase{"WithSlash", TmpdirIs::DirectoryWithSlash, "tmp"},
                                           TempDirectoryCase{"Link", TmpdirIs::LinkToDirectory, "tmplink"},
                                           TempDirectoryCase{"Unset", TmpdirIs::Unset, nullptr},
                                           TempDirectoryCase{"RegularFile", TmpdirIs::RegularFile, nullptr},
                                           TempDirectoryCase{"Missing", TmpdirIs::Missing, nullptr},
                                           TempDirectoryCase{"Empty", TmpdirIs::Empty, nullptr}),
                         fstest::CaseName());

// A temporary file as it must be made: new, empty, a regular file (not a
// link) and readable by its owner only.
void ExpectFreshPrivateFile(const std::string& path) {
    // lstat rather than stat, so a symbolic link left at the path fails S_ISREG instead of being
    // followed.
    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << path;
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so any of them, or any group or
    // other bit, breaks the match with 0600.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(status.st_size, 0) << path;
}

// What stands at the directory the caller names.
enum class Given { Directory, Missing, RegularFile, BelowRegularFile, LinkToDirectory, DanglingLink };

// When made is true, the row requires code 0 and a fresh file directly in the given directory.
// When it is false, the row requires code 1013, an emptied out value and nothing created through a
// link.
struct TempFileCase {
    const char* name;
    TmpdirIs tmpdir;
    Given given;
    const char* givenSuffix;  // "" or "/": how the caller spells the directory
    bool made;                // in the given directory; else nowhere, 1013
};

class CreateTempFileTest : public TempSpaceTest, public ::testing::WithParamInterface<TempFileCase> {
protected:
    // Every case builds at Root()/given except BelowRegularFile. That case returns file/given, a
    // path whose parent is a regular file and so cannot exist.
    stdfs::path MakeGiven(Given given) {
        switch (given) {
        case Given::Directory:
            stdfs::create_directory(Root() / "given");
            break;
        case Given::Missing:
            break;
        case Given::RegularFile:
            WriteFile(Root() / "given", "x");
            break;
        case Given::BelowRegularFile:
            WriteFile(Root() / "file", "x");
            return Root() / "file" / "given";
        case Given::LinkToDirectory:
            stdfs::create_directory(Root() / "target");
            stdfs::create_directory_symlink(Root() / "target", Root() / "given");
            break;
        case Given::DanglingLink:
            // The link aims at Root()/nowhere, which the test later checks was never created by
            // following it.
            stdfs::create_symlink(Root() / "nowhere", Root() / "given");
            break;
        }
        return Root() / "given";
    }
};

// The file is made exactly where the caller asks, or nowhere: neither TMPDIR
// nor the system's default stands in for a directory that takes no file.
TEST_P(CreateTempFileTest, MakesTheFileInTheGivenDirectoryOnly) {
    const TempFileCase& c = GetParam();
    SetTmpdir(c.tmpdir);
    const stdfs::path given = MakeGiven(c.given);
    // Pre-filled so that a failing call must clear the out value rather than leave earlier text in
    // it.
    stdx::ustring created = Utf16(std::string("left over"));
    const std::uint32_t code =
        FileSystem::CreateTempFile(Utf16(given.string() + c.givenSuffix), Utf16(std::string("edf")), &created);
    const std::string path = Narrow(created);
    if (c.made) {
        ASSERT_EQ(code, 0u);
        ExpectFreshPrivateFile(path);
        // rfind at position 0 is a prefix test. given carries no trailing slash even when
        // givenSuffix is "/", so a doubled separator in the result fails here.
        EXPECT_EQ(path.rfind(given.string() + "/edf", 0), 0u) << path;
        // Exactly six characters follow the prefix. With given as /r/given (8 characters), the
        // path must be 8 + 1 + 3 + 6 = 18 long.
        EXPECT_EQ(path.size(), given.string().size() + 1 + 3 + 6) << path;
    } else {
        EXPECT_EQ(code, 1013u);
        EXPECT_TRUE(created.empty()) << path;
        EXPECT_FALSE(stdfs::exists(Root() / "nowhere"));
    }
    // Holds for every row, including those with TMPDIR at tmp/, so a refused directory may not be
    // replaced by the temporary directory.
    EXPECT_TRUE(stdfs::is_empty(Tmp())) << "nothing in TMPDIR";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateTempFileTest,
    ::testing::Values(TempFileCase{"GivenOverTmpdir", TmpdirIs::Directory, Given::Directory, "/", true},
                      TempFileCase{"GivenWithoutTmpdir", TmpdirIs::Unset, Given::Directory, "", true},
                      TempFileCase{"GivenWithSlash", TmpdirIs::Unset, Given::Directory, "/", true},
                      TempFileCase{"GivenOverFileTmpdir", TmpdirIs::RegularFile, Given::Directory, "/", true},
                      TempFileCase{"GivenOverMissingTmpdir", TmpdirIs::Missing, Given::Directory, "", true},
                      TempFileCase{"ThroughALinkToADirectory", TmpdirIs::Directory, Given::LinkToDirectory, "", true},
                      TempFileCase{"MissingWithTmpdir", TmpdirIs::Directory, Given::Missing, "", false},
                      TempFileCase{"MissingWithoutTmpdir", TmpdirIs::Unset, Given::Missing, "/", false},
                      TempFileCase{"RegularFile", TmpdirIs::Directory, Given::RegularFile, "", false},
                      TempFileCase{"BelowARegularFile", TmpdirIs::Directory, Given::BelowRegularFile, "", false},
                      TempFileCase{"DanglingLink", TmpdirIs::Unset, Given::DanglingLink, "/", false}),
    fstest::CaseName());

// Entries planted beforehand in the shared directory under names of the
// form the layer uses are never taken over, written through or followed.
TEST_F(TempSpaceTest, CreateTempFileNeverReusesAnExistingName) {
    // Both planted names are Zq followed by six characters, the shape of the names CreateTempFile
    // returns. The link aims at a victim that must never appear.
    stdfs::create_symlink(Root() / "victim", Tmp() / "ZqAAAAAA");
    WriteFile(Tmp() / "ZqBBBBBB", "planted");
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        stdx::ustring created;
        ASSERT_EQ(FileSystem::CreateTempFile(Utf16(Tmp()), Utf16(std::string("Zq")), &created), 0u);
        const std::string path = Narrow(created);
        ExpectFreshPrivateFile(path);
        // insert reports false in .second for a duplicate, so any name returned twice across the
        // 50 calls fails.
        EXPECT_TRUE(names.insert(path).second) << "name handed out twice: " << path;
    }
    EXPECT_EQ(names.count((Tmp() / "ZqAAAAAA").string()), 0u);
    EXPECT_EQ(names.count((Tmp() / "ZqBBBBBB").string()), 0u);
    // symlink_status does not follow links, so this checks that nothing at all, not even a link,
    // was made at victim.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Root() / "victim")));
    EXPECT_TRUE(stdfs::is_symlink(Tmp() / "ZqAAAAAA"));
    EXPECT_EQ(ReadFile(Tmp() / "ZqBBBBBB"), "planted");
}

TEST_F(TempSpaceTest, CreateTempFileReportsADirectoryThatTakesNoFiles) {
    SetTmpdir(TmpdirIs::Unset);
    stdx::ustring created = Utf16(std::string("left over"));
    // /proc takes no new regular files, so the call must fail with 1013 rather than place the file
    // elsewhere.
    EXPECT_EQ(FileSystem::CreateTempFile(Utf16(std::string("/proc")), Utf16(std::string("Zq")), &created), 1013u);
    EXPECT_TRUE(created.empty()) << Narrow(created);
}

struct MakeDirectoryCase {
    const char* name;
    const char* path;  // below the test directory
    std::uint32_t expected;
};

class MakeDirectoryTest : public TempSpaceTest, public ::testing::WithParamInterface<MakeDirectoryCase> {};

// Each run first plants the same three entries: an existing directory, a regular file, and a link
// to a victim path that does not exist.
TEST_P(MakeDirectoryTest, CreatesExactlyOnePrivateDirectory) {
    const MakeDirectoryCase& c = GetParam();
    stdfs::create_directory(Root() / "existing");
    WriteFile(Root() / "file", "x");
    stdfs::create_symlink(Root() / "victim", Root() / "planted");
    EXPECT_EQ(FileSystem::MakeDirectory(Utf16(Root() / c.path)), c.expected);
    // Checked for every row: no outcome may create victim through the planted link.
    EXPECT_FALSE(stdfs::exists(Root() / "victim"));
    if (c.expected == 0) {
        struct stat status {};
        ASSERT_EQ(lstat((Root() / c.path).c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // Exact match after masking: all three owner bits must be set, and no group, other or
        // special bit may be.
        EXPECT_EQ(status.st_mode & 07777, 0700u);
    }
}

// The codes are compared as given. 2 is expected only for a missing parent. 87 is expected for an
// existing directory, a planted link, or a regular file as parent.
INSTANTIATE_TEST_SUITE_P(Cases, MakeDirectoryTest,
                         ::testing::Values(MakeDirectoryCase{"New", "existing/new", 0},
                                           MakeDirectoryCase{"MissingParent", "missing/new", 2},
                                           MakeDirectoryCase{"Existing", "existing", 87},
                                           MakeDirectoryCase{"PlantedLink", "planted", 87},
                                           MakeDirectoryCase{"BelowRegularFile", "file/new", 87}),
                         fstest::CaseName());

// Multiplies f_bfree, which counts free blocks including any reserved for privileged use (f_bavail
// excludes those), by the fragment size. A failing statvfs gives 0.
std::uint64_t FreeBytes(const std::string& directory) {
    struct statvfs filesystem {};
    if (statvfs(directory.c_str(), &filesystem) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(filesystem.f_bfree) * filesystem.f_frsize;
}

std::uint32_t Saturated(std::uint64_t bytes) {
    // Clamps to 32 bits: 5368709120 bytes becomes 4294967295, while 1000 stays 1000.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
}

TEST_F(TempSpaceTest, FreeSpaceNeedsAnOutValue) { EXPECT_EQ(FileSystem::GetFreeSpace(nullptr), 87u); }

// Free space moves while other programs run, so the result is checked against
// measurements taken just before and after.
TEST_F(TempSpaceTest, FreeSpaceIsThatOfTheTemporaryDirectory) {
    // /dev/shm may lie on a different file system from tmp/, so the answer must follow TMPDIR. A
    // directory that is absent is skipped.
    for (const std::string& directory : {Tmp().string(), std::string("/dev/shm")}) {
        if (!stdfs::is_directory(directory)) {
            continue;
        }
        setenv("TMPDIR", directory.c_str(), 1);
        const std::uint64_t before = FreeBytes(directory);
        // Preset to 7 so that an out value the call never writes is unlikely to fall inside the
        // measured range.
        std::uint32_t bytes = 7;
        EXPECT_EQ(FileSystem::GetFreeSpace(&bytes), 0u);
        const std::uint64_t after = FreeBytes(directory);
        // Both bounds are saturated the same way as the result, so the range check also holds
        // where more than 4294967295 bytes are free.
        EXPECT_GE(bytes, Saturated(std::min(before, after))) << directory;
        EXPECT_LE(bytes, Saturated(std::max(before, after))) << directory;
        // When even the smaller reading exceeds 32 bits, only the capped value is acceptable.
        if (std::min(before, after) > 0xFFFFFFFFu) {
            EXPECT_EQ(bytes, 4294967295u) << directory;
        }
    }
}

TEST_F(TempSpaceTest, ExpandHomeReturnsHome) {
    EXPECT_EQ(Narrow(files::ExpandHome()), Home().string());
    // A value full of shell metacharacters must come back character for character, so ExpandHome
    // may not pass HOME through any expansion.
    const std::string unusual = (Root() / "my home $(id) `id` \"q\" *").string();
    setenv("HOME", unusual.c_str(), 1);
    EXPECT_EQ(Narrow(files::ExpandHome()), unusual);
}

// An empty HOME is no home: paths built on it would lie below the root
// directory. The fixture restores HOME afterwards.
TEST_F(TempSpaceTest, ExpandHomeWithoutHomeAsksThePasswordDatabase) {
    // The expected home is the password entry of the effective user ID.
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    // Without a non-empty home in the database, the checks below could not tell a fallback from an
    // empty answer.
    ASSERT_NE(std::string(entry->pw_dir), "");
    const std::string expected = entry->pw_dir;
    // Set-but-empty and unset are checked separately, since getenv returns "" for one and null for
    // the other.
    setenv("HOME", "", 1);
    EXPECT_EQ(Narrow(files::ExpandHome()), expected) << "HOME set and empty";
    unsetenv("HOME");
    EXPECT_EQ(Narrow(files::ExpandHome()), expected) << "HOME unset";
}

}  // namespace
