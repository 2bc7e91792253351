#pragma once
// Directory enumeration and existence tests in the style of a Windows
// find-first/find-next interface.
//
// FindFirst("dir/*.txt") starts a wildcard search (a '*' in the part after the
// last '/'); FindFirst("some/path") without '*' only tests that the path
// exists (following symbolic links). Entries named "." and ".." are reported
// like any other, and '*' also matches names that begin with a dot. A matched
// entry whose status cannot be read (a dangling symbolic link) ends the
// search with false. Entries come in the order the system returns them.
#include "stdx/String.h"

#include <dirent.h>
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
    // 16 when the entry's mode has the directory bit (0x4000) set, else 0;
    // block devices and sockets carry that bit too.
    std::uint32_t GetAttributes() const;

private:
    void CloseStream();

    stdx::ustring pattern_;
    stdx::ustring searchPath_;
    stdx::ustring foundName_;
    DIR* stream_ = nullptr;
    struct stat status_ {};
};

}  // namespace files
