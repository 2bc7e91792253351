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

// True when `fd` is locked for this run and `name` (relative to `directory`)
// still names that very file, a regular file of the current user. Only a
// lock held by someone else counts against it: where flock is not supported
// nobody gets a lock.
bool LockedAndStillNamed(int directory, const char* name, int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return false;
    }
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && IsOwnRegularFile(held) &&
           ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named);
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

bool HoldTempFile(const stdx::ustring& path, Handle* hold) {
    std::string name;
    if (!SystemPath(path, &name)) {
        return false;
    }
    const int fd = ::open(name.c_str(), kHoldFlags);
    if (fd < 0) {
        return false;
    }
    if (!LockedAndStillNamed(AT_FDCWD, name.c_str(), fd)) {
        ::close(fd);
        return false;
    }
    *hold = fd;
    return true;
}

std::size_t RemoveAbandonedTempFiles(const stdx::ustring& directory, const stdx::ustring& prefix) {
    std::string path;
    std::string start;
    if (!SystemPath(directory, &path) || !SystemPath(prefix, &start)) {
        return 0;
    }
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) {
        return 0;
    }
    // Everything below goes through the directory's descriptor, so the
    // directory cannot be swapped for another while it is swept.
    const int fd = ::dirfd(listing);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0 && RemoveIfAbandoned(fd, entry->d_name)) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

}  // namespace files
