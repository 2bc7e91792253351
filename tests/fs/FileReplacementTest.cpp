#include "fs/FileReplacement.h"

#include "FsTestSupport.h"
#include "SmallTmpfs.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using files::FileReplacement;
using files::InPlace;
using zqtest::ReadFile;
using zqtest::WriteFile;

// A deadline for a step that must not wait: SIGALRM ends the test program,
// which fails the test instead of hanging it.
constexpr unsigned kDeadlineSeconds = 20;

std::vector<std::string> Names(const stdfs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ino_t InodeOf(const stdfs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

stdx::nstring Narrow(const stdfs::path& path) { return stdx::nstring(path.c_str()); }

class FileReplacementTest : public zqtest::TempDirTest {
protected:
    stdfs::path Folder() const { return Root() / "folder"; }
    stdfs::path File() const { return Folder() / "file.cfg"; }

    // Replaces the file at `path` with `contents`; the error number, or 0.
    static int Replace(const stdfs::path& path, const std::string& contents, InPlace inPlace) {
        FileReplacement file(inPlace);
        if (file.Open(Narrow(path)) && file.Write(contents) && file.Commit()) {
            return 0;
        }
        return file.Error() != 0 ? file.Error() : -1;
    }
};

struct ModeCase {
    const char* name;
    InPlace inPlace;
};

const auto kModes = ::testing::Values(ModeCase{"Never", InPlace::Never}, ModeCase{"WhereNeeded", InPlace::WhereNeeded});

class ReplacementModeTest : public FileReplacementTest, public ::testing::WithParamInterface<ModeCase> {};

// A file of one name in a folder that takes files is replaced by a fresh
// file in either mode: a reader sees the old contents or the new, whole.
TEST_P(ReplacementModeTest, FileOfOneNameIsReplacedByAFreshFile) {
    WriteFile(File(), "old contents\n");
    const ino_t old = InodeOf(File());
    EXPECT_EQ(Replace(File(), "new\n", GetParam().inPlace), 0);
    EXPECT_EQ(ReadFile(File()), "new\n");
    EXPECT_NE(InodeOf(File()), old);
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
}

TEST_P(ReplacementModeTest, NothingChangesBeforeTheCommit) {
    WriteFile(File(), "old\n");
    {
        FileReplacement file(GetParam().inPlace);
        ASSERT_TRUE(file.Open(Narrow(File())));
        ASSERT_TRUE(file.Write(std::string(100000, 'n')));
        ASSERT_TRUE(file.Finish());
        EXPECT_EQ(ReadFile(File()), "old\n");
        EXPECT_EQ(Names(Folder()).size(), 2u) << "the fresh file beside it";
    }
    EXPECT_EQ(ReadFile(File()), "old\n");
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"}) << "the fresh file is gone";
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacementModeTest, kModes, fstest::CaseName());

// A hard link: renaming a fresh file over one name parts it from the other.
// Where that is what must not happen the file is rewritten in place.
struct HardLinkCase {
    const char* name;
    InPlace inPlace;
    bool sameFile;  // afterwards: both names one file with the new contents
};

class HardLinkTest : public FileReplacementTest, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinkTest, EitherKeepsOrPartsTheOtherName) {
    const HardLinkCase& c = GetParam();
    WriteFile(File(), "old contents, longer than the new\n");
    const stdfs::path other = Root() / "other-name.cfg";
    stdfs::create_hard_link(File(), other);
    const ino_t old = InodeOf(File());

    EXPECT_EQ(Replace(File(), "new\n", c.inPlace), 0);

    EXPECT_EQ(ReadFile(File()), "new\n");
    EXPECT_EQ(ReadFile(other), c.sameFile ? "new\n" : "old contents, longer than the new\n");
    EXPECT_EQ(InodeOf(File()) == old, c.sameFile);
    EXPECT_EQ(InodeOf(other), old);
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
}

INSTANTIATE_TEST_SUITE_P(Modes, HardLinkTest,
                         ::testing::Values(HardLinkCase{"NeverPartsThem", InPlace::Never, false},
                                           HardLinkCase{"WhereNeededKeepsThemOneFile", InPlace::WhereNeeded, true}),
                         fstest::CaseName());

// A folder that takes no new file while its file may be written: a tmpfs
// whose every inode is taken (the root directory and the file), real for
// root as well.
struct FullFolderCase {
    const char* name;
    InPlace inPlace;
    std::string contents;
    int error;  // 0: rewritten in place
};

class FullFolderTest : public FileReplacementTest, public ::testing::WithParamInterface<FullFolderCase> {};

TEST_P(FullFolderTest, RewritesInPlaceOrChangesNothing) {
    const FullFolderCase& c = GetParam();
    const zqtest::SmallTmpfs tmpfs(Folder(), 64 * 1024, 0, "nr_inodes=2");
    ZQ_REQUIRE_MOUNT(tmpfs);
    const std::string old(20000, 'o');
    WriteFile(File(), old);
    ASSERT_EQ(creat((Folder() / "one-more").c_str(), 0600), -1) << "the folder still takes files";
    const ino_t inode = InodeOf(File());

    EXPECT_EQ(Replace(File(), c.contents, c.inPlace), c.error);

    EXPECT_TRUE(ReadFile(File()) == (c.error == 0 ? c.contents : old));
    EXPECT_EQ(InodeOf(File()), inode);
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullFolderTest,
    ::testing::Values(FullFolderCase{"NeverRefuses", InPlace::Never, "new\n", ENOSPC},
                      FullFolderCase{"ShorterContents", InPlace::WhereNeeded, "new\n", 0},
                      FullFolderCase{"LongerContentsThatFit", InPlace::WhereNeeded, std::string(40000, 'n'), 0},
                      // The room is reserved before the first byte changes.
                      FullFolderCase{"ContentsBeyondTheFreeRoom", InPlace::WhereNeeded, std::string(200000, 'n'),
                                     ENOSPC}),
    fstest::CaseName());

// What may not be replaced is refused before anything is made, and nothing
// is opened in a way that waits.
struct RefusedCase {
    const char* name;
    void (*make)(const stdfs::path& file);
    int error;
};

class RefusedTest : public FileReplacementTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, NothingIsMade) {
    stdfs::create_directories(Folder());
    GetParam().make(File());
    const std::vector<std::string> before = Names(Folder());
    for (const ModeCase mode : {ModeCase{"Never", InPlace::Never}, ModeCase{"WhereNeeded", InPlace::WhereNeeded}}) {
        alarm(kDeadlineSeconds);
        EXPECT_EQ(Replace(File(), "new\n", mode.inPlace), GetParam().error) << mode.name;
        alarm(0);
        EXPECT_EQ(Names(Folder()), before) << mode.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedTest,
    ::testing::Values(
        RefusedCase{"Fifo", [](const stdfs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, EINVAL},
        RefusedCase{"LinkToAFifo",
                    [](const stdfs::path& file) {
                        ASSERT_EQ(mkfifo((file.parent_path() / "pipe").c_str(), 0600), 0);
                        stdfs::create_symlink("pipe", file);
                    },
                    EINVAL},
        RefusedCase{"Directory", [](const stdfs::path& file) { stdfs::create_directory(file); }, EISDIR},
        RefusedCase{"LinkLoop", [](const stdfs::path& file) { stdfs::create_symlink(file.filename(), file); }, ELOOP}),
    fstest::CaseName());

}  // namespace
