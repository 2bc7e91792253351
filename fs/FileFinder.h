#pragma once
// Directory enumeration and existence tests in the style of a Windows
// find-first/find-next interface.
//
// FindFirst("dir/*.txt") starts a wildcard search (a '*' in the part after the
// last '/'); FindFirst("some/path") without '*' only tests that the path
// exists. Entries named "." and ".." are reported like any other.
#include "stdx/String.h"

#include <sys/stat.h>

#include <cstdint>

namespace files {

class FileFinder {
public:
    static constexpr std::uint32_t kDirectoryAttribute = 16;

    FileFinder() = default;
    ~FileFinder();
    FileFinder(const FileFinder&) = delete;
    FileFinder& operator=(const FileFinder&) = delete;

    bool FindFirst(const stdx::ustring& searchPath);
    bool FindNext();
    stdx::ustring GetName() const { return foundName_; }
    // 16 when the entry's mode has the directory bit (0x4000) set, else 0.
    std::uint32_t GetAttributes() const;

private:
    stdx::ustring pattern_;
    stdx::ustring searchPath_;
    stdx::ustring foundName_;
    void* stream_ = nullptr;  // DIR*
    struct stat status_ {};
};

}  // namespace files
