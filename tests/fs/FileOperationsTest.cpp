// The file layer on system calls: exact questions about entries, listings
// that tell the end from a failure, moves and removals that never follow a
// link, moves across file systems that never leave a partial copy.
#include "fs/DirectoryListing.h"
#include "fs/FileSystem.h"

#include "FsTestSupport.h"
#include "SmallTmpfs.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using files::EntryKind;
using files::FileSystem;
using fstest::Utf16;
using zqtest::ReadFile;
using zqtest::WriteFile;

// What a tree holds without following a link: kind, link target or bytes,
// mode and modification time to the nanosecond, per relative path.
std::map<std::string, std::string> Snapshot(const stdfs::path& root) {
    // Keys are paths relative to the root, and std::map keeps them sorted, so two snapshots
    // compare equal whatever order the directory iterator visited entries in.
    std::map<std::string, std::string> entries;
    // The iterator's default options do not descend through a symlink to a directory, so
    // sub/to-outside-dir is recorded as a link and the outside tree stays out of a snapshot of
    // Tree().
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        struct stat status {};
        // lstat, not stat, so a link reports its own mode and time rather than its target's.
        lstat(entry.path().c_str(), &status);
        // Mode and modification time to the nanosecond go into every entry, so a move that changes
        // permissions or drops sub-second time makes two snapshots differ.
        std::string what = std::to_string(status.st_mode) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
                           std::to_string(status.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(status.st_mode)) {
            // A link is recorded by its target text, never read through, so a dangling link works
            // too.
            what += "link:" + stdfs::read_symlink(entry.path()).string();
        } else if (S_ISREG(status.st_mode)) {
            // Only regular files are read; the fifo is never opened, since reading it would block.
            what += "file:" + ReadFile(entry.path());
        }
        entries[stdfs::relative(entry.path(), root).string()] = what;
    }
    return entries;
}

// Each test gets a Tree() to work on and an Outside() that links from the tree point into, so
// changes that leak out of the tree can be detected.
class FileOperationsTest : public zqtest::TempDirTest {
protected:
    stdfs::path Outside() const { return Root() / "outside"; }
    stdfs::path Tree() const { return Root() / "tree"; }

    // A tree holding every kind of entry an attacker might plant, and an
    // outside directory its links point into.
    void PlantHostileTree() {
        WriteFile(Outside() / "precious", "outside");
        // The names with glob characters check that operations take names literally: "a*" must
        // never match "ab".
        WriteFile(Tree() / "a*", "star");
        WriteFile(Tree() / "ab", "ab");
        WriteFile(Tree() / "q?[x", "marks");
        WriteFile(Tree() / "sub/file", "inner");
        stdfs::create_directory_symlink(Outside(), Tree() / "sub/to-outside-dir");
        stdfs::create_symlink(Outside() / "precious", Tree() / "absolute");
        // Relative link resolving to the same precious file as the absolute one, from Tree().
        stdfs::create_symlink("../outside/precious", Tree() / "relative");
        // The target "nowhere" does not exist; tests later check that nothing got created at that
        // name.
        stdfs::create_symlink("nowhere", Tree() / "dangling");
        mkfifo((Tree() / "fifo").c_str(), 0600);
    }

    // What a listing of the hostile tree's top gives: each entry as itself.
    static std::map<std::string, EntryKind> HostileTreeTop() {
        // Only the top level appears, with links as Link even when they lead to a directory, and
        // the fifo as Other.
        return {{"a*", EntryKind::File},       {"ab", EntryKind::File},         {"q?[x", EntryKind::File},
                {"sub", EntryKind::Directory}, {"absolute", EntryKind::Link},   {"relative", EntryKind::Link},
                {"dangling", EntryKind::Link}, {"fifo", EntryKind::Other}};
    }
};

// A directory with a name that cannot be represented exactly in the C
// locale, where names are UTF-8.
void PlantUnrepresentableName(const stdfs::path& directory) {
    WriteFile(directory / "good", "x");
    WriteFile(directory / "\xff\xfe", "y");
}

