#include "fs/FileSystem.h"

#include "FsTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Makes a directory the working directory for one scope, so that relative
// paths (and anything a shell might create by accident) land inside it.
class ScopedWorkingDirectory {
public:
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
        if (entry.is_symlink()) {
            entries[name] = "link";
        } else if (entry.is_directory()) {
            entries[name] = "dir";
        } else {
            entries[name] = "file:" + ReadFile(entry.path());
        }
    }
    return entries;
}

// Collects what a call writes to the process's error output.
std::string CaptureErrorOutput(const stdfs::path& file, const std::function<void()>& call) {
    const int saved = dup(STDERR_FILENO);
    const int capture = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(capture, STDERR_FILENO);
    call();
    dup2(saved, STDERR_FILENO);
    close(capture);
    close(saved);
    return ReadFile(file);
}

class ToolsTest : public zqtest::TempDirTest {};

TEST_F(ToolsTest, MakeDirectoriesCreatesEveryLevel) {
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Root() / "a/b/c")), 0u);
    EXPECT_TRUE(stdfs::is_directory(Root() / "a/b/c"));
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Root() / "a/b")), 0u);
}

TEST_F(ToolsTest, MakeDirectoriesBelowARegularFileFails) {
    WriteFile(Root() / "file", "x");
    EXPECT_EQ(FileSystem::MakeDirectories(Utf16(Root() / "file/sub")), 2u);
    EXPECT_EQ(ReadFile(Root() / "file"), "x");
}

TEST_F(ToolsTest, MoveRenamesFilesAndTrees) {
    WriteFile(Root() / "tree/inner/file", "content");
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "tree"), Utf16(Root() / "moved")), 0u);
    EXPECT_FALSE(stdfs::exists(Root() / "tree"));
    EXPECT_EQ(ReadFile(Root() / "moved/inner/file"), "content");

    WriteFile(Root() / "old", "new bytes");
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "moved/inner/file"), Utf16(Root() / "old")), 0u);
    EXPECT_EQ(ReadFile(Root() / "old"), "content");
}

TEST_F(ToolsTest, MoveOfAMissingSourceFails) {
    EXPECT_EQ(FileSystem::Move(Utf16(Root() / "missing"), Utf16(Root() / "target")), 2u);
    EXPECT_FALSE(stdfs::exists(Root() / "target"));
}

TEST_F(ToolsTest, RemovalOfMissingPathsSucceeds) {
    EXPECT_EQ(FileSystem::RemoveTree(Utf16(Root() / "missing")), 0u);
    EXPECT_EQ(FileSystem::RemoveFile(Utf16(Root() / "missing")), 0u);
}

TEST_F(ToolsTest, RemoveTreeAndRemoveFile) {
    WriteFile(Root() / "tree/a/b/file", "x");
    WriteFile(Root() / "keep", "k");
    EXPECT_EQ(FileSystem::RemoveTree(Utf16(Root() / "tree")), 0u);
    EXPECT_FALSE(stdfs::exists(Root() / "tree"));

    stdfs::create_directory(Root() / "dir");
    std::uint32_t result = 0xDEAD;
    const std::string errors =
        CaptureErrorOutput(Root() / "stderr", [&] { result = FileSystem::RemoveFile(Utf16(Root() / "dir")); });
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(stdfs::is_directory(Root() / "dir")) << "rm -f leaves directories alone";
    EXPECT_NE(errors.find("dir"), std::string::npos) << "rm -f keeps its error output";
    EXPECT_EQ(FileSystem::RemoveFile(Utf16(Root() / "keep")), 0u);
    EXPECT_FALSE(stdfs::exists(Root() / "keep"));
}

// Stand-in tools on PATH show the exact argument vector, the handling of the
// error output and the mapping of exit statuses and signals.
struct ToolCase {
    const char* name;
    const char* tool;      // file name on PATH
    const char* behaviour; // shell text that ends the tool; null: no such tool
    std::function<std::uint32_t()> call;
    std::uint32_t expected;
    const char* arguments;  // one per line, as the tool received them
    bool errorOutputKept;
};

class FakeToolTest : public zqtest::TempDirTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(FakeToolTest, MapsTheOutcome) {
    const ToolCase& c = GetParam();
    const stdfs::path bin = Root() / "bin";
    const stdfs::path log = Root() / "arguments";
    stdfs::create_directory(bin);
    if (c.behaviour != nullptr) {
        WriteFile(bin / c.tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() +
                                    "'\necho complaint-from-tool >&2\n" + c.behaviour + "\n");
        stdfs::permissions(bin / c.tool, stdfs::perms::owner_all);
    }
    std::uint32_t result = 0xDEAD;
    std::string errors;
    {
        ScopedWorkingDirectory inRoot(Root());
        ScopedEnvironment path("PATH", bin.string());
        errors = CaptureErrorOutput(Root() / "stderr", [&] { result = c.call(); });
    }
    EXPECT_EQ(result, c.expected);
    if (c.behaviour != nullptr) {
        EXPECT_EQ(ReadFile(log), c.arguments);
        EXPECT_EQ(errors.find("complaint-from-tool") != std::string::npos, c.errorOutputKept) << errors;
    }
}

