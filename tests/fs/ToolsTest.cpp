/*
 * Checks that MakeDirectories, Move, RemoveTree, RemoveFile, MakeDirectory and CreateTempFile do
 * their work without starting any program and touch only the path they are given. It also checks
 * that RunTool starts a program with no signal blocked. ScopedEnvironment and
 * ScopedWorkingDirectory change process-wide state in their constructors and restore it when their
 * scope ends. Take flattens a directory tree into a Snapshot map, and HostilePathTest compares
 * whole snapshots after each step, so any entry appearing outside the named path fails.
 */
#include "fs/FileSystem.h"
#include "fs/Tools.h"

#include "FsTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using files::FileSystem;
using fstest::Narrow;
using fstest::Utf16;
using zqtest::ReadFile;
using zqtest::WriteFile;

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // getenv's pointer may be invalidated by the setenv below, so the old value is copied into
    // old_ first. had_ tells an unset variable from an empty one, so the destructor restores
    // whichever state held before.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Kept as a pointer, not copied, so the name must outlive the object; string literals do.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Makes a directory the working directory for one scope, so that relative
// paths (and anything a shell might create by accident) land inside it.
class ScopedWorkingDirectory {
public:
    // old_ is taken in the initializer list, before the body changes directory, so the destructor
    // can return there. current_path throws if the change fails.
    explicit ScopedWorkingDirectory(const stdfs::path& directory) : old_(stdfs::current_path()) {
        stdfs::current_path(directory);
    }
    ~ScopedWorkingDirectory() { stdfs::current_path(old_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    stdfs::path old_;
};

// Everything below a directory: relative path -> "dir", "link" or the
// contents of a file.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const stdfs::path& root) {
    Snapshot entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        const std::string name = stdfs::relative(entry.path(), root).string();
        // Links are tested first because is_directory follows them. The iterator does not descend
        // into linked directories by default, so a link shows up once, as "link".
        if (entry.is_symlink()) {
            entries[name] = "link";
        } else if (entry.is_directory()) {
            entries[name] = "dir";
        } else {
            // The "file:" prefix keeps an empty file, recorded as "file:", distinct from the "dir"
            // and "link" markers.
            entries[name] = "file:" + ReadFile(entry.path());
        }
    }
    return entries;
}

class ToolsTest : public zqtest::TempDirTest {};

TEST_F(ToolsTest, MakeDirectoriesCreatesEveryLevel) {
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Root() / "a/b/c")), 0u);
    EXPECT_TRUE(stdfs::is_directory(Root() / "a/b/c"));
    // A second call on a path that already exists still returns 0.
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Root() / "a/b")), 0u);
}

TEST_F(ToolsTest, MakeDirectoriesBelowARegularFileFails) {
    WriteFile(Root() / "file", "x");
    // Fails with 2, and the regular file in the way is left unchanged.
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Root() / "file/sub")), 2u);
    EXPECT_EQ(ReadFile(Root() / "file"), "x");
}

TEST_F(ToolsTest, MoveRenamesFilesAndTrees) {
    WriteFile(Root() / "tree/inner/file", "content");
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "tree"), Utf16(Root() / "moved")), 0u);
    EXPECT_FALSE(stdfs::exists(Root() / "tree"));
    EXPECT_EQ(ReadFile(Root() / "moved/inner/file"), "content");

    WriteFile(Root() / "old", "new bytes");
    // Moving onto an existing file replaces it: "new bytes" gives way to "content".
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "moved/inner/file"), Utf16(Root() / "old")), 0u);
    EXPECT_EQ(ReadFile(Root() / "old"), "content");
}

TEST_F(ToolsTest, MoveOfAMissingSourceFails) {
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "missing"), Utf16(Root() / "target")), 2u);
    EXPECT_FALSE(stdfs::exists(Root() / "target"));
}

TEST_F(ToolsTest, RemovalOfMissingPathsSucceeds) {
    EXPECT_EQ(FileSystem::RemoveTree(Utf16(Root() / "missing")), 0u);
    // Both removals treat an absent target as success.
    EXPECT_EQ(FileSystem::RemoveFile(Utf16(Root() / "missing")), 0u);
}

TEST_F(ToolsTest, RemoveTreeAndRemoveFile) {
    WriteFile(Root() / "tree/a/b/file", "x");
    WriteFile(Root() / "keep", "k");
    EXPECT_EQ(FileSystem::RemoveTree(Utf16(Root() / "tree")), 0u);
    EXPECT_FALSE(stdfs::exists(Root() / "tree"));

    stdfs::create_directory(Root() / "dir");
    // RemoveFile refuses a directory and leaves it in place; any non-zero code passes.
    EXPECT_NE(FileSystem::RemoveFile(Utf16(Root() / "dir")), 0u) << "a directory is not a file";
    EXPECT_TRUE(stdfs::is_directory(Root() / "dir"));
    EXPECT_EQ(FileSystem::RemoveFile(Utf16(Root() / "keep")), 0u);
    EXPECT_FALSE(stdfs::exists(Root() / "keep"));
}

