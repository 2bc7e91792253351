#include "fs/TempFileHold.h"

#include "FsTestSupport.h"
#include "LockHolder.h"
#include "TestEnvironment.h"
#include "fs/FileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using fstest::Narrow;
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

// The files of these tests live in the private directory, as the loader's do.
class TempFileHoldTest : public zqtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(directory_.Open(Utf16(Tmp())), 0u);
        ASSERT_EQ(Narrow(directory_.Path()), Dir().string() + "/");
    }
    void TearDown() override {
        directory_.Close();
        TempDirTest::TearDown();
    }

    stdfs::path Dir() const { return zqtest::PrivateTemp(Tmp()); }
    std::size_t Sweep() { return files::RemoveAbandonedTempFiles(directory_, u"edf"); }
    bool Hold(const stdfs::path& file, files::Handle* hold) { return files::HoldTempFile(directory_, Utf16(file), hold); }

    files::PrivateTempDirectory directory_;
};

TEST_F(TempFileHoldTest, FileThatNobodyHoldsIsRemovedAndOtherNamesStay) {
    WriteFile(Dir() / "edfLeft1", std::string(1 << 20, 'k'));
    WriteFile(Dir() / "edf", "the prefix alone");
    WriteFile(Dir() / "kept", "no prefix");
    WriteFile(Dir() / "xedf", "the prefix elsewhere");

    EXPECT_EQ(Sweep(), 2u);

    EXPECT_FALSE(stdfs::exists(Dir() / "edfLeft1"));
    EXPECT_FALSE(stdfs::exists(Dir() / "edf"));
    EXPECT_EQ(ReadFile(Dir() / "kept"), "no prefix");
    EXPECT_EQ(ReadFile(Dir() / "xedf"), "the prefix elsewhere");
}

TEST_F(TempFileHoldTest, FileHeldByALiveRunStaysUntilItIsLetGo) {
    const stdfs::path file = Dir() / "edfHeld";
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
    stdfs::create_symlink(target, Dir() / "edfLink");
    stdfs::create_directory_symlink(target.parent_path(), Dir() / "edfDirectoryLink");
    stdfs::create_symlink(Root() / "missing", Dir() / "edfDangling");
    const Untouched before = Untouched::Of(target);

    EXPECT_EQ(Sweep(), 0u);

    EXPECT_EQ(stdfs::read_symlink(Dir() / "edfLink"), target);
    EXPECT_EQ(stdfs::read_symlink(Dir() / "edfDirectoryLink"), target.parent_path());
    EXPECT_EQ(stdfs::read_symlink(Dir() / "edfDangling"), Root() / "missing");
    EXPECT_EQ(Untouched::Of(target), before);
}

TEST_F(TempFileHoldTest, DirectoriesAndSpecialFilesStay) {
    WriteFile(Dir() / "edfDirectory" / "inside", "x");
    ASSERT_EQ(mkfifo((Dir() / "edfFifo").c_str(), 0600), 0);

    EXPECT_EQ(Sweep(), 0u);

    EXPECT_EQ(ReadFile(Dir() / "edfDirectory" / "inside"), "x");
    EXPECT_TRUE(stdfs::is_fifo(Dir() / "edfFifo"));
}

TEST_F(TempFileHoldTest, AnotherUsersFileStays) {
    const stdfs::path file = Dir() / "edfNobody";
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
    const stdfs::path file = Dir() / "edfMine";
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
    EXPECT_FALSE(Hold(Dir() / "edfGone", &hold));
    // Swept, and the name made again by another run, which holds it.
    const stdfs::path taken = Dir() / "edfTaken";
    WriteFile(taken, "");
    const LockHolder otherRun(taken);
    ASSERT_TRUE(otherRun.Holding());
    EXPECT_FALSE(Hold(taken, &hold));
    // A link planted under the name.
    WriteFile(Root() / "elsewhere", "");
    stdfs::create_symlink(Root() / "elsewhere", Dir() / "edfLink");
    EXPECT_FALSE(Hold(Dir() / "edfLink", &hold));
    ASSERT_EQ(mkfifo((Dir() / "edfFifo").c_str(), 0600), 0);
    EXPECT_FALSE(Hold(Dir() / "edfFifo", &hold));
    EXPECT_EQ(hold, files::kNoHandle);
}