TEST_F(FileOperationsTest, QueryEntryAsksAboutExactlyThatName) {
    PlantHostileTree();
    struct Case {
        const char* name;
        EntryKind kind;
    };
    // "a?" and "*" would match existing files under globbing, so Missing proves they are looked up
    // exactly; "ab/below-a-file" has a file in its path and still reports Missing with a zero
    // result.
    const Case cases[] = {
        {"a*", EntryKind::File},          {"a?", EntryKind::Missing},   {"*", EntryKind::Missing},
        {"ab", EntryKind::File},          {"sub", EntryKind::Directory}, {"absolute", EntryKind::Link},
        {"dangling", EntryKind::Link},    {"fifo", EntryKind::Other},   {"sub/to-outside-dir", EntryKind::Link},
        {"ab/below-a-file", EntryKind::Missing},
    };
    for (const Case& c : cases) {
        files::EntryInfo info;
        // Preset to a kind that differs from most expected kinds, so a call that leaves the field
        // alone fails those checks.
        info.kind = EntryKind::Other;
        ASSERT_EQ(FileSystem::QueryEntry(Utf16(Tree() / c.name), &info), 0u) << c.name;
        EXPECT_EQ(info.kind, c.kind) << c.name;
    }
    files::EntryInfo info;
    // This name cannot be represented exactly, so the call returns 87 without looking anything up.
    EXPECT_EQ(FileSystem::QueryEntry(stdx::ustring(u"/tmp/x\xD800y"), &info), 87u);
    // IsDirectory follows the link, while QueryEntry above reports the same name as Link.
    EXPECT_TRUE(FileSystem::IsDirectory(Utf16(Tree() / "sub/to-outside-dir")));
    EXPECT_FALSE(FileSystem::IsDirectory(Utf16(Tree() / "dangling")));
}

TEST_F(FileOperationsTest, TimesKeepEveryTick) {
    WriteFile(Root() / "f", "x");
    files::Handle handle = files::kNoHandle;
    ASSERT_EQ(FileSystem::Open(Utf16(Root() / "f"), files::kGenericWrite, 0, files::kOpenExisting, &handle, 0x80), 0u);
    // 1234567 ticks past a whole second; the check below expects 123456700 ns, that is 100 ns per
    // tick, so no tick may be lost.
    const files::FileTime time = files::FileTimeFromSeconds(1600000000) + 1234567;
    EXPECT_EQ(FileSystem::SetTimes(handle, nullptr, nullptr, &time), 0u);
    files::FileTime back = 0;
    EXPECT_EQ(FileSystem::GetTimes(handle, nullptr, nullptr, &back), 0u);
    FileSystem::Close(handle);
    EXPECT_EQ(back, time);
    files::EntryInfo info;
    ASSERT_EQ(FileSystem::QueryEntry(Utf16(Root() / "f"), &info), 0u);
    EXPECT_EQ(info.lastWrite, time);
    struct stat status {};
    stat((Root() / "f").c_str(), &status);
    EXPECT_EQ(status.st_mtim.tv_nsec, 123456700);
}

TEST_F(FileOperationsTest, CreateNewNeverOpensWhatIsAlreadyThere) {
    PlantHostileTree();
    // Each name already exists as a file, an absolute link, a dangling link or a fifo; CreateNew
    // must refuse all of them and leave the handle unset.
    for (const char* name : {"ab", "dangling", "absolute", "fifo"}) {
        files::Handle handle = files::kNoHandle;
        EXPECT_NE(FileSystem::Open(Utf16(Tree() / name), files::kGenericWrite, 0, files::kCreateNew, &handle, 0x80),
                  0u)
            << name;
        EXPECT_EQ(handle, files::kNoHandle);
    }
    // Creating through the dangling link would have made "nowhere"; going through the absolute
    // link would have changed precious.
    EXPECT_FALSE(stdfs::exists(Tree() / "nowhere"));
    EXPECT_EQ(ReadFile(Outside() / "precious"), "outside");
    files::Handle handle = files::kNoHandle;
    ASSERT_EQ(FileSystem::Open(Utf16(Tree() / "new"), files::kGenericWrite, 0, files::kCreateNew, &handle, 0x80), 0u);
    FileSystem::Close(handle);
    EXPECT_TRUE(stdfs::is_regular_file(Tree() / "new"));
}

TEST_F(FileOperationsTest, ListingReportsEveryEntryWithItsOwnKind) {
    PlantHostileTree();
    files::DirectoryListing listing;
    ASSERT_TRUE(listing.Open(Utf16(Tree())));
    std::map<std::string, EntryKind> seen;
    files::DirectoryEntry entry;
    files::ListingStep step;
    while ((step = listing.Next(&entry)) == files::ListingStep::Entry) {
        seen[fstest::Narrow(entry.name)] = entry.kind;
    }
    // The loop stopped on a step other than Entry; it must be End, not Error.
    EXPECT_EQ(step, files::ListingStep::End);
    EXPECT_EQ(seen, HostileTreeTop());
    EXPECT_FALSE(listing.Open(Utf16(Tree() / "missing")));
    // Opening a regular file as a listing fails just as a missing name does.
    EXPECT_FALSE(listing.Open(Utf16(Tree() / "ab")));
}

