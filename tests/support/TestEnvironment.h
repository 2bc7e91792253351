#pragma once
// Helpers shared by the test executables: a fresh directory per test with a
// throwaway HOME and TMPDIR inside it, and small file utilities.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zqtest {

// Gives every test its own directory below the system temporary directory.
// HOME and TMPDIR point into it for the test's duration (home/ and tmp/),
// and everything is removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Home() const { return root_ / "home"; }
    std::filesystem::path Tmp() const { return root_ / "tmp"; }

private:
    std::filesystem::path root_;
    std::string oldHome_;
    std::string oldTmpdir_;
    bool hadHome_ = false;
    bool hadTmpdir_ = false;
};

// Where the programs keep their temporary files inside the temporary
// directory `tmp`: the private directory of the user running the test.
std::filesystem::path PrivateTemp(const std::filesystem::path& tmp);
// What runs have left in `tmp`, sorted: the names in the private directory,
// and the names of whatever else stands beside it. Empty once every run
// has cleaned up after itself.
std::vector<std::string> LeftInTemp(const std::filesystem::path& tmp);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);
// Sets the modification time of a file in whole POSIX seconds.
void SetMtime(const std::filesystem::path& path, std::int64_t seconds);
std::int64_t GetMtime(const std::filesystem::path& path);
// The names in a directory, sorted: shows what a step left behind.
std::vector<std::string> Names(const std::filesystem::path& directory);
// The permission bits of the file `path` ends at, links followed.
mode_t PermissionBits(const std::filesystem::path& path);

// The process's umask, changed for one scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

}  // namespace zqtest
