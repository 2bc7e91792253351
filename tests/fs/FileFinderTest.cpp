/*
 * Tests for FileFinder and FileSystem::GetFileSize. A path with no '*' is an existence test:
 * FindFirst reports that one entry's last component and attributes, describing a link itself
 * rather than its target. A path whose last component holds '*' is a listing: FindFirst opens the
 * directory part and yields the first match, and each FindNext yields the next until it returns
 * false. Dot names and dangling links are listed like any other entry. Directories and sockets
 * report 16 and regular files and links report 0. GetFileSize keeps only the low 32 bits of the
 * size, and in the cases tested it leaves the last error where it was.
 */
#include "fs/FileFinder.h"
#include "fs/FileSystem.h"

#include "FsTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

using files::FileFinder;
using files::FileSystem;
using fstest::Narrow;
using fstest::Utf16;
using zqtest::WriteFile;

using Listing = std::map<std::string, std::uint32_t>;  // name -> attributes

// Enumerates like the installation does and remembers whether a name came
// twice (which a map would hide).
Listing Enumerate(FileFinder& finder, const std::string& searchPath, bool* duplicate = nullptr) {
    // Entries are keyed by their narrowed name, so a failed emplace means the finder has already
    // given that name once.
    Listing found;
    // FindFirst both starts the search and yields the first entry, so the body also runs for that
    // entry; the loop ends on the first false.
    for (bool more = finder.FindFirst(Utf16(searchPath)); more; more = finder.FindNext()) {
        const bool inserted = found.emplace(Narrow(finder.GetName()), finder.GetAttributes()).second;
        if (!inserted && duplicate != nullptr) {
            *duplicate = true;
        }
    }
    return found;
}

class FileFinderTest : public zqtest::TempDirTest {
protected:
    std::string Dir() const { return (Root() / "d").string(); }
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directory(Root() / "d");
    }
};

TEST_F(FileFinderTest, ExistenceModeReportsTypeAndName) {
    WriteFile(Root() / "d/file", "x");
    FileFinder finder;
    EXPECT_TRUE(finder.FindFirst(Utf16(Dir())));
    // 16 is the value these tests expect for a directory, and 0 is the value for a regular file.
    EXPECT_EQ(finder.GetAttributes(), 16u);
    // Only the last component comes back as the name, not the path that was searched.
    EXPECT_EQ(Narrow(finder.GetName()), "d");

    EXPECT_TRUE(finder.FindFirst(Utf16(Dir() + "/file")));
    EXPECT_EQ(finder.GetAttributes(), 0u);
    EXPECT_EQ(Narrow(finder.GetName()), "file");

    EXPECT_TRUE(finder.FindFirst(Utf16(Dir())));
    EXPECT_FALSE(finder.FindFirst(Utf16(Dir() + "/missing")));
    // The directory's 16 from the search just before must not be read back after a failed search.
    EXPECT_EQ(finder.GetAttributes(), 0u) << "the status of an earlier search must not survive";
    // With no search open, FindNext has nothing to continue and returns false.
    EXPECT_FALSE(finder.FindNext());
}

TEST_F(FileFinderTest, ExistenceModeAsksAboutTheLinkItself) {
    std::filesystem::create_directory(Root() / "d/real");
    std::filesystem::create_directory_symlink(Root() / "d/real", Root() / "d/link");
    std::filesystem::create_symlink(Root() / "d/nowhere", Root() / "d/dangling");
    FileFinder finder;
    EXPECT_TRUE(finder.FindFirst(Utf16(Dir() + "/real")));
    EXPECT_EQ(finder.GetAttributes(), 16u);
    EXPECT_TRUE(finder.FindFirst(Utf16(Dir() + "/link")));
    EXPECT_EQ(finder.GetAttributes(), 0u) << "a link is not a directory";
    // A dangling link is found as an entry even though its target does not exist, so the test
    // succeeds for the link and fails for the target's own name.
    EXPECT_TRUE(finder.FindFirst(Utf16(Dir() + "/dangling")));
    EXPECT_FALSE(finder.FindFirst(Utf16(Dir() + "/nowhere")));
}

TEST_F(FileFinderTest, StarListsEveryEntryWithItsAttributes) {
    WriteFile(Root() / "d/a", "1");
    WriteFile(Root() / "d/b", "2");
    WriteFile(Root() / "d/.hidden", "3");
    std::filesystem::create_directory(Root() / "d/sub");
    FileFinder finder;
    bool duplicate = false;
    // '.' and '..' are listed with the directory value, and '.hidden' is not skipped.
    const Listing expected = {{".", 16}, {"..", 16}, {".hidden", 0}, {"a", 0}, {"b", 0}, {"sub", 16}};
    EXPECT_EQ(Enumerate(finder, Dir() + "/*", &duplicate), expected);
    EXPECT_FALSE(duplicate);
    // Once the listing is spent, further FindNext calls keep returning false.
    EXPECT_FALSE(finder.FindNext());
}

