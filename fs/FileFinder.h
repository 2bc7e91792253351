#pragma once
// Directory enumeration and existence tests in the style of a Windows
// find-first/find-next interface.
//
// FindFirst("dir/*.txt") starts a wildcard search (a '*' in the part after the
// last '/'); FindFirst("some/path") without '*' only tests that the path
// exists. Each entry's status is its own (lstat): a link, dangling or not, is
// reported as a link. Entries named "." and ".." are reported like any other,
// and '*' also matches names that begin with a dot. Entries come in the order
// the system returns them. A search ends with false both at the end and on
// a failure; the program's own code asks FileSystem::QueryEntry and
// DirectoryListing instead, which never take a name for a pattern and tell
// the end from a failure.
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
