#include "fs/TempFileHold.h"

#include "fs/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace files {
namespace {

// Non-blocking: a name that became a FIFO meanwhile, or a file under a lease,
// must not stop the run.
constexpr int kHoldFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool IsOwnRegularFile(const struct stat& status) { return S_ISREG(status.st_mode) && status.st_uid == ::geteuid(); }

// True when `name` in `directory` is the very file open at `fd`, a regular
// file of the current user.
bool StillNamed(int directory, const char* name, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && IsOwnRegularFile(held) &&
           ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named);
}

// True when `fd` is locked for this run and `name` still names that very
// file. Only a lock held by someone else counts against it: where flock is
// not supported nobody gets a lock.
bool LockedAndStillNamed(int directory, const char* name, int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return false;
    }
    return StillNamed(directory, name, fd);
}

// Removes the entry `name` of `directory` when it is a file of ours that
// nobody holds.
bool RemoveIfAbandoned(int directory, const char* name) {
    struct stat named {};
    if (::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwnRegularFile(named)) {
        return false;
    }
    const int fd = ::openat(directory, name, kHoldFlags);
    if (fd < 0) {
        return false;
    }
    // Removed while the lock is held: its creator, if it is still alive,
    // finds the name gone once it gets the lock, and makes another file.
    const bool removed = LockedAndStillNamed(directory, name, fd) && ::unlinkat(directory, name, 0) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

bool HoldTempFile(const PrivateTempDirectory& directory, const stdx::ustring& path, Handle* hold) {
    std::string name;
    if (!directory.EntryName(path, &name)) {
        return false;
    }
    const int fd = ::openat(directory.Descriptor(), name.c_str(), kHoldFlags);
    if (fd < 0) {
        return false;
    }
    if (!LockedAndStillNamed(directory.Descriptor(), name.c_str(), fd)) {
        ::close(fd);
        return false;
    }
    *hold = fd;
    return true;
}

bool OpenHeldTempFile(const PrivateTempDirectory& directory, const stdx::ustring& path, Handle hold,
                      Handle* handle) {
    std::string name;
    if (!directory.EntryName(path, &name)) {
        return false;
    }
    const int fd = ::openat(directory.Descriptor(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat held {};
    struct stat opened {};
    if (::fstat(hold, &held) != 0 || ::fstat(fd, &opened) != 0 || !SameFile(held, opened)) {
        ::close(fd);
        return false;
    }
    // The held file is a regular file: reading and writing it wait as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *handle = fd;
    return true;
}

bool RemoveHeldTempFile(const PrivateTempDirectory& directory, const stdx::ustring& path, Handle hold) {
    std::string name;
    return directory.EntryName(path, &name) && StillNamed(directory.Descriptor(), name.c_str(), hold) &&
           ::unlinkat(directory.Descriptor(), name.c_str(), 0) == 0;
}

std::size_t RemoveAbandonedTempFiles(const PrivateTempDirectory& directory, const stdx::ustring& prefix) {
    std::string start;
    if (!directory.IsOpen() || !SystemPath(prefix, &start)) {
        return 0;
    }
    // A listing of its own (a new open file description), so that every
    // sweep reads the directory from its beginning.
    const int listed = ::openat(directory.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0 &&
            RemoveIfAbandoned(directory.Descriptor(), entry->d_name)) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

}  // namespace files
