#include "fs/FileLock.h"

#include "fs/PathParts.h"
#include "fs/SystemError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace files {
namespace {

using stdx::nstring;

constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};
// Someone removing the lock file between the two opens, again and again.
constexpr int kOpenAttempts = 10;
// OpenLockFile's answer for a missing lock file that cannot be made.
constexpr int kTakesNoFile = -2;

constexpr int kLockFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

nstring LockName(const nstring& file) { return "." + NamePart(file) + ".lock"; }

// Anyone who may open the lock file may hold its lock; anything that is not
// a plain file of its own could be another program's (a hard link to it) or
// wait on open.
bool Usable(int lock, const struct stat& folder) {
    struct stat status {};
    if (::fstat(lock, &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
        errno = EINVAL;
        return false;
    }
    if (status.st_uid != ::geteuid() && status.st_uid != folder.st_uid) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Root making the lock file in another user's directory hands it to that
// user, whose own programs could not open it otherwise.
void GiveToDirectoryOwner(int lock, const struct stat& folder) {
    if (::geteuid() == 0 && folder.st_uid != 0) {
        const int given = ::fchown(lock, folder.st_uid, folder.st_gid);
        static_cast<void>(given);
    }
}

// The lock file in the directory open as `directory`, made when missing.
// -1 with errno set when it may not be used; kTakesNoFile when it is
// missing and the directory takes no new file.
int OpenLockFile(int directory, const nstring& name) {
    struct stat folder {};
    if (::fstat(directory, &folder) != 0) {
        return -1;
    }
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int made = ::openat(directory, name.c_str(), kLockFileFlags | O_CREAT | O_EXCL, 0600);
        if (made >= 0) {
            GiveToDirectoryOwner(made, folder);
            return made;
        }
        if (errno != EEXIST) {
            return DirectoryTakesNoFile(errno) ? kTakesNoFile : -1;
        }
        const int found = ::openat(directory, name.c_str(), kLockFileFlags);
        if (found >= 0) {
            if (Usable(found, folder)) {
                return found;
            }
            const int error = errno;
            ::close(found);
            errno = error;
            return -1;
        }
        if (errno != ENOENT) {
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

bool WaitForLock(int descriptor) {
    const auto deadline = std::chrono::steady_clock::now() + FileLock::kPatience;
    for (auto pause = kFirstPause;; pause = std::min(pause * 2, kLongestPause)) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

FileLock::FileLock(const nstring& file) {
    const nstring folder = DirectoryPart(file);
    const int directory = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        error_ = errno;
        return;
    }
    int lock = OpenLockFile(directory, LockName(file));
    if (lock == kTakesNoFile) {
        lock = directory;
    } else {
        const int error = errno;
        ::close(directory);
        errno = error;
    }
    if (lock < 0 || !WaitForLock(lock)) {
        error_ = errno;
        if (lock >= 0) {
            ::close(lock);
        }
        return;
    }
    descriptor_ = lock;
}

FileLock::~FileLock() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

}  // namespace files
