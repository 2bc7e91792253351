#include "fs/FileLock.h"

#include "FsTestSupport.h"
#include "SmallTmpfs.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using files::FileLock;
using zqtest::ReadFile;
using zqtest::WriteFile;

constexpr uid_t kNobody = 65534;
// A lock file that waited on its open would hang the test; SIGALRM ends
// the test program instead, which fails it.
constexpr unsigned kDeadlineSeconds = 20;

stdx::nstring Narrow(const stdfs::path& path) { return stdx::nstring(path.c_str()); }

// Whether another open of `path` finds its lock taken.
bool LockedElsewhere(const stdfs::path& path) {
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(other, 0) << path;
    const bool taken = flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(other);
    return taken;
}

class FileLockTest : public zqtest::TempDirTest {
protected:
    stdfs::path Folder() const { return Root() / "folder"; }
    stdfs::path File() const { return Folder() / "file.cfg"; }
    stdfs::path LockFile() const { return Folder() / ".file.cfg.lock"; }
};

TEST_F(FileLockTest, HoldsTheLockFileBesideTheFileUntilItGoes) {
    stdfs::create_directories(Folder());
    {
        const FileLock lock(Narrow(File()));
        ASSERT_TRUE(lock.Held()) << lock.Error();
        struct stat status {};
        ASSERT_EQ(lstat(LockFile().c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_TRUE(LockedElsewhere(LockFile()));
        EXPECT_FALSE(stdfs::exists(File())) << "the guarded file is not touched";
    }
    EXPECT_FALSE(LockedElsewhere(LockFile()));
    EXPECT_TRUE(stdfs::exists(LockFile())) << "the lock file stays";
    const FileLock again(Narrow(File()));
    EXPECT_TRUE(again.Held()) << again.Error();
}

// What someone may have put at the lock file's name: never followed, never
// waited on, never used.
struct PlantedCase {
    const char* name;
    void (*plant)(const stdfs::path& lock, const stdfs::path& victim);
    int error;
    bool victimExists;  // before and after
};

class PlantedLockTest : public FileLockTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLockTest, IsRefusedAndLeftAlone) {
    const PlantedCase& c = GetParam();
    stdfs::create_directories(Folder());
    const stdfs::path victim = Root() / "victim";
    if (c.victimExists) {
        WriteFile(victim, "victim\n");
    }
    c.plant(LockFile(), victim);
    struct stat before {};
    ASSERT_EQ(lstat(LockFile().c_str(), &before), 0);

    alarm(kDeadlineSeconds);
    {
        const FileLock lock(Narrow(File()));
        alarm(0);
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(lock.Error(), c.error);
    }

    struct stat after {};
    ASSERT_EQ(lstat(LockFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(stdfs::exists(victim), c.victimExists);
    if (c.victimExists) {
        EXPECT_EQ(ReadFile(victim), "victim\n");
    }
    EXPECT_FALSE(stdfs::exists(File()));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedLockTest,
    ::testing::Values(
        PlantedCase{"RelativeLink",
                    [](const stdfs::path& lock, const stdfs::path&) { stdfs::create_symlink("../victim", lock); },
                    ELOOP, true},
        PlantedCase{"AbsoluteLink",
                    [](const stdfs::path& lock, const stdfs::path& victim) { stdfs::create_symlink(victim, lock); },
                    ELOOP, true},
        PlantedCase{"DanglingLink",
                    [](const stdfs::path& lock, const stdfs::path& victim) { stdfs::create_symlink(victim, lock); },
                    ELOOP, false},
        PlantedCase{"Fifo",
                    [](const stdfs::path& lock, const stdfs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
                    EINVAL, false},
        PlantedCase{"Directory", [](const stdfs::path& lock, const stdfs::path&) { stdfs::create_directory(lock); },
                    EINVAL, false},
        PlantedCase{"HardLinkToAnotherFile",
                    [](const stdfs::path& lock, const stdfs::path& victim) { stdfs::create_hard_link(victim, lock); },
                    EINVAL, true},
        PlantedCase{"FileOfAnotherUser",
                    [](const stdfs::path& lock, const stdfs::path&) {
                        WriteFile(lock, "");
                        ASSERT_EQ(chown(lock.c_str(), kNobody, kNobody), 0);
                    },
                    EACCES, false}),
    fstest::CaseName());

// A folder that takes no new file (every inode of its tmpfs taken, real for
// root too): the folder itself is locked, and nothing is made in it.
TEST_F(FileLockTest, FolderThatTakesNoFileIsLockedItself) {
    const zqtest::SmallTmpfs tmpfs(Folder(), 64 * 1024, 0, "nr_inodes=2");
    ZQ_REQUIRE_MOUNT(tmpfs);
    WriteFile(File(), "k=v\n");
    const FileLock lock(Narrow(File()));
    ASSERT_TRUE(lock.Held()) << lock.Error();
    EXPECT_FALSE(stdfs::exists(LockFile()));
    EXPECT_TRUE(LockedElsewhere(Folder()));
}

// Root, updating a file in a user's folder, makes the lock file that user's
// own, so that the user's programs may take it later; and takes a lock file
// of the folder's owner.
TEST_F(FileLockTest, LockFileMadeByRootBelongsToTheFoldersOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    stdfs::create_directories(Folder());
    ASSERT_EQ(chown(Folder().c_str(), kNobody, kNobody), 0);
    {
        const FileLock lock(Narrow(File()));
        ASSERT_TRUE(lock.Held()) << lock.Error();
    }
    struct stat status {};
    ASSERT_EQ(lstat(LockFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody);
    const FileLock again(Narrow(File()));
    EXPECT_TRUE(again.Held()) << again.Error();
}

}  // namespace