std::uint32_t MakeTarget() { return FileSystem::MakeDirectories(Utf16(std::string("target"))); }
std::uint32_t MoveTarget() {
    return FileSystem::Move(Utf16(std::string("from")), Utf16(std::string("to")));
}
std::uint32_t RemoveTargetTree() { return FileSystem::RemoveTree(Utf16(std::string("target"))); }
std::uint32_t RemoveTargetFile() { return FileSystem::RemoveFile(Utf16(std::string("target"))); }

constexpr const char* kKilled = "kill -KILL $$";

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeToolTest,
    ::testing::Values(
        ToolCase{"MkdirSucceeds", "mkdir", "exit 0", MakeTarget, 0, "-p\n--\ntarget\n", false},
        ToolCase{"MkdirFails", "mkdir", "exit 1", MakeTarget, 2, "-p\n--\ntarget\n", false},
        ToolCase{"MkdirOtherStatus", "mkdir", "exit 3", MakeTarget, 2, "-p\n--\ntarget\n", false},
        ToolCase{"MkdirKilled", "mkdir", kKilled, MakeTarget, 2, "-p\n--\ntarget\n", false},
        ToolCase{"MkdirMissing", "mkdir", nullptr, MakeTarget, 87, "", false},
        ToolCase{"MvSucceeds", "mv", "exit 0", MoveTarget, 0, "--\nfrom\nto\n", false},
        ToolCase{"MvFails", "mv", "exit 1", MoveTarget, 2, "--\nfrom\nto\n", false},
        ToolCase{"MvOtherStatusCountsAsSuccess", "mv", "exit 3", MoveTarget, 0, "--\nfrom\nto\n", false},
        ToolCase{"MvKilled", "mv", kKilled, MoveTarget, 2, "--\nfrom\nto\n", false},
        ToolCase{"MvMissing", "mv", nullptr, MoveTarget, 87, "", false},
        ToolCase{"RmTreeFails", "rm", "exit 1", RemoveTargetTree, 0, "-rf\n--\ntarget\n", false},
        ToolCase{"RmTreeKilled", "rm", kKilled, RemoveTargetTree, 0, "-rf\n--\ntarget\n", false},
        ToolCase{"RmTreeMissing", "rm", nullptr, RemoveTargetTree, 0, "", false},
        ToolCase{"RmFileFails", "rm", "exit 1", RemoveTargetFile, 0, "-f\n--\ntarget\n", true},
        ToolCase{"RmFileMissing", "rm", nullptr, RemoveTargetFile, 0, "", false}),
    fstest::CaseName());

// Names that a shell would reinterpret, split or take for options. Every
// operation runs with relative paths in a scratch working directory, so a
// name beginning with '-' is also the start of the argument.
class HostilePathTest : public zqtest::TempDirTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        stdfs::create_directory(Work());
        unsetenv("TMPDIR");
    }
    stdfs::path Work() const { return Root() / "work"; }
    // The whole test directory as expected: the fixture's home/ and tmp/
    // (both empty), work/ and the given entries below work/.
    Snapshot Expect(const Snapshot& inWork) const {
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
    ScopedWorkingDirectory inWork(Work());

    EXPECT_EQ(FileSystem::MakeDirectories(path), 0u);
    EXPECT_EQ(Take(Root()), Expect({{name, "dir"}}));
    EXPECT_EQ(FileSystem::RemoveTree(path), 0u);
    EXPECT_EQ(Take(Root()), Expect({}));

    WriteFile(Work() / "plain", "payload");
    EXPECT_EQ(FileSystem::Move(Utf16(std::string("plain")), path), 0u);
    EXPECT_EQ(Take(Root()), Expect({{name, "file:payload"}}));
    EXPECT_EQ(FileSystem::Move(path, Utf16(std::string("back"))), 0u);
    EXPECT_EQ(Take(Root()), Expect({{"back", "file:payload"}}));

    WriteFile(Work() / name, "doomed");
    EXPECT_EQ(FileSystem::RemoveFile(path), 0u);
    EXPECT_EQ(Take(Root()), Expect({{"back", "file:payload"}}));

    EXPECT_EQ(FileSystem::MakeDirectory(path), 0u);
    stdx::ustring tempName;
    EXPECT_EQ(FileSystem::CreateTempFile(path, Utf16(std::string("Zq")), &tempName), 0u);
    const std::string created = Narrow(tempName);
    EXPECT_EQ(created.rfind(name + "/Zq", 0), 0u) << created;
    EXPECT_EQ(Take(Root()), Expect({{"back", "file:payload"}, {name, "dir"}, {created, "file:"}}));
}

INSTANTIATE_TEST_SUITE_P(Names, HostilePathTest,
                         ::testing::Values("double\"quote", "dollar$HOME", "back`id`quote", "back\\slash",
                                           "  blanks  and\ttab ", "new\nline", "-rf", "--help",
                                           "$(touch pwned)", "`touch pwned`", "semi;touch pwned"));

}  // namespace
