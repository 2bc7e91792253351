// Operations relative to an open directory: once a directory is open, what a
// name in it means can no longer be changed by a link switched somewhere on
// the way to it.
#include "fs/FileSystem.h"
#include "fs/SystemError.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace files {
namespace {

std::uint32_t CodeOf(int error) {
    switch (error) {
    case ENOENT:
        return kNotFound;
    case ENOTDIR:
        return kNotADirectory;
    case EEXIST:
    case ENOTEMPTY:
        return kExists;
    case EXDEV:
        return kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
        return kDiskFull;
    default:
        return kInvalidParameter;
    }
}


int AccessFlags(std::uint32_t access) {
    const bool reads = (access & kGenericRead) != 0;
    const bool writes = (access & kGenericWrite) != 0;
    return reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
}

int DispositionFlags(std::uint32_t disposition) {
    switch (disposition) {
    case kCreateNew:
        return O_CREAT | O_EXCL;
    case kCreateAlways:
        return O_CREAT;
    case kTruncateExisting:
        return O_TRUNC;
    default:
        return 0;
    }
}

bool IsLinkAt(int directory, const char* name) {
    struct stat status {};
    return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// Where the system cannot refuse to replace in the same step: a hard link
// can never replace anything, and once it stands the old name goes.
int RenameByLink(int fromDirectory, const char* fromName, int toDirectory, const char* toName) {
    if (::linkat(fromDirectory, fromName, toDirectory, toName, 0) == 0) {
        return ::unlinkat(fromDirectory, fromName, 0);
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
        return -1;
    }
    // A file system without hard links (FAT) leaves only a test before the
    // rename; the installation's own lock keeps other installations out.
    struct stat status {};
    if (::fstatat(toDirectory, toName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromDirectory, fromName, toDirectory, toName);
}

}  // namespace

std::uint32_t FileSystem::QueryEntryAt(Handle directory, const stdx::ustring& name, EntryInfo* info) {
    std::string narrow;
    if (info == nullptr || !ComponentName(name, &narrow)) {
        return kInvalidParameter;
    }
    return DescribeAt(directory, narrow.c_str(), AT_SYMLINK_NOFOLLOW, info);
}

std::uint32_t FileSystem::QueryTargetAt(Handle directory, const stdx::ustring& name, EntryInfo* info) {
    std::string narrow;
    if (info == nullptr || !ComponentName(name, &narrow)) {
        return kInvalidParameter;
    }
    return DescribeAt(directory, narrow.c_str(), 0, info);
}

std::uint32_t FileSystem::QueryHandle(Handle handle, EntryInfo* info) {
    struct stat status {};
    if (info == nullptr || ::fstat(handle, &status) != 0) {
        return kInvalidHandle;
    }
    Describe(status, info);
    return kSuccess;
}

std::uint32_t FileSystem::OpenAt(Handle directory, const stdx::ustring& name, std::uint32_t access,
                                 std::uint32_t disposition, Handle* handle) {
    std::string narrow;
    if (handle == nullptr || !ComponentName(name, &narrow)) {
        return kInvalidParameter;
    }
    // A file created here is a new regular file. Anything else may be a FIFO
    // whose open would wait for a writer; O_NONBLOCK changes nothing for a
    // regular file's reads and writes.
    const bool made = disposition == kCreateNew;
    const int flags = AccessFlags(access) | DispositionFlags(disposition) | O_NOFOLLOW | O_CLOEXEC |
                      (made ? 0 : O_NONBLOCK);
    const int fd = ::openat(directory, narrow.c_str(), flags, 0660);
    if (fd < 0) {
        return errno == ELOOP ? kInvalidParameter : CodeOf(errno);
    }
    struct stat status {};
    if (!made && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        return kInvalidParameter;
    }
    *handle = fd;
    return kSuccess;
}

std::uint32_t FileSystem::OpenDirectoryAt(Handle directory, const stdx::ustring& name, bool followLink,
                                          Handle* handle) {
    std::string narrow;
    if (handle == nullptr || !ComponentName(name, &narrow)) {
        return kInvalidParameter;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::openat(directory, narrow.c_str(), flags);
    if (fd < 0) {
        // Linux answers for a link not followed as for a file (ENOTDIR where
        // O_DIRECTORY is checked first); a link is no file in the way.
        const int error = errno;
        return !followLink && (error == ELOOP || IsLinkAt(directory, narrow.c_str())) ? kNotFound : CodeOf(error);
    }
    *handle = fd;
    return kSuccess;
}

namespace {

std::uint32_t OpenRelative(Handle directory, const char* name, Handle* handle) {
    if (handle == nullptr) {
        return kInvalidParameter;
    }
    const int fd = ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return CodeOf(errno);
    }
    *handle = fd;
    return kSuccess;
}

}  // namespace

std::uint32_t FileSystem::ReopenDirectory(Handle directory, Handle* handle) {
    return OpenRelative(directory, ".", handle);
}

std::uint32_t FileSystem::OpenParentDirectory(Handle directory, Handle* handle) {
    return OpenRelative(directory, "..", handle);
}

std::uint32_t FileSystem::MakeDirectoryAt(Handle directory, const stdx::ustring& name, bool ownerOnly) {
    std::string narrow;
    if (!ComponentName(name, &narrow)) {
        return kInvalidParameter;
    }
    return ::mkdirat(directory, narrow.c_str(), ownerOnly ? 0700 : 0777) == 0 ? kSuccess : CodeOf(errno);
}

std::uint32_t FileSystem::RenameAt(Handle fromDirectory, const stdx::ustring& fromName, Handle toDirectory,
                                   const stdx::ustring& toName, Replacing replacing) {
    std::string from;
    std::string to;
    if (!ComponentName(fromName, &from) || !ComponentName(toName, &to)) {
        return kInvalidParameter;
    }
    if (replacing == Replacing::Allowed) {
        return ::renameat(fromDirectory, from.c_str(), toDirectory, to.c_str()) == 0 ? kSuccess : CodeOf(errno);
    }
#ifdef __linux__
    if (::renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE) == 0) {
        return kSuccess;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return CodeOf(errno);
    }
#endif
    return RenameByLink(fromDirectory, from.c_str(), toDirectory, to.c_str()) == 0 ? kSuccess : CodeOf(errno);
}

std::uint32_t FileSystem::RemoveAt(Handle directory, const stdx::ustring& name, bool isDirectory) {
    std::string narrow;
    if (!ComponentName(name, &narrow)) {
        return kInvalidParameter;
    }
    if (::unlinkat(directory, narrow.c_str(), isDirectory ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT) {
        return kSuccess;
    }
    return CodeOf(errno);
}

std::uint32_t FileSystem::LockShared(Handle handle) {
    if (handle == kNoHandle) {
        return kInvalidHandle;
    }
    if (::flock(handle, LOCK_SH | LOCK_NB) == 0) {
        return kSuccess;
    }
    return errno == EWOULDBLOCK ? kLocked : CodeFromErrno(errno);
}

}  // namespace files
