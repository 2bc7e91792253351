#pragma once
// A small tmpfs mounted by a test, to make a full disk or a second file
// system real. Mounting needs root; without it a test skips with a message.
#include <cstddef>
#include <filesystem>
#include <string>

namespace zqtest {

class SmallTmpfs {
public:
    // Creates `where` and mounts a tmpfs of `bytes` there; `flags` are
    // mount(2)'s, such as MS_RDONLY, and `options` further tmpfs options,
    // such as "nr_inodes=4" for a file system that takes only so many
    // entries.
    SmallTmpfs(const std::filesystem::path& where, std::size_t bytes, unsigned long flags = 0,
               const std::string& options = {});
    // Unmounts, also when the test failed: a mount must never outlive it.
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    // Why the mount was not made, for the skip message.
    const std::string& Reason() const { return reason_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string reason_;
};

// Fills the file system holding `directory` with a file named `name` there,
// leaving about `keep` bytes free.
void FillUp(const std::filesystem::path& directory, const std::string& name, std::size_t keep);

}  // namespace zqtest

// Skips the test unless the tmpfs is mounted.
#define ZQ_REQUIRE_MOUNT(tmpfs)                                          \
    do {                                                                 \
        if (!(tmpfs).Mounted()) {                                        \
            GTEST_SKIP() << "needs a tmpfs of its own: " << (tmpfs).Reason(); \
        }                                                                \
    } while (false)
