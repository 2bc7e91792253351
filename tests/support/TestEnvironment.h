#pragma once
// Helpers shared by the test executables: a fresh directory per test with a
// throwaway HOME and TMPDIR inside it, and small file utilities.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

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

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);
// Sets the modification time of a file in whole POSIX seconds.
void SetMtime(const std::filesystem::path& path, std::int64_t seconds);
std::int64_t GetMtime(const std::filesystem::path& path);

}  // namespace zqtest