// Other programs' files in the temporary directory, with names the sweep
// once took for inflated kits (EDF is a common data format), and the
// inflated kits that older versions left there: none is the sweep's.
TEST_F(TempFileHoldTest, NothingBesideThePrivateDirectoryIsSwept) {
    const stdfs::path beside[] = {Tmp() / "edf_sleep_study_2024.edf", Tmp() / "edfbrowser-notes.txt",
                                  Tmp() / "edfA1b2C3"};
    for (const stdfs::path& file : beside) {
        WriteFile(file, "the user's " + file.filename().string());
    }
    WriteFile(Dir() / "edfLeft", "a killed run's kit");
    std::vector<Untouched> before;
    for (const stdfs::path& file : beside) {
        before.push_back(Untouched::Of(file));
    }

    EXPECT_EQ(Sweep(), 1u);

    EXPECT_FALSE(stdfs::exists(Dir() / "edfLeft"));
    for (std::size_t i = 0; i < std::size(beside); ++i) {
        EXPECT_EQ(Untouched::Of(beside[i]), before[i]) << beside[i];
    }
}

// The held file is reached through the directory and by its identity: a
// name outside the directory is never held, and once the name stands for
// another file, that file is neither opened nor removed.
TEST_F(TempFileHoldTest, HeldFileIsKnownByIdentity) {
    files::Handle hold = files::kNoHandle;
    WriteFile(Tmp() / "edfOutside", "");
    EXPECT_FALSE(Hold(Tmp() / "edfOutside", &hold));
    EXPECT_FALSE(Hold(Dir() / ".." / "edfOutside", &hold));

    stdx::ustring path;
    ASSERT_EQ(files::FileSystem::CreateTempFile(directory_.Path(), u"edf", &path), 0u);
    ASSERT_TRUE(files::HoldTempFile(directory_, path, &hold));
    files::Handle handle = files::kNoHandle;
    ASSERT_TRUE(files::OpenHeldTempFile(directory_, path, hold, &handle));
    std::uint32_t written = 0;
    EXPECT_EQ(files::FileSystem::Write(handle, "inflated", 8, &written, nullptr), 0u);
    EXPECT_EQ(ReadFile(Narrow(path)), "inflated");
    files::FileSystem::Close(handle);

    WriteFile(Dir() / "other", "another file");
    ASSERT_EQ(std::rename((Dir() / "other").c_str(), Narrow(path).c_str()), 0);
    handle = files::kNoHandle;
    EXPECT_FALSE(files::OpenHeldTempFile(directory_, path, hold, &handle));
    EXPECT_EQ(handle, files::kNoHandle);
    EXPECT_FALSE(files::RemoveHeldTempFile(directory_, path, hold));
    EXPECT_EQ(ReadFile(Narrow(path)), "another file");
    files::FileSystem::Close(hold);
}

// The directory is swapped for another one of the same name after it was
// opened: everything still happens in the one that was opened, and a file
// made by name in the new one is not taken for a file of this run.
TEST_F(TempFileHoldTest, DirectorySwappedMeanwhileRedirectsNothing) {
    WriteFile(Dir() / "edfLeftBefore", "a killed run's kit");
    stdfs::rename(Dir(), Root() / "moved");
    stdfs::create_directory(Dir());
    stdfs::permissions(Dir(), stdfs::perms::owner_all);
    WriteFile(Dir() / "edfPlanted", "not in the directory that was opened");

    stdx::ustring path;
    ASSERT_EQ(files::FileSystem::CreateTempFile(directory_.Path(), u"edf", &path), 0u);
    files::Handle hold = files::kNoHandle;
    EXPECT_FALSE(files::HoldTempFile(directory_, path, &hold));
    EXPECT_EQ(Sweep(), 1u);

    EXPECT_FALSE(stdfs::exists(Root() / "moved" / "edfLeftBefore"));
    EXPECT_EQ(ReadFile(Dir() / "edfPlanted"), "not in the directory that was opened");
    EXPECT_TRUE(stdfs::exists(Narrow(path)));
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
        ASSERT_EQ(files::FileSystem::CreateTempFile(directory_.Path(), u"edf", &path), 0u);
        files::Handle hold = files::kNoHandle;
        if (!files::HoldTempFile(directory_, path, &hold)) {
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
    EXPECT_TRUE(stdfs::is_empty(Dir()));
}

}  // namespace
