#pragma once
// A small tmpfs mounted by a test, to make a full disk or a second file
// system real. Mounting needs root; without it a test skips with a message.
#include "TestMount.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace zqtest {

class SmallTmpfs : public TestMount {
public:
    // Creates `where` and mounts a tmpfs of `bytes` there; `flags` are
    // mount(2)'s, such as MS_RDONLY, and `options` further tmpfs options,
    // such as "nr_inodes=4" for a file system that takes only so many
    // entries.
    SmallTmpfs(const std::filesystem::path& where, std::size_t bytes, unsigned long flags = 0,
               const std::string& options = {});
};

// Fills the file system holding `directory` with a file named `name` there,
// leaving about `keep` bytes free.
void FillUp(const std::filesystem::path& directory, const std::string& name, std::size_t keep);

}  // namespace zqtest
