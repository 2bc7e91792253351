#pragma once
// A FAT file system in an image file, mounted through FUSE (fusefat) by a
// test: a file system that takes names differing only in letter case for
// one name, and has no hard links. Without the tools or /dev/fuse a test
// skips with a message (ZQ_REQUIRE_MOUNT of SmallTmpfs.h).
#include <filesystem>
#include <string>

namespace zqtest {

class FatImage {
public:
    // Makes an image of `bytes` at `image` and mounts it read-write at
    // `where` (made when missing).
    FatImage(const std::filesystem::path& image, const std::filesystem::path& where, std::size_t bytes);
    // Unmounts, also when the test failed: a mount must never outlive it.
    ~FatImage();
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    bool Mounted() const { return mounted_; }
    // Why the image was not mounted, for the skip message.
    const std::string& Reason() const { return reason_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace zqtest
