#pragma once
// Shared by the file layer's implementation files only.
#include "fs/FileSystem.h"
#include "stdx/Convert.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace files {

// The layer's coarse mapping of a system error.
inline std::uint32_t CodeFromErrno(int error) { return error == ENOENT ? kNotFound : kInvalidParameter; }

EntryKind KindOfMode(mode_t mode);

// The status of `path` relative to `directory` (AT_FDCWD for a plain path),
// with fstatat's `flags`: Missing where nothing is (or a component is no
// directory), 87 when it cannot be read.
std::uint32_t DescribeAt(int directory, const char* path, int flags, EntryInfo* info);
// The status of an open file.
void Describe(const struct stat& status, EntryInfo* info);

// The errors with which a directory refuses a new entry while its existing
// files may still be written: no permission, or no room for one more.
inline bool DirectoryTakesNoFile(int error) {
    return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}

// The exact narrow form of a path; false for an empty path and for one that
// cannot be represented, which must never reach a system call shortened.
inline bool SystemPath(const stdx::ustring& path, std::string* narrow) {
    stdx::nstring converted;
    if (path.empty() || !stdx::ToNarrowPath(path, &converted)) {
        return false;
    }
    narrow->assign(converted.c_str(), converted.size());
    return true;
}

// The exact narrow form of one component of a path: false also for "." and
// "..", and for a name holding a '/'.
inline bool ComponentName(const stdx::ustring& name, std::string* narrow) {
    return SystemPath(name, narrow) && *narrow != "." && *narrow != ".." && narrow->find('/') == std::string::npos;
}

}  // namespace files