// In the C locale names are UTF-8; bytes that are not cannot be reported
// exactly, and the listing says so instead of ending.
TEST_F(FileOperationsTest, ListingTellsAFailureFromTheEnd) {
    PlantUnrepresentableName(Root() / "dir");
    files::DirectoryListing listing;
    ASSERT_TRUE(listing.Open(Utf16(Root() / "dir")));
    files::DirectoryEntry entry;
    files::ListingStep step;
    while ((step = listing.Next(&entry)) == files::ListingStep::Entry) {
    }
    // The unrepresentable name turns the walk into Error instead of a silent End that would hide
    // the entry.
    EXPECT_EQ(step, files::ListingStep::Error);
}

// Through the file layer, from an open directory: every entry each time,
// whatever the handle's position, and a failure never taken for the end.
TEST_F(FileOperationsTest, ListDirectoryGivesEveryEntryEachTimeAndTellsAFailure) {
    PlantHostileTree();
    files::Handle directory = files::kNoHandle;
    ASSERT_EQ(FileSystem::OpenDirectory(Utf16(Tree()), &directory), 0u);
    std::vector<files::DirectoryEntry> entries;
    // The second pass runs on the same handle after the first has read it through, so the listing
    // must not depend on the handle's position.
    for (int time = 0; time < 2; ++time) {
        ASSERT_EQ(FileSystem::ListDirectory(directory, &entries), 0u);
        std::map<std::string, EntryKind> seen;
        for (const files::DirectoryEntry& entry : entries) {
            seen[fstest::Narrow(entry.name)] = entry.kind;
        }
        EXPECT_EQ(seen, HostileTreeTop());
    }
    FileSystem::Close(directory);

    PlantUnrepresentableName(Root() / "dir");
    ASSERT_EQ(FileSystem::OpenDirectory(Utf16(Root() / "dir"), &directory), 0u);
    // Here the unrepresentable name makes the whole call fail rather than return a shortened list.
    EXPECT_EQ(FileSystem::ListDirectory(directory, &entries), files::kInvalidParameter);
    FileSystem::Close(directory);
    EXPECT_EQ(FileSystem::ListDirectory(files::kNoHandle, &entries), files::kInvalidParameter);
    // After the failures the vector filled by the earlier listings is empty.
    EXPECT_TRUE(entries.empty());
}

TEST_F(FileOperationsTest, RemoveTreeNeverFollowsALink) {
    PlantHostileTree();
    stdfs::create_directory_symlink(Outside(), Root() / "link-to-outside");
    const auto outside = Snapshot(Outside());
    // With a trailing slash the path names the link to a directory; only the link goes, and
    // nothing in Outside() is removed.
    EXPECT_EQ(FileSystem::RemoveTree(Utf16(Root() / "link-to-outside/")), 0u);
    EXPECT_FALSE(stdfs::is_symlink(Root() / "link-to-outside"));
    EXPECT_EQ(FileSystem::RemoveTree(Utf16(Tree())), 0u);
    // symlink_status, so a leftover link would still count as existing.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Tree())));
    EXPECT_EQ(Snapshot(Outside()), outside);
    EXPECT_EQ(ReadFile(Outside() / "precious"), "outside");
}

TEST_F(FileOperationsTest, RemoveFileRemovesALinkNotItsTarget) {
    PlantHostileTree();
    // Removing each link leaves its target alone; "a*" removes only that file, not "ab".
    for (const char* name : {"absolute", "relative", "dangling", "fifo", "a*"}) {
        EXPECT_EQ(FileSystem::RemoveFile(Utf16(Tree() / name)), 0u) << name;
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Tree() / name))) << name;
    }
    EXPECT_EQ(ReadFile(Tree() / "ab"), "ab");
    EXPECT_EQ(ReadFile(Outside() / "precious"), "outside");
}

TEST_F(FileOperationsTest, MakeDirectoriesGoesThroughTheUsersLinksOnly) {
    PlantHostileTree();
    // A link in the path the caller gave is followed, so the new directories appear under
    // Outside().
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Tree() / "sub/to-outside-dir/new/deeper")), 0u);
    EXPECT_TRUE(stdfs::is_directory(Outside() / "new/deeper"));
    // A dangling link or a regular file in the path gives 2 instead of creating anything.
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Tree() / "dangling/x")), 2u);
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Tree() / "ab/x")), 2u);
    EXPECT_FALSE(stdfs::exists(Tree() / "nowhere"));
}

