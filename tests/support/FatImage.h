#pragma once
// A FAT file system in an image file, mounted through FUSE (fusefat) by a
// test: a file system that takes names differing only in letter case for
// one name, and has no hard links. Without the tools or /dev/fuse a test
// skips with a message (ZQ_REQUIRE_MOUNT).
#include "TestMount.h"

#include <cstddef>
#include <filesystem>

namespace zqtest {

class FatImage : public TestMount {
public:
    // Makes an image of `bytes` at `image` and mounts it read-write at
    // `where` (made when missing).
    FatImage(const std::filesystem::path& image, const std::filesystem::path& where, std::size_t bytes);
};

}  // namespace zqtest
