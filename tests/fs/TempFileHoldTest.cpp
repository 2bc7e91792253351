#include "fs/TempFileHold.h"

#include "FsTestSupport.h"
#include "LockHolder.h"
#include "TestEnvironment.h"
#include "fs/FileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace stdfs = std::filesystem;
using fstest::Utf16;
using zqtest::LockHolder;
using zqtest::ReadFile;
using zqtest::WriteFile;

// What must not change about an entry that is left alone: which file it is,
// its bytes, and its times to the nanosecond (the status-change time moves
// with any change of mode, owner or link count).
struct Untouched {
    ino_t inode = 0;
    std::string bytes;
    timespec modified{};
    timespec changed{};

    static Untouched Of(const stdfs::path& file) {
        struct stat status {};
        EXPECT_EQ(lstat(file.c_str(), &status), 0) << file;
        return {status.st_ino, ReadFile(file), status.st_mtim, status.st_ctim};
    }
    bool operator==(const Untouched& other) const {
        return inode == other.inode && bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

class TempFileHoldTest : public zqtest::TempDirTest {
protected:
    std::size_t Sweep() { return files::RemoveAbandonedTempFiles(Utf16(Tmp()), u"edf"); }
    bool Hold(const stdfs::path& file, files::Handle* hold) { return files::HoldTempFile(Utf16(file), hold); }
};

TEST_F(TempFileHoldTest, FileThatNobodyHoldsIsRemovedAndOtherNamesStay) {
    WriteFile(Tmp() / "edfLeft1", std::string(1 << 20, 'k'));
    WriteFile(Tmp() / "edf", "the prefix alone");
    WriteFile(Tmp() / "kept", "no prefix");
    WriteFile(Tmp() / "xedf", "the prefix elsewhere");

    EXPECT_EQ(Sweep(), 2u);

    EXPECT_FALSE(stdfs::exists(Tmp() / "edfLeft1"));
    EXPECT_FALSE(stdfs::exists(Tmp() / "edf"));
    EXPECT_EQ(ReadFile(Tmp() / "kept"), "no prefix");
    EXPECT_EQ(ReadFile(Tmp() / "xedf"), "the prefix elsewhere");
}

TEST_F(TempFileHoldTest, FileHeldByALiveRunStaysUntilItIsLetGo) {
    const stdfs::path file = Tmp() / "edfHeld";
    WriteFile(file, "in use");
    {
        const LockHolder otherRun(file);
        ASSERT_TRUE(otherRun.Holding());
        const Untouched before = Untouched::Of(file);

        EXPECT_EQ(Sweep(), 0u);

        EXPECT_EQ(Untouched::Of(file), before);
    }
    EXPECT_EQ(Sweep(), 1u);
    EXPECT_FALSE(stdfs::exists(file));
}

TEST_F(TempFileHoldTest, LinksAreNeitherFollowedNorRemoved) {
    const stdfs::path target = Root() / "elsewhere" / "edfTarget";
    WriteFile(target, "somebody's file");
    stdfs::create_symlink(target, Tmp() / "edfLink");
    stdfs::create_directory_symlink(target.parent_path(), Tmp() / "edfDirectoryLink");
    stdfs::create_symlink(Root() / "missing", Tmp() / "edfDangling");
    const Untouched before = Untouched::Of(target);

    EXPECT_EQ(Sweep(), 0u);

    EXPECT_EQ(stdfs::read_symlink(Tmp() / "edfLink"), target);
    EXPECT_EQ(stdfs::read_symlink(Tmp() / "edfDirectoryLink"), target.parent_path());
    EXPECT_EQ(stdfs::read_symlink(Tmp() / "edfDangling"), Root() / "missing");
    EXPECT_EQ(Untouched::Of(target), before);
}

TEST_F(TempFileHoldTest, DirectoriesAndSpecialFilesStay) {
    WriteFile(Tmp() / "edfDirectory" / "inside", "x");
    ASSERT_EQ(mkfifo((Tmp() / "edfFifo").c_str(), 0600), 0);

    EXPECT_EQ(Sweep(), 0u);

    EXPECT_EQ(ReadFile(Tmp() / "edfDirectory" / "inside"), "x");
    EXPECT_TRUE(stdfs::is_fifo(Tmp() / "edfFifo"));
}

TEST_F(TempFileHoldTest, AnotherUsersFileStays) {
    const stdfs::path file = Tmp() / "edfNobody";
    WriteFile(file, "not ours");
    if (chown(file.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    const Untouched before = Untouched::Of(file);

    EXPECT_EQ(Sweep(), 0u);

    EXPECT_EQ(Untouched::Of(file), before);
    files::Handle hold = files::kNoHandle;
    EXPECT_FALSE(Hold(file, &hold)) << "another user's file is never taken for our own";
}

TEST_F(TempFileHoldTest, HeldFileIsNeverSwept) {
    const stdfs::path file = Tmp() / "edfMine";
    WriteFile(file, "");
    files::Handle hold = files::kNoHandle;
    ASSERT_TRUE(Hold(file, &hold));
    ASSERT_NE(hold, files::kNoHandle);
    const LockHolder otherRun(file);
    EXPECT_FALSE(otherRun.Holding());

    EXPECT_EQ(Sweep(), 0u);

    EXPECT_TRUE(stdfs::exists(file));
    files::FileSystem::Close(hold);
    EXPECT_EQ(Sweep(), 1u);
}

TEST_F(TempFileHoldTest, NameThatIsNoLongerOursIsNotHeld) {
    files::Handle hold = files::kNoHandle;
    // Swept before it could be held.
    EXPECT_FALSE(Hold(Tmp() / "edfGone", &hold));
    // Swept, and the name made again by another run, which holds it.
    const stdfs::path taken = Tmp() / "edfTaken";
    WriteFile(taken, "");
    const LockHolder otherRun(taken);
    ASSERT_TRUE(otherRun.Holding());
    EXPECT_FALSE(Hold(taken, &hold));
    // A link planted under the name.
    WriteFile(Root() / "elsewhere", "");
    stdfs::create_symlink(Root() / "elsewhere", Tmp() / "edfLink");
    EXPECT_FALSE(Hold(Tmp() / "edfLink", &hold));
    ASSERT_EQ(mkfifo((Tmp() / "edfFifo").c_str(), 0600), 0);
    EXPECT_FALSE(Hold(Tmp() / "edfFifo", &hold));
    EXPECT_EQ(hold, files::kNoHandle);
}

// Runs that make and hold their files while others sweep all the time: a
// file, once held, is never removed by a sweep, however the two interleave.
TEST_F(TempFileHoldTest, SweepsNeverTakeAFileOnceItIsHeld) {
    constexpr int kRuns = 3000;
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done.load()) {
            Sweep();
        }
    });
    int held = 0;
    int lost = 0;
    for (int i = 0; i < kRuns; ++i) {
        stdx::ustring path;
        ASSERT_EQ(files::FileSystem::CreateTempFile(Utf16(Tmp()), u"edf", &path), 0u);
        files::Handle hold = files::kNoHandle;
        if (!files::HoldTempFile(path, &hold)) {
            ++lost;
            continue;
        }
        ++held;
        EXPECT_TRUE(files::FileSystem::Exists(path)) << "held, then swept";
        EXPECT_EQ(files::FileSystem::RemoveFile(path), 0u);
        files::FileSystem::Close(hold);
    }
    done.store(true);
    sweeper.join();
    EXPECT_EQ(held + lost, kRuns);
    EXPECT_GT(held, 0);
    Sweep();
    EXPECT_TRUE(stdfs::is_empty(Tmp()));
}

}  // namespace