// No file operation starts a program: stand-in tools on PATH that would leave
// a mark are never run, and the operations still do their work.
TEST_F(ToolsTest, FileOperationsStartNoProgram) {
    const stdfs::path bin = Root() / "bin";
    const stdfs::path mark = Root() / "started";
    for (const char* tool : {"mkdir", "mv", "rm", "touch", "cp", "sh"}) {
        // Each script appends its own path ($0) to the mark file and exits 1, so a tool run
        // through PATH both leaves a mark and reports failure.
        WriteFile(bin / tool, "#!/bin/sh\necho \"$0\" >> '" + mark.string() + "'\nexit 1\n");
        stdfs::permissions(bin / tool, stdfs::perms::owner_all);
    }
    // PATH then names only bin/, so a lookup of any of the six names finds these scripts.
    ScopedEnvironment path("PATH", bin.string());
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Root() / "w/a/b")), 0u);
    WriteFile(Root() / "w/a/b/f", "x");
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "w/a/b/f"), Utf16(Root() / "w/g")), 0u);
    EXPECT_EQ(FileSystem::RemoveFile(Utf16(Root() / "w/g")), 0u);
    EXPECT_EQ(FileSystem::RemoveTree(Utf16(Root() / "w")), 0u);
    EXPECT_FALSE(stdfs::exists(Root() / "w"));
    // If the mark exists, its contents, streamed into the failure message, name the scripts that
    // ran.
    EXPECT_FALSE(stdfs::exists(mark)) << ReadFile(mark);
}

// The document opener is the one program started; it begins with no signal
// blocked even when the caller blocks some (dpk's worker blocks SIGINT).
TEST_F(ToolsTest, StartedProgramsBeginWithNoSignalBlocked) {
    const stdfs::path out = Root() / "mask";
    sigset_t interrupt;
    sigset_t old;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // SIGINT is blocked in this thread only around RunTool; old keeps the prior mask.
    pthread_sigmask(SIG_BLOCK, &interrupt, &old);
    // /proc/self is grep's own status, and grep inherits its mask through sh, so the line shows
    // the mask the started program received.
    const std::string script = "grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + out.string() + "'";
    const files::ToolOutcome outcome = files::RunTool({"sh", "-c", script.c_str()}, files::ErrorOutput::Keep);
    // Restored before the assertions, so an ASSERT failure cannot leave the thread with SIGINT
    // still blocked.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(outcome.started && outcome.exited);
    const std::string masks = ReadFile(out);
    // Sixteen zero hex digits mean the blocked set is empty. The SigIgn line is captured for the
    // message but not checked.
    EXPECT_NE(masks.find("SigBlk:\t0000000000000000"), std::string::npos) << masks;
}

// Names that a shell would reinterpret, split or take for options. Every
// operation runs with relative paths in a scratch working directory, so a
// name beginning with '-' is also the start of the argument.
class HostilePathTest : public zqtest::TempDirTest, public ::testing::WithParamInterface<const char*> {
protected:
    // TMPDIR is unset so that nothing is directed into tmp/, which Expect requires to stay empty.
    void SetUp() override {
        TempDirTest::SetUp();
        stdfs::create_directory(Work());
        unsetenv("TMPDIR");
    }
    stdfs::path Work() const { return Root() / "work"; }
    // The whole test directory as expected: the fixture's home/ and tmp/
    // (both empty), work/ and the given entries below work/.
    Snapshot Expect(const Snapshot& inWork) const {
        // Prefixing "work/" turns names relative to the working directory into keys relative to
        // Root(), as Take produces them.
        Snapshot all = {{"home", "dir"}, {"tmp", "dir"}, {"work", "dir"}};
        for (const auto& [name, what] : inWork) {
            all["work/" + name] = what;
        }
        return all;
    }
};

TEST_P(HostilePathTest, EveryOperationAffectsExactlyThatPath) {
    const std::string name = GetParam();
    const stdx::ustring path = Utf16(name);
    // All paths below are relative, so each operation resolves them against work/.
    ScopedWorkingDirectory inWork(Work());

    EXPECT_EQ(FileSystem::MakeDirectories(path), 0u);
    // The whole tree is compared, so a stray entry anywhere below Root(), such as a "pwned" file
    // or a name split in two, fails here.
    EXPECT_EQ(Take(Root()), Expect({{name, "dir"}}));
    EXPECT_EQ(FileSystem::RemoveTree(path), 0u);
    EXPECT_EQ(Take(Root()), Expect({}));

    WriteFile(Work() / "plain", "payload");
    EXPECT_EQ(FileSystem::Move(Utf16(std::string("plain")), path), 0u);
    EXPECT_EQ(Take(Root()), Expect({{name, "file:payload"}}));
    EXPECT_EQ(FileSystem::Move(path, Utf16(std::string("back"))), 0u);
    EXPECT_EQ(Take(Root()), Expect({{"back", "file:payload"}}));

    // Written through a full path, so the file exists without relying on the code under test.
    WriteFile(Work() / name, "doomed");
    EXPECT_EQ(FileSystem::RemoveFile(path), 0u);
    EXPECT_EQ(Take(Root()), Expect({{"back", "file:payload"}}));

    EXPECT_EQ(FileSystem::MakeDirectory(path), 0u);
    stdx::ustring tempName;
    // The temporary file goes into the directory just made; the returned name is relative as well,
    // e.g. "-rf/Zq" followed by the generated characters.
    EXPECT_EQ(FileSystem::CreateTempFile(path, Utf16(std::string("Zq")), &tempName), 0u);
    const std::string created = Narrow(tempName);
    EXPECT_EQ(created.rfind(name + "/Zq", 0), 0u) << created;
    // created is relative to work/, which Expect adds, and a fresh temporary file is empty, hence
    // "file:".
    EXPECT_EQ(Take(Root()), Expect({{"back", "file:payload"}, {name, "dir"}, {created, "file:"}}));
}

// Quotes, $, backquotes, backslash, blanks, tab, newline, leading dashes and ';' each change how a
// shell or an option parser would read the argument.
INSTANTIATE_TEST_SUITE_P(Names, HostilePathTest,
                         ::testing::Values("double\"quote", "dollar$HOME", "back`id`quote", "back\\slash",
                                           "  blanks  and\ttab ", "new\nline", "-rf", "--help",
                                           "$(touch pwned)", "`touch pwned`", "semi;touch pwned"));

}  // namespace
