#pragma once
// An exclusive advisory lock (flock) that guards one file's read, change and
// replace, so that two programs updating the file at once take turns and
// neither's change is lost. The lock is not on the file itself, which a
// replacement swaps for another, but on a lock file beside it, ".NAME.lock",
// which stays once made: removing it could let two programs hold locks on
// two different lock files. Where the directory takes no new file (and the
// file can then only be rewritten in place) the directory itself is locked.
//
// A lock file is never followed as a link and never opened in a way that
// could wait (a FIFO, a device); it is used only when it is a regular file
// of one name that belongs to the running user or to the directory's owner
// (a lock file made by root in another user's directory is given to that
// user). Waiting is bounded, so a program that holds the lock for ever, or
// a stranger who can open the directory, cannot hang the one that waits.
#include "stdx/String.h"

#include <chrono>

namespace files {

class FileLock {
public:
    // How long a lock held by someone else is waited for.
    static constexpr std::chrono::seconds kPatience{30};

    // Waits until this process holds the lock guarding `file` (whose
    // directory must exist), or until that is found impossible, or patience
    // runs out.
    explicit FileLock(const stdx::nstring& file);
    // Lets go of the lock.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return descriptor_ >= 0; }
    // Why the lock is not held: the system's error number, EWOULDBLOCK when
    // patience ran out, EINVAL or EACCES for a lock file that may not be
    // used (not a regular file, further names, another owner).
    int Error() const { return error_; }

private:
    int descriptor_ = -1;
    int error_ = 0;
};

}  // namespace files