TEST_F(FileOperationsTest, MoveTakesLinksAndSpecialFilesAsThemselves) {
    PlantHostileTree();
    const auto before = Snapshot(Tree());
    for (const char* name : {"absolute", "relative", "dangling", "fifo"}) {
        // Each entry goes out of the tree and back; the snapshot below shows that links, targets,
        // modes and times came through unchanged.
        EXPECT_EQ(FileSystem::Move(Utf16(Tree() / name), Utf16(Root() / name)), 0u) << name;
        EXPECT_EQ(FileSystem::Move(Utf16(Root() / name), Utf16(Tree() / name)), 0u) << name;
    }
    EXPECT_EQ(Snapshot(Tree()), before);
    EXPECT_EQ(ReadFile(Outside() / "precious"), "outside");
}

// Paths that cannot be represented exactly reach no system call: nothing is
// made under a shortened name.
TEST_F(FileOperationsTest, UnrepresentablePathsTouchNothing) {
    WriteFile(Root() / "x", "keep");
    // This path cannot be represented exactly; every call below must give 87 and create nothing
    // under a shortened name.
    const stdx::ustring lone = Utf16(Root()) + u"/x\xD800y";
    const auto before = Snapshot(Root());
    files::Handle handle = files::kNoHandle;
    EXPECT_EQ(FileSystem::Open(lone, files::kGenericWrite, 0, files::kCreateAlways, &handle, 0x80), 87u);
    EXPECT_EQ(FileSystem::MakeDirectories(lone + u"/d"), 87u);
    EXPECT_EQ(FileSystem::MakeDirectory(lone), 87u);
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "x"), lone), 87u);
    EXPECT_EQ(FileSystem::RemoveTree(lone), 87u);
    EXPECT_EQ(FileSystem::RemoveFile(lone), 87u);
    stdx::ustring temp;
    // An unrepresentable prefix for a temporary file gives 1013 instead, and no file is made.
    EXPECT_EQ(FileSystem::CreateTempFile(Utf16(Root()), u"p\xDC00", &temp), 1013u);
    EXPECT_EQ(Snapshot(Root()), before);
}

// Across file systems the copy is complete, flushed and dated like the
// source before the source goes; a copy that cannot be completed is removed
// and the source stays.
class CrossDeviceMoveTest : public FileOperationsTest {};

TEST_F(CrossDeviceMoveTest, MovesFilesLinksAndFifosWhole) {
    // A separate 1 MiB tmpfs puts the destination on another file system, so Move must copy
    // instead of renaming.
    zqtest::SmallTmpfs other(Root() / "other", 1 << 20);
    ZQ_REQUIRE_MOUNT(other);
    PlantHostileTree();
    // A 300000-byte file with mode 0640 checks that the copy keeps full contents and permissions,
    // which Snapshot records.
    WriteFile(Tree() / "big", std::string(300000, 'b'));
    chmod((Tree() / "big").c_str(), 0640);
    const auto before = Snapshot(Tree());
    for (const char* name : {"big", "ab", "absolute", "relative", "dangling", "fifo"}) {
        EXPECT_EQ(FileSystem::Move(Utf16(Tree() / name), Utf16(Root() / "other" / name)), 0u) << name;
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Tree() / name))) << name;
    }
    for (const char* name : {"big", "ab", "absolute", "relative", "dangling", "fifo"}) {
        EXPECT_EQ(FileSystem::Move(Utf16(Root() / "other" / name), Utf16(Tree() / name)), 0u) << name;
    }
    EXPECT_EQ(Snapshot(Tree()), before);
    // Everything moved back, so nothing is left behind on the other file system.
    EXPECT_TRUE(stdfs::is_empty(Root() / "other"));
}

TEST_F(CrossDeviceMoveTest, AFullDiskLeavesTheSourceAndTheDestination) {
    zqtest::SmallTmpfs other(Root() / "other", 256 * 1024);
    ZQ_REQUIRE_MOUNT(other);
    WriteFile(Root() / "source", std::string(200000, 's'));
    WriteFile(Root() / "other/destination", "old destination");
    // Filling the 256 KiB tmpfs leaves no room for the 200000-byte source, so the copy fails
    // partway.
    zqtest::FillUp(Root() / "other", "filler", 64 * 1024);
    const auto before = Snapshot(Root() / "other");
    // The move fails with 2, the source keeps all its bytes, and the old destination and filler
    // remain as they were, with no partial copy.
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "source"), Utf16(Root() / "other/destination")), 2u);
    EXPECT_EQ(ReadFile(Root() / "source"), std::string(200000, 's'));
    EXPECT_EQ(Snapshot(Root() / "other"), before);
}

}  // namespace