TEST_F(FileFinderTest, PatternMatchesDotNamesToo) {
    for (const char* name : {"x.txt", ".dot.txt", "y.dat", "txt", "z.txt.bak"}) {
        WriteFile(Root() / "d" / name, "x");
    }
    std::filesystem::create_directory(Root() / "d/sub.txt");
    FileFinder finder;
    // '*.txt' matches on the suffix alone: '.dot.txt' and the directory 'sub.txt' match, while
    // 'txt', 'y.dat' and 'z.txt.bak' do not, and neither do '.' or '..'.
    const Listing expected = {{".dot.txt", 0}, {"sub.txt", 16}, {"x.txt", 0}};
    EXPECT_EQ(Enumerate(finder, Dir() + "/*.txt"), expected);
}

TEST_F(FileFinderTest, QuestionMarkWithoutStarIsALiteralExistenceTest) {
    WriteFile(Root() / "d/abc", "x");
    WriteFile(Root() / "d/a?c", "x");
    FileFinder finder;
    // With no '*', the '?' is taken literally: 'a?c' finds the file of that exact name, and 'ab?'
    // does not match 'abc'.
    EXPECT_TRUE(finder.FindFirst(Utf16(Dir() + "/a?c")));
    EXPECT_EQ(Narrow(finder.GetName()), "a?c");
    EXPECT_FALSE(finder.FindFirst(Utf16(Dir() + "/ab?")));
}

TEST_F(FileFinderTest, WildcardSearchFailsWithoutItsDirectory) {
    FileFinder finder;
    // The directory part, here Dir()/missing, is opened first; when that fails, FindFirst gives
    // false and FindNext has no search to go on with.
    EXPECT_FALSE(finder.FindFirst(Utf16(Dir() + "/missing/*")));
    EXPECT_FALSE(finder.FindNext());
    // The only '/' leaves an empty directory name, which cannot be opened.
    EXPECT_FALSE(finder.FindFirst(Utf16(std::string("/*"))));
}

TEST_F(FileFinderTest, DanglingLinkIsListedLikeAnyEntry) {
    std::filesystem::create_symlink(Root() / "d/nowhere", Root() / "d/dangling");
    WriteFile(Root() / "d/file", "x");
    FileFinder finder;
    const Listing found = Enumerate(finder, Dir() + "/*");
    // The dangling link gets 0 even though nothing exists at its target.
    const Listing expected = {{".", 16}, {"..", 16}, {"dangling", 0}, {"file", 0}};
    EXPECT_EQ(found, expected) << "the search must not end at the link";
}

TEST_F(FileFinderTest, SocketCarriesTheDirectoryBit) {
    const std::string path = Dir() + "/sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero, hence the strict less-than.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    FileFinder finder;
    EXPECT_TRUE(finder.FindFirst(Utf16(path)));
    // A bound Unix socket is no regular file and comes back with 16, the same value as a
    // directory.
    EXPECT_EQ(finder.GetAttributes(), 16u);
    close(fd);
}

TEST_F(FileFinderTest, FileSizeKeepsTheLow32Bits) {
    const auto sparse = Root() / "d/sparse";
    WriteFile(sparse, "");
    // resize_file makes the file 5000000000 bytes long without writing them.
    std::filesystem::resize_file(sparse, 5000000000u);
    WriteFile(Root() / "d/small", "12345");
    std::uint32_t size = 0;
    EXPECT_EQ(FileSystem::GetFileSize(Utf16(sparse), &size), 0u);
    // 5000000000 minus 2^32 (4294967296) is 705032704, so the upper bits are dropped rather than
    // clamped.
    EXPECT_EQ(size, 705032704u);
    EXPECT_EQ(FileSystem::GetFileSize(Utf16(Root() / "d/small"), &size), 0u);
    EXPECT_EQ(size, 5u);
}

TEST_F(FileFinderTest, FileSizeFailuresLeaveTheLastErrorAlone) {
    files::Handle handle = files::kNoHandle;
    // The failed Open leaves 2 as the last error, and the GetFileSize calls below are checked
    // against it.
    ASSERT_EQ(FileSystem::Open(Utf16(Dir() + "/missing"), files::kGenericRead, 0, files::kOpenExisting, &handle, 0),
              2u);
    std::uint32_t size = 42;
    // A missing file gives 1, and the out value keeps the 42 it had.
    EXPECT_EQ(FileSystem::GetFileSize(Utf16(Dir() + "/missing"), &size), 1u);
    EXPECT_EQ(size, 42u);
    // A directory passed with a null out pointer fails with 1 as well.
    EXPECT_EQ(FileSystem::GetFileSize(Utf16(Dir()), nullptr), 1u);
    WriteFile(Root() / "d/small", "12345");
    EXPECT_EQ(FileSystem::GetFileSize(Utf16(Root() / "d/small"), &size), 0u);
    // Even after a successful GetFileSize, the last error is still the 2 from the failed Open.
    EXPECT_EQ(FileSystem::GetLastError(), 2u);
}

}  // namespace
