// The operations relative to an open directory, on what a hostile or careless
// tree holds at a name: links of every kind, FIFOs, directories, names that
// are no single component, a name that must stay free, another file system.
#include "FsTestSupport.h"
#include "SmallTmpfs.h"
#include "TestEnvironment.h"
#include "fs/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using files::FileSystem;
using fstest::Utf16;

class DirectoryRelativeTest : public zqtest::TempDirTest {
protected:
    void SetUp() override {
        zqtest::TempDirTest::SetUp();
        directory_ = ::open(Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(directory_, 0);
        zqtest::WriteFile(Root() / "file", "the file's");
    }
    void TearDown() override {
        ::close(directory_);
        zqtest::TempDirTest::TearDown();
    }
    int directory_ = -1;
};

struct Planted {
    const char* name;
    std::function<void(const stdfs::path& root)> plant;
};

const Planted kNoRegularFiles[] = {
    {"Fifo", [](const stdfs::path& root) { ::mkfifo((root / "x").c_str(), 0600); }},
    {"RelativeLink", [](const stdfs::path& root) { stdfs::create_symlink("file", root / "x"); }},
    {"AbsoluteLink", [](const stdfs::path& root) { stdfs::create_symlink(root / "file", root / "x"); }},
    {"DanglingLink", [](const stdfs::path& root) { stdfs::create_symlink(root / "nowhere", root / "x"); }},
    {"LinkToAFifo",
     [](const stdfs::path& root) {
         ::mkfifo((root / "fifo").c_str(), 0600);
         stdfs::create_symlink("fifo", root / "x");
     }},
    {"Directory", [](const stdfs::path& root) { stdfs::create_directory(root / "x"); }},
};

class NoRegularFileTest : public DirectoryRelativeTest, public ::testing::WithParamInterface<Planted> {};

// Opened for reading or writing, what is no regular file is refused at once
// (a FIFO without a writer or reader never makes the open wait), and a link
// is never followed; nothing at the name changes.
TEST_P(NoRegularFileTest, IsRefusedWithoutWaitingOrFollowing) {
    GetParam().plant(Root());
    struct stat before {};
    ASSERT_EQ(::lstat((Root() / "x").c_str(), &before), 0);
    for (const std::uint32_t access : {files::kGenericRead, files::kGenericWrite}) {
        files::Handle handle = files::kNoHandle;
        EXPECT_EQ(FileSystem::OpenAt(directory_, u"x", access, files::kOpenExisting, &handle),
                  files::kInvalidParameter);
        EXPECT_EQ(handle, files::kNoHandle);
    }
    files::Handle handle = files::kNoHandle;
    EXPECT_EQ(FileSystem::OpenAt(directory_, u"x", files::kGenericWrite, files::kCreateNew, &handle), files::kExists);
    struct stat after {};
    ASSERT_EQ(::lstat((Root() / "x").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(zqtest::ReadFile(Root() / "file"), "the file's");
}

INSTANTIATE_TEST_SUITE_P(Planted, NoRegularFileTest, ::testing::ValuesIn(kNoRegularFiles), fstest::CaseName());

// A name is one component: anything that would reach another directory is
// refused before the system sees it.
TEST_F(DirectoryRelativeTest, NamesThatAreNoSingleComponentAreRefused) {
    stdfs::create_directory(Root() / "sub");
    for (const char16_t* name : {u"", u".", u"..", u"sub/file", u"/etc/passwd", u"../file"}) {
        SCOPED_TRACE(fstest::Narrow(name));
        files::EntryInfo info;
        files::Handle handle = files::kNoHandle;
        EXPECT_EQ(FileSystem::QueryEntryAt(directory_, name, &info), files::kInvalidParameter);
        EXPECT_EQ(FileSystem::OpenAt(directory_, name, files::kGenericRead, files::kOpenExisting, &handle),
                  files::kInvalidParameter);
        EXPECT_EQ(FileSystem::MakeDirectoryAt(directory_, name, false), files::kInvalidParameter);
        EXPECT_EQ(FileSystem::RemoveAt(directory_, name, false), files::kInvalidParameter);
        EXPECT_EQ(FileSystem::RemoveTreeAt(directory_, name), files::kInvalidParameter);
        EXPECT_EQ(FileSystem::RenameAt(directory_, u"file", directory_, name, files::Replacing::Allowed),
                  files::kInvalidParameter);
    }
    EXPECT_EQ(zqtest::ReadFile(Root() / "file"), "the file's");
    EXPECT_TRUE(stdfs::is_directory(Root() / "sub"));
}

// Where a name must be free, whatever stands there (a dangling link
// included) keeps it: both entries stay as they were.
TEST_F(DirectoryRelativeTest, ARenameThatNeedsAFreeNameLeavesBothEntriesWhereItIsTaken) {
    zqtest::WriteFile(Root() / "mine", "mine");
    for (const Planted& taken : {Planted{"File", [](const stdfs::path& root) { zqtest::WriteFile(root / "x", "x"); }},
                                 kNoRegularFiles[3], kNoRegularFiles[0]}) {
        SCOPED_TRACE(taken.name);
        stdfs::remove_all(Root() / "x");
        taken.plant(Root());
        struct stat before {};
        ASSERT_EQ(::lstat((Root() / "x").c_str(), &before), 0);

        EXPECT_EQ(FileSystem::RenameAt(directory_, u"mine", directory_, u"x", files::Replacing::Never), files::kExists);

        struct stat after {};
        ASSERT_EQ(::lstat((Root() / "x").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(zqtest::ReadFile(Root() / "mine"), "mine");
    }
    stdfs::remove_all(Root() / "x");
    EXPECT_EQ(FileSystem::RenameAt(directory_, u"mine", directory_, u"x", files::Replacing::Never), 0u);
    EXPECT_EQ(zqtest::ReadFile(Root() / "x"), "mine");
}

// A link to a directory is opened only when the caller follows links; the
// entry's own status is the link's, the target's status is what it leads to.
TEST_F(DirectoryRelativeTest, ALinkToADirectoryIsOpenedOnlyWhenFollowed) {
    stdfs::create_directory(Root() / "real");
    stdfs::create_directory_symlink("real", Root() / "link");
    files::Handle handle = files::kNoHandle;
    EXPECT_EQ(FileSystem::OpenDirectoryAt(directory_, u"link", false, &handle), files::kNotFound);
    ASSERT_EQ(FileSystem::OpenDirectoryAt(directory_, u"link", true, &handle), 0u);
    files::EntryInfo opened;
    files::EntryInfo named;
    files::EntryInfo reached;
    ASSERT_EQ(FileSystem::QueryHandle(handle, &opened), 0u);
    ASSERT_EQ(FileSystem::QueryEntryAt(directory_, u"link", &named), 0u);
    ASSERT_EQ(FileSystem::QueryTargetAt(directory_, u"link", &reached), 0u);
    FileSystem::Close(handle);
    EXPECT_EQ(named.kind, files::EntryKind::Link);
    EXPECT_EQ(reached.kind, files::EntryKind::Directory);
    EXPECT_EQ(opened.id, reached.id);
    EXPECT_NE(named.id, reached.id);
}

// A file where a directory is wanted is told apart from a missing name: the
// one is in the way, the other can be made.
TEST_F(DirectoryRelativeTest, AFileWhereADirectoryIsWantedIsInTheWay) {
    stdfs::create_symlink("file", Root() / "link-to-file");
    files::Handle handle = files::kNoHandle;
    EXPECT_EQ(FileSystem::OpenDirectoryAt(directory_, u"file", false, &handle), files::kNotADirectory);
    EXPECT_EQ(FileSystem::OpenDirectoryAt(directory_, u"file", true, &handle), files::kNotADirectory);
    EXPECT_EQ(FileSystem::OpenDirectoryAt(directory_, u"link-to-file", true, &handle), files::kNotADirectory);
    EXPECT_EQ(FileSystem::OpenDirectoryAt(directory_, u"link-to-file", false, &handle), files::kNotFound);
    EXPECT_EQ(FileSystem::OpenDirectoryAt(directory_, u"missing", true, &handle), files::kNotFound);
    EXPECT_EQ(handle, files::kNoHandle);
    EXPECT_EQ(FileSystem::MakeDirectoryAt(directory_, u"file", false), files::kExists);
    EXPECT_EQ(FileSystem::RemoveAt(directory_, u"file", true), files::kNotADirectory);
    EXPECT_EQ(zqtest::ReadFile(Root() / "file"), "the file's");
}

// A directory that holds anything is not removed as an empty one.
TEST_F(DirectoryRelativeTest, OnlyAnEmptyDirectoryIsRemovedAsOne) {
    zqtest::WriteFile(Root() / "full" / "inside", "inside");
    EXPECT_EQ(FileSystem::RemoveAt(directory_, u"full", true), files::kExists);
    EXPECT_EQ(zqtest::ReadFile(Root() / "full" / "inside"), "inside");
    EXPECT_EQ(FileSystem::RemoveAt(directory_, u"missing", true), 0u);
}

// Between file systems a rename cannot be made; it is refused as such, and
// nothing moves.
TEST_F(DirectoryRelativeTest, ARenameToAnotherFileSystemIsRefusedAsSuch) {
    zqtest::SmallTmpfs other(Root() / "other", 1 << 20);
    ZQ_REQUIRE_MOUNT(other);
    const int there = ::open((Root() / "other").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(there, 0);
    for (const files::Replacing replacing : {files::Replacing::Never, files::Replacing::Allowed}) {
        EXPECT_EQ(FileSystem::RenameAt(directory_, u"file", there, u"file", replacing), files::kNotSameDevice);
    }
    ::close(there);
    EXPECT_EQ(zqtest::ReadFile(Root() / "file"), "the file's");
    EXPECT_FALSE(stdfs::exists(Root() / "other" / "file"));
}

}  // namespace
