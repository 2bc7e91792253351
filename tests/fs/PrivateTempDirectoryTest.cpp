#include "fs/PrivateTempDirectory.h"

#include "FsTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using fstest::Narrow;
using fstest::Utf16;
using zqtest::ReadFile;
using zqtest::WriteFile;

constexpr uid_t kOtherUser = 65534;

// What must not change about an entry that is left alone, to the
// nanosecond of its status change (a new mode, owner or link moves it).
struct Entry {
    mode_t mode = 0;
    uid_t owner = 0;
    ino_t inode = 0;
    timespec changed{};
    std::string target;  // of a link

    static std::optional<Entry> Of(const stdfs::path& path) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) {
            return std::nullopt;
        }
        Entry entry{status.st_mode, status.st_uid, status.st_ino, status.st_ctim, {}};
        if (S_ISLNK(status.st_mode)) {
            entry.target = stdfs::read_symlink(path).string();
        }
        return entry;
    }
    bool operator==(const Entry& other) const {
        return mode == other.mode && owner == other.owner && inode == other.inode && target == other.target &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// What stands at the private directory's name before the run.
enum class Taken {
    Nothing,
    OurPrivateDirectory,
    OurDirectoryOpenToOthers,
    AnotherUsersDirectory,
    AnotherUsersDirectoryOpenToAll,
    AbsoluteLinkToOurDirectory,
    RelativeLinkToOurDirectory,
    DanglingLink,
    RegularFile,
    Fifo,
};

struct TakenCase {
    const char* name;
    Taken taken;
    bool used;  // the name is the run's private directory
};

class PrivateTempDirectoryTest : public zqtest::TempDirTest, public ::testing::WithParamInterface<TakenCase> {
protected:
    stdfs::path Name() const { return zqtest::PrivateTemp(Tmp()); }

    // Arranges what the case names at the private directory's name; false
    // when that needs root and the test is not.
    bool Arrange(Taken taken) {
        const stdfs::path elsewhere = Root() / "elsewhere";
        switch (taken) {
        case Taken::Nothing:
            return true;
        case Taken::OurPrivateDirectory:
            return MakeDirectory(Name(), 0700, getuid());
        case Taken::OurDirectoryOpenToOthers:
            return MakeDirectory(Name(), 0755, getuid());
        case Taken::AnotherUsersDirectory:
            return MakeDirectory(Name(), 0700, kOtherUser);
        case Taken::AnotherUsersDirectoryOpenToAll:
            return MakeDirectory(Name(), 0777, kOtherUser);
        case Taken::AbsoluteLinkToOurDirectory:
            MakeDirectory(elsewhere, 0700, getuid());
            stdfs::create_directory_symlink(elsewhere, Name());
            return true;
        case Taken::RelativeLinkToOurDirectory:
            MakeDirectory(elsewhere, 0700, getuid());
            stdfs::create_directory_symlink("../elsewhere", Name());
            return true;
        case Taken::DanglingLink:
            stdfs::create_symlink(elsewhere, Name());
            return true;
        case Taken::RegularFile:
            WriteFile(Name(), "a file");
            return true;
        case Taken::Fifo:
            return mkfifo(Name().c_str(), 0600) == 0;
        }
        return false;
    }

    // A directory holding a file and a link of the name the loader uses,
    // as a hostile owner would plant them.
    static bool MakeDirectory(const stdfs::path& path, mode_t mode, uid_t owner) {
        stdfs::create_directory(path);
        WriteFile(path / "edfPlanted", "planted");
        stdfs::create_symlink("/etc/passwd", path / "edfLink");
        return chmod(path.c_str(), mode) == 0 && (owner == getuid() || chown(path.c_str(), owner, owner) == 0);
    }
};

// The run gets a directory of its own, whatever stood at the name: the name
// when it already was the user's private directory or was free, else a
// fresh one beside it, which goes again when it is closed. What stood at a
// name that was not used is left exactly as it was, and nothing behind a
// link is touched.
TEST_P(PrivateTempDirectoryTest, RunGetsADirectoryOfItsOwnAndTouchesNothingElse) {
    const TakenCase& c = GetParam();
    if (!Arrange(c.taken)) {
        GTEST_SKIP() << "giving a directory away needs root";
    }
    const std::optional<Entry> before = Entry::Of(Name());
    const std::optional<Entry> elsewhereBefore = Entry::Of(Root() / "elsewhere");
    files::PrivateTempDirectory directory;

    ASSERT_EQ(directory.Open(Utf16(Tmp())), 0u);

    ASSERT_TRUE(directory.IsOpen());
    struct stat status {};
    ASSERT_EQ(fstat(directory.Descriptor(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    const std::string path = Narrow(directory.Path());
    struct stat named {};
    ASSERT_EQ(lstat(path.c_str(), &named), 0) << path;
    EXPECT_EQ(named.st_ino, status.st_ino) << "the path names the directory that was opened";
    if (c.used) {
        EXPECT_EQ(path, Name().string() + "/");
    } else {
        EXPECT_EQ(path.rfind(Name().string() + ".", 0), 0u) << path;
        EXPECT_EQ(path.size(), Name().string().size() + 8) << path;
        EXPECT_EQ(Entry::Of(Name()), before) << "what stood at the name is left as it was";
    }
    if (c.taken == Taken::OurPrivateDirectory) {
        EXPECT_EQ(named.st_ino, before->inode);
        EXPECT_EQ(ReadFile(Name() / "edfPlanted"), "planted");
    }
    EXPECT_EQ(Entry::Of(Root() / "elsewhere"), elsewhereBefore) << "nothing behind a link is touched";

    directory.Close();
    EXPECT_FALSE(directory.IsOpen());
    EXPECT_EQ(stdfs::exists(stdfs::symlink_status(path)), c.used) << "a directory of this run alone goes";
}

INSTANTIATE_TEST_SUITE_P(
    AtTheName, PrivateTempDirectoryTest,
    ::testing::Values(TakenCase{"Nothing", Taken::Nothing, true},
                      TakenCase{"OurPrivateDirectory", Taken::OurPrivateDirectory, true},
                      TakenCase{"OurDirectoryOpenToOthers", Taken::OurDirectoryOpenToOthers, false},
                      TakenCase{"AnotherUsersDirectory", Taken::AnotherUsersDirectory, false},
                      TakenCase{"AnotherUsersDirectoryOpenToAll", Taken::AnotherUsersDirectoryOpenToAll, false},
                      TakenCase{"AbsoluteLink", Taken::AbsoluteLinkToOurDirectory, false},
                      TakenCase{"RelativeLink", Taken::RelativeLinkToOurDirectory, false},
                      TakenCase{"DanglingLink", Taken::DanglingLink, false},
                      TakenCase{"RegularFile", Taken::RegularFile, false},
                      TakenCase{"Fifo", Taken::Fifo, false}),
    fstest::CaseName());

class PrivateTempDirectoryPlaceTest : public zqtest::TempDirTest {};

// A directory of this run alone that still holds something stays.
TEST_F(PrivateTempDirectoryPlaceTest, DirectoryOfOneRunStaysWhileItHoldsSomething) {
    WriteFile(zqtest::PrivateTemp(Tmp()), "taken");
    files::PrivateTempDirectory directory;
    ASSERT_EQ(directory.Open(Utf16(Tmp())), 0u);
    const std::string path = Narrow(directory.Path());
    WriteFile(path + "left", "x");
    directory.Close();
    EXPECT_EQ(ReadFile(path + "left"), "x");
}

TEST_F(PrivateTempDirectoryPlaceTest, TemporaryDirectoryThatTakesNoDirectoryIsRefused) {
    WriteFile(Root() / "plain-file", "x");
    for (const stdfs::path& parent : {Root() / "missing", Root() / "plain-file", stdfs::path("/proc")}) {
        files::PrivateTempDirectory directory;
        EXPECT_EQ(directory.Open(Utf16(parent)), 1013u) << parent;
        EXPECT_FALSE(directory.IsOpen());
        EXPECT_TRUE(directory.Path().empty());
    }
}

TEST_F(PrivateTempDirectoryPlaceTest, EntryNameIsGivenOnlyForWhatIsDirectlyInside) {
    files::PrivateTempDirectory directory;
    ASSERT_EQ(directory.Open(Utf16(Tmp().string() + "/")), 0u);
    const std::string inside = Narrow(directory.Path());
    std::string name;
    EXPECT_TRUE(directory.EntryName(Utf16(inside + "edfAbc123"), &name));
    EXPECT_EQ(name, "edfAbc123");
    for (const std::string& path : {inside, inside + "sub/edf1", inside + "..", inside + ".", Tmp().string() + "/edf1",
                                    inside.substr(0, inside.size() - 1) + "x/edf1"}) {
        EXPECT_FALSE(directory.EntryName(Utf16(path), &name)) << path;
    }
}

}  // namespace
